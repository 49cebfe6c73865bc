// The DOS wildcard match of member and file names.
#pragma once

namespace lampo {

// A name against a pattern of '*' and '?', base part and extension apart.
int matchWildcard(const char* name, const char* pattern);  // 1 match, 0 not

}  // namespace lampo

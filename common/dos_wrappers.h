// Thin wrappers over the DOS services.
#pragma once

#include "platform/dos.h"

namespace lampo {

char getSwitchChar();

}  // namespace lampo

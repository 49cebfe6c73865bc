// Directory search with DOS's matching rules.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

std::string upperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upperAscii(c);
  return result;
}

// Name part and extension: the extension is what follows the last '.'.
std::pair<std::string_view, std::string_view> splitName(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One part: '*' fills the rest of it, '?' takes any one character or nothing
// once the name's part has ended.
bool matchPart(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && p != name[i]) return false;
  }
  return i >= name.size();
}

bool matchesSearch(std::string_view pattern, std::string_view name) {
  auto [patternBase, patternExtension] = splitName(pattern);
  auto [nameBase, nameExtension] = splitName(name);
  return matchPart(patternBase, nameBase) && matchPart(patternExtension, nameExtension);
}

// Looks up every entry of the search at its start, on several threads.
void lookAhead(FindData& data);

bool wanted(std::uint8_t attributes, std::uint8_t mask) {
  std::uint8_t special = attributes & (kHidden | kSystem | kDirectory | kVolumeLabel);
  return (special & ~mask & (kHidden | kSystem | kDirectory)) == 0 && (special & kVolumeLabel) == 0;
}

}  // namespace

std::vector<std::string> detail::searchSpellings(const std::string& pattern) {
  std::vector<std::string> candidates{pattern};
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos) {
    candidates.push_back(pattern + '.');
  } else if (dot + 1 == pattern.size() && pattern.find('.') == dot) {
    candidates.push_back(pattern.substr(0, dot));
  }
  return candidates;
}

bool findFirst(const char* spec, std::uint8_t mask, FindData& data) {
  std::string_view text(spec);
  std::size_t split = text.find_last_of('/');
  if (split == std::string_view::npos && text.size() >= 2 && text[1] == ':') split = 1;
  std::string_view directoryPart = split == std::string_view::npos ? std::string_view() : text.substr(0, split + 1);
  std::string_view pattern = split == std::string_view::npos ? text : text.substr(split + 1);

  data.entries.clear();
  data.alone.clear();
  data.looked.clear();
  data.next = 0;
  data.index = 0;
  data.mask = mask;
  data.pattern = upperCased(pattern);
  if (directoryPart.empty()) {
    data.directory = ".";
  } else if (!resolvePath(directoryPart, data.directory)) {
    return false;
  }
  if (data.pattern.empty()) return false;

  const detail::DirectoryNames* names = detail::directoryNames(data.directory);
  if (names == nullptr) return false;
  // Host names, sorted below by the name reported and then by their own.
  std::vector<const std::string*> matches;
  auto consider = [&](const std::string& host) {
    if (matchesSearch(data.pattern, upperCased(host))) matches.push_back(&host);
  };
  if (data.pattern.find_first_of("*?") == std::string::npos) {
    // Without wildcards only the names equal to the pattern but for case and
    // an empty extension's dot can match: no need to try every name.
    for (const std::string& candidate : detail::searchSpellings(data.pattern)) {
      auto [from, to] = names->sameFold(candidate);
      for (auto it = from; it != to; ++it) consider(*it);
    }
  } else {
    for (const std::string& host : names->names) consider(host);
  }
  std::sort(matches.begin(), matches.end(), [](const std::string* a, const std::string* b) {
    const std::size_t common = std::min(a->size(), b->size());
    for (std::size_t i = 0; i < common; ++i) {
      const char ua = upperAscii((*a)[i]), ub = upperAscii((*b)[i]);
      if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub);
    }
    if (a->size() != b->size()) return a->size() < b->size();
    return *a < *b;
  });
  for (const std::string* host : matches) {
    data.entries += *host;
    data.entries += '\0';
    auto [from, to] = names->sameFold(*host);
    data.alone.push_back(std::next(from) == to);
  }
  if (data.lookAhead) lookAhead(data);
  return findNext(data);
}

namespace {

// One entry's look: whether it is a file or directory to report, with its
// attributes, time and size.
FindData::Looked lookUp(const FindData& data, std::string_view host, FindData::FatSeen& fatSeen) {
  FindData::Looked looked;
  std::string path = data.directory;
  if (path.back() != '/') path += '/';
  path.append(host);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return looked;  // gone, or a dangling link
  // FIFOs, sockets and devices are no DOS files: reading one could block.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return looked;
  constexpr std::uint8_t kStoredOnly = kHidden | kSystem;
  looked.found = true;
  looked.attributes = !data.attributesWanted && (data.mask & kStoredOnly) == kStoredOnly
                          ? std::uint8_t(S_ISDIR(st.st_mode) ? kDirectory : 0)
                          : detail::attributesOf(path.c_str(), host, st, &fatSeen);
  looked.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  looked.size = static_cast<std::uint64_t>(st.st_size);
  return looked;
}

// Entries looked up ahead at least, and by each thread at least: below that
// the threads cost more than the looks.
constexpr std::size_t kLookAheadLeast = 256;
constexpr std::size_t kLooksPerThread = 128;
constexpr unsigned kMostLookThreads = 8;

// The threads each take every n-th entry, each with its own record of the
// file system; the first's stays the search's.
void lookAhead(FindData& data) {
  // One entry a match: the count is known before the names are split.
  const std::size_t count = data.alone.size();
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>({threadCount(), kMostLookThreads, count / kLooksPerThread}));
  if (count < kLookAheadLeast || threads < 2) return;
  std::vector<std::string_view> hosts;
  hosts.reserve(count);
  for (std::size_t at = 0; at < data.entries.size();) {
    const std::size_t length = std::strlen(data.entries.c_str() + at);
    hosts.emplace_back(data.entries.c_str() + at, length);
    at += length + 1;
  }
  data.looked.assign(hosts.size(), {});
  std::vector<FindData::FatSeen> seen(threads, data.fatSeen);
  const auto look = [&](unsigned k) {
    for (std::size_t i = k; i < hosts.size(); i += threads) data.looked[i] = lookUp(data, hosts[i], seen[k]);
  };
  std::vector<std::thread> helpers;
  unsigned begun = 1;
  // Break signals stay the main thread's.
  holdBreaks(true);
  try {
    for (; begun < threads; ++begun) helpers.emplace_back([&look, k = begun] { look(k); });
  } catch (const std::exception&) {  // a thread that cannot be made leaves its share here
  }
  holdBreaks(false);
  look(0);
  for (unsigned k = begun; k < threads; ++k) look(k);
  for (std::thread& helper : helpers) helper.join();
  data.fatSeen = seen[0];
}

}  // namespace

bool findNext(FindData& data) {
  while (data.next < data.entries.size()) {
    const char* host = data.entries.c_str() + data.next;
    std::size_t length = std::strlen(host);
    data.reported = data.next;
    data.next += length + 1;
    ++data.index;
    const FindData::Looked looked = data.looked.empty()
                                        ? lookUp(data, std::string_view(host, length), data.fatSeen)
                                        : data.looked[data.index - 1];
    if (!looked.found || !wanted(looked.attributes, data.mask)) continue;
    std::string reported = upperCased(std::string_view(host, length));
    std::memcpy(data.name, reported.c_str(), reported.size() + 1);
    data.attributes = looked.attributes;
    toDosTime(looked.seconds, data.date, data.time);
    data.size = looked.size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(looked.size);
    data.fullSize = looked.size;
    return true;
  }
  data.index = 0;  // no entry reported
  data.looked.clear();
  return false;
}

bool foundHostPath(const FindData& data, std::string& hostPath) {
  if (data.index == 0 || data.index > data.alone.size() || !data.alone[data.index - 1]) return false;
  const std::string_view host(data.entries.c_str() + data.reported);
  // The device's name is never looked up as a file.
  if (upperCased(host) == "NUL") return false;
  if (data.directory == ".") {
    hostPath = host;
  } else {
    hostPath = data.directory;
    if (hostPath.back() != '/') hostPath += '/';
    hostPath += host;
  }
  return true;
}

bool isDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::size_t baseLength = dot == std::string_view::npos ? name.size() : dot;
  std::size_t extensionLength = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  if (baseLength == 0 || baseLength > 8 || extensionLength > 3) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == dot) continue;
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '.' || std::strchr(" \"*+,/:;<=>?[\\]|", c) != nullptr) return false;
  }
  return true;
}

}  // namespace dos

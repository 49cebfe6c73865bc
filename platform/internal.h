// Shared pieces of the platform layer (not for callers outside platform/).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/dos.h"

namespace dos::detail {

// Attribute byte of a host entry already stat()ed; `name` is its last host
// path component (a leading '.' makes it hidden). A search passes what it
// knows of the file systems it met, so that each is asked whether it is FAT
// once, not per entry.
std::uint8_t attributesOf(const char* hostPath, std::string_view name, const struct stat& st,
                          FindData::FatSeen* seen = nullptr);

// Reads up to `count` bytes from a descriptor, on through interruptions,
// until the count, the end of the file or an error; with `shortIsEnd` (a
// regular file) a short read is its end.
ReadResult readFully(int fd, void* buffer, std::size_t count, bool shortIsEnd = false);

// The standard printer's descriptor, -1 when it cannot be opened.
int printerDescriptor();
void closePrinter();

// False when the entry at a host path is no regular file and no symbolic
// link (a FIFO, socket, device or directory): create never opens it.
bool mayCreateAt(const std::string& hostPath);

// Standard output through the console block (see flushConsole). Returns
// the count taken; 0 when writing out earlier bytes failed.
std::size_t consoleWrite(const void* buffer, std::size_t count);
// Writes the console block out when its first byte has waited 100 ms: a
// read may be part of long work. On the process's first thread only, so
// that any thread may read.
void flushConsoleIfWaiting();

// ---- Directory cache (dir_cache.cc) ----
// Equality of names ignoring ASCII case, and a hash that agrees with it.
struct FoldHash {
  std::size_t operator()(std::string_view name) const;
};
struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};
// A directory's host names, found by their ASCII lower-case form; in no
// order. One node per name: a directory of many files costs little.
struct DirectoryNames {
  std::unordered_multiset<std::string, FoldHash, FoldEqual> names;
  void add(const std::string& name);
  void erase(const std::string& name);
  // The names equal to `name` but for ASCII case.
  auto sameFold(const std::string& name) const { return names.equal_range(name); }
};
// The names of a host directory ("" is the current one), read again when it
// changed; nullptr when it cannot be read. Valid until the next call.
const DirectoryNames* directoryNames(std::string_view directory);
// One of the layer's own changes of a directory begins. What the cache
// knows of a directory is carried across the change only when it was found
// to be the directory's state during the change: by a lookup on the way
// (resolvePath), else by checkBeforeChange, which costs a stat.
void beginChange();
void checkBeforeChange(std::string_view hostPath);
// Something stands at a name the cache may have called absent: the
// directory holding it is read again on the next lookup.
void forgetDirectoryOf(std::string_view hostPath);
// The layer's own changes, entered into the cache after they succeeded.
void noteCreated(std::string_view hostPath);
void noteRemoved(std::string_view hostPath);
void noteRenamed(std::string_view from, std::string_view to);

// The spellings a name without wildcards matches in a search: itself and,
// as "A" and "A." both have an empty extension, the other of those two.
std::vector<std::string> searchSpellings(const std::string& pattern);
// Whether what the cache knows of the directory of a DOS path, checked
// against the directory's state now, holds no entry that a search for the
// path's last component would find (in any case, a symbolic link too); then
// `hostPath` is where a file of that name is made. False when it holds one,
// or the path is none it can answer for (wildcards, the null device, a
// directory that cannot be read).
bool absentInCache(std::string_view dosPath, std::string& hostPath);

// Whether resolvePath keeps `dosPath` as it stands whenever each of its
// components is found by its exact name: it has no drive, and its last
// component does not name the null device.
bool resolvesToItself(std::string_view dosPath);

// Last component of a host path ("" for "/").
std::string_view baseName(std::string_view path);

}  // namespace dos::detail

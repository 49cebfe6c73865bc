// DOS services on Linux.
//
// Every other module reaches the operating system through this layer, so each
// DOS behaviour the programs rely on lives here and is tested here. Paths are
// DOS paths as the programs see them: '/' separators, an optional drive "X:",
// case-insensitive components (see resolvePath).
//
// Handles are host descriptors. A standard descriptor (0, 1, 2) that is
// closed when the program starts is filled with the null device, so that no
// file opened later takes its number. Every open of "NUL" gives one
// descriptor, kept for the whole process: what is written to it or read
// from it costs no system call, and closing it leaves it open.
//
// Each call gives its failure with its result, never through state kept
// for later calls, so that a read or an open on one thread never sees
// another's failure. The directory cache behind name lookups and the
// console are the main thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

using Handle = int;
inline constexpr Handle kNoHandle = -1;
inline constexpr Handle kStdIn = 0;
inline constexpr Handle kStdOut = 1;
inline constexpr Handle kStdErr = 2;
// The standard printer. It is no real descriptor: writes to it go to the
// device or file named by LAMPO_PRINTER (default /dev/lp0), opened for
// appending on first use.
inline constexpr Handle kPrinter = 0x7FFF0004;

// Attribute bits.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

// ---- Paths -----------------------------------------------------------------

// Maps a DOS path to a host path. Drive C (and no drive) is the host's own
// tree: "C:NAME" is relative to the current directory, "C:/DIR" starts at "/".
// Other drives X map to the directory in LAMPO_DRIVE_X. Each existing
// component is matched exactly first, then ASCII case-insensitively (the first
// such entry in byte order); a last component that does not exist is kept as
// given. "NUL" as the last component (any case) is /dev/null. Returns false
// when the path cannot exist (unmapped drive, a missing directory on the way).
bool resolvePath(std::string_view dosPath, std::string& hostPath);

// ---- Files -----------------------------------------------------------------

// Why an open failed: nothing is at the name ("file not found"), or
// something is there that could not be opened.
enum class OpenError { None, Missing, Refused };
struct OpenResult {
  Handle handle = kNoHandle;  // kNoHandle on failure
  OpenError error = OpenError::None;
};
// Opens for reading; mode (the DOS access and sharing byte) is accepted and
// ignored beyond read access. Only regular files (and the null device) are
// opened: a directory, FIFO, socket or device fails, without blocking.
[[nodiscard]] OpenResult openRead(const char* path, int mode = 0);
// Opens for reading and writing (used to rewrite in place). kNoHandle on failure.
Handle openReadWrite(const char* path);
// Creates or truncates (mode 0666 less the umask), open for reading and
// writing. A name that matches an existing entry case-insensitively replaces
// that entry. A symbolic link at the name is replaced by the new file, never
// written through. A FIFO, socket, device or directory at the name is never
// opened: kNoHandle. kNoHandle on failure.
Handle create(const char* path, std::uint8_t attributes = 0);
// Creates a file that must not exist yet (under any case; a symbolic link
// counts as existing), open for reading and writing, in `handle` (kNoHandle
// unless Created). Exists when something stands at the name: the layer then
// reads its directory again on the next lookup, so that a file made there by
// another program since the last read is found.
enum class CreateResult { Created, Exists, Failed };
CreateResult createNew(const char* path, Handle& handle, std::uint8_t attributes = 0);
// A new file at `path`, made exclusively as by createNew, when what the
// layer knows of its directory (checked against the directory's state now)
// holds no entry that findFirst or isSymbolicLink could find at the name,
// in any case: the look at the directory is all it costs. kNoHandle when
// the layer knows of such an entry, cannot tell (a drive or directory it
// cannot read, wildcards, the null device), or the create fails (something
// stands there after all): nothing was made, and the caller looks at the
// name as at any that may exist.
Handle createWhereAbsent(const char* path);
// For tests: called in createWhereAbsent with the host path once the name
// was found absent, before the exclusive create: where another program may
// make the file.
void setAbsentNameHook(void (*hook)(const char* hostPath));
// Creates a new file with an 8-character hexadecimal name in the directory
// held in `directory` (a DOS path ending in '/' or ':' or empty for the
// current directory), exclusively and never through a symbolic link, and
// appends the name (8 upper-case hexadecimal digits) to `directory`.
// kNoHandle on failure.
Handle createUnique(std::string& directory, std::uint8_t attributes = 0);
// Makes the sequence of names createUnique tries reproducible (for tests).
void seedUniqueNames(std::uint32_t seed);
// Takes directories' time stamps as a file system that keeps them only to
// whole multiples of `nanoseconds` would (for tests; 1, the default, keeps
// them as they are).
void setTimeStampTick(std::int64_t nanoseconds);
// Closes a handle. kStdIn, kStdOut and descriptor 2 stay open; closing
// kPrinter closes the printer, which is opened again on the next write.
void close(Handle h);
struct ReadResult {
  std::size_t count = 0;  // as many as asked unless the end or an error came first
  bool failed = false;    // ended by an error rather than at the end
};
// Reads up to `count` bytes; a count of 0 is the end or an error. EINTR is
// retried. A regular file openRead gave is read once: a short count is its
// end; anything else is read on until the count or its end. Any thread may
// read.
ReadResult read(Handle h, void* buffer, std::size_t count);
// Whether read takes a short count of `h` as its end: a regular file that
// openRead gave.
bool readEndsShort(Handle h);
// Returns the count written; an error gives a short count (a full disk to the
// callers). EINTR is retried. kStdOut and kPrinter work as handles.
std::size_t write(Handle h, const void* buffer, std::size_t count);
// As write, to a file: the console's block is left as it is, so that any
// thread may write (a file the main thread keeps open while it waits).
std::size_t writeFile(Handle h, const void* buffer, std::size_t count);
// Another handle of the same open file (the position is shared) that stays
// open when `h` is closed, as the break routine may close a file that
// another thread writes; kNoHandle when none can be had.
Handle duplicate(Handle h);
// Opens the standard printer when it is not open yet; false when it cannot
// be opened (a member to be printed is then reported "Can't create: ").
bool openPrinter();
// Moves the file pointer (origin 0 start, 1 current, 2 end) and returns the
// new position; a failed move returns -1.
std::int64_t seek(Handle h, std::int64_t offset, int origin);
// Makes written data durable (fsync). False on failure.
bool sync(Handle h);
// Starts sending bytes [from, from + count) written to a file to the disk,
// without waiting for them, so that a later sync has less to wait for; it
// makes nothing durable. With `behind` the work (the allocation of the
// file's blocks, the submission of its pages) is done on a thread of the
// layer's own, one for the process, made at the first such call and never
// holding up the process's end; the call then holds a handle of its own
// for the file until the request is met (a lock on the file lasts as long),
// so that `h` may be closed at once. Without, it is done on the calling
// thread. Nothing is reported: a pipe, a device or a file system that
// cannot do it is left alone, and a failure is the later sync's to see.
void writeOut(Handle h, std::uint64_t from, std::uint64_t count, bool behind);
// For tests: called for each range as its writing out is started, on the
// thread that starts it, with the identity of the file written out.
struct FileIdentity;
void setWriteOutHook(void (*hook)(const FileIdentity& file, std::uint64_t from, std::uint64_t count));
// For tests: returns once every request made behind so far has been met.
void waitForWriteOut();
// The null device can be neither removed nor renamed; a read-only file is
// refused, as DOS refuses it.
bool remove(const char* path);
// Replaces an existing target atomically (also one that matches `to`
// case-insensitively).
bool rename(const char* from, const char* to);
// Makes a directory (mode 0777 less the umask) under the name as given; its
// parent must exist. False when it cannot be made, also when anything
// stands at the name already (in any case).
bool makeDirectory(const char* path);

// The device and inode of the entry at a path (a symbolic link itself, not
// its target, unless `followLinks`), to tell whether two paths name the
// same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool fileIdentity(const char* path, FileIdentity& identity, bool followLinks = false);
// True when the entry at a path is a symbolic link (dangling or not).
bool isSymbolicLink(const char* path);
// The size of an open file as it is now; -1 when it cannot be told.
std::int64_t fileSize(Handle h);
// What tells a file's state apart: its identity, size and status change
// time, which every write moves on. Two stamps that differ mean that the
// file changed in between (or is another file). A path's stamp is that of
// the file an open of it reads: a symbolic link's target.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t changeTime = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};
bool fileStamp(Handle h, FileStamp& stamp);
bool fileStamp(const char* path, FileStamp& stamp);
// A regular file read whole on a worker thread: nothing the layer keeps
// between calls is used, so several threads may call it at once.
// `hostPath` is what resolvePath gave; `begin(size)` is told the size the
// open file has, and `take(bytes, count)` is given its bytes in order, in
// chunks; either may give up (false). False when the file cannot be opened
// or read whole, is no regular file, or a callback gave up.
struct FileCopy {
  std::size_t size = 0;
  std::uint16_t date = 0;  // as getFileTime gives them
  std::uint16_t time = 0;
};
bool copyWholeFile(const std::string& hostPath, FileCopy& copy,
                   const std::function<bool(std::size_t size)>& begin,
                   const std::function<bool(const std::uint8_t* bytes, std::size_t count)>& take);
// A file only this process sees, for bytes a worker sets aside: unnamed in
// the host directory `hostDirectory` (or given a name there and removed at
// once), gone when closed. kNoHandle when none can be made. Any thread may
// call it, and readAt and writeAt, which leave the file pointer alone: a
// short count is the end, an error or a full disk.
Handle createUnnamedFile(const std::string& hostDirectory);
ReadResult readAt(Handle h, void* buffer, std::size_t count, std::uint64_t offset);
std::size_t writeAt(Handle h, const void* buffer, std::size_t count, std::uint64_t offset);
// A temporary file at a fixed name, created exclusively (mode 0600, never
// through a symbolic link) and held under an advisory lock until closed.
// A file already there is removed first when it is a regular file of this
// user that no running process holds locked (left by a run that ended).
enum class TempResult { Created, Busy, NotOurs, Failed };
TempResult createLockedTemp(const char* path, Handle& handle, std::string& hostPath);
// For tests: called in createLockedTemp once a file found at the name is
// open, before it is locked and its name removed: where another run may
// take it, remove it and put its own file under the name.
void setStaleTempHook(void (*hook)());
// Cuts an open file to `size` bytes.
bool truncateFile(Handle h, std::int64_t size);
// rename, giving `from` the permission bits of the file at `to` first, and
// its owner and group where this process may; when there is none, the mode
// a created file gets (0666 less the umask). With `onlyNew`, `to` was found
// absent: whatever stands there by now is kept, and the call fails.
bool replaceKeepingMetadata(const char* from, const char* to, bool onlyNew = false);
// When `path` is a symbolic link: the host path of the file it leads to,
// followed link by link (a relative link's text is taken from the link's
// directory).
bool linkTarget(const char* path, std::string& target);

// Attribute bytes: read-only is the owner's missing write permission
// (setting it clears every write bit, clearing it gives the owner's back);
// directory is the entry's type; hidden is a name beginning with '.' or a
// stored bit; hidden, system and a cleared archive bit are stored in the
// extended attribute user.lampo.dos. A cleared archive bit records the
// file's modification time and size and reads as set again once either has
// changed; without a record it reads set (directories never carry it). Where
// extended attributes are unsupported hidden and system read clear, archive
// reads set, and setting a byte that needs them fails. On FAT the kernel's
// own attribute byte is used.
bool getAttributes(const char* path, std::uint8_t& attributes);
bool setAttributes(const char* path, std::uint8_t attributes);

// The DOS date and time of an open file: its modification time in local
// time, seconds rounded down to even, clamped to 1980-01-01 .. 2107-12-31.
// Of a regular file that openRead gave and that was neither read nor moved
// since, the modification time its open saw.
bool getFileTime(Handle h, std::uint16_t& date, std::uint16_t& time);
// Sets modification and access time from a DOS pair taken as local time.
// Devices (the null device, the printer) keep their times; that succeeds.
bool setFileTime(Handle h, std::uint16_t date, std::uint16_t time);

// Conversions used by the two calls above (exposed for tests).
void toDosTime(std::int64_t unixSeconds, std::uint16_t& date, std::uint16_t& time);
std::int64_t fromDosTime(std::uint16_t date, std::uint16_t time);

// ---- Directory search --------------------------------------------------------

struct FindData {
  // Upper case, as DOS reports it. Host names need not be DOS names (see
  // isDosName), so the field holds any host name.
  char name[256] = {};
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;      // FFFFFFFFh for anything larger
  std::uint64_t fullSize = 0;  // the host's size, which may not fit DOS's field
  // Set by the caller before findFirst: false when it reads no `attributes`.
  // Where the mask takes hidden and system files, an entry's stored
  // attributes can keep none of them out, and they are not read: the field
  // then holds the directory bit alone.
  bool attributesWanted = true;
  // Set by the caller before findFirst: true when what the entries hold may
  // all be read at that first call, on several threads, rather than one by
  // one as they are reported (a caller that changes the directory while it
  // searches leaves it false).
  bool lookAhead = false;
  // Search state (private to the layer).
  std::string directory;
  std::string pattern;
  std::uint8_t mask = 0;
  std::size_t next = 0;
  std::string entries;  // '\0'-separated host names, sorted by reported name
  // Per entry: no other name of the directory differs from it in case alone.
  std::vector<bool> alone;
  std::size_t index = 0;    // of the entry after the one reported
  std::size_t reported = 0;  // where the reported entry's host name begins
  // Whether the file system of `device` is FAT, once asked: the same for
  // every entry on that device.
  struct FatSeen {
    bool known = false;
    bool fat = false;
    std::uint64_t device = 0;
  } fatSeen;
  // What findFirst looked up ahead, by entry; empty when it did not.
  struct Looked {
    bool found = false;  // there, and a regular file or a directory
    std::uint8_t attributes = 0;
    std::int64_t seconds = 0;  // of the last change
    std::uint64_t size = 0;
  };
  std::vector<Looked> looked;
};

// Searches one directory with DOS's matching rules and attribute mask:
// normal files always, hidden/system/directories only when the mask asks,
// volume labels never; "." and ".." never. Entries come in byte order of
// their upper-case names. False when nothing (more) matches.
//
// `spec` is a directory part (resolved as by resolvePath: "SRC/", "B:",
// "C:/TMP/") followed by a pattern. Matching: a name's extension is what
// follows its last '.'; in each part a '*' fills the rest of the part (what
// follows it there is ignored) and a '?' takes any one character, or nothing
// once the name's part has ended; a pattern without '.' has an empty
// extension, so "*" matches only names without one, while "*.*" matches
// every name. FIFOs, sockets and devices are not reported (reading one could
// block); sizes beyond 32 bits read as FFFFFFFFh.
bool findFirst(const char* spec, std::uint8_t mask, FindData& data);
bool findNext(FindData& data);
// The host path of the entry findFirst or findNext has just reported, when resolvePath of the search's
// directory part and the reported name is sure to give it without a lookup:
// no other name of the directory differs from it in case alone. False when
// only resolvePath can say.
bool foundHostPath(const FindData& data, std::string& hostPath);

// True when an upper-case name is a DOS 8.3 name (1-8 name characters, at
// most one '.', 0-3 extension characters, no forbidden characters).
bool isDosName(std::string_view name);

// ---- Disk, drives, process -----------------------------------------------------

struct DiskFree {
  std::uint32_t clustersAvailable = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
};
// Free space of the file system holding `path` (a directory or a file's
// directory), capped at 2^31-1 bytes; LAMPO_DISK_FREE and LAMPO_CLUSTER_SIZE
// override the measured figures.
//
// The cluster size is LAMPO_CLUSTER_SIZE, else 1 byte when LAMPO_DISK_FREE is
// given, else the file system's fragment size. bytesPerSector is 512 when
// the cluster size is a multiple of 512, else 1; sectorsPerCluster is the
// cluster size divided by it; clustersAvailable is the free bytes divided by
// the cluster size, rounded down. So clusters * sectors * bytes gives the
// free figure exactly whenever it is a whole number of clusters (always with
// LAMPO_DISK_FREE alone). False when the free space has to be measured and
// the path's drive is unmapped or its file system cannot be asked.
bool diskFree(const char* path, DiskFree& result);

// Current drive number: 0 = A, 2 = C.
int currentDrive();

struct Version {
  int major = 3;
  int minor = 30;
};
// 3.30 unless LAMPO_DOS_VERSION says otherwise ("2.11"; "3.3" is 3.30).
Version version();

char switchChar();  // '-'

// ---- Memory ----------------------------------------------------------------------

// Paragraph blocks from an emulated conventional memory of fixed size, so that
// buffer sizes never depend on the host. The pool holds 35840 free
// paragraphs (560 KiB) at program start, or LAMPO_FREE_PARAGRAPHS (decimal,
// at most 65535). allocateParagraphs takes a zeroed, 16-byte aligned block of
// paragraphs * 16 bytes from the pool, nullptr when the pool has fewer free
// paragraphs; freeBlock gives it back (nullptr is ignored). The pool does not
// fragment: largestFreeParagraphs is all its free paragraphs.
void* allocateParagraphs(std::uint32_t paragraphs);
void freeBlock(void* block);
std::uint32_t largestFreeParagraphs();
// Reads LAMPO_FREE_PARAGRAPHS again and counts every block as given back
// (for tests; blocks still held must not be freed afterwards).
void resetMemoryPool();
// For threaded runs, called by the main thread before it starts workers: the
// heap keeps one arena, and a few MiB are kept for the calling thread, given
// to its first allocation that would fail; other allocations that fail throw
// as usual.
void reserveMainThreadMemory();

// ---- Console, keyboard, printer ----------------------------------------------------

// Standard output (writes to kStdOut and displayChar) is gathered in
// blocks of 4 KiB and written out when a block is full, before a key or line
// is read, before any other handle is written, when it is closed, on a break,
// when the process ends normally, and on a read of any handle once its first
// byte has waited 100 ms (so that a word written before long work shows).
// A write to the null device or to a file the layer made new (createNew,
// createWhereAbsent), which can reach no terminal, counts as such a read.
// flushConsole writes it out now; false when that write failed or came up
// short.
bool flushConsole();
// Whether any write to standard output so far failed or came up short.
bool consoleWriteFailed();

// Writes one byte to standard output (display output).
void displayChar(char c);
// Reads one key without echo: one byte in non-canonical mode on a terminal
// (Enter gives a carriage return; the settings are restored afterwards, also
// when a break signal ends the process meanwhile), else one byte from
// standard input. Returns -1 at the end of the input (or when the input is
// closed), at once and every time after.
int readKey();
// Discards pending input on a terminal only.
void flushTypeAhead();
// Reads one line (ended by CR or LF; an LF right after a CR belongs to the
// same line) into `buffer`, keeping at most maxLength characters; returns the
// count kept, and 0 at the end of the input. The line end is not stored and
// no terminator is written: `buffer` needs maxLength bytes. Input is taken
// byte by byte, so nothing beyond the line is consumed, and an LF that
// follows a CR-ended line is dropped by the next readLine or readKey.
int readLine(char* buffer, int maxLength);
// Printer device information: 80h (a character device) with the raw bit
// 20h as last set; only that bit is recorded.
std::uint8_t getPrinterInfo();
void setPrinterInfo(std::uint8_t info);
// Prints one byte on the standard printer; false when it could not.
bool printerChar(char c);

// ---- Break signals ---------------------------------------------------------------

// Installs `handler` for SIGINT, SIGTERM, SIGHUP and SIGPIPE. The handler may only use
// async-signal-safe calls; after it returns the process ends as killed by the
// signal, unless ignoreBreak(true) is in force, in which case the signal is
// dropped. The terminal's settings are restored before the process ends.
// A signal the process was started to ignore stays ignored.
void installBreakHandler(void (*handler)());
void ignoreBreak(bool ignore);
// Holds break signals back (nesting) while a file is made and recorded; one
// that came meanwhile is delivered when the last hold ends.
void holdBreaks(bool hold);
// Keeps break signals away from the calling thread for good, so that only
// the main thread runs the handler; for worker threads.
void keepBreaksFromThisThread();
// A write beyond the file-size limit (ulimit -f) fails as on a full disk
// instead of ending the process.
void ignoreFileSizeSignal();

// ---- Environment ---------------------------------------------------------------

// The value of an environment variable, or nullptr.
const char* getEnv(const char* name);
// How many threads may work at once: LAMPO_THREADS when it is a whole
// number of 1 or more (at most kMostThreads), else the machine's core count;
// fewer when the descriptor limit leaves too few for a worker each beside
// those the main thread may need.
inline constexpr unsigned kMostThreads = 256;
unsigned threadCount();

}  // namespace dos

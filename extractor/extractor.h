// LAMPOX, the extractor: options, the member-name patterns, the run state,
// and the operations the driver and member processing share.
//
// Fatal conditions travel back to the driver as a FatalError in the run
// state instead of ending the process where they occur, so that the archive
// walk can be driven from memory (tests, the fuzzer) and the driver alone
// decides how the process ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/arc_format.h"
#include "common/json_listing.h"
#include "decompress/input_stream.h"
#include "decompress/output_buffer.h"
#include "platform/dos.h"

namespace lampo::extractor {

class DecodePool;

enum class ExtractAction { Extract, Console, Printer, List };
enum class PrinterMode { Unchanged, Ascii, Binary };

// The fixed buffers: what does not fit is refused, never cut.
inline constexpr std::size_t kPasswordSize = 64;         // text of at most 63
inline constexpr std::size_t kArchivePatternMax = 63;    // after ".ARC" is added
inline constexpr std::size_t kOutputDirectoryMax = 64;   // before the '/' is added
inline constexpr std::size_t kOutputPathMax = 63;        // directory + member name
inline constexpr std::size_t kMaxSpecs = 240;
inline constexpr std::size_t kSpecLength = 12;

struct ExtractorOptions {
  ExtractAction action = ExtractAction::Extract;
  bool pager = false;
  PrinterMode printerMode = PrinterMode::Unchanged;
  bool printBinary = false;
  bool verboseList = false;
  bool newerOnly = false;
  bool noOverwritePrompt = false;
  bool testOnly = false;
  bool scanDiskCalls = false;
  std::array<char, kPasswordSize> password{};
  bool garbled = false;
  std::array<char, kArchivePatternMax + 1> archivePattern{};
  std::array<char, kArchivePatternMax + 1> archiveDirectory{};
  std::array<char, kOutputDirectoryMax + 2> outputDirectory{};
  bool matchAll = false;
  // --json: the listing for programs on standard output, the messages on
  // standard error.
  bool jsonList = false;
  bool lowerCaseNames = false;  // --lower-case: files get the member's name in lower case
};

// Member-name patterns in the order given, upper case, at most 12 characters
// each. An empty table selects every member.
struct SpecTable {
  std::array<std::array<char, kSpecLength + 1>, kMaxSpecs> entries{};
  std::size_t count = 0;

  // Adds the first 12 characters of `spec` in upper case while fewer than 240
  // are held (later ones are dropped); sets matchAll for exactly "*.*".
  void add(const char* spec, std::size_t length, bool& matchAll);
  // Matches an upper-case name against the entries from the last to the first.
  bool selects(const char* upperName) const;
};

enum ExitCode : int {
  kExitOk = 0,
  kExitError = 1,
  kExitListMemory = 2,
  kExitNotFound = 3,
  kExitOpenArchive = 4,
  kExitBadArchive = 5,
  kExitTableOverflow = 6,
  kExitDiskFull = 7,
  kExitOpenList = 8,
  kExitQuietCheck = 36,
};

// A condition that ends the run: its exit code and the two texts of the line
// "LAMPOX: " + first + second.
struct FatalError {
  int code = kExitError;
  std::string first;
  std::string second;
};

struct RunState {
  ExtractorOptions options;
  SpecTable specs;
  int exitStatus = 0;
  bool anyMemberSelected = false;
  std::optional<FatalError> fatal;
  // The archives of this run: none of them is ever an output file.
  std::vector<dos::FileIdentity> archives;
  // Members the walk decoded on its own thread; workers decoded the rest.
  unsigned long decodedByWalk = 0;
  // Of those, the large ones decoded in pieces on the workers.
  unsigned long decodedInPieces = 0;
  // The run's workers (see runPool), made once for all its archives.
  std::shared_ptr<DecodePool> pool;
  bool poolChosen = false;
  // A walk run ahead on a worker: it decodes every member itself.
  bool walkAlone = false;
  // When set (by tests): the offset of each selected member's data, in the
  // order the walk reached them.
  std::vector<std::uint64_t>* reached = nullptr;
};

// ---- Messages -----------------------------------------------------------------

// "LAMPOX: " + first + second + line end, to messageHandle; the run goes on.
void reportError(const char* first, const char* second);
// Restores the printer, writes a line end and the line of reportError, and
// ends the process with `code`.
[[noreturn]] void fatalError(int code, const char* first, const char* second);

// ---- Driver -------------------------------------------------------------------

// Reads the arguments after -Q (options, password, archive name, further
// arguments, list files) into `state`. Returns an exit code when the run ends
// here (the usage or help text has been shown, or state.fatal is set), or
// nothing when the archives are to be processed.
std::optional<int> parseArguments(const std::vector<std::string>& args, RunState& state);

// Takes the long options out of the arguments, wherever they stand, before
// -Q and the DOS arguments are read: --lower-case.
void takeLongOptions(std::vector<std::string>& args, ExtractorOptions& options);
// With an output directory for extracted files that does not exist: makes it
// (one level). False when it is neither there nor could be made.
bool prepareOutputDirectory(const ExtractorOptions& options);

// The whole program; returns the exit code.
int run(int argc, char** argv);

// ---- Member processing ------------------------------------------------------------

// The run's decoding workers, made on the first call when the run has more
// than one thread and kept with the state; nullptr when it has one.
DecodePool* runPool(RunState& state);

using decompress::ArchiveSource;

// Processes one archive: the "Searching: "/"Unarcing: " line and the archive
// comment, every member, and in test mode the error summary. Opens `path`
// unless `source` is given. Returns false when a fatal condition ended the
// walk (state.fatal is set, any output file is closed). An opened file's
// own size replaces `size`.
bool processArchive(RunState& state, const char* path, std::uint64_t size,
                    ArchiveSource* source = nullptr);

// ---- Listing --------------------------------------------------------------------

struct ListingState {
  bool headerShown = false;
  std::uint16_t count = 0;
  std::uint64_t totalLength = 0;
  std::uint64_t totalSize = 0;
};

void listMember(ListingState& listing, const ArcHeader& header, bool verboseList);
void listTotals(const ListingState& listing);
// The listing for programs: the archive's document begins once its comment
// area is known, takes each selected member with its comment slot, and ends
// at the walk's end; each piece goes to standard output as it is made.
struct JsonListingState {
  json::ArchiveDocument document;
  // The archive's member comment slots, 32 bytes each, in archive order.
  std::string memberComments;
};
void jsonBegin(JsonListingState& listing, const char* path, std::optional<std::string_view> comment);
// `index` counts every member of the archive from 0, selected or not.
void jsonMember(JsonListingState& listing, const ArcHeader& header, std::size_t index);
void jsonEnd(JsonListingState& listing, bool damaged);

// The program that made a member, from its method and the bytes behind the
// name's terminator.
const char* makerLabel(const ArcHeader& header);

// ---- Disk-call scan ---------------------------------------------------------------

inline constexpr std::uint8_t kBiosDiskCall = 0x01;  // INT 13h
inline constexpr std::uint8_t kDosDiskWrite = 0x02;  // INT 26h

// Scans a window (the carry byte, then the bytes of one flush) and returns
// the flags of the calls counted in it.
std::uint8_t scanForDiskCalls(const std::uint8_t* window, std::size_t length);
// The warnings for a member's flags, BIOS first.
void reportDiskCalls(std::uint8_t flags, const char* memberName);

}  // namespace lampo::extractor

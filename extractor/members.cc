// Member processing: the walk over one archive's headers, which ties the
// header scanner, the member sources (the archive, or a worker's job read
// ahead) and the output sink together, and the action on each selected
// member: the listing, the overwrite question, the messages and the checks.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "common/arc_format.h"
#include "common/output.h"
#include "common/strings.h"
#include "decompress/input_stream.h"
#include "decompress/output_buffer.h"
#include "decompress/member_decoder.h"
#include "extractor/decode_pool.h"
#include "extractor/extractor.h"
#include "extractor/header_scan.h"
#include "extractor/member_source.h"
#include "extractor/output_sink.h"
#include "platform/ascii.h"
#include "platform/dos.h"

namespace lampo::extractor {

namespace {

constexpr std::uint8_t kFindMask = dos::kReadOnly | dos::kHidden | dos::kSystem;
// Most bytes of one member that a worker is given; a larger member is
// decoded from the archive by the walk itself.
constexpr std::uint32_t kMostJobInput = std::uint32_t{1} << 20;
// Bytes of members read ahead per worker (their data, and their output where
// it is kept): enough to keep every worker busy while the walk writes, few
// enough to keep the memory small. Each member counts kPendingOverhead more.
constexpr std::size_t kPendingBytesPerWorker = std::size_t{4} << 20;
// And in all, whatever the number of workers.
constexpr std::size_t kMostPendingBytes = std::size_t{32} << 20;
constexpr std::size_t kPendingOverhead = 1024;
// Most member comment slots --json reads: a damaged area offset cannot make
// it read the whole archive into memory.
constexpr std::uint64_t kMostCommentSlots = std::uint64_t{1} << 20;

class FileSource final : public ArchiveSource {
 public:
  explicit FileSource(dos::Handle h) : h_(h) {}
  ~FileSource() override { dos::close(h_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    return dos::read(h_, buffer, count).count;
  }
  bool seekTo(std::uint64_t position) override {
    if (position > std::uint64_t(INT64_MAX)) return false;
    return dos::seek(h_, std::int64_t(position), 0) >= 0;
  }
  // The size from the file itself: the directory search may cap it.
  std::int64_t size() {
    const std::int64_t end = dos::seek(h_, 0, 2);
    return dos::seek(h_, 0, 0) == 0 ? end : -1;
  }

 private:
  dos::Handle h_;
};

const char* actionWord(std::uint8_t method) {
  switch (ArcMethod{method}) {
    case ArcMethod::Stored:
      return " Extracting: ";
    case ArcMethod::Packed:
      return " un-Packing: ";
    case ArcMethod::Squeezed:
      return "unSqueezing: ";
    case ArcMethod::CrunchedOld:
    case ArcMethod::CrunchedOldPacked:
      return "uncrunching: ";
    case ArcMethod::Crunched:
      return "unCrunching: ";
    default:
      return "unSquashing: ";
  }
}

// A name that could reach outside the output directory, or no name at all.
bool unsafeName(const char* name) {
  if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
  for (const char* p = name; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return true;
    // A wildcard would match other files in the case-insensitive lookup.
    if (c == '*' || c == '?') return true;
  }
  return false;
}

// The name of a member's file: as stored, or in lower case (ASCII letters).
std::string fileName(const char* name, bool lowerCase) {
  std::string file = name;
  if (lowerCase)
    for (char& c : file) c = dos::lowerAscii(c);
  return file;
}

// True when `path` names one of the run's archives (a hard link too).
bool isArchiveOfRun(const RunState& state, const char* path) {
  dos::FileIdentity identity;
  if (!dos::fileIdentity(path, identity)) return false;
  return std::find(state.archives.begin(), state.archives.end(), identity) != state.archives.end();
}

class ArchiveWalk final {
 public:
  ArchiveWalk(RunState& state, ArchiveSource& source, const char* path)
      : state_(state), o_(state.options), source_(source), path_(path), scanner_(in_, source),
        sink_(state.options, state.fatal) {}

  // Shows the archive comment and walks the members; false on a fatal end.
  bool run(std::uint64_t size);
  unsigned errorCount() const { return errorCount_; }

 private:
  using Next = HeaderScanner::Next;
  enum class Decoded { Ok, Refused, Fatal };
  // A member read ahead, or how the archive ends.
  struct Pending {
    Next next = Next::Member;
    ArcHeader header;
    std::uint64_t start = 0;         // offset of the member's first data byte
    std::shared_ptr<DecodeJob> job;  // nullptr: decoded from the archive
    std::size_t cost = 0;            // bytes it holds, for the read-ahead's bound
    unsigned skipsBefore = 0;        // damage passed over before its header and unselected ones
  };

  // Shows the archive comment, or, for --json, begins the document with it
  // and the member comments.
  void showComment(std::uint64_t size);
  // The member comment slots of the comment area at `area`, up to the
  // trailer's magic at `magicAt`.
  void readMemberComments(std::uint64_t area, std::uint64_t magicAt);
  // The walk's end after `next`: the totals or the archive error; false when
  // it is fatal.
  bool endWalk(Next next);
  bool selected() const;
  // The members read ahead, made only by a walk with workers: an empty
  // deque still costs the heap two blocks.
  struct ReadAhead {
    std::deque<Pending> members;
    std::size_t bytes = 0;
  };
  bool walkInParallel(DecodePool& pool, ArchiveMember& archive);
  bool readAhead(DecodePool& pool, ReadAhead& ahead);
  bool processMember(MemberSource& member);
  Decoded decodeMember(MemberSource& member);
  // Reports bytes the header search passed over, once the first header has
  // been read: damage, never silent.
  void reportSkipped(bool skipped) {
    if (!skipped) return;
    reportError(path_, " - damaged bytes skipped.");
    memberError();
  }
  void memberError() {
    ++errorCount_;
    state_.exitStatus = 1;
  }
  enum class Fault { Member, Output };
  // Reports "LAMPOX: " + first + second, passes over the member and goes on
  // with the next: a fault of the member counts as one of its errors, one
  // of the output only sets the exit status.
  bool skipWithError(MemberSource& member, Fault fault, const char* first, const char* second) {
    reportError(first, second);
    if (fault == Fault::Member)
      memberError();
    else
      state_.exitStatus = 1;
    member.passOver();
    return true;
  }
  // Passes over a member that is not to be written and goes on.
  bool skipQuietly(MemberSource& member) {
    member.passOver();
    return true;
  }
  void setFatal(int code, std::string first, std::string second) {
    state_.fatal = FatalError{code, std::move(first), std::move(second)};
  }
  bool askOverwrite();

  RunState& state_;
  const ExtractorOptions& o_;
  ArchiveSource& source_;
  const char* path_;
  decompress::InputStream in_;
  decompress::OutputBuffer out_;
  HeaderScanner scanner_;
  OutputSink sink_;
  ListingState listing_;
  JsonListingState json_;
  ArcHeader header_;
  unsigned errorCount_ = 0;
};

bool ArchiveWalk::run(std::uint64_t size) {
  in_.attach(&source_);
  in_.setPassword(o_.garbled ? o_.password.data() : nullptr);
  showComment(size);
  in_.empty(0);
  ArchiveMember archive(scanner_, in_, out_, state_.decodedByWalk, &state_.decodedInPieces);
  // Console and printer output and the listing stay on this thread.
  DecodePool* pool = o_.action == ExtractAction::Extract && !state_.walkAlone ? runPool(state_) : nullptr;
  if (pool != nullptr) return walkInParallel(*pool, archive);
  for (;;) {
    const Next next = scanner_.next(header_);
    reportSkipped(scanner_.skippedDamage());
    if (next != Next::Member) return endWalk(next);
    if (!selected()) {
      archive.passOver();
    } else if (!processMember(archive)) {
      return false;
    }
  }
}

bool ArchiveWalk::selected() const {
  if (state_.specs.count == 0) return true;
  char upper[kNameField];
  std::memcpy(upper, header_.name.data(), kNameField);
  strUpper(upper);
  return state_.specs.selects(upper);
}

// The walk reads ahead and hands each selected member's bytes to a worker,
// while the members before it are reported and written here, strictly in
// archive order: messages, questions and files come as in the walk above.
bool ArchiveWalk::walkInParallel(DecodePool& pool, ArchiveMember& archive) {
  const std::size_t mostPendingBytes = std::min(kPendingBytesPerWorker * pool.workers(), kMostPendingBytes);
  ReadAhead ahead;
  bool more = true;
  for (;;) {
    // Read ahead in batches, from half the bound to all of it, so that the
    // workers are woken once for many members.
    if (more && (ahead.members.empty() || ahead.bytes < mostPendingBytes / 2)) {
      while (more && (ahead.members.empty() || ahead.bytes < mostPendingBytes)) more = readAhead(pool, ahead);
      pool.release();
    }
    Pending member = std::move(ahead.members.front());
    ahead.members.pop_front();
    ahead.bytes -= member.cost;
    for (unsigned i = 0; i < member.skipsBefore; ++i) reportSkipped(true);
    if (member.next != Next::Member) return endWalk(member.next);
    header_ = member.header;
    JobMember source(pool, member.job.get(), member.start, archive);
    if (!processMember(source)) return false;
  }
}

// Queues the next selected member, its bytes given to a worker when it is
// small enough; false once the walk's end is queued.
bool ArchiveWalk::readAhead(DecodePool& pool, ReadAhead& ahead) {
  // Damage before a member that is not selected is reported with the next
  // one queued, in the place and as often as the walk without workers
  // reports it.
  unsigned skips = 0;
  for (;;) {
    Pending member;
    member.next = scanner_.next(header_);
    if (scanner_.skippedDamage()) ++skips;
    member.skipsBefore = skips;
    if (member.next != Next::Member) {
      ahead.members.push_back(std::move(member));
      return false;
    }
    member.header = header_;
    member.start = scanner_.memberStart();
    if (!selected()) {
      scanner_.goToMemberEnd();
      continue;
    }
    const bool small = header_.compressedSize <= kMostJobInput &&
                       (o_.testOnly || header_.length <= DecodeJob::kMostOutput);
    // Out of memory, the member is left to the walk as a large one is.
    std::shared_ptr<DecodeJob> job;
    if (small && decompress::isKnownMethod(header_.method)) {
      try {
        job = std::make_shared<DecodeJob>();
        job->input.resize(header_.compressedSize);
      } catch (const std::bad_alloc&) {
        job = nullptr;
      }
    }
    if (job != nullptr) {
      job->input.resize(in_.readBytes(job->input.data(), job->input.size()));
      job->method = header_.method;
      job->compressedSize = header_.compressedSize;
      job->password = o_.garbled ? o_.password.data() : nullptr;
      job->scanDiskCalls = o_.scanDiskCalls;
      job->keepOutput = !o_.testOnly;
      job->length = header_.length;
      member.cost = job->input.size() + (job->keepOutput ? job->length : 0);
      pool.submit(job);
      member.job = std::move(job);
    } else {
      scanner_.goToMemberEnd();
    }
    member.cost += kPendingOverhead;
    ahead.bytes += member.cost;
    ahead.members.push_back(std::move(member));
    return true;
  }
}

void ArchiveWalk::showComment(std::uint64_t size) {
  std::array<std::uint8_t, kCommentSize + 4> block{};
  bool commented = false;
  if (size >= kMinCommentArchive) {
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(size, kCommentSearchWindow));
    std::array<std::uint8_t, kCommentSearchWindow> tail{};
    std::size_t got = 0;
    if (source_.seekTo(size - n)) got = source_.read(tail.data(), n);
    const long at = findTrailer(tail.data(), got);
    if (at >= 0) {
      const std::uint32_t offset = getLe32(tail.data() + at + kTrailerMagic.size());
      if (offset >= kCommentSize && source_.seekTo(offset - kCommentSize) &&
          source_.read(block.data(), block.size()) == block.size() && block[kCommentSize + 3] == 0) {
        commented = true;
        if (!o_.jsonList) {
          putText(" - ");
          std::size_t length = 0;
          while (length < kCommentSize && block[length] != 0) ++length;
          putBytes(reinterpret_cast<const char*>(block.data()), length);
        }
      }
      if (o_.jsonList) {
        readMemberComments(offset, size - n + std::uint64_t(at));
      }
    }
    source_.seekTo(0);
  }
  if (!o_.jsonList) {
    putNewline();
    return;
  }
  std::optional<std::string_view> comment;
  if (commented) comment = json::commentText(reinterpret_cast<const char*>(block.data()), kCommentSize);
  jsonBegin(json_, path_, comment);
}

void ArchiveWalk::readMemberComments(std::uint64_t area, std::uint64_t magicAt) {
  std::uint8_t first = 0xFF;
  if (area + kCommentSize > magicAt || !source_.seekTo(area) || source_.read(&first, 1) != 1) return;
  // 0 or 1 in the area header's first byte: member comments follow it.
  if (first > 1) return;
  const std::uint64_t slots =
      std::min<std::uint64_t>((magicAt - area - kCommentSize) / kCommentSize, kMostCommentSlots);
  std::string& comments = json_.memberComments;
  comments.resize(std::size_t(slots * kCommentSize));
  if (!source_.seekTo(area + kCommentSize)) comments.clear();
  comments.resize(source_.read(reinterpret_cast<std::uint8_t*>(comments.data()), comments.size()));
}

bool ArchiveWalk::endWalk(Next next) {
  if (o_.jsonList) jsonEnd(json_, next != Next::End);
  switch (next) {
    case Next::End:
      if (listing_.headerShown) listTotals(listing_);
      return true;
    case Next::Damaged:
      reportError(path_, " - error in archive.");
      memberError();
      return true;
    case Next::Truncated:
      setFatal(kExitBadArchive, path_, " - error in archive.");
      return false;
    case Next::Member:
      break;
  }
  return true;
}

bool ArchiveWalk::askOverwrite() {
  putText("Warning!  file ");
  putName(sink_.path().c_str());
  putText(" already exists!  overwrite (y/n)? ");
  int answer;
  do answer = waitKey('n') | 0x20;
  while (answer != 'y' && answer != 'n');
  putChar(char(answer));
  putNewline();
  return answer == 'y';
}

bool ArchiveWalk::processMember(MemberSource& member) {
  state_.anyMemberSelected = true;
  if (state_.reached != nullptr) state_.reached->push_back(member.start());
  const char* name = header_.name.data();
  switch (o_.action) {
    case ExtractAction::Console:
      sink_.toConsole(std::string("<to console> ") + name);
      break;
    case ExtractAction::Printer:
      sink_.toPrinter(std::string("<to printer> ") + name);
      break;
    case ExtractAction::List:
      if (o_.jsonList)
        jsonMember(json_, header_, scanner_.headersRead() - 1);
      else
        listMember(listing_, header_, o_.verboseList);
      return skipQuietly(member);
    case ExtractAction::Extract:
      sink_.toFile(o_.testOnly ? std::string(name)
                               : std::string(o_.outputDirectory.data()) + fileName(name, o_.lowerCaseNames));
      break;
  }
  // The sink's own: it follows the sink to "NUL" in test mode.
  const std::string& path = sink_.path();
  if (!decompress::isKnownMethod(header_.method))
    return skipWithError(member, Fault::Member, "Unknown compression method for: ", path.c_str());
  const bool toFile = o_.action == ExtractAction::Extract && !o_.testOnly;
  if (toFile && unsafeName(name))
    return skipWithError(member, Fault::Member, "Unsafe member name, not extracted: ", name);
  if (toFile && path.size() > kOutputPathMax)
    return skipWithError(member, Fault::Member, "Output path too long, not extracted: ", path.c_str());
  if (toFile) {
    dos::FindData found;
    // A symbolic link counts as a file there, whatever it points to: it is
    // replaced, and only after the same question.
    const auto exists = [&] {
      std::uint8_t attributes = 0;
      return (dos::findFirst(path.c_str(), kFindMask, found) && dos::getAttributes(path.c_str(), attributes)) ||
             dos::isSymbolicLink(path.c_str());
    };
    // A file found absent is made at once and exclusively: another program
    // may have made it since the directory was read, and then it is asked
    // about as any other. Most names the directory cache answers for alone.
    bool existing = false;
    if (const dos::Handle quick = dos::createWhereAbsent(path.c_str()); quick != dos::kNoHandle) {
      sink_.adopt(quick);
    } else if (!(existing = exists())) {
      dos::Handle made = dos::kNoHandle;
      const dos::CreateResult result = dos::createNew(path.c_str(), made);
      if (result == dos::CreateResult::Created) sink_.adopt(made);
      existing = result == dos::CreateResult::Exists && exists();
    }
    if (existing) {
      if (o_.newerOnly) {
        const bool newer = header_.date > found.date || (header_.date == found.date && header_.time > found.time);
        if (!newer) return skipQuietly(member);
      } else if (!o_.noOverwritePrompt && !askOverwrite()) {
        putName(path.c_str());
        putLine(" not extracted.");
        return skipQuietly(member);
      }
    }
  }

  if (o_.testOnly) {
    putText("Testing: ");
    putName(name);
    putSpaces(14 - int(strLength(name)));
    // Tested bytes are checked and go nowhere: nothing is opened for them.
    sink_.toNowhere("NUL");
  } else {
    putText(actionWord(header_.method));
    putName(path.c_str());
    putNewline();
  }
  if (o_.action == ExtractAction::Console) putNewline();
  if (toFile && !sink_.ownsFile()) {
    const dos::Handle h = isArchiveOfRun(state_, path.c_str()) ? dos::kNoHandle : dos::create(path.c_str());
    if (h == dos::kNoHandle) return skipWithError(member, Fault::Output, "Can't create: ", path.c_str());
    sink_.adopt(h);
  } else if (o_.action == ExtractAction::Printer && !dos::openPrinter()) {
    return skipWithError(member, Fault::Output, "Can't create: ", path.c_str());
  }

  const Decoded decoded = decodeMember(member);
  if (decoded == Decoded::Fatal) return false;
  if (decoded == Decoded::Refused) return true;
  return sink_.finish(header_.date, header_.time);
}

ArchiveWalk::Decoded ArchiveWalk::decodeMember(MemberSource& member) {
  sink_.startMember(header_.length);
  // Data that ended early leaves the rest of the member, and a squeezed tree
  // may have been read on into what follows it: either way the next header
  // is looked for at the member's end, never inside it.
  switch (member.decode(header_, sink_)) {
    case decompress::MemberStatus::Ok:
    case decompress::MemberStatus::UnknownMethod:  // refused before decoding
    case decompress::MemberStatus::TreePastEnd:
      if (sink_.writeFailed()) return Decoded::Fatal;
      member.passOver();
      break;
    case decompress::MemberStatus::EndOfArchive:
      sink_.close();
      setFatal(kExitBadArchive, path_, " - error in archive.");
      return Decoded::Fatal;
    case decompress::MemberStatus::InvalidTree:
      reportError(header_.name.data(), " has an invalid decode tree.");
      member.passOver();
      if (o_.action == ExtractAction::Extract) {
        sink_.close();
        if (!o_.testOnly) dos::remove(sink_.path().c_str());
      }
      memberError();
      return Decoded::Refused;
    case decompress::MemberStatus::TableOverflow:
      // A full disk met earlier in the member ended the run there.
      if (sink_.writeFailed()) return Decoded::Fatal;
      sink_.close();
      setFatal(kExitTableOverflow, "Internal table overflow", "");
      return Decoded::Fatal;
  }
  // Standard output is written in blocks: the member's last bytes count too.
  if (o_.action == ExtractAction::Console && !dos::flushConsole()) {
    setFatal(kExitDiskFull, "Disk full file: ", sink_.path());
    return Decoded::Fatal;
  }
  // Output cut short fails like a wrong CRC: the CRC of zeros is zero.
  const OutputCheck& check = sink_.check();
  if (check.crc != header_.crc || check.length != header_.length) {
    putText("LAMPOX:  Warning!  file ");
    putName(header_.name.data());
    putLine(" fails CRC check.");
    memberError();
  } else if (o_.testOnly) {
    putLine("Ok");
  }
  reportDiskCalls(check.diskCallFlags, header_.name.data());
  return Decoded::Ok;
}

}  // namespace

bool processArchive(RunState& state, const char* path, std::uint64_t size, ArchiveSource* source) {
  const ExtractorOptions& o = state.options;
  if (!o.jsonList) {
    putNewline();
    const bool searching = state.specs.count != 0 || o.action == ExtractAction::List || o.testOnly;
    putText(searching ? "Searching: " : "Unarcing: ");
    putName(path);
  }
  std::optional<FileSource> file;
  if (source == nullptr) {
    const int mode = dos::version().major >= 3 ? 0x20 : 0;  // deny write to others
    const dos::Handle h = dos::openRead(path, mode).handle;
    if (h == dos::kNoHandle) {
      state.fatal = FatalError{kExitOpenArchive, "Can't open archive: ", path};
      return false;
    }
    const std::int64_t measured = file.emplace(h).size();
    if (measured >= 0) size = std::uint64_t(measured);
    source = &*file;
  }
  ArchiveWalk walk(state, *source, path);
  if (!walk.run(size)) return false;
  file.reset();
  if (o.testOnly && state.specs.count == 0) {
    putNewline();
    putName(path);
    putText(" has");
    if (walk.errorCount() == 0) putText(" no");
    putLine(" errors.");
  }
  return true;
}

}  // namespace lampo::extractor

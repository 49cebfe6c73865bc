// Member processing: the walk over one archive's headers, the action on each
// selected member, the decoder dispatch, and the output sink every decoder
// writes into (CRC, disk-call scan, file, console, pager, printer, NUL).
#include <algorithm>
#include <chrono>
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
#include "platform/ascii.h"
#include "platform/dos.h"

namespace lampo::extractor {

namespace {

using decompress::kEnd;

constexpr std::uint8_t kFindMask = dos::kReadOnly | dos::kHidden | dos::kSystem;
constexpr int kHighestMethod = 11;  // a larger byte after a marker is no header
constexpr std::size_t kPagerWidth = 80;
constexpr int kPagerLines = 24;
constexpr int kEsc = 0x1B;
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
// How long the walk waits for a worker before the console text written so
// far is shown: as long as the console keeps text before a read.
constexpr std::chrono::milliseconds kConsoleWait{100};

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

// Reads a key; the end of the input gives `atEnd`.
int waitKey(int atEnd) {
  dos::flushTypeAhead();
  const int key = dos::readKey();
  return key < 0 ? atEnd : key;
}

class ArchiveWalk final : public decompress::FlushHandler {
 public:
  ArchiveWalk(RunState& state, ArchiveSource& source, const char* path)
      : state_(state), o_(state.options), source_(source), path_(path) {}

  // Shows the archive comment and walks the members; false on a fatal end.
  bool run(std::uint64_t size);
  unsigned errorCount() const { return errorCount_; }

  void flushOutput(const std::uint8_t* data, std::size_t count) override;

 private:
  // What the header search found: a member, the end marker, no marker up to
  // the end of the file, or a header cut off by it.
  enum class Next { Member, End, Damaged, Truncated };
  enum class Decoded { Ok, Refused, Fatal };
  // A member read ahead, or how the archive ends.
  struct Pending {
    Next next = Next::Member;
    ArcHeader header;
    std::uint64_t start = 0;         // offset of the member's first data byte
    std::shared_ptr<DecodeJob> job;  // nullptr: decoded from the archive
    std::size_t cost = 0;            // bytes it holds, for the read-ahead's bound
    bool skippedBefore = false;      // damage passed over before its header
  };

  // Shows the archive comment, or, for --json, begins the document with it
  // and the member comments.
  void showComment(std::uint64_t size);
  // The member comment slots of the comment area at `area`, up to the
  // trailer's magic at `magicAt`.
  void readMemberComments(std::uint64_t area, std::uint64_t magicAt);
  Next readNextHeader();
  // The walk's end after `next`: the totals or the archive error; false when
  // it is fatal.
  bool endWalk(Next next);
  int readCounted();
  bool selected() const;
  bool walkInParallel(unsigned workers);
  bool readAhead(DecodePool& pool);
  bool processMember();
  Decoded decodeMember();
  decompress::MemberStatus decodeData();
  decompress::MemberStatus decodeFromArchive();
  void deliver(const std::uint8_t* data, std::size_t count);
  // Passes over the rest of the current member, whatever of it was taken:
  // the stream goes on at the member's end as its header gives it.
  void skipMember();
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
  bool skipWithError(Fault fault, const char* first, const char* second) {
    reportError(first, second);
    if (fault == Fault::Member)
      memberError();
    else
      state_.exitStatus = 1;
    skipMember();
    return true;
  }
  // Passes over a member that is not to be written and goes on.
  bool skipQuietly() {
    skipMember();
    return true;
  }
  void setFatal(int code, std::string first, std::string second) {
    state_.fatal = FatalError{code, std::move(first), std::move(second)};
  }
  void closeOutput() {
    if (ownsHandle_) dos::close(outputHandle_);
    ownsHandle_ = false;
    outputHandle_ = dos::kNoHandle;
  }
  bool askOverwrite();
  void page(const std::uint8_t* data, std::size_t count);
  void morePrompt();

  RunState& state_;
  const ExtractorOptions& o_;
  ArchiveSource& source_;
  const char* path_;
  decompress::InputStream in_;
  decompress::OutputBuffer out_;
  ListingState listing_;
  JsonListingState json_;
  std::size_t headersRead_ = 0;  // members met so far, selected or not
  ArcHeader header_;
  // Offset of the next member header once a header is read. Kept wider than
  // 32 bits so that a damaged size can never wrap it back to an earlier
  // header (which would walk the same members for ever).
  std::uint64_t archivePosition_ = 0;
  unsigned errorCount_ = 0;
  // Set once a header (or the end marker) was found: bytes skipped after it
  // are damage, the bytes before it may be a program's.
  bool headerFound_ = false;
  // Whether the last header search passed over bytes behind a header.
  bool skippedDamage_ = false;

  dos::Handle outputHandle_ = dos::kNoHandle;
  bool ownsHandle_ = false;
  std::string outputPath_;
  OutputCheck check_;
  bool writeFailed_ = false;

  // With workers: the members read ahead, and the one being reported.
  DecodePool* pool_ = nullptr;
  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;
  Pending* current_ = nullptr;
  std::size_t pagerColumn_ = 0;
  int pagerLine_ = 0;
  bool pagerSkip_ = false;
};

bool ArchiveWalk::run(std::uint64_t size) {
  in_.attach(&source_);
  in_.setPassword(o_.garbled ? o_.password.data() : nullptr);
  out_.setHandler(this);
  showComment(size);
  in_.empty(archivePosition_);
  // Console and printer output and the listing stay on this thread.
  const unsigned workers = o_.action == ExtractAction::Extract ? dos::threadCount() : 1;
  if (workers > 1) return walkInParallel(workers);
  for (;;) {
    const Next next = readNextHeader();
    reportSkipped(skippedDamage_);
    if (next != Next::Member) return endWalk(next);
    archivePosition_ += header_.compressedSize;
    if (!selected()) {
      skipMember();
    } else if (!processMember()) {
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
bool ArchiveWalk::walkInParallel(unsigned workers) {
  DecodePool pool(workers);
  pool_ = &pool;
  const std::size_t mostPendingBytes = std::min(kPendingBytesPerWorker * workers, kMostPendingBytes);
  bool more = true;
  for (;;) {
    // Read ahead in batches, from half the bound to all of it, so that the
    // workers are woken once for many members.
    if (more && (pending_.empty() || pendingBytes_ < mostPendingBytes / 2)) {
      while (more && (pending_.empty() || pendingBytes_ < mostPendingBytes)) more = readAhead(pool);
      pool.release();
    }
    Pending member = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= member.cost;
    reportSkipped(member.skippedBefore);
    if (member.next != Next::Member) return endWalk(member.next);
    header_ = member.header;
    current_ = &member;
    const bool ok = processMember();
    current_ = nullptr;
    if (!ok) return false;
  }
}

// Queues the next selected member, its bytes given to a worker when it is
// small enough; false once the walk's end is queued.
bool ArchiveWalk::readAhead(DecodePool& pool) {
  // Damage before a member that is not selected is reported with the next
  // one queued, in the place the walk without workers reports it.
  bool skipped = false;
  for (;;) {
    Pending member;
    member.next = readNextHeader();
    skipped = skipped || skippedDamage_;
    member.skippedBefore = skipped;
    if (member.next != Next::Member) {
      pending_.push_back(std::move(member));
      return false;
    }
    member.header = header_;
    member.start = archivePosition_;
    archivePosition_ += header_.compressedSize;
    if (!selected()) {
      skipMember();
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
      skipMember();
    }
    member.cost += kPendingOverhead;
    pendingBytes_ += member.cost;
    pending_.push_back(std::move(member));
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
          dos::write(messageHandle, block.data(), length);
        }
      }
      if (o_.jsonList) {
        readMemberComments(offset, size - n + std::uint64_t(at));
      }
    }
    archivePosition_ = 0;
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

int ArchiveWalk::readCounted() {
  const int b = in_.readStreamByte();
  if (b != kEnd) ++archivePosition_;
  return b;
}

ArchiveWalk::Next ArchiveWalk::readNextHeader() {
  const std::uint64_t searchStart = archivePosition_;
  skippedDamage_ = false;
  int method = kEnd;
  while (method == kEnd) {
    int b = readCounted();
    while (b != kEnd && b != kArcMarker) b = readCounted();
    // A marker, then bytes that are markers again, then the method byte.
    while (b == kArcMarker) b = readCounted();
    if (b == kEnd) return Next::Damaged;
    if (b <= kHighestMethod) method = b;
  }
  // A header right behind the last one takes its marker and method byte.
  skippedDamage_ = headerFound_ && archivePosition_ - searchStart > 2;
  headerFound_ = true;
  if (method == 0) return Next::End;
  std::uint8_t body[kHeaderSize - 2];
  const std::size_t n = headerBodySize(std::uint8_t(method));
  for (std::size_t i = 0; i < n; ++i) {
    const int b = readCounted();
    if (b == kEnd) return Next::Truncated;
    body[i] = std::uint8_t(b);
  }
  decodeHeaderBody(std::uint8_t(method), body, header_);
  ++headersRead_;
  return Next::Member;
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

// By the stream's position, not by what a decoder says it left: a member
// read ahead has been passed over already.
void ArchiveWalk::skipMember() {
  if (current_ != nullptr) return;
  const std::uint64_t at = in_.position();
  if (at <= archivePosition_ && archivePosition_ - at <= UINT32_MAX &&
      in_.skipBuffered(std::uint32_t(archivePosition_ - at)))
    return;
  source_.seekTo(archivePosition_);
  in_.empty(archivePosition_);
}

bool ArchiveWalk::askOverwrite() {
  putText("Warning!  file ");
  putName(outputPath_.c_str());
  putText(" already exists!  overwrite (y/n)? ");
  int answer;
  do answer = waitKey('n') | 0x20;
  while (answer != 'y' && answer != 'n');
  putChar(char(answer));
  putNewline();
  return answer == 'y';
}

bool ArchiveWalk::processMember() {
  state_.anyMemberSelected = true;
  if (state_.reached != nullptr)
    state_.reached->push_back(current_ != nullptr ? current_->start : archivePosition_ - header_.compressedSize);
  const char* name = header_.name.data();
  switch (o_.action) {
    case ExtractAction::Console:
      outputHandle_ = dos::kStdOut;
      pagerLine_ = 2;
      pagerColumn_ = 0;
      pagerSkip_ = false;
      outputPath_ = std::string("<to console> ") + name;
      break;
    case ExtractAction::Printer:
      outputHandle_ = dos::kPrinter;
      outputPath_ = std::string("<to printer> ") + name;
      break;
    case ExtractAction::List:
      if (o_.jsonList)
        jsonMember(json_, header_, headersRead_ - 1);
      else
        listMember(listing_, header_, o_.verboseList);
      return skipQuietly();
    case ExtractAction::Extract:
      outputPath_ = o_.testOnly ? std::string(name)
                                : std::string(o_.outputDirectory.data()) + fileName(name, o_.lowerCaseNames);
      break;
  }
  if (!decompress::isKnownMethod(header_.method))
    return skipWithError(Fault::Member, "Unknown compression method for: ", outputPath_.c_str());
  const bool toFile = o_.action == ExtractAction::Extract && !o_.testOnly;
  if (toFile && unsafeName(name)) return skipWithError(Fault::Member, "Unsafe member name, not extracted: ", name);
  if (toFile && outputPath_.size() > kOutputPathMax)
    return skipWithError(Fault::Member, "Output path too long, not extracted: ", outputPath_.c_str());
  if (toFile) {
    dos::FindData found;
    // A symbolic link counts as a file there, whatever it points to: it is
    // replaced, and only after the same question.
    const auto exists = [&] {
      std::uint8_t attributes = 0;
      return (dos::findFirst(outputPath_.c_str(), kFindMask, found) &&
              dos::getAttributes(outputPath_.c_str(), attributes)) ||
             dos::isSymbolicLink(outputPath_.c_str());
    };
    // A file found absent is made at once and exclusively: another program
    // may have made it since the directory was read, and then it is asked
    // about as any other.
    bool existing = exists();
    if (!existing) {
      const dos::CreateResult made = dos::createNew(outputPath_.c_str(), outputHandle_);
      ownsHandle_ = made == dos::CreateResult::Created;
      existing = made == dos::CreateResult::Exists && exists();
    }
    if (existing) {
      if (o_.newerOnly) {
        const bool newer = header_.date > found.date || (header_.date == found.date && header_.time > found.time);
        if (!newer) return skipQuietly();
      } else if (!o_.noOverwritePrompt && !askOverwrite()) {
        putName(outputPath_.c_str());
        putLine(" not extracted.");
        return skipQuietly();
      }
    }
  }

  if (o_.testOnly) {
    putText("Testing: ");
    putName(name);
    putSpaces(14 - int(strLength(name)));
    outputPath_ = "NUL";
  } else {
    putText(actionWord(header_.method));
    putName(outputPath_.c_str());
    putNewline();
  }
  if (o_.action == ExtractAction::Console) putNewline();
  if (o_.action == ExtractAction::Extract && !ownsHandle_) {
    outputHandle_ = isArchiveOfRun(state_, outputPath_.c_str()) ? dos::kNoHandle : dos::create(outputPath_.c_str());
    if (outputHandle_ == dos::kNoHandle) return skipWithError(Fault::Output, "Can't create: ", outputPath_.c_str());
    ownsHandle_ = true;
  } else if (o_.action == ExtractAction::Printer && !dos::openPrinter()) {
    return skipWithError(Fault::Output, "Can't create: ", outputPath_.c_str());
  }

  const Decoded decoded = decodeMember();
  if (decoded == Decoded::Fatal) return false;
  if (decoded == Decoded::Refused) return true;

  switch (o_.action) {
    case ExtractAction::Printer:
      // The form feed fails like the member's bytes would.
      if (!o_.printBinary && !(dos::printerChar('\f') && dos::printerChar('\r'))) {
        setFatal(kExitDiskFull, "Disk full file: ", outputPath_);
        return false;
      }
      break;
    case ExtractAction::Extract:
      dos::setFileTime(outputHandle_, header_.date, header_.time);
      closeOutput();
      break;
    case ExtractAction::Console:
      putNewline();
      if (o_.pager && !pagerSkip_ && (pagerColumn_ != 0 || pagerLine_ != 0)) {
        putText("End Of File: Press any key to continue");
        waitKey(' ');
        putChar('\r');
        putSpaces(38);
        putChar('\r');
      }
      break;
    case ExtractAction::List:
      break;
  }
  return true;
}

ArchiveWalk::Decoded ArchiveWalk::decodeMember() {
  check_ = {};
  writeFailed_ = false;
  // Data that ended early leaves the rest of the member, and a squeezed tree
  // may have been read on into what follows it: either way the next header
  // is looked for at the member's end, never inside it.
  switch (decodeData()) {
    case decompress::MemberStatus::Ok:
    case decompress::MemberStatus::UnknownMethod:  // refused before decoding
    case decompress::MemberStatus::TreePastEnd:
      if (writeFailed_) return Decoded::Fatal;
      skipMember();
      break;
    case decompress::MemberStatus::EndOfArchive:
      closeOutput();
      setFatal(kExitBadArchive, path_, " - error in archive.");
      return Decoded::Fatal;
    case decompress::MemberStatus::InvalidTree:
      reportError(header_.name.data(), " has an invalid decode tree.");
      skipMember();
      if (o_.action == ExtractAction::Extract) {
        closeOutput();
        if (!o_.testOnly) dos::remove(outputPath_.c_str());
      }
      memberError();
      return Decoded::Refused;
    case decompress::MemberStatus::TableOverflow:
      // A full disk met earlier in the member ended the run there.
      if (writeFailed_) return Decoded::Fatal;
      closeOutput();
      setFatal(kExitTableOverflow, "Internal table overflow", "");
      return Decoded::Fatal;
  }
  // Standard output is written in blocks: the member's last bytes count too.
  if (o_.action == ExtractAction::Console && !dos::flushConsole()) {
    setFatal(kExitDiskFull, "Disk full file: ", outputPath_);
    return Decoded::Fatal;
  }
  // Output cut short fails like a wrong CRC: the CRC of zeros is zero.
  if (check_.crc != header_.crc || check_.length != header_.length) {
    putText("LAMPOX:  Warning!  file ");
    putName(header_.name.data());
    putLine(" fails CRC check.");
    memberError();
  } else if (o_.testOnly) {
    putLine("Ok");
  }
  reportDiskCalls(check_.diskCallFlags, header_.name.data());
  return Decoded::Ok;
}

decompress::MemberStatus ArchiveWalk::decodeData() {
  if (current_ == nullptr) {
    ++state_.decodedByWalk;
    return decompress::decodeMemberData(in_, out_, header_.method, header_.compressedSize);
  }
  if (DecodeJob* job = current_->job.get()) {
    // The progress text written so far shows while the worker is busy.
    if (!pool_->waitFor(*job, kConsoleWait)) dos::flushConsole();
    pool_->wait(*job);
    // A squeezed tree that reads on behind the member's bytes, and a job no
    // worker decoded, need the archive itself.
    const bool needsArchive = job->notDecoded || job->status == decompress::MemberStatus::EndOfArchive ||
                              job->status == decompress::MemberStatus::TreePastEnd;
    if (!needsArchive) {
      check_ = job->check;
      const std::uint8_t* data = job->output.data();
      for (const std::uint32_t count : job->flushes) {
        deliver(data, count);
        data += count;
      }
      return job->status;
    }
  }
  return decodeFromArchive();
}

// Decodes the current member from the archive as the walk without workers
// does, and puts the read-ahead back where it was.
decompress::MemberStatus ArchiveWalk::decodeFromArchive() {
  const std::uint64_t readAheadPosition = archivePosition_;
  Pending* const member = current_;
  current_ = nullptr;
  archivePosition_ = member->start + header_.compressedSize;
  source_.seekTo(member->start);
  in_.empty(member->start);
  ++state_.decodedByWalk;
  const decompress::MemberStatus status =
      decompress::decodeMemberData(in_, out_, header_.method, header_.compressedSize);
  archivePosition_ = readAheadPosition;
  source_.seekTo(archivePosition_);
  in_.empty(archivePosition_);
  current_ = member;
  return status;
}

void ArchiveWalk::flushOutput(const std::uint8_t* data, std::size_t count) {
  // data[-1] is the carry byte: the last byte of the previous flush.
  deliver(data, check_.add(data, count, o_.scanDiskCalls, header_.length));
}

void ArchiveWalk::deliver(const std::uint8_t* data, std::size_t count) {
  if (count == 0 || writeFailed_) return;
  if (o_.pager && o_.action == ExtractAction::Console) {
    if (!pagerSkip_) page(data, count);
    return;
  }
  const std::size_t written = dos::write(outputHandle_, data, count);
  if (written >= count) return;
  // Standard output and the printer fail like a disk: a script must not
  // take a cut member for a whole one.
  if (o_.action == ExtractAction::Extract) {
    closeOutput();
    dos::remove(outputPath_.c_str());
  }
  setFatal(kExitDiskFull, "Disk full file: ", outputPath_);
  writeFailed_ = true;
}

void ArchiveWalk::page(const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count && !pagerSkip_; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0x1A) continue;
    dos::displayChar(char(b));
    if (b == '\r') {
      pagerColumn_ = 0;
    } else if (b == '\n') {
      ++pagerLine_;
    } else if (++pagerColumn_ == kPagerWidth) {
      pagerColumn_ = 0;
      ++pagerLine_;
    }
    if (pagerLine_ >= kPagerLines) morePrompt();
  }
}

void ArchiveWalk::morePrompt() {
  static constexpr char kEnterArrow[] = {0x11, char(0xC4), char(0xD9)};
  putText("\rMore: Space for next screen, ");
  dos::write(messageHandle, kEnterArrow, sizeof kEnterArrow);
  putText(" for next line, Esc to skip file");
  for (;;) {
    const int key = waitKey(kEsc);
    if (key == ' ') {
      pagerColumn_ = 0;
      pagerLine_ = 0;
    } else if (key == '\r') {
      pagerColumn_ = 0;
      pagerLine_ = kPagerLines - 1;
    } else if (key == kEsc) {
      pagerSkip_ = true;
    } else {
      continue;
    }
    break;
  }
  putChar('\r');
  putSpaces(64);
  putChar('\r');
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

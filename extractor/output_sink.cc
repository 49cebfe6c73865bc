/*
 * Carries a member's bytes to the chosen target. Picking a target closes any file still held, a
 * file target then needs adopt(), and startMember() clears the tally before the first byte.
 * flushOutput() checks bytes and then delivers them; bytes checked elsewhere go straight to
 * deliver(). A failed write is kept in writeFailed_ and fatal_, which the walk must look at before
 * finish().
 */
#include "extractor/output_sink.h"

#include "common/crc16.h"
#include "common/output.h"

namespace lampo::extractor {

namespace {
constexpr std::size_t kPagerWidth = 80;
constexpr int kPagerLines = 24;
}  // namespace

int waitKey(int atEnd) {
  // Keys typed before the question was shown must not answer it.
  dos::flushTypeAhead();
  const int key = dos::readKey();
  return key < 0 ? atEnd : key;
}

void OutputSink::begin(Target target, dos::Handle handle, std::string path) {
  close();
  target_ = target;
  handle_ = handle;
  path_ = std::move(path);
}

void OutputSink::toConsole(std::string path) {
  begin(Target::Console, dos::kStdOut, std::move(path));
  // The walk prints the action line and a blank line before the data, so the first prompt comes
  // after 22 lines, not 24.
  pagerLine_ = 2;
  pagerColumn_ = 0;
  pagerSkip_ = false;
}

void OutputSink::close() {
  // Standard output and the printer are never owned, so they stay open.
  if (owned_) dos::close(handle_);
  owned_ = false;
  handle_ = dos::kNoHandle;
}

void OutputSink::startMember(std::uint32_t length) {
  length_ = length;
  check_ = {};
  writeFailed_ = false;
}

void OutputSink::flushOutput(const std::uint8_t* data, std::size_t count) {
  // data[-1] is the carry byte: the last byte of the previous flush.
  deliver(data, check_.add(data, count, o_.scanDiskCalls, length_));
}

bool OutputSink::takeSummary(std::uint16_t crc, std::uint64_t count) {
  const std::uint32_t room = length_ - check_.length;
  if (!takesSummaries()) return false;
  // Bytes beyond the member's length count for nothing; those that cross
  // it are needed for the CRC of the part within.
  if (room == 0) return true;
  // With 100 bytes expected and 90 taken, a summary of 10 is merged; one of 15 is refused and the
  // tally stays as it was.
  if (count > room) return false;
  check_.crc = crc16Combine(check_.crc, crc, count);
  check_.length += static_cast<std::uint32_t>(count);
  return true;
}

void OutputSink::deliver(const std::uint8_t* data, std::size_t count) {
  if (count == 0 || writeFailed_ || target_ == Target::Nowhere) return;
  if (o_.pager && target_ == Target::Console) {
    // A skip drops bytes only here: flushOutput() has already counted them, so the CRC check still
    // covers the whole member.
    if (!pagerSkip_) page(data, count);
    return;
  }
  const std::size_t written = dos::write(handle_, data, count);
  if (written >= count) return;
  // Standard output and the printer fail like a disk: a script must not
  // take a cut member for a whole one.
  if (target_ == Target::File) {
    close();
    dos::remove(path_.c_str());
  }
  fatal_ = FatalError{kExitDiskFull, "Disk full file: ", path_};
  writeFailed_ = true;
}

bool OutputSink::finish(std::uint16_t date, std::uint16_t time) {
  switch (target_) {
    case Target::Printer:
      // The form feed fails like the member's bytes would.
      if (!o_.printBinary && !(dos::printerChar('\f') && dos::printerChar('\r'))) {
        fatal_ = FatalError{kExitDiskFull, "Disk full file: ", path_};
        return false;
      }
      break;
    case Target::File:
      // Needs the open handle, so it comes before close().
      dos::setFileTime(handle_, date, time);
      close();
      break;
    case Target::Nowhere:
      break;
    case Target::Console:
      putNewline();
      // Line and column are both zero when a full screen was just acknowledged and nothing
      // followed: no second question then.
      if (o_.pager && !pagerSkip_ && (pagerColumn_ != 0 || pagerLine_ != 0)) {
        putText("End Of File: Press any key to continue");
        waitKey(' ');
        putChar('\r');
        putSpaces(38);
        putChar('\r');
      }
      break;
  }
  return true;
}

void OutputSink::page(const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count && !pagerSkip_; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0x1A) continue;
    dos::displayChar(char(b));
    if (b == '\r') {
      pagerColumn_ = 0;
    } else if (b == '\n') {
      ++pagerLine_;
    } else if (++pagerColumn_ == kPagerWidth) {
      // Exactly 80 characters followed by CR LF count as two lines, one for the wrap and one for
      // the '\n'.
      pagerColumn_ = 0;
      ++pagerLine_;
    }
    if (pagerLine_ >= kPagerLines) morePrompt();
  }
}

void OutputSink::morePrompt() {
  switch (askMore("\r", "skip file")) {
    case MoreAnswer::NextScreen:
      pagerColumn_ = 0;
      pagerLine_ = 0;
      break;
    case MoreAnswer::NextLine:
      pagerColumn_ = 0;
      // One more line brings the count back to 24 and asks again.
      pagerLine_ = kPagerLines - 1;
      break;
    case MoreAnswer::Stop:
      pagerSkip_ = true;
      break;
  }
  putChar('\r');
  putSpaces(64);
  putChar('\r');
}

}  // namespace lampo::extractor

// Where the archive walk writes a member's decoded bytes: a file, standard
// output, through the pager or not, the printer, or nowhere (test mode). The sink takes each flush up to the header's length and keeps
// its CRC; a write that fails ends the run as a full disk does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decompress/output_buffer.h"
#include "extractor/decode_pool.h"
#include "extractor/extractor.h"
#include "platform/dos.h"

namespace lampo::extractor {

// Reads a key; the end of the input gives `atEnd`.
int waitKey(int atEnd);

class OutputSink final : public decompress::FlushHandler {
 public:
  // A failed write sets `fatal`.
  OutputSink(const ExtractorOptions& options, std::optional<FatalError>& fatal) : o_(options), fatal_(fatal) {}
  ~OutputSink() override { close(); }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // The next member's output and the name its messages give it. A file's
  // handle comes with adopt().
  void toFile(std::string path) { begin(Target::File, dos::kNoHandle, std::move(path)); }
  void toConsole(std::string path);
  void toPrinter(std::string path) { begin(Target::Printer, dos::kPrinter, std::move(path)); }
  // Checks the bytes and writes them nowhere.
  void toNowhere(std::string path) { begin(Target::Nowhere, dos::kNoHandle, std::move(path)); }
  // Takes an open file: the sink closes it.
  void adopt(dos::Handle handle) {
    close();
    handle_ = handle;
    owned_ = true;
  }
  bool ownsFile() const { return owned_; }
  const std::string& path() const { return path_; }
  void close();

  // Begins the member's data: no byte taken, no write failed.
  void startMember(std::uint32_t length);
  // Bytes decoded here: taken up to the member's length, then written.
  void flushOutput(const std::uint8_t* data, std::size_t count) override;
  // Testing with no scan for disk calls needs only the bytes' CRC and count.
  bool takesSummaries() const override { return target_ == Target::Nowhere && !o_.scanDiskCalls; }
  bool takeSummary(std::uint16_t crc, std::uint64_t count) override;
  // Bytes a worker took and checked already.
  void takeChecked(const OutputCheck& check) { check_ = check; }
  void deliver(const std::uint8_t* data, std::size_t count);
  const OutputCheck& check() const { return check_; }
  bool writeFailed() const { return writeFailed_; }

  // Ends a member written whole: the printer's form feed, the file's time
  // and its close, the console's line end and the pager's last question.
  // False when the printer failed (`fatal` is set).
  bool finish(std::uint16_t date, std::uint16_t time);

 private:
  enum class Target { File, Console, Printer, Nowhere };
  void begin(Target target, dos::Handle handle, std::string path);
  void page(const std::uint8_t* data, std::size_t count);
  void morePrompt();

  const ExtractorOptions& o_;
  std::optional<FatalError>& fatal_;
  Target target_ = Target::File;
  dos::Handle handle_ = dos::kNoHandle;
  bool owned_ = false;
  std::string path_;
  std::uint32_t length_ = 0;
  OutputCheck check_;
  bool writeFailed_ = false;
  std::size_t pagerColumn_ = 0;
  int pagerLine_ = 0;
  bool pagerSkip_ = false;
};

}  // namespace lampo::extractor

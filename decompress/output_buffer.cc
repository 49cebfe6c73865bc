// The decoders' output buffer: flushes with the carry byte kept.
#include "decompress/output_buffer.h"

#include "decompress/writer.h"

namespace lampo::decompress {

void OutputBuffer::reset() {
  writePos = 0;
  repeatPending = false;
  storage_[0] = 0;
}

void OutputBuffer::putExpanded(std::uint8_t b) {
  detail::Writer w(*this);
  w.expand(b);
}

void OutputBuffer::flush() {
  const std::size_t count = writePos;
  // Called before the carry is replaced, so data[-1] still holds the previous flush's last byte.
  // An empty flush reaches the handler too, but leaves the carry alone.
  if (handler_ != nullptr) handler_->flushOutput(start(), count);
  if (count == 0) return;
  storage_[0] = start()[count - 1];
  writePos = 0;
}

bool OutputBuffer::takeSummary(std::uint16_t crc, std::uint64_t count, std::uint8_t last, bool pending) {
  if (handler_ == nullptr) return false;
  if (writePos != 0) flush();
  // On refusal the carry and repeatPending are unchanged, so the caller can still write the bytes
  // themselves.
  if (!handler_->takeSummary(crc, count)) return false;
  if (count != 0) storage_[0] = last;
  repeatPending = pending;
  return true;
}

}  // namespace lampo::decompress

// The input stream over an archive and the output buffer of the decoders.
#include "decompress/input_stream.h"

#include <algorithm>

namespace lampo::decompress {

void InputStream::attach(ByteSource* source) {
  source_ = source;
  empty();
}

void InputStream::empty() {
  readPos = 0;
  buffered = 0;
}

void InputStream::setPassword(const char* password) {
  // An empty password garbles nothing, like none at all.
  password_ = (password != nullptr && *password != '\0') ? password : nullptr;
  keyPosition_ = nullptr;
}

void InputStream::startMember(std::uint32_t compressedSize) {
  remainingBytes = compressedSize;
  keyPosition_ = password_;
  undegarbled_ = compressedSize;
  degarbleBuffered();
}

void InputStream::endMember() {
  keyPosition_ = nullptr;
  undegarbled_ = 0;
}

int InputStream::refillInput() {
  readPos = 0;
  const std::size_t got = source_ != nullptr ? source_->read(buffer.data(), kBufferSize) : 0;
  if (got == 0) {
    buffered = -1;
    return kEnd;
  }
  buffered = static_cast<long>(got);
  degarbleBuffered();
  return static_cast<int>(got);
}

// The key runs over the member's bytes in file order. Only bytes up to the
// member's end are touched, whoever later reads them and however: the decode
// tree is member data, the next header is not.
void InputStream::degarbleBuffered() {
  if (keyPosition_ == nullptr || buffered <= 0 || undegarbled_ == 0) return;
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(buffered), undegarbled_);
  std::uint8_t* p = buffer.data() + readPos;
  const char* key = keyPosition_;
  for (std::size_t i = 0; i < count; ++i) {
    p[i] ^= static_cast<std::uint8_t>(*key);
    if (*++key == '\0') key = password_;
  }
  keyPosition_ = key;
  undegarbled_ -= static_cast<std::uint32_t>(count);
}

bool InputStream::handBack() {
  if (readPos == 0 || buffered < 0) return false;
  --readPos;
  ++buffered;
  return true;
}

bool InputStream::skipBuffered(std::uint32_t count) {
  if (buffered < 0 || count > static_cast<unsigned long>(buffered)) return false;
  readPos += count;
  buffered -= static_cast<long>(count);
  return true;
}

void OutputBuffer::reset() {
  writePos = 0;
  repeatPending = false;
  storage_[0] = 0;
}

void OutputBuffer::flush() {
  const std::size_t count = writePos;
  if (handler_ != nullptr) handler_->flushOutput(start(), count);
  if (count == 0) return;
  storage_[0] = start()[count - 1];
  writePos = 0;
}

}  // namespace lampo::decompress

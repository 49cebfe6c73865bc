// The input stream over an archive: refills, the member limit and the
// de-garbling of member bytes.
#include "decompress/input_stream.h"

#include <algorithm>
#include <cstring>

namespace lampo::decompress {

void InputStream::attach(ByteSource* source) {
  source_ = source;
  empty(0);
}

void InputStream::empty(std::uint64_t position) {
  readPos = 0;
  buffered = 0;
  fetched_ = position;
}

void InputStream::setPassword(const char* password) {
  // An empty password garbles nothing, like none at all.
  key_ = KeyCycle(password != nullptr ? password : "");
  undegarbled_ = 0;
}

void InputStream::startMember(std::uint32_t compressedSize) {
  remainingBytes = compressedSize;
  key_.restart();
  undegarbled_ = compressedSize;
  degarbleBuffered();
}

void InputStream::endMember() { undegarbled_ = 0; }

int InputStream::refillInput() {
  readPos = 0;
  const std::size_t got = source_ != nullptr ? source_->read(buffer.data(), kBufferSize) : 0;
  if (got == 0) {
    buffered = -1;
    return kEnd;
  }
  fetched_ += got;
  buffered = static_cast<long>(got);
  degarbleBuffered();
  return static_cast<int>(got);
}

// The key runs over the member's bytes in file order. Only bytes up to the
// member's end are touched, whoever later reads them and however: the decode
// tree is member data, the next header is not.
void InputStream::degarbleBuffered() {
  if (!key_.active() || buffered <= 0 || undegarbled_ == 0) return;
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(buffered), undegarbled_);
  key_.apply(buffer.data() + readPos, count);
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

std::size_t InputStream::readBytes(std::uint8_t* destination, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    if (buffered <= 0 && count - got >= kBufferSize && source_ != nullptr) {
      // Whole buffers at once go straight to the destination, de-garbled
      // there as a refill would.
      const std::size_t n = source_->read(destination + got, count - got);
      if (n == 0) {
        readPos = 0;
        buffered = -1;
        break;
      }
      fetched_ += n;
      if (key_.active() && undegarbled_ != 0) {
        const std::size_t member = std::min<std::size_t>(n, undegarbled_);
        key_.apply(destination + got, member);
        undegarbled_ -= static_cast<std::uint32_t>(member);
      }
      got += n;
      continue;
    }
    if (buffered <= 0 && refillInput() == kEnd) break;
    const std::size_t n = std::min(static_cast<std::size_t>(buffered), count - got);
    std::memcpy(destination + got, buffer.data() + readPos, n);
    readPos += n;
    buffered -= static_cast<long>(n);
    got += n;
  }
  return got;
}

}  // namespace lampo::decompress

// What the encoders take from the program that writes the archive: its
// buffers, its files, the member being written, and its settings. The program fills one of these in and hands it to
// initOutputs; nothing here knows the program's own modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "platform/dos.h"

namespace lampo::compress {

struct WriteFailure;

struct EncodingHost {
  // The work memory. The crunch output has kSinkSlack bytes of room behind
  // its capacity.
  std::uint8_t* archiveOutput = nullptr;
  std::size_t archiveOutputSize = 0;
  std::uint8_t* crunchOutput = nullptr;
  std::size_t crunchOutputSize = 0;
  std::uint8_t* inputBlock = nullptr;
  std::size_t inputBlockSize = 0;
  // The transfer buffer of kIoBufferSize bytes.
  std::uint8_t* ioBuffer = nullptr;

  // Newest time stamp (date high, time low) of any member written.
  std::uint32_t* latestTimeStamp = nullptr;

  // The new archive, read where it stands: it may be opened after binding.
  const dos::Handle* newArchive = nullptr;
  const char* newArchiveName = nullptr;
  // The archive the run updates, as the too-large message names it.
  const char* archivePath = nullptr;

  // The overflow file of the crunch output: its handle (kNoHandle while it
  // does not exist) and name, and how it is made and done away with. When
  // it cannot be made, the making says why and returns false; the member
  // then fails with that failure.
  const dos::Handle* crunchOverflow = nullptr;
  const char* crunchOverflowName = nullptr;
  bool (*createCrunchOverflow)(void* context, WriteFailure& failure) = nullptr;
  void (*removeCrunchOverflow)(void* context) = nullptr;
  void* crunchOverflowContext = nullptr;

  // The garbling key (empty: none), read again at each member, and the size
  // of the buffer holding it.
  const char* garbleKey = nullptr;
  std::size_t garbleKeySize = 0;
  // Squashing is off: every member is crunched with 12-bit codes.
  const bool* squashDisabled = nullptr;
};

}  // namespace lampo::compress

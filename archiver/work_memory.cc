// The work memory of a run: the LZW table block, the three buffers, and the
// one large transfer buffer.
#include "archiver/work_memory.h"

#include "compress/build_config.h"
#include "archiver/messages.h"
#include "platform/dos.h"

namespace lampo::archiver {

WorkMemory::~WorkMemory() {
  // A block that was never taken still has its null pointer and is skipped. The transfer buffer is
  // absent here because its unique_ptr frees it.
  for (std::uint8_t* block : {lzwTable, archiveOutput, crunchOutput, inputBlock}) {
    if (block != nullptr) dos::freeBlock(block);
  }
}

void allocateWorkMemory(WorkMemory& work) {
  auto* lzw = static_cast<std::uint8_t*>(dos::allocateParagraphs(kLzwTableParagraphs));
  if (lzw == nullptr) fatalExit("Insufficient Memory");
  work.lzwTable = lzw;
  work.lzwTableSize = kLzwTableParagraphs * 16;

  constexpr std::uint32_t kStep = 128;     // paragraphs: 2048 bytes
  constexpr std::uint32_t kLeast = 640;    // 10240 bytes
  constexpr std::uint32_t kMost = 11904;   // 190464 bytes
  std::uint32_t amount = dos::largestFreeParagraphs();
  // The test for fewer than 3 keeps the unsigned subtraction from wrapping round. The extra
  // paragraph of the crunch block comes out of the three held back.
  amount = amount < 3 ? 0 : amount - 3;
  amount -= amount % kStep;
  if (amount < kLeast) fatalExit("Insufficient Memory");
  if (amount > kMost) amount = kMost;

  // Each block is a whole number of steps, and steps left over go to the crunch block first, then
  // to the input block. With 5200 paragraphs free, amount is 5120, unit 1664 and rest 128, so the
  // blocks get 1664, 1792 and 1664. At kMost each gets 3968 paragraphs, or 63488 bytes.
  const std::uint32_t unit = (amount / (3 * kStep)) * kStep;
  const std::uint32_t rest = amount % (3 * kStep);
  const std::uint32_t archiveParagraphs = unit;
  const std::uint32_t crunchParagraphs = unit + (rest >= kStep ? kStep : 0);
  const std::uint32_t inputParagraphs = unit + (rest == 2 * kStep ? kStep : 0);

  auto* archiveBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(archiveParagraphs));
  // The extra paragraph is the 16 bytes of room behind the buffer, so crunchOutputSize leaves it
  // out.
  auto* crunchBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(crunchParagraphs + 1));
  auto* inputBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(inputParagraphs));
  if (archiveBlock == nullptr || crunchBlock == nullptr || inputBlock == nullptr) {
    fatalExit("Insufficient Memory");
  }
  work.archiveOutput = archiveBlock;
  work.archiveOutputSize = archiveParagraphs * 16;
  work.crunchOutput = crunchBlock;
  work.crunchOutputSize = crunchParagraphs * 16;
  work.inputBlock = inputBlock;
  work.inputBlockSize = inputParagraphs * 16;
}

}  // namespace lampo::archiver

// The work memory: the sizes of its blocks and too little memory.
#include "archiver/work_memory.h"

#include <cstdlib>
#include <string>

#include "compress/build_config.h"
#include "platform/dos.h"
#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

// Checks how allocateWorkMemory shares out the paragraphs left after the LZW table, and that too
// few of them end the run. Each test sets the pool size through the environment and then resets
// the pool, as the size must be in place before the reset. Buffers grow in steps of 2048 bytes, or
// 128 paragraphs. At 643 free paragraphs the smallest buffers take 640 plus 1 and leave 2; at 771
// the archive output gets the next step.
struct MemoryCase {
  std::uint32_t freeAfterLzw;  // paragraphs
  std::size_t archiveOutput, crunchOutput, inputBlock;
};

TEST_F(FailuresTest, WorkMemoryBufferSizes) {
  const MemoryCase cases[] = {
      {700, 2048, 4096, 4096},    {643, 2048, 4096, 4096},     {771, 4096, 4096, 4096},
      {899, 4096, 6144, 4096},    {1027, 4096, 6144, 6144},    {12000, 63488, 63488, 63488},
      {11907, 63488, 63488, 63488}, {11906, 61440, 63488, 63488},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.freeAfterLzw);
    setenv("LAMPO_FREE_PARAGRAPHS", std::to_string(kLzwTableParagraphs + c.freeAfterLzw).c_str(), 1);
    dos::resetMemoryPool();
    WorkMemory work;
    allocateWorkMemory(work);
    EXPECT_EQ(work.lzwTableSize, kLzwTableParagraphs * 16);
    EXPECT_EQ(work.archiveOutputSize, c.archiveOutput);
    EXPECT_EQ(work.crunchOutputSize, c.crunchOutput);
    EXPECT_EQ(work.inputBlockSize, c.inputBlock);
    // The crunch output block has one paragraph of room behind its capacity.
    std::uint32_t taken = std::uint32_t((c.archiveOutput + c.crunchOutput + c.inputBlock) / 16 + 1);
    // For 11906 the blocks take 3840 + 3968 + 3968 + 1 = 11777 paragraphs, which leaves 129.
    EXPECT_EQ(dos::largestFreeParagraphs(), c.freeAfterLzw - taken);
    for (std::uint8_t* block : {work.lzwTable, work.archiveOutput, work.crunchOutput, work.inputBlock})
      EXPECT_NE(block, nullptr);
  }
  // Later tests must find the usual pool again.
  unsetenv("LAMPO_FREE_PARAGRAPHS");
  dos::resetMemoryPool();
}

TEST_F(FailuresTest, TooLittleMemoryIsFatal) {
  // 642 is one paragraph below the smallest size that works.
  for (std::uint32_t pool : {std::uint32_t(kLzwTableParagraphs + 642), std::uint32_t(100)}) {
    SCOPED_TRACE(pool);
    setTempNames(run_->temps);
    Outcome result = runIsolated([this, pool] {
      // Made before the failure, so that the empty directory shows the clean-up ran.
      createFixed(run_->temps.newArchiveFile);
      setenv("LAMPO_FREE_PARAGRAPHS", std::to_string(pool).c_str(), 1);
      dos::resetMemoryPool();
      WorkMemory work;
      allocateWorkMemory(work);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Insufficient Memory\r\n");
    EXPECT_TRUE(scratch_.list().empty());
  }
}

}  // namespace
}  // namespace lampo::archiver::test

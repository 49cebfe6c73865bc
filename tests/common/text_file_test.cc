// The text-file reader and the DOS wrappers.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime.h"
#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

namespace lampo {
namespace {

// Loads a file and collects every line until the reader reports the end.
std::vector<std::string> readAll(const std::string& path) {
  std::vector<std::string> lines;
  // The loaded text is kept by the reader itself, so the calls to readTextLine below need no
  // handle.
  if (loadTextFile(path.c_str()) != dos::OpenError::None) {
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is noted
    // and an empty list returned.
    ADD_FAILURE() << "cannot load " << path;
    return lines;
  }
  // A line takes at most 64 characters and a terminator; the eight bytes behind them are a guard
  // whose first byte is checked after each line.
  char buffer[65 + 8];
  std::memset(buffer, '#', sizeof buffer);
  // Zero means that a line was delivered, even an empty one; the end is reported by a nonzero
  // result.
  while (readTextLine(buffer) == 0) {
    EXPECT_EQ(buffer[65], '#') << "line overran its 65 bytes";
    lines.emplace_back(buffer);
    // Keeps a reader that never reports the end from running on; the comparison in the calling
    // test then fails.
    if (lines.size() > 10000) break;
  }
  return lines;
}

// A line is delivered when its end is met or when 64 characters are collected. The second rule
// explains the empty line after exactly 64: the buffer was already handed over, and the carriage
// return then ends a line with nothing in it. Text after the last line end is not delivered.
TEST(TextFile, LineRules) {
  using namespace std::string_literals;
  const std::string x64(64, 'x');
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"spaces and line feeds dropped, unended tail lost", "a b\r\nc", {"ab"}},
      {"70 characters split at 64", std::string(70, 'x') + "\r\n", {x64, "xxxxxx"}},
      {"exactly 64 leaves an empty line", x64 + "\r\n", {x64, ""}},
      {"blank lines arrive empty", "\r\n\r\nNAME\r\n", {"", "", "NAME"}},
      {"Ctrl-Z ends a line", "ONE\x1ATWO\r"s, {"ONE", "TWO"}},
      {"tabs are kept", "A\tB\r", {"A\tB"}},
      {"a lone line feed ends a line", "A\nB\n", {"A", "B"}},
      {"mixed line ends", "A\r\nB\n\nC\r", {"A", "B", "", "C"}},
      {"a line feed after Ctrl-Z is its line end", "A\x1A\nB\r"s, {"A", "B"}},
      {"unended tail after line feeds lost", "A\nTAIL", {"A"}},
      {"only a tail", "TAIL", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    dir.write("LIST", c.content);
    EXPECT_EQ(readAll(dir.file("LIST")), c.lines) << c.what;
  }
}

TEST(TextFile, OnlyTheFirst32768BytesAreUsed) {
  test::ScratchDir dir;
  std::string content;
  while (content.size() < 32768) content += "ABCDEFG\r";  // 4096 lines
  // The lines of 8 bytes fill 32768 exactly, so this one begins at the first byte past the limit
  // and must not show up.
  content += "LATE\r";
  dir.write("BIG", content);
  const auto lines = readAll(dir.file("BIG"));
  ASSERT_EQ(lines.size(), 4096u);
  EXPECT_EQ(lines.back(), "ABCDEFG");
}

TEST(TextFile, MissingFileChangesNothing) {
  test::ScratchDir dir;
  dir.write("LIST", "FIRST\rSECOND\r");
  ASSERT_EQ(loadTextFile(dir.file("LIST").c_str()), dos::OpenError::None);
  char buffer[65];
  ASSERT_EQ(readTextLine(buffer), 0);
  EXPECT_STREQ(buffer, "FIRST");
  // The failed open must not disturb the list already loaded: its block and the reading position
  // stay, and the next call goes on with the second line.
  EXPECT_EQ(loadTextFile(dir.file("NONE").c_str()), dos::OpenError::Missing);
  ASSERT_EQ(readTextLine(buffer), 0);
  EXPECT_STREQ(buffer, "SECOND");
  EXPECT_EQ(readTextLine(buffer), 1);
  // Exhausted and idle: nothing more to deliver.
  EXPECT_EQ(readTextLine(buffer), 1);
}

TEST(TextFile, BlockIsGivenBackAtTheEnd) {
  test::ScratchDir dir;
  // The line is far longer than 64 characters, so it comes in many pieces; the block must stay
  // allocated until the last of them is read.
  dir.write("LIST", std::string(5000, 'A') + "\r");
  const std::uint32_t before = dos::largestFreeParagraphs();
  ASSERT_EQ(loadTextFile(dir.file("LIST").c_str()), dos::OpenError::None);
  EXPECT_LT(dos::largestFreeParagraphs(), before);
  char buffer[65];
  // Reading to the end is what frees the block; there is no separate call to release it.
  while (readTextLine(buffer) == 0) {
  }
  EXPECT_EQ(dos::largestFreeParagraphs(), before);
}

// The one loader of both programs' list files: the whole file up to the
// cap, the file left open for the caller.
TEST(ListFile, LoadsUpToTheCapOrTellsWhy) {
  const std::string longText = std::string(kListFileMax, 'L') + "LATE\r";
  const struct {
    const char* what;
    // Keeps a missing file apart from an empty one, which loads successfully with length 0.
    std::optional<std::string> content;  // nullopt: no such file
    bool noMemory;
    ListFileLoad expected;
    std::size_t length;
  } cases[] = {
      {"missing", std::nullopt, false, ListFileLoad::CannotOpen, 0},
      {"empty", "", false, ListFileLoad::Loaded, 0},
      {"short", "A.C\rB.C\r", false, ListFileLoad::Loaded, 8},
      {"beyond the cap", longText, false, ListFileLoad::Loaded, kListFileMax},
      {"no memory", "A.C\r", true, ListFileLoad::NoMemory, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    if (c.content) dir.write("L.LST", *c.content);
    // Taking the largest free block leaves too little for the loader. In the other cases hog stays
    // null, and freeBlock is called with that null below.
    void* hog = c.noMemory ? dos::allocateParagraphs(dos::largestFreeParagraphs()) : nullptr;
    const std::uint32_t before = dos::largestFreeParagraphs();
    ListFile file;
    EXPECT_EQ(loadListFile(dir.file("L.LST").c_str(), 0, file), c.expected);
    dos::freeBlock(hog);
    // On either failure the loader leaves nothing for the caller to close or free, even when the
    // file itself could be opened.
    if (c.expected != ListFileLoad::Loaded) {
      EXPECT_EQ(file.handle, dos::kNoHandle);
      EXPECT_EQ(file.block, nullptr);
      continue;
    }
    ASSERT_NE(file.block, nullptr);
    // An empty file still yields a block, but its effect on the free memory is not checked.
    if (c.length != 0) {
      EXPECT_LT(dos::largestFreeParagraphs(), before);
    }
    EXPECT_EQ(file.length, c.length);
    EXPECT_EQ(std::string(static_cast<const char*>(file.block), file.length), c.content->substr(0, c.length));
    // A move of 0 from the current position reports where the file stands: just behind the bytes
    // loaded, so beyond the cap the rest can still be read from this handle.
    EXPECT_EQ(dos::seek(file.handle, 0, 1), static_cast<std::int64_t>(c.length));
    // After a successful load the caller owns both the open file and the block and must release
    // each.
    dos::close(file.handle);
    dos::freeBlock(file.block);
  }
}

// Thrown by the test's fatal handler to carry its two arguments out of loadTextFile. The strings
// are copies, so they stay valid after the handler's own pointers are gone.
struct FatalCall {
  std::string message;
  std::string name;
};

TEST(TextFile, NoMemoryGoesToTheFatalHandler) {
  test::ScratchDir dir;
  dir.write("LIST", "NAME\r");
  const std::string path = dir.file("LIST");
  // Take all memory, so that the reader's block cannot be had.
  void* hog = dos::allocateParagraphs(dos::largestFreeParagraphs());
  ASSERT_NE(hog, nullptr);

  // Throwing imitates a handler that does not return; loadTextFile is left through the exception.
  setTextFileFatal([](const char* message, const char* name) { throw FatalCall{message, name}; });
  try {
    loadTextFile(path.c_str());
    ADD_FAILURE() << "the fatal handler was not called";
  } catch (const FatalCall& call) {
    EXPECT_EQ(call.message, "Insufficent memory for list file: ");
    EXPECT_EQ(call.name, path);
  }
  // A handler that returns leaves the file unread.
  setTextFileFatal([](const char*, const char*) {});
  // When the handler returns, or when none is set, the load reports Refused and does not go on
  // without a block.
  EXPECT_EQ(loadTextFile(path.c_str()), dos::OpenError::Refused);
  setTextFileFatal(nullptr);
  EXPECT_EQ(loadTextFile(path.c_str()), dos::OpenError::Refused);
  char buffer[65];
  // The refused loads left no text behind, so the reader reports the end at once.
  EXPECT_EQ(readTextLine(buffer), 1);

  dos::freeBlock(hog);
  // With the memory free again the same file loads, so the earlier refusals left no lasting state.
  ASSERT_EQ(loadTextFile(path.c_str()), dos::OpenError::None);
  ASSERT_EQ(readTextLine(buffer), 0);
  EXPECT_STREQ(buffer, "NAME");
  EXPECT_EQ(readTextLine(buffer), 1);
}

TEST(DosWrappers, ReadSeekClose) {
  test::ScratchDir dir;
  dir.write("F", "0123456789");
  const dos::Handle h = dos::openRead(dir.file("F").c_str()).handle;
  ASSERT_NE(h, dos::kNoHandle);
  // The third argument is the origin: 0 counts from the start, 1 from the current position, 2 from
  // the end. The result is the new position, so this call gives the file's size.
  EXPECT_EQ(dos::seek(h, 0, 2), 10);
  EXPECT_EQ(dos::seek(h, 4, 0), 4);
  char buffer[16] = {};
  // Only six bytes remain behind position 4, so the read is short; the zeroed buffer supplies the
  // terminator for the text comparison.
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 6u);
  EXPECT_STREQ(buffer, "456789");
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 0u);
  EXPECT_EQ(dos::seek(h, -3, 1), 7);
  // From position 7 this would land at -13; such a move is reported by a negative result.
  EXPECT_LT(dos::seek(h, -20, 1), 0);
  dos::close(h);
  // Reading from a closed handle gives a count of zero.
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 0u);
}

TEST(DosWrappers, CreateTempFileAppendsItsName) {
  using test::createTempFile;
  test::ScratchDir dir;
  char path[128];
  strCopy(path, (dir.path() + "/").c_str());
  // Remembered because createTempFile writes the new name behind the directory in the same buffer,
  // which must have room for 8 more characters and the terminator.
  const std::size_t directoryLength = strLength(path);
  const dos::Handle h = createTempFile(path, 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(strLength(path), directoryLength + 8);
  EXPECT_EQ(std::string(path, directoryLength), dir.path() + "/");
  EXPECT_EQ(dos::write(h, "x", 1), 1u);
  dos::close(h);
  EXPECT_TRUE(dir.exists(path + directoryLength));

  strCopy(path, (dir.path() + "/MISSING/").c_str());
  EXPECT_EQ(createTempFile(path, 0), -1);
  // On failure the path must be as it was, without a half-made name at its end.
  EXPECT_EQ(std::string(path), dir.path() + "/MISSING/");
}

// Options begin with '-' here: '/' begins absolute paths.
TEST(DosWrappers, SwitchChar) { EXPECT_EQ(getSwitchChar(), '-'); }

}  // namespace
}  // namespace lampo

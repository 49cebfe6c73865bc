#include "compress/encode_driver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "archiver/member_encoding.h"
#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/arc_format.h"
#include "common/runtime.h"
#include "compress/archive_sink.h"
#include "compress/build_config.h"
#include "compress/encoded_output.h"
#include "compress/member_record.h"
#include "compress/output_sink.h"
#include "engine_support.h"
#include "tests/support/run_program.h"

namespace lampo::compress::test {
namespace {


std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Random bytes from `values` distinct values from `base` up: no strings
// worth coding, but fewer bits per byte than eight, which squeezing gets and
// LZW does not.
Bytes limited(std::size_t n, unsigned values, std::uint32_t seed, std::uint8_t base = 0xA0) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out.push_back(static_cast<std::uint8_t>(base + (x >> 20) % values));
  }
  return out;
}

// Random bytes with a long run now and then, under 6144 bytes: the runs
// make packing win, and LZW finds nothing in the rest.
Bytes shortRuns(std::size_t n) {
  Bytes out;
  const Bytes noise = generate(Kind::Random, n, 12);
  for (std::size_t i = 0; out.size() < n; ++i) {
    out.push_back(noise[i]);
    if (i % 300 == 299) out.insert(out.end(), std::min<std::size_t>(170, n - out.size()), noise[i]);
  }
  return out;
}

struct Member {
  ArcHeader header;
  Bytes data;
  std::string progress;
  bool spilled = false;
  EncodeResult result = EncodeResult::Written;
};

class EncodeTest : public ::testing::Test {
 protected:
  // The work memory is the test's own buffers, which the run must not give
  // back to DOS.
  ~EncodeTest() override {
    work.lzwTable = work.archiveOutput = work.crunchOutput = work.inputBlock = nullptr;
  }

  std::unique_ptr<archiver::UpdateRun> run = std::make_unique<archiver::UpdateRun>();
  archiver::WorkMemory& work = run->work;
  Encoder& encoder() { return run->encoder; }
  FileArchiveSink& sink() { return run->sink; }

  void SetUp() override {
    restart();
    configure(63488, 63488, 63488);
  }

  // The encoder, and the ratio its members carry, as at the start of a run.
  void restart() {
    resetEncoder(encoder());
    carried = 0;
  }

  void configure(std::size_t archiveSize, std::size_t crunchSize, std::size_t inputSize) {
    closeAll();
    archiveBuffer.assign(archiveSize, 0);
    crunchBuffer.assign(crunchSize + kSinkSlack, 0);
    inputBuffer.assign(inputSize, 0);
    work.archiveOutput = archiveBuffer.data();
    work.archiveOutputSize = archiveSize;
    work.crunchOutput = crunchBuffer.data();
    work.crunchOutputSize = crunchSize;
    work.inputBlock = inputBuffer.data();
    work.inputBlockSize = inputSize;
    archivePath = scratch.file("NEW.$$$");
    ASSERT_LT(archivePath.size(), archiver::kPathSize);
    std::strcpy(run->temps.newArchiveFile.name, archivePath.c_str());
    run->temps.newArchiveFile.handle = dos::create(archivePath.c_str());
    ASSERT_NE(run->temps.newArchiveFile.handle, dos::kNoHandle);
    std::strcpy(archiver::tempDirectory, (scratch.path() + "/").c_str());
    messagePath = scratch.file("MSG");
    messageHandle = dos::create(messagePath.c_str());
    archiver::options = archiver::ArchiverOptions{};
    run->update.latestTimeStamp = 0;
    archiver::bindMemberEncoding(*run);
  }

  void TearDown() override { closeAll(); }

  void closeAll() {
    archiver::removeTemp(run->temps.crunchOverflowFile);
    if (run->temps.newArchiveFile.handle != dos::kNoHandle)
      dos::close(run->temps.newArchiveFile.handle);
    run->temps.newArchiveFile.handle = dos::kNoHandle;
    if (messageHandle != dos::kStdOut) dos::close(messageHandle);
    messageHandle = dos::kStdOut;
  }

  // The text putRatio gives, as the progress line must show it.
  std::string ratioText(std::uint32_t compressed, std::uint32_t length) {
    const std::size_t before = readFile(messagePath).size();
    putRatio(compressed, length);
    std::string all = readFile(messagePath);
    std::string text = all.substr(before);
    dos::seek(messageHandle, static_cast<std::int64_t>(before), 0);
    return text;
  }

  // Encodes one member after whatever the archive holds so far.
  // The progress goes to `told` if given, else to the progress line.
  Member encode(const Bytes& content, bool large, bool veryLarge, EncodeProgress* told = nullptr) {
    const std::string input = scratch.file("IN.DAT");
    {
      std::ofstream out(input, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }
    const dos::Handle h = dos::openRead(input.c_str()).handle;
    EXPECT_NE(h, dos::kNoHandle);
    ArcHeader header{};
    std::memset(header.name.data(), kNameFill, kNameField);
    std::memcpy(header.name.data(), "IN.DAT", 7);
    header.date = 0x5A21;
    header.time = 0x6000 + static_cast<std::uint16_t>(content.size() % 64);

    sink().flush();
    const std::size_t start = readFile(archivePath).size();
    const std::size_t messagesBefore = readFile(messagePath).size();
    archiver::ProgressLine line;
    MemberInput member;
    member.handle = h;
    member.large = large;
    member.veryLarge = veryLarge;
    member.source = source;
    member.ratio = carried;
    const EncodeResult result = encodeMember(encoder(), member, header, told != nullptr ? *told : line);
    carried = lastRatioUse(encoder()).last;
    Member m;
    m.result = result;
    m.spilled = run->temps.crunchOverflowFile.handle != dos::kNoHandle;
    archiver::removeTemp(run->temps.crunchOverflowFile);
    dos::close(h);
    sink().flush();

    m.progress = readFile(messagePath).substr(messagesBefore);
    const std::string archive = readFile(archivePath);
    if (result != EncodeResult::Written) {
      EXPECT_EQ(archive.size(), start) << "a file left out leaves nothing";
      return m;
    }
    EXPECT_GE(archive.size(), start + kHeaderSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data()) + start;
    EXPECT_EQ(bytes[0], kArcMarker);
    decodeHeaderBody(bytes[1], bytes + 2, m.header);
    m.header.method = bytes[1];
    EXPECT_EQ(archive.size() - start - kHeaderSize, m.header.compressedSize)
        << "data size differs from header";
    m.data.assign(bytes + kHeaderSize,
                  reinterpret_cast<const std::uint8_t*>(archive.data()) + archive.size());
    m.progress = readFile(messagePath).substr(messagesBefore);
    return m;
  }

  static Bytes decode(const Member& m) {
    switch (static_cast<ArcMethod>(m.header.method)) {
      case ArcMethod::Stored:
        return m.data;
      case ArcMethod::Packed:
        return unpack(m.data);
      case ArcMethod::Squeezed:
        return unpack(unsqueeze(m.data));
      case ArcMethod::Crunched:
        return unpack(lzwDecode(m.data, 12).output);
      case ArcMethod::Squashed:
        return lzwDecode(m.data, 13).output;
      default:
        break;
    }
    ADD_FAILURE() << "method " << int(m.header.method);
    return {};
  }

  lampo::test::ScratchDir scratch;
  // How encode() reads its file, and the ratio its next member finds.
  const InputSource* source = &kFileInput;
  std::uint32_t carried = 0;
  std::string archivePath, messagePath;
  std::vector<std::uint8_t> archiveBuffer, crunchBuffer, inputBuffer;
};

// The encoder prints nothing: it tells its progress, and the line told
// again is the line the archiver prints as it goes.
TEST_F(EncodeTest, TellsItsProgressAndPrintsNothing) {
  struct Case {
    const char* name;
    Bytes content;
    bool large;
    int method;
  } cases[] = {
      {"empty", {}, false, 2},
      {"stored", generate(Kind::Random, 3000, 4), false, 2},
      {"packed", shortRuns(5000), false, 3},
      {"squashed", generate(Kind::Text, 20000, 3), true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    const Member printed = encode(c.content, c.large, false);
    ASSERT_EQ(printed.header.method, c.method);
    restart();
    MemberRecord record;
    RecordingProgress progress(record);
    const Member quiet = encode(c.content, c.large, false, &progress);
    EXPECT_EQ(quiet.progress, "");
    EXPECT_TRUE(quiet.data == printed.data);
    ASSERT_FALSE(record.told.empty());
    const MemberRecord::Tale& writing = record.told[record.told.size() - 2];
    EXPECT_EQ(writing.what, MemberRecord::Tale::What::Writing);
    EXPECT_EQ(static_cast<int>(writing.method), c.method);
    EXPECT_EQ(writing.compressedSize, printed.header.compressedSize);
    EXPECT_EQ(record.told.back().what, MemberRecord::Tale::What::Done);
    const std::size_t before = readFile(messagePath).size();
    archiver::ProgressLine line;
    for (const MemberRecord::Tale& tale : record.told) retell(tale, line);
    EXPECT_EQ(readFile(messagePath).substr(before), printed.progress);
  }
}

struct ChoiceCase {
  const char* name;
  Bytes content;
  bool large;
  bool veryLarge;
  bool squashDisabled;
  unsigned lzwBits;  // the analysis word shows it
  int method;
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class MethodChoice : public EncodeTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MethodChoice, ChoosesWritesAndShows) {
  const ChoiceCase& c = GetParam();
  archiver::options.squashDisabled = c.squashDisabled;
  const Member m = encode(c.content, c.large, c.veryLarge);
  EXPECT_EQ(m.header.method, c.method);
  EXPECT_EQ(m.header.length, c.content.size());
  EXPECT_EQ(m.header.crc, crc16(0, c.content.data(), c.content.size()));
  EXPECT_STREQ(m.header.name.data(), "IN.DAT");
  EXPECT_EQ(m.header.name[7], kNameFill);
  EXPECT_TRUE(decode(m) == c.content) << "member does not decode to the file";

  // The progress line after the name.
  const std::string ratio = ratioText(m.header.compressedSize, m.header.length);
  std::string expected;
  if (c.content.empty()) {
    expected = std::string(11, ' ');
  } else {
    expected = c.lzwBits == 13 ? " squashing " : " crunching ";
  }
  const char* word = c.method == 2 ? "storing  " : c.method == 3 ? "packing  " : "squeezing";
  if (c.method == 8 || c.method == 9) {
    expected += "(" + ratio + "),";
  } else {
    expected += std::string(10, '\b') + word + " (" + ratio + "),";
  }
  expected += " done.\r\n";
  EXPECT_EQ(m.progress, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Encode, MethodChoice,
    ::testing::Values(
        ChoiceCase{"Empty", {}, false, false, false, 12, 2},
        ChoiceCase{"Random", generate(Kind::Random, 10000, 1), false, false, false, 12, 2},
        ChoiceCase{"TinyText", toBytes("abc"), false, false, false, 12, 2},
        ChoiceCase{"ShortRuns", shortRuns(5000), false, false, false, 12, 3},
        ChoiceCase{"SmallText", generate(Kind::Text, 5000, 2), false, false, false, 12, 8},
        ChoiceCase{"LargeText", generate(Kind::Text, 20000, 3), true, false, false, 13, 9},
        ChoiceCase{"LargeTextNoSquash", generate(Kind::Text, 20000, 3), true, false, true, 12, 8},
        ChoiceCase{"LargeBinary", generate(Kind::Binary, 20000, 4), true, false, false, 12, 8},
        ChoiceCase{"VeryLargeBinary", generate(Kind::Binary, 70000, 5), true, true, false, 13, 9},
        ChoiceCase{"VeryLargeNoSquash", generate(Kind::Binary, 70000, 5), true, true, true, 12, 8},
        // Under 2048 bytes is text whatever it holds (large is set as for a
        // file that grew since it was selected).
        ChoiceCase{"ShortBinaryIsText", generate(Kind::Binary, 2047, 6), true, false, false, 13, 9},
        ChoiceCase{"BinaryAt2048", generate(Kind::Binary, 2048, 6), true, false, false, 12, 8},
        // Squeezing is only measured from 6144 bytes on.
        ChoiceCase{"LimitedBelowThreshold", limited(6143, 64, 7), false, false, false, 12, 2},
        ChoiceCase{"LimitedAtThreshold", limited(6144, 64, 7), false, false, false, 12, 4},
        ChoiceCase{"LimitedCrunching", limited(40000, 64, 8), true, false, false, 12, 4},
        // Squashing saved too little: the analysis pass packs and counts.
        ChoiceCase{"LimitedSquashing", limited(70000, 128, 9, 0x80), true, true, false, 13, 4},
        // Squeezing is considered only when LZW saves less than a quarter
        // (crunching) or an eighth (squashing), even where it would win.
        ChoiceCase{"CrunchSavesOverAQuarter", limited(40000, 24, 8), true, false, false, 12, 8},
        ChoiceCase{"CrunchSavesUnderAQuarter", limited(40000, 28, 8), true, false, false, 12, 4},
        ChoiceCase{"SquashSavesOverAnEighth", limited(70000, 44, 9, 0x80), true, true, false, 13,
                   9},
        ChoiceCase{"SquashSavesUnderAnEighth", limited(70000, 48, 9, 0x80), true, true, false, 13,
                   4},
        ChoiceCase{"RunsSquashing", generate(Kind::Runs, 80000, 10), true, true, false, 13, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, CountsBytesBelowNineOrAbove127InTheFirst2048) {
  struct Case {
    std::size_t length;
    std::size_t odd;  // bytes 0x80 at the front
    bool text;
  } cases[] = {{2047, 2047, true},
               {2048, 255, true},
               {2048, 256, false},
               {4096, 255, true},
               {4096, 300, false}};
  for (const Case& c : cases) {
    Bytes chunk(c.length, 'a');
    std::fill(chunk.begin(), chunk.begin() + static_cast<long>(c.odd), 0x80);
    EXPECT_EQ(textTest(chunk.data(), chunk.size()), c.text) << c.length << " " << c.odd;
  }
  // Bytes past the first 2048 do not count; tab (9) is text, 8 is not.
  Bytes late(4096, 0x01);
  std::fill(late.begin(), late.begin() + 2048, '\t');
  EXPECT_TRUE(textTest(late.data(), late.size()));
  Bytes low(2048, 8);
  EXPECT_FALSE(textTest(low.data(), low.size()));
}

TEST(ChooseMethod, SmallestWinsWithItsTieRules) {
  constexpr std::uint32_t none = 0xFFFFFFFF;
  struct Case {
    std::uint32_t l, p, z, s;
    unsigned bits;
    ArcMethod method;
  } cases[] = {
      {100, 100, 100, 100, 12, ArcMethod::Stored},  // stored wins every tie
      {100, 90, 90, 90, 12, ArcMethod::Crunched},   // LZW wins over packed
      {100, 80, 90, 80, 12, ArcMethod::Packed},     // packed wins over squeezed
      {100, 80, 90, 79, 12, ArcMethod::Squeezed},
      {100, 95, 90, 90, 13, ArcMethod::Squashed},  // LZW wins over squeezed
      {100, none, 90, none, 13, ArcMethod::Squashed},
      {100, none, 101, none, 13, ArcMethod::Stored},
      {0, 0, 0, none, 12, ArcMethod::Stored},
      {100, 101, 102, 99, 12, ArcMethod::Squeezed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseMethod(c.l, c.p, c.z, c.s, c.bits), c.method)
        << c.l << " " << c.p << " " << c.z << " " << c.s;
  }
}

// Data byte i of every new member is XORed with password byte i mod 3,
// wherever buffers end, spill or flush; headers never are.
TEST_F(EncodeTest, GarblingRunsOnAcrossBuffersAndRestartsPerMember) {
  const Bytes inputs[] = {generate(Kind::Random, 9000, 1), shortRuns(5000), limited(40000, 64, 2),
                          generate(Kind::Mixed, 150000, 3), generate(Kind::Text, 90000, 4)};
  const bool large[] = {false, false, true, true, true};
  const bool veryLarge[] = {false, false, false, false, true};
  std::vector<Member> plain, garbled;
  for (int pass = 0; pass < 2; ++pass) {
    configure(2048, 2048, 4096);
    std::strcpy(archiver::options.garbleKey, pass == 0 ? "" : "KEY");
    for (int i = 0; i < 5; ++i)
      (pass == 0 ? plain : garbled).push_back(encode(inputs[i], large[i], veryLarge[i]));
  }
  const char key[] = "KEY";
  std::set<int> methods;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    methods.insert(plain[i].header.method);
    EXPECT_EQ(garbled[i].header.method, plain[i].header.method);
    EXPECT_EQ(garbled[i].header.crc, plain[i].header.crc);
    ASSERT_EQ(garbled[i].data.size(), plain[i].data.size());
    std::size_t wrong = 0;
    for (std::size_t j = 0; j < plain[i].data.size(); ++j) {
      if ((garbled[i].data[j] ^ plain[i].data[j]) != key[j % 3]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_EQ(methods, (std::set<int>{2, 3, 4, 8, 9}));
  EXPECT_TRUE(plain[3].spilled);
}

TEST_F(EncodeTest, OverflowFileOnlyWhenTheStreamDoesNotFit) {
  configure(4096, 4096, 8192);
  const Member small = encode(generate(Kind::Text, 8000, 5), false, false);
  ASSERT_EQ(small.header.method, 8);
  EXPECT_LT(small.data.size(), 4096u);
  EXPECT_FALSE(small.spilled);
  const Member big = encode(generate(Kind::Mixed, 60000, 6), false, false);
  ASSERT_EQ(big.header.method, 8);
  EXPECT_GT(big.data.size(), 4096u);
  EXPECT_TRUE(big.spilled);
  EXPECT_TRUE(decode(big) == generate(Kind::Mixed, 60000, 6));
}

// The read block size decides only when the file is read, not what the
// member holds (near-end timing aside, which needs a ratio check to show).
TEST_F(EncodeTest, MembersDoNotDependOnBufferSizes) {
  const Bytes content = generate(Kind::Mixed, 100000, 7);
  configure(63488, 63488, 63488);
  const Member a = encode(content, true, true);
  configure(2048, 2048, 63488);
  const Member b = encode(content, true, true);
  EXPECT_EQ(a.header.method, b.header.method);
  EXPECT_TRUE(a.data == b.data);
}

// A short file sets nearEnd; the next member starts without it, however the
// caller left it, and is written as it would be first in the run.
TEST_F(EncodeTest, NearEndStartsClearForEveryMember) {
  const Bytes content = generate(Kind::Runs, 200000, 2);
  const Member alone = encode(content, true, true);
  restart();
  encode(toBytes("short"), false, false);
  const Member after = encode(content, true, true);
  EXPECT_EQ(alone.header.method, 9);
  EXPECT_EQ(after.header.method, alone.header.method);
  EXPECT_TRUE(after.data == alone.data) << "the short file's near end reached the next member";
}

TEST_F(EncodeTest, RaisesTheLatestTimeStamp) {
  run->update.latestTimeStamp = 0x5A210000;
  const Member m = encode(toBytes("hello"), false, false);
  EXPECT_EQ(run->update.latestTimeStamp, m.header.timeStamp());
  run->update.latestTimeStamp = 0xFFFF0000;
  encode(toBytes("hello"), false, false);
  EXPECT_EQ(run->update.latestTimeStamp, 0xFFFF0000u);
}

// A stored copy puts exactly the header's size into the archive, however
// the file changed since it was measured, and tells whether it did.
TEST_F(EncodeTest, StoredCopyWritesExactlyTheGivenLength) {
  const std::string path = scratch.file("COPY.DAT");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(70000, 'q');
  }
  const dos::Handle h = dos::openRead(path.c_str()).handle;
  const std::string whole(70000, 'q');
  const std::uint16_t crc = crc16(0, whole.data(), whole.size());
  for (std::uint32_t length : {0u, 10u, 70000u, 80000u}) {
    sink().flush();
    const std::size_t before = readFile(archivePath).size();
    EXPECT_EQ(copyStoredFile(encoder(), kFileInput, h, length, crc), length == 70000 ? StoredCopy::Same : StoredCopy::Changed);
    sink().flush();
    const std::string added = readFile(archivePath).substr(before);
    ASSERT_EQ(added.size(), length);
    const std::size_t copied = std::min<std::size_t>(length, 70000);
    EXPECT_EQ(added.substr(0, copied), std::string(copied, 'q'));
    EXPECT_EQ(added.substr(copied), std::string(length - copied, '\0'));
  }
  dos::close(h);
}

// The LZW stream comes back as spilled, then as still buffered; should the
// overflow file come up short, the run ends rather than store wrong data.
TEST_F(EncodeTest, CrunchOutputCopiesSpillThenBufferOrFailsWhenShort) {
  configure(2048, 2048, 4096);
  const Bytes stream = generate(Kind::Random, 5000, 3);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    resetCrunchOutput(encoder());
    sinkWrite(crunchSink(encoder()), stream.data(), stream.size());
    ASSERT_NE(run->temps.crunchOverflowFile.handle, dos::kNoHandle);
    sink().flush();
    const std::size_t before = readFile(archivePath).size();
    if (damaged) {
      // The overflow file loses its last 100 bytes.
      ASSERT_TRUE(dos::truncateFile(run->temps.crunchOverflowFile.handle, 4096 - 100));
      messageHandle = dos::kStdOut;
      copyCrunchOutput(encoder());
      const WriteFailure* failure = sink().failure();
      ASSERT_NE(failure, nullptr);
      EXPECT_STREQ(failure->message, "Can't read: ");
      EXPECT_STREQ(failure->name, run->temps.crunchOverflowFile.name);
      EXPECT_EXIT(
          {
            archiver::endOnFailure(sink());
            std::exit(0);
          },
          ::testing::ExitedWithCode(1), "");
      break;
    }
    copyCrunchOutput(encoder());
    sink().flush();
    const Bytes added = toBytes(readFile(archivePath).substr(before));
    EXPECT_TRUE(added == stream);
    archiver::removeTemp(run->temps.crunchOverflowFile);
  }
}

// An overflow file that cannot be made fails the member: the failure comes
// back to the caller, who ends the run; the encoder goes on living.
TEST_F(EncodeTest, OverflowFileThatCannotBeMadeFailsTheMember) {
  configure(2048, 2048, 4096);
  const std::string missing = scratch.path() + "/none/";
  std::strcpy(archiver::tempDirectory, missing.c_str());
  const Member m = encode(generate(Kind::Random, 5000, 3), false, false);
  EXPECT_EQ(m.result, EncodeResult::Failed);
  EXPECT_FALSE(m.spilled);
  const WriteFailure* failure = sink().failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure->message, "Can't create: ");
  EXPECT_EQ(std::string(failure->name), missing);
  EXPECT_TRUE(failure->onFile);
}

TEST_F(EncodeTest, ArchiveBufferFlushesOnlyWhenMoreBytesCome) {
  configure(2048, 2048, 4096);
  const Bytes block(2048, 0x55);
  writeArchive(encoder(), block.data(), block.size());
  EXPECT_EQ(readFile(archivePath).size(), 0u);
  EXPECT_EQ(archiveLogicalPosition(encoder()), 2048u);
  writeArchive(encoder(), block.data(), 1);
  EXPECT_EQ(readFile(archivePath).size(), 2048u);
  EXPECT_EQ(archiveLogicalPosition(encoder()), 2049u);
}

// An input file that changes once it is rewound, read in pieces of at most
// `pieceLimit` bytes.
struct ChangingInput {
  static inline std::vector<Bytes> versions;
  static inline std::size_t version = 0;
  static inline std::size_t offset = 0;
  static inline std::size_t pieceLimit = 1 << 20;
  static inline int seeks = 0;
  // Reads from this offset on fail (as EIO would).
  static inline std::size_t failFrom = SIZE_MAX;
  // Bytes appended to the first version while it is read.
  static inline std::size_t appended = 0;
  static std::int64_t size(dos::Handle) {
    return static_cast<std::int64_t>(versions[version].size() + (version == 0 ? appended : 0));
  }

  static dos::ReadResult read(dos::Handle, void* buffer, std::size_t count) {
    const Bytes& v = versions[version];
    if (offset >= failFrom) return {0, true};
    const std::size_t n = std::min({count, pieceLimit, v.size() - offset, failFrom - offset});
    std::memcpy(buffer, v.data() + offset, n);
    offset += n;
    return {n, false};
  }
  static void use(std::vector<Bytes> v) {
    versions = std::move(v);
    version = offset = 0;
  }
  static std::int64_t seek(dos::Handle, std::int64_t, int) {
    ++seeks;
    version = std::min(version + 1, versions.size() - 1);
    offset = 0;
    return 0;
  }
};

struct ChangingSource final : InputSource {
  dos::ReadResult read(dos::Handle h, void* buffer, std::size_t count) const override {
    return ChangingInput::read(h, buffer, count);
  }
  std::int64_t seek(dos::Handle h, std::int64_t offset, int origin) const override {
    return ChangingInput::seek(h, offset, origin);
  }
  std::optional<std::int64_t> size(dos::Handle h) const override { return ChangingInput::size(h); }
};

class ChangingFileTest : public EncodeTest {
 protected:
  ChangingSource changing;
  void SetUp() override {
    EncodeTest::SetUp();
    ChangingInput::version = ChangingInput::offset = 0;
    ChangingInput::pieceLimit = 1 << 20;
    ChangingInput::seeks = 0;
    ChangingInput::failFrom = SIZE_MAX;
    ChangingInput::appended = 0;
    source = &changing;
  }
};

// A file that changed between the measuring pass and the final pass is
// encoded once more from its start, and the member holds what that second
// encoding read, with its CRC; nothing of the first attempt stays behind.
TEST_F(ChangingFileTest, FileChangedOnceIsEncodedAgainFromItsStart) {
  struct Case {
    const char* name;
    Bytes before, after;
    bool large;
    int method;
  } cases[] = {
      {"PackedGrew", shortRuns(5000), shortRuns(5600), false, 3},
      {"PackedShrank", shortRuns(5000), shortRuns(4500), false, 3},
      {"SqueezedShrank", limited(40000, 28, 8), limited(30000, 28, 8), true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(63488, 63488, 4096);  // the final pass reads the file again
    ChangingInput::use({c.before, c.after});
    const Member m = encode(c.before, c.large, false);
    EXPECT_EQ(m.result, EncodeResult::Written);
    ASSERT_EQ(m.header.method, c.method);
    EXPECT_EQ(m.header.length, c.after.size());
    EXPECT_EQ(m.header.crc, crc16(0, c.after.data(), c.after.size()));
    EXPECT_TRUE(decode(m) == c.after);
    // Another member behind it reads back whole.
    ChangingInput::use({toBytes("next member")});
    const Member next = encode(toBytes("next member"), false, false);
    EXPECT_TRUE(decode(next) == toBytes("next member"));
  }
}

// A file that changes again on the second attempt, or whose read fails, is
// left out: the archive holds nothing of it and the next member follows
// directly.
TEST_F(ChangingFileTest, FileThatKeepsChangingOrFailsToReadIsLeftOut) {
  struct Case {
    const char* name;
    std::vector<Bytes> versions;
    std::size_t failFrom;
    bool large;
    EncodeResult result;
  } cases[] = {
      // Every rewind (analysis pass, final pass, second attempt) meets a
      // new version.
      {"packed, changing each time", {shortRuns(5000), shortRuns(5600), shortRuns(4500), shortRuns(4700)},
       SIZE_MAX, false, EncodeResult::Changed},
      {"squeezed, changing each time",
       {limited(40000, 28, 8), limited(30000, 28, 8), limited(35000, 28, 9), limited(36000, 28, 10),
        limited(37000, 28, 11), limited(38000, 28, 12)},
       SIZE_MAX, true, EncodeResult::Changed},
      {"read error in pass 1", {shortRuns(20000)}, 8192, false, EncodeResult::ReadError},
      {"read error at the first byte", {shortRuns(5000)}, 0, false, EncodeResult::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(63488, 63488, 4096);
    ChangingInput::use({toBytes("first member")});
    const Member first = encode(toBytes("first member"), false, false);
    sink().flush();
    const std::string before = readFile(archivePath);
    ChangingInput::use(c.versions);
    ChangingInput::pieceLimit = 4096;
    ChangingInput::failFrom = c.failFrom;
    run->update.latestTimeStamp = 0;
    const Member m = encode(c.versions[0], c.large, false);
    EXPECT_EQ(m.result, c.result);
    EXPECT_EQ(run->update.latestTimeStamp, 0u) << "no member, no time stamp";
    sink().flush();
    EXPECT_TRUE(readFile(archivePath) == before) << "nothing of the member stays";
    EXPECT_EQ(m.progress.find(" done."), std::string::npos);
    ChangingInput::failFrom = SIZE_MAX;
    ChangingInput::use({toBytes("next member")});
    const Member next = encode(toBytes("next member"), false, false);
    EXPECT_EQ(next.result, EncodeResult::Written);
    EXPECT_TRUE(decode(next) == toBytes("next member"));
    EXPECT_TRUE(decode(first) == toBytes("first member"));
  }
}

// The LZW methods never read the file again: a file that grew while it was
// read is caught by its size, and encoded once more from its start.
TEST_F(ChangingFileTest, FileAppendedToDuringAnLzwPassIsEncodedAgain) {
  const Bytes first = generate(Kind::Text, 30000, 5);
  Bytes grown = first;
  const Bytes tail = generate(Kind::Text, 3000, 6);
  grown.insert(grown.end(), tail.begin(), tail.end());
  configure(63488, 63488, 4096);
  ChangingInput::use({first, grown});
  ChangingInput::appended = tail.size();
  const Member m = encode(first, true, false);
  EXPECT_EQ(m.result, EncodeResult::Written);
  ASSERT_TRUE(m.header.method == 8 || m.header.method == 9) << int(m.header.method);
  EXPECT_EQ(ChangingInput::seeks, 1);
  EXPECT_EQ(m.header.length, grown.size());
  EXPECT_TRUE(decode(m) == grown);
}

// A file that needed several reads although it fits into the read block
// (it grew while it was read) is read again rather than taken from a block
// that holds only its last piece.
TEST_F(ChangingFileTest, PiecemealReadIsNotTakenFromTheBlock) {
  const Bytes content = shortRuns(5000);
  ChangingInput::use({content});
  ChangingInput::pieceLimit = 1000;
  const Member m = encode(content, false, false);
  ASSERT_EQ(m.header.method, 3);
  EXPECT_EQ(ChangingInput::seeks, 1);
  EXPECT_TRUE(decode(m) == content);
}

// A file read whole by its first read is packed from the read block again.
TEST_F(ChangingFileTest, WholeFileInTheBlockIsNotReadAgain) {
  const Bytes content = shortRuns(5000);
  ChangingInput::use({content, Bytes(5000, 0x77)});
  const Member m = encode(content, false, false);
  ASSERT_EQ(m.header.method, 3);
  EXPECT_EQ(ChangingInput::seeks, 0);
  EXPECT_TRUE(decode(m) == content);
}

// The in-place correction of a header's size: the buffered bytes go out
// first, the field is overwritten, and writing goes on at the end.
TEST_F(EncodeTest, PatchOverwritesInPlaceAndWritingGoesOnAtTheEnd) {
  const Bytes first(3000, 0x11), second(10, 0x22);
  writeArchive(encoder(), first.data(), first.size());
  const std::uint8_t size[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  patchArchive(encoder(), 15, size, sizeof size);
  writeArchive(encoder(), second.data(), second.size());
  sink().flush();
  const Bytes file = toBytes(readFile(archivePath));
  ASSERT_EQ(file.size(), 3010u);
  EXPECT_EQ(Bytes(file.begin() + 15, file.begin() + 19), Bytes(size, size + 4));
  EXPECT_EQ(file[14], 0x11);
  EXPECT_EQ(file[19], 0x11);
  EXPECT_EQ(Bytes(file.begin() + 3000, file.end()), second);
}

TEST_F(EncodeTest, ShortWriteIsDiskFull) {
  const dos::Handle full = dos::openReadWrite("/dev/full");
  ASSERT_NE(full, dos::kNoHandle);
  dos::close(run->temps.newArchiveFile.handle);
  run->temps.newArchiveFile.handle = full;
  const Bytes bytes(100, 1);
  messageHandle = dos::kStdOut;
  writeArchive(encoder(), bytes.data(), bytes.size());
  sink().flush();
  const WriteFailure* failure = sink().failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure->message, "Disk full file: ");
  EXPECT_TRUE(failure->onFile);
  EXPECT_EXIT(
      {
        archiver::endOnFailure(sink());
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

// A member whose archive fails is not told done nor taken back: the
// encoder stops and leaves the end of the run to the archiver.
TEST_F(EncodeTest, FailedArchiveEndsTheMemberWithItsFailure) {
  for (const Bytes& content : {generate(Kind::Random, 30000, 7), shortRuns(5000)}) {
    configure(2048, 2048, 4096);
    dos::close(run->temps.newArchiveFile.handle);
    run->temps.newArchiveFile.handle = dos::openReadWrite("/dev/full");
    ASSERT_NE(run->temps.newArchiveFile.handle, dos::kNoHandle);
    const Member m = encode(content, true, false);
    EXPECT_EQ(m.result, EncodeResult::Failed);
    EXPECT_EQ(m.progress.find(" done."), std::string::npos) << m.progress;
    const WriteFailure* failure = sink().failure();
    ASSERT_NE(failure, nullptr);
    EXPECT_STREQ(failure->message, "Disk full file: ");
  }
}

// Offsets in an archive are 32-bit: one that would reach 4 GiB is fatal
// before its last bytes go out; up to 4 GiB - 1 is written.
TEST_F(EncodeTest, ArchiveReaching4GiBIsFatal) {
  // Sparse: the new archive is moved to just below the limit.
  ASSERT_EQ(dos::seek(run->temps.newArchiveFile.handle, 0xFFFFFFF0, 0), 0xFFFFFFF0);
  const Bytes bytes(15, 1);
  writeArchive(encoder(), bytes.data(), bytes.size());
  sink().flush();
  struct stat st{};
  ASSERT_EQ(stat(archivePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0xFFFFFFFF);
  messageHandle = dos::kStdOut;
  writeArchive(encoder(), bytes.data(), 1);
  sink().flush();
  const WriteFailure* failure = sink().failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure->message, "Archive would be too large (4 GiB or more): ");
  EXPECT_FALSE(failure->onFile);
  EXPECT_EQ(stat(archivePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0xFFFFFFFF) << "nothing more is written";
  EXPECT_EXIT(
      {
        archiver::endOnFailure(sink());
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(stat(archivePath.c_str(), &st), 0) << "the fatal error removes the new archive";
}

}  // namespace
}  // namespace lampo::compress::test

// The parts of the archive walk alone: the header scanner over intact and
// damaged bytes, the output sink's cut at the header's length and its full
// disk, and a member read ahead that is decoded from the archive after all.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "decompress/input_stream.h"
#include "decompress/memory_source.h"
#include "decompress/output_buffer.h"
#include "extractor/header_scan.h"
#include "extractor/member_source.h"
#include "extractor/output_sink.h"
#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"

namespace lampo::extractor {
namespace {

using test::ArcBuilder;
using Next = HeaderScanner::Next;

// The span points into the string, so the string must outlive it and stay unchanged. A temporary
// passed here would leave the span dangling.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The scanner over an archive, read from its start.
struct Scan {
  // The source reads the caller's string in place through a span, so the archive must live at
  // least as long as the Scan.
  explicit Scan(const std::string& archive) : source(bytesOf(archive)), scanner(in, source) {
    in.attach(&source);
    in.empty(0);
  }
  // The order of these three members matters: the scanner is given the source and the stream, so
  // both must be built before it.
  decompress::MemoryByteSource source;
  decompress::InputStream in;
  HeaderScanner scanner;
};

// What one search gives: its result, the member's name and data offsets, and
// whether damage was passed over before it.
struct Found {
  Next next;
  std::string name;
  // The offsets are 64 bits wide, because a start plus a 32-bit size from a header can pass 4 GiB.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool skipped = false;
  // Comparing all fields at once lets a test compare whole vectors of searches with a single
  // expectation.
  bool operator==(const Found&) const = default;
};

Found member(std::string name, std::uint64_t start, std::uint64_t end, bool skipped = false) {
  return {Next::Member, std::move(name), start, end, skipped};
}
Found last(Next next, bool skipped = false) { return {next, "", 0, 0, skipped}; }

// GoogleTest finds this function by argument lookup and uses it to print a Found when a comparison
// fails.
void PrintTo(const Found& f, std::ostream* os) {
  *os << "{" << int(f.next) << " " << f.name << " " << f.start << ".." << f.end << (f.skipped ? " skipped" : "")
      << "}";
}

// Every search up to the first that finds no member, passing over each.
std::vector<Found> scanAll(const std::string& archive) {
  Scan s(archive);
  std::vector<Found> found;
  for (;;) {
    ArcHeader header;
    const Next next = s.scanner.next(header);
    if (next != Next::Member) {
      found.push_back(last(next, s.scanner.skippedDamage()));
      return found;
    }
    found.push_back(member(header.name.data(), s.scanner.memberStart(), s.scanner.memberEnd(),
                          s.scanner.skippedDamage()));
    // Moves past the member's data. Without it the next search would start inside that data and
    // report it as damage.
    s.scanner.goToMemberEnd();
  }
}

TEST(HeaderScanner, FindsEveryHeaderAndReportsDamageOnlyBehindOne) {
  const std::string a = "alpha\r\n";
  const std::uint64_t h = kHeaderSize;                        // a full header
  // With 7 bytes in `a`, the second of two adjoining members begins at m, its data at m + h, and
  // it ends at 2 * m.
  const std::uint64_t m = h + a.size();                       // one stored member of `a`
  const std::uint64_t hugeSize = 0xFFFFFFF0u;
  test::MemberSpec huge{2, "HUGE", a, 7, 0};
  // The header claims almost 4 GiB while 7 data bytes follow. Adding the header's size passes 32
  // bits, and a sum that wrapped would land near the start of the archive and could find B. The
  // expected end is the full 64-bit sum.
  huge.sizeGiven = true;
  huge.compressedSize = std::uint32_t(hugeSize);
  struct Case {
    const char* title;
    std::string archive;
    std::vector<Found> found;
  };
  // Stray bytes shift what follows: the 11 in front of the first header, "MZ", 1Ah, 0Ch and
  // "program", move A to 11 + h. Damage is noted just after a first header has been read, and the
  // flag also comes with End when a spare marker precedes the end. An archive that stops between
  // members is Damaged, one that stops inside a header is Truncated.
  const std::vector<Case> cases = {
      {"intact", ArcBuilder().stored("A", a).stored("B", a).end().bytes(),
       {member("A", h, m), member("B", m + h, 2 * m), last(Next::End)}},
      {"bytes before the first header are no damage", ArcBuilder().raw("MZ\x1A\x0Cprogram").stored("A", a).end().bytes(),
       {member("A", 11 + h, 11 + m), last(Next::End)}},
      {"bytes between members are",
       ArcBuilder().stored("A", a).raw("xy").stored("B", a).end().bytes(),
       {member("A", h, m), member("B", m + 2 + h, 2 * m + 2, true), last(Next::End)}},
      {"a byte above the highest method is no header",
       ArcBuilder().stored("A", a).raw("\x1A\x0C").stored("B", a).end().bytes(),
       {member("A", h, m), member("B", m + 2 + h, 2 * m + 2, true), last(Next::End)}},
      {"markers repeated before a header",
       ArcBuilder().stored("A", a).raw("\x1A\x1A").stored("B", a).raw("\x1A").end().bytes(),
       {member("A", h, m), member("B", m + 2 + h, 2 * m + 2, true), last(Next::End, true)}},
      {"method 1 has the short header", ArcBuilder().storedShort("OLD", a).end().bytes(),
       {member("OLD", kHeaderSize - 4, kHeaderSize - 4 + a.size()), last(Next::End)}},
      {"no end marker", ArcBuilder().stored("A", a).bytes(), {member("A", h, m), last(Next::Damaged)}},
      {"empty", "", {last(Next::Damaged)}},
      {"a header cut off", ArcBuilder().stored("A", a).truncated(20), {last(Next::Truncated)}},
      {"a size past the end does not wrap", ArcBuilder().member(huge).stored("B", a).end().bytes(),
       {member("HUGE", h, h + hugeSize), last(Next::Damaged)}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanAll(c.archive), c.found) << c.title;
}

TEST(HeaderScanner, GoesOnAtTheMemberEndWhateverADecoderRead) {
  const std::string archive = ArcBuilder().stored("A", "0123456789").stored("B", "b").end().bytes();
  // The member has 10 bytes. The decoder is made to read none, some, exactly all, 5 bytes into B's
  // header, and past B's header and its single data byte. In the last two cases goToMemberEnd has
  // to move the stream backwards.
  for (const int taken : {0, 3, 10, 10 + 5, 10 + int(kHeaderSize) + 1}) {
    Scan s(archive);
    ArcHeader header;
    ASSERT_EQ(s.scanner.next(header), Next::Member);
    for (int i = 0; i < taken; ++i) s.in.readStreamByte();
    s.scanner.goToMemberEnd();
    ASSERT_EQ(s.scanner.next(header), Next::Member) << taken;
    EXPECT_STREQ(header.name.data(), "B") << taken;
    EXPECT_FALSE(s.scanner.skippedDamage()) << taken;
    EXPECT_EQ(s.scanner.headersRead(), 2u);
  }
}

// A sink writing one file of the scratch directory.
struct FileSink {
  // This sets just the path. Each test opens the file itself and hands the handle over with adopt,
  // which lets one of them pass a handle that cannot be written.
  FileSink() : sink(options, fatal) { sink.toFile(dir.file("OUT")); }
  test::ScratchDir dir;
  ExtractorOptions options;
  std::optional<FatalError> fatal;
  // Declared last because it is built from options and fatal.
  OutputSink sink;
};

// Flushes `data` as the output buffer does: behind a carry byte.
void flush(OutputSink& sink, const std::string& data) {
  // The pointer handed on has a readable byte in front of it, which the count leaves out. If that
  // byte were written by mistake, 7Fh would turn up in the file.
  const std::string window = "\x7F" + data;
  sink.flushOutput(reinterpret_cast<const std::uint8_t*>(window.data()) + 1, data.size());
}

TEST(OutputSink, TakesNoByteBeyondTheHeadersLength) {
  struct Case {
    std::uint32_t length;
    std::vector<std::string> flushes;
    std::string written;
  };
  // With a length of 5 and flushes of 3, 4 and 3 bytes, the sink takes "012", then "34", then
  // nothing. A length of 12 is an upper limit, so 10 bytes of data are written without an error.
  const std::vector<Case> cases = {
      {5, {"0123456789"}, "01234"},
      {5, {"012", "3456", "789"}, "01234"},
      {10, {"0123456789"}, "0123456789"},
      {12, {"0123456789"}, "0123456789"},
      {0, {"0123"}, ""},
  };
  for (const Case& c : cases) {
    FileSink f;
    f.sink.adopt(dos::create(f.sink.path().c_str()));
    f.sink.startMember(c.length);
    for (const std::string& data : c.flushes) flush(f.sink, data);
    EXPECT_EQ(f.sink.check().length, c.written.size());
    // Length and CRC cover the bytes kept and not those cut off, so they describe what is in the
    // file.
    EXPECT_EQ(f.sink.check().crc, test::crcOf(c.written));
    ASSERT_TRUE(f.sink.finish(0, 0));
    EXPECT_EQ(f.dir.read("OUT"), c.written) << c.length;
    EXPECT_FALSE(f.fatal.has_value());
  }
}

TEST(OutputSink, AFailedWriteRemovesTheFileAndEndsTheRun) {
  FileSink f;
  // The file has to exist to be opened for reading, and its absence afterwards shows that the sink
  // removed it.
  f.dir.write("OUT", "");
  // A handle open for reading only: every write fails as on a full disk.
  f.sink.adopt(dos::openRead(f.sink.path().c_str()).handle);
  f.sink.startMember(100);
  flush(f.sink, "abc");
  EXPECT_TRUE(f.sink.writeFailed());
  EXPECT_FALSE(f.dir.exists("OUT"));
  ASSERT_TRUE(f.fatal.has_value());
  EXPECT_EQ(f.fatal->code, kExitDiskFull);
  EXPECT_EQ(f.fatal->first + f.fatal->second, "Disk full file: " + f.sink.path());
  // The next member begins clean.
  f.sink.toFile(f.dir.file("NEXT"));
  f.sink.adopt(dos::create(f.sink.path().c_str()));
  f.sink.startMember(3);
  flush(f.sink, "xyz");
  EXPECT_FALSE(f.sink.writeFailed());
  ASSERT_TRUE(f.sink.finish(0, 0));
  EXPECT_EQ(f.dir.read("NEXT"), "xyz");
}

// The walk with workers, in small: members are read ahead, and one of them
// is decoded from the archive after all.
struct ReadAhead : Scan {
  // Inside this list the name archive means the string parameter, which hides the member of the
  // same name. The ArchiveMember is built from out and decoded as well, so those two are declared
  // before it.
  explicit ReadAhead(const std::string& archive) : Scan(archive), archive(scanner, in, out, decoded) {}
  decompress::OutputBuffer out;
  unsigned long decoded = 0;
  ArchiveMember archive;
};

TEST(MemberSource, AMemberNoWorkerTookIsDecodedFromItsOffsetAndTheReadAheadGoesOn) {
  const std::string archive = ArcBuilder().stored("A", "first").packed("B", "second").stored("C", "third").end().bytes();
  ReadAhead r(archive);
  ArcHeader a, b, c;
  ASSERT_EQ(r.scanner.next(a), Next::Member);
  // Taken now, because after the next search memberStart() speaks of B.
  const std::uint64_t startA = r.scanner.memberStart();
  r.scanner.goToMemberEnd();
  ASSERT_EQ(r.scanner.next(b), Next::Member);
  r.scanner.goToMemberEnd();

  FileSink f;
  f.sink.adopt(dos::create(f.sink.path().c_str()));
  f.sink.startMember(a.length);
  DecodePool pool(1);
  // A null job means there is no worker's output, so the member is decoded from the archive at
  // startA although the stream already stands behind B.
  JobMember member(pool, nullptr, startA, r.archive);
  EXPECT_EQ(member.start(), startA);
  EXPECT_EQ(member.decode(a, f.sink), decompress::MemberStatus::Ok);
  member.passOver();
  ASSERT_TRUE(f.sink.finish(0, 0));
  EXPECT_EQ(f.dir.read("OUT"), "first");
  EXPECT_EQ(r.decoded, 1u);

  // Finding C shows that the stream is back where the read-ahead had stopped. Left at the end of
  // A, it would deliver B a second time.
  ASSERT_EQ(r.scanner.next(c), Next::Member);
  EXPECT_STREQ(c.name.data(), "C");
  EXPECT_FALSE(r.scanner.skippedDamage());
}

TEST(MemberSource, AWorkersOutputIsDeliveredAsItsFlushesAndTheStreamStaysPut) {
  const std::string archive = ArcBuilder().packed("A", std::string(3000, 'a') + "end").stored("B", "b").end().bytes();
  ReadAhead r(archive);
  ArcHeader a, b;
  ASSERT_EQ(r.scanner.next(a), Next::Member);
  auto job = std::make_shared<DecodeJob>();
  job->input.resize(a.compressedSize);
  // Cuts the buffer to what was really read, so an archive that ends early does not leave unread
  // bytes in the input.
  job->input.resize(r.in.readBytes(job->input.data(), job->input.size()));
  job->method = a.method;
  job->compressedSize = a.compressedSize;
  job->keepOutput = true;
  job->length = a.length;
  DecodePool pool(1);
  // The job is complete before it is submitted, since from here on a worker may be reading it.
  pool.submit(job);
  pool.release();

  FileSink f;
  f.sink.adopt(dos::create(f.sink.path().c_str()));
  f.sink.startMember(a.length);
  // The member gets a bare pointer, so the shared pointer job has to stay alive while it is used.
  JobMember member(pool, job.get(), r.scanner.memberStart(), r.archive);
  EXPECT_EQ(member.decode(a, f.sink), decompress::MemberStatus::Ok);
  member.passOver();
  EXPECT_EQ(f.sink.check().crc, a.crc);
  EXPECT_EQ(f.sink.check().length, a.length);
  ASSERT_TRUE(f.sink.finish(0, 0));
  EXPECT_EQ(f.dir.read("OUT"), std::string(3000, 'a') + "end");
  // Nothing was decoded from the archive, so the 3003 bytes in the file came from the worker.
  EXPECT_EQ(r.decoded, 0u);

  // Reading the job's input already left the stream at the end of A, so B is found here without
  // goToMemberEnd.
  ASSERT_EQ(r.scanner.next(b), Next::Member);
  EXPECT_STREQ(b.name.data(), "B");
  EXPECT_FALSE(r.scanner.skippedDamage());
}

}  // namespace
}  // namespace lampo::extractor

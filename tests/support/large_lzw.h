// Archives of large crunched and squashed members, for the tests of their
// decoding in pieces: members of every method around the sizes where pieces
// begin, and damaged ones. Encoded once per password: they take a while.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "decompress/lzw_split.h"
#include "tests/support/arc_builder.h"
#include "tests/support/rng.h"

namespace lampo::test {

struct LargeLzwArchives {
  std::string valid;
  // Cut inside a clear code's group (the next header read as codes), a
  // byte taken out (the widths out of step from there), codes beyond the
  // next free one late in the member, lengths that lie, a data size that
  // runs on into the next member.
  std::string damaged;
  // A member, then one cut short by the archive's end.
  std::string cutShort;
};

inline const LargeLzwArchives& largeLzwArchives(const std::string& password) {
  static std::map<std::string, LargeLzwArchives> made;
  if (const auto found = made.find(password); found != made.end()) return found->second;
  const auto plainOf = [](std::size_t n, std::uint64_t seed, unsigned alphabet, bool withRuns = true) {
    Rng rng{seed};
    std::string s(n, ' ');
    for (char& c : s) c = char('0' + rng.below(alphabet));
    // Runs, and the run-length marker, for method 8's expansion.
    for (std::size_t at = 0; withRuns && at + 200 < n; at += 5000) s.replace(at, 200, 200, char(0x90 + at % 3));
    return s;
  };
  const auto lzw = [](std::uint8_t method, const std::string& plain, unsigned clearEvery) {
    const Bytes in = method == 8 ? packRuns(toBytes(plain)) : toBytes(plain);
    return toString(lzwEncode(in, method == 8 ? 12 : 13, clearEvery));
  };
  const auto garble = [&password](std::string data) {
    if (!password.empty())
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(data[i] ^ password[i % password.size()]);
    return data;
  };
  const auto spec = [&](std::uint8_t method, const char* name, const std::string& data, const std::string& plain) {
    return MemberSpec{method, name, garble(data), std::uint32_t(plain.size()), crcOf(plain)};
  };
  // Over 1 MiB of data (the walk's own in every action), and well under it
  // but more than 2 MiB of output (the walk's own when extracting); the
  // other methods beside them.
  const std::string noise = plainOf(1100000, 1, 200);
  const std::string runs = plainOf(2150000, 2, 3);
  const std::string squashed = lzw(9, noise, 3000), crunched = lzw(8, noise, 2500);
  const std::string longSquashed = lzw(9, runs, 4000);
  // The squeezed encoder of the tests makes no runs.
  const std::string plainNoise = plainOf(5000, 3, 40, false);
  LargeLzwArchives a;
  ArcBuilder valid;
  valid.member(spec(9, "SQ.BIG", squashed, noise))
      .member(spec(8, "CR.BIG", crunched, noise))
      .member(spec(9, "SQ.LONG", longSquashed, runs))
      .member(spec(2, "ST.TXT", noise.substr(0, 5000), noise.substr(0, 5000)))
      .member(spec(3, "PK.TXT", toString(packRuns(toBytes(runs.substr(0, 5000)))), runs.substr(0, 5000)))
      .member(spec(4, "SZ.TXT", squeezeBalanced(plainNoise), plainNoise))
      .member(spec(8, "CR.TXT", lzw(8, noise.substr(0, 5000), 0), noise.substr(0, 5000)))
      .member(spec(2, "LAST.TXT", "last\r\n", "last\r\n"))
      .end();
  a.valid = valid.bytes();

  std::string cutAtClear = longSquashed;
  {
    decompress::LzwSplit split({reinterpret_cast<const std::uint8_t*>(cutAtClear.data()), cutAtClear.size()}, 13, 1);
    if (split.plan()) cutAtClear.resize(split.pieces()[split.pieceCount() / 2].end - 4);
  }
  std::string shifted = longSquashed;
  shifted.erase(shifted.size() / 3, 1);
  std::string late = squashed;
  late[late.size() - 3000] = '\xFF';
  late[late.size() - 2999] = '\xFF';
  MemberSpec longer = spec(8, "LONGER.DAT", crunched, noise);
  longer.length += 1000;
  MemberSpec shorter = spec(9, "SHORTER.DAT", longSquashed, runs);
  shorter.length -= 1000;
  MemberSpec sizeLies = spec(9, "SIZELIES.DAT", cutAtClear, runs);
  sizeLies.sizeGiven = true;
  sizeLies.compressedSize = std::uint32_t(longSquashed.size());
  ArcBuilder damaged;
  damaged.member(spec(9, "CUTCLEAR.DAT", cutAtClear, runs))
      .member(spec(9, "SHIFTED.DAT", shifted, runs))
      .member(spec(9, "LATE.DAT", late, noise))
      .member(longer)
      .member(shorter)
      .member(spec(2, "MID.TXT", "mid\r\n", "mid\r\n"));
  damaged.member(sizeLies).member(spec(2, "AFTER.TXT", "after\r\n", "after\r\n")).end();
  a.damaged = damaged.bytes();
  const std::string first = ArcBuilder().member(spec(2, "FIRST.TXT", "first\r\n", "first\r\n")).bytes();
  a.cutShort = ArcBuilder().raw(first).member(spec(8, "CUTSHORT.DAT", crunched, noise)).bytes();
  a.cutShort.resize(first.size() + 29 + crunched.size() / 2);
  return made.emplace(password, std::move(a)).first->second;
}

}  // namespace lampo::test

// The run-length packer: one pass over the input, its phase kept between
// calls, every byte written counted for the squeezer.
#include "compress/packer.h"

#include <cstring>

namespace lampo::compress {

std::size_t packChunk(PackState& state, SymbolCounts& counts, const std::uint8_t*& input,
                      const std::uint8_t* end, std::uint8_t* out, std::size_t limit) {
  const std::uint8_t* in = input;
  std::uint8_t* o = out;
  std::uint8_t* const stop = out + limit;
  RunPhase phase = state.phase;
  std::uint8_t p = state.byte;
  unsigned n = state.length;

  while (in < end) {
    switch (phase) {
      case RunPhase::Fresh: {
        const std::uint8_t b = *in++;
        if (b == kRunMarker) {
          o[0] = kRunMarker;
          o[1] = 0;
          o += 2;
        } else {
          *o++ = b;
          p = b;
          phase = RunPhase::Prev;
        }
        break;
      }
      case RunPhase::Prev: {
        // Literals: the common case, one store per byte until a repeat or
        // an escape, within a stretch that can reach neither the end of
        // the input nor the buffer limit.
        std::uint8_t b = *in;
        if (b != p && b != kRunMarker) {
          const std::size_t room = static_cast<std::size_t>(stop - o);
          const std::size_t avail = static_cast<std::size_t>(end - in);
          const std::uint8_t* const last = in + (room < avail ? room : avail);
          do {
            *o++ = b;
            p = b;
            if (++in == last) goto done;
            b = *in;
          } while (b != p && b != kRunMarker);
        }
        ++in;
        if (b == p) {
          phase = RunPhase::Pair;
          continue;  // nothing written
        }
        o[0] = kRunMarker;
        o[1] = 0;
        o += 2;
        phase = RunPhase::Fresh;
        break;
      }
      case RunPhase::Pair: {
        const std::uint8_t b = *in++;
        if (b == p) {
          phase = RunPhase::Run;
          n = 3;
          continue;
        }
        *o++ = p;
        if (b == kRunMarker) {
          o[0] = kRunMarker;
          o[1] = 0;
          o += 2;
          phase = RunPhase::Fresh;
        } else {
          *o++ = b;
          p = b;
          phase = RunPhase::Prev;
        }
        break;
      }
      case RunPhase::Run: {
        // Scan the run without writing until it ends or reaches 255.
        const std::uint8_t* const start = in;
        const std::size_t room = 254 - n;
        const std::size_t avail = static_cast<std::size_t>(end - in);
        const std::uint8_t* const scanEnd = in + (avail < room ? avail : room);
        while (in < scanEnd && *in == p) ++in;
        n += static_cast<unsigned>(in - start);
        if (in == end) continue;  // the run may go on in the next chunk
        if (*in == p) {
          // The 255th byte closes the run.
          ++in;
          o[0] = kRunMarker;
          o[1] = 0xFF;
          o += 2;
        } else if (n < 6) {
          std::memset(o, p, n - 1);
          o += n - 1;
        } else {
          o[0] = kRunMarker;
          o[1] = static_cast<std::uint8_t>(n);
          o += 2;
        }
        // The byte that ended a short or long run is handled as in Fresh by
        // the next step.
        phase = RunPhase::Fresh;
        break;
      }
    }
    if (o >= stop) break;
  }
done:
  state.phase = phase;
  state.byte = p;
  state.length = static_cast<std::uint16_t>(n);
  input = in;

  const std::size_t written = static_cast<std::size_t>(o - out);
  for (std::size_t i = 0; i < written; ++i) ++counts.count[out[i]];
  return written;
}

std::size_t flushRun(const PackState& state, std::uint8_t out[2]) {
  switch (state.phase) {
    case RunPhase::Pair:
      out[0] = state.byte;
      return 1;
    case RunPhase::Run:
      out[0] = kRunMarker;
      out[1] = static_cast<std::uint8_t>(state.length);
      return 2;
    default:
      return 0;
  }
}

}  // namespace lampo::compress

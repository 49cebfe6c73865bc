// The member decoders. Each reads the member through an InputStream that
// startMember has prepared, writes through an OutputBuffer (calling flush
// whenever the buffer reaches kSize bytes), and returns when its input is
// exhausted or its end code is met. None reads or writes outside its tables,
// whatever the data holds; damaged data shows as a CRC mismatch.
#pragma once

#include <array>
#include <cstdint>

#include "decompress/input_stream.h"
#include "decompress/output_buffer.h"

namespace lampo::decompress {

// Method 2.
void decodeStored(InputStream& in, OutputBuffer& out);
// Method 3.
void decodePacked(InputStream& in, OutputBuffer& out);

// Method 4. The decode tree opens the member's data.
struct DecodeTree {
  std::array<std::array<std::int16_t, 2>, 256> nodes{};
  unsigned count = 0;
};
enum class TreeStatus { Ok, Invalid, EndOfArchive, PastMemberEnd };
// Reads the node count and the nodes with readStreamByte, lowers
// remainingBytes by 2 + 4 * count (to 0 at the least); node 0 is preset to
// two end-of-data leaves. Invalid when the count is 257 or more
// (remainingBytes is then lowered by the 2 bytes read); EndOfArchive when the
// source ends inside it; PastMemberEnd when the tree is read whole but runs
// on behind the member's last byte, so that the stream stands behind the
// member.
TreeStatus readDecodeTree(InputStream& in, DecodeTree& tree);
// Decodes after the tree, held to remainingBytes: it stops at the
// end-of-data code, at the member's end (a code cut off there ends the data)
// or at the end of the source. A member with no byte after its tree decodes
// to nothing. A child naming a node at or after the node count (node 0 being
// valid even for a count of 0) ends the data where it is reached, as does a
// leaf for a symbol above 256; a cycle of inner nodes takes bits until the
// member ends.
void decodeSqueezed(InputStream& in, OutputBuffer& out, const DecodeTree& tree);

// The string table of methods 5 and 6. Each new string goes into the slot
// that a hash of its predecessor and last byte names, with a fixed rule for
// collisions, so the decoder rebuilds the table exactly as the encoder did.
class OldCrunchTable {
 public:
  static constexpr unsigned kSlots = 4096;
  static constexpr std::uint16_t kNoPredecessor = 0xFFFF;

  struct Entry {
    std::uint8_t used;
    std::uint8_t suffix;
    std::uint16_t next;         // next entry of the same hash chain; 0 ends it
    std::uint16_t predecessor;  // kNoPredecessor for the one-byte strings
  };

  static unsigned hash(std::uint16_t predecessor, std::uint8_t c);
  // Clears the table and places the 256 one-byte strings.
  void initialise();
  // The slot for a new string; the table must have a free slot.
  unsigned findSlot(std::uint16_t predecessor, std::uint8_t c);
  // findSlot, then fills the slot; returns it.
  unsigned add(std::uint16_t predecessor, std::uint8_t c);

  std::array<Entry, kSlots> entries{};
};

// Methods 5 (expand false) and 6 (expand true). Returns false when a string
// would overflow the decode stack ("Internal table overflow"), which only a
// table looped by damaged codes can do. Fewer than two data bytes hold no
// code and decode to nothing.
bool decodeOldCrunch(InputStream& in, OutputBuffer& out, bool expand);

// Methods 8 (maxWidth 12, with run-length expansion) and 9 (maxWidth 13).
// Output reaches the handler in bursts: the decoder keeps recent output in a
// window of its own and passes it on in full buffers as the window fills
// and at the end.
void decodeLzw(InputStream& in, OutputBuffer& out, int maxWidth);

// Takes the memory that the calling thread's decoding keeps from member to
// member, so that a thread that starts workers has it before they take the
// address space.
void reserveDecodingMemory();

}  // namespace lampo::decompress

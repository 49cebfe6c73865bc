// The dispatch from a member's method to its decoder, with the member's
// start and end around it.
#include "decompress/member_decoder.h"

#include "common/arc_format.h"

namespace lampo::decompress {
namespace {

// Only a tree read as Ok reaches decodeSqueezed; every other status returns with nothing written
// to `out`.
MemberStatus decodeSqueezedMember(InputStream& in, OutputBuffer& out) {
  DecodeTree tree;
  switch (readDecodeTree(in, tree)) {
    case TreeStatus::Invalid:
      return MemberStatus::InvalidTree;
    case TreeStatus::EndOfArchive:
      return MemberStatus::EndOfArchive;
    case TreeStatus::PastMemberEnd:
      // No member byte is left for the codes.
      return MemberStatus::TreePastEnd;
    case TreeStatus::Ok:
      break;
  }
  decodeSqueezed(in, out, tree);
  return MemberStatus::Ok;
}

MemberStatus runDecoder(InputStream& in, OutputBuffer& out, ArcMethod method) {
  switch (method) {
    case ArcMethod::Stored:
      decodeStored(in, out);
      return MemberStatus::Ok;
    case ArcMethod::Packed:
      decodePacked(in, out);
      return MemberStatus::Ok;
    case ArcMethod::Squeezed:
      return decodeSqueezedMember(in, out);
    case ArcMethod::CrunchedOld:
    case ArcMethod::CrunchedOldPacked:
      // A false return can come after many strings were decoded, so full buffers may already have
      // gone to the handler by then.
      return decodeOldCrunch(in, out, method == ArcMethod::CrunchedOldPacked) ? MemberStatus::Ok
                                                                               : MemberStatus::TableOverflow;
    case ArcMethod::Crunched:
      decodeLzw(in, out, 12);
      return MemberStatus::Ok;
    case ArcMethod::Squashed:
      decodeLzw(in, out, 13);
      return MemberStatus::Ok;
    case ArcMethod::End:
    case ArcMethod::StoredOld:
    case ArcMethod::Unsupported7:
      break;
  }
  return MemberStatus::UnknownMethod;
}

}  // namespace

// Guards the cast to ArcMethod in decodeMemberData. Method 1 is refused, so a caller has to turn
// it into 2 first.
bool isKnownMethod(int method) { return method >= 2 && method <= 9 && method != 7; }

MemberStatus decodeMemberData(InputStream& in, OutputBuffer& out, int method,
                              std::uint32_t compressedSize) {
  // Nothing of the member is taken yet, whatever an earlier one left.
  in.remainingBytes = compressedSize;
  // Tested before the size, so an unknown method of size 0 is still reported as unknown. `out` is
  // not reset on this path or the next.
  if (!isKnownMethod(method)) return MemberStatus::UnknownMethod;
  if (compressedSize == 0) return MemberStatus::Ok;
  out.reset();
  in.startMember(compressedSize);
  const MemberStatus status = runDecoder(in, out, static_cast<ArcMethod>(method));
  // After the other statuses, bytes still buffered never reach the handler, and the next reset
  // drops them. The flush calls the handler even with nothing buffered, as after TreePastEnd.
  if (status == MemberStatus::Ok || status == MemberStatus::TreePastEnd) out.flush();
  // Runs whatever the decoder returned, so each startMember above is paired with an endMember.
  in.endMember();
  return status;
}

}  // namespace lampo::decompress

#include "decompress/member_decoder.h"

namespace lampo::decompress {
namespace {

MemberStatus runDecoder(InputStream& in, OutputBuffer& out, int method) {
  switch (method) {
    case 2:
      decodeStored(in, out);
      return MemberStatus::Ok;
    case 3:
      decodePacked(in, out);
      return MemberStatus::Ok;
    case 4: {
      SqueezeTree tree;
      switch (readSqueezeTree(in, tree)) {
        case TreeStatus::Invalid:
          return MemberStatus::InvalidTree;
        case TreeStatus::EndOfArchive:
          return MemberStatus::EndOfArchive;
        case TreeStatus::Ok:
          break;
      }
      decodeSqueezed(in, out, tree);
      return MemberStatus::Ok;
    }
    case 5:
    case 6:
      return decodeOldCrunch(in, out, method == 6) ? MemberStatus::Ok
                                                   : MemberStatus::TableOverflow;
    case 8:
      decodeLzw(in, out, 12);
      return MemberStatus::Ok;
    case 9:
      decodeLzw(in, out, 13);
      return MemberStatus::Ok;
    default:
      return MemberStatus::UnknownMethod;
  }
}

}  // namespace

MemberStatus decodeMemberData(InputStream& in, OutputBuffer& out, int method,
                              std::uint32_t compressedSize) {
  if (method < 2 || method > 9 || method == 7) return MemberStatus::UnknownMethod;
  if (compressedSize == 0) return MemberStatus::Ok;
  out.reset();
  in.startMember(compressedSize);
  const MemberStatus status = runDecoder(in, out, method);
  if (status == MemberStatus::Ok) out.flush();
  in.endMember();
  return status;
}

}  // namespace lampo::decompress

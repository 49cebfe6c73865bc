#include "decompress/member_decoder.h"

#include "common/arc_format.h"

namespace lampo::decompress {
namespace {

MemberStatus runDecoder(InputStream& in, OutputBuffer& out, int method) {
  switch (static_cast<ArcMethod>(method)) {
    case ArcMethod::Stored:
      decodeStored(in, out);
      return MemberStatus::Ok;
    case ArcMethod::Packed:
      decodePacked(in, out);
      return MemberStatus::Ok;
    case ArcMethod::Squeezed: {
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
    case ArcMethod::CrunchedOld:
    case ArcMethod::CrunchedOldPacked:
      return decodeOldCrunch(in, out, method == int(ArcMethod::CrunchedOldPacked))
                 ? MemberStatus::Ok
                 : MemberStatus::TableOverflow;
    case ArcMethod::Crunched:
      decodeLzw(in, out, 12);
      return MemberStatus::Ok;
    case ArcMethod::Squashed:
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

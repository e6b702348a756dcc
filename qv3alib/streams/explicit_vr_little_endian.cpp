// Explicit VR little endian headers: tag, two VR letters, then a u16 length
// (short form) or two reserved zero bytes and a u32 length (long form).
// Item headers and delimiters carry no VR.  The deflated syntax uses these
// headers too.
#include "streams/element_codec.h"

#include "qv3msg.h"

namespace qv::streams {
namespace {

uint32_t writeElementHeader(unsigned char* out, uint32_t tag, const char* vrText, uint32_t length,
                            bool longForm) {
  putU16LE(out, tag >> 16);
  putU16LE(out + 2, tag & 0xFFFF);
  out[4] = static_cast<unsigned char>(vrText[0]);
  out[5] = static_cast<unsigned char>(vrText[1]);
  if (!longForm) {
    putU16LE(out + 6, length);
    return kShortHeaderBytes;
  }
  out[6] = 0;
  out[7] = 0;
  putU32LE(out + 8, length);
  return kLongHeaderBytes;
}

void writeItemHeader(unsigned char* out, uint32_t tag, uint32_t length) {
  putU16LE(out, tag >> 16);
  putU16LE(out + 2, tag & 0xFFFF);
  putU32LE(out + 4, length);
}

uint32_t readTag(const unsigned char* in) {
  return (static_cast<uint32_t>(getU16LE(in)) << 16) | getU16LE(in + 2);
}

const SyntaxCodec kCodec{"Explicit VR Little Endian",
                         true,
                         true,
                         writeElementHeader,
                         writeItemHeader,
                         readTag,
                         getU32LE,
                         getU16LE};

}  // namespace

const SyntaxCodec& explicitVRLittleEndianCodec() {
  return kCodec;
}

bool isLongFormVR(int vr) {
  switch (vr) {
    case UC:
    case UR:
    case UT:
    case UN:
    case OB:
    case OW:
    case OL:
    case OD:
    case OF:
    case SQ:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::streams

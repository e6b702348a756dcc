// Explicit VR big endian headers: as explicit VR little endian, with the
// group, element and length numbers in big endian order.
#include "streams/element_codec.h"

namespace qv::streams {
namespace {

uint32_t writeElementHeader(unsigned char* out, uint32_t tag, const char* vrText, uint32_t length,
                            bool longForm) {
  putU16BE(out, tag >> 16);
  putU16BE(out + 2, tag & 0xFFFF);
  out[4] = static_cast<unsigned char>(vrText[0]);
  out[5] = static_cast<unsigned char>(vrText[1]);
  if (!longForm) {
    putU16BE(out + 6, length);
    return kShortHeaderBytes;
  }
  out[6] = 0;
  out[7] = 0;
  putU32BE(out + 8, length);
  return kLongHeaderBytes;
}

void writeItemHeader(unsigned char* out, uint32_t tag, uint32_t length) {
  putU16BE(out, tag >> 16);
  putU16BE(out + 2, tag & 0xFFFF);
  putU32BE(out + 4, length);
}

uint32_t readTag(const unsigned char* in) {
  return (static_cast<uint32_t>(getU16BE(in)) << 16) | getU16BE(in + 2);
}

const SyntaxCodec kCodec{"Explicit VR Big Endian", true,    false,    writeElementHeader,
                         writeItemHeader,          readTag, getU32BE, getU16BE};

}  // namespace

const SyntaxCodec& explicitVRBigEndianCodec() {
  return kCodec;
}

}  // namespace qv::streams

// Implicit VR big endian headers: tag (two u16), u32 length, big endian; no VR.
#include "streams/element_codec.h"

namespace qv::streams {
namespace {

uint32_t writeElementHeader(unsigned char* out, uint32_t tag, const char*, uint32_t length, bool) {
  putU16BE(out, tag >> 16);
  putU16BE(out + 2, tag & 0xFFFF);
  putU32BE(out + 4, length);
  return kShortHeaderBytes;
}

void writeItemHeader(unsigned char* out, uint32_t tag, uint32_t length) {
  writeElementHeader(out, tag, nullptr, length, false);
}

uint32_t readTag(const unsigned char* in) {
  return (static_cast<uint32_t>(getU16BE(in)) << 16) | getU16BE(in + 2);
}

const SyntaxCodec kCodec{"Implicit VR Big Endian", false,   false,    writeElementHeader,
                         writeItemHeader,          readTag, getU32BE, getU16BE};

}  // namespace

const SyntaxCodec& implicitVRBigEndianCodec() {
  return kCodec;
}

}  // namespace qv::streams

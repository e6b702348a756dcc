// Implicit VR little endian headers: tag (two u16), u32 length; no VR.
#include "streams/element_codec.h"

namespace qv::streams {
namespace {

// The VR text and the final flag go unused, since implicit VR headers carry no VR; group then
// element are each written little endian, so tag 0x00100020 becomes bytes 10 00 20 00, followed by
// the length.
uint32_t writeElementHeader(unsigned char* out, uint32_t tag, const char*, uint32_t length, bool) {
  putU16LE(out, tag >> 16);
  putU16LE(out + 2, tag & 0xFFFF);
  putU32LE(out + 4, length);
  return kShortHeaderBytes;
}

// Item and delimiter headers share the element header's layout.
void writeItemHeader(unsigned char* out, uint32_t tag, uint32_t length) {
  writeElementHeader(out, tag, nullptr, length, false);
}

// Inverts the header writer: the group's u16 forms the high half, the element's u16 the low half.
uint32_t readTag(const unsigned char* in) {
  return (static_cast<uint32_t>(getU16LE(in)) << 16) | getU16LE(in + 2);
}

const SyntaxCodec kCodec{"Implicit VR Little Endian",
                         false,
                         true,
                         writeElementHeader,
                         writeItemHeader,
                         readTag,
                         getU32LE,
                         getU16LE};

}  // namespace

const SyntaxCodec& implicitVRLittleEndianCodec() {
  return kCodec;
}

}  // namespace qv::streams

// Data element headers in each transfer syntax: what differs between
// implicit VR little endian, explicit VR little endian, explicit VR big
// endian and implicit VR big endian is the header layout and the byte order
// of its numbers.  Values are written and read by byte order alone
// (value_writer.cpp, value_reader.cpp); the deflated syntax uses the explicit
// VR little endian headers under its compression layer.
#pragma once

#include <cstdint>

namespace qv::streams {

// Bytes of a header: 8, or 12 for the long explicit-VR form.
constexpr uint32_t kShortHeaderBytes = 8;
constexpr uint32_t kLongHeaderBytes = 12;

// Item, item delimiter and sequence delimiter tags.
constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kItemDelimiterTag = 0xFFFEE00D;
constexpr uint32_t kSequenceDelimiterTag = 0xFFFEE0DD;
constexpr uint32_t kPixelDataTag = 0x7FE00010;

struct SyntaxCodec {
  const char* name;
  bool explicitVR;
  bool littleEndian;
  // Writes a data element header: tag, the VR's two letters (explicit only),
  // and the length in the short or long form; returns the bytes written.
  uint32_t (*writeElementHeader)(unsigned char* out, uint32_t tag, const char* vrText,
                                 uint32_t length, bool longForm);
  // Writes an item header or a delimiter (never with a VR): 8 bytes.
  void (*writeItemHeader)(unsigned char* out, uint32_t tag, uint32_t length);
  // Reads the tag and the 32-bit or 16-bit numbers of a header.
  uint32_t (*readTag)(const unsigned char* in);
  uint32_t (*readU32)(const unsigned char* in);
  uint16_t (*readU16)(const unsigned char* in);
};

const SyntaxCodec& implicitVRLittleEndianCodec();
const SyntaxCodec& explicitVRLittleEndianCodec();
const SyntaxCodec& explicitVRBigEndianCodec();
const SyntaxCodec& implicitVRBigEndianCodec();

// The codec for a syntax's parameters (byte order 100 little, 101 big).
inline const SyntaxCodec& codecFor(int explicitVR, int byteOrder) {
  if (byteOrder == 101) return explicitVR ? explicitVRBigEndianCodec() : implicitVRBigEndianCodec();
  return explicitVR ? explicitVRLittleEndianCodec() : implicitVRLittleEndianCodec();
}

// Whether a VR is written with the long explicit-VR header (UC, UR, UT,
// UN, OB, OW, OL, OD, OF, SQ).
bool isLongFormVR(int vr);

// Byte helpers shared by the codecs.
inline void putU16LE(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
}
inline void putU32LE(unsigned char* out, uint32_t v) {
  putU16LE(out, v & 0xFFFF);
  putU16LE(out + 2, v >> 16);
}
inline void putU16BE(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 8);
  out[1] = static_cast<unsigned char>(v);
}
inline void putU32BE(unsigned char* out, uint32_t v) {
  putU16BE(out, v >> 16);
  putU16BE(out + 2, v & 0xFFFF);
}
inline uint16_t getU16LE(const unsigned char* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}
inline uint32_t getU32LE(const unsigned char* in) {
  return static_cast<uint32_t>(getU16LE(in)) | (static_cast<uint32_t>(getU16LE(in + 2)) << 16);
}
inline uint16_t getU16BE(const unsigned char* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}
inline uint32_t getU32BE(const unsigned char* in) {
  return (static_cast<uint32_t>(getU16BE(in)) << 16) | getU16BE(in + 2);
}

}  // namespace qv::streams

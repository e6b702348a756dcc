// The four header layouts: implicit VR (tag, u32 length) and explicit VR
// (tag, two VR letters, then a u16 length in the short form or two reserved
// zero bytes and a u32 length in the long form), each in little or big
// endian order.  Item headers and delimiters carry no VR in any syntax.  The
// deflated syntax uses the explicit VR little endian headers.
#include "qv3msg.h"
#include "streams/element_codec.h"

namespace qv::streams {
namespace {

struct LittleEndian {
  static void put16(unsigned char* out, uint32_t v) { putU16LE(out, v); }
  static void put32(unsigned char* out, uint32_t v) { putU32LE(out, v); }
  static uint16_t get16(const unsigned char* in) { return getU16LE(in); }
  static uint32_t get32(const unsigned char* in) { return getU32LE(in); }
};

struct BigEndian {
  static void put16(unsigned char* out, uint32_t v) { putU16BE(out, v); }
  static void put32(unsigned char* out, uint32_t v) { putU32BE(out, v); }
  static uint16_t get16(const unsigned char* in) { return getU16BE(in); }
  static uint32_t get32(const unsigned char* in) { return getU32BE(in); }
};

template <class Order>
void writeItemHeader(unsigned char* out, uint32_t tag, uint32_t length) {
  Order::put16(out, tag >> 16);
  Order::put16(out + 2, tag & 0xFFFF);
  Order::put32(out + 4, length);
}

template <class Order>
uint32_t writeImplicitHeader(unsigned char* out, uint32_t tag, const char*, uint32_t length, bool) {
  writeItemHeader<Order>(out, tag, length);
  return kShortHeaderBytes;
}

template <class Order>
uint32_t writeExplicitHeader(unsigned char* out, uint32_t tag, const char* vrText, uint32_t length,
                             bool longForm) {
  Order::put16(out, tag >> 16);
  Order::put16(out + 2, tag & 0xFFFF);
  out[4] = static_cast<unsigned char>(vrText[0]);
  out[5] = static_cast<unsigned char>(vrText[1]);
  if (!longForm) {
    Order::put16(out + 6, length);
    return kShortHeaderBytes;
  }
  out[6] = 0;
  out[7] = 0;
  Order::put32(out + 8, length);
  return kLongHeaderBytes;
}

template <class Order>
uint32_t readTag(const unsigned char* in) {
  return (static_cast<uint32_t>(Order::get16(in)) << 16) | Order::get16(in + 2);
}

template <class Order>
constexpr SyntaxCodec makeCodec(const char* name, bool explicitVR, bool littleEndian) {
  return SyntaxCodec{name,
                     explicitVR,
                     littleEndian,
                     explicitVR ? writeExplicitHeader<Order> : writeImplicitHeader<Order>,
                     writeItemHeader<Order>,
                     readTag<Order>,
                     Order::get32,
                     Order::get16};
}

constexpr SyntaxCodec kImplicitLittle =
    makeCodec<LittleEndian>("Implicit VR Little Endian", false, true);
constexpr SyntaxCodec kExplicitLittle =
    makeCodec<LittleEndian>("Explicit VR Little Endian", true, true);
constexpr SyntaxCodec kExplicitBig = makeCodec<BigEndian>("Explicit VR Big Endian", true, false);
constexpr SyntaxCodec kImplicitBig = makeCodec<BigEndian>("Implicit VR Big Endian", false, false);

}  // namespace

const SyntaxCodec& implicitVRLittleEndianCodec() {
  return kImplicitLittle;
}
const SyntaxCodec& explicitVRLittleEndianCodec() {
  return kExplicitLittle;
}
const SyntaxCodec& explicitVRBigEndianCodec() {
  return kExplicitBig;
}
const SyntaxCodec& implicitVRBigEndianCodec() {
  return kImplicitBig;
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

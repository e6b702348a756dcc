// The request-record settings of each transfer syntax, for compression and
// decompression.
#include "compression/pictura_settings.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "compression/codec_adapters.h"
#include "core/config.h"
#include "dictionary/transfer_syntax.h"
#include "qv3msg.h"

namespace qv::compression::pictura {
namespace {

using namespace qv::pictura;
using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::core::StringSetting;

// Compares only as many bytes as the prefix holds, so "RGB" matches any photometric that begins
// with it. Checks that must tell "YBR_FULL" from "YBR_FULL_422" use equals instead.
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
// An exact match, used where a prefix test would also take a longer name such as "YBR_FULL_422".
bool equals(const char* text, const char* other) {
  return std::strcmp(text, other) == 0;
}

// Writes through recordSet, which copies with memcpy, so the record's unaligned offsets are read
// and written the same way as aligned ones.
template <typename T>
void put(CodecContext& c, int offset, T value) {
  recordSet<T>(c.record.get(), offset, value);
}
// Reads the field, ORs in the bits and writes it back, so bits set by an earlier step stay set.
template <typename T>
void orBits(CodecContext& c, int offset, T bits) {
  recordOr<T>(c.record.get(), offset, bits);
}

// With an argument, the text is the format and the argument fills it. Without one, the text goes
// in as a "%s" argument, so a '%' in it is printed as it stands. Returns the failure code, so
// callers can return this call directly.
int refuse(const char* logName, const char* text, const char* argument = nullptr) {
  if (argument != nullptr) {
    QVlog_Function(logName, QV_LOG_ERROR, text, argument);
  } else {
    QVlog_Function(logName, QV_LOG_ERROR, "%s", text);
  }
  return QV_CALLBACK_CANNOT_COMPLY;
}

// Logs the syntax's description and returns the same failure code as refuse.
int unsupportedSyntax(const char* logName, int syntax) {
  QVlog_Function(logName, QV_LOG_ERROR, "Transfer syntax unsupported: %s.",
                 QVI_SyntaxDescription(syntax));
  return QV_CALLBACK_CANNOT_COMPLY;
}

// True only when the setting is exactly "YBR_FULL_422"; any other value leaves RGB untransformed.
bool rgbTransformToYbr() {
  return equals(qv::core::stringSetting(StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT),
                "YBR_FULL_422");
}

// Widened to int64_t because field::kThreads is an i64 field in the record.
int64_t threadSetting() {
  return qv::core::intSetting(IntSetting::PICTURA_NUMBER_OF_THREADS);
}

// Casts before multiplying, so products such as rows times columns are taken in unsigned 32-bit
// arithmetic rather than int.
uint32_t u32(int value) {
  return static_cast<uint32_t>(value);
}

// Where the JPEG-LS and JPEG 2000 records keep their sample fields; the two
// codecs fill them alike.
struct SampleFields {
  // Each member is a byte offset into the record, not a value.
  int flags;
  int channelCode;
  int bits;
  int rowBytes;
};
// Encoder and decoder layouts differ only in the row-bytes field: decoders write the output row
// length at kJlsOutRowBytes.
constexpr SampleFields kJpegLsEncoderFields{lossless::kFlags, lossless::kChannelCode,
                                            lossless::kBits, lossless::kRowBytes};
constexpr SampleFields kJpegLsDecoderFields{lossless::kFlags, lossless::kChannelCode,
                                            lossless::kBits, lossless::kJlsOutRowBytes};
// JPEG 2000 decoders likewise write their output row length at j2k::kOutRowBytes instead of
// j2k::kRowBytes.
constexpr SampleFields kJ2kEncoderFields{j2k::kFlags, j2k::kChannelCode, j2k::kBits,
                                         j2k::kRowBytes};
constexpr SampleFields kJ2kDecoderFields{j2k::kFlags, j2k::kChannelCode, j2k::kBits,
                                         j2k::kOutRowBytes};

// The only colour layout the JPEG-LS and JPEG 2000 fillers accept, except the JPEG 2000 decoder,
// which does not check it.
bool isEightBitRgb(const ImageAttributes& im) {
  return im.samplesPerPixel == 3 && im.bitsAllocated == 8 && im.bitsStored == 8;
}

// Colour samples: three channels of 8 bits; the bit count.
uint32_t putColourFields(CodecContext& c, const SampleFields& f, uint32_t rowBytes) {
  // Channel code 4 and 24 bits mark colour, as the header's field comments give. The caller
  // supplies the row length, and the return becomes SetupResult::bitCount.
  put<uint8_t>(c, f.channelCode, 4);
  orBits<uint8_t>(c, f.flags, lossless::kFlagColour);
  put<uint8_t>(c, f.bits, 24);
  put<uint32_t>(c, f.rowBytes, rowBytes);
  return 24;
}

// Grey samples: bits stored, in 8- or 16-bit containers; the bit count.
uint32_t putGreyFields(CodecContext& c, const SampleFields& f, bool markSigned) {
  // A sample of 8 or fewer stored bits in a wider container also gets the wide-container flag. For
  // example, bitsStored 8 and bitsAllocated 16 set that flag, give a 1024-byte row for 512
  // columns, and return 16.
  const ImageAttributes& im = c.image;
  if (markSigned) orBits<uint8_t>(c, f.flags, lossless::kFlagSigned);
  if (im.bitsStored <= 8 && im.bitsAllocated > 8) {
    orBits<uint8_t>(c, f.flags, lossless::kFlagWideContainer);
  }
  // Row bytes are columns times whole bytes per allocated sample: 512 columns of 16 bits give
  // 1024.
  put<uint32_t>(c, f.rowBytes, u32(im.columns) * u32(im.bitsAllocated / 8));
  put<uint8_t>(c, f.bits, static_cast<uint8_t>(im.bitsStored));
  put<uint8_t>(c, f.channelCode, 2);
  // The container size, not bits stored: any allocation over 8 bits reports 16.
  return im.bitsAllocated > 8 ? 16 : 8;
}

// Decoders mark signed grey samples unless told to tolerate them.
bool decodesSigned(const ImageAttributes& im) {
  // Only the decoders consult the tolerance setting; the encoders mark signed samples from
  // pixelRepresentation alone.
  return im.pixelRepresentation == 1 &&
         !qv::core::boolSetting(BoolSetting::COMPRESSION_J2K_SIGNED_TOLERANCE);
}

// kImageSize starts as the pixel count. RGB, YBR_FULL_422 and 10/12-bit grey then overwrite it
// with 3 or 2 bytes per pixel: a 512 by 512 RGB image gives 786432. The photometric is checked
// before bits stored.
int fillJpegCompression(CodecContext& c, SetupResult& s, const char* logName) {
  const ImageAttributes& im = c.image;
  s.opcode = kJpegEncode;
  s.loadFailure = "Failed to load Pictura opcode OP_D2SEPLUS (error: %d)";
  const uint32_t pixels = u32(im.rows) * u32(im.columns);
  put<int32_t>(c, field::kWidth, im.columns);
  put<int32_t>(c, field::kHeight, im.rows);
  put<uint32_t>(c, field::kImageSize, pixels);
  put<uint32_t>(c, field::kHeaderSize, 40);
  put<uint16_t>(c, field::kPlanes, 1);
  // According to the header, 0x8200 includes kFlagYuy2, so that bit is set here on every JPEG
  // encode record, whatever the photometric.
  orBits<uint32_t>(c, jpeg::kFlags, 0x8200);
  put<int32_t>(c, jpeg::kLumFactor, qv::core::intSetting(IntSetting::COMPRESSION_LUM_FACTOR));
  put<int32_t>(c, jpeg::kChromFactor, qv::core::intSetting(IntSetting::COMPRESSION_CHROM_FACTOR));
  put<uint32_t>(c, 2524, 3);
  put<uint32_t>(c, jpeg::kMaxValue, 2);
  if (startsWith(im.photometric, "RGB")) {
    put<uint16_t>(c, field::kBitCount, 24);
    put<uint32_t>(c, field::kImageSize, pixels * 3);
    put<uint32_t>(c, field::kCompression, 0);
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagRgb);
    put<uint32_t>(c, jpeg::kInRowBytes, u32(im.columns) * 3);
    if (rgbTransformToYbr()) put<uint32_t>(c, jpeg::kColourTransform, 1);
    s.bitCount = 24;
  } else if (startsWith(im.photometric, "YBR_FULL_422")) {
    put<uint16_t>(c, field::kBitCount, 16);
    put<uint32_t>(c, field::kImageSize, pixels * 2);
    put<uint32_t>(c, field::kCompression, fourCharacters("YUY2"));
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagYuy2);
    put<uint32_t>(c, jpeg::kInRowBytes, u32(im.columns) * 2);
    put<uint32_t>(c, jpeg::kFlags2, 1);
    orBits<uint32_t>(c, 2524, 1);
    put<uint32_t>(c, jpeg::kColourTransform, 1);
    s.bitCount = 16;
  } else if (im.bitsStored == 8) {
    if (im.bitsAllocated == 16) {
      return refuse(logName, "No support for LOSSY bits allocated = 16, bits stored = 8.");
    }
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagGrey);
    put<uint16_t>(c, field::kBitCount, 8);
    put<uint32_t>(c, jpeg::kInRowBytes, u32(im.columns));
    s.bitCount = 8;
  } else if (im.bitsStored == 10 || im.bitsStored == 12) {
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagGrey);
    put<uint32_t>(c, field::kCompression, fourCharacters("GR12"));
    put<uint16_t>(c, field::kBitCount, 16);
    put<uint32_t>(c, jpeg::kInRowBytes, u32(im.columns) * 2);
    put<uint32_t>(c, field::kImageSize, pixels * 2);
    s.bitCount = 16;
  } else {
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagGrey);
    s.bitCount = 8;
  }
  return QV_NORMAL_COMPLETION;
}

// Colour here means an RGB prefix or exactly "YBR_FULL", so "YBR_FULL_422" takes the grey branch.
int fillLosslessJpegCompression(CodecContext& c, SetupResult& s) {
  const ImageAttributes& im = c.image;
  s.opcode = kLosslessJpegEncode;
  s.loadFailure = "Failed to load Pictura opcode OP_LIP3PLUS (error: %d).";
  orBits<uint8_t>(c, lossless::kFlags, 3);
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  put<int32_t>(c, lossless::kRows, im.rows);
  put<int32_t>(c, lossless::kColumns, im.columns);
  put<uint64_t>(c, 2474, 0);
  orBits<uint32_t>(c, 2448, 0x40800000);
  put<uint8_t>(c, 2532, 'S');
  put<uint8_t>(c, 2533, 1);
  put<uint32_t>(c, 2562, 3);
  if (startsWith(im.photometric, "RGB") || equals(im.photometric, "YBR_FULL")) {
    put<uint8_t>(c, lossless::kBits, 24);
    put<uint32_t>(c, lossless::kRowBytes, u32(im.columns) * 3);
    put<uint8_t>(c, lossless::kChannelCode, 4);
    orBits<uint8_t>(c, lossless::kFlags, lossless::kFlagColour);
    s.bitCount = 24;
  } else {
    put<uint8_t>(c, lossless::kBits, static_cast<uint8_t>(im.bitsStored));
    put<uint32_t>(c, lossless::kRowBytes, u32(im.bitsAllocated / 8) * u32(im.columns));
    // Unlike putGreyFields, an 8-or-fewer-bit sample in a wider container records the container's
    // bits (for example 16) in kBits, not bits stored.
    if (im.bitsStored <= 8 && im.bitsAllocated > 8) {
      orBits<uint8_t>(c, lossless::kFlags, lossless::kFlagWideContainer);
      put<uint8_t>(c, lossless::kBits, static_cast<uint8_t>(im.bitsAllocated));
    }
    put<uint8_t>(c, lossless::kChannelCode, 2);
    s.bitCount = im.bitsStored > 8 ? 16 : 8;
  }
  // Read back from the record, so the result matches whichever branch wrote the row length.
  s.rowBytes = recordGet<uint32_t>(c.record.get(), lossless::kRowBytes);
  return QV_NORMAL_COMPLETION;
}

bool isColourForJ2k(const char* photometric) {
  return startsWith(photometric, "RGB") || equals(photometric, "YBR_FULL");
}

// Colour must pass isEightBitRgb. Grey covers MONOCHROME and PALETTE prefixes. Anything else is
// refused before the lossless or lossy fields are written.
int fillJ2kCompression(CodecContext& c, SetupResult& s, const char* logName) {
  const ImageAttributes& im = c.image;
  s.opcode = kJ2kEncode;
  s.loadFailure = "Failed to load Pictura opcode OP_J2KP (error: %d).";
  put<uint8_t>(c, field::kMinorVersion, 3);
  put<int64_t>(c, field::kThreads, threadSetting());
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  orBits<uint32_t>(c, j2k::kFlags2, 1);
  orBits<uint8_t>(c, j2k::kFlags, 1);
  // The signed flag follows pixelRepresentation directly; the tolerance setting used by
  // decodesSigned is not consulted when encoding.
  if (im.pixelRepresentation == 1) orBits<uint8_t>(c, j2k::kFlags, lossless::kFlagSigned);
  put<int32_t>(c, j2k::kColumns, im.columns);
  put<int32_t>(c, j2k::kRows, im.rows);
  if (isColourForJ2k(im.photometric)) {
    if (!isEightBitRgb(im)) {
      return refuse(logName,
                    "JPEG_2000 RGB requires 3 samples per pixel, 8 bits allocated and 8 bits "
                    "stored.");
    }
    s.bitCount = putColourFields(c, kJ2kEncoderFields, u32(im.columns) * 3);
  } else if (startsWith(im.photometric, "MONOCHROME") || startsWith(im.photometric, "PALETTE")) {
    s.bitCount = putGreyFields(c, kJ2kEncoderFields, false);
  } else {
    return refuse(logName, "Unsupported photometric interpretation %s.", im.photometric);
  }
  s.rowBytes = recordGet<uint32_t>(c.record.get(), j2k::kRowBytes);
  // Lossy only for JPEG_2000, and only when the setting asks; JPEG_2000_LOSSLESS_ONLY stays
  // lossless whatever the setting.
  const bool lossy = im.transferSyntax == JPEG_2000 &&
                     qv::core::boolSetting(BoolSetting::COMPRESSION_WHEN_J2K_USE_LOSSY);
  if (!lossy) {
    put<uint32_t>(c, j2k::kLossless, 1);
  } else {
    put<uint32_t>(c, j2k::kLossless, 0);
    if (qv::core::boolSetting(BoolSetting::COMPRESSION_J2K_LOSSY_USE_QUALITY)) {
      // Quality scales with the bits the record holds: 12-bit grey with a quality setting of 10
      // gives 12 * 100 * 10 = 12000, and colour uses 24.
      const uint32_t bits = recordGet<uint8_t>(c.record.get(), j2k::kBits);
      put<uint32_t>(
          c, j2k::kQuality,
          bits * 100 * u32(qv::core::intSetting(IntSetting::COMPRESSION_J2K_LOSSY_QUALITY)));
    } else {
      // The ratio is at least 1, so the division is defined. The product is taken in 64 bits and
      // capped to fit the u32 field. For example, 512 by 512, one 16-bit sample, ratio 10: 512 *
      // 512 * 1 * 16 / 8 = 524288, divided by 10 gives 52428.
      const int ratio = std::max(1, qv::core::intSetting(IntSetting::COMPRESSION_J2K_LOSSY_RATIO));
      const uint64_t target = uint64_t(u32(im.rows)) * u32(im.columns) * u32(im.samplesPerPixel) *
                              u32(im.bitsAllocated) / 8 / u32(ratio);
      put<uint32_t>(c, j2k::kTargetBytes,
                    static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX)));
    }
  }
  return QV_NORMAL_COMPLETION;
}

int fillJpegLsCompression(CodecContext& c, SetupResult& s, const char* logName) {
  const ImageAttributes& im = c.image;
  s.opcode = kJpegLsEncode;
  s.loadFailure = "Failed to load Pictura opcode OP_JLSP (error: %d).";
  put<uint8_t>(c, field::kMinorVersion, 2);
  put<uint32_t>(c, field::kJpegLsOption, 1);
  orBits<uint8_t>(c, lossless::kFlags, 1);
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  if (im.pixelRepresentation == 1) orBits<uint8_t>(c, lossless::kFlags, lossless::kFlagSigned);
  put<int32_t>(c, lossless::kColumns, im.columns);
  put<int32_t>(c, lossless::kRows, im.rows);
  // Only the lossy syntax writes kNear; lossless leaves the field as it was.
  if (im.transferSyntax == JPEG_LS_LOSSY)
    put<uint32_t>(c, lossless::kNear, kJpegLsNearLosslessError);
  // Only an RGB prefix counts as colour here; YBR photometrics are refused.
  if (startsWith(im.photometric, "RGB")) {
    if (!isEightBitRgb(im)) {
      return refuse(logName,
                    "JPEG-LS: RGB requires 3 samples per pixel, 8 bits allocated and 8 bits "
                    "stored.");
    }
    s.bitCount = putColourFields(c, kJpegLsEncoderFields, u32(im.columns) * 3);
    put<uint16_t>(c, field::kBitCount, 24);
    put<uint32_t>(c, field::kImageSize, u32(im.rows) * u32(im.columns) * 3);
    put<uint32_t>(c, field::kCompression, 0);
    // Planar configuration 0 (pixel-interleaved) gives 2, sample interleave; any other value gives
    // 0, none.
    put<uint32_t>(c, lossless::kInterleave, im.planarConfiguration == 0 ? 2 : 0);
  } else if (startsWith(im.photometric, "MONOCHROME")) {
    s.bitCount = putGreyFields(c, kJpegLsEncoderFields, false);
    // The record's bit count is raised to 16 only for containers over 8 bits; otherwise the field
    // is left unwritten.
    if (im.bitsAllocated > 8) put<uint16_t>(c, field::kBitCount, 16);
    put<uint32_t>(c, lossless::kInterleave, 0);
  } else {
    return refuse(logName, "Unsupported photometric interpretation %s.", im.photometric);
  }
  s.rowBytes = recordGet<uint32_t>(c.record.get(), lossless::kRowBytes);
  return QV_NORMAL_COMPLETION;
}

// 10-bit JPEG: decoded samples above 1023 are held at 1023.
void tenBitTable(CodecContext& c) {
  c.valueTable.resize(4096);
  for (int i = 0; i < 4096; ++i) c.valueTable[i] = static_cast<uint16_t>(std::min(i, 1023));
  put<const uint16_t*>(c, field::kValueTable, c.valueTable.data());
}

// The branches follow the photometric first; bits stored matters only for grey. A grey depth other
// than 8, 10, 12 or 16 gets only the grey-out flag and bit count 8.
void fillJpegDecompression(CodecContext& c, SetupResult& s) {
  const ImageAttributes& im = c.image;
  s.opcode = kJpegDecode;
  s.loadFailure = "failed to load Pictura opcode OP_SE2DPLUS (error: %d).";
  orBits<uint32_t>(c, jpeg::kFlags, 0x8200);
  orBits<uint32_t>(c, jpeg::kFlags2, 0x40);
  // A 4:2:2 codestream flagged ybrFullFromOdd422 is decoded through the 24-bit three-channel path
  // like RGB.
  if (startsWith(im.photometric, "RGB") || im.ybrFullFromOdd422) {
    put<uint32_t>(c, jpeg::kOutBitCount, 24);
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagRgb);
    put<uint32_t>(c, jpeg::kOutRowBytes, u32(im.columns) * 3);
    // YCbCr from a 4:2:2 codestream is given as stored, each pixel's
    // chroma its own.
    if (rgbTransformToYbr() && !im.ybrFullFromOdd422) {
      put<uint32_t>(c, jpeg::kColourTransform, 1);
    }
    s.bitCount = 24;
  } else if (startsWith(im.photometric, "YBR_FULL_422")) {
    put<uint32_t>(c, jpeg::kOutBitCount, 16);
    orBits<uint32_t>(c, jpeg::kFlags2, 3);
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagYuy2Out);
    put<uint32_t>(c, jpeg::kInRowBytes, 1);
    put<uint32_t>(c, jpeg::kYuy2Code, fourCharacters("YUY2"));
    put<uint32_t>(c, jpeg::kOutRowBytes, u32(im.columns) * 2);
    s.bitCount = 16;
  } else {
    orBits<uint32_t>(c, jpeg::kFlags, jpeg::kFlagGreyOut);
    s.bitCount = 8;
    if (im.bitsStored == 8) {
      put<uint32_t>(c, jpeg::kOutBitCount, 8);
      put<uint32_t>(c, jpeg::kOutRowBytes, u32(im.columns));
      put<uint32_t>(c, jpeg::kMaxValue, 256);
    } else if (im.bitsStored == 10 || im.bitsStored == 12 || im.bitsStored == 16) {
      put<uint32_t>(c, jpeg::kOutBitCount, 16);
      put<uint32_t>(c, jpeg::kOutRowBytes, u32(im.columns) * 2);
      if (im.bitsStored == 10) {
        tenBitTable(c);
      } else {
        put<uint32_t>(c, jpeg::kMaxValue, im.bitsStored == 12 ? 4096u : 65536u);
      }
      s.bitCount = 16;
    }
  }
}

void fillLosslessJpegDecompression(CodecContext& c, SetupResult& s) {
  const ImageAttributes& im = c.image;
  s.opcode = kLosslessJpegDecode;
  s.loadFailure = "Failed to load Pictura opcode OP_LIE3PLUS (error: %d).";
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  // A negative setting leaves the end-marker tolerance flags untouched; 0 and positive values each
  // set a different flag.
  const int suffix = qv::core::intSetting(IntSetting::IGNORE_JPEG_BAD_SUFFIX);
  if (suffix >= 0) orBits<uint32_t>(c, lossless::kJpegFlags, suffix == 0 ? 0x200000u : 0x80000u);
  s.bitCount = 8;
  // A frame size is taken only when rows, columns and bits allocated are all known.
  const bool sized = im.rows != 0 && im.columns != 0 && im.bitsAllocated != 0;
  uint64_t rowBytes = 0;
  if (startsWith(im.photometric, "RGB") || equals(im.photometric, "YBR_FULL")) {
    put<uint8_t>(c, lossless::kBits, 24);
    put<uint8_t>(c, lossless::kChannelCode, 4);
    orBits<uint8_t>(c, lossless::kFlags, lossless::kFlagColour);
    // Computed in 64 bits: 640 columns of 8-bit RGB give 1 * 640 * 3 = 1920 bytes a row.
    rowBytes = uint64_t(u32(im.bitsAllocated / 8)) * u32(im.columns) * 3;
  } else {
    put<uint8_t>(c, lossless::kBits, static_cast<uint8_t>(im.bitsStored));
    rowBytes = uint64_t(u32(im.bitsAllocated / 8)) * u32(im.columns);
    if (im.bitsStored <= 8 && im.bitsAllocated > 8) {
      orBits<uint8_t>(c, lossless::kFlags, lossless::kFlagWideContainer);
      put<uint32_t>(c, lossless::kRowBytes, static_cast<uint32_t>(rowBytes));
    }
  }
  // The decompressor reads this field back as the minimum output room when the dispatcher asks for
  // start input.
  put<uint32_t>(c, lossless::kLjpegOutRowBytes, static_cast<uint32_t>(rowBytes));
  // For example, 1920 bytes by 480 rows gives 921600. A zero product or one past UINT32_MAX leaves
  // frameSize unchanged. This value becomes kImageSize and is the length the decompressor pads a
  // short scan up to.
  const uint64_t frame = rowBytes * u32(im.rows);
  if (sized && frame > 0 && frame <= UINT32_MAX) c.frameSize = static_cast<uint32_t>(frame);
}

// Colour covers RGB, YBR_ICT and YBR_RCT prefixes and exact "YBR_FULL", with row bytes from bits
// allocated and no 8-bit check. Grey takes MONOCHROME prefixes and exactly "PALETTE COLOR".
int fillJ2kDecompression(CodecContext& c, SetupResult& s, const char* logName) {
  const ImageAttributes& im = c.image;
  s.opcode = kJ2kDecode;
  s.loadFailure = "Failed to load Pictura opcode OP_J2KE (error: %d).";
  put<int64_t>(c, field::kThreads, threadSetting());
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  orBits<uint8_t>(c, j2k::kFlags, 1);
  orBits<uint32_t>(c, j2k::kFlags2, 0x40 | 0x20000000);
  if (startsWith(im.photometric, "RGB") || startsWith(im.photometric, "YBR_ICT") ||
      startsWith(im.photometric, "YBR_RCT") || equals(im.photometric, "YBR_FULL")) {
    s.bitCount =
        putColourFields(c, kJ2kDecoderFields, u32(im.bitsAllocated / 8) * u32(im.columns) * 3);
  } else if (startsWith(im.photometric, "MONOCHROME") || equals(im.photometric, "PALETTE COLOR")) {
    s.bitCount = putGreyFields(c, kJ2kDecoderFields, decodesSigned(im));
  } else {
    return refuse(logName, "Unsupported photometric interpretation %s.", im.photometric);
  }
  return QV_NORMAL_COMPLETION;
}

// Like the encoder, only an RGB prefix that passes isEightBitRgb counts as colour; signedness
// follows decodesSigned.
int fillJpegLsDecompression(CodecContext& c, SetupResult& s, const char* logName) {
  const ImageAttributes& im = c.image;
  s.opcode = kJpegLsDecode;
  s.loadFailure = "Failed to load Pictura opcode OP_JLSE (error: %d).";
  orBits<uint32_t>(c, field::kRequestFlags, 2);
  orBits<uint8_t>(c, lossless::kFlags, 1);
  if (startsWith(im.photometric, "RGB")) {
    if (!isEightBitRgb(im)) {
      return refuse(logName,
                    "JPEG-LS: RGB requires 3 samples per pixel, 8 bits allocated and 8 bits "
                    "stored.");
    }
    s.bitCount = putColourFields(c, kJpegLsDecoderFields, u32(im.columns) * 3);
  } else if (startsWith(im.photometric, "MONOCHROME")) {
    s.bitCount = putGreyFields(c, kJpegLsDecoderFields, decodesSigned(im));
  } else {
    return refuse(logName, "Unsupported photometric interpretation %s.", im.photometric);
  }
  return QV_NORMAL_COMPLETION;
}

// Declared here because the public fill functions below call them before their definitions.
int fillCompressionFields(CodecContext& c, SetupResult& s, const char* logName);
int fillDecompressionFields(CodecContext& c, SetupResult& s, const char* logName);

}  // namespace

// Writes s.opcode whatever the fill returned, then hands back the fill's status.
int fillCompressionRecord(CodecContext& c, SetupResult& s, const char* logName) {
  const int status = fillCompressionFields(c, s, logName);
  put<int32_t>(c, field::kOpcode, s.opcode);
  return status;
}

// frameSize is written in this file only by the lossless JPEG path; the header's field comment
// reads 0 in kImageSize as unknown.
int fillDecompressionRecord(CodecContext& c, SetupResult& s, const char* logName) {
  const int status = fillDecompressionFields(c, s, logName);
  put<int32_t>(c, field::kOpcode, s.opcode);
  // The frame the attributes give: the dispatcher refuses a codestream that
  // declares another before it allocates anything for it.
  put<uint32_t>(c, field::kImageSize, c.frameSize);
  return status;
}

namespace {

int fillCompressionFields(CodecContext& c, SetupResult& s, const char* logName) {
  switch (c.image.transferSyntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4:
      return fillJpegCompression(c, s, logName);
    case JPEG_LOSSLESS_HIER_14:
      return fillLosslessJpegCompression(c, s);
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000:
      return fillJ2kCompression(c, s, logName);
    case JPEG_LS_LOSSLESS:
    case JPEG_LS_LOSSY:
      return fillJpegLsCompression(c, s, logName);
    default:
      return unsupportedSyntax(logName, c.image.transferSyntax);
  }
}

// The JPEG and lossless JPEG fillers have no failure path, so their cases report success
// themselves.
int fillDecompressionFields(CodecContext& c, SetupResult& s, const char* logName) {
  switch (c.image.transferSyntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4:
      fillJpegDecompression(c, s);
      return QV_NORMAL_COMPLETION;
    case JPEG_LOSSLESS_HIER_14:
      fillLosslessJpegDecompression(c, s);
      return QV_NORMAL_COMPLETION;
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000:
      return fillJ2kDecompression(c, s, logName);
    case JPEG_LS_LOSSLESS:
    case JPEG_LS_LOSSY:
      return fillJpegLsDecompression(c, s, logName);
    default:
      return unsupportedSyntax(logName, c.image.transferSyntax);
  }
}

}  // namespace

// Clamps to between 4096 bytes and 64 MiB: 100 gives 4096, one million stays as it is, and 200 MiB
// gives 67108864.
std::size_t cappedBufferSize(uint64_t wanted) {
  return static_cast<std::size_t>(std::clamp<uint64_t>(wanted, 4096, uint64_t{64} << 20));
}

// A compile-time constant from C++20's std::endian; a mixed-endian host counts as not big-endian.
bool hostIsBigEndian() {
  return std::endian::native == std::endian::big;
}

}  // namespace qv::compression::pictura

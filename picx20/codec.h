// The codecs behind libpicx20.so: whole-frame encode and decode over the
// Debian codec libraries, and the codestream scanner that finds where a
// frame's codestream ends (the request protocol has no end-of-input signal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picx {

// Statuses written into the request record (0 is success).
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNoMemory = -1000;
inline constexpr int kStatusBadEnd = -1008;  // image complete, end marker bad or missing
inline constexpr int kStatusBadData = -1011;
inline constexpr int kStatusEndOfData = -1013;
inline constexpr int kStatusBadParameters = -1020;
inline constexpr int kStatusNotBaseline = -1101;
inline constexpr int kStatusOpcode = -1501;     // request before init, unknown opcode
inline constexpr int kStatusShortScan = -1562;  // lossless scan ended before its last row
inline constexpr int kStatusNotJ2k = -2500;
inline constexpr int kStatusBadMarker = -2501;
inline constexpr int kStatusUnexpected = -9000;

enum class Colour {
  kGrey,      // one component
  kRgb,       // three components kept as they are
  kRgbToYcc,  // RGB in memory, YCbCr 4:2:2 in the codestream (and back)
  kYuy2,      // Y0 Cb Y1 Cr in memory, YCbCr 4:2:2 in the codestream, no conversion
};

// One frame in memory: interleaved samples, little-endian when two bytes wide.
struct Layout {
  int width = 0;
  int height = 0;
  int components = 1;
  int precision = 8;       // bits per sample in the codestream
  int bytesPerSample = 1;  // 1 or 2 in memory
  bool isSigned = false;   // two's complement samples of `precision` bits
  Colour colour = Colour::kGrey;
  // Bytes of one pixel in memory: Y0 Cb Y1 Cr carries two pixels in four.
  std::size_t pixelBytes() const {
    return colour == Colour::kYuy2 ? 2 : static_cast<std::size_t>(components) * bytesPerSample;
  }
  std::size_t frameBytes() const { return static_cast<std::size_t>(width) * height * pixelBytes(); }
};

struct EncodeOptions {
  bool lossless = false;
  int quality = 85;           // JPEG quality 1..100
  int nearLossless = 0;       // JPEG-LS NEAR
  bool planarJpegLs = false;  // JPEG-LS interleave "none"
  double j2kRatio = 0;        // JPEG 2000 lossy: compression ratio, or
  double j2kPsnr = 0;         // target PSNR in dB
  int j2kProgression = 0;     // OpenJPEG's progression order (0 LRCP, 1 RLCP, ...)
  int j2kResolutions = 0;     // 0: by image size
  int threads = 1;
};

// What the caller wants back from a decode.  `layout` gives the memory form:
// its width, height and precision are filled from the codestream.
struct DecodeRequest {
  Layout layout;
  // The bytes of the frame the caller expects in that form (0: not given).
  // A codestream declaring another frame is refused before anything is
  // allocated for it.
  std::size_t frameBytes = 0;
  bool complete = true;                  // the codestream's end is known
  const uint16_t* valueTable = nullptr;  // maps decoded samples (4096 entries)
  int threads = 1;
};

// Whether a codestream's frame of `width` x `height` pixels, in the memory
// form asked for, is the frame the caller expects (any frame when it gave
// no size).  Decoders ask before sizing anything by the codestream.
inline bool isExpectedFrame(const DecodeRequest& request, uint64_t width, uint64_t height) {
  if (request.frameBytes == 0) return true;
  const uint64_t expected = request.frameBytes;
  const uint64_t pixel = request.layout.pixelBytes();
  if (width == 0 || height == 0 || pixel == 0) return false;
  if (width > expected / pixel || height > expected / (width * pixel)) return false;
  return width * height * pixel == expected;
}

enum class Outcome { kDone, kNeedMore, kFailed };

// Where a decoder writes its frame: memory it asks for once the codestream
// gives the frame's size.  The memory holds anything until the decoder has
// written it, and the decoder writes every byte of it when it succeeds.
class FrameOut {
 public:
  // `bytes` of writable memory, or nullptr when there is no room.
  virtual uint8_t* frame(std::size_t bytes) = 0;

 protected:
  ~FrameOut() = default;
};

// A frame into a vector, resized to the frame.
class VectorOut final : public FrameOut {
 public:
  explicit VectorOut(std::vector<uint8_t>& out) : out_(out) {}
  uint8_t* frame(std::size_t bytes) override {
    out_.resize(bytes);
    return out_.data();
  }

 private:
  std::vector<uint8_t>& out_;
};

struct DecodeResult {
  Outcome outcome = Outcome::kFailed;
  int status = kStatusOk;  // with kDone: 0, kStatusBadEnd or kStatusShortScan
};

// Header facts of a codestream: enough to choose a decoder and size a frame.
struct StreamInfo {
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;
  bool lossless = false;  // JPEG process 14
};

enum class Family { kJpeg, kJpegLs, kJ2k };

// The offset just past the codestream's end marker; 0 while it has not come,
// -1 when the bytes cannot be the start of such a codestream.
std::ptrdiff_t codestreamEnd(Family family, const uint8_t* data, std::size_t size);
// Reads the frame header; false when none is found in the bytes given.
bool readStreamInfo(Family family, const uint8_t* data, std::size_t size, StreamInfo& info);
// The columns of a JP2 file's palette: each index sample becomes that many
// components when decoded.  0 when the bytes are no JP2 file or it has none.
int jp2PaletteColumns(const uint8_t* data, std::size_t size);

// JPEG: 8-bit lossy on libjpeg-turbo, 12-bit lossy and lossless on the IJG
// builds for 8, 12 and 16 bits, picked by the codestream's precision.
int encodeJpeg(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
               std::vector<uint8_t>& out);
DecodeResult decodeJpeg(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                        std::vector<uint8_t>& out);
DecodeResult decodeJpeg(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                        FrameOut& out);

int encodeJpegLs(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
                 std::vector<uint8_t>& out);
DecodeResult decodeJpegLs(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                          std::vector<uint8_t>& out);
DecodeResult decodeJpegLs(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                          FrameOut& out);

int encodeJ2k(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
              std::vector<uint8_t>& out);
DecodeResult decodeJ2k(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                       std::vector<uint8_t>& out);
DecodeResult decodeJ2k(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                       FrameOut& out);

// Sample access shared by the codecs.
inline int32_t readSample(const uint8_t* p, int bytesPerSample) {
  return bytesPerSample == 1 ? p[0] : static_cast<int32_t>(p[0] | (p[1] << 8));
}
inline void writeSample(uint8_t* p, int bytesPerSample, int32_t value) {
  p[0] = static_cast<uint8_t>(value);
  if (bytesPerSample == 2) p[1] = static_cast<uint8_t>(value >> 8);
}
// Sign-extends a `precision`-bit pattern.
inline int32_t signExtend(int32_t value, int precision) {
  const int32_t mask = precision >= 32 ? -1 : static_cast<int32_t>((1u << precision) - 1);
  value &= mask;
  if (precision < 32 && (value & (1 << (precision - 1))) != 0) value -= (1 << precision);
  return value;
}

}  // namespace picx

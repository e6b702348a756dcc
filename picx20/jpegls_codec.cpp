// JPEG-LS over CharLS.  CharLS holds samples of up to 8 bits in one byte
// and wider ones in two; with interleave "none" it wants the components one
// plane after another.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "charls_library.h"
#include "codec.h"
#include "compression/spare_buffers.h"

namespace picx {
namespace {

using EncoderPointer =
    std::unique_ptr<charls_jpegls_encoder, decltype(CharlsFunctions::encoderDestroy)>;
using DecoderPointer =
    std::unique_ptr<charls_jpegls_decoder, decltype(CharlsFunctions::decoderDestroy)>;

int charlsBytes(int precision) {
  return precision <= 8 ? 1 : 2;
}

// Copies `count` samples of `bytes` bytes (host order), each masked.
void maskSamples(const uint8_t* from, uint8_t* to, std::size_t count, int bytes, int32_t mask) {
  if (bytes == 1) {
    for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(from[i] & mask);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    uint16_t value;
    std::memcpy(&value, from + i * 2, 2);
    value = static_cast<uint16_t>(value & mask);
    std::memcpy(to + i * 2, &value, 2);
  }
}

// One encoding of `source` into `out`, sized by CharLS's estimate when
// `capacity` is 0; `out` holds the codestream on success, nothing else.
charls::jpegls_errc encodeInto(const CharlsFunctions& charls, const Layout& layout,
                               int nearLossless, int components, bool planar, const uint8_t* source,
                               std::size_t sourceBytes, std::size_t capacity,
                               std::vector<uint8_t>& out) {
  out.clear();
  EncoderPointer encoder(charls.encoderCreate(), charls.encoderDestroy);
  if (!encoder) return charls::jpegls_errc::not_enough_memory;
  charls_frame_info frame{static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height),
                          layout.precision, components};
  charls_jpegls_encoder* e = encoder.get();
  if (charls.encoderSetFrameInfo(e, &frame) != charls::jpegls_errc::success ||
      charls.encoderSetNearLossless(e, nearLossless) != charls::jpegls_errc::success ||
      charls.encoderSetInterleaveMode(
          e, components == 1
                 ? charls::interleave_mode::none
                 : (planar ? charls::interleave_mode::none : charls::interleave_mode::sample)) !=
          charls::jpegls_errc::success) {
    return charls::jpegls_errc::invalid_argument;
  }
  if (capacity == 0 && charls.encoderEstimatedSize(e, &capacity) != charls::jpegls_errc::success) {
    return charls::jpegls_errc::invalid_argument;
  }
  out.resize(capacity);
  charls::jpegls_errc result = charls.encoderSetDestination(e, out.data(), out.size());
  if (result == charls::jpegls_errc::success) {
    result = charls.encoderEncode(e, source, sourceBytes, 0);
  }
  std::size_t written = 0;
  if (result == charls::jpegls_errc::success) result = charls.encoderBytesWritten(e, &written);
  if (result != charls::jpegls_errc::success) {
    out.clear();
    return result;
  }
  out.resize(written);
  return result;
}

}  // namespace

int encodeJpegLs(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
                 std::vector<uint8_t>& out) {
  if (layout.precision < 2 || layout.precision > 16) return kStatusBadParameters;
  const CharlsFunctions* charls = charlsFunctions();
  if (charls == nullptr) return kStatusUnexpected;
  const int bytes = charlsBytes(layout.precision);
  const std::size_t samples = static_cast<std::size_t>(layout.width) * layout.height;
  const int components = layout.components;
  const bool planar = options.planarJpegLs && components > 1;
  const int32_t mask = (1 << layout.precision) - 1;
  // CharLS's form of the samples: its width, masked to the precision, and
  // planar for interleave "none".  The 8-bit interleaved case is used as is.
  qv::compression::BorrowedBuffer<std::vector<uint8_t>> converted;
  const uint8_t* source = pixels;
  if (planar || bytes != layout.bytesPerSample || layout.isSigned || layout.precision % 8 != 0) {
    converted->resize(samples * components * bytes);
    if (!planar && bytes == layout.bytesPerSample && std::endian::native == std::endian::little) {
      // Same width, same order: only the mask, a sample word at a time.
      maskSamples(pixels, converted->data(), samples * components, bytes, mask);
    } else {
      for (std::size_t i = 0; i < samples; ++i) {
        for (int c = 0; c < components; ++c) {
          const std::size_t from = (i * components + c) * layout.bytesPerSample;
          const std::size_t to = planar ? (c * samples + i) * bytes : (i * components + c) * bytes;
          writeSample(converted->data() + to, bytes,
                      readSample(pixels + from, layout.bytesPerSample) & mask);
        }
      }
    }
    source = converted->data();
  }
  // CharLS's estimate is the frame's own size and a header: enough for any
  // frame the codec makes smaller, too little for one it cannot (noise).
  // Such a frame is coded again into the worst case, every sample an escape
  // code of LIMIT = 2 * (precision + max(8, precision)) bits.
  const std::size_t limitBits = 2 * (layout.precision + std::max(8, layout.precision));
  const std::size_t worstCase = samples * components * ((limitBits + 7) / 8) + 4096;
  charls::jpegls_errc result = encodeInto(*charls, layout, options.nearLossless, components, planar,
                                          source, samples * components * bytes, 0, out);
  if (result == charls::jpegls_errc::destination_buffer_too_small) {
    result = encodeInto(*charls, layout, options.nearLossless, components, planar, source,
                        samples * components * bytes, worstCase, out);
  }
  switch (result) {
    case charls::jpegls_errc::success:
      return kStatusOk;
    case charls::jpegls_errc::not_enough_memory:
      return kStatusNoMemory;
    case charls::jpegls_errc::invalid_argument:
      return kStatusBadParameters;
    default:
      return kStatusBadData;
  }
}

DecodeResult decodeJpegLs(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                          std::vector<uint8_t>& out) {
  VectorOut frame(out);
  return decodeJpegLs(data, size, request, frame);
}

DecodeResult decodeJpegLs(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                          FrameOut& out) {
  DecodeResult result;
  const CharlsFunctions* charls = charlsFunctions();
  if (charls == nullptr) {
    result.status = kStatusUnexpected;
    return result;
  }
  result.status = kStatusBadData;
  DecoderPointer decoder(charls->decoderCreate(), charls->decoderDestroy);
  if (!decoder) {
    result.status = kStatusNoMemory;
    return result;
  }
  charls_jpegls_decoder* d = decoder.get();
  charls_frame_info frame{};
  charls::interleave_mode interleave = charls::interleave_mode::none;
  if (charls->decoderSetSource(d, data, size) != charls::jpegls_errc::success ||
      charls->decoderReadHeader(d) != charls::jpegls_errc::success ||
      charls->decoderFrameInfo(d, &frame) != charls::jpegls_errc::success ||
      charls->decoderInterleaveMode(d, &interleave) != charls::jpegls_errc::success) {
    return result;
  }
  const Layout& want = request.layout;
  // The header alone is read so far: a frame other than the one expected is
  // refused before its memory (or CharLS's) is asked for.
  if (frame.component_count != want.components || frame.bits_per_sample < 2 ||
      frame.bits_per_sample > 16 || !isExpectedFrame(request, frame.width, frame.height)) {
    result.status = kStatusBadParameters;
    return result;
  }
  const int bytes = charlsBytes(frame.bits_per_sample);
  const std::size_t samples = static_cast<std::size_t>(frame.width) * frame.height;
  const int components = frame.component_count;
  const bool planar = interleave == charls::interleave_mode::none && components > 1;
  const bool direct = !planar && bytes == want.bytesPerSample &&
                      !(want.isSigned && frame.bits_per_sample < 16 && bytes == 2);
  const std::size_t decodedBytes = samples * components * bytes;
  qv::compression::BorrowedBuffer<std::vector<uint8_t>> decoded;
  uint8_t* target = nullptr;
  if (direct) {
    target = out.frame(decodedBytes);
  } else {
    decoded->resize(decodedBytes);
    target = decoded->data();
  }
  if (target == nullptr) {
    result.status = kStatusNoMemory;
    return result;
  }
  if (charls->decoderDecode(d, target, decodedBytes, 0) != charls::jpegls_errc::success) {
    return result;
  }
  if (!direct) {
    uint8_t* const frameBytes = out.frame(samples * components * want.bytesPerSample);
    if (frameBytes == nullptr) {
      result.status = kStatusNoMemory;
      return result;
    }
    for (std::size_t i = 0; i < samples; ++i) {
      for (int c = 0; c < components; ++c) {
        const std::size_t from = planar ? (c * samples + i) * bytes : (i * components + c) * bytes;
        int32_t value = readSample(decoded->data() + from, bytes);
        if (want.isSigned && want.bytesPerSample == 2 && frame.bits_per_sample < 16) {
          value = signExtend(value, frame.bits_per_sample);
        }
        writeSample(frameBytes + (i * components + c) * want.bytesPerSample, want.bytesPerSample,
                    value);
      }
    }
  }
  result.outcome = Outcome::kDone;
  result.status = request.complete ? kStatusOk : kStatusBadEnd;
  return result;
}

}  // namespace picx

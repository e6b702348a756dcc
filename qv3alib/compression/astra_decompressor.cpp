// The JPEG 2000 library decompressor: compressed pieces are gathered until
// the frame's end marker shows (or the last call), then the frame is decoded
// once by one call sequence of the library.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/astra_adapter.h"
#include "compression/codec_adapters.h"
#include "qv3msg.h"

namespace {

using namespace qv::compression::astra;
using namespace qv::asj2k;

constexpr const char* kName = "QVI_AstraDecompressor";
// First reservation of the input buffer, 128 KiB.
constexpr std::size_t kFirstInputRoom = 131072;

int failWith(const char* text) {
  QVlog_Function(kName, QV_LOG_ERROR, "%s", text);
  return QV_CALLBACK_CANNOT_COMPLY;
}

// True when the bytes FF D9 lie within the last ten bytes of the piece.
bool endsFrame(const uint8_t* data, uint32_t length) {
  // Only the last ten bytes are scanned, and both bytes of the marker must lie in the piece. A
  // 4-byte piece is scanned from 0; a 100-byte piece is scanned from 90.
  const uint32_t from = length > 10 ? length - 10 : 0;
  for (uint32_t i = from; i + 1 < length; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD9) return true;
  }
  return false;
}

int append(CodecContext& c, const uint8_t* data, uint32_t length) {
  // This keeps the total at or below 0xFFFFFFFE so that the uint32_t cast of the size in
  // QVI_AstraDecompressor holds. A size of 0xFFFFFFF0 plus 0x20 more bytes is refused.
  if (length > 0xFFFFFFFEu - c.input.size()) {
    QVlog_Function(kName, QV_LOG_ERROR, "Failed to (re)allocate input buffer, size: %lu",
                   static_cast<unsigned long>(length + c.input.capacity()));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  try {
    if (c.input.capacity() == 0) {
      // The first reservation is the largest of the piece, 128 KiB and an eighth of the frame. A
      // 4194304-byte frame reserves 524288 bytes, so most compressed frames need no regrowth.
      c.input.reserve(std::max<std::size_t>(
          {static_cast<std::size_t>(length), kFirstInputRoom, c.image.frameSize / 8}));
    }
    c.input.insert(c.input.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    QVlog_Function(kName, QV_LOG_ERROR, "Failed to (re)allocate input buffer, size: %lu",
                   static_cast<unsigned long>(length + c.input.capacity()));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

// The decoded frame must be the image the attributes describe.
int checkDecoded(CodecContext& c, int rows, int columns, int channels, int bits) {
  const qv::compression::ImageAttributes& a = c.image;
  if (rows != a.rows || columns != a.columns) return failWith("Image size error.");
  // The reported bit depth must lie between 1 and bits allocated; a 12-bit result fits a 16-bit
  // allocation.
  if (channels != a.samplesPerPixel || bits < 1 || bits > a.bitsAllocated) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Decoded image has %d channels of %d bits; the attributes give %d of %d bits "
                   "allocated.",
                   channels, bits, a.samplesPerPixel, a.bitsAllocated);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

int decodeFrame(const Functions& f, CodecContext& c, const uint8_t* data, uint32_t length) {
  const qv::compression::ImageAttributes& a = c.image;
  // This step runs before any library call and its failure ends the attempt; a.ybrFullFromOdd422,
  // read further down, is consulted only after it.
  int status = qv::compression::decodeOddYbrFull422AsYbrFull(c.image);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = f.create(&c.handle);
  if (status != 0) {
    c.handle = nullptr;
    return callFailed(c, kName, 20, "as_j2k_create", status);
  }
  status = f.setInputImage(c.handle, data, length);
  if (status != 0) return callFailed(c, kName, 21, "as_j2k_set_input_image", status);
  int columns = 0, rows = 0, bits = 0, channels = 0;
  status = f.getInputImageInfo(c.handle, &columns, &rows, &bits, &channels);
  if (status != 0) return callFailed(c, kName, 22, "as_j2k_get_input_image_info", status);
  // Size is checked against the codestream header before decoding, and again by checkDecoded on
  // what the library returns.
  if (columns != a.columns || rows != a.rows) return failWith("Image size error.");
  const bool j2k = isJ2kSyntax(a.transferSyntax);
  // J2K syntaxes set the J2K decoding option to 4. Other syntaxes set the wide-sample option only
  // at 13 bits or more, so a 16-bit lossless JPEG sets it and an 8-bit one sets nothing.
  if (j2k || bits >= 13) {
    status = j2k ? f.setInternalOption(c.handle, kOptionJ2kDecoding, 4)
                 : f.setInternalOption(c.handle, kOptionWideSamples, 1);
    if (status != 0) return callFailed(c, kName, 23, "as_j2k_set_internal_option", status);
  }
  status = f.setOutputType(c.handle, kTypeRaw);
  if (status != 0) return callFailed(c, kName, 24, "as_j2k_set_output_type", status);
  void* output = nullptr;
  uint32_t outputLength = 0;
  // The library overwrites rows, columns, channels and bits with the values of the decoded output.
  status = f.getOutputImageRawEx(c.handle, &output, &outputLength, &rows, &columns, &channels,
                                 &bits, a.bitsAllocated * a.samplesPerPixel,
                                 a.planarConfiguration == 0 ? 1 : 0);
  if (status != 0) return callFailed(c, kName, 25, "as_j2k_get_output_image_raw_ex", status);
  // The buffer is recorded before any check, so that dropAttempt can release it when a check
  // fails.
  c.libraryOutput = output;
  c.outputLength = outputLength;
  status = checkDecoded(c, rows, columns, channels, bits);
  if (status != QV_NORMAL_COMPLETION) return status;
  const uint32_t expected = a.frameSize;
  if (std::strcmp(a.photometric, "YBR_FULL_422") == 0) {
    // The library returns 3 bytes per pixel here, and the in-place conversion must leave frameSize
    // bytes. A 4-column, 2-row image gives 24 bytes, which must become 16.
    if (a.samplesPerPixel != 3 || a.bitsAllocated != 8 || outputLength % 3 != 0) {
      QVlog_Function(kName, QV_LOG_INFO,
                     "Unexpected data for decompressed YBR_FULL_422 data. Expected: %lu, "
                     "actual: %lu",
                     static_cast<unsigned long>(outputLength / 3 * 2),
                     static_cast<unsigned long>(outputLength));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    c.outputLength = QVI_RgbToYbrFull422(static_cast<uint8_t*>(output), outputLength);
  } else if (a.ybrFullFromOdd422) {
    // The odd-width case is converted in place without changing its length.
    QVI_RgbToYbrFull(static_cast<uint8_t*>(output), outputLength);
  }
  // Whatever conversion ran, the final length must equal frameSize exactly.
  if (c.outputLength != expected) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Unexpected data size returned by %s. Expected: %lu, actual: %lu",
                   "as_j2k_get_output_image_raw_ex", static_cast<unsigned long>(expected),
                   static_cast<unsigned long>(c.outputLength));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  if (j2k) {
    int decoder = 0;
    status = f.getInputJ2kDecoderStatus(c.handle, &decoder);
    if (status != 0) {
      return callFailed(c, kName, 26, "as_j2k_get_input_j2k_decoder_status", status);
    }
    // For J2K, a decode that the library does not report as kDecoderFull is refused, even at the
    // right size.
    if (decoder != kDecoderFull) {
      QVlog_Function(kName, QV_LOG_ERROR, "Decoder status is not 'full decode': %ld.",
                     static_cast<long>(decoder));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// Drops what a failed decode left, so that a later call can try again.
void dropAttempt(const Functions& f, CodecContext& c) {
  // Both the output and the handle are dropped, so the next decodeFrame starts with a fresh
  // create.
  releaseOutput(f, c, kName);
  if (c.handle != nullptr) {
    const int status = f.destroy(c.handle);
    if (status != 0) callFailed(c, kName, 27, "as_j2k_destroy", status);
    c.handle = nullptr;
  }
}

}  // namespace

int QVI_AstraDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release) {
  const Functions* functions = nullptr;
  CodecContext* entry = nullptr;
  const int entered =
      enterCall(kName, messageId, context, {inputLength, input, outputLength, output}, first,
                release, &functions, &entry);
  if (entered != QV_NORMAL_COMPLETION || entry == nullptr) return entered;
  CodecContext& c = *entry;
  const auto* data = static_cast<const uint8_t*>(input);
  // Once the frame went out, later input (padding, the closing call) is
  // not decoded again.
  if (c.frameDelivered) return QV_NORMAL_COMPLETION;
  // When one call carries the whole value, it is decoded from the caller's bytes without copying.
  const bool inPlace = first && last;
  if (!inPlace && inputLength > 0) {
    const int status = append(c, data, inputLength);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const uint8_t* gathered = inPlace ? data : c.input.data();
  const uint32_t gatheredLength = inPlace ? inputLength : static_cast<uint32_t>(c.input.size());
  // With nothing gathered, no decode is tried.
  if (gatheredLength == 0) return QV_NORMAL_COMPLETION;
  // Before the last call, decoding is tried only when the piece just given has an end marker in
  // its tail. Empty pieces and pieces without the marker only accumulate.
  if (!last && (inputLength == 0 || !endsFrame(data, inputLength))) return QV_NORMAL_COMPLETION;
  const int status = decodeFrame(*functions, c, gathered, gatheredLength);
  if (status != QV_NORMAL_COMPLETION) {
    // The failed attempt is cleared so that the last call can decode the same gathered bytes
    // again.
    dropAttempt(*functions, c);
    return last ? status : QV_NORMAL_COMPLETION;  // an early attempt is tried again at the end
  }
  // After a successful decode, every later call returns at once.
  c.frameDelivered = true;
  if (outputLength != nullptr) *outputLength = c.outputLength;
  // The caller gets the library's buffer, which stays held in the context.
  if (output != nullptr) *output = c.libraryOutput;
  return QV_NORMAL_COMPLETION;
}

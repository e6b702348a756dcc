// The JPEG 2000 library compressor: a native frame is gathered whole, then
// coded by one call sequence of the library.
#include <cstring>
#include <new>

#include "compression/astra_adapter.h"
#include "compression/codec_adapters.h"
#include "qv3msg.h"

namespace {

using namespace qv::compression::astra;
using namespace qv::asj2k;

// Source name for every log line of the compressor; it is also passed to callFailed and
// releaseOutput.
constexpr const char* kName = "QVI_AstraCompressor";

// Logs the text as an error and returns the given status, which defaults to
// QV_CALLBACK_CANNOT_COMPLY, so a caller can log and return in one statement.
int failWith(const char* text, int status = QV_CALLBACK_CANNOT_COMPLY) {
  QVlog_Function(kName, QV_LOG_ERROR, "%s", text);
  return status;
}

// Appends a piece to the owned frame; a surplus past the frame size fails,
// but for the pad byte that makes an odd frame's value even, which is
// dropped.
int gather(CodecContext& c, const uint8_t* data, uint32_t length) {
  const uint32_t frameSize = c.image.frameSize;
  // For an odd frame of 5 bytes with 3 already gathered, a piece of 3 is cut to 2, so the one pad
  // byte is dropped instead of refused. The check below keeps gathered at or under frameSize, so
  // frameSize - c.gathered cannot wrap.
  if (frameSize % 2 != 0 && length == frameSize - c.gathered + 1) --length;
  if (length > frameSize - c.gathered) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Compressor was given more data than the frame holds: %lu bytes past %lu.",
                   static_cast<unsigned long>(length - (frameSize - c.gathered)),
                   static_cast<unsigned long>(frameSize));
    return QV_CANNOT_COMPLY;
  }
  // The buffer is sized to the whole frame on the first piece only, and later pieces are copied at
  // the gathered offset. If resize throws, frame stays empty and the next call tries again.
  if (c.frame.empty()) {
    try {
      c.frame.resize(frameSize);
    } catch (const std::bad_alloc&) {
      return failWith("Failed to allocate memory for the frame buffer.", QV_CANNOT_COMPLY);
    }
  }
  // The copy is skipped for an empty piece, so data is not read then.
  if (length > 0) std::memcpy(c.frame.data() + c.gathered, data, length);
  c.gathered += length;
  return QV_NORMAL_COMPLETION;
}

// The library codes the frame in the syntax's image type.
int codeFrame(const Functions& f, int messageId, CodecContext& c, const uint8_t* frame) {
  const qv::compression::ImageAttributes& a = c.image;
  // Bits per pixel are samples times bits allocated, and times bits stored: 3 samples of 8 bits
  // give 24 and 24. The last argument is 1 only for planar configuration 0, where the samples of a
  // pixel lie together.
  int status = f.setInputImageRawEx(
      c.handle, frame, a.rows, a.columns, a.samplesPerPixel, a.samplesPerPixel * a.bitsAllocated,
      a.samplesPerPixel * a.bitsStored, a.planarConfiguration == 0 ? 1 : 0);
  if (status != 0) return callFailed(c, kName, 1, "as_j2k_set_input_image_raw_ex", status);
  // For signed samples each channel gets the negated bits allocated, for example -16 for 16-bit
  // data.
  if (a.pixelRepresentation == 1) {
    for (int channel = 0; channel < a.samplesPerPixel; ++channel) {
      status = f.setInputRawChannelBpp(c.handle, channel, -a.bitsAllocated);
      if (status != 0) return callFailed(c, kName, 2, "as_j2k_set_input_raw_channel_bpp", status);
    }
  }
  const int syntax = a.transferSyntax;
  // J2K syntaxes other than JPEG_2000 keep ratio 0 and transform 1; only JPEG_2000 takes its ratio
  // from the modality and uses transform 0.
  if (isJ2kSyntax(syntax)) {
    float ratio = 0;
    int transform = 1;
    if (syntax == JPEG_2000) {
      char modality[17] = {};
      // Reads Modality (0008,0060) into 16 characters plus the terminator; any result other than 1
      // leaves the text empty for ratioForModality.
      if (QV_Get_Value_To_String(messageId, 0x00080060, sizeof modality, modality) != 1) {
        modality[0] = '\0';
      }
      ratio = ratioForModality(modality);
      transform = 0;
    }
    status = f.setOutputJ2kRatio(c.handle, ratio);
    if (status != 0) return callFailed(c, kName, 3, "as_j2k_set_output_j2k_ratio", status);
    status = f.setOutputJ2kProgressionOrder(c.handle, 1);
    if (status != 0) {
      return callFailed(c, kName, 4, "as_j2k_set_output_j2k_progression_order", status);
    }
    status = f.setOutputJ2kXform(c.handle, transform, -1);
    if (status != 0) return callFailed(c, kName, 5, "as_j2k_set_output_j2k_xform", status);
  } else if (syntax == JPEG_LOSSLESS_HIER_14) {
    status = f.setOutputJpgOptions(c.handle, -1);
    if (status != 0) return callFailed(c, kName, 6, "as_j2k_set_output_jpg_options", status);
  }
  void* output = nullptr;
  uint32_t length = 0;
  status =
      f.getOutputImageType(c.handle, isJ2kSyntax(syntax) ? kTypeJ2k : kTypeJpeg, &output, &length);
  if (status != 0) return callFailed(c, kName, 7, "as_j2k_get_output_image_type", status);
  // The coded bytes stay in the library's buffer. padToEven hands it to releaseOutput when it
  // replaces it with a padded copy.
  c.libraryOutput = output;
  c.outputLength = length;
  return QV_NORMAL_COMPLETION;
}

// An odd output gets one zero byte, in a buffer of the adapter's own.
int padToEven(const Functions& f, CodecContext& c) {
  // An even length is left as it is, so the caller then gets the library's buffer.
  if (c.outputLength % 2 == 0) return QV_NORMAL_COMPLETION;
  const uint32_t length = c.outputLength;
  // The detour path leaves libraryOutput null and fills ownedOutput, so either buffer can be the
  // source. For example, 1001 bytes become 1002 with a trailing zero.
  const uint8_t* from = c.libraryOutput != nullptr ? static_cast<const uint8_t*>(c.libraryOutput)
                                                   : c.ownedOutput.data();
  std::vector<uint8_t> padded;
  try {
    padded.resize(static_cast<std::size_t>(length) + 1);
  } catch (const std::bad_alloc&) {
    return failWith("Failed to allocate memory for output buffer.");
  }
  std::memcpy(padded.data(), from, length);
  padded[length] = 0;
  // The copy is made before releaseOutput, because from may point into the buffer being given up.
  releaseOutput(f, c, kName);
  c.ownedOutput.swap(padded);
  c.outputLength = length + 1;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_AstraCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                        uint32_t* outputLength, void** output, int first, int last, int release) {
  const Functions* functions = nullptr;
  CodecContext* entry = nullptr;
  const int entered =
      enterCall(kName, messageId, context, {inputLength, input, outputLength, output}, first,
                release, &functions, &entry);
  // enterCall sets up the context and handles release; any other status, or a null entry, is
  // passed straight back.
  if (entered != QV_NORMAL_COMPLETION || entry == nullptr) return entered;
  CodecContext& c = *entry;
  const auto* data = static_cast<const uint8_t*>(input);
  // A context codes one frame: once a handle exists, every later call fails.
  if (c.handle != nullptr) return failWith("The frame was already compressed.", QV_CANNOT_COMPLY);
  // A frame given whole in one call is coded from the caller's bytes.
  const bool inPlace = first && last && c.frame.empty() && inputLength == c.image.frameSize;
  // In place, the caller's bytes are used directly and nothing is copied into c.frame.
  if (!inPlace) {
    const int status = gather(c, data, inputLength);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // Calls before the last one only gather.
  if (!last) return QV_NORMAL_COMPLETION;
  // With a 1000-byte frame and 600 bytes gathered when last arrives, this fails and nothing is
  // coded.
  if (!inPlace && c.gathered != c.image.frameSize) {
    QVlog_Function(kName, QV_LOG_ERROR, "Compressor requires more data, only %d of %d received.",
                   static_cast<int>(c.gathered), static_cast<int>(c.image.frameSize));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const uint8_t* frame = inPlace ? data : c.frame.data();
  int status = functions->create(&c.handle);
  if (status != 0) {
    // The handle is reset to null so the context does not look coded after a failed create.
    c.handle = nullptr;
    return callFailed(c, kName, 0, "as_j2k_create", status);
  }
  // YBR_FULL_422 frames go through the file detour; all others are coded in memory.
  status = std::strcmp(c.image.photometric, "YBR_FULL_422") == 0
               ? compressYbrFull422(*functions, messageId, c, frame)
               : codeFrame(*functions, messageId, c, frame);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = padToEven(*functions, c);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (outputLength != nullptr) *outputLength = c.outputLength;
  // The output pointer stays owned by the context, either the library's buffer or ownedOutput.
  if (output != nullptr) {
    *output = c.libraryOutput != nullptr ? c.libraryOutput : c.ownedOutput.data();
  }
  return QV_NORMAL_COMPLETION;
}

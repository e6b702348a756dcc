// The library's RLE Lossless codec as a pair of compression callbacks: one
// native frame in, one RLE frame out, and the reverse.  The context of a
// frame lives from its first call to its release call.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "compression/image_attributes.h"
#include "compression/rle_format.h"
#include "compression/spare_buffers.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "qv3msg.h"

namespace {

using qv::compression::ImageAttributes;
using qv::compression::UnfilledBytes;
using qv::compression::rle::FrameDecoder;
using qv::compression::rle::FrameShape;

constexpr const char* kCompressorName = "QV_RLE_Compressor";
constexpr const char* kDecompressorName = "QV_RLE_Decompressor";

using Spares = qv::compression::SpareBuffers<UnfilledBytes>;

// The encoded output and the decoded frame are the thread's warm spares,
// given back when the frame's context goes: frame after frame is written
// into memory already mapped.
struct CompressorContext {
  // Filled from the message by startCompressor on the first call; frameSize here bounds every
  // later piece.
  ImageAttributes image;
  // Worked out once at the start; encodeFrame reads it on the last call.
  FrameShape shape;
  bool ready = false;  // the image can be encoded
  // Frame size + 1 bytes, made when the frame arrives in more than one call.
  std::unique_ptr<unsigned char[]> frame;
  // Bytes accepted so far over all calls of this frame. It may end at frameSize + 1 when frameSize
  // is odd, because a pad byte is allowed.
  uint64_t received = 0;
  // Holds the encoded frame. The pointer returned through `output` points into it, so it stays
  // usable only until the next encode or the release call.
  UnfilledBytes output = Spares::take();
  ~CompressorContext() { Spares::giveBack(std::move(output)); }
};

// The decoder writes straight into `frame`. `delivered` makes sure the finished frame is handed
// out by one call only.
struct DecompressorContext {
  ImageAttributes image;
  UnfilledBytes frame = Spares::take();  // frame size bytes once started
  // Stays empty until startDecompressor succeeds; QV_RLE_Decompressor refuses every call while it
  // is empty.
  std::optional<FrameDecoder> decoder;
  bool delivered = false;
  ~DecompressorContext() { Spares::giveBack(std::move(frame)); }
};

// bitsAllocated / 8 truncates; for example, 12 bits gives one byte per sample. usableShape rejects
// such images through its % 8 test.
FrameShape shapeOf(const ImageAttributes& image) {
  FrameShape shape;
  shape.rows = static_cast<uint32_t>(image.rows);
  shape.columns = static_cast<uint32_t>(image.columns);
  shape.samplesPerPixel = static_cast<uint32_t>(image.samplesPerPixel);
  shape.bytesPerSample = static_cast<uint32_t>(image.bitsAllocated / 8);
  shape.planarConfiguration = static_cast<uint32_t>(image.planarConfiguration);
  return shape;
}

// The frame's shape as the codec lays out segments, when it accounts for
// exactly the frame's bytes in at most 15 segments.
bool usableShape(const ImageAttributes& image, const FrameShape& shape) {
  // The % 8 test catches the truncation in shapeOf. The frameBytes test makes the segment layout
  // cover exactly the frame that will arrive.
  return image.bitsAllocated % 8 == 0 && shape.segmentCount() >= 1 &&
         shape.segmentCount() <= qv::compression::rle::kMaxSegments &&
         shape.frameBytes() == image.frameSize;
}

// The path for the release call: a null handle, or a handle with no context, is refused; otherwise
// the context is deleted and the handle cleared.
template <class Context>
int releaseContext(void** context) {
  if (context == nullptr || *context == nullptr) return QV_CALLBACK_CANNOT_COMPLY;
  delete static_cast<Context*>(*context);
  *context = nullptr;
  return QV_NORMAL_COMPLETION;
}

// Used on error paths. The handle is left null, so later calls for the same frame fail their state
// check instead of using a half-built context.
template <class Context>
int dropContext(void** context, int status) {
  delete static_cast<Context*>(*context);
  *context = nullptr;
  return status;
}

// A context left by an earlier frame is dropped first, so a first call always starts from scratch.
int startCompressor(int messageId, void** context) {
  if (*context != nullptr) dropContext<CompressorContext>(context, 0);
  auto* state = new (std::nothrow) CompressorContext;
  if (state == nullptr) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "QVI_newBuffer failure for Context");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  *context = state;
  // Any status other than normal is passed back unchanged, after the context is freed.
  const int status = qv::compression::getImageAttributes(messageId, state->image);
  if (status != QV_NORMAL_COMPLETION) return dropContext<CompressorContext>(context, status);
  if (state->image.transferSyntax != RLE) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "Compressor called for non RLE transfer syntax.");
    return dropContext<CompressorContext>(context, QV_CALLBACK_CANNOT_COMPLY);
  }
  if (state->image.rows < 8 || state->image.columns < 8) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR,
                   "RLE compression not supported for images with less than 8 rows or columns.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // From here on `ready` is set only when the shape passes usableShape.
  state->shape = shapeOf(state->image);
  if (!usableShape(state->image, state->shape)) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR,
                   "RLE compression not supported for %d bits allocated and %d samples per pixel.",
                   state->image.bitsAllocated, state->image.samplesPerPixel);
    return dropContext<CompressorContext>(context, QV_CALLBACK_CANNOT_COMPLY);
  }
  state->ready = true;
  return QV_NORMAL_COMPLETION;
}

// Keeps a piece of the frame; false (context dropped) when no buffer can be
// had for it.
bool gatherInput(void** context, CompressorContext* state, const unsigned char* input,
                 uint32_t inputLength) {
  // The buffer is made on the first piece. It has one extra byte because the caller accepts
  // frameSize + 1 bytes for odd frames. For example, frameSize 1001 gives a 1002-byte buffer.
  if (state->frame == nullptr) {
    try {
      state->frame =
          std::make_unique_for_overwrite<unsigned char[]>(uint64_t{state->image.frameSize} + 1);
    } catch (const std::bad_alloc&) {
      QVlog_Function(kCompressorName, QV_LOG_ERROR,
                     "Unable to allocate buffer to hold frame of size %lu",
                     static_cast<unsigned long>(state->image.frameSize));
      // The handle is now null, so the caller only has to return the refusal.
      dropContext<CompressorContext>(context, 0);
      return false;
    }
  }
  // The caller has already checked that received + inputLength fits the buffer.
  if (inputLength > 0) std::copy_n(input, inputLength, state->frame.get() + state->received);
  return true;
}

// Like startCompressor, but the whole output frame is allocated up front so the decoder can write
// each piece as it arrives.
int startDecompressor(int messageId, void** context) {
  if (*context != nullptr) dropContext<DecompressorContext>(context, 0);
  auto* state = new (std::nothrow) DecompressorContext;
  if (state == nullptr) {
    QVlog_Function(kDecompressorName, QV_LOG_ERROR, "QVI_newBuffer failure for Context");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  *context = state;
  const int status = qv::compression::getImageAttributes(messageId, state->image);
  if (status != QV_NORMAL_COMPLETION) return dropContext<DecompressorContext>(context, status);
  if (state->image.transferSyntax != RLE) {
    QVlog_Function(kDecompressorName, QV_LOG_ERROR,
                   "Decompressor called for non RLE transfer syntax.");
    return dropContext<DecompressorContext>(context, QV_CALLBACK_CANNOT_COMPLY);
  }
  const FrameShape shape = shapeOf(state->image);
  if (!usableShape(state->image, shape)) {
    QVlog_Function(kDecompressorName, QV_LOG_ERROR,
                   "RLE decompression not supported for %d bits allocated and %d samples per "
                   "pixel.",
                   state->image.bitsAllocated, state->image.samplesPerPixel);
    return dropContext<DecompressorContext>(context, QV_CALLBACK_CANNOT_COMPLY);
  }
  // resize can throw bad_alloc for a large frameSize; the catch turns that into a logged refusal.
  try {
    state->frame.resize(state->image.frameSize);
  } catch (const std::bad_alloc&) {
    QVlog_Function(kDecompressorName, QV_LOG_ERROR,
                   "QVI_newBuffer failed for storing decompressed frame of size: %lu",
                   static_cast<unsigned long>(state->image.frameSize));
    return dropContext<DecompressorContext>(context, QV_CALLBACK_CANNOT_COMPLY);
  }
  // The decoder keeps frame.data(), so `frame` must not be resized while the decoder exists.
  state->decoder.emplace(shape, state->frame.data());
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// A release call does nothing else. Other calls clear the outputs first, so any failure leaves
// zero and null. A nonzero `first` starts a new context before its input is used.
extern "C" QV_EXPORT int QV_RLE_Compressor(int messageId, void** context, uint32_t inputLength,
                                           void* input, uint32_t* outputLength, void** output,
                                           int first, int last, int release) try {
  const qv::core::LibraryCall libraryCall;
  if (release != 0) return releaseContext<CompressorContext>(context);
  if (outputLength != nullptr) *outputLength = 0;
  if (output != nullptr) *output = nullptr;
  if (context == nullptr) return QV_CALLBACK_CANNOT_COMPLY;
  if (first != 0) {
    const int status = startCompressor(messageId, context);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  auto* state = static_cast<CompressorContext*>(*context);
  if (state == nullptr || !state->ready) return QV_CALLBACK_CANNOT_COMPLY;
  // A null input is accepted only with a zero length.
  if (inputLength > 0 && input == nullptr) return QV_CALLBACK_CANNOT_COMPLY;

  const uint64_t frameSize = state->image.frameSize;
  const uint64_t total = state->received + inputLength;
  // Rejects input beyond the frame. The one exception is a single pad byte after an odd frame:
  // frameSize 1001 allows 1002 bytes, but frameSize 1000 does not allow 1001.
  if (total > frameSize && !(total == frameSize + 1 && frameSize % 2 != 0)) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR,
                   "Internal error, buffer overrun on input pixel buffer.  Frame size: %lu",
                   static_cast<unsigned long>(frameSize));
    return dropContext<CompressorContext>(context, QV_CANNOT_COMPLY);
  }
  // A whole frame in one call is encoded where it lies.
  const auto* bytes = static_cast<const unsigned char*>(input);
  // Only when nothing was gathered before and this last call brings the whole frame. The caller's
  // buffer is then encoded without a copy.
  const bool wholeInOneCall = last != 0 && state->received == 0 && total >= frameSize;
  if (!wholeInOneCall && !gatherInput(context, state, bytes, inputLength)) {
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const unsigned char* frame = wholeInOneCall ? bytes : state->frame.get();
  state->received = total;
  // On a call that is not the last, the piece is kept and no output is given.
  if (last == 0) return QV_NORMAL_COMPLETION;

  // On a short last call the context is kept, unlike the overrun case above.
  if (state->received < frameSize) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "Frame incomplete: %llu of %lu bytes received.",
                   static_cast<unsigned long long>(state->received),
                   static_cast<unsigned long>(frameSize));
    return QV_CANNOT_COMPLY;
  }
  if (outputLength == nullptr || output == nullptr) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "No place to return the compressed frame.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  try {
    // encodeFrame clears `output` before writing, so the previous frame's encoding is overwritten.
    qv::compression::rle::encodeFrame(state->shape, frame, state->output);
  } catch (const std::bad_alloc&) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "Unable to realloc output buffer to size: %lu",
                   static_cast<unsigned long>(frameSize));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The length must fit the 32-bit out parameter.
  if (state->output.size() > std::numeric_limits<uint32_t>::max()) {
    QVlog_Function(kCompressorName, QV_LOG_ERROR, "Compressed frame of %llu bytes is too large.",
                   static_cast<unsigned long long>(state->output.size()));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  *outputLength = static_cast<uint32_t>(state->output.size());
  *output = state->output.data();
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // Any exception is turned into a status, so none crosses the C interface.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT int QV_RLE_Decompressor(int messageId, void** context, uint32_t inputLength,
                                             void* input, uint32_t* outputLength, void** output,
                                             int first, int last, int release) try {
  const qv::core::LibraryCall libraryCall;
  if (release != 0) return releaseContext<DecompressorContext>(context);
  if (context == nullptr) return QV_CALLBACK_CANNOT_COMPLY;
  // With no out parameters, a call marked last is taken as the closing call and accepted. Any
  // other such call frees the context and is refused.
  if (outputLength == nullptr || output == nullptr) {
    // The closing call after the whole frame was delivered carries none.
    if (last != 0) return QV_NORMAL_COMPLETION;
    if (*context != nullptr) releaseContext<DecompressorContext>(context);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  *outputLength = 0;
  *output = nullptr;
  if (first != 0) {
    const int status = startDecompressor(messageId, context);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  auto* state = static_cast<DecompressorContext*>(*context);
  // Also catches calls after a failed start, which left the handle null.
  if (state == nullptr || !state->decoder) return QV_CALLBACK_CANNOT_COMPLY;
  if (inputLength > 0 && input == nullptr) return QV_CALLBACK_CANNOT_COMPLY;

  FrameDecoder& decoder = *state->decoder;
  // A zero-length call with a null input feeds nothing and simply reports the decoder's current
  // state.
  FrameDecoder::Result result = decoder.feed(static_cast<const unsigned char*>(input), inputLength);
  // On the last call a decoder that still wants bytes is asked to finish, which reports the frame
  // as incomplete.
  if (result == FrameDecoder::Result::NeedMore && last != 0) result = decoder.finish();
  if (result == FrameDecoder::Result::Failed) {
    QVlog_Function(kDecompressorName, QV_LOG_ERROR, "%s", decoder.error());
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The frame is delivered once, on the call that completes it. Any later calls succeed with zero
  // output, and the pointer stays valid until release.
  if (result == FrameDecoder::Result::Complete && !state->delivered) {
    state->delivered = true;
    *outputLength = state->image.frameSize;
    *output = state->frame.data();
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Pixel data (7FE0,0010) of a duplicated object: copied as it is, or cut
// into frames, decompressed from the source's syntax and compressed for the
// destination's, frame by frame, with the image's labels updated after a
// lossy compression.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/reserved_memory.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/duplicate.h"
#include "objects/duplicate_lossy.h"
#include "objects/encapsulated_info.h"
#include "objects/image_geometry.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

// Splits the 32-bit tag into group and element for the "(%.4X,%.4X)" format.
void logTagError(int id, uint32_t tag, const char* text, int status) {
  QVlog(QV_LOG_ERROR, text, id, tag >> 16, tag & 0xFFFF, status, QV_Error_Message(status));
}

// Logs `text` with QV_CALLBACK_CANNOT_COMPLY and returns that status.
int missingForCompressor(int id, const char* text) {
  QVlog(QV_LOG_ERROR, text, id, QV_CALLBACK_CANNOT_COMPLY,
        QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
  return QV_CALLBACK_CANNOT_COMPLY;
}

// Samples per Pixel of the destination, set to the photometric's default
// when it cannot be read.
int samplesForCompressor(int id, const char* photometric, int* samples) {
  // A readable value is used as it is. Otherwise the default is 1 for any photometric starting
  // with "MONOCHROME" (ignoring case) and 3 for all others.
  const int status = QV_Get_Value_To_Int(id, 0x00280002, samples);
  if (status == QV_NORMAL_COMPLETION) return status;
  *samples = strncasecmp(photometric, "MONOCHROME", 10) == 0 ? 1 : 3;
  // An empty or null value warns before writing the default, and an absent tag (QV_INVALID_TAG)
  // writes it silently. Any other read failure returns QV_CALLBACK_CANNOT_COMPLY without writing
  // anything, though *samples already holds the default.
  if (status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (0028,0002) Sample Per Pixel has no values, default value will be "
          "used",
          id);
  } else if (status != QV_INVALID_TAG) {
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The default is written into the destination so the compressor reads the same value. For
  // example, "RGB" with (0028,0002) absent writes 3.
  const int set = QV_Set_Value_From_Int(id, 0x00280002, *samples);
  if (set != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (0028,0002) Failed to set Sample Per Pixel to destination message. "
          "Error %d (%s)",
          id, set, QV_Error_Message(set));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

// The frame size the compressor is fed: the destination's image attributes,
// whole bytes per sample, in 64 bits, at most 0xFFFFFFFE.
int startFrameCopy(FrameCopyState* state, MsgObj* destination, TagObj* node, uint32_t tag) {
  const int id = state->destinationId;
  // The destination's existing value is freed before any check, so a refusal below leaves the
  // attribute empty.
  QVI_FreeAttributeValues(destination, node, 1, 0);
  int bits = 0, rows = 0, columns = 0, samples = 0;
  char photometric[20] = {};
  // Every attribute is read from the destination, not the source.
  if (QV_Get_Value_To_Int(id, 0x00280100, &bits) != QV_NORMAL_COMPLETION) {
    return missingForCompressor(id,
                                "Msg ID (%d): Tag (0028,0100) Bits Allocated is required by the "
                                "compressor. Error %d (%s)");
  }
  if (QV_Get_Value_To_Int(id, 0x00280010, &rows) != QV_NORMAL_COMPLETION) {
    return missingForCompressor(
        id, "Msg ID (%d): Tag (0028,0010) Rows is required by the compressor. Error %d (%s)");
  }
  if (QV_Get_Value_To_Int(id, 0x00280011, &columns) != QV_NORMAL_COMPLETION) {
    return missingForCompressor(
        id, "Msg ID (%d): Tag (0028,0011) Columns is required by the compressor. Error %d (%s)");
  }
  if (QV_Get_Value_To_String(id, 0x00280004, sizeof(photometric), photometric) !=
      QV_NORMAL_COMPLETION) {
    return missingForCompressor(id,
                                "Msg ID (%d): Tag (0028,0004) Photometric Interpretation is "
                                "required by the compressor. Error %d (%s)");
  }
  const int samplesStatus = samplesForCompressor(id, photometric, &samples);
  if (samplesStatus != QV_NORMAL_COMPLETION) return samplesStatus;
  // A non-whole byte count gives a frame size of zero. For example, Bits Allocated 12 gives 12 % 8
  // = 4, so the frame size is 0 and the copy is refused below.
  const uint64_t frame =
      bits <= 0 || bits % 8 != 0 || rows <= 0 || columns <= 0 || samples <= 0
          ? 0
          : qv::objects::frameSizeBytes(static_cast<uint64_t>(rows), static_cast<uint64_t>(columns),
                                        static_cast<uint64_t>(samples), static_cast<uint64_t>(bits),
                                        qv::objects::isYbrFull422(photometric), false);
  if (frame == 0 || frame > qv::objects::kLargestFrameBytes) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Unable to compress: Bits Allocated %d, Rows %d, Columns "
          "%d and Samples per Pixel %d give no frame size the compressor can take. Error %d (%s)",
          id, tag >> 16, tag & 0xFFFF, bits, rows, columns, samples, QV_CALLBACK_CANNOT_COMPLY,
          QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // frameRemaining counts down within the current frame. started makes later pieces skip this
  // setup.
  state->frameSize = frame;
  state->frameRemaining = frame;
  state->started = true;
  // The image is kept where the destination keeps values of its size: in
  // its temporary files when its large-data rule says so, as a native copy
  // would be.
  if (node->storage == kStoredInMemory &&
      static_cast<int64_t>(state->numberOfFrames * frame) >= destination->largeDataSize) {
    QVI_SetStorageKind(node, destination);
  }
  node->vr = OB;
  return QV_NORMAL_COMPLETION;
}

// The compressor's release call at the end of a frame.
int releaseCodec(FrameCopyState* state, CompressionCallback compressor) {
  // Does nothing without a compressor or when no frame is open. codecOpen is cleared before the
  // call, so a second release is a no-op.
  if (compressor == nullptr || !state->codecOpen) return QV_NORMAL_COMPLETION;
  state->codecOpen = false;
  uint32_t outLength = 0;
  void* out = nullptr;
  // An empty run with the trailing argument set to 1 (compressRun passes 0 there) asks the
  // compressor to release its context.
  return compressor(state->destinationId, &state->codecContext, 0, nullptr, &outLength, &out, 0, 1,
                    1);
}

// Gathers codec output of the frame in work; the complete frame is stored
// as one fragment.
int storeFragment(FrameCopyState* state, MsgObj* destination, TagObj* node, const void* data,
                  uint32_t length, bool frameComplete) {
  qv::objects::GatheredFrame& frame = state->frameOutput;
  int status = frame.add(data, length);
  // Output is only gathered until the frame completes. A complete frame with nothing gathered
  // appends no fragment.
  if (status != QV_NORMAL_COMPLETION || !frameComplete || frame.empty()) return status;
  status = frame.finish();
  if (status == QV_NORMAL_COMPLETION) {
    // The frame goes in as one fragment indexed by the count of frames already done.
    status = QVI_AppendFragment(destination, node, frame.data(), frame.size(), 1, 1,
                                static_cast<uint32_t>(state->framesDone));
  }
  // The buffer is cleared even when finishing or appending failed, ready for the next frame.
  frame.clear();
  return status;
}

// One run of bytes of the frame in work through the compressor into the value.
int compressRun(FrameCopyState* state, MsgObj* destination, TagObj* node, uint32_t tag,
                unsigned char* data, uint32_t length, bool frameComplete) {
  auto compressor = reinterpret_cast<CompressionCallback>(destination->compressor);
  const int id = state->destinationId;
  // With no compressor the bytes are gathered raw, so each frame is stored uncompressed as one
  // fragment.
  if (compressor == nullptr)
    return storeFragment(state, destination, node, data, length, frameComplete);
  uint32_t outLength = 0;
  void* out = nullptr;
  // codecOpen is set before the call, so a failing call still gets released below.
  state->codecOpen = true;
  int status = compressor(id, &state->codecContext, length, data, &outLength, &out,
                          state->firstCodecCall ? 1 : 0, frameComplete ? 1 : 0, 0);
  const char* failure =
      "Msg ID (%d): Tag (%.4X,%.4X) Compression Callback function failed. Error %d (%s)";
  if (status == QV_NORMAL_COMPLETION) {
    state->firstCodecCall = false;
    failure = "Msg ID (%d): Tag (%.4X,%.4X) Failed to store encapsulated data. Error %d (%s)";
    // A null output buffer is treated as an empty output.
    if (out == nullptr) outLength = 0;
    status = storeFragment(state, destination, node, out, outLength, frameComplete);
  }
  if (status != QV_NORMAL_COMPLETION) {
    logTagError(id, tag, failure, status);
    // The release status is ignored here; the first failure is the one returned.
    releaseCodec(state, compressor);
    return status;
  }
  if (!frameComplete) return QV_NORMAL_COMPLETION;
  // A complete frame releases the codec context; frameCopyPiece then clears it for the next frame.
  return releaseCodec(state, compressor);
}

// The end of the source's data: every frame must be whole.
int finishFrameCopy(FrameCopyState* state, MsgObj* destination, uint32_t tag) {
  const int id = state->destinationId;
  // Bytes beyond the last frame only produce a warning.
  if (state->surplus > 0) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%.4X,%.4X) There are %llu bytes more than the current frame size of "
          "%llu. The padding characters will be ignored",
          id, tag >> 16, tag & 0xFFFF, static_cast<unsigned long long>(state->surplus),
          static_cast<unsigned long long>(state->frameSize));
  }
  // Missing frames mean the source ran out mid-image. The codec is released, and its failure takes
  // precedence over QV_CANNOT_COMPLY. For example, with 2 frames expected and 1 done, the log
  // reports frameRemaining bytes missing.
  if (state->framesDone >= state->numberOfFrames) return QV_NORMAL_COMPLETION;
  const int released =
      releaseCodec(state, reinterpret_cast<CompressionCallback>(destination->compressor));
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) Unable to duplicate, the size of pixel data was too small "
        "and not a full frame. Missing data: %llu bytes of %llu bytes in frame. Error %d (%s)",
        id, tag >> 16, tag & 0xFFFF, static_cast<unsigned long long>(state->frameRemaining),
        static_cast<unsigned long long>(state->frameSize), QV_CANNOT_COMPLY,
        QV_Error_Message(QV_CANNOT_COMPLY));
  return released != QV_NORMAL_COMPLETION ? released : QV_CANNOT_COMPLY;
}

int frameCopyPiece(int sourceId, uint32_t tag, FrameCopyState* state, uint32_t length, void* data,
                   bool last) {
  // The destination and its attribute are looked up again for every piece, by id and tag.
  MsgObj* destination = QVI_FindMsgObj(state->destinationId);
  if (destination == nullptr) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Error in set encapsulation wrapper, invalid destination Msg ID (%d). "
          "Error %d (%s)",
          sourceId, state->destinationId, QV_INVALID_MESSAGE_ID,
          QV_Error_Message(QV_INVALID_MESSAGE_ID));
    return QV_INVALID_MESSAGE_ID;
  }
  TagObj* node = nullptr;
  int status = QVI_FindOrCreateAttribute(destination, tag, nullptr, &node);
  if (status != QV_NORMAL_COMPLETION) {
    logTagError(sourceId, tag,
                "Msg ID (%d): Tag (%.4X,%.4X) Failed to get attribute info. Error %d (%s)", status);
    return status;
  }
  // Setup runs on the first piece only, and before the null-data check.
  if (!state->started) {
    status = startFrameCopy(state, destination, node, tag);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (data == nullptr && length > 0) return QV_CALLBACK_PARAMETER_ERROR;
  auto* bytes = static_cast<unsigned char*>(data);
  uint64_t remaining = length;
  // Frame after frame: a piece may end one frame and start the next.  The
  // frame reader ends each frame itself (an empty last call).
  const bool readerFrameEnd = state->framedByReader && length == 0 && last;
  // Non-reader example: frame size 100, 3 frames and a 250-byte piece. Two complete frames are
  // written and 50 bytes go in with 50 remaining. A following 60-byte piece completes frame 3, and
  // its last 10 bytes are counted as surplus.
  while (remaining > 0 || readerFrameEnd) {
    if (state->framesDone >= state->numberOfFrames) {
      state->surplus += remaining;
      break;
    }
    // The frame reader delivers frames already cut, so its pieces are passed whole and never split
    // at frameSize. Only its empty last call completes the frame, with a zero-length run.
    const uint64_t take =
        state->framedByReader ? remaining : std::min(remaining, state->frameRemaining);
    const bool complete = state->framedByReader ? readerFrameEnd : take == state->frameRemaining;
    status =
        compressRun(state, destination, node, tag, bytes, static_cast<uint32_t>(take), complete);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (!state->framedByReader) state->frameRemaining -= take;
    bytes += take;
    remaining -= take;
    if (complete) {
      ++state->framesDone;
      // These resets prepare the next frame: the full frame size, a first codec call, and a fresh
      // codec context.
      state->frameRemaining = state->frameSize;
      state->firstCodecCall = true;
      state->codecContext = nullptr;
      if (readerFrameEnd) break;
    }
  }
  // Only the value reader's last piece triggers the completeness check. For frame-reader copies,
  // compressIntoDestination runs it after the reader ends.
  return last && !state->framedByReader ? finishFrameCopy(state, destination, tag)
                                        : QV_NORMAL_COMPLETION;
}

int sourceSyntax(MsgObj* source) {
  int syntax = 0;
  // The encapsulated syntax reported for the source's data takes precedence over the object's
  // recorded syntax.
  if (QVI_GetEncapsulatedSyntax(source, &syntax)) return syntax;
  return source->transferSyntax;
}

// Labels the destination after a compression that produced every frame.
void updateLossyLabels(int destinationId, TagObj* node) {
  // Labels are written only when the configuration setting is on, the destination's image info is
  // readable, and the value is not empty.
  if (!qv::core::boolSetting(qv::core::BoolSetting::UPDATE_GROUP_0028_ON_DUPLICATE)) return;
  qv::objects::ImageInfo info;
  if (qv::objects::getImageInfo(destinationId, &info) != QV_NORMAL_COMPLETION) return;
  if (node->length == 0) return;
  const qv::objects::LossyLabels labels =
      qv::objects::lossyLabelsFor(info.syntax, info.photometric, info.imageSize, node->length);
  QVI_UpdateLossyAttributes(destinationId, labels.lossy ? 1 : 0, labels.method,
                            labels.description.c_str(), labels.photometric,
                            static_cast<float>(labels.ratio));
}

// Frames of an encapsulated source, decompressed, to `receive`.
int readEncapsulatedFrames(MsgObj* source, MsgObj* destination, void* userInfo,
                           ValueReceiveFunction receive) {
  const auto sourceId = static_cast<int>(source->id);
  qv::objects::ImageGeometry geometry;
  qv::objects::readImageGeometry(source, &geometry);
  // Fragments are read as frames only when the source has more than one frame.
  const int fragmentsAreFrames = geometry.numberOfFrames > 1 ? 1 : 0;
  int status = QV_END_OF_FRAME;
  // The first call uses next = 0 and every later call uses next = 1. Reading repeats while the
  // reader reports QV_END_OF_FRAME, and any other status ends the loop and is returned.
  for (int next = 0; status == QV_END_OF_FRAME; next = 1) {
    status = QVI_GetEncapValueToFunction(sourceId, kPixelData, destination, userInfo, receive, next,
                                         fragmentsAreFrames);
  }
  return status;
}

// A piece after the first of a value kept in memory: copied into the
// reserved chunk of its frame, a new one (a frame long, or the piece's
// length if longer) started when that is full.  Each piece counts as a
// value appended, as QVI_StoreValueData counts it.
int appendToReservedChunks(PieceCopyState* state, TagObj* node, const unsigned char* data,
                           uint64_t length) {
  // Filling resumes only if the chunk this state last filled is still the value's tail; otherwise
  // a new chunk starts.
  ValueChunk* chunk = node->tail == state->filling ? state->filling : nullptr;
  uint64_t left = length;
  while (left > 0) {
    if (chunk == nullptr || chunk->length == chunk->capacity) {
      // The new chunk takes its space from the reserved group when it can, with a capacity of
      // max(left, frameBytes). Otherwise a plain chunk of exactly the remaining bytes is used.
      chunk = QVI_NewReservedValueChunk(std::max(left, state->frameBytes), state->group);
      if (chunk == nullptr) chunk = QVI_NewValueChunk(left);
      if (chunk == nullptr) return QV_SYSTEM_ERROR;
      chunk->length = 0;
      QVI_AppendChunk(node, chunk);
      state->filling = chunk;
    }
    // Example with frameBytes 1000: a second piece of 600 bytes goes into a new 1000-byte chunk. A
    // third piece of 600 fills the last 400 bytes, then puts 200 into another new chunk.
    const uint64_t take = std::min(left, chunk->capacity - chunk->length);
    // The decompressor's output is the codec's memory (guarded copy).
    const int copied = QVI_GuardedCopy(chunk->data + chunk->length, data, take);
    if (copied != QV_NORMAL_COMPLETION) return copied;
    chunk->length += take;
    data += take;
    left -= take;
  }
  node->count += 1;
  node->length += length;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

bool QVI_IsEncapsulatedSyntax(int syntax) {
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  // Enum 0 and any enum whose syntax parameters cannot be looked up are treated as not
  // encapsulated.
  return syntax != 0 &&
         QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) ==
             QV_NORMAL_COMPLETION &&
         encapsulated != 0;
}

int QVI_DuplicatePiece(int sourceId, uint32_t tag, void* userInfo, uint32_t length, void* data,
                       int first, int last) {
  (void)first;
  (void)last;
  auto* state = static_cast<PieceCopyState*>(userInfo);
  // first and last are ignored; state->started marks the first piece instead.
  if (state == nullptr || state->destination == nullptr || QVI_FindMsgObj(sourceId) == nullptr) {
    return QV_INVALID_MESSAGE_ID;
  }
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(state->destination, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION || node == nullptr) return QV_INVALID_TAG;
  // Empty pieces are accepted without effect, but only after the attribute has been found or
  // created.
  if (length == 0) return QV_NORMAL_COMPLETION;
  if (data == nullptr) return QV_CALLBACK_PARAMETER_ERROR;
  const bool replace = !state->started;
  if (replace) {
    QVI_FreeAttributeValues(state->destination, node, 1, 0);
    state->started = true;
    // The first piece decides where the value is kept.
    return QVI_StoreValueData(state->destination, node, data, length, 1, 0, 0, kHostByteOrder, 1);
  }
  // Later pieces use the reserved chunks only when a frame size is known and the value stayed in
  // memory. Otherwise they are appended through QVI_StoreValueData with its first flag cleared.
  if (state->frameBytes > 0 && node->storage == kStoredInMemory) {
    return appendToReservedChunks(state, node, static_cast<const unsigned char*>(data), length);
  }
  return QVI_StoreValueData(state->destination, node, data, length, 0, 0, 0, kHostByteOrder, 1);
}

int QVI_SetEncapsulationWrapper(int sourceId, uint32_t tag, void* userInfo, uint32_t length,
                                void* data, int first, int last) {
  (void)first;
  auto* state = static_cast<FrameCopyState*>(userInfo);
  if (state == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The result is kept in the state, so compressIntoDestination can return it in place of the
  // reader's own status.
  state->failure = frameCopyPiece(sourceId, tag, state, length, data, last != 0);
  return state->failure;
}

namespace {

// Frames from the frame reader, each ended by an empty last call: a
// decompressed frame goes to the compressor whole, whatever its size (the
// compressor refuses one that is not its frame); the end of the source is
// known only when the reader ends.
int frameCopyFromReader(int sourceId, uint32_t tag, void* userInfo, uint32_t length, void* data,
                        int, int last) {
  auto* state = static_cast<FrameCopyState*>(userInfo);
  // Switches frameCopyPiece to frame-reader mode on every call.
  state->framedByReader = true;
  state->failure = frameCopyPiece(sourceId, tag, state, length, data, last != 0);
  return state->failure;
}

int compressIntoDestination(MsgObj* source, TagObj* sourceNode, MsgObj* destination,
                            TagObj* destinationNode, bool sourceEncapsulated) {
  FrameCopyState state;
  state.destinationId = static_cast<int>(destination->id);
  uint32_t frames = 1;
  // A readable, positive Number of Frames replaces the state's frame count; a value of 0 is
  // ignored.
  if (qv::objects::readUnsigned(source, 0x00280008, &frames) && frames > 0) {
    state.numberOfFrames = frames;
  }
  int status;
  if (sourceEncapsulated) {
    status = readEncapsulatedFrames(source, destination, &state, frameCopyFromReader);
    if (status == QV_NORMAL_COMPLETION) {
      // Frame-reader pieces never trigger the completeness check themselves, so it runs once the
      // reader ends.
      status = finishFrameCopy(&state, destination, sourceNode->tag);
    }
  } else {
    status = QV_Get_Value_To_Function(static_cast<int>(source->id), sourceNode->tag, &state,
                                      QVI_SetEncapsulationWrapper);
  }
  if (status != QV_NORMAL_COMPLETION) {
    // The release is a no-op if no frame was open.
    releaseCodec(&state, reinterpret_cast<CompressionCallback>(destination->compressor));
    // The readers report a refused piece as their own failure.
    return state.failure != QV_NORMAL_COMPLETION ? state.failure : status;
  }
  // The value is closed before its VR is set to OB and before the lossy labels, which read its
  // final length.
  status = QV_Close_Encapsulated_Value(state.destinationId, sourceNode->tag);
  if (status != QV_NORMAL_COMPLETION) return status;
  destinationNode->vr = OB;
  updateLossyLabels(state.destinationId, destinationNode);
  return QV_NORMAL_COMPLETION;
}

// Values of this size and more are decompressed into chunks that share one
// reserved mapping.
constexpr uint64_t kGroupedValueBytes = 2 * 1024 * 1024;

int decompressIntoDestination(MsgObj* source, MsgObj* destination, TagObj* destinationNode) {
  PieceCopyState state;
  state.destination = destination;
  qv::objects::ImageGeometry geometry;
  qv::objects::readImageGeometry(source, &geometry);
  // A frame size above kLargestFrameBytes leaves frameBytes at zero, so later pieces are not
  // placed into reserved chunks.
  const uint64_t frameBytes = qv::objects::frameSizeBytes(geometry, true);
  if (frameBytes > 0 && frameBytes <= qv::objects::kLargestFrameBytes) {
    state.frameBytes = frameBytes;
    const uint64_t frames = geometry.numberOfFrames;
    // A group is reserved only for more than one frame whose total lies between 2 MiB and
    // kLargestFrameBytes. For example, 10 frames of 524288 bytes total 5 MiB, so they are grouped.
    if (frames > 1 && frameBytes * frames >= kGroupedValueBytes &&
        frameBytes * frames <= qv::objects::kLargestFrameBytes) {
      state.group = QVI_ReserveGroup(frames * (frameBytes + sizeof(ValueChunk)), frames);
    }
  }
  int status = readEncapsulatedFrames(source, destination, &state, QVI_DuplicatePiece);
  // The group is released whether or not reading succeeded.
  QVI_ReleaseGroup(state.group);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A value kept by a callback or in the temporary-file store is closed.
  return QVI_StoreValueData(destination, destinationNode, nullptr, 0, 0, 1, 0, kHostByteOrder, 1);
}

bool planarConfigurationReset(int syntax) {
  // The destination syntaxes in these two ranges have Planar Configuration reset to 0 after the
  // copy.
  return (syntax >= JPEG_BASELINE && syntax <= 128) || (syntax >= 131 && syntax <= 145);
}

}  // namespace

bool QVI_PixelDataCopiesAsValue(MsgObj* source, MsgObj* destination) {
  const int fromSyntax = sourceSyntax(source);
  const bool fromEncapsulated = QVI_IsEncapsulatedSyntax(fromSyntax);
  const bool toEncapsulated = QVI_IsEncapsulatedSyntax(destination->transferSyntax);
  // Returns true when both syntaxes are native, or both are encapsulated with the same enum. For
  // example, 106 to 106 gives true and 106 to 107 gives false.
  return fromEncapsulated == toEncapsulated &&
         (!toEncapsulated || fromSyntax == destination->transferSyntax);
}

void QVI_FinishPixelDataCopy(MsgObj* source, MsgObj* destination, TagObj* destinationNode) {
  const int toSyntax = destination->transferSyntax;
  uint32_t bits = 0;
  if (QVI_IsEncapsulatedSyntax(toSyntax)) {
    // An encapsulated destination always gets OB. A native one gets OW only when the source's Bits
    // Allocated exceeds 8; otherwise its VR is left as it is.
    destinationNode->vr = OB;
  } else if (qv::objects::readUnsigned(source, 0x00280100, &bits) && bits > 8) {
    destinationNode->vr = OW;
  }
  uint32_t planar = 0;
  if (planarConfigurationReset(toSyntax) &&
      qv::objects::readUnsigned(destination, 0x00280006, &planar) && planar != 0) {
    QV_Set_Value_From_Int(static_cast<int>(destination->id), 0x00280006, 0);
  }
}

int QVI_DuplicatePixelData(MsgObj* source, TagObj* sourceNode, MsgObj* destination,
                           TagObj* destinationNode) {
  const int fromSyntax = sourceSyntax(source);
  const int toSyntax = destination->transferSyntax;
  const bool fromEncapsulated = QVI_IsEncapsulatedSyntax(fromSyntax);
  const bool toEncapsulated = QVI_IsEncapsulatedSyntax(toSyntax);
  int status;
  // The destination value's count, length and decoder mark are reset before either path writes
  // into it.
  destinationNode->count = 0;
  destinationNode->length = 0;
  destinationNode->decoderMark = 0;
  // The compress path handles both native and encapsulated sources. The other path reads the
  // source as encapsulated frames and decompresses them.
  if (toEncapsulated) {
    status =
        compressIntoDestination(source, sourceNode, destination, destinationNode, fromEncapsulated);
  } else {
    status = decompressIntoDestination(source, destination, destinationNode);
  }
  // A failure returns before any VR or Planar Configuration update.
  if (status != QV_NORMAL_COMPLETION) return status;
  QVI_FinishPixelDataCopy(source, destination, destinationNode);
  return QV_NORMAL_COMPLETION;
}

// Duplication of message, item and file objects into a new object, with the
// pixel data carried into another transfer syntax when asked: the parts
// that the message copy, the attribute copy and the pixel data copy share.
#pragma once

#include <cstdint>

#include "objects/gathered_frame.h"
#include "objects/records.h"
#include "qv3msg.h"

// The state the encapsulation wrapper keeps while it cuts a source's pixel
// data into frames for the destination's compressor.
struct FrameCopyState {
  int destinationId = 0;
  void* codecContext = nullptr;
  uint64_t framesDone = 0;
  uint64_t numberOfFrames = 1;  // the source's (0028,0008), 1 when absent or 0
  uint64_t surplus = 0;         // bytes after the last frame, not stored
  // Set on the wrapper's first call from the destination's image attributes.
  uint64_t frameSize = 0;
  uint64_t frameRemaining = 0;
  bool started = false;
  bool codecOpen = false;
  bool firstCodecCall = true;
  bool framedByReader = false;  // frames end where the frame reader ends them
  // What the compressor gave for the frame in work: the frame goes into the
  // value as one fragment when it is complete, however the codec cut it.
  qv::objects::GatheredFrame frameOutput;
  int failure = QV_NORMAL_COMPLETION;  // what the wrapper last refused with
};

namespace qv::core {
struct MappedGroup;
}

// The state QVI_DuplicatePiece keeps: the destination and whether its value
// has been replaced yet.  With `frameBytes` set, a value held in memory
// takes its pieces into chunks of a frame each, reserved from `group` (when
// there is one) and filled as the pieces arrive: the decompressed frames of
// a large image share huge pages instead of faulting in a fresh mapping per
// frame.
struct PieceCopyState {
  MsgObj* destination = nullptr;
  bool started = false;
  uint64_t frameBytes = 0;
  qv::core::MappedGroup* group = nullptr;
  ValueChunk* filling = nullptr;  // the reserved chunk pieces go on into
};

// The copy of one object into a new object of the same kind (the body of
// QV_Duplicate_Message).
int DuplicateMessage(int sourceId, int* destinationId, int syntax, CompressionCallback compressor,
                     CompressionCallback decompressor);
// Every attribute in list order; stops at the first failure.
int QVI_DuplicateAttributes(MsgObj* source, MsgObj* destination);
int QVI_DuplicateAttribute(TagObj* sourceNode, MsgObj* destination, MsgObj* source);
// Copies the object's value-callback records to the destination's list.
int QVI_DuplicateCallbackList(CObList* source, CObList** destination);
// Value receivers: a piece of the source's value stored into the
// destination's attribute (user data a PieceCopyState), and a piece of the
// source's native pixel data cut into frames, compressed and stored as
// fragments (user data a FrameCopyState).
int QVI_DuplicatePiece(int sourceId, uint32_t tag, void* userInfo, uint32_t length, void* data,
                       int first, int last);
int QVI_SetEncapsulationWrapper(int sourceId, uint32_t tag, void* userInfo, uint32_t length,
                                void* data, int first, int last);
// Whether a syntax (a TransferSyntax value, 0 for none) is encapsulated.
bool QVI_IsEncapsulatedSyntax(int syntax);
// Whether the pixel data keeps its form (both native, or both in the same
// encapsulated syntax) and is copied as any other value.
bool QVI_PixelDataCopiesAsValue(MsgObj* source, MsgObj* destination);
// Pixel data decompressed and/or compressed into the destination's syntax.
int QVI_DuplicatePixelData(MsgObj* source, TagObj* sourceNode, MsgObj* destination,
                           TagObj* destinationNode);
// The VR the copy takes (OB encapsulated, OW native above 8 bits) and its
// Planar Configuration 0 in the syntaxes whose codecs interleave.
void QVI_FinishPixelDataCopy(MsgObj* source, MsgObj* destination, TagObj* destinationNode);

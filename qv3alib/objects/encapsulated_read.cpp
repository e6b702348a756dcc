// The getters of encapsulated pixel data: fragments in order
// (QV_Get_Encapsulated_Value_To_Function and its next form) and one chosen
// frame (QV_Get_Frame_To_Function, which also serves native frames).
#include <cstring>

#include "compression/compression.h"
#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/runtime_libraries.h"
#include "objects/attribute_list.h"
#include "objects/encapsulated_info.h"
#include "objects/frame_reader.h"
#include "objects/image_geometry.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace {

using qv::objects::FrameReader;
using qv::objects::FrameReadSetup;
using qv::objects::ImageGeometry;
using qv::objects::ValueSource;

// The Pixel Data tag word, with the group (7FE0) in the high 16 bits and the element (0010) in the
// low 16; the public frame getter always reads this attribute.
constexpr uint32_t kPixelDataTag = 0x7FE00010;

// Splits the tag word into group and element so the log shows the usual (gggg,eeee) form, followed
// by the status and its message text.
void logTagStatus(const MsgObj* object, uint32_t tag, const char* text, int status) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)",
        static_cast<int>(object->id), tag >> 16, tag & 0xFFFF, text, status,
        QV_Error_Message(status));
}

// The fragment getters refuse text VRs, UN and SQ with QV_INCOMPATIBLE_VR; the frame getter uses
// its own test, rejecting every VR ordered before SS as well.
bool cannotHoldPixelData(int vr) {
  return isTextVR(vr) || vr == UN || vr == SQ;
}

// Returns the node's record and creates a zeroed one on first use. decompressorFirstCall starts at
// 1 so that the decompressor's first call is marked as the first. An existing record is returned
// unchanged, tables and position included; nullptr only when allocation fails.
EncapsulatedInfo* ensureRecord(TagObj* node) {
  if (node->encapsulation == nullptr) {
    auto* info = static_cast<EncapsulatedInfo*>(QVI_Malloc(sizeof(EncapsulatedInfo)));
    if (info == nullptr) return nullptr;
    std::memset(info, 0, sizeof(EncapsulatedInfo));
    info->decompressorFirstCall = 1;
    node->encapsulation = info;
  }
  return node->encapsulation;
}

// The header query learns the true image size from the compressed data once
// per value; a failure is logged and reading goes on.
void queryHeaderOnce(MsgObj* object, TagObj* node, int syntax) {
  // The query is skipped when the setting is off, when neither codec library is loaded, when
  // readerBuffer already holds a result (this makes it once per value), or for RLE. A failed query
  // drops its buffer, so a later read queries again.
  if (!qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_USE_HEADER_QUERY)) return;
  if (!QVI_LibraryLoaded(kCodecDispatcherLibrary) && !QVI_LibraryLoaded(kJpeg2000Library)) return;
  if (node->readerBuffer != nullptr || syntax == RLE) return;
  const int status = QVI_QueryEncapsulatedData(object, node);
  if (status != QV_NORMAL_COMPLETION) {
    logTagStatus(object, node->tag, "QVI_QueryEncapsulatedData failed", status);
    QVI_Free(node->readerBuffer);
    node->readerBuffer = nullptr;
    node->readerBufferLength = 0;
  }
}

// When the decompressor yields YBR_FULL, the frame size is computed for 3 samples per pixel
// whatever the geometry's samplesPerPixel says; otherwise it comes from the stored geometry.
FrameReadSetup setupFor(MsgObj* object, TagObj* node, const ImageGeometry& geometry, int syntax) {
  FrameReadSetup setup;
  setup.object = object;
  setup.node = node;
  setup.decompressor = reinterpret_cast<CompressionCallback>(object->decompressor);
  setup.frameSize = qv::objects::decompressesToYbrFull(geometry, setup.decompressor)
                        ? qv::objects::frameSizeBytes(geometry.rows, geometry.columns, 3,
                                                      geometry.bitsAllocated, false, false)
                        : qv::objects::frameSizeBytes(geometry, false);
  setup.numberOfFrames = geometry.numberOfFrames;
  setup.syntax = syntax;
  return setup;
}

// Both getters answer QV_EMPTY_VALUE when any of these four is zero.
bool hasZeroDimension(const ImageGeometry& geometry) {
  return geometry.bitsAllocated == 0 || geometry.rows == 0 || geometry.columns == 0 ||
         geometry.samplesPerPixel == 0;
}

// The end-of-frame or end-of-value notice to the receiver: zero length, no data, last flag 1.
// Callers return its status or let it replace their own.
int closingCall(ValueReceiveFunction receive, int messageId, uint32_t tag, void* userInfo) {
  return receive(messageId, tag, userInfo, 0, nullptr, 0, 1);
}

}  // namespace

int QVI_GetEncapValueToFunction(int messageId, uint32_t tag, MsgObj* destination, void* userInfo,
                                ValueReceiveFunction receive, int next, int fragmentsAreFrames) {
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (receive == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (cannotHoldPixelData(node->vr)) return QV_INCOMPATIBLE_VR;
  int syntax = 0;
  if (!QVI_GetEncapsulatedSyntax(object, &syntax)) return QV_INVALID_TRANSFER_SYNTAX;
  ImageGeometry geometry;
  qv::objects::readImageGeometry(object, &geometry);
  if (hasZeroDimension(geometry)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): QVI_GetEncapValueToFunction one of the attributes 'Bits Allocated', "
          "'Samples per Pixels', 'Rows' or 'Columns' has a zero value. Error %d (%s)",
          messageId, QV_EMPTY_VALUE, QV_Error_Message(QV_EMPTY_VALUE));
    return QV_EMPTY_VALUE;
  }
  queryHeaderOnce(object, node, syntax);
  // A "next" call on a value that has never been read, so has no record, becomes a first read
  // instead of failing.
  if (next && node->encapsulation == nullptr) next = 0;
  EncapsulatedInfo* info = ensureRecord(node);
  if (info == nullptr) return QV_SYSTEM_ERROR;
  // After the last frame, further next calls return QV_NO_MORE_VALUES without opening the value; a
  // first call (next = 0) reads again from the start.
  if (next && info->endReached) return QV_NO_MORE_VALUES;
  ValueSource source(object, node);
  const int opened = source.open();
  if (opened != QV_NORMAL_COMPLETION) return opened;
  // The destination is nullptr from both public entries; with one, the destination's photometric
  // interpretation follows each decompressed frame.
  FrameReadSetup setup = setupFor(object, node, geometry, syntax);
  setup.destination = destination;
  setup.receive = receive;
  setup.userInfo = userInfo;
  setup.fragmentsAreFrames = fragmentsAreFrames != 0;
  FrameReader reader(setup, info, &source);
  // readNext(true) starts at the first frame. readNext(false) continues from the position kept in
  // the record (frameCounter, resumeOffset, savedCursor).
  const int status = reader.readNext(next == 0);
  // A frame with more to come still gets the closing call. QV_END_OF_FRAME is kept so the caller
  // knows to use the next form, unless the closing call fails.
  if (status == QV_END_OF_FRAME) {
    const int closed = closingCall(receive, messageId, tag, userInfo);
    return closed == QV_NORMAL_COMPLETION ? QV_END_OF_FRAME : closed;
  }
  // At the end of the value the closing call's status is the result, so a receiver returning
  // QV_NORMAL_COMPLETION ends the read with that status.
  if (status == QV_END_OF_DATA) return closingCall(receive, messageId, tag, userInfo);
  return status;
}

// The first-read entry. COMPRESSION_GET_FRAGS decides whether each fragment is taken as a frame,
// and any exception that escapes becomes a status.
extern "C" QV_EXPORT StatusCode QV_Get_Encapsulated_Value_To_Function(
    int messageId, uint32_t tag, void* userInfo, ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_GetEncapValueToFunction(
      messageId, tag, nullptr, userInfo, function, 0,
      qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_GET_FRAGS) ? 1 : 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The same as the first-read entry, with next = 1, so reading continues where the last call
// stopped.
extern "C" QV_EXPORT StatusCode QV_Get_Next_Encapsulated_Value_To_Function(
    int messageId, uint32_t tag, void* userInfo, ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return QVI_GetEncapValueToFunction(
      messageId, tag, nullptr, userInfo, function, 1,
      qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_GET_FRAGS) ? 1 : 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

int QVI_GetFrameToFunction(int messageId, uint32_t tag, int frame, void* userInfo,
                           ValueReceiveFunction receive) {
  // A negative frame is refused before the attribute is looked up. Data that is not encapsulated
  // goes to QVI_GetNativeFrame.
  if (frame < 0) return QV_EMPTY_VALUE;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (receive == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (node->vr < SS || node->vr == UN || node->vr == SQ) return QV_INCOMPATIBLE_VR;
  int syntax = 0;
  if (!QVI_GetEncapsulatedSyntax(object, &syntax)) {
    return QVI_GetNativeFrame(messageId, tag, frame, userInfo, receive);
  }
  ImageGeometry geometry;
  qv::objects::readImageGeometry(object, &geometry);
  if (hasZeroDimension(geometry)) return QV_EMPTY_VALUE;
  FrameReadSetup setup = setupFor(object, node, geometry, syntax);
  // A frame larger than kLargestFrameBytes is refused before the value is opened or a record
  // created.
  if (setup.frameSize > qv::objects::kLargestFrameBytes) return QV_VALUE_NOT_ALLOWED;
  ValueSource source(object, node);
  const int opened = source.open();
  if (opened != QV_NORMAL_COMPLETION) return opened;
  // If reading the table fails, a record made only for this call is freed, leaving the node as it
  // was found; a record that already existed stays.
  const bool hadRecord = node->encapsulation != nullptr;
  EncapsulatedInfo* info = ensureRecord(node);
  if (info == nullptr) return QV_SYSTEM_ERROR;
  // The table is loaded once per record. A table built by the setters is {tag word, item length,
  // offsets}, so its item length sits at index 1. Otherwise the table is read from the value and
  // installed, with a flag telling installReadTable whether there is a single frame.
  if (!info->tableRead) {
    if (info->offsetTable != nullptr) {
      // Built by the setters, in step with the value.
      info->tableItemLength = info->offsetTable[1];
      info->tableRead = 1;
    } else {
      qv::objects::OffsetTable table;
      const int read = qv::objects::readOffsetTable(object, node, &table);
      if (read != QV_NORMAL_COMPLETION) {
        if (!hadRecord) QVI_FreeEncapsulatedInfo(node);
        return read;
      }
      const int installed =
          qv::objects::installReadTable(info, table, geometry.numberOfFrames == 1);
      if (installed != QV_NORMAL_COMPLETION) return installed;
    }
  }
  queryHeaderOnce(object, node, syntax);
  // Clears the fragment getters' position before the chosen frame is located through the tables.
  QVI_ResetEncapsulatedRead(info);
  setup.receive = receive;
  setup.userInfo = userInfo;
  setup.fragmentsAreFrames = true;
  FrameReader reader(setup, info, &source);
  const int status = reader.readFrame(static_cast<uint32_t>(frame));
  // On success the receiver gets the closing call. QV_NO_MORE_VALUES, a frame past the last, is
  // returned without a log entry here; other failures are logged.
  if (status == QV_NORMAL_COMPLETION) return closingCall(receive, messageId, tag, userInfo);
  if (status != QV_NO_MORE_VALUES) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to access frame <%d>. Error %d (%s)",
          messageId, tag >> 16, tag & 0xFFFF, frame, status, QV_Error_Message(status));
  }
  return status;
}

extern "C" QV_EXPORT StatusCode QV_Get_Frame_To_Function(int messageId, int frame, void* userInfo,
                                                         ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Checks that Pixel Data exists first, so a missing attribute's status returns without a log
  // entry; every other failure, QV_NO_MORE_VALUES included, is logged here.
  const int found = QVI_GetMessageAttribute(messageId, kPixelDataTag, nullptr, nullptr);
  if (found != QV_NORMAL_COMPLETION) return found;
  const int status = QVI_GetFrameToFunction(messageId, kPixelDataTag, frame, userInfo, function);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (7FE0,0010) Failed to retrieve frame <%d>. Error %d (%s)",
          messageId, frame, status, QV_Error_Message(status));
  }
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

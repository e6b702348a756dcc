// The stream exports of the decoder side, the decoding of a value held in
// memory, and the re-reading of an unknown (UN) value under its real VR.
#include <climits>
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/inflate.h"
#include "streams/streams.h"

namespace qv::streams {

// Releases the inflater first, while the context it works on is still whole, then frees the work
// and raw buffers and clears both pointers so that nothing later can free them again.
ReadRun::~ReadRun() {
  releaseInflater();
  QVI_Free(context.workBuffer);
  QVI_Free(context.rawBuffer);
  context.workBuffer = nullptr;
  context.rawBuffer = nullptr;
}

// On an unknown syntax it returns before touching the context, so an earlier setting stays as it
// was. The target parameters are set equal to the source parameters. Element syntax depends on the
// VR form alone: explicit VR big endian still gets EXPLICIT_LITTLE_ENDIAN here.
int ReadRun::setSyntax(int syntax) {
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  if (QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) !=
      QV_NORMAL_COMPLETION) {
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  context.syntax = syntax;
  context.explicitVR = context.targetExplicitVR = explicitVR;
  context.byteOrder = context.targetByteOrder = byteOrder;
  context.encapsulated = context.targetEncapsulated = encapsulated;
  context.elementSyntax = explicitVR ? EXPLICIT_LITTLE_ENDIAN : IMPLICIT_LITTLE_ENDIAN;
  context.deflated = syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

// Returns normal completion when no inflater was ever set up; otherwise the result of QVI_inflate
// with 1 as its second argument.
int ReadRun::releaseInflater() {
  if (context.inflateStream == nullptr) return QV_NORMAL_COMPLETION;
  return QVI_inflate(&context, 1);
}

// Lengths above INT_MAX are refused before any run is set up. The ReadRun's destructor frees its
// buffers on every return below.
int decodeValueFromBuffer(MsgObj* object, TagObj* node, int syntax, uint32_t length,
                          const void* data, int depth, int maxDepth) {
  if (length > static_cast<uint32_t>(INT_MAX)) return QV_VALUE_TOO_LARGE;
  ReadRun run;
  const int status = run.setSyntax(syntax);
  if (status != QV_NORMAL_COMPLETION) return status;
  StreamReadContext& c = run.context;
  // The reader starts at the first byte of `data`, with `length` bytes left.
  MemoryReadState state{static_cast<const unsigned char*>(data),
                        static_cast<const unsigned char*>(data), length};
  c.msgID = object->id;
  c.messageRead = QVI_MemoryReadFunction;
  c.userInfo = &state;
  c.oddBlocksAllowed = 1;
  // The raw phase is on only for tags below group 0008: 0x00020010 gives 1, and 0x00100010 gives
  // 0.
  c.rawPhase = node->tag < 0x00080000 ? 1 : 0;
  c.startTag = 0;
  c.stopTag = 0xFFFFFFFF;
  c.depth = depth;
  c.maxDepth = maxDepth;
  c.limit = length;  // the value and nothing beyond it
  // The unread count is not passed back to the caller.
  uint32_t unread = 0;
  return QVI_DecodeValue(object, node, length, &unread, &c);
}

}  // namespace qv::streams

// The decode starts at depth 0 under the default nesting limit.
int QVI_DecodeValueFromBuffer(MsgObj* object, TagObj* node, int syntax, uint32_t length,
                              const void* data) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  return qv::streams::decodeValueFromBuffer(object, node, syntax, length, data, 0,
                                            kDefaultDecoderNestingLimit);
}

// The value is first gathered into one buffer, because freeing the node's values below would also
// drop the chunks. It is then re-decoded as implicit VR little endian under `vr`. If that decode
// fails, the node goes back to UN with the gathered bytes.
int QVI_ReinterpretUnknownValue(MsgObj* object, TagObj* node, int vr) {
  const uint64_t length = node->length;
  if (node->storage != kStoredInMemory) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to copy attribute value to buffer. Error %d (%s)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF, QV_SYSTEM_ERROR,
          QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  // This check keeps `length` within size_t and, since `copied` never exceeds it, within the
  // uint32_t cast below.
  if (length > static_cast<uint64_t>(INT_MAX)) return QV_VALUE_TOO_LARGE;
  auto* buffer = static_cast<unsigned char*>(QVI_Malloc(static_cast<std::size_t>(length)));
  if (buffer == nullptr) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to allocate memory buffer (%lu bytes). Error (Out "
          "Of Memory)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<unsigned long>(length));
    return QV_SYSTEM_ERROR;
  }
  uint64_t copied = 0;
  for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    if (chunk->data == nullptr || chunk->length == 0) continue;
    // Copying stops at the first chunk that would overflow the buffer, so `copied` can be less
    // than `length`. For example, with length 10 and chunks of 6 and 6 bytes, only 6 bytes are
    // copied.
    if (copied + chunk->length > length) break;
    std::memcpy(buffer + copied, chunk->data, chunk->length);
    copied += chunk->length;
  }
  // The old values are dropped so that the decode fills an empty node.
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->vr = vr;
  int status = qv::streams::decodeValueFromBuffer(object, node, IMPLICIT_LITTLE_ENDIAN,
                                                  static_cast<uint32_t>(copied), buffer, 0,
                                                  kDefaultDecoderNestingLimit);
  if (status != QV_NORMAL_COMPLETION) {
    QVI_FreeAttributeValues(object, node, 0, 1);
    node->vr = UN;
    // An empty value stays empty; only copied bytes are stored back.
    if (copied > 0) QVI_StoreValueData(object, node, buffer, copied, 1, 1, 0, 100, 0);
  }
  QVI_Free(buffer);
  return status;
}

namespace {

int streamToMessage(int messageId, uint32_t startTag, uint32_t stopTag, int transferSyntax,
                    uint32_t* errorTag, uint64_t* offset, void* userInfo,
                    MessageReadFunction callback) {
  *errorTag = 0;
  // `*errorTag` is already zero on every return, including the early ones.
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // A duplicated element would replace the values of a sequence whose items
  // a structured-report tree holds.
  if (object->kind == kStructuredReportItem) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Object is SR_ITEM, use QV_SR_To_Message before QV_Stream_To_Message. "
          "Error %d (%s)",
          messageId, QV_INVALID_MESSAGE_ID, QV_Error_Message(QV_INVALID_MESSAGE_ID));
    return QV_INVALID_MESSAGE_ID;
  }
  qv::streams::ReadRun run;
  if (run.setSyntax(transferSyntax) != QV_NORMAL_COMPLETION) return QV_INVALID_TRANSFER_SYNTAX;
  StreamReadContext& c = run.context;
  c.msgID = static_cast<uint32_t>(messageId);
  c.userInfo = userInfo;
  c.messageRead = callback;
  c.firstCall = 1;
  c.inflateNeedsInit = 1;
  // As with a buffered value, the raw phase applies only when the start tag is below group 0008.
  c.rawPhase = startTag < 0x00080000 ? 1 : 0;
  c.logErrors = 0;
  c.startTag = startTag;
  c.stopTag = stopTag;
  c.errorTag = errorTag;
  int status;
  {
    // The object's lock is held only while the stream is decoded, not while the inflater is
    // released.
    qv::core::LockGuard guard(object->lock);
    status = QVI_DecodeStream(object, startTag, stopTag, &c);
  }
  *offset = c.elementOffset;
  const int released = run.releaseInflater();
  // A decode failure outranks the status of releasing the inflater.
  return status == QV_NORMAL_COMPLETION ? released : status;
}

}  // namespace

// Same as the offset variant, except that the element offset is thrown away.
extern "C" QV_EXPORT StatusCode QV_Stream_To_Message(int messageId, uint32_t startTag,
                                                     uint32_t stopTag, int transferSyntax,
                                                     uint32_t* errorTag, void* userInfo,
                                                     MessageReadFunction callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (errorTag == nullptr || callback == nullptr) return QV_NULL_POINTER_PARAMETER;
  uint64_t offset = 0;
  return streamToMessage(messageId, startTag, stopTag, transferSyntax, errorTag, &offset, userInfo,
                         callback);
} catch (...) {
  // Any exception is turned into a status code so that it never crosses the C boundary.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Stream_To_Message_With_Offset(
    int messageId, uint32_t startTag, uint32_t stopTag, int transferSyntax, uint32_t* errorTag,
    uint32_t* offset, void* userInfo, MessageReadFunction callback) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (errorTag == nullptr || offset == nullptr || callback == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  uint64_t at = 0;
  const int status = streamToMessage(messageId, startTag, stopTag, transferSyntax, errorTag, &at,
                                     userInfo, callback);
  *offset = static_cast<uint32_t>(at);
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

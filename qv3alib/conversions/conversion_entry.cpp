// The conversion exports' common entry, output and input.
#include "conversions/conversion_entry.h"

#include <cstring>

#include "core/config.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"

namespace qv::conversions {

// Any kind outside 0 to 4, negative ones included, is logged as "MESSAGE", the same name as kind
// 0.
const char* objectKindName(const MsgObj* object) {
  static const char* const kNames[] = {"MESSAGE", "ITEM", "DICOMDIR", "FILE", "SR"};
  return object->kind >= 0 && object->kind <= 4 ? kNames[object->kind] : "MESSAGE";
}

int appendOutput(StreamWriteContext* c, const void* bytes, std::size_t length) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  // Room is recomputed on each pass because every flush changes fill.
  while (length > 0) {
    const std::size_t room = c->capacity - c->fill;
    if (length <= room) {
      std::memcpy(c->outBuffer + c->fill, data, length);
      c->fill += static_cast<uint32_t>(length);
      return QV_NORMAL_COMPLETION;
    }
    // A block is handed over when the next piece would overflow it (a flush
    // leaves at most the one byte it carries over); a piece larger than a
    // block fills block after block.
    if (c->fill > 1 && length < c->capacity) {
      // For example, with capacity 8, fill 6 and a 5-byte piece, the room is 2, so the block is
      // handed over first and the piece then fits whole into the emptied block on the next pass.
      const int status = QVI_FlushStreamBuffer(c, nullptr, 0, 0, 0);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }
    // Otherwise, when fill is at most 1 or the piece is at least a block long, the block is topped
    // up to capacity and flushed, and the loop carries on with the rest.
    std::memcpy(c->outBuffer + c->fill, data, room);
    c->fill += static_cast<uint32_t>(room);
    data += room;
    length -= room;
    const int status = QVI_FlushStreamBuffer(c, nullptr, 0, 0, 0);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

int runWriter(int objectId, void* userInfo, MessageWriteFunction write, OddLength oddLength,
              const Writer& writer) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (write == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  qv::streams::WriteRun run;
  StreamWriteContext& c = run.context;
  c.msgID = static_cast<uint32_t>(objectId);
  c.messageWrite = write;
  c.userInfo = userInfo;
  if (run.allocateBuffer(0) != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out Of Memory)",
          objectId,
          static_cast<unsigned long>(qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE)));
    return QV_SYSTEM_ERROR;
  }
  const int status = writer(object, &c);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Only the bytes still in the current block are counted, after the writer has succeeded; the pad
  // goes through appendOutput, so it may itself cause a flush.
  if (oddLength == OddLength::kPadWithSpace && (c.fill % 2) == 1) {
    const int padded = appendOutput(&c, " ", 1);
    if (padded != QV_NORMAL_COMPLETION) return padded;
  }
  return run.finish();
}

int startWholeObjectOutput(MsgObj* object, StreamWriteContext* context) {
  // The object is decoded before its attributes are checked, so attributes still held in the saved
  // stream count.
  const int decoded = QVI_DecodeSavedStream(object, 0xFFFFFFFF);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  if (object->attributes == nullptr) {
    QVlog(QV_LOG_INFO, "Message has no attributes.");
    return QV_MESSAGE_EMPTY;
  }
  // The output starts empty only once both checks have passed.
  context->fill = 0;
  return QV_NORMAL_COMPLETION;
}

int checkReaderEntry(int objectId, ConversionReadFunction read, MsgObj** object) {
  *object = nullptr;
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (read == nullptr) return QV_NULL_POINTER_PARAMETER;
  *object = QVI_FindMsgObj(objectId);
  return *object != nullptr ? QV_NORMAL_COMPLETION : QV_INVALID_MESSAGE_ID;
}

bool InputBlocks::next(std::string_view* block, int* status) {
  *status = QV_NORMAL_COMPLETION;
  *block = {};
  if (ended_) return false;
  uint32_t length = 0;
  void* data = nullptr;
  int last = 0;
  // The application is told it is the first call only on the first pass, whether that call
  // succeeds or not.
  const int result = read_(objectId_, userInfo_, &length, &data, first_ ? 1 : 0, &last);
  first_ = false;
  if (result != QV_NORMAL_COMPLETION) {
    ended_ = true;
    *status = result;
    return false;
  }
  // Reaching the end is recorded before the data check, so a last block still returns true this
  // once; when data is null with a nonzero length and no last flag, false is returned but the
  // input is not marked ended.
  if (last != 0 || length == 0) ended_ = true;
  if (length == 0 || data == nullptr) return false;
  *block = {static_cast<const char*>(data), length};
  return true;
}

}  // namespace qv::conversions

// The error list of a validated object: records appended as the checks find
// problems, each also written as a trace line, and handed to the
// application one by one.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/engine.h"

namespace {

// Bytes of the value text in a trace line, terminator included.
constexpr uint64_t kTraceValueBytes = 30;

const char* severityCode(int severity) {
  switch (severity) {
    case qv::validation::kError:
      return "VE";
    case qv::validation::kWarning:
      return "VW";
    default:
      return "VI";
  }
}

// The text of value `valueNumber` for the trace line, read without moving
// the attribute's own cursor; false when it is not shown.
bool traceValueText(MsgObj* object, TagObj* node, int valueNumber, char* text) {
  if (valueNumber <= 0 || node->storage == kStoredByCallback) return false;
  if (node->vr >= OB && node->vr <= OF) return false;
  const ValueCursor saved = node->valueCursor;
  bool shown = QVI_SetNthAccessed(node, valueNumber) == QV_NORMAL_COMPLETION;
  if (shown) {
    const int status = QVI_ValueToString(object, node, text, kTraceValueBytes);
    shown = status == QV_NORMAL_COMPLETION || status == QV_BUFFER_TOO_SMALL;
  }
  node->valueCursor = saved;
  return shown;
}

}  // namespace

int QVI_AddValidateError(CObList* errors, TagObj* node, MsgObj* object, int valueNumber, int level,
                         int severity, int depth, int status) {
  if (level < severity) return QV_NORMAL_COMPLETION;
  auto* record = qv::core::poolNew<ValErrObj>(qv::core::PoolId::ValErrObj);
  if (record == nullptr) return QV_SYSTEM_ERROR;
  record->tag = node->tag;
  record->objectId = static_cast<int32_t>(object->id);
  record->valueNumber = valueNumber;
  record->status = status;
  record->parentId = object->parentId;
  record->depth = depth;
  if (QVI_ListAddTail(errors, record) == nullptr) {
    qv::core::poolDelete(qv::core::PoolId::ValErrObj, record);
    return QV_SYSTEM_ERROR;
  }
  if (qv::core::logLevelActive(QV_LOG_T5)) {
    char text[kTraceValueBytes] = "";
    const bool shown = traceValueText(object, node, valueNumber, text);
    QVlog(QV_LOG_T5, "(%4.4X,%4.4X) %s: %s%s%s%s", node->tag >> 16, node->tag & 0xFFFF,
          severityCode(severity), shown ? "[" : "", shown ? text : "", shown ? "] " : "",
          QV_Error_Message(status));
  }
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_Validate_Error(int messageId, ValErrObj** error) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (error == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  if (object->valErrors == nullptr || object->valErrCursor == nullptr) return QV_END_OF_LIST;
  *error = static_cast<ValErrObj*>(QVI_ListGetNext(&object->valErrCursor));
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Temporary definitions of what the stream code asks of the value-callback
// registry, the temporary-file store and the DICOMDIR records; each goes
// when its real definition lands.
#include "core/identifiers.h"
#include "dictionary/message_object.h"
#include "qv3msg.h"
#include "streams/stream_dependencies.h"

namespace {
const qv::streams::testing::CallbackSource* callbackSource = nullptr;
}  // namespace

namespace qv::streams::testing {
void setCallbackSource(const CallbackSource* source) {
  callbackSource = source;
}
}  // namespace qv::streams::testing

int QVI_GetDataLengthFromCallback(int objectId, uint32_t tag, uint32_t* length) {
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = nullptr;
  for (TagObj* n = object->attributes; n != nullptr; n = n->next) {
    if (n->tag == tag) node = n;
  }
  if (node == nullptr) return QV_INVALID_TAG;
  if (callbackSource == nullptr || node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  return callbackSource->length(object, node, length);
}

int QVI_GetDataFromCallback(MsgObj* object, TagObj* node, int first, uint32_t* length, void** data,
                            int* last) {
  if (callbackSource == nullptr || node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  return callbackSource->piece(object, node, first, length, data, last);
}

void QVI_ApplyCallbacksToAttribute(AppObj*, MsgObj*, TagObj*) {}

int QVI_ReadTempValue(MsgObj*, TagObj*, ValueChunk** chunk, int) {
  *chunk = nullptr;
  return QV_TEMP_FILE_ERROR;
}

int QVI_GetSavedRecordStream(MsgObj*, const unsigned char** bytes, uint32_t* length, int* syntax) {
  *bytes = nullptr;
  *length = 0;
  *syntax = EXPLICIT_LITTLE_ENDIAN;
  return 0;
}

// Temporary definitions of what the stream code asks of the value-callback
// registry, the temporary-file store and the DICOMDIR records; each goes
// when its real definition lands.
#include <string>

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

int QVI_CallAttributeCallback(int, int, uint32_t, void*, uint32_t) {
  return QV_NO_CALLBACK;
}

// A reduced stand-in: the default repertoire for an empty first term, the
// code-extension bit for ISO 2022 terms and the bit of ISO 2022 IR 149.
int QVI_GetCharacterSets(MsgObj* object, uint32_t* sets, uint32_t* firstTermBits) {
  *sets = 0;
  for (int hops = 0; object != nullptr && hops < 130; ++hops) {
    TagObj* node = nullptr;
    for (TagObj* n = object->attributes; n != nullptr && n->tag <= 0x00080005; n = n->next) {
      if (n->tag == 0x00080005) node = n;
    }
    if (node == nullptr) {
      object = object->parentId >= 0 ? QVI_FindMsgObj(object->parentId) : nullptr;
      continue;
    }
    int index = 0;
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next, ++index) {
      const std::string term(reinterpret_cast<const char*>(chunk->data),
                             chunk->data != nullptr ? chunk->length : 0);
      if (index == 0 && term.empty()) *sets |= 0x1;
      if (term.find("ISO 2022 IR") != std::string::npos) *sets |= 0x10000;
      if (term.find("ISO 2022 IR 149") != std::string::npos) *sets |= 0x80000;
    }
    break;
  }
  if (*sets == 0) *sets = 0x1;
  if (firstTermBits != nullptr) *firstTermBits = *sets & ~0x10000u;
  return QV_NORMAL_COMPLETION;
}

int QVI_DirectoryRecordStarted(StreamReadContext*, MsgObj*, uint64_t) {
  return QV_NORMAL_COMPLETION;
}
int QVI_DirectoryRecordFinished(StreamReadContext*, MsgObj*, int status) {
  return status;
}
int QVI_DirectoryRecordsFinished(StreamReadContext*, MsgObj*, TagObj*, int status) {
  return status;
}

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

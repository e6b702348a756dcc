// Temporary definitions of functions whose owners are being built in
// parallel (identifier lookups and reference counts of message objects, the
// data dictionary's tag names); each one is deleted when its real definition
// lands.
#include <cstdint>

#include "core/identifiers.h"
#include "dictionary/records.h"
#include "qv3msg.h"

MsgObj* QVI_FindMsgObj(int id) {
  return static_cast<MsgObj*>(qv::core::findObject(id));
}

StatusCode QVI_AddReferences(MsgObj* object, int delta) {
  if (object == nullptr) return QV_NULL_POINTER_PARAMETER;
  object->refCount += delta;
  return QV_NORMAL_COMPLETION;
}

extern "C" StatusCode QV_Get_Tag_Info(uint32_t, char* name, int nameLength) {
  if (name == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (nameLength > 0) name[0] = '\0';
  return QV_NORMAL_COMPLETION;
}

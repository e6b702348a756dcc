// Temporary definitions of functions whose owners are being built in
// parallel (the identifier lookup and the reference count of message
// objects); each one is deleted when its real definition lands.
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

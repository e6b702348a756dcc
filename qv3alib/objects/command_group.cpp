// The command group of a new message, the initial directory attributes of a
// DICOMDIR object, and the service-and-command check of an object.
#include <cstring>

#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "dicomdir/dicomdir.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"

using qv::core::S;

int QVI_AddCommandGroup(MsgObj* object) {
  for (const qv::core::CommandAttributeRow* row = S.commandAttributeTable; row->tag != 0xFFFFFFFF;
       ++row) {
    const int status = QVI_newTag(object, row->tag, static_cast<int>(row->vr), 1, 1, nullptr);
    if (status != QV_NORMAL_COMPLETION && status != QV_TAG_ALREADY_EXISTS) return status;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_CheckServiceAndCommand(MsgObj* object) {
  if (QVI_FindServiceByName(object->name) == nullptr) return QV_UNKNOWN_SERVICE;
  if (!QVI_IsValidCommand(object->command)) return QV_INVALID_COMMAND;
  return QV_NORMAL_COMPLETION;
}

namespace {

// Gives a UL attribute one value; the result is not looked at by the caller.
void setUnsignedLong(MsgObj* object, uint32_t tag, uint32_t value) {
  TagObj* node = nullptr;
  if (QVI_FindOrCreateAttribute(object, tag, nullptr, &node) != QV_NORMAL_COMPLETION) return;
  (void)QVI_ReplaceAllValues(object, node, &value, sizeof(value), 0, 100, 0, nullptr);
}

}  // namespace

int QVI_InitDicomdirInfo(MsgObj* object) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (object->dirInfo == nullptr || *static_cast<uint32_t*>(object->dirInfo) != 0) {
    return QV_SYSTEM_ERROR;
  }
  EntityObj* root = QVI_EntityNew(object, nullptr);
  if (root == nullptr) return QV_SYSTEM_ERROR;
  root->parentRecord = 0;
  root->cursor = 0;
  root->lastRecord = 0;
  static_cast<DirEntityTable*>(object->dirInfo)->root = root;
  setUnsignedLong(object, 0x00041200, 0);
  setUnsignedLong(object, 0x00041202, 0);
  (void)QVI_SetNullValue(object, 0x00041220, 1);
  return QV_NORMAL_COMPLETION;
}

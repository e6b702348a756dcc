// The road of every set call: find or create the attribute, convert the
// caller's value to its VR, check it and store it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sync.h"
#include "objects/records.h"

int QVI_SetValue(int first, int messageId, uint32_t tag, int dataType, const void* value);
// What QVI_SetValue does once it has found the attribute: for callers that
// set many values of one attribute they found (or created) once.
int QVI_SetNodeValue(int first, MsgObj* object, TagObj* node, int dataType, const void* value);
int QVI_SetAttributeValue(int first, MsgObj* object, uint32_t tag, int dataType, const void* value);
int QVI_ConvertToVR(int first, MsgObj* object, TagObj* node, int dataType, const void* value);

// The items a sequence holds in memory, by identifier, each once.
std::vector<int> QVI_HeldItemIds(const TagObj* node);
// Frees those of the items that no sequence holds any more.
void QVI_ReleaseUnheldItems(const std::vector<int>& ids);

// Changes the values of `node` through `change(releaseItems)`.  The values
// of a sequence change under the object's lock, since the reference sweep
// reads every object's sequences under their locks from other threads; the
// change then lets no item go itself, and the items it let go of are freed
// after the lock is left when `releaseItems` is set (freeing an item takes
// the table lock, which comes before an object's).  Other values are
// changed as they are, with `releaseItems` passed on.
template <class Change>
int QVI_ChangeValues(MsgObj* object, TagObj* node, int releaseItems, Change change) {
  if (node->vr != SQ) return change(releaseItems);
  std::vector<int> replaced;
  int status = QV_NORMAL_COMPLETION;
  {
    qv::core::LockGuard guard(object->lock);
    if (releaseItems && node->storage == kStoredInMemory) replaced = QVI_HeldItemIds(node);
    status = change(0);
  }
  QVI_ReleaseUnheldItems(replaced);
  return status;
}

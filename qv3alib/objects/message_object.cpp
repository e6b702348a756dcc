// Message, item, file and DICOMDIR objects: creation, reference counts of
// items held in sequences, and freeing.
#include "objects/message_object.h"

#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/files.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

bool traceObjects() {
  return qv::core::boolSetting(qv::core::BoolSetting::MSG_FILE_ITEM_OBJ_TRACE);
}

char* copyName(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(QVI_Malloc(size));
  if (copy != nullptr) std::memcpy(copy, name, size);
  return copy;
}

void freeRecordList(CObList*& list, PoolId pool) {
  if (list == nullptr) return;
  while (list->count > 0) QVI_PoolFree(&qv::core::pool(pool), QVI_ListRemoveHead(list));
  QVI_ListDelete(list);
  list = nullptr;
}

}  // namespace

const char* QVI_KindName(int kind) {
  switch (kind) {
    case kItemObject:
      return "ITEM";
    case kDicomdirObject:
      return "DICOMDIR";
    case kFileObject:
      return "FILE";
    case kStructuredReportItem:
      return "SR";
    default:
      return "MESSAGE";
  }
}

int QVI_newMsgObj(MsgObj** object) {
  *object = qv::core::poolNew<MsgObj>(PoolId::MsgObj);
  if (*object == nullptr) return -1;
  // The lock is there before the record enters the table: a walk over the
  // table may take the lock of any record it finds.
  (*object)->lock = QVI_GetSyncObject();
  const int id = (*object)->lock != nullptr ? qv::core::insertObject(*object) : -1;
  if (id < 0) {
    QVI_ReleaseSyncObject((*object)->lock);
    qv::core::poolDelete(PoolId::MsgObj, *object);
    *object = nullptr;
    return -1;
  }
  (*object)->id = static_cast<uint32_t>(id);
  return id;
}

MsgObj* QVI_FindMsgObj(int id) {
  return static_cast<MsgObj*>(qv::core::findObject(id));
}

void QVI_releaseMsgObj(int id) {
  if (id < 0) return;
  auto* object = static_cast<MsgObj*>(qv::core::findObject(id));
  qv::core::removeObject(id);
  if (object != nullptr) qv::core::poolDelete(PoolId::MsgObj, object);
}

void QVI_TraceObject(MsgObj* object, int created, int freed) {
  if (created) {
    QVlog(QV_LOG_T1, "%s %d was created", QVI_KindName(object->kind), static_cast<int>(object->id));
  } else if (freed) {
    QVlog(QV_LOG_T1, "%s %d was freed", QVI_KindName(object->kind), static_cast<int>(object->id));
  } else {
    QVlog(QV_LOG_T1, "%s %d has %d references", QVI_KindName(object->kind),
          static_cast<int>(object->id), object->refCount);
  }
}

ObjectStorageSettings QVI_CurrentStorageSettings() {
  ObjectStorageSettings settings;
  {
    qv::core::LockGuard guard(S.charParamSemaphore);
    settings.largeDataStore = qv::core::stringSetting(qv::core::StringSetting::LARGE_DATA_STORE)[0];
  }
  if (settings.largeDataStore != kStoredInTempFile) settings.largeDataStore = kStoredInMemory;
  settings.largeDataSize = qv::core::intSetting(qv::core::IntSetting::LARGE_DATA_SIZE);
  return settings;
}

int QVI_CreateMessageObject(int* id, MsgObj** objectOut, int kind,
                            const ObjectStorageSettings* settings) {
  MsgObj* object = nullptr;
  const int newId = QVI_newMsgObj(&object);
  if (newId < 0) return QV_SYSTEM_ERROR;
  if (id != nullptr) *id = newId;
  object->kind = kind;
  object->refCount = 0;
  if (traceObjects()) QVI_TraceObject(object, 1, 0);
  object->name = nullptr;
  object->serviceNumber = -1;
  object->command = 0xFFFF;
  const ObjectStorageSettings storage =
      settings != nullptr ? *settings : QVI_CurrentStorageSettings();
  object->largeDataStore = storage.largeDataStore;
  object->largeDataSize = storage.largeDataSize;
  object->parentId = -1;
  object->needsBinding = 1;
  object->templateBound = 0;
  object->transferSyntax = 0;
  if (objectOut != nullptr) *objectOut = object;
  return QV_NORMAL_COMPLETION;
}

int QVI_SetItemName(MsgObj* object, const char* name) {
  if (object == nullptr || name == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (object->kind != kItemObject) return QV_INVALID_ITEM_ID;
  char* copy = copyName(name);  // copied before the old name goes
  if (copy == nullptr) {
    int id = static_cast<int>(object->id);
    QV_Free_Message(&id);
    return QV_SYSTEM_ERROR;
  }
  QVI_Free(object->name);
  object->name = copy;
  return QV_NORMAL_COMPLETION;
}

namespace {

// The lock that guards `object`, or NULL once it is out of the table to be
// freed: nothing but the thread freeing its tree reaches it any more (see
// QVI_FreeObjectById), so the free does not touch each item's lock again.
SyncObject* lockWhileReachable(const MsgObj* object) {
  return object->detachedFromTable ? nullptr : object->lock;
}

}  // namespace

int QVI_AddReferences(MsgObj* object, int delta) {
  if (object == nullptr) return QV_NULL_POINTER_PARAMETER;
  {
    qv::core::LockGuard guard(lockWhileReachable(object));
    object->refCount += delta;
    if (object->refCount < 0) object->refCount = 0;
  }
  if (traceObjects()) QVI_TraceObject(object, 0, 0);
  return QV_NORMAL_COMPLETION;
}

void QVI_FreeAllAttributes(MsgObj* object) {
  qv::core::LockGuard guard(lockWhileReachable(object));
  // Values kept by callbacks go first, while the list is whole: the copy of
  // a private element's callback is found through its creator element.
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->storage == kStoredByCallback) QVI_FreeAttributeValues(object, node, 0, 1);
  }
  TagObj* node = object->attributes;
  while (node != nullptr) {
    TagObj* next = node->next;
    QVI_FreeAttributeValues(object, node, 0, 1);
    qv::core::poolDelete(PoolId::TagObj, node);
    node = next;
  }
  object->attributes = nullptr;
  object->cursor = nullptr;
  object->iterator = nullptr;
}

void QVI_FreeDeletedAttributeList(MsgObj* object) {
  TagObj* node = object->deletedAttributes;
  while (node != nullptr) {
    TagObj* next = node->next;
    qv::core::poolDelete(PoolId::TagObj, node);
    node = next;
  }
  object->deletedAttributes = nullptr;
}

void QVI_FreeCallbackList(MsgObj* object) {
  freeRecordList(object->callbacks, PoolId::CBObj);
}

void QVI_FreeValidationErrors(MsgObj* object) {
  freeRecordList(object->valErrors, PoolId::ValErrObj);
  object->valErrCursor = nullptr;
}

void QVI_FreeDirectoryInfo(MsgObj* object) {
  if (object->dirInfo == nullptr) return;
  const uint32_t type = *static_cast<uint32_t*>(object->dirInfo);
  switch (type) {
    case 0:
      QVI_EntityFreeAll(object);
      break;
    case 1:
      QVI_FreeDirHandleState(object);
      break;
    case 2:
      QVI_FreeSavedStream(object);
      break;
    case 3:
      QVI_DetachDirHandleRecord(object);
      break;
    default:
      QVlog(QV_LOG_ERROR, "Msg ID (%d): Message object has unknown directory info type (%d)",
            static_cast<int>(object->id), static_cast<int>(type));
      break;
  }
  if (object->dirInfo != nullptr) QVI_Free(object->dirInfo);
  object->dirInfo = nullptr;
}

int QVI_FreeMessageObject(MsgObj* object, int noTrace) {
  const int id = static_cast<int>(object->id);
  QVI_FreeAllAttributes(object);
  QVI_FreeDeletedAttributeList(object);
  QVI_FreeCallbackList(object);
  QVI_FreeTempFileList(object);
  QVI_FreeValidationErrors(object);
  QVI_Free(object->name);
  object->name = nullptr;
  QVI_FreeReadState(object);
  if (object->encapsulatedItems != nullptr) {
    QVI_ListDelete(object->encapsulatedItems);
    object->encapsulatedItems = nullptr;
  }
  QVI_ReleaseSyncObject(object->lock);
  object->lock = nullptr;
  if (traceObjects() && !noTrace) QVI_TraceObject(object, 0, 1);
  QVI_FreeDirectoryInfo(object);
  if (object->detachedFromTable) {
    qv::core::poolDelete(PoolId::MsgObj, object);
  } else {
    qv::core::LockGuard table(S.msgObjSemaphore);
    QVI_releaseMsgObj(id);
  }
  return QV_NORMAL_COMPLETION;
}

namespace {

// Adds the items held by `object`'s sequences to `tree`; false when
// `object` must stay in the table (see QVI_DetachObjectTree).  An item is
// detachable only while the one sequence value found here is its only
// reference.
bool collectDetachable(MsgObj* object, bool isItem, std::vector<MsgObj*>& tree) {
  if (object->dirInfo != nullptr || object->dirRecord != nullptr) return false;
  qv::core::LockGuard guard(object->lock);
  if (isItem && (object->kind != kItemObject || object->refCount != 1)) return false;
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->storage == kStoredByCallback) return false;
    if (node->vr != SQ) continue;
    if (node->storage != kStoredInMemory) return false;
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
      if (chunk->data != nullptr) tree.push_back(reinterpret_cast<MsgObj*>(chunk->data));
    }
  }
  return true;
}

// Whether a tree rooted at `object` may be taken out of the table at all.
bool detachableRoot(const MsgObj* object) {
  if (object->kind != kMessageObject && object->kind != kFileObject) return false;
  return !qv::core::boolSetting(qv::core::BoolSetting::ELIMINATE_ITEM_REFERENCES);
}

}  // namespace

bool QVI_DetachObjectTree(MsgObj* object) {
  if (!detachableRoot(object)) return false;
  // Nothing leaves the table before both lists are whole: without memory
  // for them the tree is freed under the lock instead.
  std::vector<MsgObj*> tree;
  std::vector<int> ids;
  try {
    tree.push_back(object);
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (!collectDetachable(tree[i], i > 0, tree)) return false;
    }
    ids.reserve(tree.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (MsgObj* member : tree) {
    if (!member->detachedFromTable) ids.push_back(static_cast<int>(member->id));
  }
  qv::core::removeObjects(ids.data(), ids.size());
  for (MsgObj* member : tree) member->detachedFromTable = 1;
  return true;
}

namespace {

int freeOfKind(MsgObj* object) {
  switch (object->kind) {
    case kMessageObject:
      return QVI_FreeMessageObject(object, 0);
    case kDicomdirObject:
    case kFileObject:
      return QVI_FreeFileObject(object, object->kind);
    default:
      return QVI_FreeItemObject(object, 0);
  }
}

}  // namespace

int QVI_FreeObjectById(int id, int* kind) {
  MsgObj* object = nullptr;
  {
    qv::core::LockGuard table(S.msgObjSemaphore);
    object = QVI_FindMsgObj(id);
    *kind = object != nullptr ? object->kind : -1;
    if (object == nullptr || object->kind == kStructuredReportItem) return -1;
    if (!detachableRoot(object)) return freeOfKind(object);
    // The object leaves the table at once: no other free, walk or lookup
    // reaches it from here on, and its tree is walked without the lock.
    qv::core::removeObject(id);
    object->detachedFromTable = 1;
  }
  if (!QVI_DetachObjectTree(object)) {
    qv::core::LockGuard table(S.msgObjSemaphore);
    return freeOfKind(object);
  }
  // The items left the table each under its bucket group's lock.  A walk
  // that found them holds S.msgObjSemaphore until it ends: taking the lock
  // once waits for any such walk before the records are given back.
  { qv::core::LockGuard table(S.msgObjSemaphore); }
  return freeOfKind(object);
}

namespace {
void eliminateReferencesTo(MsgObj* item, bool waitForBusyHolders);
}  // namespace

int QVI_FreeItemObject(MsgObj* object, int force) {
  if (object->kind != kItemObject && object->kind != kStructuredReportItem) {
    return QV_INVALID_MESSAGE_ID;
  }
  if (!force) {
    int references = 0;
    {
      qv::core::LockGuard guard(lockWhileReachable(object));
      references = object->refCount;
    }
    if (references > 0) {
      QVlog(QV_LOG_T1, "Item %d was not freed because a message is referencing it.",
            static_cast<int>(object->id));
      return QV_NORMAL_COMPLETION;
    }
  }
  if (traceObjects()) QVI_TraceObject(object, 0, 1);
  // Sequences must not keep pointing at a freed item: the references go
  // before the record does, whenever any are left (a forced free) or the
  // configuration asks for it.
  // A detached item was held by nothing but the object being freed.
  if (!object->detachedFromTable &&
      (object->refCount > 0 ||
       qv::core::boolSetting(qv::core::BoolSetting::ELIMINATE_ITEM_REFERENCES))) {
    eliminateReferencesTo(object, object->refCount > 0);
  }
  QVI_FreeMessageObject(object, 1);
  return QV_NORMAL_COMPLETION;
}

namespace {

// Removes the sequence values of `holder` that hold `item`; the caller
// holds the holder's lock.
void removeSequenceValuesHolding(MsgObj* holder, MsgObj* item) {
  for (TagObj* node = holder->attributes; node != nullptr; node = node->next) {
    if (node->vr != SQ || node->count <= 0 || node->storage != kStoredInMemory) continue;
    ValueChunk* previous = nullptr;
    ValueChunk* chunk = node->head;
    while (chunk != nullptr) {
      ValueChunk* next = chunk->next;
      if (chunk->data == reinterpret_cast<unsigned char*>(item)) {
        if (previous != nullptr) {
          previous->next = next;
        } else {
          node->head = next;
        }
        if (node->tail == chunk) node->tail = previous;
        node->valueCursor = ValueCursor{};
        node->count -= 1;
        node->length -= 1;
        QVI_Free(chunk);
      } else {
        previous = chunk;
      }
      chunk = next;
    }
  }
}

// Removes every sequence value, in any object, that holds `item`.  Each
// holder is changed under its own lock, taken after the table lock; no
// object record is given back while the table lock is held, so the holders
// collected from the table stay valid until they are visited.  An item that
// no sequence counts as a holder of (`waitForBusyHolders` false) skips the
// objects another thread has locked: such a thread may be reading a stream
// into its object and waiting for the table lock to free items, and waiting
// for it here would deadlock.
void eliminateReferencesTo(MsgObj* item, bool waitForBusyHolders) {
  qv::core::LockGuard table(S.msgObjSemaphore);
  struct Walk {
    MsgObj* item;
    std::vector<MsgObj*> holders;
  } walk{item, {}};
  qv::core::forEachObject(
      [](void* record, void* context) {
        auto* w = static_cast<Walk*>(context);
        auto* holder = static_cast<MsgObj*>(record);
        if (holder != w->item) w->holders.push_back(holder);
      },
      &walk);
  for (MsgObj* holder : walk.holders) {
    // The attribute list is read under the holder's lock: another thread
    // may be adding to it.
    if (waitForBusyHolders) {
      QVI_EnterSemaphore(holder->lock);
    } else if (!QVI_TryEnterSemaphore(holder->lock)) {
      continue;
    }
    removeSequenceValuesHolding(holder, item);
    QVI_LeaveSemaphore(holder->lock);
  }
}

}  // namespace

void QVI_EliminateItemReferences(int itemId) {
  if (itemId == -1) return;
  qv::core::LockGuard table(S.msgObjSemaphore);
  MsgObj* item = QVI_FindMsgObj(itemId);
  if (item != nullptr) eliminateReferencesTo(item, true);
}

int QVI_EmptyObject(int id, int kind) {
  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr || object->kind != kind) return QV_INVALID_MESSAGE_ID;
  const bool removeCreators =
      qv::core::boolSetting(qv::core::BoolSetting::EMPTY_PRIVATE_CREATOR_CODES);
  // Items released here may take the table lock: it comes before the object's.
  qv::core::LockGuard table(S.msgObjSemaphore);
  qv::core::LockGuard guard(object->lock);
  TagObj* node = object->attributes;
  while (node != nullptr) {
    TagObj* next = node->next;
    const uint16_t element = static_cast<uint16_t>(node->tag & 0xFFFF);
    if (qv::dictionary::isPrivateTag(node->tag) && element >= 0x0010 && element <= 0x00FF) {
      if (removeCreators) {
        QVI_UnlinkAttribute(object, node);
        qv::core::poolDelete(PoolId::TagObj, node);
      }
    } else {
      QVI_FreeAttributeValues(object, node, 0, 1);
    }
    node = next;
  }
  return QV_NORMAL_COMPLETION;
}

namespace qv::dictionary {

namespace {

// Depth-first under `current`, whose lock is held while its sequences are
// read and while the items they hold are visited: a sequence value (and the
// item it holds) cannot go while the walk is below it.  Shared items are
// visited once.  The starting item is not recorded (a walk that comes back
// to it is stopped one level on), so that an item holding no items, the
// common case when a reader appends one, costs no allocation.
bool containsBelow(MsgObj* current, MsgObj* target, int depth, std::unordered_set<MsgObj*>& seen) {
  if (current == target) return true;
  if (depth > 0 && !seen.insert(current).second) return false;
  if (depth >= kMaximumNestingDepth) return false;
  qv::core::LockGuard guard(current->lock);
  for (TagObj* node = current->attributes; node != nullptr; node = node->next) {
    if (node->vr != SQ || node->storage != kStoredInMemory) continue;
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
      if (chunk->data != nullptr &&
          containsBelow(reinterpret_cast<MsgObj*>(chunk->data), target, depth + 1, seen)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool itemContains(MsgObj* item, MsgObj* target) {
  std::unordered_set<MsgObj*> seen;
  return containsBelow(item, target, 0, seen);
}

}  // namespace qv::dictionary

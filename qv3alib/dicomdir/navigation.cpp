// Walking a DICOMDIR held in memory: the first and next record of an
// entity, the root entity, the entity below a record, and the counts.
// Every link is checked to name a record of this DICOMDIR, and every walk
// visits no more records than (0004,1220) holds, so that links an
// application set into a cycle end with a status.
#include <utility>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace qv::dicomdir {
namespace {

// Puts every output into the "no record" state: id 0, no item name and isLast 1. Callers do this
// before any lookup, so every early return leaves defined outputs.
void reportNone(int* recordId, char** itemName, int* isLast) {
  *recordId = 0;
  *itemName = nullptr;
  *isLast = 1;
}

// The records below one entity: the entity's own count and those of every
// entity below its records.  -1 with the status when a link is broken or
// the walk runs past the records of the DICOMDIR.
int countBelow(MsgObj* dir, EntityObj* entity, uint32_t first, int* count) {
  *count = -1;
  // The walk's visit budget. Each record visited costs one, so next or lower links that loop back
  // run it below zero and end the walk with QV_SYSTEM_ERROR instead of spinning.
  int budget = recordLimit(dir);
  int total = 0;
  // A depth-first stack of (entity, first record of that entity still to walk). It starts with the
  // entity asked about and grows by one pair for each lower link found.
  std::vector<std::pair<EntityObj*, uint32_t>> pending{{entity, first}};
  while (!pending.empty()) {
    auto [current, record] = pending.back();
    pending.pop_back();
    // An entity's own recordCount is added once, when the entity is popped. The records are walked
    // only to find lower entities. For example, an entity of 3 records, two of which lead to
    // entities of 2 and 4 records, gives 3 + 2 + 4 = 9.
    total += current->recordCount;
    while (record != 0) {
      // The budget is spent before the lookup, so a cycle is caught even when every link in it
      // names a real record.
      if (--budget < 0) return QV_SYSTEM_ERROR;
      MsgObj* item = findRecord(dir, record);
      if (item == nullptr) return QV_SYSTEM_ERROR;
      uint32_t lower = 0;
      // An absent, empty or NULL lower link means the record has nothing below it. Any other read
      // failure aborts the count.
      if (readLinkOrZero(item, kLowerRecord, &lower) != QV_NORMAL_COMPLETION) {
        return QV_UNABLE_TO_GET_ITEM_ID;
      }
      if (lower != 0) {
        // The entity below is found through the lower record itself. A lower link that leads to no
        // entity ends the count with QV_SYSTEM_ERROR.
        EntityObj* below = QVI_RecordEntity(dir, findRecord(dir, lower));
        if (below == nullptr) return QV_SYSTEM_ERROR;
        pending.emplace_back(below, lower);
      }
      // Unlike the lower link, the next link is read strictly. A record without a readable next
      // link fails the count, and only a stored 0 ends the chain.
      if (readLink(item, kNextRecord, &record) != QV_NORMAL_COMPLETION) {
        return QV_UNABLE_TO_GET_ITEM_ID;
      }
    }
  }
  *count = total;
  // *count is written only here, so every failure leaves it at -1.
  return QV_NORMAL_COMPLETION;
}

}  // namespace
}  // namespace qv::dicomdir

using namespace qv::dicomdir;

// Shared by the exported calls. The root entity (parentRecord 0) starts at the DICOMDIR's
// first-root-record link, and any other entity starts at its parent record's lower link. On
// success the entity's cursor moves to that record, which is where QV_Dir_Next_Record continues
// from.
int QVI_DirFirstRecord(MsgObj* dir, EntityObj* entity, int* recordId, char** itemName,
                       int* isLast) {
  reportNone(recordId, itemName, isLast);
  uint32_t first = 0;
  if (entity->parentRecord == 0) {
    if (readLinkOrZero(dir, kFirstRootRecord, &first) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
  } else {
    // A parent record that no longer exists gives QV_UNABLE_TO_GET_ITEM_ID, not an empty entity.
    MsgObj* parent = findRecord(dir, static_cast<uint32_t>(entity->parentRecord));
    if (parent == nullptr || readLinkOrZero(parent, kLowerRecord, &first) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
  }
  // An entity with no records succeeds with the "no record" outputs and leaves the cursor as it
  // was.
  if (first == 0) return QV_NORMAL_COMPLETION;
  MsgObj* item = findRecord(dir, first);
  // The cursor moves only after the linked record is found. A link naming no record returns
  // QV_INVALID_ITEM_ID with the cursor untouched.
  if (item == nullptr) return QV_INVALID_ITEM_ID;
  entity->cursor = static_cast<int>(first);
  *recordId = static_cast<int>(first);
  *itemName = item->name;
  *isLast = static_cast<int>(first) == entity->lastRecord ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

// Every exported call follows the same order: library-call guard, null-pointer checks, outputs
// cleared, DICOMDIR lookup, then the DICOMDIR lock held for the rest of the call. Any exception
// escaping the body becomes a status through the catch block.
extern "C" QV_EXPORT StatusCode QV_Dir_First_Record(int dirId, int entityId, int* recordId,
                                                    char** itemName, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (recordId == nullptr || itemName == nullptr || isLast == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  reportNone(recordId, itemName, isLast);
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  // The lock covers both the entity lookup and the cursor move in QVI_DirFirstRecord. Another call
  // on the same DICOMDIR cannot move the cursor in between.
  qv::core::LockGuard guard(dir->lock);
  EntityObj* entity = QVI_EntityFind(dir, entityId);
  if (entity == nullptr) return QV_INVALID_ENTITY_ID;
  return QVI_DirFirstRecord(dir, entity, recordId, itemName, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Moves the entity's cursor one step along the next links and reports the record it lands on.
extern "C" QV_EXPORT StatusCode QV_Dir_Next_Record(int dirId, int entityId, int* recordId,
                                                   char** itemName, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (recordId == nullptr || itemName == nullptr || isLast == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  reportNone(recordId, itemName, isLast);
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  EntityObj* entity = QVI_EntityFind(dir, entityId);
  if (entity == nullptr) return QV_INVALID_ENTITY_ID;
  // A cursor of 0 means no record has been reported for this entity. For a non-root entity the
  // walk starts at its first record. For the root entity nothing is reported, so
  // QV_Dir_Root_Entity or QV_Dir_First_Record must come first.
  if (entity->cursor == 0) {
    if (entity->parentRecord == 0) return QV_NORMAL_COMPLETION;
    return QVI_DirFirstRecord(dir, entity, recordId, itemName, isLast);
  }
  // A cursor naming a record that no longer exists gives QV_UNABLE_TO_GET_ITEM_ID.
  MsgObj* current = findRecord(dir, static_cast<uint32_t>(entity->cursor));
  uint32_t next = 0;
  if (current == nullptr || readLinkOrZero(current, kNextRecord, &next) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // At the end of the chain the cursor stays on the last record. Repeated calls keep succeeding
  // with the "no record" outputs.
  if (next == 0) return QV_NORMAL_COMPLETION;
  MsgObj* item = findRecord(dir, next);
  if (item == nullptr) return QV_INVALID_ITEM_ID;
  entity->cursor = static_cast<int>(next);
  *recordId = static_cast<int>(next);
  *itemName = item->name;
  *isLast = static_cast<int>(next) == entity->lastRecord ? 1 : 0;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Reports the root entity's id and, through QVI_DirFirstRecord, its first record. The root cursor
// is positioned so QV_Dir_Next_Record can follow.
extern "C" QV_EXPORT StatusCode QV_Dir_Root_Entity(int dirId, int* entityId, int* recordId,
                                                   char** itemName, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (entityId == nullptr || recordId == nullptr || itemName == nullptr || isLast == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  *entityId = 0;
  reportNone(recordId, itemName, isLast);
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  EntityObj* root = QVI_DirEntityTableOf(dir)->root;
  // Without a root entity the call fails with entityId left at 0.
  if (root == nullptr) return QV_UNABLE_TO_GET_ITEM_ID;
  *entityId = root->id;
  return QVI_DirFirstRecord(dir, root, recordId, itemName, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Follows the record's lower link to the entity below it and reports that entity's first record,
// moving that entity's cursor.
extern "C" QV_EXPORT StatusCode QV_Dir_Next_Entity(int dirId, int recordId, int* entityId,
                                                   int* firstRecordId, char** itemName,
                                                   int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (entityId == nullptr || firstRecordId == nullptr || itemName == nullptr || isLast == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  *entityId = 0;
  reportNone(firstRecordId, itemName, isLast);
  *isLast = 0;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  MsgObj* record = findRecord(dir, static_cast<uint32_t>(recordId));
  if (record == nullptr) return QV_INVALID_ITEM_ID;
  uint32_t lower = 0;
  if (readLinkOrZero(record, kLowerRecord, &lower) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // A record with nothing below it succeeds with entityId 0.
  if (lower == 0) return QV_NORMAL_COMPLETION;
  EntityObj* entity = QVI_RecordEntity(dir, findRecord(dir, lower));
  if (entity == nullptr) return QV_INVALID_ITEM_ID;
  *entityId = entity->id;
  const int status = QVI_DirFirstRecord(dir, entity, firstRecordId, itemName, isLast);
  // A QV_INVALID_ENTITY_ID from the first-record lookup is reported as QV_UNABLE_TO_GET_ITEM_ID.
  // Every other status passes through unchanged.
  return status == QV_INVALID_ENTITY_ID ? QV_UNABLE_TO_GET_ITEM_ID : status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The count comes from the entity table's recordCount, not from walking links.
extern "C" QV_EXPORT StatusCode QV_Dir_Root_Count(int dirId, int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr) return QV_NULL_POINTER_PARAMETER;
  *count = 0;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  const DirEntityTable* table = QVI_DirEntityTableOf(dir);
  if (table->root == nullptr) return QV_UNABLE_TO_GET_ITEM_ID;
  *count = table->recordCount;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The root check comes first, so a DICOMDIR without a root entity fails with
// QV_UNABLE_TO_GET_ITEM_ID before the entity id is checked.
extern "C" QV_EXPORT StatusCode QV_Dir_Entity_Count(int dirId, int entityId, int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr) return QV_NULL_POINTER_PARAMETER;
  *count = 0;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  if (QVI_DirEntityTableOf(dir)->root == nullptr) return QV_UNABLE_TO_GET_ITEM_ID;
  const EntityObj* entity = QVI_EntityFind(dir, entityId);
  if (entity == nullptr) return QV_INVALID_ENTITY_ID;
  *count = entity->recordCount;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Counts the record itself plus every record at any depth below it. For example, a record whose
// lower entity holds 2 records, one of which has 3 below, gives 1 + 2 + 3 = 6.
extern "C" QV_EXPORT StatusCode QV_Dir_Item_Count(int dirId, int recordId, int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr) return QV_NULL_POINTER_PARAMETER;
  *count = -1;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  if (QVI_DirEntityTableOf(dir)->root == nullptr) return QV_UNABLE_TO_GET_ITEM_ID;
  MsgObj* record = findRecord(dir, static_cast<uint32_t>(recordId));
  // Here an unknown record id gives QV_SYSTEM_ERROR, where QV_Dir_Next_Entity gives
  // QV_INVALID_ITEM_ID.
  if (record == nullptr) return QV_SYSTEM_ERROR;
  uint32_t lower = 0;
  if (readLinkOrZero(record, kLowerRecord, &lower) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // A leaf record counts only itself.
  if (lower == 0) {
    *count = 1;
    return QV_NORMAL_COMPLETION;
  }
  EntityObj* entity = QVI_RecordEntity(dir, findRecord(dir, lower));
  if (entity == nullptr) return QV_SYSTEM_ERROR;
  int below = 0;
  const int status = countBelow(dir, entity, lower, &below);
  // On a failed walk *count stays -1 and countBelow's status is returned.
  if (status == QV_NORMAL_COMPLETION) *count = 1 + below;
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The entity store of a DICOMDIR held in memory: its table of 4096 buckets,
// entities with identifiers from one process-wide counter, and the entity
// that holds each record.
#include <cstdint>
#include <cstring>
#include <new>

#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

// Keeps a DICOMDIR object's entities in a hash table of separately chained buckets, each entity
// found by its integer ID at bucket id % kEntityBuckets. A new entity takes its starting ID from a
// process-wide counter read under a lock, then moves forward past any ID this table already holds.
// A record message object carries its entity's ID in its dirRecord pointer field, so going from a
// record to its entity is a table lookup. The rest of the file keeps a lazily built set of the
// record sequence's item IDs, which findRecord consults and rebuilds when the sequence may have
// changed. QVI_EntityFreeAll empties both the table and that set.
constexpr int kFirstEntityId = 100;
constexpr int kLastCountedEntityId = 31000;
constexpr int kLastEntityId = 2147483547;

HashObj* findEntry(DirEntityTable* table, int id) {
  // Walks the chain of the bucket the ID hashes to and returns the first entry with that ID.
  // QVI_EntityNew pushes entries at the head of the chain.
  for (HashObj* entry = table->buckets[id % kEntityBuckets]; entry != nullptr;
       entry = entry->next) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

bool idInUse(DirEntityTable* table, int id) {
  const HashObj* entry = findEntry(table, id);
  // An entry whose object pointer is null does not hold its ID, so freeId may hand that ID out
  // again.
  return entry != nullptr && entry->object != nullptr;
}

int nextCountedId() {
  qv::core::LockGuard guard(S.entityObjSemaphore);
  int id = ++S.entityIdCounter;
  // The counter runs from 100 to 31000 and restarts at 100 once it goes past either end. For
  // example, a counter at 31000 steps to 31001, and both the counter and the result become 100. A
  // counter still at 0 steps to 1, which is below 100, so it also gives 100.
  if (id > kLastCountedEntityId || id < kFirstEntityId) id = S.entityIdCounter = kFirstEntityId;
  return id;
}

// A free ID from `id` up, or -1 when none is left.  A table that holds the
// counter's whole range goes on from where its last search ended, so that
// a DICOMDIR of many entities does not search the same IDs again and again.
int freeId(DirEntityTable* table, int id) {
  if (!idInUse(table, id)) return id;
  // The search jumps to the remembered position only when that position lies above the starting
  // ID. A start above it is searched from the start itself.
  if (table->probeFrom > id) id = table->probeFrom;
  bool restarted = false;
  while (idInUse(table, id)) {
    // At kLastEntityId the search wraps once to kFirstEntityId. Reaching the top a second time
    // means every ID was tried, so it returns -1.
    if (id >= kLastEntityId) {
      if (restarted) return -1;
      restarted = true;
      id = kFirstEntityId;
      continue;
    }
    ++id;
  }
  // Remembers the ID after the one just given out, so the next search skips the run of IDs already
  // taken.
  table->probeFrom = id + 1;
  return id;
}

}  // namespace

int QVI_NewDirEntityTable(MsgObj* object) {
  void* block = QVI_Malloc(sizeof(DirEntityTable));
  if (block == nullptr) return QV_SYSTEM_ERROR;
  // Zeroing leaves every bucket empty, records and root null, and probeFrom at 0.
  std::memset(block, 0, sizeof(DirEntityTable));
  auto* table = static_cast<DirEntityTable*>(block);
  table->type = kDirEntityTable;
  object->dirInfo = table;
  return QV_NORMAL_COMPLETION;
}

DirEntityTable* QVI_DirEntityTableOf(MsgObj* object) {
  if (object == nullptr || object->kind != kDicomdirObject || object->dirInfo == nullptr) {
    return nullptr;
  }
  auto* table = static_cast<DirEntityTable*>(object->dirInfo);
  // dirInfo can hold other structures, so the leading type word tells whether this one is an
  // entity table.
  return table->type == kDirEntityTable ? table : nullptr;
}

EntityObj* QVI_EntityNew(MsgObj* dir, int* entityId) {
  if (entityId != nullptr) *entityId = -1;
  // These functions read dirInfo's leading type word directly. They skip the object-kind check
  // that QVI_DirEntityTableOf makes.
  if (dir == nullptr || dir->dirInfo == nullptr ||
      *static_cast<uint32_t*>(dir->dirInfo) != kDirEntityTable) {
    return nullptr;
  }
  auto* table = static_cast<DirEntityTable*>(dir->dirInfo);
  // The entity is allocated before an ID is drawn, so a failed allocation does not advance the
  // shared counter.
  auto* entity = qv::core::poolNew<EntityObj>(PoolId::EntityObj);
  if (entity == nullptr) return nullptr;
  // The counter is shared by every DICOMDIR and wraps around, so freeId steps over any ID this
  // table already uses.
  const int id = freeId(table, nextCountedId());
  if (id < 0) {
    QVlog(QV_LOG_ERROR, "No entity IDs available!!");
    qv::core::poolDelete(PoolId::EntityObj, entity);
    return nullptr;
  }
  auto* entry = qv::core::poolNew<HashObj>(PoolId::HashObj);
  if (entry == nullptr) {
    qv::core::poolDelete(PoolId::EntityObj, entity);
    return nullptr;
  }
  entity->id = id;
  entry->id = id;
  entry->object = entity;
  // Binding a reference to the bucket head lets the new entry be pushed at the front in place.
  HashObj*& bucket = table->buckets[id % kEntityBuckets];
  entry->next = bucket;
  bucket = entry;
  // On every failure path *entityId keeps the -1 set on entry.
  if (entityId != nullptr) *entityId = id;
  return entity;
}

EntityObj* QVI_EntityFind(MsgObj* dir, int entityId) {
  if (dir == nullptr || dir->dirInfo == nullptr ||
      *static_cast<uint32_t*>(dir->dirInfo) != kDirEntityTable || entityId < 1) {
    return nullptr;
  }
  HashObj* entry = findEntry(static_cast<DirEntityTable*>(dir->dirInfo), entityId);
  // An entry with a null object yields null, the same as an ID that is absent.
  return entry != nullptr ? static_cast<EntityObj*>(entry->object) : nullptr;
}

int QVI_EntityDelete(MsgObj* dir, int entityId) {
  if (dir == nullptr || dir->dirInfo == nullptr ||
      *static_cast<uint32_t*>(dir->dirInfo) != kDirEntityTable || entityId == -1 || entityId < 0) {
    return QV_INVALID_ENTITY_ID;
  }
  auto* table = static_cast<DirEntityTable*>(dir->dirInfo);
  // A pointer to the link lets an entry at the head or in the middle of the chain be unlinked
  // without a previous-entry pointer.
  HashObj** link = &table->buckets[entityId % kEntityBuckets];
  while (*link != nullptr && (*link)->id != entityId) link = &(*link)->next;
  if (*link == nullptr) {
    QVlog_Function("QVI_EntityDelete", QV_LOG_ERROR,
                   "Internal error, could not find Entity object to free");
    return QV_INVALID_ENTITY_ID;
  }
  HashObj* entry = *link;
  *link = entry->next;
  auto* entity = static_cast<EntityObj*>(entry->object);
  // Clears root so the table keeps no pointer to the entity freed next.
  if (table->root == entity) table->root = nullptr;
  qv::core::poolDelete(PoolId::EntityObj, entity);
  qv::core::poolDelete(PoolId::HashObj, entry);
  return QV_NORMAL_COMPLETION;
}

void QVI_EntityFreeAll(MsgObj* dir) {
  if (dir == nullptr || dir->dirInfo == nullptr ||
      *static_cast<uint32_t*>(dir->dirInfo) != kDirEntityTable) {
    return;
  }
  auto* table = static_cast<DirEntityTable*>(dir->dirInfo);
  for (HashObj*& bucket : table->buckets) {
    while (bucket != nullptr) {
      HashObj* entry = bucket;
      // Each bucket is left null as its chain is freed, so the table is empty afterwards and can
      // be used again.
      bucket = entry->next;
      qv::core::poolDelete(PoolId::EntityObj, static_cast<EntityObj*>(entry->object));
      qv::core::poolDelete(PoolId::HashObj, entry);
    }
  }
  if (table->records != nullptr) {
    // The index was built with placement new in QVI_Malloc memory, so it is destroyed explicitly
    // and then freed with QVI_Free.
    table->records->~RecordIndex();
    QVI_Free(table->records);
    table->records = nullptr;
  }
}

EntityObj* QVI_RecordEntity(MsgObj* dir, const MsgObj* record) {
  if (record == nullptr) return nullptr;
  // The entity ID is stored in the pointer field, as QVI_SetRecordEntity writes it. A value of 0
  // means the record has no entity.
  const auto id = static_cast<int>(reinterpret_cast<uintptr_t>(record->dirRecord));
  return id > 0 ? QVI_EntityFind(dir, id) : nullptr;
}

void QVI_SetRecordEntity(MsgObj* record, const EntityObj* entity) {
  record->dirRecord =
      reinterpret_cast<void*>(static_cast<uintptr_t>(entity != nullptr ? entity->id : 0));
}

namespace qv::dicomdir {

void RecordIndex::rebuild(const TagObj* sequence) {
  ids_.clear();
  // Any sequence that is not an SQ held in memory leaves the index empty.
  if (sequence == nullptr || sequence->vr != SQ || sequence->storage != kStoredInMemory) return;
  for (const ValueChunk* chunk = sequence->head; chunk != nullptr; chunk = chunk->next) {
    // The data of each chunk is an item message object, and the item's id is what gets indexed.
    if (chunk->data != nullptr) ids_.insert(reinterpret_cast<const MsgObj*>(chunk->data)->id);
  }
}

namespace {

RecordIndex* indexOf(MsgObj* dir) {
  DirEntityTable* table = QVI_DirEntityTableOf(dir);
  if (table == nullptr) return nullptr;
  if (table->records == nullptr) {
    void* block = QVI_Malloc(sizeof(RecordIndex));
    if (block == nullptr) return nullptr;
    try {
      table->records = new (block) RecordIndex();
      table->records->rebuild(recordSequence(dir));
    } catch (const std::bad_alloc&) {
      // records is set before rebuild runs. So if rebuild throws, a constructed index exists and
      // must be destroyed before its memory is freed.
      if (table->records != nullptr) table->records->~RecordIndex();
      QVI_Free(block);
      table->records = nullptr;
      return nullptr;
    }
  }
  return table->records;
}

bool rebuilt(RecordIndex* index, MsgObj* dir) {
  try {
    index->rebuild(recordSequence(dir));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

MsgObj* findRecord(MsgObj* dir, uint32_t id) {
  // IDs are later cast to int, so 0 and anything above INT_MAX are rejected here.
  if (id == 0 || id > 0x7FFFFFFF) return nullptr;
  RecordIndex* index = indexOf(dir);
  if (index == nullptr) return nullptr;
  // fresh records whether the index was rebuilt during this call.
  bool fresh = false;
  if (!index->contains(id)) {
    // The application may have changed the sequence itself: look again.
    if (!rebuilt(index, dir)) return nullptr;
    fresh = true;
    if (!index->contains(id)) return nullptr;
  }
  MsgObj* item = QVI_FindMsgObj(static_cast<int>(id));
  // Against a stale index the item's parent must also be this DICOMDIR. Right after a rebuild, the
  // index already reflects the sequence, so that check is skipped.
  if (item != nullptr && item->kind == kItemObject &&
      (fresh || item->parentId == static_cast<int>(dir->id))) {
    return item;
  }
  // A mismatch against a stale index gets one rebuild and one more look, but never a second
  // rebuild. For example, if the application removed the item from the sequence, the rebuild drops
  // its ID and the call returns null.
  if (fresh || !rebuilt(index, dir) || !index->contains(id)) return nullptr;
  item = QVI_FindMsgObj(static_cast<int>(id));
  return item != nullptr && item->kind == kItemObject ? item : nullptr;
}

void noteRecordAdded(MsgObj* dir, uint32_t id) {
  DirEntityTable* table = QVI_DirEntityTableOf(dir);
  // When no index has been built yet there is nothing to update, because the first findRecord
  // builds it from the sequence.
  if (table == nullptr || table->records == nullptr) return;
  try {
    table->records->insert(id);
  } catch (const std::bad_alloc&) {
    // If the insert fails, the whole index is dropped rather than left missing an ID.
    table->records->~RecordIndex();
    QVI_Free(table->records);
    table->records = nullptr;  // built again on next need
  }
}

void noteRecordRemoved(MsgObj* dir, uint32_t id) {
  DirEntityTable* table = QVI_DirEntityTableOf(dir);
  if (table != nullptr && table->records != nullptr) table->records->erase(id);
}

int recordLimit(MsgObj* dir) {
  const TagObj* sequence = recordSequence(dir);
  // Returns the sequence's item count, or 0 when there is no SQ.
  return sequence != nullptr && sequence->vr == SQ ? sequence->count : 0;
}

}  // namespace qv::dicomdir

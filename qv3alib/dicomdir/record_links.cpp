// Record links: the item identifiers that (0004,1200), (0004,1202),
// (0004,1400), (0004,1420) and (0004,1504) hold while a DICOMDIR is in
// memory, read and written as unsigned numbers.
#include <new>
#include <vector>

#include "dicomdir/records_internal.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace qv::dicomdir {

// Reads the link's first value as an unsigned number. On any failure *value is 0 and the status is
// returned.
int readLink(MsgObj* object, uint32_t tag, uint32_t* value) {
  *value = 0;
  uint32_t read = 0;
  const int status = QVI_GetTypedValue(1, object, tag, UInt, sizeof(read), &read, nullptr);
  if (status == QV_NORMAL_COMPLETION) *value = read;
  return status;
}

// An absent, empty or NULL link counts as 0, meaning no link. Any other failure still fails.
int readLinkOrZero(MsgObj* object, uint32_t tag, uint32_t* value) {
  const int status = readLink(object, tag, value);
  if (status == QV_INVALID_TAG || status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) {
    *value = 0;
    return QV_NORMAL_COMPLETION;
  }
  return status;
}

int writeLink(MsgObj* object, uint32_t tag, uint32_t value) {
  return QVI_SetAttributeValue(1, object, tag, UInt, &value);
}

// A stream callback that appends each chunk to the std::vector passed as userInfo. It returns 1 on
// success and 0 for a missing vector or when memory runs out.
int appendToBytes(int, void* userInfo, uint32_t length, void* data, int, int) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(userInfo);
  if (bytes == nullptr) return 0;
  try {
    const auto* begin = static_cast<const unsigned char*>(data);
    if (length > 0) bytes->insert(bytes->end(), begin, begin + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// Only a message object that has an entity table is treated as a DICOMDIR.
MsgObj* findDicomdirObject(int id) {
  MsgObj* dir = QVI_FindMsgObj(id);
  return QVI_DirEntityTableOf(dir) != nullptr ? dir : nullptr;
}

TagObj* recordSequence(MsgObj* dir) {
  return QVI_FindAttribute(dir, kRecordSequence);
}

}  // namespace qv::dicomdir

namespace qv::dicomdir {

// While (0004,1220) holds no item (absent, not in memory, or only NULL chunks), the record is set
// with index 1; otherwise with index 0. The record is counted only when the set succeeds.
int appendRecord(MsgObj* dir, MsgObj* item) {
  const TagObj* sequence = recordSequence(dir);
  // A file may give (0004,1220) another VR: a record is never added as a
  // number.
  if (sequence != nullptr && sequence->vr != SQ) return QV_INVALID_TAG;
  bool holdsItems = false;
  if (sequence != nullptr && sequence->storage == kStoredInMemory) {
    for (const ValueChunk* chunk = sequence->head; chunk != nullptr && !holdsItems;
         chunk = chunk->next) {
      holdsItems = chunk->data != nullptr;
    }
  }
  const int id = static_cast<int>(item->id);
  const int status = QVI_SetAttributeValue(holdsItems ? 0 : 1, dir, kRecordSequence, Int, &id);
  if (status == QV_NORMAL_COMPLETION) noteRecordAdded(dir, item->id);
  return status;
}

// number is the 1-based position of the current chunk. After a deletion it is stepped back, and
// previous is kept, so the next chunk is addressed at the position the deleted one had. For
// example, removing B and C from [A,B,C,D] deletes both at position 2.
int removeRecords(MsgObj* dir, const std::unordered_set<uint32_t>& ids) {
  TagObj* sequence = recordSequence(dir);
  if (sequence == nullptr || sequence->vr != SQ || sequence->storage != kStoredInMemory) {
    return QV_INVALID_TAG;
  }
  int number = 0;
  ValueChunk* previous = nullptr;
  ValueChunk* chunk = sequence->head;
  while (chunk != nullptr) {
    ValueChunk* next = chunk->next;
    ++number;
    const auto* item = reinterpret_cast<const MsgObj*>(chunk->data);
    if (item != nullptr && ids.count(item->id) != 0) {
      const uint32_t id = item->id;
      ValueCursor at{number, chunk, previous};
      (void)QVI_DeleteValue(dir, sequence, &at, 1);
      noteRecordRemoved(dir, id);
      --number;
    } else {
      previous = chunk;
    }
    chunk = next;
  }
  // The cached value cursor is cleared because chunks it could refer to were deleted.
  sequence->valueCursor = ValueCursor{};
  // A sequence emptied by the removal is set back to a NULL value.
  if (sequence->count == 0) (void)QVI_SetNullValue(dir, kRecordSequence, 1);
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::dicomdir

// The records of a DICOMDIR handle: read from the file by offset when
// first needed, walked, added, deleted and released.  Offsets are checked
// against the record sequence and against the records already in the
// tree, so that links in a cycle give 4098 instead of endless reading.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/carved_memory.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/handle_internal.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "streams/streams.h"

namespace qv::dicomdir {
namespace {

// The item tag (FFFE,E000) in its little-endian on-disk byte order, compared byte by byte with the
// record header.
constexpr unsigned char kItemTagBytes[4] = {0xFE, 0xFF, 0x00, 0xE0};

// Little-endian 32-bit value, as in the item header's length field.
uint32_t readU32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

}  // namespace

// Reads the item at `offset` into a new item holding the handle's
// reference (a scratch item without it when `end` is asked for: then *end
// is the offset after the item); no check against the tree.
int readItemAt(DirHandleState* state, uint32_t offset, MsgObj** itemOut, uint64_t* end) {
  *itemOut = nullptr;
  // 0 is the "no record" value of every link, so it never names an item.
  if (offset == 0) return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  if (state->file == nullptr) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR, "Reading record from closed Directory file.");
    return QV_SYSTEM_ERROR;
  }
  // The offset must lie in the record sequence with room for the 8-byte item header. For example,
  // with the sequence at 412..1412, offset 1404 passes and 1408 fails (1416 > 1412).
  const uint64_t last = sequenceEnd(state);
  if (offset < sequenceStart(state) || uint64_t{offset} + 8 > last) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR,
                   "Directory record offset %u lies outside the record sequence", offset);
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  const unsigned char* header = nullptr;
  // QVfileop_View gives the number of bytes it could expose at `offset`; fewer than 8 means the
  // file ends inside the header.
  if (QVfileop_View(state->file, offset, 8, &header) < 8) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR, "Failed to read DICOMDIR record at offset %d",
                   static_cast<int>(offset));
    return QV_UNEXPECTED_END_OF_DATA;
  }
  if (std::memcmp(header, kItemTagBytes, 4) != 0) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR,
                   "DICOMDIR record item tag (FFFE,E000) not found at offset %d",
                   static_cast<int>(offset));
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  const uint32_t length = readU32(header + 4);
  if (length == 0) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR, "DICOMDIR record item length is zero at offset %d",
                   static_cast<int>(offset));
    return QV_UNEXPECTED_END_OF_DATA;
  }
  // Bytes left in the sequence after the header, e.g. offset 1000 and end 1412 leave 404. A
  // defined item length larger than that is refused before decoding.
  const uint64_t room = last - offset - 8;
  if (length != kUndefinedLength && length > room) return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  int id = -1;
  if (QV_Open_Empty_Item(&id) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  MsgObj* item = QVI_FindMsgObj(id);
  // The item's bytes come from the file's window, which holds the records
  // around it; the work buffer is made only if an element straddles two
  // windows.
  qv::streams::ReadRun run;
  int status = run.setSyntax(state->syntax);
  StreamReadContext& c = run.context;
  // Reads from just past the item header to the item's end, or to the sequence end for an
  // undefined-length item.
  FileWindowReader reader{state->file, uint64_t{offset} + 8,
                          length != kUndefinedLength ? uint64_t{offset} + 8 + length : last};
  if (status == QV_NORMAL_COMPLETION) {
    c.msgID = static_cast<uint32_t>(id);
    c.userInfo = &reader;
    c.messageRead = QVfileop_WindowReadCallback;
    // Windows start where records do, so blocks may be odd; a record's
    // few values take blocks of their own unless the caller's walk opened
    // a carve run.
    c.oddBlocksAllowed = 1;
    c.noCarveRun = 1;
    c.firstCall = 1;
    c.nested = 1;
    c.itemLength = length;
    c.limit = length != kUndefinedLength ? length : room;
    c.depth = 1;
    // Decoding errors are reported through the handle's errorTag.
    c.errorTag = &state->errorTag;
    // The item is locked while its elements are decoded into it.
    qv::core::LockGuard guard(item->lock);
    status = QVI_DecodeStream(item, 0, 0xFFFFFFFF, &c);
  }
  // On failure, or when only the end offset is wanted, the item is freed here. `*end` is the
  // header end plus the bytes the decoder consumed. Running out of list or data inside the bounds
  // is reported as a bad offset.
  if (status != QV_NORMAL_COMPLETION || end != nullptr) {
    if (end != nullptr) *end = uint64_t{offset} + 8 + c.streamOffset;
    (void)QVI_FreeItemObject(item, 1);
    if (status == QV_END_OF_LIST || status == QV_END_OF_DATA) {
      return QV_INVALID_DIRECTORY_RECORD_OFFSET;
    }
    return status;
  }
  // The handle's reference; releaseItem drops it.
  QVI_AddReferences(item, 1);
  *itemOut = item;
  return QV_NORMAL_COMPLETION;
}

namespace {

// A record's links; a missing or empty one counts as 0, warned about once
// per handle.
int readRecordLinks(DirHandleState* state, DirHandleRecord* record) {
  // Pairs each link tag with its warning (value missing) and its error (value unreadable). The
  // results go to nextOffset and lowerOffset in this order.
  static const struct {
    uint32_t tag;
    const char* warning;
    const char* error;
  } kLinks[] = {
      {kNextRecord, "Failed to retrieve Offset of Next Directory Record value from record at %d",
       "Failed to retrieve next reocrd offset value at %d, %s "},
      {kLowerRecord,
       "Failed to retrieve Offset of Lower Level Directory Record value from record at %d ",
       "Failed to retrieve Lower Level Record offset at %d, %s"},
  };
  for (const auto& link : kLinks) {
    uint32_t value = 0;
    const int status = readLink(record->node.object, link.tag, &value);
    // A missing value leaves `value` at 0, i.e. no link. A single `warned` flag covers both links
    // and all records of the handle.
    if (status == QV_EMPTY_VALUE || status == QV_INVALID_TAG || status == QV_NULL_VALUE) {
      if (!state->warned) {
        QVlog(QV_LOG_WARNING, link.warning, static_cast<int>(record->offset));
        state->warned = 1;
      }
    } else if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, link.error, static_cast<int>(record->offset), QV_Error_Message(status));
      // Any other failure of a link makes the record unusable.
      return QV_INVALID_DIRECTORY_RECORD_OFFSET;
    }
    (link.tag == kNextRecord ? record->nextOffset : record->node.lowerOffset) = value;
  }
  return QV_NORMAL_COMPLETION;
}

// Zeroed record: no item, no offset, no links, not deleted. Registering it in `live` is what lets
// Traverse notice records freed during a callback. If that insert throws bad_alloc, the record is
// freed and null is returned.
DirHandleRecord* newRecord(DirHandleState* state) {
  auto* record = static_cast<DirHandleRecord*>(QVI_Malloc(sizeof(DirHandleRecord)));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof(DirHandleRecord));
  record->node.type = kDirHandleRecord;
  try {
    state->extras->live.insert(record);
  } catch (const std::bad_alloc&) {
    QVI_Free(record);
    return nullptr;
  }
  return record;
}

}  // namespace

// Drops the item reference and erases the offset from `offsets`, so the same file record can be
// decoded again later. Records added in memory have offset 0 and were never in that set.
void deleteRecordNode(DirHandleState* state, DirHandleRecord* record) {
  releaseItem(record);
  if (record->offset != 0) state->extras->offsets.erase(record->offset);
  state->extras->live.erase(record);
  QVI_Free(record);
}

namespace {

// The last record of a sibling list, deleted ones included, after reading
// the siblings the file still holds.
int lastSibling(DirHandleState* state, DirHandleRecord* record, DirHandleRecord** last) {
  while (true) {
    // The next link is read from the file only when no next record is in memory yet. Deleted
    // records are walked like any other.
    if (record->node.next == nullptr && record->nextOffset != 0) {
      DirHandleRecord* next = nullptr;
      const int status = decodeRecord(state, record->nextOffset, &next);
      if (status != QV_NORMAL_COMPLETION) return status;
      next->node.parent = record->node.parent;
      record->node.next = next;
    }
    if (record->node.next == nullptr) break;
    record = record->node.next;
  }
  *last = record;
  return QV_NORMAL_COMPLETION;
}

// Whether a subtree holds changes not yet written.
bool hasUnwrittenChanges(const DirHandleRecord* record) {
  // Explicit stack instead of recursion. It starts at the first lower record, so the record itself
  // is not examined, only records already in memory below it.
  std::vector<const DirHandleRecord*> pending;
  if (record->node.firstLower != nullptr) pending.push_back(record->node.firstLower);
  while (!pending.empty()) {
    const DirHandleRecord* current = pending.back();
    pending.pop_back();
    // Offset 0 marks a record added but not yet written, and `deleted` marks a deletion not yet
    // written; either means the subtree must stay in memory.
    if (current->offset == 0 || current->deleted) return true;
    if (current->node.next != nullptr) pending.push_back(current->node.next);
    if (current->node.firstLower != nullptr) pending.push_back(current->node.firstLower);
  }
  return false;
}

// Counts record nodes up to the handle: 0 for the handle node, 1 for a root record, 2 for its
// children.
int depthOf(const DirHandleNode* node) {
  int depth = 0;
  for (; node != nullptr && node->type == kDirHandleRecord; node = node->parent) ++depth;
  return depth;
}

}  // namespace

// Record items start right after the sequence's 4-byte length field.
uint64_t sequenceStart(const DirHandleState* state) {
  return state->seqLengthPos + 4;
}

// An undefined-length sequence extends to the end of the file. A size of 0 or less gives 0, which
// makes every offset fail readItemAt's range check.
uint64_t sequenceEnd(DirHandleState* state) {
  if (state->seqLength != kUndefinedLength) return sequenceStart(state) + state->seqLength;
  const int64_t size = QVfileop_Size(state->file);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Resolves an ID through its object's dirInfo. A handle ID is accepted only when `handleAllowed`.
// The node's parent chain must end at a handle state, otherwise the ID is rejected.
int findHandleNode(int id, bool handleAllowed, DirHandleNode** node, DirHandleState** state) {
  *node = nullptr;
  *state = nullptr;
  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr || object->dirInfo == nullptr) return QV_INVALID_DIRECTORY_ID;
  auto* start = static_cast<DirHandleNode*>(object->dirInfo);
  if (start->type == kDirHandleState && !handleAllowed) return QV_INVALID_DIRECTORY_ID;
  if (start->type != kDirHandleState && start->type != kDirHandleRecord) {
    return QV_INVALID_DIRECTORY_ID;
  }
  DirHandleNode* top = start;
  while (top->parent != nullptr) top = top->parent;
  if (top->type != kDirHandleState) return QV_INVALID_DIRECTORY_ID;
  *node = start;
  *state = reinterpret_cast<DirHandleState*>(top);
  return QV_NORMAL_COMPLETION;
}

// `offsets` holds the offset of every record read from the file and still in the tree. A link to
// one of them, e.g. a record at 500 whose next link is 500, is refused here instead of being read
// again.
int decodeRecord(DirHandleState* state, uint32_t offset, DirHandleRecord** recordOut) {
  *recordOut = nullptr;
  if (state->extras->offsets.count(offset) != 0) {
    QVlog_Function("DecodeRecord", QV_LOG_ERROR,
                   "Directory record at offset %u is linked a second time", offset);
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  MsgObj* item = nullptr;
  int status = readItemAt(state, offset, &item, nullptr);
  if (status != QV_NORMAL_COMPLETION) return status;
  DirHandleRecord* record = newRecord(state);
  if (record == nullptr) {
    // The reference readItemAt added must be dropped before the item is freed.
    QVI_AddReferences(item, -1);
    (void)QVI_FreeItemObject(item, 1);
    return QV_SYSTEM_ERROR;
  }
  record->offset = offset;
  record->node.object = item;
  item->dirInfo = record;
  // The offset is recorded only after both links were read, so a record that fails here leaves no
  // trace in `offsets`.
  status = readRecordLinks(state, record);
  if (status == QV_NORMAL_COMPLETION) {
    try {
      state->extras->offsets.insert(offset);
    } catch (const std::bad_alloc&) {
      status = QV_SYSTEM_ERROR;
    }
  }
  if (status != QV_NORMAL_COMPLETION) {
    // Also drops the item reference, since the record owns the item by now.
    deleteRecordNode(state, record);
    return status;
  }
  *recordOut = record;
  return QV_NORMAL_COMPLETION;
}

// Re-reads a released record's item from its offset. decodeRecord is not used because the offset
// is still registered in `offsets`, and the record's links are kept from the first read.
int reloadRecord(DirHandleState* state, DirHandleRecord* record) {
  if (record->node.object != nullptr) return QV_NORMAL_COMPLETION;
  MsgObj* item = nullptr;
  const int status = readItemAt(state, record->offset, &item, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Failed to reload directory record at offset %u: %s", record->offset,
          QV_Error_Message(status));
    return status;
  }
  record->node.object = item;
  item->dirInfo = record;
  return QV_NORMAL_COMPLETION;
}

// Moves to the next sibling that is not deleted, reading next links from the file as needed and
// reloading released items. It returns null once the chain ends at offset 0.
int nextRecord(DirHandleState* state, DirHandleRecord* record, DirHandleRecord** next) {
  *next = nullptr;
  while (true) {
    DirHandleRecord* candidate = record->node.next;
    if (candidate == nullptr) {
      if (record->nextOffset == 0) return QV_NORMAL_COMPLETION;
      const int status = decodeRecord(state, record->nextOffset, &candidate);
      if (status != QV_NORMAL_COMPLETION) return status;
      candidate->node.parent = record->node.parent;
      record->node.next = candidate;
    }
    // A deleted record stays in the chain so its links can still be followed, but it is never
    // returned.
    if (candidate->deleted) {
      record = candidate;
      continue;
    }
    const int status = reloadRecord(state, candidate);
    if (status != QV_NORMAL_COMPLETION) return status;
    *next = candidate;
    return QV_NORMAL_COMPLETION;
  }
}

// The handle takes its first root offset and a record takes its lower offset. The first lower
// record is decoded once and kept, and a deleted first record gives its next live sibling.
int firstLowerRecord(DirHandleState* state, DirHandleNode* node, DirHandleRecord** first) {
  *first = nullptr;
  const uint32_t offset =
      node->type == kDirHandleState ? state->firstRootOffset : node->lowerOffset;
  if (node->firstLower == nullptr) {
    if (offset == 0) return QV_NORMAL_COMPLETION;
    DirHandleRecord* record = nullptr;
    const int status = decodeRecord(state, offset, &record);
    if (status != QV_NORMAL_COMPLETION) return status;
    record->node.parent = node;
    node->firstLower = record;
  }
  DirHandleRecord* record = node->firstLower;
  if (record->deleted) return nextRecord(state, record, first);
  const int status = reloadRecord(state, record);
  if (status != QV_NORMAL_COMPLETION) return status;
  *first = record;
  return QV_NORMAL_COMPLETION;
}

// The item and the record are unlinked both ways; dirInfo is cleared under the item's lock. The
// record stays in the tree and keeps its offset, so reloadRecord can read the item again.
void releaseItem(DirHandleRecord* record) {
  MsgObj* item = record->node.object;
  if (item == nullptr) return;
  record->node.object = nullptr;
  {
    qv::core::LockGuard guard(item->lock);
    item->dirInfo = nullptr;
  }
  QVI_AddReferences(item, -1);
  (void)QVI_FreeItemObject(item, 0);
}

// Deletes the whole subtree below `node`: the first lower record, its siblings and all their
// descendants. `node` itself stays.
void freeLowerRecords(DirHandleState* state, DirHandleNode* node) {
  std::vector<DirHandleRecord*> pending;
  if (node->firstLower != nullptr) pending.push_back(node->firstLower);
  node->firstLower = nullptr;
  while (!pending.empty()) {
    DirHandleRecord* record = pending.back();
    pending.pop_back();
    // Children and siblings are pushed before the record is deleted, because deleteRecordNode
    // frees the record.
    if (record->node.next != nullptr) pending.push_back(record->node.next);
    if (record->node.firstLower != nullptr) pending.push_back(record->node.firstLower);
    deleteRecordNode(state, record);
  }
}

// Gives an empty string for the handle node, or when the record has no record type or an empty
// one. Trailing spaces from even-length padding are trimmed, e.g. "IMAGE " gives "IMAGE".
int nodeRecordType(DirHandleState* state, DirHandleNode* node, char* text, std::size_t size) {
  text[0] = '\0';
  DirHandleRecord* record = asRecord(node);
  if (record == nullptr) return QV_NORMAL_COMPLETION;
  int status = reloadRecord(state, record);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QVI_GetTypedValue(1, record->node.object, kRecordType, String, size, text, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    text[0] = '\0';
    return status == QV_INVALID_TAG || status == QV_EMPTY_VALUE ? QV_NORMAL_COMPLETION : status;
  }
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::dicomdir

using namespace qv::dicomdir;

// Frees every record in the tree and drops pending patches; the state itself stays.
void QVI_FreeDirHandleRecords(DirHandleState* state) {
  if (state == nullptr) return;
  freeLowerRecords(state, &state->node);
  state->extras->patches.clear();
}

// Under the object's lock the tree is emptied and both root offsets set to 0, so later walks from
// the handle find no records.
void QVI_ResetDirHandleState(MsgObj* object) {
  auto* state = asState(static_cast<DirHandleNode*>(object->dirInfo));
  if (state == nullptr) return;
  qv::core::LockGuard guard(object->lock);
  QVI_FreeDirHandleRecords(state);
  state->firstRootOffset = 0;
  state->lastRootOffset = 0;
}

// Records are freed before the extras, because deleteRecordNode uses the extras' sets. The extras
// need an explicit destructor call because they were placement-constructed in QVI_Malloc memory.
void QVI_FreeDirHandleState(MsgObj* object) {
  auto* state = asState(static_cast<DirHandleNode*>(object->dirInfo));
  if (state == nullptr) return;
  if (state->extras != nullptr) {
    QVI_FreeDirHandleRecords(state);
    state->extras->~HandleExtras();
    QVI_Free(state->extras);
    state->extras = nullptr;
  }
  QVfileop_Close(state->file);
  state->file = nullptr;
}

// Used when the item object goes away by itself. The record keeps its place in the tree, and with
// `node.object` null a later walk reloads the item from the file.
void QVI_DetachDirHandleRecord(MsgObj* object) {
  DirHandleRecord* record = asRecord(static_cast<DirHandleNode*>(object->dirInfo));
  if (record != nullptr) record->node.object = nullptr;
  object->dirInfo = nullptr;  // the record belongs to its handle's tree
}

namespace {

// Runs an operation on a node under its handle's lock.
template <class Operation>
int onNode(int id, bool handleAllowed, Operation operation) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  DirHandleNode* node = nullptr;
  DirHandleState* state = nullptr;
  int status = findHandleNode(id, handleAllowed, &node, &state);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The handle object's lock covers the whole tree, so every record operation of one handle is
  // serialized.
  qv::core::LockGuard guard(state->node.object->lock);
  // Found again under the lock: another thread may have freed it.
  status = findHandleNode(id, handleAllowed, &node, &state);
  if (status != QV_NORMAL_COMPLETION) return status;
  return operation(state, node);
}

// 0 stands for "no record" in every ID this file returns.
int itemId(const DirHandleRecord* record) {
  return record != nullptr && record->node.object != nullptr
             ? static_cast<int>(record->node.object->id)
             : 0;
}

}  // namespace

// `*recordId` stays 0 when the node has no lower records. The handle ID itself is accepted and
// gives the first root record.
extern "C" QV_EXPORT StatusCode QV_DDH_Get_First_Lower_Record(int id, int* recordId) try {
  const qv::core::LibraryCall libraryCall;
  if (recordId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *recordId = 0;
  return onNode(id, true, [&](DirHandleState* state, DirHandleNode* node) -> int {
    DirHandleRecord* first = nullptr;
    const int status = firstLowerRecord(state, node, &first);
    *recordId = itemId(first);
    return status;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_DDH_Get_Next_Record(int recordId, int* nextId) try {
  const qv::core::LibraryCall libraryCall;
  if (nextId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *nextId = 0;
  // Only record IDs are accepted (handleAllowed false), so asRecord gives a record here.
  return onNode(recordId, false, [&](DirHandleState* state, DirHandleNode* node) -> int {
    DirHandleRecord* next = nullptr;
    const int status = nextRecord(state, asRecord(node), &next);
    *nextId = itemId(next);
    return status;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_DDH_Get_Parent_Record(int recordId, int* parentId) try {
  const qv::core::LibraryCall libraryCall;
  if (parentId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *parentId = 0;
  return onNode(recordId, false, [&](DirHandleState* state, DirHandleNode* node) -> int {
    // A record directly under the handle gives 0 with normal completion; a parent that is a record
    // is reloaded if it was released.
    DirHandleRecord* parent = asRecord(node->parent);
    if (node->parent == nullptr) return QV_INVALID_DIRECTORY_ID;
    if (parent == nullptr) return QV_NORMAL_COMPLETION;
    const int status = reloadRecord(state, parent);
    *parentId = itemId(parent);
    return status;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_DDH_Get_Record_Type(int recordId, int* type) try {
  const qv::core::LibraryCall libraryCall;
  if (type == nullptr) return QV_NULL_POINTER_PARAMETER;
  *type = 32;
  return onNode(recordId, false, [&](DirHandleState*, DirHandleNode* node) -> int {
    *type = QVI_DDHRecordTypeCode(node->object);
    return QV_NORMAL_COMPLETION;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Depth-first walk in preorder from the node's first lower record. The callback's answer chooses
// the next step: 0 go down, 1 leave this level for the parent's next sibling, 2 skip the children,
// 3 stop. Any other answer gives QV_CALLBACK_CANNOT_COMPLY.
extern "C" QV_EXPORT StatusCode QV_DDH_Traverse_Records(int id, void* userData,
                                                        RecordTraverseCallback callback) try {
  const qv::core::LibraryCall libraryCall;
  if (callback == nullptr) return QV_NULL_POINTER_PARAMETER;
  return onNode(id, true, [&](DirHandleState* state, DirHandleNode* node) -> int {
    // The values of the records the walk reads are carved one after the
    // other, as a whole read carves them.
    qv::core::CarveRunScope carving;
    // One slot per level: the record the walk is at there.
    std::vector<DirHandleRecord*> levels;
    DirHandleRecord* first = nullptr;
    int status = firstLowerRecord(state, node, &first);
    if (status != QV_NORMAL_COMPLETION || first == nullptr) return status;
    levels.push_back(first);
    auto advance = [&]() -> int {
      DirHandleRecord* next = nullptr;
      const int moved = nextRecord(state, levels.back(), &next);
      levels.back() = next;
      return moved;
    };
    while (!levels.empty()) {
      // A null slot means this level's siblings are used up: pop it and advance the level above.
      if (levels.back() == nullptr) {
        levels.pop_back();
        if (!levels.empty() && (status = advance()) != QV_NORMAL_COMPLETION) return status;
        continue;
      }
      const int answer = callback(itemId(levels.back()), userData);
      // The callback may have changed the tree: the walk goes on only
      // through records that are still in it.
      for (const DirHandleRecord* record : levels) {
        // Any record on the path that is no longer in `live` was freed by the callback, and the
        // walk cannot continue from it.
        if (record != nullptr && state->extras->live.count(record) == 0) {
          return QV_CALLBACK_CANNOT_COMPLY;
        }
      }
      switch (answer) {
        case 0: {
          DirHandleRecord* lower = nullptr;
          DirHandleRecord* current = levels.back();
          // A record the callback deleted or released is not descended into; the walk moves to its
          // next sibling.
          if (current->deleted || current->node.object == nullptr) {
            status = advance();
          } else if ((status = firstLowerRecord(state, &current->node, &lower)) ==
                         QV_NORMAL_COMPLETION &&
                     lower != nullptr) {
            levels.push_back(lower);
          } else if (status == QV_NORMAL_COMPLETION) {
            status = advance();
          }
          break;
        }
        // Popping the current level and advancing the parent skips the remaining siblings at this
        // level.
        case 1:
          levels.pop_back();
          if (!levels.empty()) status = advance();
          break;
        case 2:
          status = advance();
          break;
        case 3:
          return QV_NORMAL_COMPLETION;
        default:
          return QV_CALLBACK_CANNOT_COMPLY;
      }
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    return QV_NORMAL_COMPLETION;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// A type starting with "1." is taken as a SOP class UID and mapped to a record type. The type must
// be allowed under the parent's type. Without a type, the type is chosen by depth.
extern "C" QV_EXPORT StatusCode QV_DDH_Add_Record(int id, const char* type, int* recordId) try {
  const qv::core::LibraryCall libraryCall;
  if (recordId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *recordId = 0;
  return onNode(id, true, [&](DirHandleState* state, DirHandleNode* node) -> int {
    DirHandleRecord* parentRecord = asRecord(node);
    if (parentRecord != nullptr && parentRecord->deleted) return QV_INVALID_DIRECTORY_ID;
    std::string recordType;
    if (type != nullptr) {
      recordType = type;
      if (recordType.size() > 2 && recordType.compare(0, 2, "1.") == 0) {
        const char* mapped = QVI_DDHRecordTypeForSOPClass(type);
        if (mapped == nullptr) return QV_INVALID_LOWER_DIR_RECORD;
        recordType = mapped;
      }
      char parentType[64];
      int status = nodeRecordType(state, node, parentType, sizeof(parentType));
      if (status != QV_NORMAL_COMPLETION) return status;
      status = QVI_DDHCheckRecordType(parentType, recordType.c_str());
      if (status != QV_NORMAL_COMPLETION) return status;
    } else {
      static const char* const kByDepth[] = {"PATIENT", "STUDY", "SERIES", "IMAGE", "PRIVATE"};
      // Depth 0 (under the handle) gives PATIENT, a child of a root record gives STUDY, and depth
      // 4 or more gives PRIVATE.
      recordType = kByDepth[std::min(depthOf(node), 4)];
    }
    int newId = -1;
    if (QV_Open_Empty_Item(&newId) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
    MsgObj* item = QVI_FindMsgObj(newId);
    // A new record has no links yet and is marked in use. Its offset stays 0 until it is written,
    // which is also what hasUnwrittenChanges looks for.
    const uint32_t zero = 0;
    const uint16_t inUse = 0xFFFF;
    if (QVI_SetAttributeValue(1, item, kNextRecord, UInt, &zero) != QV_NORMAL_COMPLETION ||
        QVI_SetAttributeValue(1, item, kLowerRecord, UInt, &zero) != QV_NORMAL_COMPLETION ||
        QVI_SetAttributeValue(1, item, kRecordInUse, UShortInt, &inUse) != QV_NORMAL_COMPLETION) {
      (void)QVI_FreeItemObject(item, 1);
      return QV_SYSTEM_ERROR;
    }
    const int typed = QVI_SetAttributeValue(1, item, kRecordType, String, recordType.c_str());
    if (typed != QV_NORMAL_COMPLETION) {
      (void)QVI_FreeItemObject(item, 1);
      // A record type that could not be set, other than for lack of memory, is reported as an
      // invalid record type.
      return typed == QV_SYSTEM_ERROR ? QV_SYSTEM_ERROR : QV_INVALID_DIR_RECORD_TYPE;
    }
    DirHandleRecord* record = newRecord(state);
    if (record == nullptr) {
      (void)QVI_FreeItemObject(item, 1);
      return QV_SYSTEM_ERROR;
    }
    // The handle's reference, as readItemAt adds for records read from the file.
    QVI_AddReferences(item, 1);
    record->node.object = item;
    record->node.parent = node;
    item->dirInfo = record;
    // After the last sibling (deleted ones included: the update still
    // needs them), or as the node's first lower record.
    const uint32_t lowerOffset =
        node->type == kDirHandleState ? state->firstRootOffset : node->lowerOffset;
    int status = QV_NORMAL_COMPLETION;
    // The file's first lower record is decoded first, so the new record is appended after the
    // siblings already in the file.
    if (node->firstLower == nullptr && lowerOffset != 0) {
      DirHandleRecord* first = nullptr;
      status = decodeRecord(state, lowerOffset, &first);
      if (status == QV_NORMAL_COMPLETION) {
        first->node.parent = node;
        node->firstLower = first;
      }
    }
    if (status == QV_NORMAL_COMPLETION && node->firstLower != nullptr) {
      DirHandleRecord* last = nullptr;
      status = lastSibling(state, node->firstLower, &last);
      // Appending after the last sibling keeps the file's order.
      if (status == QV_NORMAL_COMPLETION) last->node.next = record;
    } else if (status == QV_NORMAL_COMPLETION) {
      node->firstLower = record;
    }
    if (status != QV_NORMAL_COMPLETION) {
      // Also drops the item reference, so the new item is freed.
      deleteRecordNode(state, record);
      return status;
    }
    *recordId = newId;
    return QV_NORMAL_COMPLETION;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_DDH_Delete_Record(int recordId) try {
  const qv::core::LibraryCall libraryCall;
  // The record stays in the tree marked deleted, so its links can still be followed; its subtree
  // and item are freed now. Its offset stays in `offsets`, so nothing can link to it again.
  return onNode(recordId, false, [&](DirHandleState* state, DirHandleNode* node) -> int {
    DirHandleRecord* record = asRecord(node);
    record->deleted = 1;
    freeLowerRecords(state, node);
    releaseItem(record);
    return QV_NORMAL_COMPLETION;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_DDH_Release_Record(int recordId) try {
  const qv::core::LibraryCall libraryCall;
  // Frees the memory of a written subtree only; the records are read again from the file when
  // reached. New records, and subtrees holding unwritten changes, are kept, because the file holds
  // no copy of them.
  return onNode(recordId, false, [&](DirHandleState* state, DirHandleNode* node) -> int {
    DirHandleRecord* record = asRecord(node);
    if (record->offset == 0) return QV_NORMAL_COMPLETION;  // the item is the only copy
    if (hasUnwrittenChanges(record)) {
      QVlog(QV_LOG_WARNING,
            "Directory record at offset %u keeps records not yet written below it: not released",
            record->offset);
      return QV_NORMAL_COMPLETION;
    }
    freeLowerRecords(state, node);
    releaseItem(record);
    return QV_NORMAL_COMPLETION;
  });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

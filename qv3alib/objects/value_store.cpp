// Value chunks and the operations that append, pack, replace, delete and
// free the values of an attribute.
#include "objects/value_store.h"

#include <algorithm>
#include <cstring>

#include "core/carved_memory.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/reserved_memory.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "dictionary/vr_choices.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/encapsulated_info.h"
#include "objects/message_object.h"
#include "objects/temp_file_store.h"
#include "objects/value_cursor.h"
#include "qv3msg.h"

namespace {

// A callback-held node whose length holds this value has no known length yet. QVI_StoreValueData
// resets it to 0 before adding the first piece.
constexpr uint64_t kUnknownCallbackLength = 0xFFFFFFFF;

// A chunk whose block can hold `capacity` bytes, `length` of them in use.
// A small one may be carved beside `neighbour`, the chunk before it in the
// same attribute (see QVI_MallocBeside), or else from the thread's carve
// run when one is open (a decode).
ValueChunk* newChunk(uint64_t length, uint64_t capacity, const ValueChunk* neighbour = nullptr) {
  // Header plus capacity must fit in size_t. Otherwise there is no chunk and callers report
  // QV_SYSTEM_ERROR.
  if (capacity > SIZE_MAX - sizeof(ValueChunk)) return nullptr;
  const std::size_t bytes = sizeof(ValueChunk) + capacity;
  auto* chunk = static_cast<ValueChunk*>(neighbour != nullptr ? QVI_MallocBeside(neighbour, bytes)
                                                              : QVI_MallocInRun(bytes));
  if (chunk == nullptr) return nullptr;
  chunk->length = length;
  chunk->capacity = capacity;
  chunk->next = nullptr;
  // The bytes follow the header in the same block. Capacity 0 gives null data, as for a NULL value
  // or a sequence chunk that later holds its item pointer.
  chunk->data = capacity > 0 ? reinterpret_cast<unsigned char*>(chunk + 1) : nullptr;
  return chunk;
}

// A setting of 0 or below falls back to 28672 bytes.
uint64_t workBufferSize() {
  const int size = qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 28672;
}

// Copies the caller's bytes into a chunk, converting their byte order when asked.
int fillChunk(unsigned char* destination, const void* data, uint64_t length, int vr, int swap,
              int byteOrder) {
  // Zero bytes copy nothing, so data may then be null.
  if (length == 0) return QV_NORMAL_COMPLETION;
  // A swap converts by the VR and the source byte order. A plain copy goes through
  // QVI_GuardedCopy, which turns a fault while reading the caller's memory into QV_SYSTEM_ERROR.
  if (swap) return QVI_ByteSwapCopy(vr, data, destination, length, byteOrder);
  return QVI_GuardedCopy(destination, data, length);
}

// A sequence item adds 1 to both count and length. A packed binary VR adds one value per element,
// so with an element size of 4, 12 bytes add 3. Any other VR adds one value per append and its
// byte length.
void countAppended(TagObj* node, uint64_t length) {
  if (node->vr == SQ) {
    node->count += 1;
    node->length += 1;
  } else if (isPackedBinaryVR(node->vr)) {
    node->count += static_cast<int>(length / static_cast<uint64_t>(packedValueSize(node->vr)));
    node->length += length;
  } else {
    node->count += 1;
    node->length += length;
  }
}

// The item of a sequence chunk now belongs to `object`'s sequence: it counts
// one more reference and knows its parent.
void takeItemReference(MsgObj* object, TagObj* node, MsgObj* item) {
  QVI_AddReferences(item, +1);
  item->parentId = static_cast<int>(object->id);
  if (qv::dictionary::isPrivateTag(node->tag)) item->privateSequenceTag = node->tag;
}

// Drops one reference to the item. The item is freed only when asked; a failure to free it is
// logged, not returned.
void releaseItem(MsgObj* object, TagObj* node, MsgObj* item, bool freeUnreferenced) {
  QVI_AddReferences(item, -1);
  if (!freeUnreferenced) return;
  const int status = QVI_FreeItemObject(item, 0);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to free Item (%d). Error %d (%s)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<int>(item->id), status, QV_Error_Message(status));
  }
}

// Walks from the head to find the chunk before `old` and links the replacement in its place. It
// also moves tail and both cursor pointers off `old`, so nothing points at it when the caller
// frees it.
void replaceChunk(TagObj* node, ValueChunk* old, ValueChunk* replacement) {
  ValueChunk* previous = nullptr;
  for (ValueChunk* c = node->head; c != nullptr && c != old; c = c->next) previous = c;
  replacement->next = old->next;
  if (previous == nullptr) {
    node->head = replacement;
  } else {
    previous->next = replacement;
  }
  if (node->tail == old) node->tail = replacement;
  if (node->valueCursor.current == old) node->valueCursor.current = replacement;
  if (node->valueCursor.previous == old) node->valueCursor.previous = replacement;
}

// Only non-private tags take back a node from the deleted list.
bool isPrivateForReuse(uint32_t tag) {
  return qv::dictionary::isPrivateTag(tag);
}

}  // namespace

// Length equals capacity, and the chunk comes from the thread's carve run or a plain block, never
// carved beside another.
ValueChunk* QVI_NewValueChunk(uint64_t length) {
  return newChunk(length, length);
}

// Starts empty (length 0) with its data pointer always set. The block comes from the mapped group
// when one is given, otherwise from reserved memory.
ValueChunk* QVI_NewReservedValueChunk(uint64_t capacity, qv::core::MappedGroup* group) {
  if (capacity > SIZE_MAX - sizeof(ValueChunk)) return nullptr;
  const std::size_t bytes = sizeof(ValueChunk) + capacity;
  auto* chunk = static_cast<ValueChunk*>(group != nullptr ? QVI_GroupMalloc(group, bytes)
                                                          : QVI_MallocReserved(bytes));
  if (chunk == nullptr) return nullptr;
  chunk->length = 0;
  chunk->capacity = capacity;
  chunk->next = nullptr;
  chunk->data = reinterpret_cast<unsigned char*>(chunk + 1);
  return chunk;
}

// next is cleared, so a chunk taken from another list brings no chunks after it.
void QVI_AppendChunk(TagObj* node, ValueChunk* chunk) {
  chunk->next = nullptr;
  if (node->tail != nullptr) {
    node->tail->next = chunk;
  } else {
    node->head = chunk;
  }
  node->tail = chunk;
}

int QVI_newTag(MsgObj* object, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh,
               TagObj** nodeOut) {
  if (nodeOut != nullptr) *nodeOut = nullptr;
  // VR codes above 30 are refused.
  if (static_cast<unsigned>(vr) > 30u) return QV_INVALID_VR_CODE;
  TagObj* node = nullptr;
  {
    qv::core::LockGuard guard(object->lock);
    // The lock guard is released on each early return.
    if (QVI_FindAttribute(object, tag) != nullptr) return QV_TAG_ALREADY_EXISTS;
    // A deleted node with the same tag is unlinked from the doubly linked deleted list and reused.
    // It keeps the VR and multiplicity it had before; only a new pool node takes vr, vmLow and
    // vmHigh from the arguments.
    if (!isPrivateForReuse(tag)) {
      for (TagObj* deleted = object->deletedAttributes; deleted != nullptr;
           deleted = deleted->next) {
        if (deleted->tag != tag) continue;
        if (deleted->prev != nullptr) {
          deleted->prev->next = deleted->next;
        } else {
          object->deletedAttributes = deleted->next;
        }
        if (deleted->next != nullptr) deleted->next->prev = deleted->prev;
        node = deleted;
        break;
      }
    }
    if (node == nullptr) {
      node = qv::core::poolNew<TagObj>(qv::core::PoolId::TagObj);
      if (node == nullptr) return QV_SYSTEM_ERROR;
      node->vr = vr;
      node->vmLow = vmLow;
      node->vmHigh = vmHigh;
    }
    // Every value and reader field is reset, so a reused node starts with no values, like a new
    // one.
    node->tag = tag;
    node->storage = kStoredInMemory;
    node->count = 0;
    node->length = 0;
    node->callbackLength = 0;
    node->head = node->tail = nullptr;
    node->valueCursor = ValueCursor{};
    node->decoderMark = 0;
    // An SV, UV or OV element is held as UN and remembers what it is.
    node->wideVR =
        node->vr == UN ? qv::dictionary::wideVRLetter(qv::dictionary::vrChoiceOf(tag)) : 0;
    node->next = node->prev = nullptr;
    node->readerOffset = 0;
    node->compressedBySetter = 0;
    node->readerBuffer = nullptr;
    node->readerBufferLength = 0;
    node->encapsulation = nullptr;
    node->frameSize = 0;
    QVI_InsertAttribute(object, node);
    // When the new node is the only attribute, the iterator is set to it.
    if (object->attributes == node && node->next == nullptr) object->iterator = node;
  }
  // Set after the lock is released.
  object->needsBinding = 1;
  if (nodeOut != nullptr) *nodeOut = node;
  return QV_NORMAL_COMPLETION;
}

int QVI_AppendValue(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                    int byteOrder, int reserve, ValueChunk** chunkOut) {
  if (chunkOut != nullptr) *chunkOut = nullptr;
  // For SQ, data is the item's message object, not bytes. The chunk has no block of its own: its
  // data holds the item pointer, and its length is 1.
  if (node->vr == SQ) {
    auto* item = static_cast<MsgObj*>(const_cast<void*>(data));
    // An item inside itself, or inside one of its own items, would make
    // every later walk of the tree endless.
    if (item != nullptr && qv::dictionary::itemContains(item, object))
      return QV_INVALID_VALUE_FOR_VR;
    ValueChunk* chunk = newChunk(0, 0);
    if (chunk == nullptr) return QV_SYSTEM_ERROR;
    chunk->data = reinterpret_cast<unsigned char*>(item);
    chunk->length = 1;
    QVI_AppendChunk(node, chunk);
    countAppended(node, 1);
    if (item != nullptr) takeItemReference(object, node, item);
    if (chunkOut != nullptr) *chunkOut = chunk;
    return QV_NORMAL_COMPLETION;
  }
  // The values of an attribute with a run of them share carriers: one or
  // two values keep a block each, each value after that is carved.
  ValueChunk* chunk = newChunk(length, length, node->count >= 2 ? node->tail : nullptr);
  if (chunk == nullptr) return QV_SYSTEM_ERROR;
  // With reserve, the bytes are left unfilled for the caller to write through chunkOut.
  if (!reserve) {
    const int status = fillChunk(chunk->data, data, length, byteOrderVR(node), swap, byteOrder);
    // A failed copy frees the chunk before it is linked, so the attribute is left unchanged.
    if (status != QV_NORMAL_COMPLETION) {
      QVI_Free(chunk);
      return status;
    }
  }
  QVI_AppendChunk(node, chunk);
  countAppended(node, length);
  if (chunkOut != nullptr) *chunkOut = chunk;
  return QV_NORMAL_COMPLETION;
}

int QVI_AppendPackedValue(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                          int byteOrder, int reserve, ValueChunk** chunkOut) {
  // With no tail there is nothing to join, so the value gets a chunk of its own.
  if (node->tail == nullptr) {
    return QVI_AppendValue(object, node, data, length, swap, byteOrder, reserve, chunkOut);
  }
  ValueChunk* last = node->tail;
  const uint64_t joined = last->length + length;
  // A join is done only while both the new bytes and the joined length fit the work buffer size.
  // Otherwise the value starts a new chunk.
  if (length > workBufferSize() || joined > workBufferSize()) {
    return QVI_AppendValue(object, node, data, length, swap, byteOrder, reserve, chunkOut);
  }
  // The last chunk grows to the joined length; its block is made larger
  // geometrically so that a run of single values does not copy the chunk
  // for every value.
  ValueChunk* target = last;
  if (last->capacity < joined) {
    // For example, a tail of capacity 8 holding 8 bytes, plus 4 new bytes, joins to 12. The new
    // capacity is max(12, 16) = 16, capped at the work buffer size.
    const uint64_t capacity = std::min(std::max(joined, last->capacity * 2), workBufferSize());
    target = newChunk(last->length, capacity);
    if (target == nullptr) return QV_SYSTEM_ERROR;
    if (last->length > 0) std::memcpy(target->data, last->data, last->length);
  }
  // New bytes go right after the old ones. If the copy fails, only a new block is freed; the tail
  // and its length are still untouched.
  if (!reserve) {
    const int status =
        fillChunk(target->data + last->length, data, length, byteOrderVR(node), swap, byteOrder);
    if (status != QV_NORMAL_COMPLETION) {
      if (target != last) QVI_Free(target);
      return status;
    }
  }
  // The larger block takes the tail's place only after the copy succeeded.
  if (target != last) {
    replaceChunk(node, last, target);
    QVI_Free(last);
  }
  target->length = joined;
  countAppended(node, length);
  if (chunkOut != nullptr) *chunkOut = target;
  return QV_NORMAL_COMPLETION;
}

// Frees every value, including file or callback storage and the callback registration. Sequence
// items lose their references but are not freed. Then it stores the one new value, joined into
// packed form for packed binary VRs.
int QVI_ReplaceAllValues(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                         int byteOrder, int reserve, ValueChunk** chunkOut) {
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->length = 0;
  if (isPackedBinaryVR(node->vr)) {
    return QVI_AppendPackedValue(object, node, data, length, swap, byteOrder, reserve, chunkOut);
  }
  return QVI_AppendValue(object, node, data, length, swap, byteOrder, reserve, chunkOut);
}

// On the first call the count is reset and all values are replaced. Only memory storage can
// reserve, and at most 0x7FFFFFFF bytes. The chunk is left unfilled in host byte order.
int QVI_ReserveValueChunk(MsgObj* object, TagObj* node, uint64_t length, int first,
                          ValueChunk** chunkOut) {
  if (first) node->count = 0;
  if (node->storage != kStoredInMemory) return QV_SYSTEM_ERROR;
  if (length > 0x7FFFFFFF) return QV_VALUE_TOO_LARGE;
  if (first) {
    return QVI_ReplaceAllValues(object, node, nullptr, length, 0, kHostByteOrder, 1, chunkOut);
  }
  if (isPackedBinaryVR(node->vr)) {
    return QVI_AppendPackedValue(object, node, nullptr, length, 0, kHostByteOrder, 1, chunkOut);
  }
  return QVI_AppendValue(object, node, nullptr, length, 0, kHostByteOrder, 1, chunkOut);
}

// Never selects callback storage; any large-data setting other than memory means the temporary
// file.
char QVI_SetStorageKind(TagObj* node, MsgObj* object) {
  node->storage = object->largeDataStore == kStoredInMemory ? kStoredInMemory : kStoredInTempFile;
  return node->storage;
}

namespace {

bool swapAllowedOutsideMemory(int vr) {
  return vr == OW || vr == OL || vr == OD || vr == OF;
}

// Sends or stores a piece in slices of WORK_BUFFER_SIZE, converting each
// slice's byte order on the way (callback and file storage).
template <class Sink>
int storeSwappedSlices(TagObj* node, const void* data, uint64_t length, int first, int last,
                       int byteOrder, Sink sink) {
  if (!swapAllowedOutsideMemory(byteOrderVR(node))) return QV_SYSTEM_ERROR;
  // Slices are rounded down to a multiple of 8 bytes, so no element up to 8 bytes wide is split
  // between two slices. For example, 1001 becomes 1000.
  const uint64_t sliceBytes = workBufferSize() & ~uint64_t{7};
  auto* buffer = static_cast<unsigned char*>(QVI_Malloc(sliceBytes));
  if (buffer == nullptr) return QV_SYSTEM_ERROR;
  const auto* bytes = static_cast<const unsigned char*>(data);
  int status = QV_NORMAL_COMPLETION;
  for (uint64_t offset = 0; offset < length && status == QV_NORMAL_COMPLETION;) {
    const uint64_t slice = std::min(sliceBytes, length - offset);
    status = QVI_ByteSwapCopy(byteOrderVR(node), bytes + offset, buffer, slice, byteOrder);
    if (status != QV_NORMAL_COMPLETION) break;
    // Only the caller's first slice is flagged first, and only its final slice is flagged last.
    // For example, 60000 bytes go as 28672, 28672 and 2656, with first on slice 1 and last on
    // slice 3.
    const bool firstSlice = offset == 0 && first;
    offset += slice;
    const bool lastSlice = offset == length && last;
    status = sink(buffer, slice, firstSlice ? 1 : 0, lastSlice ? 1 : 0);
  }
  QVI_Free(buffer);
  return status;
}

}  // namespace

int QVI_StoreValueData(MsgObj* object, TagObj* node, const void* data, uint64_t length, int first,
                       int last, int swap, int byteOrder, int append) {
  // An empty closing call reaches only the callback or the file, so they can finish the value;
  // memory storage has nothing to do.
  if ((data == nullptr || length == 0) && last) {
    if (node->storage == kStoredByCallback) {
      return QVI_SendDataToCallback(object, node, data, length, first, last);
    }
    if (node->storage == kStoredInTempFile) {
      return QVI_PutToFile(object, node, data, length, first, last, append);
    }
    return QV_NORMAL_COMPLETION;
  }
  if (first) node->count = 0;
  // The callback's value counts as one value however many pieces arrive. callbackLength, a 32-bit
  // field, grows only when CALCULATE_DEFINED_LENGTH_FOR_CB is on.
  if (node->storage == kStoredByCallback) {
    node->count = 1;
    if (node->length == kUnknownCallbackLength) node->length = 0;
    node->length += length;
    if (qv::core::boolSetting(qv::core::BoolSetting::CALCULATE_DEFINED_LENGTH_FOR_CB)) {
      node->callbackLength += static_cast<uint32_t>(length);
    }
    if (!swap) return QVI_SendDataToCallback(object, node, data, length, first, last);
    return storeSwappedSlices(node, data, length, first, last, byteOrder,
                              [&](const void* slice, uint64_t n, int f, int l) {
                                return QVI_SendDataToCallback(object, node, slice, n, f, l);
                              });
  }
  // Only a first piece of at least largeDataSize bytes, and not a sequence or packed binary, can
  // move to the temporary file. Later pieces follow the first one's storage.
  if (first && static_cast<int64_t>(length) >= object->largeDataSize && node->vr != SQ &&
      !isPackedBinaryVR(node->vr)) {
    QVI_SetStorageKind(node, object);
  }
  if (node->storage == kStoredInTempFile) {
    if (!swap) return QVI_PutToFile(object, node, data, length, first, last, append);
    return storeSwappedSlices(node, data, length, first, last, byteOrder,
                              [&](const void* slice, uint64_t n, int f, int l) {
                                return QVI_PutToFile(object, node, slice, n, f, l, append);
                              });
  }
  // In memory, a first piece replaces all values; later pieces append, joining the tail for packed
  // binary VRs.
  if (first) return QVI_ReplaceAllValues(object, node, data, length, swap, byteOrder, 0, nullptr);
  if (isPackedBinaryVR(node->vr)) {
    return QVI_AppendPackedValue(object, node, data, length, swap, byteOrder, 0, nullptr);
  }
  return QVI_AppendValue(object, node, data, length, swap, byteOrder, 0, nullptr);
}

int QVI_ReplaceValueData(MsgObj* object, TagObj* node, int firstChunkOnly, int first, int last,
                         const void* data, uint64_t length) {
  switch (node->storage) {
    case kStoredByCallback: {
      const int status = QVI_ReplaceDataInCallback(object, node, data, length, first, last);
      if (status != QV_NORMAL_COMPLETION) return status;
      const bool told =
          qv::core::boolSetting(qv::core::BoolSetting::CALCULATE_DEFINED_LENGTH_FOR_CB);
      // Replacing only the first chunk adds 4 to the recorded lengths instead of the data's
      // length. A full replace sets the lengths to the new length.
      if (firstChunkOnly) {
        node->length += 4;
        if (told) node->callbackLength += 4;
      } else {
        node->length = length;
        if (told) node->callbackLength = static_cast<uint32_t>(length);
      }
      return QV_NORMAL_COMPLETION;
    }
    case kStoredInTempFile:
      // keepOthers is firstChunkOnly, so the file keeps the values after the first only when just
      // the first is replaced.
      return QVI_PutFirstToFile(object, node, data, length, firstChunkOnly);
    case kStoredInMemory:
      break;
    default:
      return QV_SYSTEM_ERROR;
  }
  if (!firstChunkOnly) {
    QVI_FreeAttributeValues(object, node, 0, 0);
    node->length = 0;
    if (isPackedBinaryVR(node->vr)) {
      return QVI_AppendPackedValue(object, node, data, length, 0, kHostByteOrder, 0, nullptr);
    }
    return QVI_AppendValue(object, node, data, length, 0, kHostByteOrder, 0, nullptr);
  }
  // Only the head chunk is replaced. The node length drops by the old chunk's bytes and gains the
  // new ones. For example, replacing 8 bytes with 12 adds 4. The copy is neither swapped nor
  // guarded.
  ValueChunk* old = node->head;
  if (old == nullptr) return QV_SYSTEM_ERROR;
  ValueChunk* replacement = QVI_NewValueChunk(length);
  if (replacement == nullptr) return QV_SYSTEM_ERROR;
  if (length > 0) std::memcpy(replacement->data, data, length);
  node->length -= old->length;
  replaceChunk(node, old, replacement);
  QVI_Free(old);
  node->length += length;
  return QV_NORMAL_COMPLETION;
}

int QVI_ExtendFirstItem(MsgObj* object, TagObj* node, const void* tail, uint32_t tailLength,
                        uint32_t itemLength, bool* extended) {
  *extended = false;
  if (node->storage == kStoredInTempFile) {
    return QVI_ExtendFirstTempItem(object, node, tail, tailLength, itemLength, extended);
  }
  // For callback storage nothing changes, and *extended stays false.
  if (node->storage != kStoredInMemory) return QV_NORMAL_COMPLETION;
  ValueChunk* head = node->head;
  // The head is expected to hold an item of 8 header bytes plus its content before the tail was
  // added. For example, itemLength 16 with a 4-byte tail expects a 20-byte head that becomes 24.
  // Any mismatch returns normally with *extended false.
  const uint64_t oldLength = uint64_t{itemLength} + 8 - tailLength;
  if (head == nullptr || head->data == nullptr || itemLength < tailLength ||
      head->length != oldLength) {
    return QV_NORMAL_COMPLETION;
  }
  const uint64_t joined = oldLength + tailLength;
  ValueChunk* target = head;
  if (head->capacity < joined) {
    // Doubling keeps a table grown by one entry per frame linear in all.
    target = newChunk(oldLength, std::max(joined, head->capacity * 2));
    if (target == nullptr) return QV_SYSTEM_ERROR;
    std::memcpy(target->data, head->data, oldLength);
    replaceChunk(node, head, target);
    QVI_Free(head);
  }
  // Writes the new item length into header bytes 4..7, least significant byte first, so 16 becomes
  // 10 00 00 00.
  for (int i = 0; i < 4; ++i)
    target->data[4 + i] = static_cast<unsigned char>(itemLength >> (8 * i));
  if (tailLength > 0) std::memcpy(target->data + oldLength, tail, tailLength);
  target->length = joined;
  node->length += tailLength;
  *extended = true;
  return QV_NORMAL_COMPLETION;
}

// Applies only to sequences in memory. It checks the given chunk, or every chunk when `only` is
// null, and refuses an item of kind kStructuredReportItem.
int QVI_CheckTreeItemRemoval(const MsgObj* object, const TagObj* node, const ValueChunk* only) {
  if (node->vr != SQ || node->storage != kStoredInMemory) return QV_NORMAL_COMPLETION;
  for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    if (only != nullptr && chunk != only) continue;
    const auto* item = reinterpret_cast<const MsgObj*>(chunk->data);
    if (item == nullptr || item->kind != kStructuredReportItem) continue;
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Item (%d) is SR_ITEM, use QV_SR_Delete_Child to remove it. "
          "Error %d (%s)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<int>(item->id), QV_INVALID_MESSAGE_ID,
          QV_Error_Message(QV_INVALID_MESSAGE_ID));
    return QV_INVALID_MESSAGE_ID;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_DeleteValue(MsgObj* object, TagObj* node, ValueCursor* cursor, int releaseItemFlag) {
  // Packed binary and OB..OF values cannot be deleted one at a time.
  if (isPackedBinaryVR(node->vr) || (node->vr >= OB && node->vr <= OF)) return QV_INCOMPATIBLE_VR;
  if (node->length == 0) {
    // With no bytes at all, having no values or a cursor past the count gives QV_EMPTY_VALUE, and
    // a single NULL value gives QV_NULL_VALUE.
    if (node->count == 0 || node->count < cursor->valueNumber) return QV_EMPTY_VALUE;
    if (node->count == 1) return QV_NULL_VALUE;
  }
  if (node->storage == kStoredInTempFile) {
    return QVI_DeleteFileValue(object, node, cursor, releaseItemFlag);
  }
  if (node->storage != kStoredInMemory || node->head == nullptr) return QV_NORMAL_COMPLETION;
  ValueChunk* chunk = nullptr;
  const int valueNumber = cursor->valueNumber;
  const int allowed = QVI_CheckTreeItemRemoval(
      object, node, cursor->previous == nullptr ? node->head : cursor->current);
  if (allowed != QV_NORMAL_COMPLETION) return allowed;
  // With no previous chunk the head is removed, and the tail empties if the head was the only
  // chunk. Otherwise the current chunk is unlinked after previous, and the tail moves back to
  // previous when needed.
  if (cursor->previous == nullptr) {
    chunk = node->head;
    node->head = chunk->next;
    if (node->tail == chunk) node->tail = nullptr;
  } else {
    chunk = cursor->current;
    if (chunk == nullptr) return QV_NO_MORE_VALUES;
    cursor->previous->next = chunk->next;
    if (node->tail == chunk) node->tail = cursor->previous;
  }
  node->count -= 1;
  if (node->vr == SQ) {
    node->length -= 1;
  } else if (chunk->data != nullptr) {
    node->length -= chunk->length;
  }
  int status = QV_NORMAL_COMPLETION;
  // The item pointer is taken out before the chunk is freed. A failure to free the item is logged
  // and returned, but the value is already unlinked and counted off.
  if (node->vr == SQ && chunk->data != nullptr) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    chunk->data = nullptr;
    QVI_AddReferences(item, -1);
    if (releaseItemFlag) {
      status = QVI_FreeItemObject(item, 0);
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to free Item (%d). Error %d (%s)",
              static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
              static_cast<int>(item->id), status, QV_Error_Message(status));
      }
    }
  }
  QVI_Free(chunk);
  // Reposition the cursor the deleted value leaves behind.
  if (cursor == &node->valueCursor) {
    // Only the node's own cursor is moved. Deleting value 3 leaves it on value 2, and deleting
    // value 1 leaves it on the first value. If that fails, the cursor is cleared.
    if (valueNumber <= 1 || cursor->previous == nullptr) {
      if (QVI_SetFirstAccessed(node) != QV_NORMAL_COMPLETION) QVI_ClearValueCursor(node);
    } else if (QVI_SetNthAccessed(node, valueNumber - 1) != QV_NORMAL_COMPLETION) {
      QVI_ClearValueCursor(node);
    }
  }
  return status;
}

void QVI_FreeAttributeValues(MsgObj* object, TagObj* node, int keepCallback, int releaseItems) {
  // A file store becomes memory again. The callback is told to free its data, and a failure is
  // only warned about. With keepCallback, the registration and the callback storage kind stay.
  if (node->storage == kStoredInTempFile) {
    QVI_FreeFileValues(object, node);
    node->storage = kStoredInMemory;
  } else if (node->storage == kStoredByCallback) {
    const int status = QVI_FreeCallbackData(object, node);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_WARNING,
            "Unexpected return status when calling registered callback with FREE_DATA: %s",
            QV_Error_Message(status));
    }
    if (!keepCallback) {
      QVI_RemoveObjectCallback(object, node->tag);
      node->storage = kStoredInMemory;
    }
  }
  ValueChunk* chunk = node->head;
  node->head = node->tail = nullptr;
  while (chunk != nullptr) {
    ValueChunk* next = chunk->next;
    // The item pointer is saved before its chunk is freed, then the item is released, and freed
    // only when releaseItems is set.
    if (node->vr == SQ && chunk->data != nullptr) {
      auto* item = reinterpret_cast<MsgObj*>(chunk->data);
      chunk->data = nullptr;
      QVI_Free(chunk);
      releaseItem(object, node, item, releaseItems != 0);
    } else {
      QVI_Free(chunk);
    }
    chunk = next;
  }
  QVI_ClearValueCursor(node);
  node->count = 0;
  node->length = 0;
  node->callbackLength = 0;
  QVI_Free(node->readerBuffer);
  node->readerBuffer = nullptr;
  node->readerBufferLength = 0;
  // The offset table record stays while its item is being written back.
  if (node->tag == 0x7FE00010 &&
      (node->encapsulation == nullptr || !node->encapsulation->rebuilding)) {
    node->compressedBySetter = 0;
    if (node->encapsulation != nullptr) QVI_FreeEncapsulatedInfo(node);
  }
}

// The library must be started. Whether sequence items are freed follows the RELEASE_SQ_ITEMS
// setting.
int QVI_SetNullValue(MsgObj* object, uint32_t tag, int first) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  TagObj* node = nullptr;
  const int found = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_AppendNullValue(
      object, node, first, qv::core::boolSetting(qv::core::BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0);
}

int QVI_AppendNullValue(MsgObj* object, TagObj* node, int first, int releaseItems) {
  // A first NULL value is refused when it would drop a structured report item; otherwise it
  // replaces every value. Later NULL values are allowed only for VRs up to UI other than LT, ST,
  // UR and UT.
  if (first) {
    const int allowed = QVI_CheckTreeItemRemoval(object, node, nullptr);
    if (allowed != QV_NORMAL_COMPLETION) return allowed;
    QVI_FreeAttributeValues(object, node, 0, releaseItems);
  } else if (node->vr > UI || node->vr == LT || node->vr == ST || node->vr == UR ||
             node->vr == UT) {
    return QV_INCOMPATIBLE_VR;
  }
  // A NULL value is a chunk of zero length, so the count grows by one while the length stays the
  // same.
  ValueChunk* chunk = QVI_NewValueChunk(0);
  if (chunk == nullptr) return QV_SYSTEM_ERROR;
  QVI_AppendChunk(node, chunk);
  node->count += 1;
  return QV_NORMAL_COMPLETION;
}

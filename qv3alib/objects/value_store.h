// The storage engine behind every value: value chunks, the storage kinds,
// packing of binary values, NULL values, replacing, deleting and freeing.
#pragma once

#include <cstdint>

#include "objects/records.h"

namespace qv::core {
struct MappedGroup;
}

int QVI_newTag(MsgObj* object, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh,
               TagObj** node);
ValueChunk* QVI_NewValueChunk(uint64_t length);
// Copies caller memory; with ALLOW_LIBRARY_EXCEPTION_HANDLER on, a fault
// while reading the source is caught and reported.  1 or QV_SYSTEM_ERROR.
int QVI_GuardedCopy(void* destination, const void* source, uint64_t length);
// An empty chunk able to hold `capacity` bytes whose memory is taken only as
// they are written, carved from `group` when there is one (see
// QVI_MallocReserved and QVI_ReserveGroup), or NULL.
ValueChunk* QVI_NewReservedValueChunk(uint64_t capacity, qv::core::MappedGroup* group);
void QVI_AppendChunk(TagObj* node, ValueChunk* chunk);
int QVI_AppendValue(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                    int byteOrder, int reserve, ValueChunk** chunk);
int QVI_AppendPackedValue(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                          int byteOrder, int reserve, ValueChunk** chunk);
int QVI_ReplaceAllValues(MsgObj* object, TagObj* node, const void* data, uint64_t length, int swap,
                         int byteOrder, int reserve, ValueChunk** chunk);
int QVI_ReserveValueChunk(MsgObj* object, TagObj* node, uint64_t length, int first,
                          ValueChunk** chunk);
int QVI_StoreValueData(MsgObj* object, TagObj* node, const void* data, uint64_t length, int first,
                       int last, int swap, int byteOrder, int append);
int QVI_ReplaceValueData(MsgObj* object, TagObj* node, int firstChunkOnly, int first, int last,
                         const void* data, uint64_t length);
// The first value, an item (8-byte header and data) held in memory or in
// the temporary files, grows by `tail` at its end and takes `itemLength` as
// its item length: the offset table of encapsulated pixel data gaining a
// frame's entry, at a cost that does not grow with the table.  `extended`
// false (status normal) when the first value is not that item as expected
// (or is held by a callback): the caller replaces it whole instead.
int QVI_ExtendFirstItem(MsgObj* object, TagObj* node, const void* tail, uint32_t tailLength,
                        uint32_t itemLength, bool* extended);
char QVI_SetStorageKind(TagObj* node, MsgObj* object);
int QVI_DeleteValue(MsgObj* object, TagObj* node, ValueCursor* cursor, int releaseItem);
// Items of a structured-report tree (kind 4) leave their sequences only
// through the tree's own delete: a value function that would take one out
// (deleting or replacing values of its sequence) is refused with
// QV_INVALID_MESSAGE_ID and a log line.  `only` narrows the check to one
// chunk of the sequence (NULL: every value).  Appending stays allowed.
int QVI_CheckTreeItemRemoval(const MsgObj* object, const TagObj* node, const ValueChunk* only);
void QVI_FreeAttributeValues(MsgObj* object, TagObj* node, int keepCallback, int releaseItems);
int QVI_SetNullValue(MsgObj* object, uint32_t tag, int first);
// One NULL value on an attribute: replacing its values (first) or appended
// (refused for the VRs that hold a single value).  Items the replaced values
// held are freed when `releaseItems` is set and nothing else holds them.
int QVI_AppendNullValue(MsgObj* object, TagObj* node, int first, int releaseItems);

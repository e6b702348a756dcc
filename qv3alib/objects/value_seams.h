// What the value store asks of the value callbacks, the temporary-file
// store and the encapsulated pixel data when an attribute's values live
// there, and of the library exception guard when it copies caller bytes.
#pragma once

#include <cstdint>

#include "objects/records.h"

// Value callbacks (request codes 302, 305, 306, 303).
int QVI_SendDataToCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                           int first, int last);
int QVI_ReplaceDataInCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                              int first, int last);
int QVI_FreeCallbackData(MsgObj* object, TagObj* node);
void QVI_RemoveObjectCallback(MsgObj* object, uint32_t tag);

// The temporary-file store.
int QVI_PutToFile(MsgObj* object, TagObj* node, const void* data, uint64_t length, int first,
                  int last, int append);
int QVI_PutFirstToFile(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                       int keepOthers);
int QVI_DeleteFileValue(MsgObj* object, TagObj* node, ValueCursor* cursor, int releaseItem);
void QVI_FreeFileValues(MsgObj* object, TagObj* node);
// Reads value `valueNumber` (from 1) of a file-stored attribute back into a
// new chunk that the caller frees with QVI_Free.  1; QV_NO_MORE_VALUES when
// there is no such value; QV_TEMP_FILE_ERROR, QV_EMPTY_VALUE (the file ends
// early) or QV_SYSTEM_ERROR.  For UN and OB..OF a value read back is one
// piece of the whole value, as the pieces of memory storage are.
int QVI_ReadTempValue(MsgObj* object, TagObj* node, ValueChunk** chunk, int valueNumber);

// Encapsulated pixel data.
void QVI_FreeEncapsulatedInfo(TagObj* node);
// The item length of a fragment stored in pieces, once the total is known:
// told to the value callback (request 303), or patched in the temporary file.
int QVI_NotifyCallbackItemLength(MsgObj* object, TagObj* node, uint32_t totalLength);
int QVI_PatchTempItemLength(MsgObj* object, TagObj* node, uint32_t totalLength);

// Copies caller memory; with ALLOW_LIBRARY_EXCEPTION_HANDLER on, a fault
// while reading the source is caught and reported.  1 or QV_SYSTEM_ERROR.
int QVI_GuardedCopy(void* destination, const void* source, uint64_t length);

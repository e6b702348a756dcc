// What the stream code asks of parts of the library that are built
// elsewhere: the value-callback registry, the temporary-file store and the
// DICOMDIR records' saved streams.  Until those land, pending_seams.cpp in
// this folder holds stand-ins (callback and file storage are then never
// entered, and no item holds a saved stream).
#pragma once

#include <cstdint>

#include "dictionary/records.h"

struct AppObj;

// Value callbacks.  Request 301: the length of a callback-held value.
int QVI_GetDataLengthFromCallback(int objectId, uint32_t tag, uint32_t* length);
// Request 300: the next piece of a callback-held value (`first` 1 on the
// first call); `last` is set with the final piece.  The callback's status.
int QVI_GetDataFromCallback(MsgObj* object, TagObj* node, int first, uint32_t* length, void** data,
                            int* last);
// Attaches an application's registrations for the attribute to the object.
void QVI_ApplyCallbacksToAttribute(AppObj* application, MsgObj* object, TagObj* node);
// Requests 303 and 304: where a callback-held value lies in the stream
// (`data` points at its offset) and how long it is.
int QVI_CallAttributeCallback(int objectId, int request, uint32_t tag, void* data, uint32_t length);

// Specific Character Set: the bits of the object's defined terms (or of the
// nearest enclosing object's).
int QVI_GetCharacterSets(MsgObj* object, uint32_t* sets, uint32_t* firstTermBits);

// The temporary-file store: value `valueNumber` (from 1) of a file-stored
// attribute read back into a new chunk that the caller frees (QVI_Free).
int QVI_ReadTempValue(MsgObj* object, TagObj* node, ValueChunk** chunk, int valueNumber);

// DICOMDIR records while the Directory Record Sequence (0004,1220) is read:
// an item has been opened at `recordOffset` (before its attributes are
// read), an item has been read with `status`, and the sequence has ended.
// The DICOMDIR code keeps its offset table and saved record streams there.
struct StreamReadContext;
int QVI_DirectoryRecordStarted(StreamReadContext* context, MsgObj* item, uint64_t recordOffset);
int QVI_DirectoryRecordFinished(StreamReadContext* context, MsgObj* item, int status);
int QVI_DirectoryRecordsFinished(StreamReadContext* context, MsgObj* object, TagObj* sequence,
                                 int status);

// DICOMDIR records: 1 when the item keeps a saved record stream (its bytes
// and their transfer syntax stay the item's), else 0.
int QVI_GetSavedRecordStream(MsgObj* item, const unsigned char** bytes, uint32_t* length,
                             int* syntax);

namespace qv::streams::testing {

// Stand-in callback registry for tests while the real one is not built:
// when set, the stand-ins of QVI_GetDataLengthFromCallback and
// QVI_GetDataFromCallback call these.  Goes with the stand-ins.
struct CallbackSource {
  int (*length)(MsgObj* object, TagObj* node, uint32_t* length);
  int (*piece)(MsgObj* object, TagObj* node, int first, uint32_t* length, void** data, int* last);
};
void setCallbackSource(const CallbackSource* source);

}  // namespace qv::streams::testing

// What the stream code asks of the DICOMDIR records, which are built
// elsewhere: their saved record streams and the record bookkeeping while the
// Directory Record Sequence is read.  Until that code lands,
// pending_seams.cpp in this folder holds stand-ins (no item holds a saved
// stream, and records are read as plain items).
#pragma once

#include <cstdint>

#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/records.h"
#include "objects/value_seams.h"

struct StreamReadContext;
struct StreamWriteContext;

// DICOMDIR records while the Directory Record Sequence (0004,1220) is read:
// an item has been opened at `recordOffset` (before its attributes are
// read), an item has been read with `status`, and the sequence has ended.
// The DICOMDIR code keeps its offset table and saved record streams there.
int QVI_DirectoryRecordStarted(StreamReadContext* context, MsgObj* item, uint64_t recordOffset);
int QVI_DirectoryRecordFinished(StreamReadContext* context, MsgObj* item, int status);
int QVI_DirectoryRecordsFinished(StreamReadContext* context, MsgObj* object, TagObj* sequence,
                                 int status);

// DICOMDIR records: 1 when the item keeps a saved record stream (its bytes
// and their transfer syntax stay the item's), else 0.
int QVI_GetSavedRecordStream(MsgObj* item, const unsigned char** bytes, uint32_t* length,
                             int* syntax);

// DICOMDIR objects as files.  Reading: a Part 10 stream into a DICOMDIR
// object (record offsets turned into item identifiers, the entity tree
// built); *errorTag names the element at which decoding stopped and
// *bytesRead the offset of the element where it ended.  Writing: fills the
// context's record offset table (the byte offset of every record item,
// counted from the first byte of the file) and gives the encoded length of
// the whole file.
int Stream_To_DICOMDIR(int applicationId, int fileId, uint32_t startTag, uint32_t stopTag,
                       uint32_t* errorTag, int bypassCallbackValues, uint32_t* bytesRead,
                       void* userInfo, FileReadFunction read);
int make_dicomdir_offset_table(MsgObj* directory, StreamWriteContext* context,
                               uint32_t* totalLength);

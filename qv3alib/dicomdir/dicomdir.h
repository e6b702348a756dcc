// What the DICOMDIR code offers the rest of the library: the directory
// information blocks of a message object, the entity store of a DICOMDIR
// held in memory, the record bookkeeping the stream decoder calls while the
// Directory Record Sequence (0004,1220) is read, saved record streams, and
// the DICOMDIR file entries of the Part 10 reader and writer.
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "qv3msg.h"

struct HashObj;
struct StreamReadContext;
struct StreamWriteContext;

namespace qv::dicomdir {
class RecordIndex;
}  // namespace qv::dicomdir

// The first u32 of MsgObj::dirInfo.
enum DirInfoType : uint32_t {
  kDirEntityTable = 0,
  kDirHandleState = 1,
  kStreamedRecordInfo = 2,
  kDirHandleRecord = 3,
};

// One chain of sibling records: the root directory entity, or the records
// of one lower-level entity.  Its first record is (0004,1200) of the
// DICOMDIR for the root and (0004,1420) of `parentRecord` otherwise.
struct EntityObj {
  int id;
  int parentRecord;  // item ID of the record that starts the entity; 0 for the root
  int cursor;        // the record navigation reported last; 0 none
  int lastRecord;    // 0 when the entity is empty
  int recordCount;
};

constexpr int kEntityBuckets = 4096;

// Directory information of type 0: the entities of a DICOMDIR held in
// memory.  A record item's MsgObj::dirRecord holds the identifier of the
// entity whose chain holds it (0: none), looked up in this table, so that
// a record never points at memory another DICOMDIR owned.
struct DirEntityTable {
  uint32_t type;  // kDirEntityTable
  EntityObj* root;
  int recordCount;  // records of all entities
  HashObj* buckets[kEntityBuckets];
  // Where the search for a free entity ID goes on once the process counter
  // runs into IDs this table already holds.
  int probeFrom;
  // The item IDs of (0004,1220), built on first need (NULL before).
  qv::dicomdir::RecordIndex* records;
};

// Directory information of type 2: a record whose attributes from
// `startTag` up are held as encoded bytes until first touched.
struct StreamedRecordInfo {
  uint32_t type;          // kStreamedRecordInfo
  int length;             // saved bytes; 0 when nothing is saved
  unsigned char* buffer;  // QVI_DirectAlloc block of exactly `length` bytes
  int syntax;             // TransferSyntax of the saved bytes
  uint32_t startTag;      // (0004,1505); 0xFFFFFFFF once decoded back or after a failed save
};

// ---- entity store ----------------------------------------------------------

// Gives an object without directory information an empty entity table;
// QV_SYSTEM_ERROR without memory.  QVI_InitDicomdirInfo then makes its root
// entity and the directory attributes.
int QVI_NewDirEntityTable(MsgObj* object);
int QVI_InitDicomdirInfo(MsgObj* object);
// The table of a DICOMDIR object (directory information of type 0), or NULL.
DirEntityTable* QVI_DirEntityTableOf(MsgObj* object);
EntityObj* QVI_EntityNew(MsgObj* dir, int* entityId);
EntityObj* QVI_EntityFind(MsgObj* dir, int entityId);
int QVI_EntityDelete(MsgObj* dir, int entityId);
// Frees every entity and the record index; `root` and `recordCount` stay.
void QVI_EntityFreeAll(MsgObj* dir);

// The first record of an entity, made its cursor; record 0 and isLast 1
// when the entity is empty.
int QVI_DirFirstRecord(MsgObj* dir, EntityObj* entity, int* recordId, char** itemName, int* isLast);

// The entity of a record item (its dirRecord), NULL when it is in none of
// this DICOMDIR's chains.
EntityObj* QVI_RecordEntity(MsgObj* dir, const MsgObj* record);
void QVI_SetRecordEntity(MsgObj* record, const EntityObj* entity);

// ---- reading ---------------------------------------------------------------

// Builds the entities of a decoded DICOMDIR from its record links.
int QVI_BuildEntityTree(MsgObj* dir);

// Record bookkeeping while the top-level (0004,1220) of a DICOMDIR is read:
// an item has been opened at `recordOffset` (its header read, its
// attributes not yet), an item has been read with `status`, and the
// sequence has ended.
int QVI_DirectoryRecordStarted(StreamReadContext* context, MsgObj* item, uint64_t recordOffset);
int QVI_DirectoryRecordFinished(StreamReadContext* context, MsgObj* item, int status);
int QVI_DirectoryRecordsFinished(StreamReadContext* context, MsgObj* dir, TagObj* sequence,
                                 int status);

// Saved record streams: 1 when the item keeps one (its bytes and their
// transfer syntax stay the item's), else 0.
int QVI_GetSavedRecordStream(MsgObj* item, const unsigned char** bytes, uint32_t* length,
                             int* syntax);
void QVI_FreeSavedStream(MsgObj* item);
// (QVI_DecodeSavedStream, which every attribute access calls first, is
// declared with the attribute list.)

// ---- the Part 10 reader and writer -----------------------------------------

// Reads a Part 10 stream into a DICOMDIR object: record offsets become item
// identifiers and the entity tree is built.  *errorTag names the element at
// which decoding stopped and *bytesRead the offset of the element where it
// ended.
int Stream_To_DICOMDIR(int applicationId, int fileId, uint32_t startTag, uint32_t stopTag,
                       uint32_t* errorTag, int bypassCallbackValues, uint32_t* bytesRead,
                       void* userInfo, FileReadFunction read);
// Fills the context's record offset table (the byte offset of every record
// item, counted from the first byte of the file, keyed by item ID) and gives
// the encoded length of the whole file.
int make_dicomdir_offset_table(MsgObj* dir, StreamWriteContext* context, uint32_t* totalLength);

// ---- DICOMDIR handles ------------------------------------------------------

// Resets the state of a DICOMDIR handle's object (directory information of
// type 1) when the object is emptied; frees it with the object; a handle's
// record item that is freed leaves its place in the handle's tree.
void QVI_ResetDirHandleState(MsgObj* object);
void QVI_FreeDirHandleState(MsgObj* object);
void QVI_DetachDirHandleRecord(MsgObj* object);

// The temporary-file value store: attributes whose values are too large to
// keep in memory keep them in files instead.
//
// Each such attribute has one FileObj in its object's `tempFiles` list and up
// to three files: the first-value file (a replacement for the first value,
// the offset table of encapsulated pixel data), the main file (the values,
// appended in order) and the overflow file (used instead of the main file
// once the main file would reach 2 GiB).  A file is a sequence of records,
// each a 4-byte length (host order, signed) followed by that many bytes; a
// FileValueObj keeps where each record lies.
//
// The files hold patient data: they are created with O_CREAT|O_EXCL and mode
// 0600 under names with a random part drawn from the kernel, are never
// followed through symbolic links, and are removed when the attribute's
// values are freed, when the object is freed, and when the library is
// released or reset (every FileObj is kept in a process-wide list for that).
//
// The store takes no lock of its own beyond that list's: an object is worked
// on by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "objects/records.h"

struct CObList;
struct CNode;

// The three files of an attribute.
enum TempFileKind : int {
  kFirstValueFile = 0,
  kMainFile = 1,
  kOverflowFile = 2,
};
constexpr int kTempFileKinds = 3;

// What an open stream of a FileObj may do: a stream opened to read a value
// back must be reopened before the next append.
enum class TempStreamMode : int { Closed = 0, Read, ReadWrite };

// One value record in a file.
struct FileValueObj {
  uint64_t length;  // bytes of the record's data
  int64_t offset;   // file position of the record's 4-byte length
  int kind;         // TempFileKind of the file it lies in
};

// The files of one attribute.
struct FileObj {
  uint32_t tag;                    // the attribute's tag (the key in `tempFiles`)
  int filesOpen;                   // 1 while at least one of the files exists
  CObList* values;                 // FileValueObj records, first value first
  wchar_t* names[kTempFileKinds];  // QVI_Malloc; NULL when the name did not fit
  int overflow;                    // 1 once the overflow file takes the appends
  int currentKind;                 // kind of the file last written
  std::FILE* mainStream;           // the main or the overflow file, or NULL
  std::FILE* firstStream;          // the first-value file, or NULL
  int mainStreamKind;              // which of kMainFile / kOverflowFile mainStream holds
  TempStreamMode mainMode;
  TempStreamMode firstMode;
  unsigned createdKinds;  // bit (1 << kind) for each file this record created
  int objectId;           // for names drawn again after a name clash
  // The process-wide list of records, walked when the library is released.
  FileObj* registryPrevious;
  FileObj* registryNext;
};

// The attribute's FileObj, created (and the node's storage set to 'F') when
// missing.  `position`, when given, receives its node in `tempFiles`.  NULL
// when memory fails.
FileObj* QVI_GetFileObj(TagObj* node, MsgObj* object, CNode** position);
// The attribute's FileObj, or NULL; never creates one.
FileObj* QVI_FindFileObj(TagObj* node, MsgObj* object);

// The number of value records the attribute keeps in files (0 without any).
int QVI_TempValueCount(TagObj* node, MsgObj* object);

// Reads value `number` (from 1) back as one piece for a reader walking the
// value: the chunk it held in *owned is freed first and the new one kept
// there, *data and *length point into it (NULL and 0 for a NULL value).
// QV_NO_MORE_VALUES past the last record; the store's status for a failed
// read (with *owned NULL).
int QVI_ReadTempPiece(MsgObj* object, TagObj* node, int number, ValueChunk** owned,
                      const unsigned char** data, uint64_t* length);

// "<dir>/TID<thread>RND<random>TAG<tag>N<kind>.<object id>" as a new wide
// text (QVI_Malloc), or NULL when it does not fit 259 characters.
wchar_t* QVI_MakeTempFileName(int objectId, uint32_t tag, int randomNumber, int kind);

// Reads all values back into the node's chunk list (the total length is
// recounted).  1, QV_NO_MORE_VALUES, QV_EMPTY_VALUE, QV_TEMP_FILE_ERROR or
// QV_SYSTEM_ERROR.
int QVI_LoadTempValues(MsgObj* object, TagObj* node);
// Writes the node's chunks afresh into a new main file; the caller releases
// the chunks afterwards.
int QVI_RewriteTempFile(MsgObj* object, TagObj* node);
// Overwrites the item length of the first fragment (the second record) with
// `length`, little endian, in the file that record lies in.
int QVI_PatchTempItemLength(MsgObj* object, TagObj* node, uint32_t length);

// The first value, an item in the first-value file, grows by `tail` at its
// end and takes `itemLength` as its item length, in place (see
// QVI_ExtendFirstItem); `extended` false when it is not that item.
int QVI_ExtendFirstTempItem(MsgObj* object, TagObj* node, const void* tail, uint32_t tailLength,
                            uint32_t itemLength, bool* extended);

// What the value store asks of the files: values appended (`append`) or
// stored as the value code stores them in memory, the first value replaced
// (the others kept with `keepOthers`), a value deleted, every value freed.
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

// Closes the streams and removes the files of every FileObj of the process.
// Library release and reset call it before the pools go.
void QVI_RemoveAllTempFiles();

namespace qv::dictionary {

// The main-file size at which appends move to the overflow file
// (0x7FFFFFFF).  Tests lower it to reach the overflow path with small
// values; 0 restores the default.
void setTempFileOverflowThresholdForTests(int64_t bytes);
int64_t tempFileOverflowThreshold();

// Internal steps shared by the store's files.
namespace tempfiles {

// The UTF-8 form of a file name for the system ("" for NULL).
bool narrowName(const wchar_t* name, char* out, std::size_t size);
// A printable form of a file name for log lines.
const char* logName(const FileObj* file, int kind, char* buffer, std::size_t size);
// The configured temporary folder (TEMP_FILE_DIRECTORY expanded), ending
// in '/'; "./" when none is set.
std::wstring temporaryFolder();
// The text of an errno value.
const char* systemErrorText(int errorNumber, char* buffer, std::size_t size);

void closeStream(std::FILE** stream, TempStreamMode* mode);
void closeStreams(FileObj* file);
// Removes the files this record created (all kinds when `kinds` is ~0u).
void removeFiles(FileObj* file, unsigned kinds);
void freeValueRecords(FileObj* file);
// Frees the node's memory chunks (the store never keeps any there).
void releaseChunks(TagObj* node);

// Opens the file of `kind` for appending: created with O_EXCL and mode 0600
// the first time, opened again (never through a symbolic link) later.
// Returns the stream or NULL with errno set.
std::FILE* openForWriting(FileObj* file, int kind);
// Opens an existing file of `kind` read-only (never through a link).
std::FILE* openForReading(FileObj* file, int kind);

}  // namespace tempfiles
}  // namespace qv::dictionary

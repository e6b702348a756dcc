// What the Part 10 file code offers the rest of the library: the preamble
// block of file and DICOMDIR objects, group 0002 made and filled, the writer
// and the reader of every file object, and the unique identifiers the
// library makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objects/records.h"
#include "qv3msg.h"
#include "streams/stream_context.h"

struct AppObj;

// Adds the group 0002 attributes of the file meta table (no values); an
// attribute already there is kept.
int QVI_AddFileMetaAttributes(MsgObj* object);
// Fills the group 0002 attributes that have no value before a write:
// implementation class UID and version name from the configuration, meta
// information version 00 01, media storage SOP class and instance UIDs
// from (0008,0016) and (0008,0018) (a DICOMDIR gets its own).  Values
// present are never replaced.  QV_SYSTEM_ERROR when an attribute cannot be
// made or set.
int QVI_SetMediaAttributes(int fileId);
// Frees the file block of a file or DICOMDIR object of `kind`.
int QVI_FreeFileObject(MsgObj* object, int kind);
// The file block of a file or DICOMDIR object: its file name and its
// 128-byte preamble, NULL when the object has none.
const char* QVI_GetFileName(MsgObj* object);
const unsigned char* QVI_GetFilePreamble(MsgObj* object);
// Empties a file or DICOMDIR object of `kind`: values go, attributes stay
// (private creators go when EMPTY_PRIVATE_CREATOR_CODES is on), the preamble
// becomes zeros and the prefix "DICM".  QV_INVALID_MESSAGE_ID when the
// object is of another kind.
int QVI_EmptyFileObject(MsgObj* object, int kind);

// The writer of every file and DICOMDIR object: the attributes between the
// two tags as a Part 10 stream (preamble, prefix, group 0002 in explicit VR
// little endian, the rest in the syntax (0002,0010) names), padded with
// (FFFC,FFFC) to a multiple of `blockSize` bytes when it is above 0.  With
// an application its value callbacks are applied.
int DICOMDIR_To_Stream(AppObj* application, MsgObj* object, const char* fileName, uint32_t startTag,
                       uint32_t stopTag, int blockSize, void* userInfo, FileWriteFunction write);
// The reader of file objects: a Part 10 stream up to the stop tag (with
// `stopAtValue` its value is left unread).  *lastTag is the tag at which
// decoding stopped on failure, *offset the stream offset of the element
// where it ended.
int Stream_To_File(int applicationId, int fileId, uint32_t startTag, uint32_t stopTag,
                   int stopAtValue, uint32_t* lastTag, int bypassCallbackValues, uint32_t* offset,
                   void* userInfo, FileReadFunction read);

// A new unique identifier of at most 64 characters into `buffer` (at least
// 65 bytes): under IMPLEMENTATION_CLASS_UID, filled with random digits to 64
// characters, or "2.25." and a random 128-bit number when the root is empty,
// not a valid UID or too long to leave room for 20 random digits.  No
// component has a leading zero.  The digits come from the system's random
// source, never from the process-wide rand().  QV_BUFFER_TOO_SMALL,
// QV_SYSTEM_ERROR when no random bytes can be had.
int QVI_MakeUniqueUid(char* buffer, std::size_t size);

namespace qv::streams {

// The preamble block of a file or DICOMDIR object, NULL when it has none.
FilePreambleBlock* fileBlock(const MsgObj* object);
// Whether the object is a file or a DICOMDIR.
inline bool isFileKind(int kind) {
  return kind == kFileObject || kind == kDicomdirObject;
}
// The file name the callbacks get: the block's, or "" when there is none.
char* callbackFileName(const MsgObj* object);

}  // namespace qv::streams

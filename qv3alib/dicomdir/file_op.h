// File access objects of DICOMDIR handles: a path with an open mode, a
// stream opened on first use, one reusable read buffer, a window of the
// file that reads of nearby records are served from, the positioning call
// a change between reading and writing needs, 64-bit positions, and the
// provider and consumer callbacks the stream coder takes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qv3msg.h"

struct FileOp {
  char* path;    // QVI_Malloc, may be NULL
  int capacity;  // of `buffer`; WORK_BUFFER_SIZE when first used unless set before
  unsigned char* buffer;
  int readOnly;  // 1: "rb"
  int create;    // with readOnly 0: 1 "w+b", 0 "rb+"
  int open;
  std::FILE* stream;
  int lastOp;  // 0 none or after an absolute seek, 1 read, 2 write
  int locked;  // 1 while an exclusive advisory lock is held
  // The bytes of the file from windowStart (QVI_Malloc), and the file's
  // size once asked for; both forgotten by any write.
  unsigned char* window;
  uint32_t windowCapacity;
  uint32_t windowLength;
  uint64_t windowStart;
  int64_t knownSize;  // -1 (or 0 before the first ask): not known
};

// The offset that reads from the current position.
constexpr uint64_t kFileOpHere = UINT64_MAX;

// 1; QV_NULL_POINTER_PARAMETER; QV_SYSTEM_ERROR (no memory).
int QVfileop_Create(const char* path, FileOp** fileOp);
void QVfileop_Close(FileOp* fileOp);
// 0 open (or already open), -1 failure.
int OpenFileOp(FileOp* fileOp);
// Reads up to n bytes (-1: capacity) into `buffer` at `offset` (or here);
// the count read, -1 on failure.  An offset past the end of the file reads
// nothing.
int64_t QVfileop_Read(FileOp* fileOp, int n, uint64_t offset);
// The bytes of the file from `offset` as the window holds them, read into
// it first (at least `want` bytes when the file has them) unless it holds
// `want` already: *bytes points at them, and the count the window holds
// from there is returned (fewer than `want` only at the end of the file),
// -1 on failure.  Valid until the next call on the object.
int64_t QVfileop_View(FileOp* fileOp, uint64_t offset, uint32_t want, const unsigned char** bytes);
// Writes n bytes of `data` (NULL: the object's own buffer); the count
// written, -1 on failure.
int64_t QVfileop_Write(FileOp* fileOp, int n, const void* data);
int QVfileop_Seek(FileOp* fileOp, uint64_t offset);
int64_t QVfileop_Tell(FileOp* fileOp);
int QVfileop_Eof(FileOp* fileOp);
int QVfileop_Flush(FileOp* fileOp);
// The file's size in bytes, -1 on failure.
int64_t QVfileop_Size(FileOp* fileOp);
// An exclusive advisory lock (flock) without waiting: 1, or
// QV_CALLBACK_CANNOT_COMPLY when another holder has one.
int QVfileop_Lock(FileOp* fileOp);
void QVfileop_Unlock(FileOp* fileOp);

int QVfileop_ReadCallback(char* fileName, void* userInfo, uint32_t* length, void** buffer,
                          int isFirst, int* isLast);
int QVfileop_MessageReadCallback(int messageId, void* userInfo, int isFirst, uint32_t* length,
                                 void** buffer, int* isLast);
// A provider of the bytes of [next, end) of a file through its window
// (userInfo a FileWindowReader).
struct FileWindowReader {
  FileOp* file;
  uint64_t next;
  uint64_t end;
};
int QVfileop_WindowReadCallback(int messageId, void* userInfo, int isFirst, uint32_t* length,
                                void** buffer, int* isLast);
int QVfileop_WriteCallback(char* fileName, void* userInfo, uint32_t length, void* data, int isFirst,
                           int isLast);

// File access objects: lazily opened streams that switch safely between
// reading and writing, with 64-bit positions.
#include "dicomdir/file_op.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"

namespace {

// Records are a few hundred bytes and mostly read in file order: a window
// serves a run of them with one read.
constexpr uint32_t kWindowBytes = 32 * 1024;

int workBufferSize() {
  const int size = qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE);
  // A missing or non-positive setting falls back to 28672 bytes.
  return size > 0 ? size : 28672;
}

bool ensureOpen(FileOp* fileOp) {
  // OpenFileOp returns 0 at once for an object that is already open, so this opens the file only
  // on first use.
  return fileOp != nullptr && OpenFileOp(fileOp) == 0;
}

bool ensureBuffer(FileOp* fileOp) {
  if (fileOp->buffer != nullptr) return true;
  // A capacity still 0 from creation takes the setting, while one set beforehand is kept. The
  // buffer is allocated once and reused.
  if (fileOp->capacity <= 0) fileOp->capacity = workBufferSize();
  fileOp->buffer =
      static_cast<unsigned char*>(QVI_Malloc(static_cast<std::size_t>(fileOp->capacity)));
  return fileOp->buffer != nullptr;
}

bool seekTo(std::FILE* stream, uint64_t offset) {
  // Offsets above INT64_MAX would turn negative as off_t, so they are rejected. kFileOpHere fails
  // here too, which is why callers test for it first.
  return offset <= static_cast<uint64_t>(INT64_MAX) &&
         fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// What was read of the file no longer holds once it is written.
void forgetContents(FileOp* fileOp) {
  // A zero window length makes every QVfileop_View read afresh, and a knownSize of -1 makes
  // QVfileop_Size call fstat again.
  fileOp->windowLength = 0;
  fileOp->knownSize = -1;
}

// The switch from reading to writing is a positioning call.
void beforeWrite(FileOp* fileOp) {
  // The C standard requires a positioning call between input and output on an update stream.
  // Seeking 0 from SEEK_CUR satisfies it without moving the position.
  if (fileOp->lastOp == 1) fseeko(fileOp->stream, 0, SEEK_CUR);
  fileOp->lastOp = 2;
  forgetContents(fileOp);
}

void beforeRead(FileOp* fileOp) {
  // Output followed by input needs an fflush or a positioning call in between.
  if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
  fileOp->lastOp = 1;
}

}  // namespace

int QVfileop_Create(const char* path, FileOp** fileOp) {
  if (fileOp == nullptr) return QV_NULL_POINTER_PARAMETER;
  *fileOp = static_cast<FileOp*>(QVI_Malloc(sizeof(FileOp)));
  if (*fileOp == nullptr) return QV_SYSTEM_ERROR;
  std::memset(*fileOp, 0, sizeof(FileOp));
  (*fileOp)->knownSize = -1;
  if (path != nullptr) {
    const std::size_t size = std::strlen(path) + 1;
    (*fileOp)->path = static_cast<char*>(QVI_Malloc(size));
    if ((*fileOp)->path == nullptr) {
      QVI_Free(*fileOp);
      *fileOp = nullptr;
      return QV_SYSTEM_ERROR;
    }
    std::memcpy((*fileOp)->path, path, size);
  }
  (*fileOp)->readOnly = 1;
  return QV_NORMAL_COMPLETION;
}

void QVfileop_Close(FileOp* fileOp) {
  if (fileOp == nullptr) return;
  QVI_Free(fileOp->buffer);
  QVI_Free(fileOp->window);
  if (fileOp->open) {
    // Pending writes are flushed and the lock is released before the stream closes.
    if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
    QVfileop_Unlock(fileOp);
    QVI_FileClose(&fileOp->stream);
  }
  QVI_Free(fileOp->path);
  QVI_Free(fileOp);
}

int OpenFileOp(FileOp* fileOp) {
  if (fileOp->open) return 0;
  if (fileOp->path == nullptr) {
    QVlog_Function("OpenFileOp", QV_LOG_ERROR, "File path is null");
    return -1;
  }
  // "w+b" creates or truncates the file, while "rb+" requires the file to exist already.
  const char* mode = fileOp->readOnly ? "rb" : (fileOp->create ? "w+b" : "rb+");
  if (QVI_FileOpen(&fileOp->stream, fileOp->path, mode) != 0 || fileOp->stream == nullptr) {
    char text[128] = {};
    const char* reason = strerror_r(errno, text, sizeof(text));
    QVlog_Function("OpenFileOp", QV_LOG_ERROR, "Can't open file in %s mode, %s, error: %s", mode,
                   fileOp->path, reason);
    fileOp->stream = nullptr;
    return -1;
  }
  fileOp->open = 1;
  fileOp->lastOp = 0;
  forgetContents(fileOp);
  const int moved =
      fileOp->readOnly ? fseeko(fileOp->stream, 0, SEEK_SET) : fseeko(fileOp->stream, 0, SEEK_END);
  if (moved != 0) {
    QVlog_Function("OpenFileOp", QV_LOG_ERROR, "File seek failed");
    return -1;
  }
  return 0;
}

int64_t QVfileop_Read(FileOp* fileOp, int n, uint64_t offset) {
  if (!ensureOpen(fileOp) || !ensureBuffer(fileOp)) return -1;
  if (n == -1) n = fileOp->capacity;
  // The buffer has a fixed size, so a count above capacity is rejected. A count of -1 means the
  // whole buffer.
  if (n < 0 || n > fileOp->capacity) return -1;
  if (offset == kFileOpHere) {
    beforeRead(fileOp);
  } else {
    // The absolute seek itself is the positioning call, so only pending writes need flushing
    // first.
    if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
    if (!seekTo(fileOp->stream, offset)) {
      QVlog_Function("QVfileop_Read", QV_LOG_ERROR, "File seek failed");
      return -1;
    }
    fileOp->lastOp = 1;
  }
  // The result is short near the end of the file and 0 past it.
  return static_cast<int64_t>(
      std::fread(fileOp->buffer, 1, static_cast<std::size_t>(n), fileOp->stream));
}

int64_t QVfileop_View(FileOp* fileOp, uint64_t offset, uint32_t want, const unsigned char** bytes) {
  *bytes = nullptr;
  if (!ensureOpen(fileOp)) return -1;
  const uint64_t end = fileOp->windowStart + fileOp->windowLength;
  // This is a hit only when the window holds at least `want` bytes from the offset. For example,
  // with windowStart 1000 and length 32768 the end is 33768, so View(30000, 4000) finds only 3768
  // bytes and reads the window again at 30000.
  if (offset >= fileOp->windowStart && offset < end && end - offset >= want) {
    *bytes = fileOp->window + (offset - fileOp->windowStart);
    return static_cast<int64_t>(end - offset);
  }
  if (fileOp->windowCapacity < want || fileOp->window == nullptr) {
    // The window grows only when it is too small, and to at least 32 KiB, so small views still
    // read a full run of records.
    const uint32_t capacity = std::max(want, kWindowBytes);
    void* grown = QVI_Realloc(capacity, fileOp->window);
    if (grown == nullptr) return -1;
    fileOp->window = static_cast<unsigned char*>(grown);
    fileOp->windowCapacity = capacity;
  }
  // The window is emptied before seeking, so a failed seek or read leaves no stale bytes to serve.
  fileOp->windowLength = 0;
  if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
  if (!seekTo(fileOp->stream, offset)) {
    QVlog_Function("QVfileop_View", QV_LOG_ERROR, "File seek failed");
    return -1;
  }
  fileOp->lastOp = 1;
  const std::size_t got = std::fread(fileOp->window, 1, fileOp->windowCapacity, fileOp->stream);
  // A short read without a stream error is the end of the file, and the window then holds fewer
  // bytes.
  if (got < fileOp->windowCapacity && std::ferror(fileOp->stream)) return -1;
  fileOp->windowStart = offset;
  fileOp->windowLength = static_cast<uint32_t>(got);
  *bytes = fileOp->window;
  return static_cast<int64_t>(got);
}

int64_t QVfileop_Write(FileOp* fileOp, int n, const void* data) {
  if (!ensureOpen(fileOp) || n < 0) return -1;
  if (data == nullptr) {
    if (fileOp->buffer == nullptr) {
      // A zero-byte write with no buffer succeeds as a no-op, while any other count needs the
      // buffer.
      if (n == 0) return 0;
      QVlog_Function("QVfileop_Write", QV_LOG_ERROR, "No buffer to write data");
      return -1;
    }
    if (n > fileOp->capacity) return -1;
    data = fileOp->buffer;
  }
  // Besides the positioning call, this drops the window and the cached size, since the write may
  // change both.
  beforeWrite(fileOp);
  return static_cast<int64_t>(std::fwrite(data, 1, static_cast<std::size_t>(n), fileOp->stream));
}

int QVfileop_Seek(FileOp* fileOp, uint64_t offset) {
  if (!ensureOpen(fileOp)) return -1;
  if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
  // After an absolute seek, the next read or write needs no extra positioning call.
  fileOp->lastOp = 0;
  return seekTo(fileOp->stream, offset) ? 0 : -1;
}

int64_t QVfileop_Tell(FileOp* fileOp) {
  if (!ensureOpen(fileOp)) return -1;
  return static_cast<int64_t>(ftello(fileOp->stream));
}

int QVfileop_Eof(FileOp* fileOp) {
  if (!ensureOpen(fileOp)) return -1;
  return std::feof(fileOp->stream);
}

int QVfileop_Flush(FileOp* fileOp) {
  // An object that was never opened has nothing to flush, and this call does not open it.
  if (fileOp == nullptr || !fileOp->open) return 0;
  return std::fflush(fileOp->stream);
}

int64_t QVfileop_Size(FileOp* fileOp) {
  if (!ensureOpen(fileOp)) return -1;
  if (fileOp->knownSize >= 0) return fileOp->knownSize;
  // Pending writes are flushed so that fstat counts the buffered bytes.
  if (fileOp->lastOp == 2) std::fflush(fileOp->stream);
  struct stat status {};
  if (fstat(fileno(fileOp->stream), &status) != 0) return -1;
  fileOp->knownSize = static_cast<int64_t>(status.st_size);
  return fileOp->knownSize;
}

int QVfileop_Lock(FileOp* fileOp) {
  if (!ensureOpen(fileOp)) return QV_CALLBACK_CANNOT_COMPLY;
  if (fileOp->locked) return QV_NORMAL_COMPLETION;
  // LOCK_NB makes the call fail at once instead of waiting while another holder has the lock.
  if (flock(fileno(fileOp->stream), LOCK_EX | LOCK_NB) != 0) return QV_CALLBACK_CANNOT_COMPLY;
  fileOp->locked = 1;
  return QV_NORMAL_COMPLETION;
}

void QVfileop_Unlock(FileOp* fileOp) {
  if (fileOp == nullptr || !fileOp->open || !fileOp->locked) return;
  flock(fileno(fileOp->stream), LOCK_UN);
  fileOp->locked = 0;
}

int QVfileop_ReadCallback(char*, void* userInfo, uint32_t* length, void** buffer, int,
                          int* isLast) {
  auto* fileOp = static_cast<FileOp*>(userInfo);
  if (fileOp == nullptr) {
    QVlog(QV_LOG_ERROR, "Null data in file read callback");
    return QV_CANNOT_COMPLY;
  }
  if (!ensureOpen(fileOp) || !ensureBuffer(fileOp)) return QV_CANNOT_COMPLY;
  beforeRead(fileOp);
  // Each call reads up to a full buffer from the current position and reuses the same buffer every
  // time.
  const std::size_t count =
      std::fread(fileOp->buffer, 1, static_cast<std::size_t>(fileOp->capacity), fileOp->stream);
  const bool atEnd = std::feof(fileOp->stream) != 0;
  // Zero bytes without end-of-file means a read error.
  if (count == 0 && !atEnd) {
    QVlog(QV_LOG_ERROR, "File callback failed to read data");
    return QV_CANNOT_COMPLY;
  }
  *length = static_cast<uint32_t>(count);
  *buffer = fileOp->buffer;
  *isLast = count == 0 || atEnd ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

int QVfileop_MessageReadCallback(int, void* userInfo, int isFirst, uint32_t* length, void** buffer,
                                 int* isLast) {
  // Only reorders the arguments into QVfileop_ReadCallback's form.
  return QVfileop_ReadCallback(nullptr, userInfo, length, buffer, isFirst, isLast);
}

int QVfileop_WindowReadCallback(int, void* userInfo, int, uint32_t* length, void** buffer,
                                int* isLast) {
  auto* reader = static_cast<FileWindowReader*>(userInfo);
  *length = 0;
  *buffer = nullptr;
  *isLast = 1;
  if (reader == nullptr || reader->file == nullptr) {
    QVlog(QV_LOG_ERROR, "Null data in file read callback");
    return QV_CANNOT_COMPLY;
  }
  // With nothing left, the call returns success with 0 bytes and isLast already set.
  if (reader->next >= reader->end) return QV_NORMAL_COMPLETION;
  const unsigned char* bytes = nullptr;
  // Asking for 1 byte means any window that covers `next` is reused, and whatever the window holds
  // from there is handed out.
  const int64_t held = QVfileop_View(reader->file, reader->next, 1, &bytes);
  if (held < 0) {
    QVlog(QV_LOG_ERROR, "File callback failed to read data");
    return QV_CANNOT_COMPLY;
  }
  const uint64_t count =
      std::min<uint64_t>(static_cast<uint64_t>(held), reader->end - reader->next);
  reader->next += count;
  *length = static_cast<uint32_t>(count);
  *buffer = const_cast<unsigned char*>(bytes);
  *isLast = count == 0 || reader->next >= reader->end ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

int QVfileop_WriteCallback(char*, void* userInfo, uint32_t length, void* data, int, int) {
  auto* fileOp = static_cast<FileOp*>(userInfo);
  int64_t written = -1;
  if (fileOp != nullptr) {
    // The length must fit an int, and writes from the object's own buffer are limited to its
    // capacity. Any rejected case leaves written at -1, below length, so the call fails.
    if (data == nullptr && fileOp->buffer == nullptr) {
      if (length == 0) return QV_NORMAL_COMPLETION;
      QVlog_Function("QVfileop_Write", QV_LOG_ERROR, "No buffer to write data");
    } else if (length <= static_cast<uint32_t>(INT32_MAX) &&
               (data != nullptr || length <= static_cast<uint32_t>(fileOp->capacity))) {
      written = QVfileop_Write(fileOp, static_cast<int>(length), data);
    }
  }
  if (written < static_cast<int64_t>(length)) {
    QVlog(QV_LOG_ERROR, "fwrite error");
    return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

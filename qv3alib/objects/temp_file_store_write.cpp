// Writing to the temporary-file store: appending values in records,
// replacing the first value, writing the files afresh after a deletion and
// patching the item length of the first fragment in place.
#include <cerrno>
#include <cstring>

#include "core/config.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "objects/temp_file_store.h"
#include "objects/value_store.h"
#include "qv3msg.h"

using qv::core::PoolId;
namespace tempfiles = qv::dictionary::tempfiles;

namespace {

// This is more than the 1040 bytes a narrowed name of up to 260 wide characters can take.
constexpr std::size_t kLogNameBytes = 1100;
// A record's length is a signed 32-bit number.
constexpr uint64_t kLargestRecord = 0x7FFFFFFF;

// Text VRs and first values go in one record of up to 0x7FFFFFFF bytes. Other VRs are split into
// pieces of OBOW_BUFFER_SIZE (4096 when it is not positive); for example, 10000 bytes of OB with
// 4096 give records of 4096, 4096 and 1808 bytes.
uint64_t pieceLimit(int vr, bool toFirstValueFile) {
  if (toFirstValueFile || vr == LT || vr == UC || vr == UR || vr == UT) return kLargestRecord;
  const int size = qv::core::intSetting(qv::core::IntSetting::OBOW_BUFFER_SIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

std::FILE** streamOf(FileObj* file, int kind, TempStreamMode** mode) {
  if (kind == kFirstValueFile) {
    *mode = &file->firstMode;
    return &file->firstStream;
  }
  *mode = &file->mainMode;
  return &file->mainStream;
}

// Makes the stream of `kind` open for appending and positioned at its end.
// A stream that was opened to read a value back, or that holds the other of
// the two main files, is reopened first.
int openForAppend(FileObj* file, int kind, const char* failureFormat) {
  // `failureFormat` takes the file's log name and the error text, in that order.
  TempStreamMode* mode = nullptr;
  std::FILE** stream = streamOf(file, kind, &mode);
  const bool wrongFile = kind != kFirstValueFile && file->mainStreamKind != kind;
  // A stream opened for reading, or one on the other main file, is closed so that it is reopened
  // for writing on the right file.
  if (*stream != nullptr && (*mode != TempStreamMode::ReadWrite || wrongFile)) {
    tempfiles::closeStream(stream, mode);
  }
  if (*stream == nullptr) {
    *stream = tempfiles::openForWriting(file, kind);
    if (*stream == nullptr) {
      const int error = errno;
      char name[kLogNameBytes];
      char text[256];
      QVlog(QV_LOG_ERROR, failureFormat, tempfiles::logName(file, kind, name, sizeof name),
            tempfiles::systemErrorText(error, text, sizeof text));
      return QV_TEMP_FILE_ERROR;
    }
    *mode = TempStreamMode::ReadWrite;
    if (kind != kFirstValueFile) file->mainStreamKind = kind;
  }
  file->filesOpen = 1;
  // A reopened "r+b" stream starts at offset 0, and a reused one may have been moved, so appends
  // seek to the end each time.
  if (QVI_FileSeek(stream, 0, SEEK_END) != 0) {
    const int error = errno;
    char name[kLogNameBytes];
    char text[256];
    QVlog(QV_LOG_ERROR, failureFormat, tempfiles::logName(file, kind, name, sizeof name),
          tempfiles::systemErrorText(error, text, sizeof text));
    tempfiles::closeStream(stream, mode);
    return QV_TEMP_FILE_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// The length goes in host order as a signed 32-bit number. Callers keep `length` at or below
// 0x7FFFFFFF, so the cast keeps its value.
bool writeRecord(std::FILE* stream, const void* data, uint64_t length) {
  const auto stored = static_cast<int32_t>(length);
  if (std::fwrite(&stored, sizeof stored, 1, stream) != 1) return false;
  if (length == 0) return true;
  return std::fwrite(data, 1, length, stream) == length;
}

void logWriteFailure(FileObj* file, int kind) {
  if (kind < kFirstValueFile || kind > kOverflowFile) {
    QVlog(QV_LOG_ERROR, "Invalid temporary file type");
    return;
  }
  char name[kLogNameBytes];
  QVlog(QV_LOG_ERROR, "Error writing to temporary file: %s",
        tempfiles::logName(file, kind, name, sizeof name));
}

void logNoRecord() {
  char text[256];
  QVlog(QV_LOG_ERROR, "Failed to create value info node for temporary file. Error: %s",
        tempfiles::systemErrorText(ENOMEM, text, sizeof text));
}

// Drops everything the attribute holds in files, as a first value that is
// not appended replaces it all: the records and the files that held them.
void dropAllValues(FileObj* file, TagObj* node) {
  tempfiles::closeStreams(file);
  tempfiles::removeFiles(file, ~0u);
  tempfiles::freeValueRecords(file);
  tempfiles::releaseChunks(node);
  file->overflow = 0;
  file->mainStreamKind = kMainFile;
}

// The common body of QVI_PutToFile and QVI_PutFirstToFile.
int putToFileMain(MsgObj* object, TagObj* node, const void* data, uint64_t length, int first,
                  int last, int keepOthers, int toFirstValueFile, int append) {
  FileObj* file = QVI_GetFileObj(node, object, nullptr);
  if (file == nullptr) return QV_SYSTEM_ERROR;
  // NULL data is taken as an empty value.
  if (data == nullptr) length = 0;
  // An empty last call only closes the streams, ending a run of appends without adding a record.
  if (length == 0 && last) {
    tempfiles::closeStreams(file);
    return QV_NORMAL_COMPLETION;
  }

  if (append) {
    if (toFirstValueFile) {
      // A new first value replaces the old one: the first-value file is removed, and the list's
      // head record is dropped with its length taken off the node.
      tempfiles::removeFiles(file, 1u << kFirstValueFile);
      if (file->values->count > 0) {
        auto* head = static_cast<FileValueObj*>(QVI_ListRemoveHead(file->values));
        // The subtraction is clamped at 0; for example, a node length of 50 and a head of 80 give
        // 0.
        node->length -= head->length <= node->length ? head->length : node->length;
        qv::core::poolDelete(PoolId::FileValueObj, head);
      }
      // Without keepOthers, every value goes. The count becomes 1 because the first-value record
      // added below does not raise it.
      if (!keepOthers) {
        dropAllValues(file, node);
        node->length = 0;
        node->count = 1;
      }
    }
  } else if (first) {
    // A first value written without `append` starts the attribute afresh, with no values and no
    // length.
    dropAllValues(file, node);
    node->length = 0;
    node->count = 0;
  }

  // Writes go to the first-value file, the overflow file once the attribute has switched to it, or
  // else the main file.
  int kind = kMainFile;
  if (toFirstValueFile) {
    kind = kFirstValueFile;
  } else if (file->overflow) {
    kind = kOverflowFile;
  }
  file->currentKind = kind;
  int status = openForAppend(file, kind, "Could not open temporary file (%s): %s");
  if (status != QV_NORMAL_COMPLETION) return status;
  TempStreamMode* mode = nullptr;
  std::FILE** stream = streamOf(file, kind, &mode);

  // An empty value adds no record, but the file has been opened and so created.
  if (length == 0) {
    if (toFirstValueFile || last) tempfiles::closeStream(stream, mode);
    return QV_NORMAL_COMPLETION;
  }

  const auto* bytes = static_cast<const unsigned char*>(data);
  const uint64_t limit = pieceLimit(node->vr, toFirstValueFile != 0);
  for (uint64_t done = 0; done < length;) {
    const uint64_t piece = length - done < limit ? length - done : limit;
    auto* record = qv::core::poolNew<FileValueObj>(PoolId::FileValueObj);
    if (record == nullptr) {
      logNoRecord();
      tempfiles::closeStream(stream, mode);
      return QV_SYSTEM_ERROR;
    }
    // The size test runs only while on the main file, and the switch is kept in `overflow` for
    // later calls. For example, at the default threshold a write at position 0x7FFFF000 of 4096
    // bytes plus the 4-byte length reaches 0x80000004, so the overflow file takes it.
    if (kind == kMainFile) {
      const int64_t position = QVI_FileTell(stream);
      if (position >= 0 && position + static_cast<int64_t>(piece) + 4 >=
                               qv::dictionary::tempFileOverflowThreshold()) {
        tempfiles::closeStream(stream, mode);
        file->overflow = 1;
        kind = kOverflowFile;
        file->currentKind = kind;
        status = openForAppend(file, kind, "Could not open temporary file (%s). Error: %s");
        if (status != QV_NORMAL_COMPLETION) {
          qv::core::poolDelete(PoolId::FileValueObj, record);
          return status;
        }
      }
    }
    record->kind = kind;
    // The offset is that of the record's length, which is where readRecord seeks.
    record->offset = QVI_FileTell(stream);
    if (record->offset < 0) {
      const int error = errno;
      char text[256];
      QVlog_Function("PutToFileMainFn", QV_LOG_ERROR,
                     "Could not determine position in logfile. File probably too big");
      QVlog_Function("PutToFileMainFn", QV_LOG_ERROR, "Function ftell() returned an error: %s",
                     tempfiles::systemErrorText(error, text, sizeof text));
      qv::core::poolDelete(PoolId::FileValueObj, record);
      return QV_TEMP_FILE_ERROR;
    }
    // Each record is flushed so its bytes are in the file before another stream, such as the one
    // QVI_PatchTempItemLength opens, reads or writes it.
    if (!writeRecord(*stream, bytes + done, piece) || std::fflush(*stream) != 0) {
      tempfiles::closeStream(stream, mode);
      logWriteFailure(file, kind);
      qv::core::poolDelete(PoolId::FileValueObj, record);
      QVI_FreeAttributeValues(object, node, 0, 0);
      return QV_TEMP_FILE_ERROR;
    }
    record->length = piece;
    // The first-value record goes at the head, index 0; other records go at the tail in order.
    CNode* added = toFirstValueFile ? QVI_ListAddHead(file->values, record)
                                    : QVI_ListAddTail(file->values, record);
    if (added == nullptr) {
      qv::core::poolDelete(PoolId::FileValueObj, record);
      QVI_FreeAttributeValues(object, node, 0, 0);
      return QV_SYSTEM_ERROR;
    }
    // Only records outside the first-value file raise the node's count.
    if (!toFirstValueFile) node->count += 1;
    done += piece;
  }
  if (toFirstValueFile || last) tempfiles::closeStream(stream, mode);
  // The node's length grows by the whole value, not by each piece.
  node->length += length;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_PutToFile(MsgObj* object, TagObj* node, const void* data, uint64_t length, int first,
                  int last, int append) {
  return putToFileMain(object, node, data, length, first, last, 0, 0, append);
}

int QVI_PutFirstToFile(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                       int keepOthers) {
  // First, last and append are all set, so the first-value stream is closed once the value is
  // written.
  return putToFileMain(object, node, data, length, 1, 1, keepOthers, 1, 1);
}

// All files and records are dropped first, so the new main file is created afresh with O_EXCL.
// Each chunk becomes exactly one record in chunk order, with no splitting, and records move to the
// overflow file at the same threshold as in putToFileMain.
int QVI_RewriteTempFile(MsgObj* object, TagObj* node) {
  FileObj* file = QVI_GetFileObj(node, object, nullptr);
  if (file == nullptr) return QV_SYSTEM_ERROR;
  tempfiles::closeStreams(file);
  tempfiles::removeFiles(file, ~0u);
  tempfiles::freeValueRecords(file);
  file->overflow = 0;
  file->currentKind = kMainFile;
  file->mainStreamKind = kMainFile;
  int kind = kMainFile;
  int status = openForAppend(file, kind, "Could not open temporary file (%s): %s");
  if (status != QV_NORMAL_COMPLETION) return status;
  std::FILE** stream = &file->mainStream;
  TempStreamMode* mode = &file->mainMode;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    // A chunk longer than a signed 32-bit length can state cannot become a record.
    if (chunk->length > kLargestRecord) {
      tempfiles::closeStream(stream, mode);
      logWriteFailure(file, kind);
      QVI_FreeAttributeValues(object, node, 0, 0);
      return QV_TEMP_FILE_ERROR;
    }
    auto* record = qv::core::poolNew<FileValueObj>(PoolId::FileValueObj);
    if (record == nullptr) {
      tempfiles::closeStream(stream, mode);
      return QV_SYSTEM_ERROR;
    }
    if (kind == kMainFile) {
      const int64_t position = QVI_FileTell(stream);
      if (position >= 0 && position + static_cast<int64_t>(chunk->length) + 4 >=
                               qv::dictionary::tempFileOverflowThreshold()) {
        tempfiles::closeStream(stream, mode);
        file->overflow = 1;
        kind = kOverflowFile;
        file->currentKind = kind;
        status = openForAppend(file, kind, "Could not open temporary file (%s): %s");
        if (status != QV_NORMAL_COMPLETION) {
          qv::core::poolDelete(PoolId::FileValueObj, record);
          return status;
        }
      }
    }
    record->kind = kind;
    record->length = chunk->length;
    record->offset = QVI_FileTell(stream);
    if (record->offset < 0 || !writeRecord(*stream, chunk->data, chunk->length)) {
      tempfiles::closeStream(stream, mode);
      logWriteFailure(file, kind);
      qv::core::poolDelete(PoolId::FileValueObj, record);
      // Frees the node's chunks too; the caller finds none left to release.
      QVI_FreeAttributeValues(object, node, 0, 0);
      return QV_TEMP_FILE_ERROR;
    }
    if (QVI_ListAddTail(file->values, record) == nullptr) {
      qv::core::poolDelete(PoolId::FileValueObj, record);
      tempfiles::closeStream(stream, mode);
      return QV_SYSTEM_ERROR;
    }
  }
  // A single flush at the end covers every record written above.
  if (std::fflush(*stream) != 0) {
    tempfiles::closeStream(stream, mode);
    logWriteFailure(file, kind);
    QVI_FreeAttributeValues(object, node, 0, 0);
    return QV_TEMP_FILE_ERROR;
  }
  tempfiles::closeStream(stream, mode);
  return QV_NORMAL_COMPLETION;
}

int QVI_PatchTempItemLength(MsgObj* object, TagObj* node, uint32_t length) {
  FileObj* file = QVI_GetFileObj(node, object, nullptr);
  if (file == nullptr) return QV_SYSTEM_ERROR;
  // The first fragment is the second record, index 1, after the offset table.
  CNode* position = QVI_ListFindIndex(file->values, 1);
  auto* record = position != nullptr ? static_cast<FileValueObj*>(position->data) : nullptr;
  if (record == nullptr) return QV_NO_MORE_VALUES;
  const int kind = record->kind;
  char name[kLogNameBytes];
  // A record under 8 bytes has no room for an item's tag and length.
  if (kind < kFirstValueFile || kind > kOverflowFile || record->length < 8) {
    logWriteFailure(file, kind);
    return QV_TEMP_FILE_ERROR;
  }
  // The record lies in the file its kind names, whichever file the appends
  // go to now.  An open stream on that file that may write is used and put
  // back where it was; any other stream on it is closed first so that it
  // cannot hold the old bytes in its buffer.
  TempStreamMode* mode = nullptr;
  std::FILE** stream = streamOf(file, kind, &mode);
  // Only a stream that holds this very file counts; a main stream on the other main file does not.
  const bool holdsFile =
      *stream != nullptr && (kind == kFirstValueFile || file->mainStreamKind == kind);
  // Only a writable stream is reused. A stream open for reading on the file is closed, so that its
  // buffer cannot hold the old bytes.
  const bool reuse = holdsFile && *mode == TempStreamMode::ReadWrite;
  if (holdsFile && !reuse) tempfiles::closeStream(stream, mode);
  std::FILE* own = nullptr;
  std::FILE** target = stream;
  int64_t saved = 0;
  if (reuse) {
    // The position is saved so the reused stream is put back where it was.
    saved = QVI_FileTell(stream);
    if (saved < 0) return QV_TEMP_FILE_ERROR;
  } else {
    // Only a file this record created is opened for the patch.
    if ((file->createdKinds & (1u << kind)) == 0) {
      logWriteFailure(file, kind);
      return QV_TEMP_FILE_ERROR;
    }
    own = tempfiles::openForWriting(file, kind);
    if (own == nullptr) {
      const int error = errno;
      char text[256];
      QVlog(QV_LOG_ERROR, "Could not open temporary file (%s): %s",
            tempfiles::logName(file, kind, name, sizeof name),
            tempfiles::systemErrorText(error, text, sizeof text));
      return QV_TEMP_FILE_ERROR;
    }
    target = &own;
  }
  // The item length is written little endian whatever the host order.
  const unsigned char little[4] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  // The record's length takes bytes 0 to 3 and the item tag data bytes 0 to 3, so offset + 8 is
  // the item length. For example, a record at 100 has its item length at 108 to 111.
  bool ok = QVI_FileSeek(target, record->offset + 8, SEEK_SET) == 0 &&
            std::fwrite(little, 1, sizeof little, *target) == sizeof little &&
            std::fflush(*target) == 0;
  if (reuse) {
    // The position is put back even when the write failed; the result joins both outcomes.
    ok = QVI_FileSeek(target, saved, SEEK_SET) == 0 && ok;
  } else {
    // The private stream is closed in every case, and a failed close counts as a failure.
    ok = std::fclose(own) == 0 && ok;
  }
  if (!ok) {
    logWriteFailure(file, kind);
    return QV_TEMP_FILE_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_ExtendFirstTempItem(MsgObj* object, TagObj* node, const void* tail, uint32_t tailLength,
                            uint32_t itemLength, bool* extended) {
  *extended = false;
  FileObj* file = QVI_FindFileObj(node, object);
  if (file == nullptr || file->values == nullptr || file->values->count == 0) {
    return QV_NORMAL_COMPLETION;
  }
  // The first-value record is index 0 in the list.
  auto* record = static_cast<FileValueObj*>(QVI_ListFindIndex(file->values, 0)->data);
  // The record holds the 8-byte item header and the old item bytes, and `itemLength` already
  // includes the tail. For example, an item of 16 bytes stored as a 24-byte record, extended by 8
  // to an item length of 24, gives 24 + 8 - 8 = 24.
  const uint64_t oldLength = uint64_t{itemLength} + 8 - tailLength;
  // Anything other than that exact first item leaves the files alone and returns with `extended`
  // false.
  if (record == nullptr || record->kind != kFirstValueFile || itemLength < tailLength ||
      record->length != oldLength || oldLength + tailLength > kLargestRecord) {
    return QV_NORMAL_COMPLETION;
  }
  // The tail is appended at the file's end, which is the record's end when the record is the
  // file's last.
  int status = openForAppend(file, kFirstValueFile, "Could not open temporary file (%s): %s");
  if (status != QV_NORMAL_COMPLETION) return status;
  TempStreamMode* mode = nullptr;
  std::FILE** stream = streamOf(file, kFirstValueFile, &mode);
  // The new bytes at the end, then the record's length and the item's.
  const auto recordLength = static_cast<int32_t>(oldLength + tailLength);
  const unsigned char little[4] = {
      static_cast<unsigned char>(itemLength), static_cast<unsigned char>(itemLength >> 8),
      static_cast<unsigned char>(itemLength >> 16), static_cast<unsigned char>(itemLength >> 24)};
  // The tail goes first. Then the record's length (host order) is rewritten at the record's
  // offset, and the item length (little endian) at offset + 8.
  const bool ok = std::fwrite(tail, 1, tailLength, *stream) == tailLength &&
                  QVI_FileSeek(stream, record->offset, SEEK_SET) == 0 &&
                  std::fwrite(&recordLength, sizeof recordLength, 1, *stream) == 1 &&
                  QVI_FileSeek(stream, record->offset + 8, SEEK_SET) == 0 &&
                  std::fwrite(little, 1, sizeof little, *stream) == sizeof little &&
                  std::fflush(*stream) == 0;
  // The stream is closed whether or not the writes worked.
  tempfiles::closeStream(stream, mode);
  if (!ok) {
    logWriteFailure(file, kFirstValueFile);
    QVI_FreeAttributeValues(object, node, 0, 0);
    return QV_TEMP_FILE_ERROR;
  }
  // The record and the node grow only after every write and the flush have succeeded.
  record->length += tailLength;
  node->length += tailLength;
  *extended = true;
  return QV_NORMAL_COMPLETION;
}

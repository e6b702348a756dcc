// Reading values back from the temporary-file store, and deleting one value
// (the remaining values are read back and written afresh).
#include <cerrno>
#include <cinttypes>
#include <cstring>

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

// Which reader is at work: the two log their failures in their own words.
enum class Reader { OneValue, AllValues };

// `index` counts from 0. NULL for a negative index, a missing list or no record at that place.
FileValueObj* recordAt(FileObj* file, int index) {
  if (index < 0 || file->values == nullptr) return nullptr;
  CNode* position = QVI_ListFindIndex(file->values, index);
  return position != nullptr ? static_cast<FileValueObj*>(position->data) : nullptr;
}

void logObjectKind(const MsgObj* object) {
  switch (object->kind) {
    case kItemObject:
    case kStructuredReportItem:
      QVlog(QV_LOG_ERROR, "Object is an item");
      break;
    case kFileObject:
      QVlog(QV_LOG_ERROR, "Object is a file, command= %d", static_cast<int>(object->command));
      break;
    case kDicomdirObject:
      QVlog(QV_LOG_ERROR, "Object is a dicomdir");
      break;
    default:
      QVlog(QV_LOG_ERROR, "Object is a message, command = %d", static_cast<int>(object->command));
      break;
  }
}

// Makes the stream that holds the file of `kind` open for reading.  A main
// stream on the other of the two main files is reopened on the right one.
int openForRead(MsgObj* object, TagObj* node, FileObj* file, int kind, Reader reader,
                std::FILE*** streamOut, TempStreamMode** modeOut) {
  // One stream serves the first-value file; the other serves whichever of the main and overflow
  // files was opened last.
  std::FILE** stream = kind == kFirstValueFile ? &file->firstStream : &file->mainStream;
  TempStreamMode* mode = kind == kFirstValueFile ? &file->firstMode : &file->mainMode;
  *streamOut = stream;
  *modeOut = mode;
  // A main stream on the other main file is closed. A stream already on the right file is reused
  // whatever its mode, since each read seeks first.
  if (*stream != nullptr && kind != kFirstValueFile && file->mainStreamKind != kind) {
    tempfiles::closeStream(stream, mode);
  }
  if (*stream != nullptr) return QV_NORMAL_COMPLETION;
  *stream = tempfiles::openForReading(file, kind);
  if (*stream == nullptr) {
    const int error = errno;
    char name[kLogNameBytes];
    char text[256];
    tempfiles::logName(file, kind, name, sizeof name);
    tempfiles::systemErrorText(error, text, sizeof text);
    // The all-values reader logs one line with the error text; the one-value reader adds the
    // object, the tag and the value count.
    if (reader == Reader::AllValues) {
      QVlog(QV_LOG_ERROR,
            kind == kOverflowFile ? "Could not open file for reading (%s). Error: %s"
                                  : "Could not open file for reading (%s): %s",
            name, text);
      return QV_TEMP_FILE_ERROR;
    }
    QVlog(QV_LOG_ERROR, "Could not open file for reading: %s", name);
    QVlog(QV_LOG_ERROR, "Errno: (%d)%s", error, text);
    QVlog(QV_LOG_ERROR, "messageID = %d, Msg service = %s", static_cast<int>(object->id),
          object->name != nullptr ? object->name : "(null)");
    logObjectKind(object);
    QVlog(QV_LOG_ERROR, "Tag = %" PRIx32 ", length = %" PRIu64 ", valcount = %d", node->tag,
          node->length, node->count);
    return QV_TEMP_FILE_ERROR;
  }
  *mode = TempStreamMode::Read;
  // Marking the stream Read makes the next append reopen it for writing. mainStreamKind records
  // which main file the stream now holds.
  if (kind != kFirstValueFile) file->mainStreamKind = kind;
  return QV_NORMAL_COMPLETION;
}

// Reads one record into a new chunk.
int readRecord(MsgObj* object, TagObj* node, FileObj* file, const FileValueObj* record,
               Reader reader, ValueChunk** chunkOut) {
  *chunkOut = nullptr;
  // The kind indexes the stream choice, so an out-of-range kind is refused before any file is
  // touched.
  const int kind = record->kind;
  if (kind < kFirstValueFile || kind > kOverflowFile) {
    QVlog(QV_LOG_ERROR, "Internal error. Temporary file to read not set properly !");
    return QV_SYSTEM_ERROR;
  }
  std::FILE** stream = nullptr;
  TempStreamMode* mode = nullptr;
  int status = openForRead(object, node, file, kind, reader, &stream, &mode);
  if (status != QV_NORMAL_COMPLETION) return status;

  char text[256];
  // The seek goes to the record's 4-byte length, not to its data.
  if (QVI_FileSeek(stream, record->offset, SEEK_SET) != 0) {
    const int error = errno;
    char name[kLogNameBytes];
    tempfiles::logName(file, kind, name, sizeof name);
    tempfiles::systemErrorText(error, text, sizeof text);
    if (reader == Reader::AllValues) {
      QVlog(QV_LOG_ERROR, "Could not seek temporary file (%s): %s", name, text);
    } else {
      QVlog(QV_LOG_ERROR, "Could not seek temporary file: %s", name);
    }
    return QV_TEMP_FILE_ERROR;
  }
  ValueChunk* chunk = QVI_NewValueChunk(record->length);
  if (chunk == nullptr) {
    QVlog(QV_LOG_ERROR,
          reader == Reader::AllValues
              ? "Failed to create value info node for temporary file. Error: %s"
              : "Failed to create temporary value info block. Error: %s",
          tempfiles::systemErrorText(ENOMEM, text, sizeof text));
    tempfiles::closeStream(stream, mode);
    return QV_SYSTEM_ERROR;
  }
  // The stored length must match the record's, e.g. a record of 100 bytes must begin with the
  // int32 100. A negative or different value means the file and the records disagree.
  int32_t stored = 0;
  const std::size_t got = std::fread(&stored, 1, sizeof stored, *stream);
  if (got != sizeof stored || stored < 0 || static_cast<uint64_t>(stored) != record->length) {
    // A short read that hit the end of the file, e.g. a file cut off inside the length, gives
    // QV_EMPTY_VALUE. Any other mismatch gives QV_TEMP_FILE_ERROR.
    const bool atEnd = got != sizeof stored && std::feof(*stream);
    QVlog(QV_LOG_ERROR, "The size of data block in temporary file is not valid");
    QVI_Free(chunk);
    tempfiles::closeStream(stream, mode);
    return atEnd ? QV_EMPTY_VALUE : QV_TEMP_FILE_ERROR;
  }
  // A zero-length record reads no data and gives an empty chunk.
  if (record->length > 0 && std::fread(chunk->data, 1, record->length, *stream) != record->length) {
    const int error = errno;
    QVlog(QV_LOG_ERROR, "Failed to read from temporary value [%d] bytes. Error: %s",
          static_cast<int>(record->length), tempfiles::systemErrorText(error, text, sizeof text));
    QVI_Free(chunk);
    tempfiles::closeStream(stream, mode);
    return QV_TEMP_FILE_ERROR;
  }
  // The first-value stream is closed after each read. The main stream stays open for the next
  // record of the same file.
  if (kind == kFirstValueFile) tempfiles::closeStream(stream, mode);
  *chunkOut = chunk;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// `valueNumber` counts from 1; 0 or less finds no record and gives QV_NO_MORE_VALUES.
int QVI_ReadTempValue(MsgObj* object, TagObj* node, ValueChunk** chunk, int valueNumber) {
  if (chunk == nullptr) return QV_NULL_POINTER_PARAMETER;
  *chunk = nullptr;
  FileObj* file = QVI_FindFileObj(node, object);
  if (file == nullptr) return QV_NO_MORE_VALUES;
  const FileValueObj* record = recordAt(file, valueNumber - 1);
  if (record == nullptr) return QV_NO_MORE_VALUES;
  return readRecord(object, node, file, record, Reader::OneValue, chunk);
}

int QVI_TempValueCount(TagObj* node, MsgObj* object) {
  const FileObj* file = QVI_FindFileObj(node, object);
  return file != nullptr && file->values != nullptr ? file->values->count : 0;
}

// The previous piece is freed first, so a reader can pass the same slot on each step. Numbers
// outside 1 to the record count give QV_NO_MORE_VALUES with the slot empty.
int QVI_ReadTempPiece(MsgObj* object, TagObj* node, int number, ValueChunk** owned,
                      const unsigned char** data, uint64_t* length) {
  QVI_Free(*owned);
  *owned = nullptr;
  *data = nullptr;
  *length = 0;
  if (number < 1 || number > QVI_TempValueCount(node, object)) return QV_NO_MORE_VALUES;
  const int status = QVI_ReadTempValue(object, node, owned, number);
  if (status != QV_NORMAL_COMPLETION) {
    QVI_Free(*owned);
    *owned = nullptr;
    return status;
  }
  if (*owned != nullptr) {
    *data = (*owned)->data;
    *length = (*owned)->length;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_LoadTempValues(MsgObj* object, TagObj* node) {
  FileObj* file = QVI_FindFileObj(node, object);
  if (file == nullptr) return QV_NO_MORE_VALUES;
  node->length = 0;
  CNode* position = file->values != nullptr ? file->values->head : nullptr;
  // Walks node->count records in list order, not the list's own count. If the node claims more
  // values than there are records, the chunks read so far stay appended and QV_NO_MORE_VALUES is
  // returned.
  for (int valueNumber = 1; valueNumber <= node->count; ++valueNumber) {
    const auto* record =
        position != nullptr ? static_cast<const FileValueObj*>(position->data) : nullptr;
    if (record == nullptr) return QV_NO_MORE_VALUES;
    position = position->next;
    ValueChunk* chunk = nullptr;
    const int status = readRecord(object, node, file, record, Reader::AllValues, &chunk);
    if (status != QV_NORMAL_COMPLETION) return status;
    QVI_AppendChunk(node, chunk);
    // A sequence counts one per value; any other VR counts its bytes.
    node->length += node->vr == SQ ? 1 : chunk->length;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_DeleteFileValue(MsgObj* object, TagObj* node, ValueCursor* cursor, int /*releaseItem*/) {
  // Sequences never live in files (their values are items, kept in memory),
  // so there is no item to release here.
  FileObj* file = QVI_FindFileObj(node, object);
  if (file == nullptr) return QV_NO_MORE_VALUES;
  // `valueNumber` counts from 1.
  if (cursor->valueNumber < 1) return QV_NO_MORE_VALUES;
  CNode* position = QVI_ListFindIndex(file->values, cursor->valueNumber - 1);
  if (position == nullptr) return QV_NO_MORE_VALUES;
  auto* record = static_cast<FileValueObj*>(position->data);
  QVI_ListRemoveAt(file->values, position);
  qv::core::poolDelete(PoolId::FileValueObj, record);
  // The cursor steps back by one, and its chunk pointers are cleared because the chunks are
  // released below.
  cursor->valueNumber -= 1;
  cursor->current = cursor->previous = nullptr;
  // The count drops before the reload so QVI_LoadTempValues reads exactly the remaining records.
  // For example, deleting value 2 of 3 reloads the old values 1 and 3 and rewrites them as values
  // 1 and 2.
  node->count -= 1;

  // Compaction: the remaining values are read into memory and written into
  // a fresh main file; the copies in memory are then released.
  tempfiles::releaseChunks(node);
  // The rewrite runs only on a full reload. The release afterwards runs either way, so no chunks
  // stay in memory.
  int status = QVI_LoadTempValues(object, node);
  if (status == QV_NORMAL_COMPLETION) status = QVI_RewriteTempFile(object, node);
  tempfiles::releaseChunks(node);
  return status;
}

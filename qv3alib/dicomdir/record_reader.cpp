// DICOMDIR records while the top-level Directory Record Sequence of a
// DICOMDIR is read: the byte offset of every record, the translation of the
// record links from byte offsets into item identifiers, the item name of
// each record, and, with DICOMDIR_STREAM_STORAGE, the record's attributes
// from (0004,1505) up kept as bytes until first touched.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/stream_context.h"

namespace qv::dicomdir {
namespace {

constexpr uint32_t kRawKeptAfterTag = kFirstSavedTag - 1;

StreamedRecordInfo* savedInfo(MsgObj* item) {
  if (item == nullptr || item->dirInfo == nullptr ||
      *static_cast<uint32_t*>(item->dirInfo) != kStreamedRecordInfo) {
    return nullptr;
  }
  return static_cast<StreamedRecordInfo*>(item->dirInfo);
}

void endRawKeeping(StreamReadContext* c) {
  c->keepRaw = 0;
  c->keepRawPending = 0;
  c->rawLength = 0;
}

// The encoding of the saved bytes: the element encoding in force, in the
// stream's byte order.
int savedSyntaxOf(const StreamReadContext* c) {
  if (c->elementSyntax == IMPLICIT_LITTLE_ENDIAN || !c->explicitVR) {
    return c->byteOrder == 101 ? IMPLICIT_BIG_ENDIAN : IMPLICIT_LITTLE_ENDIAN;
  }
  return c->byteOrder == 101 ? EXPLICIT_BIG_ENDIAN : EXPLICIT_LITTLE_ENDIAN;
}

int addOffsetEntry(StreamReadContext* c, uint32_t itemId, uint64_t offset) {
  const uint64_t needed = (uint64_t{c->offsetCount} + 1) * sizeof(RecordOffsetEntry);
  if (needed > c->offsetCapacity) {
    const uint64_t doubled = std::max<uint64_t>(2 * uint64_t{c->offsetCapacity}, needed);
    void* grown = doubled <= 0xFFFFFFFFu ? QVI_Realloc(doubled, c->offsetTable) : nullptr;
    if (grown == nullptr) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): SQroutine failed to re-allocate Item buffer (%lu bytes)",
            static_cast<int>(c->msgID), static_cast<unsigned long>(doubled));
      QVlog(QV_LOG_ERROR, "Error (Out Of Memory)");
      return QV_SYSTEM_ERROR;
    }
    c->offsetTable = static_cast<RecordOffsetEntry*>(grown);
    c->offsetCapacity = static_cast<uint32_t>(doubled);
  }
  c->offsetTable[c->offsetCount++] = RecordOffsetEntry{itemId, static_cast<uint32_t>(offset)};
  return QV_NORMAL_COMPLETION;
}

// The item of the record at a byte offset (the table is in ascending
// offset order), 0 when no record starts there.
uint32_t recordAt(const StreamReadContext* c, uint32_t offset) {
  const RecordOffsetEntry* begin = c->offsetTable;
  const RecordOffsetEntry* end = c->offsetTable + c->offsetCount;
  const RecordOffsetEntry* found = std::lower_bound(
      begin, end, offset,
      [](const RecordOffsetEntry& entry, uint32_t value) { return entry.offset < value; });
  return found != end && found->offset == offset ? found->itemId : 0;
}

// Turns one link from a byte offset into the item ID of the record there.
// A link that names no record becomes 0 and the read gives 4098.
int translateLink(StreamReadContext* c, MsgObj* object, uint32_t tag) {
  uint32_t offset = 0;
  const int read = readLink(object, tag, &offset);
  if (read == QV_EMPTY_VALUE || read == QV_INVALID_TAG || read == QV_NULL_VALUE) {
    return QV_NORMAL_COMPLETION;
  }
  const int id = static_cast<int>(c->msgID);
  if (read != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to get value to unsigned int. Error %d (%s)", id,
          tag >> 16, tag & 0xFFFF, read, QV_Error_Message(read));
    (void)writeLink(object, tag, 0);
    return QV_SYSTEM_ERROR;
  }
  if (offset == 0) return QV_NORMAL_COMPLETION;
  const uint32_t itemId = recordAt(c, offset);
  const int written = writeLink(object, tag, itemId);
  if (written != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to set value from unsigned int. Error %d (%s)", id,
          tag >> 16, tag & 0xFFFF, written, QV_Error_Message(written));
    return QV_SYSTEM_ERROR;
  }
  if (itemId == 0) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Invalid Directory Record Offset %lu. Error %d (%s)", id,
          tag >> 16, tag & 0xFFFF, static_cast<unsigned long>(offset),
          QV_INVALID_DIRECTORY_RECORD_OFFSET, QV_Error_Message(QV_INVALID_DIRECTORY_RECORD_OFFSET));
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  return QV_NORMAL_COMPLETION;
}

// Every link of the DICOMDIR and of the records read: the root links first,
// then those of each record in file order.  All of them are translated (or
// cleared), so that no byte offset is ever taken for an item ID; the first
// failure is the result.
int resolveRecordOffsets(StreamReadContext* c, MsgObj* dir, TagObj* sequence) {
  // Items of the sequence (a sequence without items holds one NULL value).
  int items = 0;
  if (sequence != nullptr && sequence->vr == SQ && sequence->storage == kStoredInMemory) {
    for (const ValueChunk* chunk = sequence->head; chunk != nullptr; chunk = chunk->next) {
      if (chunk->data != nullptr) ++items;
    }
  }
  if (items != static_cast<int>(c->offsetCount)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (0004,1220) holds %d records where %u were read. Error %d (%s)",
          static_cast<int>(c->msgID), items, c->offsetCount, QV_SYSTEM_ERROR,
          QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  int result = QV_NORMAL_COMPLETION;
  auto keep = [&result](int status) {
    if (result == QV_NORMAL_COMPLETION) result = status;
  };
  keep(translateLink(c, dir, kFirstRootRecord));
  keep(translateLink(c, dir, kLastRootRecord));
  for (uint32_t i = 0; i < c->offsetCount; ++i) {
    MsgObj* record = QVI_FindMsgObj(static_cast<int>(c->offsetTable[i].itemId));
    if (record == nullptr) {
      keep(QV_SYSTEM_ERROR);
      continue;
    }
    keep(translateLink(c, record, kNextRecord));
    keep(translateLink(c, record, kLowerRecord));
    keep(translateLink(c, record, kReferencedMrdr));
  }
  return result;
}

// "DIR_REC_" and the record type with blanks as underscores, so that the
// record type RT DOSE names the item DIR_REC_RT_DOSE.
void nameRecord(MsgObj* item) {
  char type[17] = {};
  const int status = QVI_GetTypedValue(1, item, kRecordType, String, sizeof(type), type, nullptr);
  if (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL) return;
  std::size_t length = std::strlen(type);
  while (length > 0 && type[length - 1] == ' ') --length;
  if (length == 0) return;
  char name[8 + sizeof(type)] = "DIR_REC_";
  for (std::size_t i = 0; i < length; ++i) name[8 + i] = type[i] == ' ' ? '_' : type[i];
  name[8 + length] = '\0';
  (void)QVI_SetItemName(item, name);
}

}  // namespace
}  // namespace qv::dicomdir

using namespace qv::dicomdir;

int QVI_DirectoryRecordStarted(StreamReadContext* c, MsgObj* item, uint64_t recordOffset) {
  if (c->streamRecords && item->dirInfo == nullptr) {
    auto* info = static_cast<StreamedRecordInfo*>(QVI_Malloc(sizeof(StreamedRecordInfo)));
    if (info == nullptr) return QV_SYSTEM_ERROR;
    info->type = kStreamedRecordInfo;
    info->length = 0;
    info->buffer = nullptr;
    info->syntax = EXPLICIT_LITTLE_ENDIAN;
    info->startTag = kFirstSavedTag;
    item->dirInfo = info;
    c->keepRaw = 1;
    c->keepRawPending = 1;
    c->keepRawAfterTag = kRawKeptAfterTag;
    c->rawLength = 0;
  }
  if (c->offsetTable == nullptr) return QV_NORMAL_COMPLETION;
  if (recordOffset > 0xFFFFFFFFu) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (0004,1220) Directory record beyond 4 GB at byte offset (0x%llX). "
          "Error %d (%s)",
          static_cast<int>(c->msgID), static_cast<unsigned long long>(recordOffset),
          QV_INVALID_DIRECTORY_RECORD_OFFSET, QV_Error_Message(QV_INVALID_DIRECTORY_RECORD_OFFSET));
    endRawKeeping(c);
    return QV_INVALID_DIRECTORY_RECORD_OFFSET;
  }
  const int status = addOffsetEntry(c, item->id, recordOffset);
  if (status != QV_NORMAL_COMPLETION) endRawKeeping(c);
  return status;
}

int QVI_DirectoryRecordFinished(StreamReadContext* c, MsgObj* item, int status) {
  StreamedRecordInfo* info = c->streamRecords ? savedInfo(item) : nullptr;
  if (info != nullptr && status == QV_NORMAL_COMPLETION && c->rawLength > 0) {
    if (c->rawLength > 0x7FFFFFFF) {
      status = QV_VALUE_TOO_LARGE;
    } else {
      auto* bytes = static_cast<unsigned char*>(QVI_DirectAlloc(c->rawLength));
      if (bytes == nullptr) {
        status = QV_SYSTEM_ERROR;
      } else {
        std::memcpy(bytes, c->rawBuffer, c->rawLength);
        info->buffer = bytes;
        info->length = static_cast<int>(c->rawLength);
        info->syntax = savedSyntaxOf(c);
      }
    }
  }
  endRawKeeping(c);
  if (status == QV_NORMAL_COMPLETION) nameRecord(item);
  return status;
}

int QVI_DirectoryRecordsFinished(StreamReadContext* c, MsgObj* dir, TagObj* sequence, int status) {
  endRawKeeping(c);
  if (c->offsetTable == nullptr) return status;
  const int resolved = resolveRecordOffsets(c, dir, sequence);
  // A second Directory Record Sequence in the same stream starts afresh.
  c->offsetCount = 0;
  return status != QV_NORMAL_COMPLETION ? status : resolved;
}

int QVI_GetSavedRecordStream(MsgObj* item, const unsigned char** bytes, uint32_t* length,
                             int* syntax) {
  const StreamedRecordInfo* info = savedInfo(item);
  if (info == nullptr || info->buffer == nullptr || info->length <= 0) {
    *bytes = nullptr;
    *length = 0;
    *syntax = EXPLICIT_LITTLE_ENDIAN;
    return 0;
  }
  *bytes = info->buffer;
  *length = static_cast<uint32_t>(info->length);
  *syntax = info->syntax;
  return 1;
}

void QVI_FreeSavedStream(MsgObj* item) {
  StreamedRecordInfo* info = savedInfo(item);
  if (info == nullptr) return;
  if (info->buffer != nullptr) QVI_DirectFree(info->buffer);
  info->buffer = nullptr;
  info->length = 0;
}

int QVI_DecodeSavedStream(MsgObj* object, uint32_t tag) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  StreamedRecordInfo* info = savedInfo(object);
  if (info == nullptr) return QV_NORMAL_COMPLETION;
  // Held for the whole decode: no other thread sees the record half read.
  qv::core::LockGuard guard(object->lock);
  if (info->buffer == nullptr || info->length <= 0) return QV_NORMAL_COMPLETION;
  if (tag != 0 && tag < info->startTag) return QV_NORMAL_COMPLETION;
  // The bytes leave the block while they are decoded, so that the decoder's
  // own attribute accesses do not start this again.
  unsigned char* bytes = info->buffer;
  const int length = info->length;
  info->buffer = nullptr;
  info->length = 0;
  MemoryReadState state{bytes, bytes, static_cast<uint64_t>(length)};
  uint32_t errorTag = 0;
  const int status = QV_Stream_To_Message(static_cast<int>(object->id), 0, 0xFFFFFFFF, info->syntax,
                                          &errorTag, &state, QVI_MemoryReadFunction);
  if (status != QV_NORMAL_COMPLETION) {
    info->buffer = bytes;
    info->length = length;
    return status;
  }
  QVI_DirectFree(bytes);
  info->syntax = EXPLICIT_LITTLE_ENDIAN;
  info->startTag = 0xFFFFFFFF;
  return QV_NORMAL_COMPLETION;
}

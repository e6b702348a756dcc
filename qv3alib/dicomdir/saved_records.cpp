// Saving a record's attributes from (0004,1505) up as encoded bytes, to
// hold a large DICOMDIR in less memory; the first access to one of them
// decodes them back (QVI_DecodeSavedStream).
#include <cstring>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"

// The record's attributes from (0004,1505) up are encoded, the bytes are kept in direct memory
// through the StreamedRecordInfo on record->dirInfo, and the attributes are removed from the
// record.
extern "C" QV_EXPORT StatusCode QV_Dir_Stream_Directory_Record(int dirId, int recordId) try {
  const qv::core::LibraryCall libraryCall;
  using namespace qv::dicomdir;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* dir = findDicomdirObject(dirId);
  if (dir == nullptr) return QV_INVALID_DICOMDIR_ID;
  qv::core::LockGuard guard(dir->lock);
  if (QVI_DirEntityTableOf(dir)->root == nullptr) return QV_INVALID_ITEM_ID;
  MsgObj* record = findRecord(dir, static_cast<uint32_t>(recordId));
  if (record == nullptr) return QV_INVALID_ITEM_ID;
  auto* info = static_cast<StreamedRecordInfo*>(record->dirInfo);
  // A dirInfo of another kind means this record cannot be streamed.
  if (info != nullptr && info->type != kStreamedRecordInfo) return QV_INVALID_ITEM_ID;
  // A record that already holds saved bytes is left as it is, so a repeated call does nothing.
  if (info != nullptr && info->buffer != nullptr && info->length > 0) return QV_NORMAL_COMPLETION;
  if (info == nullptr) {
    info = static_cast<StreamedRecordInfo*>(QVI_Malloc(sizeof(StreamedRecordInfo)));
    if (info == nullptr) return QV_SYSTEM_ERROR;
    record->dirInfo = info;
  }
  // The record's lock is taken while the DICOMDIR's lock is held, in that order.
  qv::core::LockGuard itemGuard(record->lock);
  info->type = kStreamedRecordInfo;
  info->length = 0;
  info->buffer = nullptr;
  info->syntax = EXPLICIT_LITTLE_ENDIAN;
  info->startTag = kFirstSavedTag;
  std::vector<unsigned char> saved;
  int status = QV_Message_To_Stream(recordId, kFirstSavedTag, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN,
                                    &saved, appendToBytes);
  // A record with no attributes in the range is not an error.
  if (status == QV_MESSAGE_EMPTY) status = QV_NORMAL_COMPLETION;
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("QV_Dir_Stream_Directory_Record", QV_LOG_ERROR,
                   "Unable to stream directory record: %s", QV_Error_Message(status));
    info->startTag = 0xFFFFFFFF;
    return QV_SYSTEM_ERROR;
  }
  // With nothing saved the buffer stays NULL, so a later call streams the record again.
  if (saved.empty()) return QV_NORMAL_COMPLETION;
  // The length is stored as an int, so more than 0x7FFFFFFF bytes are refused.
  if (saved.size() > 0x7FFFFFFF) return QV_VALUE_TOO_LARGE;
  auto* bytes = static_cast<unsigned char*>(QVI_DirectAlloc(saved.size()));
  if (bytes == nullptr) {
    QVlog_Function("QV_Dir_Stream_Directory_Record", QV_LOG_ERROR,
                   "Unable to allocate direct memory of size %lu to store streamed data",
                   static_cast<unsigned long>(saved.size()));
    info->startTag = 0xFFFFFFFF;
    return QV_SYSTEM_ERROR;
  }
  // The attributes are removed only after the memory for their bytes exists. If the allocation
  // fails, the record is left whole.
  status = QV_Delete_Range(recordId, kFirstSavedTag, 0xFFFFFFFF);
  if (status != QV_NORMAL_COMPLETION) {
    QVI_DirectFree(bytes);
    return status;
  }
  std::memcpy(bytes, saved.data(), saved.size());
  info->buffer = bytes;
  info->length = static_cast<int>(saved.size());
  info->startTag = kFirstSavedTag;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

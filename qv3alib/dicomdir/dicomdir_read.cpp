// Reading a DICOMDIR file into a DICOMDIR object: the decoder run with the
// record offset table (and saved record streams when configured), then the
// entity tree built from the record links.
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dicomdir/records_internal.h"
#include "objects/callbacks.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/files.h"
#include "streams/streams.h"

namespace qv::dicomdir {
namespace {

constexpr uint32_t kOffsetTableBytes = 8192;
constexpr uint32_t kRawRecordBytes = 28672;

// Frees what the reader allocated for the decoder beside the run's own.
struct OffsetTableOwner {
  StreamReadContext& context;
  ~OffsetTableOwner() {
    QVI_Free(context.offsetTable);
    context.offsetTable = nullptr;
  }
};

// A root link that names no record of this DICOMDIR (the file had no
// record sequence, or its reading stopped before the sequence) is cleared.
int checkRootLink(MsgObj* dir, uint32_t tag) {
  uint32_t value = 0;
  if (readLinkOrZero(dir, tag, &value) != QV_NORMAL_COMPLETION || value == 0) {
    return QV_NORMAL_COMPLETION;
  }
  if (findRecord(dir, value) != nullptr) return QV_NORMAL_COMPLETION;
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) Invalid Directory Record Offset %lu. Error %d (%s)",
        static_cast<int>(dir->id), tag >> 16, tag & 0xFFFF, static_cast<unsigned long>(value),
        QV_INVALID_DIRECTORY_RECORD_OFFSET, QV_Error_Message(QV_INVALID_DIRECTORY_RECORD_OFFSET));
  (void)writeLink(dir, tag, 0);
  return QV_INVALID_DIRECTORY_RECORD_OFFSET;
}

}  // namespace
}  // namespace qv::dicomdir

using namespace qv::dicomdir;

int QVI_BuildEntityTree(MsgObj* dir) {
  DirEntityTable* table = QVI_DirEntityTableOf(dir);
  if (table == nullptr) return QV_INVALID_DICOMDIR_ID;
  uint32_t first = 0;
  if (readLinkOrZero(dir, kFirstRootRecord, &first) != QV_NORMAL_COMPLETION) {
    return QV_UNABLE_TO_GET_ITEM_ID;
  }
  // Entities of an earlier read keep no records: the new ones are counted.
  table->recordCount = 0;
  if (first == 0) return QV_NORMAL_COMPLETION;
  EntityObj* root = QVI_EntityNew(dir, nullptr);
  if (root == nullptr) return QV_SYSTEM_ERROR;
  table->root = root;
  root->parentRecord = 0;
  root->cursor = static_cast<int>(first);

  // Depth first without recursion: each frame is an entity and the next
  // record of its chain still to be visited.  A record is visited at most
  // once (a second visit is a cycle), so the walk ends within the records.
  struct Frame {
    EntityObj* entity;
    uint32_t record;
  };
  std::vector<Frame> pending{{root, first}};
  while (!pending.empty()) {
    Frame& frame = pending.back();
    EntityObj* entity = frame.entity;
    const uint32_t recordId = frame.record;
    MsgObj* record = findRecord(dir, recordId);
    if (record == nullptr) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): Directory record %u is not a record of this DICOMDIR",
            static_cast<int>(dir->id), recordId);
      return QV_SYSTEM_ERROR;
    }
    if (record->dirRecord != nullptr) {
      QVlog(QV_LOG_ERROR, "Circular reference in DICOMDIR! item %d already referenced",
            static_cast<int>(recordId));
      return QV_SYSTEM_ERROR;
    }
    QVI_SetRecordEntity(record, entity);
    entity->recordCount += 1;
    table->recordCount += 1;
    uint32_t lower = 0;
    uint32_t next = 0;
    if (readLinkOrZero(record, kLowerRecord, &lower) != QV_NORMAL_COMPLETION ||
        readLinkOrZero(record, kNextRecord, &next) != QV_NORMAL_COMPLETION) {
      return QV_UNABLE_TO_GET_ITEM_ID;
    }
    if (next == 0) {
      entity->lastRecord = static_cast<int>(recordId);
      pending.pop_back();
    } else {
      frame.record = next;
    }
    if (lower != 0) {
      EntityObj* below = QVI_EntityNew(dir, nullptr);
      if (below == nullptr) return QV_SYSTEM_ERROR;
      below->parentRecord = static_cast<int>(recordId);
      below->cursor = static_cast<int>(lower);
      pending.push_back(Frame{below, lower});
    }
  }
  return QV_NORMAL_COMPLETION;
}

int Stream_To_DICOMDIR(int applicationId, int fileId, uint32_t startTag, uint32_t stopTag,
                       uint32_t* errorTag, int bypassCallbackValues, uint32_t* bytesRead,
                       void* userInfo, FileReadFunction read) {
  using namespace qv::streams;
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  *errorTag = 0;
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Held for the read, which a release on another thread leaves to finish.
  const qv::core::HeldApplication application = QVI_FindAppObj(applicationId);
  if (!application) return QV_INVALID_APPLICATION_ID;
  bool withCallbacks = false;
  {
    qv::core::LockGuard guard(application->callbackLock);
    withCallbacks = application->callbacks != nullptr && application->callbacks->count > 0;
  }
  if (withCallbacks) QVI_ApplyCallbacks(application.get(), fileId);

  ReadRun run;
  (void)run.setSyntax(EXPLICIT_LITTLE_ENDIAN);
  StreamReadContext& c = run.context;
  OffsetTableOwner owner{c};
  c.msgID = static_cast<uint32_t>(fileId);
  c.application = withCallbacks ? application.get() : nullptr;
  c.userInfo = userInfo;
  c.fileRead = read;
  c.fileName = callbackFileName(object);
  c.firstCall = 1;
  c.fileLayout = 1;
  c.rawPhase = startTag < 0x00040000 ? 1 : 0;
  c.inflateNeedsInit = 1;
  c.startTag = startTag;
  c.stopTag = stopTag;
  c.bypassCallbackValues = bypassCallbackValues;
  c.errorTag = errorTag;
  c.streamRecords = qv::core::boolSetting(qv::core::BoolSetting::DICOMDIR_STREAM_STORAGE) ? 1 : 0;

  const uint64_t workBytes = qv::core::pixelBufferSize() + 24;
  c.workBuffer = static_cast<unsigned char*>(QVI_Malloc(static_cast<std::size_t>(workBytes)));
  if (c.workBuffer == nullptr) {
    QVlog_Function("Stream_To_DICOMDIR", QV_LOG_ERROR,
                   "File ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out Of "
                   "Memory)",
                   fileId, static_cast<unsigned long>(workBytes));
    return QV_SYSTEM_ERROR;
  }
  c.workCapacity = static_cast<uint32_t>(workBytes);
  c.offsetTable = static_cast<RecordOffsetEntry*>(QVI_Malloc(kOffsetTableBytes));
  if (c.streamRecords) {
    c.rawBuffer = static_cast<unsigned char*>(QVI_Malloc(kRawRecordBytes));
    c.rawCapacity = c.rawBuffer != nullptr ? kRawRecordBytes : 0;
  }
  if (c.offsetTable == nullptr || (c.streamRecords && c.rawBuffer == nullptr)) {
    QVlog_Function(
        "Stream_To_DICOMDIR", QV_LOG_ERROR,
        "File ID (%d): Failed to allocate memory buffer (%lu bytes) for file '%s'. "
        "Error (Out Of Memory)",
        fileId,
        static_cast<unsigned long>(c.offsetTable == nullptr ? kOffsetTableBytes : kRawRecordBytes),
        c.fileName);
    return QV_SYSTEM_ERROR;
  }
  c.offsetCapacity = kOffsetTableBytes;

  qv::core::LockGuard guard(object->lock);
  int status = QVI_DecodeStream(object, startTag, stopTag, &c);
  *bytesRead = static_cast<uint32_t>(c.elementOffset);
  const int released = run.releaseInflater();
  if (status == QV_NORMAL_COMPLETION) status = released;
  // Root links the record sequence did not translate name no record.
  const int first = checkRootLink(object, kFirstRootRecord);
  const int last = checkRootLink(object, kLastRootRecord);
  if (status == QV_NORMAL_COMPLETION) status = first != QV_NORMAL_COMPLETION ? first : last;
  if (status == QV_NORMAL_COMPLETION) return QVI_BuildEntityTree(object);
  QVlog_Function("Stream_To_DICOMDIR", QV_LOG_ERROR,
                 "File ID (%d): Tag (%.4X,%.4X) Failed to parse DICOMDIR. Error %d (%s)", fileId,
                 *errorTag >> 16, *errorTag & 0xFFFF, status, QV_Error_Message(status));
  (void)QVI_BuildEntityTree(object);
  return status;
}

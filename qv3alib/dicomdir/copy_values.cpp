// Copying the attributes of one object from (0004,1421) up into another
// (directory record values, or a DICOMDIR template's group 0004): encoded
// as a plain stream into memory and decoded into the destination.
#include <new>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/sync.h"
#include "dicomdir/handle_internal.h"
#include "dicomdir/records_internal.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/streams.h"

namespace {

constexpr uint32_t kFirstCopiedTag = 0x00041421;

}  // namespace

extern "C" QV_EXPORT StatusCode QV_DDH_Copy_Values(int sourceId, int destinationId,
                                                   const uint32_t* tags) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* source = QVI_FindMsgObj(sourceId);
  MsgObj* destination = QVI_FindMsgObj(destinationId);
  if (source == nullptr || destination == nullptr) return QV_INVALID_MESSAGE_ID;
  std::vector<unsigned char> stream;
  {
    qv::streams::WriteRun run;
    if (run.allocateBuffer(0) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
    (void)run.setSyntax(EXPLICIT_LITTLE_ENDIAN);
    StreamWriteContext& c = run.context;
    c.msgID = static_cast<uint32_t>(sourceId);
    c.destination = kDestinationStream;
    c.messageWrite = qv::dicomdir::appendToBytes;
    c.userInfo = &stream;
    c.undefinedLengthSQ = 1;
    c.noGroupLengths = 1;
    c.includeTags = tags;
    // A plain stream: no file preamble whatever the object (so nothing has
    // to be skipped when a file's values go into an item).
    qv::core::LockGuard guard(source->lock);
    int status = QVI_EncodeMessage(source, kFirstCopiedTag, 0xFFFFFFFF, &c);
    if (status == QV_NORMAL_COMPLETION) status = run.finish();
    if (status == QV_MESSAGE_EMPTY) return QV_NORMAL_COMPLETION;
    if (status != QV_NORMAL_COMPLETION) {
      return status == QV_CALLBACK_CANNOT_COMPLY ? QV_SYSTEM_ERROR : status;
    }
  }
  if (stream.empty()) return QV_NORMAL_COMPLETION;
  MemoryReadState state{stream.data(), stream.data(), stream.size()};
  uint32_t errorTag = 0;
  const int status = QV_Stream_To_Message(destinationId, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN,
                                          &errorTag, &state, QVI_MemoryReadFunction);
  return status == QV_NORMAL_COMPLETION ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Sending a DIMSE message: the command set in implicit VR little endian and
// the data set in the context's syntax, packed by the encoder's PDV output
// form into one PDU buffer with each PDV's head written in the 12 bytes
// reserved before its data.  The command PDU of a message with a data set
// is held back and leaves in the transport write of the first data PDU.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "network/dimse.h"
#include "network/network_status.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "objects/callbacks.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/streams.h"

using qv::core::BoolSetting;
using qv::core::LockGuard;
using qv::core::PoolId;

namespace {

// Starts a PDV whose 12 reserved bytes begin at `at`.
void startPdv(qv::network::PdvSendContext* c, uint8_t* at) {
  c->pdvStart = at;
  c->writePos = at + qv::network::kPdvHeadRoom;
  c->remaining = c->bufferSize - static_cast<int>(c->writePos - c->buffer);
  c->pdvDataLength = 0;
}

bool holdsCommand(const qv::network::PdvSendContext* c) {
  return c->isDataSet == 1 && c->dataSent == 0 && c->pdvStart != c->buffer;
}

// Finishes the PDV being filled.  The command PDU of a message with a data
// set is only given its head while another head and two data bytes still
// fit after it; otherwise everything held leaves now.
int finishPdv(qv::network::PdvSendContext* c, int last) {
  const bool hold =
      c->isDataSet == 0 && c->dataSetType == 0 && c->remaining >= qv::network::kPdvHeadRoom + 2;
  if (qv::network::SendPDVs(c, hold ? 1 : 0, last) != QV_NORMAL_COMPLETION) return QV_CANNOT_COMPLY;
  if (c->isDataSet == 1) c->dataSent = 1;
  startPdv(c, hold ? c->writePos : c->buffer);
  return QV_NORMAL_COMPLETION;
}

// Finishes the PDV being filled with `length` more bytes that stay where the
// caller holds them: they leave in the same write as what the buffer holds,
// never copied into it.
int finishPdvWith(qv::network::PdvSendContext* c, const uint8_t* bytes, uint32_t length, int last) {
  c->pdvDataLength += static_cast<int>(length);
  if (qv::network::SendPDVs(c, 0, last, bytes, length) != QV_NORMAL_COMPLETION) {
    return QV_CANNOT_COMPLY;
  }
  if (c->isDataSet == 1) c->dataSent = 1;
  startPdv(c, c->buffer);
  return QV_NORMAL_COMPLETION;
}

void freeRecord(SentRcvMsgObj*& record) {
  if (record == nullptr) return;
  QVI_PoolFree(&qv::core::pool(PoolId::SentRcvMsgObj), record);
  record = nullptr;
}

bool isPendingRetrieveOrFind(uint16_t command, uint16_t status) {
  const bool retrieveOrFind = command == 0x8010 || command == 0x8020 || command == 0x8021;
  return retrieveOrFind && (status == 0xFF00 || status == 0xFF01);
}

// The bookkeeping after a successful send.
void recordSent(SesObj* session, const MsgObj& message, qv::network::MessageSendInfo* info) {
  LockGuard guard(session->lock);
  if (info->newRequest != nullptr) {
    if (QVI_ListAddTail(session->sentMessages, info->newRequest) != nullptr) {
      info->newRequest = nullptr;
    } else {
      freeRecord(info->newRequest);
    }
  }
  SentRcvMsgObj* answered = info->answeredRequest;
  if (answered == nullptr || isPendingRetrieveOrFind(message.command, info->status)) return;
  if (CNode* node = QVI_ListFind(session->receivedMessages, answered, nullptr)) {
    QVI_ListRemoveAt(session->receivedMessages, node);
    freeRecord(answered);
  }
  info->answeredRequest = nullptr;
}

int sendRequest(int associationId, int messageId, const char* serviceName) {
  int status = 0;
  SesObj* session =
      qv::network::FindBusySession("QVI_Send_Request_Message", associationId, &status);
  if (session == nullptr) return status;
  const int result = qv::network::SendMessageTo(&session, messageId, 0, serviceName);
  return qv::network::EndSend("QVI_Send_Request_Message", associationId, session, result);
}

}  // namespace

namespace qv::network {

// The end of a send export: 4001 when the session went, else the result
// (4001 when another thread asked for an abort meanwhile).
int EndSend(const char* function, int associationId, SesObj* session, int result) {
  if (session == nullptr) return result;
  SesObj* again = QVI_FindSesObj(associationId, 0, 0, nullptr);
  if (again == nullptr) {
    QVlog_Function(function, QV_LOG_ERROR,
                   "Session pointer mistakenly freed while in a network function");
    return QV_SYSTEM_ERROR;
  }
  return EndNetworkCall(again) == QV_ASSOCIATION_ABORTED ? QV_ASSOCIATION_ABORTED : result;
}

SesObj* FindBusySession(const char* function, int associationId, int* status) {
  int busy = 0;
  SesObj* session = QVI_FindSesObj(associationId, 1, 0, &busy);
  if (session != nullptr) return session;
  if (busy == 0) {
    *status = QV_INVALID_ASSOCIATION_ID;
  } else {
    QVlog_Function(function, QV_LOG_ERROR,
                   "Function call made when another thread was accessing network");
    *status = QV_SYSTEM_ERROR;
  }
  return nullptr;
}

int SetStatusElement(const char* function, int messageId, uint16_t status) {
  MsgObj* message = QVI_FindMsgObj(messageId);
  if (message == nullptr) return QV_INVALID_MESSAGE_ID;
  int stored = QV_NORMAL_COMPLETION;
  {
    LockGuard guard(message->lock);
    stored = QVI_newTag(message, 0x00000900, US, 1, 1, nullptr);
  }
  if (stored == QV_TAG_ALREADY_EXISTS) stored = QV_NORMAL_COMPLETION;
  if (stored != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  stored = QV_Set_Value_From_UShortInt(messageId, 0x00000900, status);
  if (stored != QV_NORMAL_COMPLETION) {
    QVlog_Function(function, QV_LOG_ERROR, "Error Coding status code field: %s",
                   QV_Error_Message(stored));
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int SendPDVs(PdvSendContext* c, int headOnly, int last, const uint8_t* tail, uint32_t tailLength) {
  PDataRequest request{};
  request.tail = tail;
  request.tailLength = static_cast<int>(tailLength);
  request.presentationContextID = c->presentationContextID;
  request.isDataSet = c->isDataSet;
  request.isLast = last;
  request.headOnly = headOnly;
  request.sendBuffer = c->buffer;
  request.sendLength = static_cast<int>(c->writePos - c->buffer);
  request.dataLength = c->pdvDataLength;
  request.head = c->pdvStart;
  const int status = DUL_write_pdvs(c->assoc, &request);
  if (status != kDulNormal) {
    // An abort another thread asked for is no failure of the send.
    QVlog_Function("SendPDVs", status == kDulAbortRequested ? QV_LOG_INFO : QV_LOG_ERROR,
                   "DUL_write_pdvs failed. Error %d (%s)", status, DUL_status_text(status));
    return kNetNetworkIoError;
  }
  return QV_NORMAL_COMPLETION;
}

int PackPDVs(void* userInfo, uint32_t, uint32_t dataLength, void* data, int firstCall,
             int lastCall) {
  auto* c = static_cast<PdvSendContext*>(userInfo);
  if (firstCall) {
    if (lastCall && dataLength == 0) return QV_NORMAL_COMPLETION;
    if (c->pdvStart == c->buffer) startPdv(c, c->buffer);
  }
  if (dataLength == 0) {
    if (!lastCall) return QV_NORMAL_COMPLETION;
    return finishPdv(c, 1) == QV_NORMAL_COMPLETION ? QV_NORMAL_COMPLETION : QV_CANNOT_COMPLY;
  }
  const bool allowEmpty = qv::core::boolSetting(BoolSetting::ALLOW_EMPTY_PDV_LENGTH);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t left = dataLength;
  while (left > 0) {
    const uint32_t room = static_cast<uint32_t>(c->remaining);
    // Data that finishes the PDV goes out from where the encoder holds it
    // (its buffer, or the stored value itself): one copy, into the socket.
    if (room > 0 && (left > room || (left == room && lastCall))) {
      const int last = lastCall && left == room ? 1 : 0;
      if (finishPdvWith(c, bytes, room, last) != QV_NORMAL_COMPLETION) return QV_CANNOT_COMPLY;
      bytes += room;
      left -= room;
      continue;
    }
    const uint32_t piece = left < room ? left : room;
    std::memcpy(c->writePos, bytes, piece);
    c->writePos += piece;
    c->remaining -= static_cast<int>(piece);
    c->pdvDataLength += static_cast<int>(piece);
    bytes += piece;
    left -= piece;
    const bool full = c->remaining == 0;
    const bool finished = (lastCall && left == 0) || (full && (allowEmpty || left > 0));
    if (!finished) continue;
    if (finishPdv(c, lastCall && left == 0 ? 1 : 0) != QV_NORMAL_COMPLETION)
      return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

int SendMessagePart(SesObj* session, AppObj* application, MsgObj* message, uint32_t start,
                    uint32_t end, int syntax, PdvSendContext* context, PDVWriteFunction output,
                    const DataSetRest* rest) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (output == nullptr) return QV_NULL_POINTER_PARAMETER;
  qv::streams::WriteRun run;
  StreamWriteContext& c = run.context;
  const int syntaxStatus = run.setSyntax(syntax);
  if (syntaxStatus != QV_NORMAL_COMPLETION) return syntaxStatus;
  c.msgID = message->id;
  c.firstCall = 1;
  c.destination = kDestinationNetwork;
  c.pdvWrite = output;
  c.userInfo = context;
  c.application = application;
  // A deflated data set is deflated from its first byte.
  c.deflateNeedsInit = 1;
  c.deflateNotStarted = 0;
  c.undefinedLengthSQ = qv::core::boolSetting(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ) ? 1 : 0;
  constexpr uint32_t kStandardBuffer = 28672;
  const uint32_t local = qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  const uint32_t peer =
      session->association != nullptr ? session->association->peerMaxPduLength : 0;
  uint32_t size = local - 6;
  if ((peer >= 6 && peer <= kStandardBuffer + 5) || local < kStandardBuffer) size = kStandardBuffer;
  if (run.allocateBuffer(size) != QV_NORMAL_COMPLETION) {
    QVlog_Function("SendMessagePart", QV_LOG_WARNING,
                   "Unable to allocate buffer size of max PDU: %ld, using standard 28K buffer "
                   "instead",
                   static_cast<long>(size));
    if (run.allocateBuffer(kStandardBuffer) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  }
  {
    LockGuard guard(message->lock);
    const int status = QVI_EncodeMessage(message, start, end, &c);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (rest != nullptr) {
    const int status = rest->write(rest->context, &c);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return run.finish();
}

int SendMessageTo(SesObj** holder, int messageId, uint16_t status, const char* serviceName,
                  const DataSetRest* rest) {
  SesObj* session = *holder;
  // Checked before anything changes: a pending association must stay
  // acceptable and rejectable.
  if (session->requestPending != 0) return QV_STATE_MACHINE_ERROR;
  MsgObj* message = QVI_FindMsgObj(messageId);
  if (message == nullptr || message->kind != kMessageObject) return QV_INVALID_MESSAGE_ID;
  if (session->parms != nullptr) FreeAssociationParameters(session);

  PdvSendContext pdv;
  MessageSendInfo info;
  info.restFollows = rest != nullptr;
  int result = SetMessage(session, messageId, status, serviceName, &pdv, &info);
  if (result != QV_NORMAL_COMPLETION) {
    QVlog_Function("SendMessageTo", QV_LOG_ERROR, "SetMessage failed. Error %d (%s)", result,
                   QV_Error_Message(result));
    return result;
  }
  // Held for the send, which a release on another thread only detaches.
  const qv::core::HeldApplication application = holdApplicationOf(session);
  if (application) QVI_ApplyCallbacks(application.get(), messageId);
  const int contextId = pdv.presentationContextID;
  result = SendMessagePart(session, application.get(), message, 0x00000000, 0x0000FFFF,
                           IMPLICIT_LITTLE_ENDIAN, &pdv, PackPDVs);
  if (result == QV_NORMAL_COMPLETION) {
    QVlog_Command_Group_Elements(messageId, 0, contextId);
    pdv.isDataSet = 1;
    if (pdv.dataSetType == 0) {
      result = SendMessagePart(session, application.get(), message, 0x00010000, 0xFFFFFFFF,
                               info.transferSyntax, &pdv, PackPDVs, rest);
      // A data set that encoded to nothing: the held command still leaves,
      // with an empty last data PDV after it.
      if (result == QV_NORMAL_COMPLETION && holdsCommand(&pdv) && finishPdv(&pdv, 1) != 1)
        result = QV_CANNOT_COMPLY;
    }
    if (result == QV_NORMAL_COMPLETION) QVlog_Message_Attributes(messageId, 0, contextId);
    // A data set that failed after part of the message left cannot be
    // taken back: the peer would read what we send next as its rest.
    if (result != QV_NORMAL_COMPLETION && pdv.isDataSet == 1 && !holdsCommand(&pdv) &&
        checkHandle(session->association) == kDulNormal) {
      QVlog_Function("SendMessageTo", QV_LOG_ERROR,
                     "Message (%d) failed after part of it was sent, aborting the association. "
                     "Error %d (%s)",
                     messageId, result, QV_Error_Message(result));
      AbortAndFreeSession(session);
      *holder = nullptr;
      freeRecord(info.newRequest);
      return result;
    }
  }
  // A failed write ends the association: its handle is cleared.
  if (checkHandle(session->association) != kDulNormal) {
    AbortAndFreeSession(session);
    *holder = nullptr;
    result = QV_ASSOCIATION_ABORTED;
  }
  if (result != QV_NORMAL_COMPLETION) {
    freeRecord(info.newRequest);
    return result;
  }
  recordSent(session, *message, &info);
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::network

extern "C" QV_EXPORT StatusCode QV_Send_Request_Message(int associationId, int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  return sendRequest(associationId, messageId, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Send_Request_Message_For_Service(int associationId,
                                                                    int messageId,
                                                                    const char* serviceName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  return sendRequest(associationId, messageId, serviceName);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Send_Response_Message(int associationId, uint16_t status,
                                                         int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  constexpr const char* kName = "QV_Send_Response_Message";
  int found = 0;
  SesObj* session = qv::network::FindBusySession(kName, associationId, &found);
  if (session == nullptr) return found;
  if (QVI_FindMsgObj(messageId) == nullptr) {
    return qv::network::EndSend(kName, associationId, session, QV_INVALID_MESSAGE_ID);
  }
  const int stored = qv::network::SetStatusElement(kName, messageId, status);
  if (stored != QV_NORMAL_COMPLETION)
    return qv::network::EndSend(kName, associationId, session, stored);
  const int result = qv::network::SendMessageTo(&session, messageId, status, nullptr);
  return qv::network::EndSend(kName, associationId, session, result);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

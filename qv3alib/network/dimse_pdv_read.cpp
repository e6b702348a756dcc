// Reading PDVs into the decoder: the next PDV of the upper layer, the
// decoder's read function over them, the mapping of failed reads to
// statuses, and one decoding run over an association with the resume record
// of a message read in parts.
//
// PDV data is handed to the decoder where it lies in the upper layer's PDU
// buffer; only the bytes left over at a stop tag are copied into the
// message's resume record.
#include <cstring>

#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "network/dimse.h"
#include "network/network_status.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "objects/callbacks.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/streams.h"

namespace {

constexpr const char* kReadNextPdv = "QVI_ReadNextPDV";
// The decoder reads the reader's last status from its record's head.
static_assert(kNetworkReadAbortRequested == qv::network::kDulAbortRequested);
// The transport's waits come in slices of a second.
constexpr uint64_t kWaitSliceMs = 1000;

PartialRead* partialRead(MsgObj* message) {
  auto* record = static_cast<PartialRead*>(message->readState);
  return record != nullptr && record->marker == kPartialReadMarker ? record : nullptr;
}

// Renews the resume record after a run that stopped at its stop tag: the
// head of the element begun and the unread rest of the last block are kept
// (copied: the block lies in the PDU buffer or in the old saved bytes).
int renewPartialRead(PartialRead* record, const StreamReadContext& c, int lastSeen) {
  const uint32_t head = record->pendingCount > 0 ? static_cast<uint32_t>(record->pendingCount) : 0;
  const uint32_t givenBack =
      c.givenBackPosition < c.givenBackLength ? c.givenBackLength - c.givenBackPosition : 0;
  const uint32_t rest =
      c.block != nullptr && c.position < c.blockLength ? c.blockLength - c.position : 0;
  const uint32_t total = head + givenBack + rest;
  unsigned char* saved = nullptr;
  if (total > 0) {
    saved = static_cast<unsigned char*>(QVI_Malloc(total));
    if (saved == nullptr) return QV_SYSTEM_ERROR;
    std::memcpy(saved, record->pendingHead, head);
    if (givenBack > 0) std::memcpy(saved + head, c.givenBack + c.givenBackPosition, givenBack);
    if (rest > 0) std::memcpy(saved + head + givenBack, c.block + c.position, rest);
  }
  QVI_Free(record->savedBytes);
  record->savedBytes = saved;
  record->savedLength = total;
  record->lastSeen = lastSeen;
  record->pendingCount = 0;
  std::memset(record->pendingHead, 0, sizeof record->pendingHead);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// Frees a message's resume record with its saved bytes.
void QVI_FreeReadState(MsgObj* object) {
  if (PartialRead* record = partialRead(object)) QVI_Free(record->savedBytes);
  QVI_Free(object->readState);
  object->readState = nullptr;
}

namespace qv::network {

int QVI_ReadNextPDV(MessageReadState* state, PdvInfo* pdv, int timeout) {
  if (state == nullptr || state->assoc == nullptr) return -999;
  AssocObj* association = state->assoc;
  if (association->pdvAvailable <= 0 || association->pdvCursor == nullptr) {
    const int status = DUL_read_pdvs(association, timeout);
    switch (status) {
      case kDulPdataArrived:
        break;
      case kDulPeerRequestedRelease:
        QVlog_Function(kReadNextPdv, QV_LOG_INFO, "DUL_read_pdvs Peer requested release");
        return kNetPeerRequestedRelease;
      case kDulReadTimeout:
        QVlog_Function(kReadNextPdv, QV_LOG_INFO, "DUL_read_pdvs timed out");
        return kNetTimeout;
      case kDulPeerAborted:
        QVlog_Function(kReadNextPdv, QV_LOG_INFO, "DUL_read_pdvs failed. Error %d (%s)", status,
                       DUL_status_text(status));
        return kNetPeerAbortedAssociation;
      case kDulProviderAborted:
        QVlog_Function(kReadNextPdv, QV_LOG_INFO, "DUL_read_pdvs failed. Error %d (%s)", status,
                       DUL_status_text(status));
        return kNetNetworkShutDown;
      case kDulAbortRequested:
        // Another thread's abort, carried out by the upper layer.
        QVlog_Function(kReadNextPdv, QV_LOG_INFO, "DUL_read_pdvs failed. Error %d (%s)", status,
                       DUL_status_text(status));
        return kDulAbortRequested;
      default:
        QVlog_Function(kReadNextPdv, QV_LOG_ERROR, "DUL_read_pdvs failed. Error %d (%s)", status,
                       DUL_status_text(status));
        return kNetUnexpectedReadStatus;
    }
    // A P-DATA-TF without a PDV carries nothing a message can be made of.
    if (association->pdvAvailable <= 0 || association->pdvCursor == nullptr) {
      QVlog_Function(kReadNextPdv, QV_LOG_ERROR, "DUL_read_pdvs failed. Error %d (%s)",
                     kDulDeformedPdu, DUL_status_text(kDulDeformedPdu));
      return kNetUnexpectedReadStatus;
    }
  }
  *pdv = *association->pdvCursor;
  if (--association->pdvAvailable > 0) {
    ++association->pdvCursor;
  } else {
    association->pdvCursor = nullptr;
  }
  return QV_NORMAL_COMPLETION;
}

int MapReadError(int networkStatus, AssocObj* association) {
  constexpr const char* kName = "QV_Read_Message";
  switch (networkStatus) {
    case kNetTimeout:
      return QV_TIMEOUT;
    case kNetPeerRequestedRelease:
      (void)DUL_release_response(association);
      if (checkHandle(association) == kDulNormal) (void)DUL_drop_association(association);
      return QV_ASSOCIATION_CLOSED;
    case kNetPeerAbortedAssociation:
      QVlog_Function(kName, QV_LOG_ERROR, "Network peer aborted the association");
      return QV_ASSOCIATION_ABORTED;
    case kNetNetworkShutDown:
      QVlog_Function(kName, QV_LOG_ERROR, "Network connection unexpectedly shutdown");
      return QV_NETWORK_SHUT_DOWN;
    case kDulAbortRequested:
      return QV_ASSOCIATION_ABORTED;
    default:
      QVlog_Function(kName, QV_LOG_ERROR, "Read error %d occurred", networkStatus);
      return QV_SYSTEM_ERROR;
  }
}

int QVI_StreamToMessageFunction(int messageId, void* userInfo, int, uint32_t* dataLength,
                                void** data, int* lastBlock) {
  auto* state = static_cast<MessageReadState*>(userInfo);
  if (state->savedLength > 0) {
    *dataLength = state->savedLength;
    *data = const_cast<uint8_t*>(state->savedBytes);
    *lastBlock = state->lastSeen;
    state->savedLength = 0;
    return QV_NORMAL_COMPLETION;
  }
  if (state->lastSeen) {
    // The message ended with bytes saved before: nothing more belongs to it.
    *dataLength = 0;
    *data = nullptr;
    *lastBlock = 1;
    return QV_NORMAL_COMPLETION;
  }
  const uint64_t start = qv::core::processClockMs();
  uint64_t readStart = start;
  PdvInfo pdv{};
  for (;;) {
    const int status = QVI_ReadNextPDV(state, &pdv, state->timeout);
    state->readStatus = status;
    if (status == kNetTimeout) {
      if (state->assoc->messageStarted != 0 || state->timeout == 0) return QV_CANNOT_COMPLY;
      const uint64_t now = qv::core::processClockMs();
      // A wait that took the whole time-out ends the call (it may end on
      // the very millisecond).
      if (state->timeout > 0 && now - start >= static_cast<uint64_t>(state->timeout) * 1000) {
        return QV_CANNOT_COMPLY;
      }
      // A read that came back without waiting a slice would come back so
      // again: asking once more would only spin.
      if (now - readStart < kWaitSliceMs) return QV_CANNOT_COMPLY;
      readStart = now;
      continue;
    }
    if (status == kNetPeerRequestedRelease) {
      *dataLength = 0;
      *data = nullptr;
      *lastBlock = 1;
      return QV_NORMAL_COMPLETION;
    }
    if (status != QV_NORMAL_COMPLETION) return QV_CANNOT_COMPLY;
    break;
  }
  if (!state->contextKnown) {
    state->presentationContextID = static_cast<uint8_t>(pdv.presentationContextID);
    state->contextKnown = 1;
  } else if (pdv.presentationContextID != state->presentationContextID) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): PDV Context unexpectedly changed. Error %d (%s)", messageId,
          kNetUnexpectedReadStatus, NetworkStatusText(kNetUnexpectedReadStatus));
    state->readStatus = kNetUnexpectedReadStatus;
    state->invalidMessage = 1;
    return QV_CANNOT_COMPLY;
  }
  if (pdv.isDataSet != state->expectDataSet) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Unexpected PDV type on read. Error %d (%s)", messageId,
          kNetUnexpectedReadStatus, NetworkStatusText(kNetUnexpectedReadStatus));
    state->readStatus = kNetUnexpectedReadStatus;
    state->invalidMessage = 1;
    return QV_CANNOT_COMPLY;
  }
  state->firstPdvSeen = 1;
  state->bytesDelivered += pdv.dataLength;
  if (state->bytesDelivered > state->byteLimit) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Command set longer than %u bytes. Error %d (%s)", messageId,
          static_cast<unsigned>(state->byteLimit), QV_INVALID_MESSAGE_RECEIVED,
          QV_Error_Message(QV_INVALID_MESSAGE_RECEIVED));
    state->readStatus = kNetUnexpectedReadStatus;
    state->invalidMessage = 1;
    return QV_CANNOT_COMPLY;
  }
  if (pdv.isLast) state->lastSeen = 1;
  *dataLength = pdv.dataLength;
  *data = pdv.data;
  *lastBlock = pdv.isLast;
  return QV_NORMAL_COMPLETION;
}

int ReadStreamToTag(AppObj* application, int messageId, uint32_t start, uint32_t stop, int syntax,
                    uint32_t* count, MessageReadState* state, MessageReadFunction readFunction) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr || readFunction == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (stop < start) return QV_INVALID_TAG;
  *count = 0;
  MsgObj* message = QVI_FindMsgObj(messageId);
  if (message == nullptr) return QV_INVALID_MESSAGE_ID;
  qv::streams::ReadRun run;
  if (run.setSyntax(syntax) != QV_NORMAL_COMPLETION) return QV_INVALID_TRANSFER_SYNTAX;
  QVI_ApplyCallbacks(application, messageId);
  const bool commandPart = start < 0x00010000;
  StreamReadContext& c = run.context;
  c.msgID = static_cast<uint32_t>(messageId);
  c.application = application;
  c.messageRead = readFunction;
  c.userInfo = state;
  c.firstCall = 1;
  c.inflateNeedsInit = 1;
  c.rawPhase = 0;  // a deflated data set is deflated from its first byte
  c.logErrors = 1;
  c.startTag = start;
  c.stopTag = stop;

  PartialRead* record = partialRead(message);
  if (record != nullptr) {
    state->savedBytes = record->savedBytes;
    state->savedLength = record->savedLength;
    state->lastSeen = record->lastSeen;
  } else if (!commandPart && stop != 0xFFFFFFFF) {
    record = static_cast<PartialRead*>(QVI_Malloc(sizeof(PartialRead)));
    if (record == nullptr) return QV_SYSTEM_ERROR;
    record->marker = kPartialReadMarker;
    message->readState = record;
  }
  // The message's lock is not held while the run waits for PDVs: a new
  // message is known to no one else yet, and a message being continued is
  // the caller's.
  int status = QVI_DecodeStream(message, start, stop, &c);
  // A command set ends with its PDVs: nothing may follow group 0000.
  if (commandPart && status == QV_NORMAL_COMPLETION &&
      ((c.anyTagRead && c.lastTag > stop) || (c.block != nullptr && c.position < c.blockLength))) {
    state->invalidMessage = 1;
    status = QV_INVALID_MESSAGE_RECEIVED;
  }
  *count = static_cast<uint32_t>(state->bytesDelivered);
  record = partialRead(message);
  if (commandPart || stop == 0xFFFFFFFF || status != QV_NORMAL_COMPLETION) {
    if (record != nullptr) QVI_FreeReadState(message);
  } else if (record != nullptr && renewPartialRead(record, c, state->lastSeen) != 1) {
    status = QV_SYSTEM_ERROR;
  }
  state->savedBytes = nullptr;
  state->savedLength = 0;
  const int released = run.releaseInflater();
  return status == QV_NORMAL_COMPLETION ? released : status;
}

}  // namespace qv::network

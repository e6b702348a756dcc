// The upper layer's service calls: request, wait for, accept and reject an
// association; release, abort; write and read presentation-data values.
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/pdu_formats.h"
#include "network/request_queue.h"
#include "network/transport.h"
#include "network/upper_layer_internal.h"
#include "qv3msg.h"

using qv::core::IntSetting;
using namespace qv::network;

namespace {

// Ends a failed wait for a request: the ARTIM line, the timer's event, the
// handle destroyed.
int artimExpired(AssocObj** association) {
  QVlog_Function("DUL_wait_for_associate_RQ", QV_LOG_ERROR,
                 "ARTIM timeout before receiving Associate-RQ, association aborted");
  const int status = ARTIM_Timer_Expired_Event(*association);
  Destroy_Association_Handle(association);
  return status;
}

// A secure acceptor waits under ARTIM for the first bytes before it starts
// the handshake, whose own wait the application's layer bounds.
bool firstBytesArrive(TCPObj& transport) {
  return WaitForSocketEvent(transport.socket, -1, WaitDirection::Read, &transport) > 0;
}

// Another thread asked for an abort of a handle still valid.
bool abortPending(const AssocObj* association) {
  return association->magic == kAssociationMagic &&
         association->abortRequested.load(std::memory_order_acquire) != 0;
}

// Carries out an abort another thread asked for while a call waited: the
// A-ABORT goes out if the socket takes it at once, the connection is closed
// without waiting for the peer (the flag stays set: it ends every wait),
// and the handle is cleared.  Its record stays with its owner, so that the
// busy and abort-pending words another thread reads and writes on it live
// until the session ends.  -1987.
int carryOutAbort(const char* caller, AssocObj* association) {
  countRequestedAbort();
  const int aborted = DUL_abort_request(association);
  if (aborted != kDulNormal) {
    QVlog_Function(caller, QV_LOG_ERROR, "DUL_abort_request error: %s", DUL_status_text(aborted));
  }
  Clear_Association_Handle(association);
  return kDulAbortRequested;
}

// The reply timer bounds the whole reply, not each block of it: a peer that
// sends its answer a byte at a time is cut off when the time is up.  A
// time-out of 0 or less leaves the reads as they are.
void startReplyDeadline(AssocObj* association, int seconds) {
  TCPObj* transport = association->transport;
  if (seconds <= 0 || transport == nullptr) return;
  transport->readDeadlineMs = qv::core::processClockMs() + static_cast<uint64_t>(seconds) * 1000;
}

void endReplyDeadline(AssocObj* association) {
  if (association->magic == kAssociationMagic && association->transport != nullptr) {
    association->transport->readDeadlineMs = 0;
  }
}

// Reads and processes one PDU under the release time-out: the peer's answer
// to our A-RELEASE-RQ, or what it sends in a release collision.  The status
// of the read or of the PDU's processing.  The reply stays marked active:
// the caller clears the mark once it has dealt with the outcome.
int readReleaseAnswer(AssocObj* association) {
  association->replyTimeout = qv::core::intSetting(IntSetting::RELEASE_TIMEOUT);
  association->replyActive = 1;
  startReplyDeadline(association, association->replyTimeout);
  int type = 0;
  int status = QVI_nextPDUtype(association, &type);
  if (status == kDulNormal) status = process_PDU(type, association, nullptr);
  endReplyDeadline(association);
  return status;
}

// A request that is no valid A-ASSOCIATE-RQ (a bad head, an unknown PDU
// type, items that do not parse) is answered with an A-ABORT of the
// service user before the connection closes (Sta2, AA-1): the peer learns
// why, instead of seeing the connection drop.
bool malformedRequest(int status) {
  return status == kDulDeformedPdu || status == kDulUnknownPduType;
}

void abortMalformedRequest(AssocObj* association) {
  if (association->magic != kAssociationMagic || association->state != 2) return;
  (void)Send_Abort_PDU(0, 0, association);
  (void)Await_Transport_Close(association);
}

// A PDU that breaks the protocol once the association is up (a head
// refused, an unknown type, a P-DATA-TF over our maximum length, PDVs that
// do not fill their PDU) is answered with the provider's A-ABORT before the
// connection closes (AA-8): reason 1 for a type not known, else 6 (an
// invalid parameter).  -991.
bool invalidPdu(const AssocObj* association, int status) {
  return association->magic == kAssociationMagic &&
         (status == kDulDeformedPdu || status == kDulUnknownPduType || status == kDulUnexpected);
}

int abortInvalidPdu(AssocObj* association, int status) {
  constexpr int kProviderSource = 2;
  constexpr int kUnrecognizedPdu = 1;
  constexpr int kInvalidParameter = 6;
  (void)Send_Abort_PDU(kProviderSource,
                       status == kDulUnknownPduType ? kUnrecognizedPdu : kInvalidParameter,
                       association);
  return Await_Transport_Close(association);
}

void copyText(char* target, std::size_t size, const char* text) {
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

}  // namespace

namespace qv::network {

namespace {
thread_local uint32_t tRequestedAborts = 0;
}  // namespace

void countRequestedAbort() {
  ++tRequestedAborts;
}

uint32_t requestedAbortsCarriedOut() {
  return tRequestedAborts;
}

int readFailureLevel(int status, uint32_t abortsBefore) {
  return status == QV_ASSOCIATION_ABORTED && requestedAbortsCarriedOut() != abortsBefore
             ? QV_LOG_INFO
             : QV_LOG_ERROR;
}

}  // namespace qv::network

int DUL_associate_request(uint32_t maximumPduLength, AssocParmsObj* parameters, AssocObj** out,
                          int givenSocket, const SecureSocketFunctions* secure,
                          void* secureContext) {
  if (parameters == nullptr) return kDulNullParameters;
  if (out == nullptr) return kDulNullHandle;
  *out = nullptr;
  AssocObj* association = nullptr;
  if (Create_Association_Handle(maximumPduLength, 0, &association) != kDulNormal) {
    QVlog_Function("DUL_associate_request", QV_LOG_ERROR, "Error on Create_Association_Handle");
    return kDulProviderAborted;
  }
  association->transport = TL_newTCPObj(secure, secureContext);
  if (association->transport == nullptr) {
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  int status = A_Associate_Request_Event(association, parameters, givenSocket);
  if (status != kDulNormal) {
    (void)Transport_Conn_Closed_Event(association);
    Destroy_Association_Handle(&association);
    return status == kDulTransportInitError ? kDulProviderAborted : status;
  }
  status = Transport_Conn_Confirm_Event(association, parameters);
  if (status != kDulNormal) {
    QVlog_Function("DUL_associate_request", QV_LOG_ERROR, "Transport_Conn_Confirm_Event error: %s",
                   DUL_status_text(status));
    (void)Transport_Conn_Closed_Event(association);
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  association->replyTimeout = qv::core::intSetting(IntSetting::ASSOC_REPLY_TIMEOUT);
  association->replyActive = 1;
  startReplyDeadline(association, association->replyTimeout);
  int type = 0;
  status = QVI_nextPDUtype(association, &type);
  if (status == kDulNormal) {
    if (type == kAssociateAC) {
      for (int i = 0; i < parameters->presentationContextCount; ++i) {
        PresentationContextSlot& slot = parameters->presentationContexts[i];
        slot.result = kNoAnswer;
        slot.acceptedSyntaxUID[0] = '\0';
        slot.scuRole = kNoRole;
        slot.extNegLength = 0;
      }
    }
    status = process_PDU(type, association, parameters);
  }
  endReplyDeadline(association);
  if (status != kDulNormal && status != kDulPeerRejected && status != kDulPeerAborted) {
    (void)Transport_Conn_Closed_Event(association);
    QVlog_Function("DUL_associate_request", QV_LOG_ERROR, "Error on process_PDU call: %s",
                   DUL_status_text(status));
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  if (status != kDulNormal) {
    Destroy_Association_Handle(&association);
    return status;
  }
  association->replyActive = 0;
  *out = association;
  return kDulNormal;
}

int DUL_wait_for_associate_RQ(int timeoutSeconds, int port, const char* localAddress,
                              uint32_t maximumPduLength, AssocParmsObj* parameters, AssocObj** out,
                              int givenSocket, int socketGiven, const SecureSocketFunctions* secure,
                              void* secureContext) {
  constexpr const char* kName = "DUL_wait_for_associate_RQ";
  if (out == nullptr) return kDulNullHandle;
  *out = nullptr;
  if (parameters == nullptr) return kDulNullParameters;
  TCPObj* transport = nullptr;
  int status = kTransportOk;
  if (socketGiven != 0) {
    status = TL_Wait_For_Connection(&transport, timeoutSeconds, kNoSocket, givenSocket, 1);
  } else {
    // Requests are read on the listen port's queue, so that connections
    // which say nothing hold no waiting thread.
    status = TL_Wait_For_Request(port, localAddress, timeoutSeconds, secure != nullptr, &transport);
    if (status == kTransportNoMemory) return kDulNoMemory;
    if (status == kTransportSetupFailed) return kDulProviderAborted;
  }
  if (status != kTransportOk) {
    TL_Close_Transport(transport);
    if (status == kTransportNothingArrived) return kDulNoAssociation;
    QVlog_Function(kName, QV_LOG_ERROR, "Error on TL_Wait_For_Connection call");
    return kDulProviderAborted;
  }
  AssocObj* association = nullptr;
  if (Create_Association_Handle(maximumPduLength, 1, &association) != kDulNormal) {
    QVlog_Function(kName, QV_LOG_ERROR, "Error on Create_Association_Handle call");
    TL_Close_Transport(transport);
    return kDulProviderAborted;
  }
  for (int i = 0; i < parameters->presentationContextCount; ++i) {
    parameters->presentationContexts[i].scuRole = kNoRole;
    parameters->presentationContexts[i].scpRole = kNoRole;
  }
  parameters->maxOpsInvoked = kNoWindow;
  parameters->maxOpsPerformed = kNoWindow;
  association->transport = transport;
  const char* address = TL_getRemoteAddress(transport);
  if (address == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, "Internal error getting remote ip address");
    Destroy_Association_Handle(&association);
    return kDulUnknownHost;
  }
  copyText(parameters->remoteAddressText, sizeof parameters->remoteAddressText, address);
  if (const char* name = TL_getRemoteHostName(transport)) {
    copyText(parameters->callingHostName, sizeof parameters->callingHostName, name);
  } else {
    copyText(parameters->callingHostName, sizeof parameters->callingHostName,
             std::strcmp(address, "127.0.0.1") == 0 ? "localhost" : "unknown");
  }

  // The whole request must arrive within ARTIM of the connection (a
  // connection from the request queue has had its deadline since its
  // accept, or has its request whole).
  association->artimActive = 1;
  const int artim = association->artimTimeout > 0 ? association->artimTimeout : 0;
  if (transport->readDeadlineMs == 0) {
    transport->readDeadlineMs =
        qv::core::processClockMs() + static_cast<uint64_t>(artim) * 1000 + 1;
  }
  (void)Connection_Indication_Event(association);
  if (secure != nullptr) {
    transport->secureContext = secureContext;
    transport->secureFunctions =
        static_cast<SecureSocketFunctions*>(QVI_DirectAlloc(sizeof(SecureSocketFunctions)));
    if (transport->secureFunctions == nullptr) {
      Destroy_Association_Handle(&association);
      return kDulProviderAborted;
    }
    *transport->secureFunctions = *secure;
    if (!firstBytesArrive(*transport)) return artimExpired(&association);
    if (secure->SS_Establish(transport->socket, 1, secureContext, &transport->secureHandle) != 0) {
      QVlog_Function(kName, QV_LOG_ERROR, "Unable to establish secure connection on socket %d",
                     transport->socket);
      QVI_DirectFree(transport->secureFunctions);
      transport->secureFunctions = nullptr;
      Destroy_Association_Handle(&association);
      return kDulProviderAborted;
    }
  }

  int type = 0;
  status = QVI_nextPDUtype(association, &type);
  if (status == kDulReadTimeout) return artimExpired(&association);
  if (status == kDulTransportShutDown) {
    QVlog_Function(kName, QV_LOG_ERROR, "Error on process_PDU call: %s", DUL_status_text(status));
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  if (status != kDulNormal) {
    QVlog_Function(kName, QV_LOG_ERROR, "Unexpected Error on QVI_nextPDUtype call: %s",
                   DUL_status_text(status));
    QVlog_Function(kName, QV_LOG_ERROR, "Error on process_PDU call: %s",
                   DUL_status_text(kDulProviderAborted));
    if (malformedRequest(status)) abortMalformedRequest(association);
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  status = process_PDU(type, association, parameters);
  if (status == kDulReadTimeout && association->magic == kAssociationMagic) {
    return artimExpired(&association);
  }
  if (status != kDulNormal) {
    QVlog_Function(kName, QV_LOG_ERROR, "Error on process_PDU call: %s", DUL_status_text(status));
    if (malformedRequest(status)) abortMalformedRequest(association);
    Destroy_Association_Handle(&association);
    return kDulProviderAborted;
  }
  association->artimActive = 0;
  transport->readDeadlineMs = 0;
  *out = association;
  return kDulNormal;
}

int DUL_associate_accept(AssocObj* association, AssocParmsObj* parameters) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  if (parameters == nullptr) return kDulNullParameters;
  const int status = A_Associate_Accept_Event(association, parameters);
  if (status == kDulNormal || status == kDulWrongOrder) return status;
  return Transport_Conn_Closed_Event(association);
}

int DUL_associate_reject(AssocObj* association, const RejectCodes* codes) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  if (codes == nullptr) return kDulNullParameters;
  const int status = A_Associate_Reject_Event(association, codes);
  if (status == kDulNormal || status == kDulWrongOrder) return status;
  return Transport_Conn_Closed_Event(association);
}

int DUL_release_request(AssocObj* association) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  int status = A_Release_Request_Event(association);
  if (status != kDulNormal) {
    if (status != kDulWrongOrder && abortPending(association)) {
      return carryOutAbort("DUL_release_request", association);
    }
    if (status != kDulWrongOrder) status = Transport_Conn_Closed_Event(association);
    QVlog_Function("DUL_release_request", QV_LOG_ERROR, "Error on A_Release_Request_Event call: %s",
                   DUL_status_text(status));
    return status;
  }
  status = readReleaseAnswer(association);
  if (status != kDulReleaseConfirmed && status != kDulPeerRequestedRelease &&
      status != kDulPdataArrived && status != kDulPeerAborted) {
    if (abortPending(association)) return carryOutAbort("DUL_release_request", association);
    status = invalidPdu(association, status) ? abortInvalidPdu(association, status)
                                             : Transport_Conn_Closed_Event(association);
  }
  if (association->magic == kAssociationMagic) association->replyActive = 0;
  return status;
}

int DUL_finish_release_collision(AssocObj* association) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  if (association->state != 9 && association->state != 10) {
    return invalidEvent("DUL_finish_release_collision", *association);
  }
  int status = kDulNormal;
  if (association->state == 9) {
    status = A_Release_Response_Event(association);  // to Sta11
    if (status != kDulNormal) {
      if (abortPending(association)) {
        return carryOutAbort("DUL_finish_release_collision", association);
      }
      (void)Transport_Conn_Closed_Event(association);
      return status;
    }
  }
  // Sta11 or Sta10: the peer's answer to our A-RELEASE-RQ.
  status = readReleaseAnswer(association);
  if (association->magic == kAssociationMagic) association->replyActive = 0;
  if (status != kDulReleaseConfirmed && status != kDulPeerAborted && abortPending(association)) {
    return carryOutAbort("DUL_finish_release_collision", association);
  }
  if (status != kDulReleaseConfirmed) {
    if (association->magic == kAssociationMagic) (void)Transport_Conn_Closed_Event(association);
    return status;
  }
  // Sta12 (the acceptor): our answer, then the peer closes.
  if (association->magic == kAssociationMagic && association->state == 12) {
    (void)A_Release_Response_Event(association);
  }
  return kDulReleaseConfirmed;
}

int DUL_release_response(AssocObj* association) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  const int status = A_Release_Response_Event(association);
  if (status == kDulNormal || status == kDulProviderAborted) return status;
  (void)Transport_Conn_Closed_Event(association);
  QVlog_Function("DUL_release_response", QV_LOG_ERROR, "Error on A_Release_Response_Event call");
  return kDulNormal;
}

int DUL_abort_request(AssocObj* association) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  const int status = A_Abort_Request_Event(association);
  if (status != kDulNormal) {
    QVlog_Function("DUL_abort_request", QV_LOG_ERROR, "Error on A_Abort_Request_Event call: %s",
                   DUL_status_text(status));
  }
  return status;
}

int DUL_write_pdvs(AssocObj** association, PDataRequest* request) {
  if (association == nullptr) return kDulNullHandle;
  const int valid = checkHandle(*association);
  if (valid != kDulNormal) return valid;
  if (request == nullptr) return kDulNullPdvList;
  const int status = P_DATA_Request_Event(*association, request);
  if (status == kDulNormal || status == kDulWrongOrder) return status;
  if (status == kDulAbortRequested) return carryOutAbort("DUL_write_pdvs", *association);
  if (abortPending(*association)) {
    // Another thread's abort stopped the write, most likely inside a PDU,
    // where no A-ABORT may follow: the connection is only closed (without
    // waiting, the flag being set).
    countRequestedAbort();
    QVlog_Function("DUL_write_pdvs", QV_LOG_INFO,
                   "Write stopped by an abort request, closing the connection");
    Clear_Association_Handle(*association);
    return kDulAbortRequested;
  }
  const int closed = Transport_Conn_Closed_Event(*association);
  Clear_Association_Handle(*association);
  return closed;
}

int DUL_read_pdvs(AssocObj* association, int firstTimeoutSeconds) {
  const int valid = checkHandle(association);
  if (valid != kDulNormal) return valid;
  if (association->state != 6 && association->state != 7) return kDulWrongOrder;
  const int inactivity = qv::core::intSetting(IntSetting::INACTIVITY_TIMEOUT);
  if (association->messageStarted != 0) {
    association->inactivityActive = 1;
    association->inactivityTimeout = inactivity;
  } else {
    association->replyTimeout = firstTimeoutSeconds;
    association->replyActive = 1;
  }
  int type = 0;
  int status = QVI_nextPDUtype(association, &type);
  if (status == kDulNormal) {
    if (association->messageStarted == 0) {
      association->messageStarted = 1;
      association->inactivityActive = 1;
      association->inactivityTimeout = inactivity;
      association->replyActive = 0;
    }
    status = process_PDU(type, association, nullptr);
  }
  // A read that another thread's abort stopped (before or in the middle of
  // a PDU) ends the association here, so that no caller takes it for a
  // time-out and reads again: the flag would end that read at once too.
  if (status != kDulPdataArrived && status != kDulPeerRequestedRelease &&
      status != kDulReleaseConfirmed && status != kDulPeerAborted && abortPending(association)) {
    return carryOutAbort("DUL_read_pdvs", association);
  }
  if (invalidPdu(association, status)) {
    status = abortInvalidPdu(association, status);
  } else if (status != kDulPdataArrived && status != kDulPeerRequestedRelease &&
             status != kDulReleaseConfirmed && status != kDulReadTimeout &&
             status != kDulPeerAborted) {
    status = Transport_Conn_Closed_Event(association);
  }
  if (association->magic == kAssociationMagic) {
    association->replyActive = 0;
    association->inactivityActive = 0;
  }
  return status;
}

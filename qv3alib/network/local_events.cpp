// The local events of the protocol machine (requests of this side, the
// transport's indications, the ARTIM timer) and the sending of PDUs.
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

int writeTimeout() {
  return qv::core::intSetting(IntSetting::WRITE_TIMEOUT);
}

// When the wait for the peer's close ends: ARTIM after the accept for a
// refused request (its timer has run since the connection came), else
// ARTIM from now; at least a moment from now, so that the peer can read
// our last PDU before a reset.
uint64_t closeDeadline(const TCPObj& transport, int artimSeconds, bool refused) {
  // The least wait before a reset. For example, with ARTIM 10 s, acceptedMs 5000 and now 12000, a
  // refused request gives 5000 + 10000 = 15000, which beats 13000. At now 20000 the same start
  // gives 15000, so the floor of 21000 wins. An acceptedMs of 0 means no accept time was recorded,
  // and the wait then starts from now.
  constexpr uint64_t kLeastMs = 1000;
  const uint64_t now = qv::core::processClockMs();
  const uint64_t start = refused && transport.acceptedMs != 0 ? transport.acceptedMs : now;
  const uint64_t deadline = start + static_cast<uint64_t>(artimSeconds) * 1000;
  return deadline > now + kLeastMs ? deadline : now + kLeastMs;
}

// Sends a short PDU: within the write time-out, or (`atOnce`) only if the
// socket takes it now.
int sendShortPdu(const char* sender, AssocObj* association, const uint8_t* pdu, bool atOnce) {
  // Every transport status other than kTransportOk becomes kDulNetworkIOError. The PDU is logged
  // only after a successful write.
  TCPObj* transport = association->transport;
  const int written = atOnce ? TL_Write_At_Once(sender, transport, pdu, kShortPduBytes)
                             : TL_Write(sender, transport, pdu, kShortPduBytes, writeTimeout());
  if (written != kTransportOk) return kDulNetworkIOError;
  QVI_LogPDU(pdu, kShortPduBytes, nullptr, 0);
  return kDulNormal;
}

}  // namespace

// Always waits up to the write time-out; the at-once form is used only by Send_Abort_PDU.
int Send_Short_PDU(const char* sender, AssocObj* association, const uint8_t* pdu) {
  return sendShortPdu(sender, association, pdu, false);
}

int Send_Abort_PDU(int source, int reason, AssocObj* association) {
  // The zero-initialised PDU gets its fields from Build_Abort_PDU; source and reason pass through
  // unchanged.
  ShortPdu pdu{};
  uint8_t bytes[kShortPduBytes];
  Build_Abort_PDU(source, reason, &pdu);
  Serialize_Short_PDU(&pdu, bytes);
  // After another thread's abort the peer may read nothing any more, and no
  // wait may hold the thread now: the A-ABORT goes if the socket takes it.
  return sendShortPdu("Send_Abort_PDU", association, bytes, abortRequested(association->transport));
}

// Builds, serialises and sends an A-RELEASE-RP within the write time-out, with no state change
// here; callers decide what follows.
int Send_Release_RP_PDU(AssocObj* association) {
  ShortPdu pdu{};
  uint8_t bytes[kShortPduBytes];
  Build_Release_RP_PDU(&pdu);
  Serialize_Short_PDU(&pdu, bytes);
  return Send_Short_PDU("Send_Release_RP_PDU", association, bytes);
}

int Send_Associate_PDU(AssocObj* association, const AssocParmsObj* parameters, int kind) {
  // The kind picks both the PDU type and the event name under which failures are logged.
  const bool request = kind == kAssociateRQ;
  const char* sender = request ? "Transport_Conn_Confirm_Event" : "A_Associate_Accept_Event";
  AssocReqObj* record = newAssociateRecord();
  if (record == nullptr) {
    QVlog_Function(sender, QV_LOG_ERROR,
                   request ? "Could not malloc assocRQ_PDU" : "Could not malloc assocAC_PDU");
    return kDulNoMemory;
  }
  // A failing build returns its own status unchanged, after the record is freed.
  int status = Build_Associate_PDU(parameters, kind, record);
  if (status != kPduOk) {
    freeAssociateRecord(record);
    return status;  // too long to send: nothing goes out
  }
  // The PDU length field counts only the bytes after the 6-byte PDU header, so the whole PDU is 6
  // bytes longer. A pduLength of 200 gives a 206-byte buffer; the 64-bit sum cannot overflow a
  // 32-bit length.
  const uint64_t size = uint64_t{record->pduLength} + 6;
  auto* buffer = static_cast<uint8_t*>(QVI_Malloc(size));
  if (buffer == nullptr) {
    freeAssociateRecord(record);
    QVlog_Function(sender, QV_LOG_ERROR,
                   request ? "Could not malloc (b)uffer" : "Malloc error on b");
    return kDulNoMemory;
  }
  Serialize_Associate_PDU(record, parameters, buffer);
  // The record is freed on every path once it exists; from here on only the serialised buffer
  // holds the PDU.
  freeAssociateRecord(record);
  status = TL_Write(sender, association->transport, buffer, size, writeTimeout()) == kTransportOk
               ? kDulNormal
               : kDulNetworkIOError;
  // The buffer is logged only when the write succeeded, before it is wiped.
  if (status == kDulNormal) QVI_LogPDU(buffer, size, nullptr, 0);
  explicit_bzero(buffer, size);  // user identity fields travel in it
  QVI_Free(buffer);
  return status;
}

int Await_Transport_Close(AssocObj* association) {
  // A non-positive ARTIM setting falls back to 10 seconds. The value is written back, so later
  // uses of artimTimeout see it too.
  if (association->artimTimeout < 1) association->artimTimeout = 10;
  // This must be read before the state becomes 13. States 2 and 3 come before any accept, and for
  // them the wait is measured from the accept time.
  const bool refused = association->state == 2 || association->state == 3;
  association->artimActive = 1;
  association->state = 13;
  TCPObj* transport = association->transport;
  if (abortRequested(transport)) {
    // Another thread's abort ends every wait at once, this one included: a
    // peer that reads nothing and never closes would hold the thread for
    // the whole of ARTIM.  The close shuts our side down without waiting.
    return Transport_Conn_Closed_Event(association);
  }
  if (transport != nullptr) {
    const uint64_t deadline = closeDeadline(*transport, association->artimTimeout, refused);
    if (refused && queueAwaitsClose(*transport)) {
      // The listen port's queue waits for the peer's close: no thread does.
      {
        qv::core::LockGuard guard(qv::core::S.sesObjSemaphore);
        // The transport is detached under the session lock, so no other user of the handle reaches
        // it once the queue owns it.
        association->transport = nullptr;
      }
      awaitCloseInQueue(transport, deadline);
      // With the state already 13, the closed event clears the handle and returns
      // kDulProviderAborted.
      return Transport_Conn_Closed_Event(association);
    }
    // ARTIM bounds the whole wait, the discarding of a pending body included.
    transport->readDeadlineMs = deadline;
  }
  bool readable = true;
  // A readPhase of 2 leaves a PDU body pending; it is discarded first. If the discard fails, the
  // read below is skipped.
  if (association->readPhase == 2) readable = Discard_PDU(association, false) == kDulNormal;
  if (readable && transport != nullptr) {
    // Returns when the peer closes, sends anything, or ARTIM expires.
    uint8_t scratch[6];
    uint64_t received = 0;
    (void)TL_Read(transport, scratch, sizeof scratch, &received, association->artimTimeout,
                  association->artimTimeout);
  }
  // The state is set to 13 again before the closed event, whose state-13 branch clears the handle
  // and returns kDulProviderAborted.
  association->state = 13;
  return Transport_Conn_Closed_Event(association);
}

int A_Associate_Request_Event(AssocObj* association, AssocParmsObj* parameters, int givenSocket) {
  // Only in state 1 (idle). The state moves to 4 whatever TL_Connect returns, so a failed connect
  // also leaves state 4.
  if (association->state != 1) return invalidEvent("A_Associate_Request_Event", *association);
  association->readPhase = 1;
  const int status =
      TL_Connect(association->transport, parameters->calledHostName, parameters->calledPortText,
                 givenSocket, qv::core::intSetting(IntSetting::CONNECT_TIMEOUT));
  association->state = 4;
  switch (status) {
    case kTransportOk:
      return kDulNormal;
    case kTransportHostUnknown:
      return kDulUnknownHost;
    case kTransportConnectFailed:
      return kDulCannotConnect;
    default:
      return kDulTransportInitError;
  }
}

int Transport_Conn_Confirm_Event(AssocObj* association, AssocParmsObj* parameters) {
  // Needs state 4. On a failed send the state stays 4; on success it becomes 5, awaiting the
  // peer's answer.
  if (association->state != 4) return invalidEvent("Transport_Conn_Confirm_Event", *association);
  const int status = Send_Associate_PDU(association, parameters, kAssociateRQ);
  if (status == kDulNormal) association->state = 5;
  return status;
}

int Connection_Indication_Event(AssocObj* association) {
  // An incoming connection moves state 1 to 2, where ARTIM and refusal treatment apply until the
  // request arrives.
  if (association->state != 1) return invalidEvent("Connection_Indication_Event", *association);
  association->readPhase = 1;
  association->state = 2;
  return kDulNormal;
}

int A_Associate_Accept_Event(AssocObj* association, AssocParmsObj* parameters) {
  // Needs state 3. Only a successful send moves it to 6, the state in which P-DATA may flow.
  if (association->state != 3) return invalidEvent("A_Associate_Accept_Event", *association);
  const int status = Send_Associate_PDU(association, parameters, kAssociateAC);
  if (status == kDulNormal) association->state = 6;
  return status;
}

int A_Associate_Reject_Event(AssocObj* association, const RejectCodes* codes) {
  if (association->state != 3) return invalidEvent("A_Associate_Reject_Event", *association);
  ShortPdu pdu{};
  uint8_t bytes[kShortPduBytes];
  // Each code is cut to its low byte, since each travels as one byte; a result of 0x102 goes out
  // as 2.
  Build_Associate_RJ_PDU(codes->result & 0xFF, codes->source & 0xFF, codes->reason & 0xFF, &pdu);
  Serialize_Short_PDU(&pdu, bytes);
  const int status = Send_Short_PDU("A_Associate_Reject_Event", association, bytes);
  // Because state 3 counts as refused, the close wait is measured from the accept time. The caller
  // gets the send status, not the close status.
  if (status == kDulNormal) (void)Await_Transport_Close(association);
  return status;
}

int P_DATA_Request_Event(AssocObj* association, PDataRequest* request) {
  // P-DATA is allowed in state 6 and in state 8, a release received but not yet answered.
  if (association->state != 6 && association->state != 8) {
    return invalidEvent("P_DATA_Request_Event", *association);
  }
  // Another thread's abort is seen before anything is written, so no part of the PDU goes out
  // after it.
  if (association->abortRequested.load(std::memory_order_acquire) != 0) return kDulAbortRequested;
  PdataHead head{};
  Build_Pdata_Head(static_cast<uint32_t>(request->dataLength), request->isDataSet,
                   request->presentationContextID, request->isLast, &head);
  // The head is serialised into the request in every case. With headOnly set, nothing is written,
  // yet the head is still logged.
  Serialize_Pdata_Head(&head, request->head);
  if (request->headOnly == 0) {
    if (TL_Write_Pair("Send_PDV_List", association->transport, request->sendBuffer,
                      static_cast<uint64_t>(request->sendLength), request->tail,
                      request->tail != nullptr ? static_cast<uint64_t>(request->tailLength) : 0,
                      writeTimeout()) != kTransportOk) {
      return kDulNetworkIOError;
    }
    // The transport is pushed only after the last fragment, so earlier fragments may stay
    // buffered.
    if (request->isLast) TL_Push(association->transport);
  }
  QVI_LogPDU(request->head, kPdataHeadBytes, nullptr, 0);
  return kDulNormal;
}

int A_Release_Request_Event(AssocObj* association) {
  // Only in state 6; a successful send moves to 7, awaiting the peer's A-RELEASE-RP.
  if (association->state != 6) return invalidEvent("A_Release_Request_Event", *association);
  ShortPdu pdu{};
  uint8_t bytes[kShortPduBytes];
  Build_Release_RQ_PDU(&pdu);
  Serialize_Short_PDU(&pdu, bytes);
  const int status = Send_Short_PDU("A_Release_Request_Event", association, bytes);
  if (status == kDulNormal) association->state = 7;
  return status;
}

int A_Release_Response_Event(AssocObj* association) {
  switch (association->state) {
    case 8:
    case 12:
      (void)Send_Release_RP_PDU(association);
      return Await_Transport_Close(association);
    case 9: {
      const int status = Send_Release_RP_PDU(association);
      // In state 9 the close is not awaited here; a successful send moves to 11.
      if (status == kDulNormal) association->state = 11;
      return status;
    }
    default:
      return invalidEvent("A_Release_Response_Event", *association);
  }
}

int A_Abort_Request_Event(AssocObj* association) {
  switch (association->state) {
    case 1:
      // In state 1 there is no connection to abort, so no PDU is sent.
      return kDulTransportInitError;
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      (void)Send_Abort_PDU(0, 0, association);
      (void)Await_Transport_Close(association);
      return kDulNormal;
    default:
      return invalidEvent("A_Abort_Request_Event", *association);
  }
}

int Transport_Conn_Closed_Event(AssocObj* association) {
  // A handle that fails the check is reported as provider-aborted without touching its state.
  if (checkHandle(association) != kDulNormal) return kDulProviderAborted;
  switch (association->state) {
    case 1:
      return invalidEvent("Transport_Conn_Closed_Event", *association);
    case 2:
      // A close in state 2 means the peer left before sending a request: no association, with no
      // error logged.
      Clear_Association_Handle(association);
      return kDulNoAssociation;
    case 13:
      Clear_Association_Handle(association);
      return kDulProviderAborted;
    default:
      // Any other state means the close came in the middle of an association, so it is logged as
      // an error before the handle is cleared.
      QVlog_Function("Transport_Conn_Closed_Event", QV_LOG_ERROR, "Transport unexpectedly closed");
      Clear_Association_Handle(association);
      return kDulProviderAborted;
  }
}

int ARTIM_Timer_Expired_Event(AssocObj* association) {
  if (checkHandle(association) != kDulNormal) return kDulProviderAborted;
  // Expiry is expected only in states 2 and 13; every state, expected or not, ends with the handle
  // cleared.
  if (association->state == 2 || association->state == 13) {
    Clear_Association_Handle(association);
    return kDulProviderAborted;
  }
  // The invalid-event status is taken before the handle is cleared, so it reflects the state the
  // timer found.
  const int status = invalidEvent("ARTIM_Timer_Expired_Event", *association);
  Clear_Association_Handle(association);
  return status;
}

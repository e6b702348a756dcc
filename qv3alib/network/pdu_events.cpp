// The PDU events: a received PDU, peeked by type, handled in the current
// state.  Protocol violations by the peer are answered with an A-ABORT
// (the provider's, reason 2; the user's, 0, while no association has been
// requested) and the connection is closed after the ARTIM wait.
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "network/pdu_formats.h"
#include "network/upper_layer_internal.h"
#include "qv3msg.h"

using namespace qv::network;

namespace {

int providerAbort(AssocObj* association) {
  (void)Send_Abort_PDU(2, 2, association);
  return Await_Transport_Close(association);
}

int userAbort(AssocObj* association) {
  (void)Send_Abort_PDU(0, 0, association);
  return Await_Transport_Close(association);
}

// Sta13 only: a PDU that is discarded, then answered with the provider's abort.
int discardThenAbort(AssocObj* association) {
  const int status = Discard_PDU(association, false);
  if (status != kDulNormal) return status;
  return Send_Abort_PDU(2, 2, association);
}

int peerAbort(AssocObj* association) {
  (void)Discard_PDU(association, association->state != 13);
  QVlog_Function("A_Abort_PDU_Event", QV_LOG_ERROR, "Peer aborted Association");
  Clear_Association_Handle(association);
  return kDulPeerAborted;
}

// Makes room for an A-ASSOCIATE PDU longer than the input buffer: the
// announced maximum limits P-DATA-TF only.  false when it is above the
// library's limit or there is no memory (the status says which).
bool makeRoomForAssociate(AssocObj* association, int* status) {
  const uint64_t needed = uint64_t{association->pduLength} + 6;
  if (needed <= static_cast<uint64_t>(association->pduBufferSize)) return true;
  if (association->pduLength > kMaxAssociatePduLength) {
    *status = kDulUnexpected;
    return false;
  }
  auto* bigger = static_cast<uint8_t*>(QVI_Malloc(needed));
  if (bigger == nullptr) {
    QVlog_Function("process_PDU", QV_LOG_ERROR, "PDU is too large");
    *status = kDulNoMemory;
    return false;
  }
  QVI_Free(association->pduBuffer);
  association->pduBuffer = bigger;
  association->pduBufferSize = static_cast<int>(needed);
  return true;
}

// An A-ASSOCIATE PDU may carry user identity fields (passwords, tokens):
// its bytes are wiped from the input buffer once copied out, or once a
// read of it has failed part way.
void wipeAssociatePdu(AssocObj* association) {
  const uint64_t used = uint64_t{association->pduLength} + 6;
  const uint64_t size = static_cast<uint64_t>(association->pduBufferSize);
  explicit_bzero(association->pduBuffer, used < size ? used : size);
}

int associateRequestInSta2(AssocObj* association, AssocParmsObj* parameters) {
  int status = kDulNormal;
  if (!makeRoomForAssociate(association, &status)) {
    if (status != kDulUnexpected) return status;
    // Larger than anything taken in: refused unread (2, 3, 2: local limit
    // exceeded), the connection closed after ARTIM.
    QVlog_Function("process_PDU", QV_LOG_ERROR,
                   "A-ASSOCIATE-RQ PDU of %lu bytes is larger than the %lu bytes taken in",
                   static_cast<unsigned long>(association->pduLength),
                   static_cast<unsigned long>(kMaxAssociatePduLength));
    ShortPdu pdu{};
    uint8_t bytes[kShortPduBytes];
    Build_Associate_RJ_PDU(2, 3, 2, &pdu);
    Serialize_Short_PDU(&pdu, bytes);
    (void)Send_Short_PDU("A_Associate_Reject_Event", association, bytes);
    association->readPhase = 1;  // the body stays unread
    return Await_Transport_Close(association);
  }
  status = Read_PDU(association, association->pduBuffer,
                    static_cast<uint64_t>(association->pduBufferSize));
  if (status != kDulNormal) {
    wipeAssociatePdu(association);  // the part read may hold identity fields
    QVlog_Function("process_PDU", QV_LOG_ERROR, "Error on Read_PDU call");
    return status;
  }
  status = Retrieve_Associate_Info(kAssociateRQ, association, parameters);
  wipeAssociatePdu(association);
  if (status != kPduOk) return status;
  association->state = 3;
  return kDulNormal;
}

int associateAcceptInSta5(AssocObj* association, AssocParmsObj* parameters) {
  int status = kDulNormal;
  if (!makeRoomForAssociate(association, &status)) {
    if (status != kDulUnexpected) return status;
    QVlog_Function("process_PDU", QV_LOG_ERROR, "PDU is too large");
    return providerAbort(association);
  }
  status = Read_PDU(association, association->pduBuffer,
                    static_cast<uint64_t>(association->pduBufferSize));
  if (status != kDulNormal) {
    wipeAssociatePdu(association);  // the part read may hold identity fields
    QVlog_Function("process_PDU", QV_LOG_ERROR, "Error on Read_PDU call");
    return status;
  }
  status = Retrieve_Associate_Info(kAssociateAC, association, parameters);
  wipeAssociatePdu(association);
  if (status != kPduOk) return status;
  association->state = 6;
  return kDulNormal;
}

int rejectInSta5(AssocObj* association, AssocParmsObj* parameters) {
  const int status = Read_PDU(association, association->pduBuffer,
                              static_cast<uint64_t>(association->pduBufferSize));
  if (status != kDulNormal) {
    QVlog_Function("process_PDU", QV_LOG_ERROR, "Error on Read_PDU_Body call");
    Clear_Association_Handle(association);
    return kDulProviderAborted;
  }
  if (parameters != nullptr) {
    parameters->rejectResult = association->pduBuffer[7];
    parameters->rejectSource = association->pduBuffer[8];
    parameters->rejectReason = association->pduBuffer[9];
  }
  Clear_Association_Handle(association);
  return kDulPeerRejected;
}

int releaseResponse(AssocObj* association) {
  switch (association->state) {
    case 7:
    case 11: {
      const int status = Discard_PDU(association, true);
      Clear_Association_Handle(association);
      return status == kDulNormal ? kDulReleaseConfirmed : status;
    }
    case 10: {
      const int status = Discard_PDU(association, true);
      if (status != kDulNormal) return status;
      association->state = 12;
      return kDulReleaseConfirmed;
    }
    case 13:
      return Discard_PDU(association, false);
    default:
      return providerAbort(association);
  }
}

int releaseRequest(AssocObj* association) {
  switch (association->state) {
    case 6:
      association->state = 8;
      break;
    case 7:
      association->state = association->isAcceptor != 0 ? 10 : 9;
      break;
    case 13:
      return Discard_PDU(association, false);
    default:
      return providerAbort(association);
  }
  const int status = Discard_PDU(association, true);
  return status == kDulNormal ? kDulPeerRequestedRelease : status;
}

}  // namespace

int process_PDU(int type, AssocObj* association, AssocParmsObj* parameters) {
  const int state = association->state;
  if (state == 1 || state == 4) {
    (void)Discard_PDU(association, true);
    return invalidEvent("process_PDU", *association);
  }
  if (type == kAbort) return peerAbort(association);
  if (state == 13) {
    if (type == kAssociateRQ || type < kAssociateRQ || type > kAbort) {
      return discardThenAbort(association);
    }
    if (type == kReleaseRP) return releaseResponse(association);
    return Discard_PDU(association, false);
  }
  if (state == 2) {
    if (type == kAssociateRQ && parameters != nullptr) {
      return associateRequestInSta2(association, parameters);
    }
    return userAbort(association);
  }
  switch (type) {
    case kAssociateAC:
      if (state == 5 && parameters != nullptr)
        return associateAcceptInSta5(association, parameters);
      return providerAbort(association);
    case kAssociateRJ:
      if (state == 5) return rejectInSta5(association, parameters);
      return providerAbort(association);
    case kPDataTF:
      if (state == 6 || state == 7) return Read_Pdata(association);
      return providerAbort(association);
    case kReleaseRQ:
      if (state == 6 || state == 7) return releaseRequest(association);
      return providerAbort(association);
    case kReleaseRP:
      if (state == 7 || (state >= 10 && state <= 11)) return releaseResponse(association);
      return providerAbort(association);
    default:
      return providerAbort(association);
  }
}

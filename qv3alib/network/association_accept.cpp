// The application's answer to a pending association request: accept (with
// a user identity server response and the extended negotiation reply) or
// reject (by enumeration or with raw codes).
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/sync.h"
#include "network/acceptor.h"
#include "network/association_parameters.h"
#include "network/association_trace.h"
#include "network/negotiation_info.h"
#include "network/network_status.h"
#include "network/sessions.h"
#include "network/upper_layer.h"

using namespace qv::network;

namespace {

// The codes of each RejectReason value, and whether the standard defines
// them.
struct RejectRow {
  uint16_t result;
  uint16_t source;
  uint16_t reason;
  // False for code combinations the standard does not define; MapRejectReason refuses them while
  // REJECT_REASON_DICOM_STANDARD_ONLY is on.
  bool standard;
};

// Row n holds the codes of RejectReason value n, because MapRejectReason indexes this table by the
// enumeration value; inserting or reordering rows changes what every later enumerator sends.
constexpr RejectRow kRejectRows[] = {
    {1, 1, 1, true},   {1, 2, 1, true},   {2, 1, 1, true},   {2, 2, 1, true},  {1, 1, 2, true},
    {1, 1, 3, true},   {1, 1, 7, true},   {1, 1, 8, false},  {1, 1, 9, false}, {1, 1, 10, false},
    {1, 1, 11, false}, {1, 1, 12, false}, {1, 1, 13, false}, {1, 2, 2, true},  {2, 3, 1, true},
    {2, 3, 2, true},   {1, 3, 3, false},  {1, 3, 4, false},  {1, 3, 5, false},
};

// The pending session of an accept or reject, marked busy: 1, or the
// status to return (nothing held).
StatusCode findPending(int associationId, const char* caller, SesObj** out) {
  *out = nullptr;
  int busy = 0;
  SesObj* session = QVI_FindSesObj(associationId, 1, 0, &busy);
  if (session == nullptr) {
    // A null session with busy still 0 means no such association; a nonzero busy means it exists
    // but another thread is inside a network call on it.
    if (busy == 0) return QV_INVALID_ASSOCIATION_ID;
    QVlog_Function(caller, QV_LOG_ERROR,
                   "Assoc ID (%d): Function call made when another thread was accessing network",
                   associationId);
    return QV_SYSTEM_ERROR;
  }
  bool pending = false;
  {
    qv::core::LockGuard guard(session->lock);
    // A request is pending only while both the parameters and the flag are present, read together
    // under the session lock.
    pending = session->parms != nullptr && session->requestPending != 0;
  }
  if (!pending) {
    (void)EndNetworkCall(session);
    return QV_NO_REQUEST_PENDING;
  }
  *out = session;
  return QV_NORMAL_COMPLETION;
}

// Checks the identity answer and stores the server response: 1, 4071, 4077
// or 4079.
StatusCode storeServerResponse(AssocParmsObj& parameters, int id, const char* response,
                               uint16_t length) {
  const char* kName = "QV_Accept_Association_With_Identity";
  // Type 0 means the request carried no user identity, so there is nothing to answer.
  if (parameters.userIdentityType == 0) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Attempting to accept association with User Identity "
                   "information when the association request did not contain User Identity "
                   "information.",
                   id);
    return QV_STATE_MACHINE_ERROR;
  }
  if (parameters.positiveResponseRequested == 0) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Attempting to accept association with User Identity "
                   "information when the association request explicitly did not ask for a server "
                   "response.",
                   id);
    return QV_STATE_MACHINE_ERROR;
  }
  // Only types 3 and 4 may carry response data; for the other types a null response with length 0
  // still stores an empty response and sets it to be sent.
  const bool answersWithData = parameters.userIdentityType == 3 || parameters.userIdentityType == 4;
  if (!answersWithData && (response != nullptr || length != 0)) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Attempting to accept association with a User Identity Server "
                   "Response when User-Identity-Type in the request forbids response information.",
                   id);
    return QV_STATE_MACHINE_ERROR;
  }
  // The length governs: a non-null response with length 0 copies nothing but still sends an empty
  // server response.
  if (length != 0) {
    if (response == nullptr) return QV_NULL_POINTER_PARAMETER;
    if (!copyOwnedBytes(parameters.serverResponse, reinterpret_cast<const uint8_t*>(response),
                        length)) {
      // A failed copy is reported as a system error and the earlier response length is left
      // unchanged.
      return QV_SYSTEM_ERROR;
    }
  }
  parameters.serverResponseLength = length;
  parameters.sendServerResponse = 1;
  return QV_NORMAL_COMPLETION;
}

// Frees the slot's negotiation buffer and zeroes length and capacity, so the reply carries no
// extended negotiation for this context.
void dropNegotiation(PresentationContextSlot& slot) {
  QVI_Free(slot.extNegData);
  slot.extNegData = nullptr;
  slot.extNegLength = 0;
  slot.extNegCapacity = 0;
}

// The reply's extended negotiation: the application's registered bytes for
// the service of each accepted context that proposed some, unless set for
// this association; none otherwise.  False without memory.
bool answerNegotiation(AppObj* app, AssocParmsObj& parameters) {
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    // Only contexts whose proposal carried negotiation bytes are answered; a reply already set for
    // this association is left as it is.
    if (slot.extNegData == nullptr || slot.extNegSetForAssociation != 0) continue;
    const SopObj* service =
        slot.service != nullptr ? slot.service : QVI_FindServiceByUID(slot.abstractSyntaxUID);
    std::vector<uint8_t> bytes;
    // Registered bytes are fetched only for an accepted context (result 0, nonzero ID) with a
    // known service; in every other case bytes stays empty and the proposal's bytes are dropped,
    // so nothing is echoed back.
    if (app != nullptr && slot.presentationContextID != 0 && slot.result == 0 &&
        service != nullptr) {
      bytes = registeredNegotiation(app, service->number);
    }
    // More than 0xFFFF bytes cannot be described by the 16-bit length and is dropped in the same
    // way.
    if (bytes.empty() || bytes.size() > 0xFFFF) {
      dropNegotiation(slot);
      continue;
    }
    // The buffer is replaced only when it is too small: capacity 8 and 12 new bytes gives a new
    // 12-byte buffer, while 4 new bytes reuse the 8-byte buffer with length 4.
    if (bytes.size() > slot.extNegCapacity) {
      dropNegotiation(slot);
      if (!copyOwnedBytes(slot.extNegData, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        // The slot has already been dropped, and the loop stops here, leaving the earlier slots
        // answered and the later ones untouched.
        return false;
      }
      slot.extNegCapacity = static_cast<uint16_t>(bytes.size());
    } else {
      std::memcpy(slot.extNegData, bytes.data(), bytes.size());
    }
    slot.extNegLength = static_cast<uint16_t>(bytes.size());
  }
  return true;
}

StatusCode AcceptAssociationCore(int associationId, bool withIdentity, const char* response,
                                 uint16_t length, const char* caller) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  SesObj* session = nullptr;
  const StatusCode found = findPending(associationId, caller, &session);
  if (found != QV_NORMAL_COMPLETION) return found;
  AssocParmsObj* parameters = nullptr;
  StatusCode stored = QV_NORMAL_COMPLETION;
  {
    // Declared before the guard, so the session lock is released before the application hold. When
    // the hold is empty, answerNegotiation receives null and drops every proposed negotiation.
    const qv::core::HeldApplication application = holdApplicationOf(session);
    qv::core::LockGuard guard(session->lock);
    parameters = session->parms;
    if (withIdentity) {
      stored = storeServerResponse(*parameters, associationId, response, length);
    } else {
      // A plain accept clears any server response flag left by an earlier failed accept with
      // identity.
      parameters->sendServerResponse = 0;
      if (parameters->positiveResponseRequested != 0) {
        QVlog_Function(caller, QV_LOG_WARNING,
                       "Assoc ID (%d): User Identity response requested in Association Request "
                       "PDU, but not supplied for the Association Accept PDU.",
                       associationId);
      }
    }
    if (stored == QV_NORMAL_COMPLETION && !answerNegotiation(application.get(), *parameters)) {
      stored = QV_SYSTEM_ERROR;
    }
    // After any failure nothing is left flagged to be sent, so the request stays pending for a
    // fresh accept or reject.
    if (stored != QV_NORMAL_COMPLETION) parameters->sendServerResponse = 0;
  }
  // The call is ended outside the session lock: the table lock comes first.
  if (stored != QV_NORMAL_COMPLETION) {
    (void)EndNetworkCall(session);
    return stored;
  }
  // Only this thread reaches the parameters now: the session is busy.
  DumpAssociationParameters(parameters, AssociationTraceKind::Response);
  // The reply built from the parameters is sent here, outside the session lock; the busy mark
  // keeps other threads off the parameters.
  const int accepted = DUL_associate_accept(session->association, parameters);
  if (accepted != kDulNormal) {
    QVlog_Function(caller, QV_LOG_ERROR,
                   "Assoc ID (%d): DUL_associate_accept failed. Error %d (%s)", associationId,
                   accepted, DUL_status_text(accepted));
    // A failed send aborts the association and frees the session, so no EndNetworkCall follows.
    AbortAndFreeSession(session);
    return QV_ASSOCIATION_ABORTED;
  }
  // The parameters are freed once the reply is sent. The pending flag is cleared afterwards, so
  // findPending refuses a second accept or reject.
  FreeAssociationParameters(session);
  {
    qv::core::LockGuard guard(session->lock);
    session->requestPending = 0;
  }
  // The status of ending the network call becomes the status of the accept.
  return EndNetworkCall(session);
}

// Expects the busy, pending session that findPending returns. The codes are logged as text when
// RejectCodesToText knows them, and as raw numbers otherwise.
StatusCode RejectPendingAssociation(SesObj* session, const RejectCodes& codes) {
  const int id = session->associationId;
  DumpAssociationParameters(session->parms, AssociationTraceKind::Response);
  const char* resultText = nullptr;
  const char* sourceText = nullptr;
  const char* reasonText = nullptr;
  if (RejectCodesToText(&codes, &resultText, &sourceText, &reasonText) == QV_NORMAL_COMPLETION) {
    QVlog_Function("QV_Reject_Association", QV_LOG_INFO,
                   "Assoc ID (%d): User rejecting association: %s, %s", id, resultText, reasonText);
  } else {
    QVlog_Function("QV_Reject_Association", QV_LOG_WARNING,
                   "Assoc ID (%d): User rejecting association: Invalid rejection codes (result = "
                   "%u, source = %u, reason = %u)",
                   id, unsigned{codes.result}, unsigned{codes.source}, unsigned{codes.reason});
  }
  // A failed send is only logged: the session is freed and success is returned either way.
  const int rejected = DUL_associate_reject(session->association, &codes);
  if (rejected != kDulNormal) {
    QVlog_Function("QV_Reject_Association", QV_LOG_ERROR,
                   "Assoc ID (%d): DUL_associate_reject failed. Error %d (%s)", id, rejected,
                   DUL_status_text(rejected));
  }
  // Freeing the session also ends its busy state, so the callers do not end the network call after
  // this.
  FreeSession(session);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

namespace qv::network {

StatusCode MapRejectReason(int reason, RejectCodes* codes) {
  constexpr int kRows = static_cast<int>(sizeof kRejectRows / sizeof kRejectRows[0]);
  // The range is the table size: with 19 rows, a reason of 19 or a negative one is out of range.
  if (reason < 0 || reason >= kRows) return QV_VALUE_OUT_OF_RANGE;
  const RejectRow& row = kRejectRows[reason];
  // E.g. reason 7 maps to (1, 1, 8), which is not standard, so it is refused while the setting is
  // on.
  if (!row.standard &&
      qv::core::boolSetting(qv::core::BoolSetting::REJECT_REASON_DICOM_STANDARD_ONLY)) {
    return QV_VALUE_OUT_OF_RANGE;
  }
  *codes = RejectCodes{row.result, row.source, row.reason};
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::network

extern "C" QV_EXPORT StatusCode QV_Accept_Association(int associationId) try {
  // The library call lasts for the whole export; any exception is turned into a status by the
  // catch clause.
  const qv::core::LibraryCall libraryCall;
  return AcceptAssociationCore(associationId, false, nullptr, 0, "QV_Accept_Association");
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Accept_Association_With_Identity(int associationId,
                                                                    const char* serverResponse,
                                                                    uint16_t length) try {
  const qv::core::LibraryCall libraryCall;
  return AcceptAssociationCore(associationId, true, serverResponse, length,
                               "QV_Accept_Association_With_Identity");
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Reject_Association(int associationId, RejectReason reason) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  SesObj* session = nullptr;
  const StatusCode found = findPending(associationId, "QV_Reject_Association", &session);
  if (found != QV_NORMAL_COMPLETION) return found;
  RejectCodes codes{};
  // The reason is mapped only after the lookup. An unusable reason ends the network call and
  // leaves the request pending for another answer.
  const StatusCode mapped = MapRejectReason(static_cast<int>(reason), &codes);
  if (mapped != QV_NORMAL_COMPLETION) {
    (void)EndNetworkCall(session);
    return mapped;
  }
  return RejectPendingAssociation(session, codes);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Reject_Association_With_Reason_Codes(int associationId,
                                                                        int result, int source,
                                                                        int reason) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  SesObj* session = nullptr;
  const StatusCode found =
      findPending(associationId, "QV_Reject_Association_With_Reason_Codes", &session);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The raw codes are cast to 16 bits as given. Combinations RejectCodesToText does not know are
  // logged as invalid but still sent.
  const RejectCodes codes{static_cast<uint16_t>(result), static_cast<uint16_t>(source),
                          static_cast<uint16_t>(reason)};
  return RejectPendingAssociation(session, codes);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Opening an association: the six exports over QVI_Open_Association, which
// checks the arguments, makes the session, builds and sends the request and
// judges the answer.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/sync.h"
#include "network/association_parameters.h"
#include "network/association_trace.h"
#include "network/network_status.h"
#include "network/remote_application.h"
#include "network/requester.h"
#include "network/service_lists.h"
#include "network/sessions.h"
#include "network/upper_layer.h"
#include "qv3msg.h"

using namespace qv::network;

namespace {

// The most services one request may offer; a longer service list is refused before any parameters
// are built.
constexpr int kMaxOfferedServices = 128;

// The user identity arguments: NULL when consistent, else the line's format.
const char* identityFault(int type, const char* primary, uint16_t primaryLength,
                          const char* secondary, uint16_t secondaryLength) {
  // Type 0 means no user identity, and the other identity arguments are then ignored.
  if (type == 0) return nullptr;
  // A secondary field counts as supplied when either its pointer or its length is given.
  const bool hasSecondary = secondary != nullptr || secondaryLength != 0;
  // Each format takes the association ID first; the type is passed after it and only this format
  // prints it.
  if (type < 1 || type > 5) return "Assoc ID (%d): Unknown User Identity type: %d";
  if (primary == nullptr || primaryLength == 0) {
    return "Assoc ID (%d): Primary field must be supplied when User-Identity-Type is specified.";
  }
  switch (type) {
    case 2:
      // Username and passcode need both a pointer and a nonzero length for the secondary field.
      return secondary != nullptr && secondaryLength != 0
                 ? nullptr
                 : "Assoc ID (%d): Secondary field must be supplied when Username and Passcode "
                   "User-Identity-Type is specified.";
    case 1:
      return hasSecondary ? "Assoc ID (%d): Secondary field should not be supplied when "
                            "Username User-Identity-Type is specified."
                          : nullptr;
    case 3:
      return hasSecondary ? "Assoc ID (%d): Secondary field should not be supplied when "
                            "Kerberos Service Ticket User-Identity-Type is specified."
                          : nullptr;
    case 4:
      return hasSecondary ? "Assoc ID (%d): Secondary field should not be supplied when SAML "
                            "Assertion User-Identity-Type is specified."
                          : nullptr;
    // Only type 5 reaches here, since types outside 1 to 5 were refused above.
    default:
      return hasSecondary ? "Assoc ID (%d): Secondary field should not be supplied when JSON "
                            "Web Token User-Identity-Type is specified."
                          : nullptr;
  }
}

// Sends the request and reads the answer: 1, 2015 (rejected: the codes are
// copied and logged), 2021, 2022 or 2026.
int AssocRequest(uint32_t maximumPduLength, AssocParmsObj* parameters, AssocObj** association,
                 int socket, const SecureSocketFunctions* secure, void* secureContext,
                 RejectCodes* rejectCodes) {
  // The codes are zeroed first, so callers see (0, 0, 0) unless the peer rejected.
  if (rejectCodes != nullptr) *rejectCodes = RejectCodes{0, 0, 0};
  const int status = DUL_associate_request(maximumPduLength, parameters, association, socket,
                                           secure, secureContext);
  switch (status) {
    case kDulNormal:
      // Success is reported as 1, which QVI_Open_Association tests for.
      return 1;
    case kDulCannotConnect:
      return kNetConnectionFailed;
    case kDulPeerRejected:
      if (rejectCodes != nullptr) {
        *rejectCodes = RejectCodes{parameters->rejectResult, parameters->rejectSource,
                                   parameters->rejectReason};
      }
      LogAssociationReject(parameters);
      return kNetPeerRejectedAssociation;
    case kDulUnknownHost:
      return kNetUnknownHostName;
    default:
      QVlog_Function("AssocRequest", QV_LOG_ERROR, "DUL_associate_request error %s",
                     DUL_status_text(status));
      return kNetUnableToMakeAssociation;
  }
}

// Maps AssocRequest's failures to public statuses; any other status, kNetUnableToMakeAssociation
// included, becomes QV_NEGOTIATION_ABORTED.
StatusCode requestFailure(int status) {
  switch (status) {
    case kNetPeerRejectedAssociation:
      return QV_ASSOCIATION_REJECTED;
    case kNetConnectionFailed:
      return QV_CONNECTION_REFUSED;
    case kNetUnknownHostName:
      return QV_UNKNOWN_HOST_NAME;
    default:
      return QV_NEGOTIATION_ABORTED;
  }
}

StatusCode checkArguments(int applicationId, int* associationId, const char* remoteTitle,
                          const int* port, const char* remoteHost, const char* serviceList,
                          qv::core::HeldApplication* app) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (associationId == nullptr || remoteTitle == nullptr) return QV_NULL_POINTER_PARAMETER;
  *associationId = -1;
  *app = QVI_FindAppObj(applicationId);
  if (!*app) return QV_INVALID_APPLICATION_ID;
  if (port != nullptr && (*port < 0 || *port > 65535)) return QV_INVALID_PORT_NUMBER;
  if (serviceList != nullptr && serviceList[0] == '\0') return QV_INVALID_SERVICE_LIST_NAME;
  // E.g. a 39-character host name passes and a 40-character one fails.
  if (remoteHost != nullptr && (remoteHost[0] == '\0' || std::strlen(remoteHost) >= 40))
    return QV_INVALID_HOST_NAME;
  const std::size_t titleLength = std::strlen(remoteTitle);
  // An application title must have 1 to 16 characters.
  if (titleLength == 0 || titleLength > 16) return QV_INVALID_APPLICATION_TITLE;
  return QV_NORMAL_COMPLETION;
}

// The session's service list and identity arguments, then the request's
// parameters: 1, or the status of the failed step (logged).
StatusCode prepareRequest(SesObj* session, AppObj& app, const RemAppObj& remote, int identityType,
                          int responseRequested, const char* primary, uint16_t primaryLength,
                          const char* secondary, uint16_t secondaryLength) {
  const int id = session->associationId;
  // A failed step returns with whatever is already set on the session; the caller frees the whole
  // session.
  session->serviceList = QVI_AcquireServiceList(remote.serviceListName);
  if (session->serviceList == nullptr) {
    QVlog(QV_LOG_ERROR, "Assoc ID (%d): Service List \"%s\" is not configured", id,
          remote.serviceListName);
    return QV_CONFIG_INFO_MISSING;
  }
  // E.g. a list of 129 services is refused.
  if (session->serviceList->count > kMaxOfferedServices) {
    QVlog(QV_LOG_ERROR, "Assoc ID (%d): Too many Services offered (Max supported in DICOM is %d)",
          id, kMaxOfferedServices);
    return QV_CONFIG_INFO_ERROR;
  }
  if (const char* fault =
          identityFault(identityType, primary, primaryLength, secondary, secondaryLength)) {
    // The fault's format takes the association ID and the type.
    QVlog(QV_LOG_ERROR, fault, id, identityType);
    return QV_CONFIG_INFO_MISSING;
  }
  // Built aside and then handed to the session under its lock, which every
  // reader of the parameters takes.
  AssocParmsObj* parameters = newAssociationParameters();
  if (parameters == nullptr) return QV_SYSTEM_ERROR;
  if (BuildAssociationRequest(*parameters, app, remote, *session->serviceList, identityType,
                              responseRequested, primary, primaryLength, secondary,
                              secondaryLength) != 1) {
    // Freed here because the parameters are not yet attached to the session.
    freeAssociationParameters(parameters);
    return QV_CONFIG_INFO_MISSING;
  }
  qv::core::LockGuard guard(session->lock);
  // From here the parameters belong to the session and are freed with it.
  session->parms = parameters;
  return QV_NORMAL_COMPLETION;
}

StatusCode checkSecureFunctions(const SecureSocketFunctions* secure) {
  // All four secure socket functions must be present.
  if (secure->SS_Establish == nullptr || secure->SS_Read == nullptr ||
      secure->SS_Write == nullptr || secure->SS_Close == nullptr) {
    return QV_NULL_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

StatusCode QVI_Open_Association(int applicationId, int* associationId, const char* remoteTitle,
                                const int* port, const char* remoteHost, const char* serviceList,
                                const SecureSocketFunctions* secure, void* secureContext,
                                int identityType, int responseRequested, const char* primary,
                                uint16_t primaryLength, const char* secondary,
                                uint16_t secondaryLength, RejectCodes* rejectCodes, int socket) {
  // Zeroed first, so even the early failures leave (0, 0, 0).
  if (rejectCodes != nullptr) *rejectCodes = RejectCodes{0, 0, 0};
  // Held for the whole open: the application's release meanwhile leaves the
  // new session without an application (enterSession).
  qv::core::HeldApplication app;
  const StatusCode checked = checkArguments(applicationId, associationId, remoteTitle, port,
                                            remoteHost, serviceList, &app);
  if (checked != QV_NORMAL_COMPLETION) return checked;
  RemAppObj* remote = nullptr;
  if (LookupRemoteApplication(remoteTitle, port, remoteHost, serviceList, &remote) !=
      QV_NORMAL_COMPLETION) {
    return QV_CONFIG_INFO_MISSING;
  }
  SesObj* session = nullptr;
  // A negative ID means no session could be made.
  const int id = makeSession(nullptr, 1, &session);
  if (id < 0) return QV_SYSTEM_ERROR;
  session->remoteApp = remote;
  const StatusCode prepared =
      prepareRequest(session, *app.get(), *remote, identityType, responseRequested, primary,
                     primaryLength, secondary, secondaryLength);
  if (prepared != QV_NORMAL_COMPLETION) {
    // Freeing the session releases what prepareRequest attached to it.
    FreeSession(session);
    return prepared;
  }
  // This thread alone uses the parameters until the ID is handed out; the
  // upper layer writes the answer into them.
  AssocParmsObj* parameters = session->parms;
  DumpAssociationParameters(parameters, AssociationTraceKind::Request);
  AssocObj* association = nullptr;
  const int requested =
      AssocRequest(qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH), parameters,
                   &association, socket, secure, secureContext, rejectCodes);
  if (requested != 1) {
    // A failed request frees the session; the public status comes from requestFailure.
    FreeSession(session);
    return requestFailure(requested);
  }
  // Busy until the answer is judged: the application's release, on another
  // thread, only detaches the session meanwhile.
  association->busy = 1;
  if (!enterSession(session, app.get(), association)) {
    // The association already exists, so it is aborted along with the session.
    AbortAndFreeSession(session);
    return QV_SYSTEM_ERROR;
  }
  DumpAssociationParameters(parameters, AssociationTraceKind::Response);
  char reason[128];
  // The peer's answer is judged against what was proposed; an unacceptable one aborts the
  // association and is reported as rejected.
  if (ValidateAssociationResponse(session, reason) != 1) {
    QVlog_Function("QVI_Open_Association", QV_LOG_WARNING, "Unacceptable association response: %s",
                   reason);
    AbortAndFreeSession(session);
    return QV_ASSOCIATION_REJECTED;
  }
  {
    qv::core::LockGuard guard(session->lock);
    // The negotiated operation limits are copied to the session under its lock for its later
    // calls.
    session->maxOpsInvoked = parameters->maxOpsInvoked;
    session->maxOpsPerformed = parameters->maxOpsPerformed;
  }
  // A failed end is reported as aborted, and *associationId stays -1.
  if (EndNetworkCall(session) != QV_NORMAL_COMPLETION) return QV_ASSOCIATION_ABORTED;
  *associationId = id;
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Open_Association(int applicationId, int* associationId,
                                                    const char* remoteTitle, const int* port,
                                                    const char* remoteHost,
                                                    const char* serviceList) try {
  const qv::core::LibraryCall libraryCall;
  // A plain open: no secure functions, no user identity, no reject codes and socket 0.
  return QVI_Open_Association(applicationId, associationId, remoteTitle, port, remoteHost,
                              serviceList, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                              0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Association_With_Reject_Info(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, RejectCodes* rejectCodes) try {
  const qv::core::LibraryCall libraryCall;
  return QVI_Open_Association(applicationId, associationId, remoteTitle, port, remoteHost,
                              serviceList, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0,
                              rejectCodes, 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Secure_Association_With_Reject_Info(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, RejectCodes* rejectCodes) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Here the secure functions are required and are checked before any open work.
  if (secure == nullptr) return QV_NULL_POINTER_PARAMETER;
  const StatusCode complete = checkSecureFunctions(secure);
  if (complete != QV_NORMAL_COMPLETION) return complete;
  return QVI_Open_Association(applicationId, associationId, remoteTitle, port, remoteHost,
                              serviceList, secure, secureContext, 0, 0, nullptr, 0, nullptr, 0,
                              rejectCodes, 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Secure_Association(int applicationId, int* associationId,
                                                           const char* remoteTitle, const int* port,
                                                           const char* remoteHost,
                                                           const char* serviceList,
                                                           SecureSocketFunctions* secure,
                                                           void* secureContext) try {
  const qv::core::LibraryCall libraryCall;
  // Forwards with no place for reject codes.
  return QV_Open_Secure_Association_With_Reject_Info(applicationId, associationId, remoteTitle,
                                                     port, remoteHost, serviceList, secure,
                                                     secureContext, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Association_With_Identity_With_Reject_Info(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, int identityType, int positiveResponseRequested, const char* primary,
    uint16_t primaryLength, const char* secondary, uint16_t secondaryLength,
    RejectCodes* rejectCodes) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Here the secure functions are optional; a null table opens the same way as
  // QV_Open_Association.
  if (secure != nullptr) {
    const StatusCode complete = checkSecureFunctions(secure);
    if (complete != QV_NORMAL_COMPLETION) return complete;
  }
  // Only the low byte of positiveResponseRequested counts: 1 stays 1, and 256 becomes 0.
  return QVI_Open_Association(applicationId, associationId, remoteTitle, port, remoteHost,
                              serviceList, secure, secureContext, identityType,
                              static_cast<uint8_t>(positiveResponseRequested), primary,
                              primaryLength, secondary, secondaryLength, rejectCodes, 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Open_Association_With_Identity(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, int identityType, int positiveResponseRequested, const char* primary,
    uint16_t primaryLength, const char* secondary, uint16_t secondaryLength) try {
  const qv::core::LibraryCall libraryCall;
  // Forwards with no place for reject codes.
  return QV_Open_Association_With_Identity_With_Reject_Info(
      applicationId, associationId, remoteTitle, port, remoteHost, serviceList, secure,
      secureContext, identityType, positiveResponseRequested, primary, primaryLength, secondary,
      secondaryLength, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// What the application may ask about an association: its information and
// the user identity negotiation.  Queries take no busy mark; they read the
// parameters under the session lock, which the parameters' free takes too.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/association_parameters.h"
#include "network/bounded_text.h"
#include "network/remote_application.h"
#include "network/sessions.h"
#include "network/transport.h"
#include "qv3msg.h"

using qv::network::copyBoundedText;
using qv::network::SessionQuery;

namespace {

// The number a C caller passed for the enumeration, read without loading
// it as the enumeration (a value outside it would be undefined in C++).
int fieldNumber(const USER_IDENTITY_FIELD_TYPE& field) {
  // The assertion makes sure the copy of sizeof(int) bytes covers the whole enumeration object.
  static_assert(sizeof(USER_IDENTITY_FIELD_TYPE) == sizeof(int));
  int number = 0;
  std::memcpy(&number, &field, sizeof number);
  return number;
}

// The bytes and length of one user identity field; false for a value
// outside the enumeration (logged).
bool identityField(const AssocParmsObj& parameters, int field, const char* function,
                   const uint8_t** bytes, uint16_t* length) {
  // Switching on the plain int lets any number outside the three enumerators reach the log and the
  // false return.
  switch (field) {
    case USER_IDENTITY_PRIMARY_FIELD:
      *bytes = parameters.primaryField;
      *length = parameters.primaryFieldLength;
      return true;
    case USER_IDENTITY_SECONDARY_FIELD:
      *bytes = parameters.secondaryField;
      *length = parameters.secondaryFieldLength;
      return true;
    case USER_IDENTITY_SERVER_RESPONSE:
      *bytes = parameters.serverResponse;
      *length = parameters.serverResponseLength;
      return true;
  }
  QVlog_Function(function, QV_LOG_ERROR,
                 "An invalid enumerated value for USER_IDENTITY_FIELD_TYPE was passed to "
                 "function: %d",
                 field);
  return false;
}

// The defaults (socket -1, empty address) are what the caller gets when the session or its
// connection cannot be found.
struct ConnectionFacts {
  int socket = -1;
  char remoteAddress[66] = {};
};

// The socket and peer address of the association's connection, read under
// the session table's lock, under which the connection leaves its handle.
ConnectionFacts connectionFacts(int associationId) {
  ConnectionFacts facts;
  // The table lock is held for the whole lookup. A session whose FreeSession has started (ending
  // set), or whose handle is already cleared, yields the defaults.
  qv::core::LockGuard tableGuard(qv::core::S.sesObjSemaphore);
  const SesObj* session = QVI_FindSesObj(associationId, 0, 0, nullptr);
  if (session == nullptr || session->ending != 0 || session->association == nullptr) return facts;
  const TCPObj* transport = session->association->transport;
  if (transport == nullptr) return facts;
  (void)TL_getSocket(transport, &facts.socket);
  copyBoundedText(facts.remoteAddress, TL_getRemoteAddress(transport));
  return facts;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Get_Association_Info(int associationId,
                                                        AssociationInfo* info) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (info == nullptr) return QV_NULL_POINTER_PARAMETER;
  // The structure is zeroed first, so every error return after this point leaves it all zero.
  std::memset(info, 0, sizeof *info);
  // The connection facts are read under the table lock before the SessionQuery is taken.
  const ConnectionFacts connection = connectionFacts(associationId);
  SessionQuery query(associationId);
  SesObj* session = query.session();
  if (session == nullptr) return QV_INVALID_ASSOCIATION_ID;
  const AssocParmsObj* parameters = session->parms;
  // The parameters can already have been freed by another thread's first send, and that case is
  // reported as a state error.
  if (parameters == nullptr) return QV_STATE_MACHINE_ERROR;
  info->ProposedContexts = session->offeredContexts;
  info->AcceptedContexts = session->acceptedContexts;
  info->Tcp_socket = connection.socket;
  // On the requesting side the peer is the called AE; on the accepting side it is the calling AE.
  // Remote and local titles therefore swap between the branches.
  if (session->isRequester != 0) {
    copyBoundedText(info->RemoteApplicationTitle, parameters->calledAETitle);
    // The remote application's own host text is preferred when the session has that record;
    // otherwise the called host name from the parameters is used.
    copyBoundedText(info->RemoteHostName, session->remoteApp != nullptr
                                              ? session->remoteApp->host
                                              : parameters->calledHostName);
    copyBoundedText(info->RemoteIPAddress, connection.remoteAddress);
    copyBoundedText(info->LocalApplicationTitle, parameters->callingAETitle);
    info->RemoteMaxPDU = parameters->maxPduLength;
  } else {
    copyBoundedText(info->RemoteApplicationTitle, parameters->callingAETitle);
    copyBoundedText(info->RemoteHostName, parameters->callingHostName);
    copyBoundedText(info->RemoteIPAddress, parameters->remoteAddressText);
    copyBoundedText(info->LocalApplicationTitle, parameters->calledAETitle);
    // On the accepting side the peer's limit comes from the upper-layer handle, and 0 is reported
    // once the handle is gone.
    info->RemoteMaxPDU =
        session->association != nullptr ? session->association->peerMaxPduLength : 0;
  }
  copyBoundedText(info->RemoteImplementationClassUID, parameters->remoteImplementationClassUID);
  copyBoundedText(info->RemoteImplementationVersion, parameters->remoteImplementationVersionName);
  info->LocalMaxPDU = qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  // 0xFFFF (not negotiated) is reported as 1, the default of one outstanding operation. For
  // example 0xFFFF gives 1, and a negotiated 3 stays 3.
  info->MaxOperationsInvoked = session->maxOpsInvoked == 0xFFFF ? 1 : session->maxOpsInvoked;
  info->MaxOperationsPerformed = session->maxOpsPerformed == 0xFFFF ? 1 : session->maxOpsPerformed;
  info->UserIdentityType = parameters->userIdentityType;
  info->PositiveResponseRequested = parameters->positiveResponseRequested;
  // Normalised so any non-zero flag reads as exactly 1.
  info->ServerResponseReceived = parameters->serverResponseReceived != 0 ? 1 : 0;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_User_Identity_Length(int associationId,
                                                            USER_IDENTITY_FIELD_TYPE field,
                                                            uint16_t* length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  SessionQuery query(associationId);
  if (query.session() == nullptr) return QV_INVALID_ASSOCIATION_ID;
  const AssocParmsObj* parameters = query.session()->parms;
  if (parameters == nullptr) return QV_STATE_MACHINE_ERROR;
  const uint8_t* bytes = nullptr;
  // An invalid field number is logged and answered with QV_SYSTEM_ERROR; *length is written only
  // for one of the three valid fields.
  if (!identityField(*parameters, fieldNumber(field), "QV_Get_User_Identity_Length", &bytes,
                     length)) {
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_User_Identity_Info(int associationId,
                                                          USER_IDENTITY_FIELD_TYPE field,
                                                          void* buffer, uint16_t bufferLength) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  SessionQuery query(associationId);
  if (query.session() == nullptr) return QV_INVALID_ASSOCIATION_ID;
  const AssocParmsObj* parameters = query.session()->parms;
  if (parameters == nullptr) return QV_STATE_MACHINE_ERROR;
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;
  if (!identityField(*parameters, fieldNumber(field), "QV_Get_User_Identity_Info", &bytes,
                     &length)) {
    return QV_SYSTEM_ERROR;
  }
  // The buffer must hold the whole field: a 12-byte field with bufferLength 10 returns
  // QV_BUFFER_TOO_SMALL and copies nothing. An empty field copies nothing and succeeds.
  if (bufferLength < length) return QV_BUFFER_TOO_SMALL;
  if (length > 0 && bytes != nullptr) std::memcpy(buffer, bytes, length);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

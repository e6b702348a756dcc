// Waiting for connections and association requests: the wait exports, the
// processing of a request on a socket the application accepted, and the
// serve loop that chooses the application and service list, judges the
// request, rejects it or serves it for verification, and hands the rest to
// the application.
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/acceptor.h"
#include "network/association_parameters.h"
#include "network/network_status.h"
#include "network/service_lists.h"
#include "network/sessions.h"
#include "network/transport.h"
#include "network/upper_layer.h"

using qv::core::S;
using namespace qv::network;

namespace {

constexpr const char* kEchoApplicationTitle = "TARN_ECHO";
constexpr int kProcessRequestSeconds = 30;

// Where and how a wait listens: a listen port (-1 the default) with an
// optional address, or a socket the application has already accepted.
struct WaitSource {
  int port = -1;
  const char* address = nullptr;
  int socket = kNoSocket;
  bool socketGiven = false;
  const SecureSocketFunctions* secure = nullptr;
  void* secureContext = nullptr;
};

// Opens a listen port on each call and waits for one TCP connection on it. On success the caller
// gets the bare socket to pass later to QV_Process_Association_Request, and the transport record
// is closed.
StatusCode AwaitConnection(int timeoutSeconds, int port, const char* address, int* socket) {
  constexpr const char* kName = "AwaitConnection";
  if (socket == nullptr) return QV_NULL_POINTER_PARAMETER;
  ListenPortObj* listenPort = nullptr;
  if (TL_Open_Listen_Port(port, address, &listenPort) != kTransportOk) return QV_SYSTEM_ERROR;
  TCPObj* transport = nullptr;
  const int status =
      TL_Wait_For_Connection(&transport, timeoutSeconds, listenPort->socket, kNoSocket, 0);
  if (status == kTransportOk) {
    // The socket is the application's now; the record goes.
    *socket = transport->socket;
    // The record's socket is cleared before the record is closed, so the socket handed out in
    // *socket stays with the application.
    transport->socket = kNoSocket;
    TL_Close_Transport(transport);
    return QV_NORMAL_COMPLETION;
  }
  // Every failed wait closes the record too, and the transport status is then mapped to a library
  // status; any status not listed is logged and reported as an aborted negotiation.
  TL_Close_Transport(transport);
  switch (status) {
    case kTransportNothingArrived:
      return QV_TIMEOUT;
    case kDulInterrupted:
      return QV_SYSTEM_CALL_INTERRUPTED;
    case kDulNullAbortCode:
      return QV_UNKNOWN_HOST_CONNECTED;
    default:
      QVlog_Function(kName, QV_LOG_ERROR, "TL_Wait_For_Connection failed. Error %d", status);
      return QV_NEGOTIATION_ABORTED;
  }
}

// One request: 2001 (the handle in *out), 2012 nothing arrived, 2018
// interrupted, 2005 any other failure.
int WaitForAssociation(AssocParmsObj* parameters, const WaitSource& source, int timeoutSeconds,
                       AssocObj** out) {
  // The largest PDU the library accepts comes from the PDU_MAXIMUM_LENGTH setting, and the
  // source's socket flag goes in as 1 or 0.
  const int status = DUL_wait_for_associate_RQ(
      timeoutSeconds, source.port, source.address,
      qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH), parameters, out,
      source.socket, source.socketGiven ? 1 : 0, source.secure, source.secureContext);
  switch (status) {
    case kDulNormal:
      return kNetAssociationReceived;
    case kDulNoAssociation:
      return kNetAssociationNotReceived;
    case kDulInterrupted:
      return kNetSystemCallInterrupted;
    default:
      QVlog_Function("WaitForAssociation", QV_LOG_ERROR, "WaitForAssociation failed. Error %d (%s)",
                     status, DUL_status_text(status));
      return kNetDulProviderAbort;
  }
}

// Turns a failed wait back into a library status. Only a provider abort and an interruption have
// codes of their own, so "nothing arrived" becomes QV_TIMEOUT.
StatusCode waitFailure(int status) {
  if (status == kNetDulProviderAbort) return QV_NEGOTIATION_ABORTED;
  if (status == kNetSystemCallInterrupted) return QV_SYSTEM_CALL_INTERRUPTED;
  return QV_TIMEOUT;
}

// Matches only the all-upper or all-lower suffix. For example, "STORE_ECHO" (length 10) compares
// "_ECHO" from offset 5 and matches; "STORE_Echo" and the four-letter "ECHO" do not.
bool endsInEcho(const char* title) {
  const std::size_t length = std::strlen(title);
  return length >= 5 && (std::strcmp(title + length - 5, "_ECHO") == 0 ||
                         std::strcmp(title + length - 5, "_echo") == 0);
}

// The application and service list of a request (no application asked
// for); `skipTitleCheck` for a "_ECHO" title served by the built-in
// verification application.
qv::core::HeldApplication chooseApplication(const char* calledTitle, const char* requestedList,
                                            const char** list, bool* skipTitleCheck) {
  *list = requestedList;
  *skipTitleCheck = false;
  // A registered title wins. If that application is the verification one, its own service list
  // replaces the one asked for.
  if (qv::core::HeldApplication named = QVI_FindAppObjByTitle(calledTitle)) {
    if (std::strcmp(named->title, kEchoApplicationTitle) == 0) *list = kEchoServiceListName;
    return named;
  }
  // An unregistered title ending in "_ECHO" goes to the verification application only if it is
  // registered; otherwise it falls through to the first user application.
  if (endsInEcho(calledTitle)) {
    if (qv::core::HeldApplication echo = QVI_FindAppObjByTitle(kEchoApplicationTitle)) {
      *list = kEchoServiceListName;
      *skipTitleCheck = true;
      // If the caller already asked for the verification list, the first user application takes
      // the request, still with that list and with the title check skipped.
      if (std::strcmp(requestedList, kEchoServiceListName) == 0) return QVI_FirstUserAppObj();
      return echo;
    }
  }
  return QVI_FirstUserAppObj();
}

// An association whose only accepted context is verification, for a list
// without the verification service: the library serves it.
bool verificationOnly(const SesObj& session) {
  // The list must lack the verification service, and exactly one context must have been accepted.
  // For example, a request whose only accepted context names verification, under a storage-only
  // list, returns true.
  if (session.validContextCount != 1 || session.serviceList == nullptr ||
      session.serviceList->hasVerification != 0) {
    return false;
  }
  const SopObj* verification = QVI_FindServiceByName(kVerificationServiceName);
  return verification != nullptr && session.validContexts[0]->serviceNumber == verification->number;
}

void logAutomaticRejection(const AssocParmsObj& parameters, const char* reason) {
  QVlog(QV_LOG_T4, "Validate Association failed:");
  QVlog(QV_LOG_T4, "  %s", reason);
  QVlog(QV_LOG_WARNING, "Association automatically rejected:");
  QVlog(QV_LOG_WARNING, "  %s", reason);
  // The calling address and title are logged only when T3 logging is off; the address text is
  // added in parentheses only when it is non-empty.
  if (!qv::core::logLevelActive(QV_LOG_T3)) {
    if (parameters.remoteAddressText[0] != '\0') {
      QVlog(QV_LOG_WARNING, "  Calling_presentation_address: %s (%s)", parameters.callingHostName,
            parameters.remoteAddressText);
    } else {
      QVlog(QV_LOG_WARNING, "  Calling_presentation_address: %s", parameters.callingHostName);
    }
    QVlog(QV_LOG_WARNING, "  Calling_application_title: %s", parameters.callingAETitle);
  }
}

// Handed returns the IDs to the caller. Rejected and Echo go back to waiting unless in process
// mode. NoMemory ends the call with QV_SYSTEM_ERROR, and it is also the outcome when no
// application could be chosen.
enum class Outcome { Handed, Rejected, Echo, NoMemory };

// Steps after a request arrived: the session made, judged, and rejected,
// served for verification, or handed out (*associationId).
Outcome judgeRequest(AssocParmsObj* parameters, AssocObj* handle, AppObj* app, const char* listName,
                     bool skipTitleCheck, bool processMode, int* associationId) {
  SesObj* session = nullptr;
  // The session does not own the handle or the parameters yet, so a failed makeSession drops the
  // association and frees both here.
  const int id = makeSession(parameters, 0, &session);
  if (id < 0) {
    (void)DUL_drop_association(handle);
    Destroy_Association_Handle(&handle);
    freeAssociationParameters(parameters);
    return Outcome::NoMemory;
  }
  {
    // The handle is tied to the session under the session table lock, and it is marked busy in the
    // same step.
    qv::core::LockGuard tableGuard(S.sesObjSemaphore);
    session->association = handle;
    handle->busy = 1;  // until the association is handed out or served
  }
  session->processMode = processMode ? 1 : 0;
  session->requestPending = 1;
  session->serviceList = QVI_AcquireServiceList(listName);
  char reason[kReasonCapacity] = "";
  // A list that cannot be acquired counts as a system error. It takes the same path as a judged
  // rejection, with the reason left empty.
  const int judged = session->serviceList == nullptr
                         ? kNetSystemError
                         : ValidateAssociationRequest(*session, *app, reason, skipTitleCheck);
  if (judged != kNetAcceptableAssociation) {
    logAutomaticRejection(*parameters, reason);
    FreeSession(session);
    return Outcome::Rejected;
  }
  if (!enterSession(session, app, handle)) {
    AbortAndFreeSession(session);
    return Outcome::NoMemory;
  }
  session->maxOpsInvoked = parameters->maxOpsInvoked;
  session->maxOpsPerformed = parameters->maxOpsPerformed;
  // Verification-only associations are never handed to the application. They run on their own
  // thread only outside process mode, with AUTO_ECHO_SUPPORT on and when the thread starts;
  // otherwise this call serves them before returning.
  if (verificationOnly(*session)) {
    if (processMode || !qv::core::boolSetting(qv::core::BoolSetting::AUTO_ECHO_SUPPORT) ||
        !StartEchoSessionThread(session)) {
      HandleEchoSession(session);
    }
    return Outcome::Echo;
  }
  // A failure to end the network call is reported as a rejection, so outside process mode the wait
  // goes on.
  if (EndNetworkCall(session) != QV_NORMAL_COMPLETION) return Outcome::Rejected;
  *associationId = id;
  return Outcome::Handed;
}

// Runs the checks in a fixed order: library started, output pointers, at least one user
// application, the application asked for, then a non-empty configured list. Both outputs are -1
// after the pointer check, so any later failure leaves them at -1.
StatusCode ServeAssociationRequest(const char* listName, int timeoutSeconds, int applicationId,
                                   int* applicationOut, int* associationOut, WaitSource source,
                                   bool processMode) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (applicationOut == nullptr || associationOut == nullptr || listName == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  *applicationOut = -1;
  *associationOut = -1;
  if (!QVI_FirstUserAppObj()) return QV_NO_APPLICATIONS_REGISTERED;
  // The application asked for is held for the whole wait, the one chosen
  // for a request until it is handed out: a release meanwhile leaves the
  // session without an application (enterSession).
  qv::core::HeldApplication given;
  // -1 means no application is asked for; each request then picks its own through
  // chooseApplication.
  if (applicationId != -1) {
    given = QVI_FindAppObj(applicationId);
    if (!given) return QV_INVALID_APPLICATION_ID;
  }
  if (listName[0] == '\0') return QV_INVALID_SERVICE_LIST_NAME;
  if (QVI_GetServiceNumbers(listName) == nullptr) {
    QVlog(QV_LOG_ERROR, "Service List \"%s\" is not configured", listName);
    return QV_INVALID_SERVICE_LIST_NAME;
  }
  // The start time bounds the total wait across requests that are rejected and waited past.
  const uint64_t started = qv::core::processClockMs();
  int timeLeft = timeoutSeconds;
  // Each pass waits for one request. Only a handed-out association, a wait failure, a system
  // error, or any outcome in process mode leaves the loop.
  for (;;) {
    AssocParmsObj* parameters = newAssociationParameters();
    if (parameters == nullptr) return QV_SYSTEM_ERROR;
    AssocObj* handle = nullptr;
    const int waited = WaitForAssociation(parameters, source, timeLeft, &handle);
    if (waited != kNetAssociationReceived) {
      freeAssociationParameters(parameters);
      return waitFailure(waited);
    }
    // The application asked for was released on another thread during the
    // wait: no association is handed out for it.
    if (given && given->released.load()) {
      (void)DUL_drop_association(handle);
      Destroy_Association_Handle(&handle);
      freeAssociationParameters(parameters);
      return QV_INVALID_APPLICATION_ID;
    }
    // With an application given, the caller's list is used unchanged and no "_ECHO" redirection
    // happens.
    const char* chosenList = listName;
    bool skipTitleCheck = false;
    qv::core::HeldApplication chosen;
    AppObj* app = given.get();
    if (app == nullptr) {
      chosen = chooseApplication(parameters->calledAETitle, listName, &chosenList, &skipTitleCheck);
      app = chosen.get();
    }
    int associationId = -1;
    // With no application, judgeRequest is skipped, so the handle and parameters are still live
    // and are released in the NoMemory case below.
    const Outcome outcome = app == nullptr
                                ? Outcome::NoMemory
                                : judgeRequest(parameters, handle, app, chosenList, skipTitleCheck,
                                               processMode, &associationId);
    switch (outcome) {
      case Outcome::Handed:
        *applicationOut = app->appId;
        *associationOut = associationId;
        return QV_NORMAL_COMPLETION;
      case Outcome::NoMemory:
        // When an application existed, judgeRequest has already disposed of the request, so
        // nothing is freed twice.
        if (app == nullptr) {
          (void)DUL_drop_association(handle);
          Destroy_Association_Handle(&handle);
          freeAssociationParameters(parameters);
        }
        return QV_SYSTEM_ERROR;
      case Outcome::Echo:
        // Process mode serves exactly one request, so a served verification ends the call as
        // closed.
        if (processMode) return QV_ASSOCIATION_CLOSED;
        break;  // the wait goes on with the same time
      case Outcome::Rejected:
        if (processMode) return QV_ASSOCIATION_REJECTED;
        // For example, with a 60-second timeout and a rejection 25.4 s in, the seconds spent
        // truncate to 25 and the next wait gets 35. A timeout of zero or less leaves the wait time
        // as it was.
        if (timeoutSeconds > 0) {
          const uint64_t spent = (qv::core::processClockMs() - started) / 1000;
          if (spent >= static_cast<uint64_t>(timeoutSeconds)) return QV_TIMEOUT;
          timeLeft = timeoutSeconds - static_cast<int>(spent);
        }
        break;
    }
    // Only the first request may come on a socket the application gave.
    source.socketGiven = false;
    // Later passes fall back to the port and address in the source, or to the default listen port.
    source.socket = kNoSocket;
  }
}

// A missing structure and a structure missing any of its four callbacks give different statuses.
StatusCode checkSecure(const SecureSocketFunctions* secure) {
  if (secure == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (secure->SS_Establish == nullptr || secure->SS_Read == nullptr ||
      secure->SS_Write == nullptr || secure->SS_Close == nullptr) {
    return QV_NULL_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

// The secure callbacks are checked only when present, and the port must be positive. The chosen
// application's ID is discarded; only the association ID reaches the caller.
StatusCode waitOnPort(const char* listName, int timeoutSeconds, int applicationId, int port,
                      const char* address, int* associationId, const SecureSocketFunctions* secure,
                      void* secureContext) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (secure != nullptr) {
    const StatusCode complete = checkSecure(secure);
    if (complete != QV_NORMAL_COMPLETION) return complete;
  }
  if (port <= 0) return QV_INVALID_PORT_NUMBER;
  int applicationOut = -1;
  WaitSource source;
  source.port = port;
  source.address = address;
  source.secure = secure;
  source.secureContext = secureContext;
  return ServeAssociationRequest(listName, timeoutSeconds, applicationId, &applicationOut,
                                 associationId, source, false);
}

// The application's socket is served in process mode for one request, with a fixed 30-second limit
// and no application asked for.
StatusCode processRequest(int socket, const char* listName, int* applicationId, int* associationId,
                          const SecureSocketFunctions* secure, void* secureContext) {
  WaitSource source;
  source.socket = socket;
  source.socketGiven = true;
  source.secure = secure;
  source.secureContext = secureContext;
  return ServeAssociationRequest(listName, kProcessRequestSeconds, -1, applicationId, associationId,
                                 source, true);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Wait_For_Connection(int timeout, int* socket) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A port of -1 asks for the default listen port.
  return AwaitConnection(timeout, -1, nullptr, socket);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Connection_On_Port(int timeout, int port,
                                                               int* socket) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Unlike the plain wait, an explicit port must be positive.
  if (port <= 0) return QV_INVALID_PORT_NUMBER;
  return AwaitConnection(timeout, port, nullptr, socket);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Connection_On_Address(int timeout, int port,
                                                                  const char* address,
                                                                  int* socket) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (port <= 0) return QV_INVALID_PORT_NUMBER;
  return AwaitConnection(timeout, port, address, socket);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Process_Association_Request(int socket, const char* serviceList,
                                                               int* applicationId,
                                                               int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  // The started check is left to ServeAssociationRequest, which returns QV_LIBRARY_NOT_INITIALIZED
  // itself.
  return processRequest(socket, serviceList, applicationId, associationId, nullptr, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Process_Secure_Association_Request(
    int socket, const char* serviceList, int* applicationId, int* associationId,
    SecureSocketFunctions* secure, void* secureContext) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // In the secure form the callbacks are required, so a null structure fails here instead of
  // running without them.
  const StatusCode complete = checkSecure(secure);
  if (complete != QV_NORMAL_COMPLETION) return complete;
  return processRequest(socket, serviceList, applicationId, associationId, secure, secureContext);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Association(const char* serviceList, int timeout,
                                                        int* applicationId,
                                                        int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  // An empty source listens on the default port, with no socket given and no secure callbacks.
  return ServeAssociationRequest(serviceList, timeout, -1, applicationId, associationId,
                                 WaitSource{}, false);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Association_On_Port(const char* serviceList,
                                                                int timeout, int applicationId,
                                                                int port, int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  return waitOnPort(serviceList, timeout, applicationId, port, nullptr, associationId, nullptr,
                    nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Association_On_Address(const char* serviceList,
                                                                   int timeout, int applicationId,
                                                                   int port, const char* address,
                                                                   int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  return waitOnPort(serviceList, timeout, applicationId, port, address, associationId, nullptr,
                    nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Secure_Association(const char* serviceList, int timeout,
                                                               int* applicationId,
                                                               int* associationId,
                                                               SecureSocketFunctions* secure,
                                                               void* secureContext) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const StatusCode complete = checkSecure(secure);
  if (complete != QV_NORMAL_COMPLETION) return complete;
  WaitSource source;
  source.secure = secure;
  source.secureContext = secureContext;
  return ServeAssociationRequest(serviceList, timeout, -1, applicationId, associationId, source,
                                 false);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Secure_Association_On_Port(
    const char* serviceList, int timeout, int applicationId, int port, int* associationId,
    SecureSocketFunctions* secure, void* secureContext) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const StatusCode complete = checkSecure(secure);
  if (complete != QV_NORMAL_COMPLETION) return complete;
  // waitOnPort checks the callbacks again; they have already passed here, so that check cannot
  // fail.
  return waitOnPort(serviceList, timeout, applicationId, port, nullptr, associationId, secure,
                    secureContext);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Wait_For_Secure_Association_On_Address(
    const char* serviceList, int timeout, int applicationId, int port, const char* address,
    int* associationId, SecureSocketFunctions* secure, void* secureContext) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const StatusCode complete = checkSecure(secure);
  if (complete != QV_NORMAL_COMPLETION) return complete;
  return waitOnPort(serviceList, timeout, applicationId, port, address, associationId, secure,
                    secureContext);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

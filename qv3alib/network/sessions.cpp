// Sessions: making, finding for queries, and every way a session ends.
#include "network/sessions.h"
#include "core/library_calls.h"

#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/association_parameters.h"
#include "network/negotiation_info.h"
#include "network/network_status.h"
#include "network/service_lists.h"
#include "network/transport.h"
#include "network/upper_layer.h"
#include "network/upper_layer_internal.h"
#include "qv3msg.h"

using qv::core::LockGuard;
using qv::core::PoolId;
using qv::core::S;
using namespace qv::network;

namespace {

// The reference is cleared, so a second call, or a call for a list that was never made, does
// nothing.
void freeMessageList(CObList*& list) {
  if (list == nullptr) return;
  while (list->count > 0) {
    // Each node's data goes back to the sent/received message pool before the list itself is
    // deleted.
    QVI_PoolFree(&qv::core::pool(PoolId::SentRcvMsgObj), QVI_ListRemoveHead(list));
  }
  QVI_ListDelete(list);
  list = nullptr;
}

void freeValidContexts(SesObj& session) {
  for (int i = 0; i < session.validContextCount; ++i) {
    qv::core::poolDelete(PoolId::ContextObj, session.validContexts[i]);
  }
  QVI_Free(session.validContexts);
  session.validContexts = nullptr;
  // The count is reset with the array, so a repeated call frees nothing twice.
  session.validContextCount = 0;
}

// Takes the session off its application's list (caller holds
// S.sesObjSemaphore).
void detachFromApplication(SesObj& session) {
  if (session.app == nullptr) return;
  // Taken inside the table lock, in the order sessions.h sets. A session that the release already
  // removed has no app and returns above.
  LockGuard guard(session.app->associationLock);
  if (session.app->associations != nullptr) {
    if (CNode* node = QVI_ListFind(session.app->associations, &session, nullptr)) {
      QVI_ListRemoveAt(session.app->associations, node);
    }
  }
  session.app = nullptr;
}

}  // namespace

namespace qv::network {

int makeSession(AssocParmsObj* parameters, int isRequester, SesObj** out) {
  *out = nullptr;
  SesObj* session = nullptr;
  const int id = QVI_newSesObj(&session);
  if (id < 0) return -1;
  session->lock = QVI_GetSyncObject();
  session->sentMessages = QVI_ListNew();
  session->receivedMessages = QVI_ListNew();
  session->maxOpsInvoked = session->maxOpsPerformed = kNoWindow;
  session->isRequester = isRequester;
  // All three are made before one check, so the cleanup below handles any subset that failed.
  if (session->lock == nullptr || session->sentMessages == nullptr ||
      session->receivedMessages == nullptr) {
    freeMessageList(session->sentMessages);
    freeMessageList(session->receivedMessages);
    QVI_ReleaseSyncObject(session->lock);
    QVI_releaseSesObj(id);
    return -1;
  }
  {
    // The session is in the table once QVI_newSesObj returns, so parms is written under the table
    // lock.
    LockGuard tableGuard(S.sesObjSemaphore);
    session->parms = parameters;
  }
  *out = session;
  return id;
}

bool enterSession(SesObj* session, AppObj* app, AssocObj* association) {
  // Published under the table lock: from now on network calls may mark the
  // session and the application's release may end it.
  hookApplicationRelease();
  LockGuard tableGuard(S.sesObjSemaphore);
  session->association = association;
  // Released while the call entering the session was under way: the
  // session stays that call's, without an application, as one the release
  // detached would.
  if (app->released.load()) return true;
  LockGuard guard(app->associationLock);
  // The application's list is made on first use.
  if (app->associations == nullptr) app->associations = QVI_ListNew();
  if (app->associations == nullptr || QVI_ListAddTail(app->associations, session) == nullptr) {
    return false;
  }
  session->app = app;
  return true;
}

int newSession(AppObj* app, AssocObj* association, AssocParmsObj* parameters, int isRequester,
               SesObj** out) {
  *out = nullptr;
  SesObj* session = nullptr;
  // Parameters are passed only after entry succeeds, so a failed entry cannot free the caller's
  // parameters.
  const int id = makeSession(nullptr, isRequester, &session);
  if (id < 0) return -1;
  if (!enterSession(session, app, association)) {
    {
      LockGuard tableGuard(S.sesObjSemaphore);
      // FreeSession would otherwise drop and destroy the caller's handle. Clearing it keeps the -1
      // result "nothing taken over".
      session->association = nullptr;  // not taken over
    }
    FreeSession(session);
    return -1;
  }
  {
    LockGuard tableGuard(S.sesObjSemaphore);
    session->parms = parameters;
  }
  *out = session;
  return id;
}

qv::core::HeldApplication holdApplicationOf(const SesObj* session) {
  // Read under the table lock, because a release on another thread clears session->app under that
  // same lock.
  LockGuard tableGuard(S.sesObjSemaphore);
  return qv::core::holdApplication(session->app);
}

SessionQuery::SessionQuery(int associationId) {
  LockGuard tableGuard(S.sesObjSemaphore);
  SesObj* found = QVI_FindSesObj(associationId, 0, 0, nullptr);
  // A session being freed has ending set under this lock, so it is never handed to a query.
  if (found == nullptr || found->ending != 0) return;
  // Locked before the table lock is dropped. FreeSession frees the message lists and the lock only
  // after taking this lock, so the session outlives the query.
  QVI_EnterSemaphore(found->lock);
  session_ = found;
}

SessionQuery::~SessionQuery() {
  if (session_ != nullptr) QVI_LeaveSemaphore(session_->lock);
}

namespace {

void releaseApplicationRecords(AppObj* app) {
  releaseApplicationSessions(app);
  // Sessions are handled first, then the negotiation records under their own lock.
  LockGuard guard(app->negotiationLock);
  freeNegotiationList(app);
}

}  // namespace

void hookApplicationRelease() {
  qv::core::setApplicationReleaseHook(releaseApplicationRecords);
}

bool requestAbort(int associationId) {
  LockGuard tableGuard(S.sesObjSemaphore);
  SesObj* session = QVI_FindSesObj(associationId, 0, 0, nullptr);
  // Fails for a session without a handle, such as one made by makeSession and not yet entered.
  if (session == nullptr || session->ending != 0 || session->association == nullptr) return false;
  AssocObj* association = session->association;
  // Only flags are set here. The thread that owns the session sends the abort.
  if (association->transport != nullptr) association->transport->abortFlag = 1;
  association->abortRequested = 1;
  return true;
}

void releaseApplicationSessions(AppObj* app) {
  for (;;) {
    int id = -1;
    {
      // One session at a time is removed under both locks. The locks are dropped before freeing,
      // because FreeSession takes the table lock itself.
      LockGuard tableGuard(S.sesObjSemaphore);
      LockGuard guard(app->associationLock);
      if (app->associations == nullptr || app->associations->count == 0) break;
      auto* session = static_cast<SesObj*>(QVI_ListRemoveHead(app->associations));
      session->app = nullptr;
      id = session->associationId;
    }
    // A session busy in another thread stays, detached, until that thread
    // closes or aborts it.
    int busy = 0;
    // A session busy elsewhere is not found here, so it is left to its thread.
    if (SesObj* session = QVI_FindSesObj(id, 1, 0, &busy)) AbortAndFreeSession(session);
  }
  LockGuard tableGuard(S.sesObjSemaphore);
  LockGuard guard(app->associationLock);
  if (app->associations != nullptr) {
    QVI_ListDelete(app->associations);
    app->associations = nullptr;
  }
}

}  // namespace qv::network

void FreeAssociationParameters(SesObj* session) {
  if (session == nullptr) return;
  LockGuard guard(session->lock);
  freeAssociationParameters(session->parms);
}

void FreeSession(SesObj* session) {
  if (session == nullptr) return;
  {
    LockGuard tableGuard(S.sesObjSemaphore);
    // Set first, so SessionQuery and requestAbort stop finding the session while it is being torn
    // down.
    session->ending = 1;
  }
  if (checkHandle(session->association) == kDulNormal)
    (void)DUL_drop_association(session->association);
  FreeAssociationParameters(session);
  freeValidContexts(*session);
  if (session->serviceList != nullptr) {
    // Releasing the hold lets QV_FreeServiceList free the list once no session uses it.
    QVI_ReleaseServiceList(session->serviceList);
    session->serviceList = nullptr;
  }
  AssocObj* handle = nullptr;
  {
    LockGuard tableGuard(S.sesObjSemaphore);
    // The detach and the removal of the handle happen under one table lock, so requestAbort never
    // sees a session with an app but without its handle.
    detachFromApplication(*session);
    handle = session->association;
    session->association = nullptr;
  }
  {
    // Waits for any SessionQuery still holding the session's lock before the lists go.
    LockGuard guard(session->lock);
    freeMessageList(session->sentMessages);
    freeMessageList(session->receivedMessages);
  }
  QVI_ReleaseSyncObject(session->lock);
  QVI_releaseSesObj(session->associationId);
  // The handle is destroyed last, after the ID is back in the table.
  Destroy_Association_Handle(&handle);
}

void AssocAbort(AssocObj* association) {
  if (checkHandle(association) != kDulNormal) return;
  const int status = DUL_abort_request(association);
  // A failed abort is logged, but the handle is still dropped below.
  if (status != kDulNormal) {
    QVlog_Function("AssocAbort", QV_LOG_ERROR, "DUL_abort_request failed. Error %d (%s)", status,
                   DUL_status_text(status));
  }
  // Checked again because the abort request may already have left the handle unusable.
  if (checkHandle(association) == kDulNormal) (void)DUL_drop_association(association);
}

void AbortAndFreeSession(SesObj* session) {
  if (session == nullptr) return;
  AssocAbort(session->association);
  FreeSession(session);
}

int AssocClose(AssocObj* association) {
  // An unusable handle counts as already closed.
  if (checkHandle(association) != kDulNormal) return QV_NORMAL_COMPLETION;
  const int status = DUL_release_request(association);
  if (status == kDulPeerRequestedRelease && checkHandle(association) == kDulNormal &&
      (association->state == 9 || association->state == 10)) {
    // Both sides asked at once: each answers the other before closing, so
    // neither loses its release.
    const int finished = DUL_finish_release_collision(association);
    if (finished != kDulReleaseConfirmed) {
      QVlog_Function("AssocClose", finished == kDulAbortRequested ? QV_LOG_INFO : QV_LOG_WARNING,
                     "Release collision not completed. Error %d (%s)", finished,
                     DUL_status_text(finished));
    }
    // Aborted by another thread meanwhile: no release took place.
    if (finished == kDulAbortRequested) return kNetReleaseAssociationError;
  }
  // A peer release request or arriving P-DATA also count as a completed release here.
  if (status == kDulReleaseConfirmed || status == kDulPeerRequestedRelease ||
      status == kDulPdataArrived) {
    if (checkHandle(association) == kDulNormal) (void)DUL_drop_association(association);
    return QV_NORMAL_COMPLETION;
  }
  // An abort from another thread is expected, so it is logged at info level rather than as an
  // error.
  QVlog_Function("AssocClose", status == kDulAbortRequested ? QV_LOG_INFO : QV_LOG_ERROR,
                 "DUL_release_request failed. Error %d (%s)", status, DUL_status_text(status));
  return kNetReleaseAssociationError;
}

int EndNetworkCall(SesObj* session) {
  {
    LockGuard tableGuard(S.sesObjSemaphore);
    AssocObj* association = session->association;
    // With no pending abort, the call just clears its busy mark and the session stays.
    if (association == nullptr || association->abortRequested == 0) {
      if (association != nullptr) association->busy = 0;
      return QV_NORMAL_COMPLETION;
    }
    // Another thread's abort (its flag stays set: the A-ABORT goes out
    // without waiting, and so does the close).
    if (abortRequested(association->transport)) countRequestedAbort();
  }
  // After this the session is freed, so a caller that gets QV_ASSOCIATION_ABORTED must not touch
  // it.
  AbortAndFreeSession(session);
  return QV_ASSOCIATION_ABORTED;
}

extern "C" QV_EXPORT StatusCode QV_Close_Association(int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (associationId == nullptr) return QV_NULL_POINTER_PARAMETER;
  int busy = 0;
  SesObj* session = QVI_FindSesObj(*associationId, 1, 0, &busy);
  if (session == nullptr) {
    if (busy == 0) return QV_INVALID_ASSOCIATION_ID;
    QVlog_Function("QV_Close_Association", QV_LOG_ERROR,
                   "Assoc ID (%d): Function call made when another thread was accessing network",
                   *associationId);
    return QV_SYSTEM_ERROR;
  }
  // The session is freed whatever the release returns. Any release failure is reported as
  // QV_ASSOCIATION_ABORTED.
  const int closed = AssocClose(session->association);
  FreeSession(session);
  *associationId = -1;
  return closed == QV_NORMAL_COMPLETION ? QV_NORMAL_COMPLETION : QV_ASSOCIATION_ABORTED;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Abort_Association(int* associationId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (associationId == nullptr) return QV_NULL_POINTER_PARAMETER;
  int busy = 0;
  SesObj* session = QVI_FindSesObj(*associationId, 1, 1, &busy);
  if (session != nullptr) {
    AbortAndFreeSession(session);
  } else if (busy == 0) {
    return QV_INVALID_ASSOCIATION_ID;
  }
  *associationId = -1;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // No exception crosses the C boundary. Each is turned into a status code.
  return qv::core::statusOfEscapedException(__func__);
}

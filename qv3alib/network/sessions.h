// Sessions: the library's record of one association, from its making in the
// open or serve path to its end by close, abort (also asked for from another
// thread), a failed negotiation, a pending abort found at the end of a
// network call, or the release of its application.
//
// Lock order: S.sesObjSemaphore before an application's association-list
// lock and before a session's lock; the session lock is otherwise taken
// alone.  A session found under S.sesObjSemaphore with `ending` clear stays
// alive while its lock is held.
#pragma once

#include "core/identifiers.h"
#include "network/association_records.h"

namespace qv::network {

// Makes a session for an association handle and its parameters (both then
// owned by the session) and enters it in its application's list.  The new
// association ID, or -1 without memory (nothing taken over).
int newSession(AppObj* app, AssocObj* association, AssocParmsObj* parameters, int isRequester,
               SesObj** out);

// The two halves of newSession for the open path, which needs the ID before
// the association exists.  makeSession: a session with its ID, lock and
// message lists, owning `parameters`, in the session table but in no
// application's list and without a handle (no network call can mark it);
// -1 without memory (nothing taken over; FreeSession ends it otherwise).
int makeSession(AssocParmsObj* parameters, int isRequester, SesObj** out);
// Gives the session its handle (owned from now on, also on failure) and
// enters it in the application's list; false without memory.  An
// application released meanwhile (the caller holds it) gets no session: this
// one stays without an application, the caller's until it closes or aborts it.
[[nodiscard]] bool enterSession(SesObj* session, AppObj* app, AssocObj* association);

// The session's application, held for the call that has marked the session
// busy: the call uses it throughout, also after a release on another thread
// detached the session.  Empty when the session has no application.
qv::core::HeldApplication holdApplicationOf(const SesObj* session);

// Finds a session for a query (no busy mark) and holds its lock until the
// guard ends: session() is NULL for an unknown or ending association.
class SessionQuery {
 public:
  explicit SessionQuery(int associationId);
  ~SessionQuery();
  SessionQuery(const SessionQuery&) = delete;
  SessionQuery& operator=(const SessionQuery&) = delete;
  SesObj* session() const { return session_; }

 private:
  SesObj* session_ = nullptr;
};

// Asks for the association's abort as QV_Abort_Association does for one
// busy in another thread, whether or not a call is under way: the flag
// ends the owner's current wait or the first of its next call, and the
// owner carries the abort out without waiting on the peer.  The caller
// never carries it out itself.  False when the association is gone.
bool requestAbort(int associationId);

// The network half of an application's release: aborts and frees each of
// its sessions (one busy in another thread is only detached).
void releaseApplicationSessions(AppObj* app);
// Has the application's release come to the network (its sessions, then
// its negotiation records): called before the network first enters either
// in an application.
void hookApplicationRelease();

}  // namespace qv::network

// Frees the session with everything it owns, its ID and its handle.
void FreeSession(SesObj* session);
// Aborts the association, then frees the session.
void AbortAndFreeSession(SesObj* session);
// Frees the negotiation's parameters (under the session lock).
void FreeAssociationParameters(SesObj* session);
// Ends a network call that marked the association busy: 1, or 4001 when
// another thread asked for an abort meanwhile (the session is then gone).
int EndNetworkCall(SesObj* session);
// Releases the association: 1 (also for an invalid handle), or 2017.
int AssocClose(AssocObj* association);
// Aborts the association and drops the handle.
void AssocAbort(AssocObj* association);

// Identifier tables: integers handed to applications for registered
// applications, associations and objects, mapped back to their records.
//
// Applications get 1000-31000, associations 10000 up, objects 100 up; each
// table has its own lock, taken before pool locks and before the log lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "core/list.h"
#include "core/sync.h"

struct SesObj;

// A registered application.  Its registration holds the record from
// QV_Register_Application to QV_Release_Application, and every call that
// uses it holds it meanwhile (qv::core::HeldApplication): a release makes
// the identifier unknown at once, while the calls that hold the record go
// on with it as it was, callbacks included.  Whoever gives back the last
// hold, the release or the last such call, frees its callbacks, its locks
// and the record.
struct AppObj {
  int appId;
  char title[17];
  CObList* callbacks;        // value-callback registrations, under callbackLock
  CObList* associations;     // open associations, under associationLock
  CObList* negotiationInfo;  // extended negotiation entries, under negotiationLock
  SyncObject* callbackLock;
  SyncObject* associationLock;
  SyncObject* negotiationLock;
  std::atomic<int> holds;  // the registration's and the calls'
  // Set by the release (under S.sesObjSemaphore) before it ends the
  // application's sessions and frees its negotiation records: no session
  // enters the application after, and no negotiation record is added.
  std::atomic<bool> released;
};

namespace qv::core {

// One hold on an application record, given back when it ends.  Empty when
// the lookup found nothing.
class HeldApplication {
 public:
  HeldApplication() = default;
  // Takes over a hold already taken.
  explicit HeldApplication(AppObj* held) noexcept : app_(held) {}
  ~HeldApplication();
  HeldApplication(HeldApplication&& other) noexcept : app_(std::exchange(other.app_, nullptr)) {}
  HeldApplication& operator=(HeldApplication&& other) noexcept {
    std::swap(app_, other.app_);
    return *this;
  }
  HeldApplication(const HeldApplication&) = delete;
  HeldApplication& operator=(const HeldApplication&) = delete;
  AppObj* get() const { return app_; }
  AppObj* operator->() const { return app_; }
  explicit operator bool() const { return app_ != nullptr; }

 private:
  AppObj* app_ = nullptr;
};

// Another hold on a record the caller knows to be alive: one it holds, or
// the application a session names while S.sesObjSemaphore is held (the
// release detaches its sessions before it gives its own hold back).
HeldApplication holdApplication(AppObj* app);

}  // namespace qv::core

// Makes a record with its identifier and the registration's hold, entered
// in the table; the identifier, or -1.
int QVI_newAppObj(AppObj** app);
// The lookups hold what they find (a released application is not found).
[[nodiscard]] qv::core::HeldApplication QVI_FindAppObj(int appId);
[[nodiscard]] qv::core::HeldApplication QVI_FindAppObjByTitle(const char* title);
[[nodiscard]] qv::core::HeldApplication QVI_FirstUserAppObj();
// Takes the application out of the table, so that its identifier and title
// are unknown at once: true for the one call that did (the caller then
// gives the registration's hold back with QVI_DropAppObj).
bool QVI_releaseAppObj(int appId);
// Gives one hold back; the last frees the record with its callbacks and locks.
void QVI_DropAppObj(AppObj* app);

namespace qv::core {

// What QV_Release_Application has the network do once the application is
// out of the table and marked released: end its idle sessions, detach the
// busy ones and free its negotiation records.  The network sets it before it first
// enters a session or a negotiation record in any application (an
// application released before then has neither); the core calls nothing of
// the network itself.
using ApplicationReleaseHook = void (*)(AppObj* application);
void setApplicationReleaseHook(ApplicationReleaseHook hook);

}  // namespace qv::core

int QVI_newSesObj(SesObj** session);
// Finds a session; with a busy mark, marks the association busy for the
// calling thread.  When another thread holds it, returns NULL with
// *wasBusy = 1 (and records an abort request for the owner when asked).
SesObj* QVI_FindSesObj(int associationId, int busyMark, int abortRequest, int* wasBusy);
void QVI_releaseSesObj(int associationId);

namespace qv::core {

// The object table (messages, items, files, DICOMDIRs, structured-report
// items).  The object's own code allocates the record; these enter it with a
// new identifier, find it and remove it.  A removed record is given back
// only under S.msgObjSemaphore, or after its holder has taken and left that
// lock once, so that a walk under it never meets a record given back.  The
// table has its own short locks besides, one per
// group of seven buckets (an object's group follows from its identifier):
// none of these waits for a thread that holds S.msgObjSemaphore, and threads
// working on different objects seldom wait for each other.
int insertObject(void* record);
void* findObject(int id);
void removeObject(int id);
// Removes `count` objects, each under its own group.
void removeObjects(const int* ids, std::size_t count);
// Calls `visit` for every record in the table, holding the group of the
// buckets it walks (a walker holds S.msgObjSemaphore, so the records it
// finds are not given back meanwhile; records inserted or removed meanwhile
// may or may not be visited): `visit` takes no lock and calls none of the
// functions above.
void forEachObject(void (*visit)(void* record, void* context), void* context);

// The object counter back at its start (the state is built): identifiers
// restart from the first, and blocks threads took before are dropped.
void restartObjectIdentifiers();

// Test seams: set the identifier counters; how many calls hold the
// registered application `appId` besides its registration (-1 when it is
// unknown).
void setIdentifierCountersForTests(int applicationCounter, int associationCounter,
                                   int messageCounter);
int applicationCallHoldsForTests(int appId);

}  // namespace qv::core

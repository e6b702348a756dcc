// Identifier tables: integers handed to applications for registered
// applications, associations and objects, mapped back to their records.
//
// Applications get 1000-31000, associations 10000 up, objects 100 up; each
// table has its own lock, taken before pool locks and before the log lock.
#pragma once

#include <cstddef>

#include "core/list.h"
#include "core/sync.h"

struct SesObj;

// A registered application.
struct AppObj {
  int appId;
  char title[17];
  CObList* callbacks;        // value-callback registrations, under callbackLock
  CObList* associations;     // open associations, under associationLock
  CObList* negotiationInfo;  // extended negotiation entries, under negotiationLock
  SyncObject* callbackLock;
  SyncObject* associationLock;
  SyncObject* negotiationLock;
};

int QVI_newAppObj(AppObj** app);
AppObj* QVI_FindAppObj(int appId);
AppObj* QVI_FindAppObjByTitle(const char* title);
AppObj* QVI_FirstUserAppObj();
void QVI_releaseAppObj(int appId);

namespace qv::core {

// What QV_Release_Application has the network do once the application's
// callbacks are gone and before its locks and record go: end its sessions
// and free its negotiation records.  The network sets it before it first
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

// Test seams: set the identifier counters.
void setIdentifierCountersForTests(int applicationCounter, int associationCounter,
                                   int messageCounter);

}  // namespace qv::core

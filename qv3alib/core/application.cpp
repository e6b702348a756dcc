// Registering and releasing applications.
#include <atomic>
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/text_utils.h"
#include "qv3msg.h"

using qv::core::S;

namespace {

constexpr const char* kEchoTitle = "TARN_ECHO";

// Process-wide: it outlives resets, as the network's code does.  It and an
// application's released mark are written and read in sequential order: a
// release either finds the hook, or the network call that sets it finds
// the mark (and adds nothing to the application).
std::atomic<qv::core::ApplicationReleaseHook> gApplicationReleaseHook{nullptr};

int registerApplication(int* applicationId, const char* title) {
  if (applicationId == nullptr || title == nullptr) return QV_NULL_POINTER_PARAMETER;
  *applicationId = -1;
  const std::size_t length = std::strlen(title);
  if (length == 0 || length > 16) return QV_INVALID_LENGTH_FOR_TITLE;
  char trimmed[17];
  if (QVI_CopyTrimmed(title, trimmed, sizeof(trimmed)) != QV_NORMAL_COMPLETION ||
      trimmed[0] == '\0' || trimmed[0] == ' ') {
    return QV_INVALID_LENGTH_FOR_TITLE;
  }
  // The title check and the insert happen under one hold of the table lock,
  // and the record is complete before it can be found.
  qv::core::LockGuard guard(S.appObjSemaphore);
  if (QVI_FindAppObjByTitle(trimmed)) return QV_ALREADY_REGISTERED;
  AppObj* app = nullptr;
  const int id = QVI_newAppObj(&app);
  if (id < 0) return QV_SYSTEM_ERROR;
  std::memcpy(app->title, trimmed, sizeof(app->title));
  app->callbackLock = QVI_GetSyncObject();
  app->associationLock = QVI_GetSyncObject();
  app->negotiationLock = QVI_GetSyncObject();
  if (app->callbackLock == nullptr || app->associationLock == nullptr ||
      app->negotiationLock == nullptr) {
    (void)QVI_releaseAppObj(id);
    QVI_DropAppObj(app);  // frees the locks it has
    return QV_SYSTEM_ERROR;
  }
  *applicationId = id;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

namespace qv::core {

void setApplicationReleaseHook(ApplicationReleaseHook hook) {
  gApplicationReleaseHook.store(hook);
}

}  // namespace qv::core

extern "C" QV_EXPORT StatusCode QV_Register_Application(int* applicationId, const char* title) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  {
    // The built-in verification application takes the first identifier.  The
    // flag is read and cleared under the table lock, so that a concurrent
    // first registration cannot slip in before it.
    qv::core::LockGuard guard(S.appObjSemaphore);
    if (S.echoApplicationNotRegistered) {
      S.echoApplicationNotRegistered = 0;
      registerApplication(&S.echoApplicationID, kEchoTitle);
    }
  }
  return registerApplication(applicationId, title);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Release_Application(int* applicationId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (applicationId == nullptr) return QV_NULL_POINTER_PARAMETER;
  const qv::core::HeldApplication app = QVI_FindAppObj(*applicationId);
  if (!app || !QVI_releaseAppObj(app->appId)) return QV_INVALID_APPLICATION_ID;
  // The registration's hold, given back when the release ends: calls that
  // still hold the application (a read on a session the hook only
  // detached, an open or a wait under way) go on with it, and the last of
  // them frees it.
  const qv::core::HeldApplication registration(app.get());
  {
    // From here on no session enters the application: one entered before
    // is in its list, which the hook goes through.
    qv::core::LockGuard tableGuard(S.sesObjSemaphore);
    app->released.store(true);
  }
  if (const qv::core::ApplicationReleaseHook hook = gApplicationReleaseHook.load()) {
    hook(app.get());
  }
  if (applicationId == &S.echoApplicationID || *applicationId == S.echoApplicationID) {
    S.echoApplicationID = -1;
  }
  *applicationId = -1;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

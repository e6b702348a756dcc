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

// Process-wide: it outlives resets, as the network's code does.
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
  if (QVI_FindAppObjByTitle(trimmed) != nullptr) return QV_ALREADY_REGISTERED;
  AppObj* app = nullptr;
  const int id = QVI_newAppObj(&app);
  if (id < 0) return QV_SYSTEM_ERROR;
  std::memcpy(app->title, trimmed, sizeof(app->title));
  app->callbackLock = QVI_GetSyncObject();
  app->associationLock = QVI_GetSyncObject();
  app->negotiationLock = QVI_GetSyncObject();
  if (app->callbackLock == nullptr || app->associationLock == nullptr ||
      app->negotiationLock == nullptr) {
    QVI_ReleaseSyncObject(app->callbackLock);
    QVI_ReleaseSyncObject(app->associationLock);
    QVI_ReleaseSyncObject(app->negotiationLock);
    QVI_releaseAppObj(id);
    return QV_SYSTEM_ERROR;
  }
  *applicationId = id;
  return QV_NORMAL_COMPLETION;
}

// Frees the records of a list whose entries are pool records of one kind.
void freeRecordList(CObList*& list, qv::core::PoolId pool) {
  if (list == nullptr) return;
  while (list->count > 0) QVI_PoolFree(&qv::core::pool(pool), QVI_ListRemoveHead(list));
  QVI_ListDelete(list);
  list = nullptr;
}

}  // namespace

namespace qv::core {

void setApplicationReleaseHook(ApplicationReleaseHook hook) {
  gApplicationReleaseHook.store(hook, std::memory_order_release);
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
  AppObj* app = QVI_FindAppObj(*applicationId);
  if (app == nullptr) return QV_INVALID_APPLICATION_ID;
  {
    qv::core::LockGuard guard(app->callbackLock);
    freeRecordList(app->callbacks, qv::core::PoolId::CBObj);
  }
  if (const qv::core::ApplicationReleaseHook hook =
          gApplicationReleaseHook.load(std::memory_order_acquire)) {
    hook(app);
  }
  QVI_ReleaseSyncObject(app->callbackLock);
  QVI_ReleaseSyncObject(app->associationLock);
  QVI_ReleaseSyncObject(app->negotiationLock);
  QVI_releaseAppObj(app->appId);
  if (applicationId == &S.echoApplicationID || *applicationId == S.echoApplicationID) {
    S.echoApplicationID = -1;
  }
  *applicationId = -1;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

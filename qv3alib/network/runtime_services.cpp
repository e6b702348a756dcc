// Services built at run time (QV_NewService...), from which applications
// make proposed service lists, and their freeing.  The run-time service
// lock is held for each whole change, so a service's syntax list cannot be
// freed between its lookup and the service joining the list.
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/list_store.h"
#include "qv3msg.h"

using qv::core::S;

namespace qv::network {
namespace {

// Function names shown in the log lines of the two steps.
constexpr const char* kNewServiceInList = "NewServiceInList";
constexpr const char* kNewService = "NewService";

// Says whether `sopClass` holds a service name or a SOP class UID, choosing the lookup in
// newService.
enum class SopClassBy { Name, Uid };

// The parameters shared by the four QV_NewService exports. The variants without extended
// negotiation pass a null pointer and length 0.
struct NewServiceRequest {
  const char* serviceName;
  const char* sopClass;  // service name or SOP class UID
  SopClassBy by;
  const char* syntaxListName;  // NULL: the standard list
  int scuRole;
  int scpRole;
  const void* extInfo;
  int extInfoLength;
};

// The only role values accepted for either role; any other value gives QV_VALUE_OUT_OF_RANGE
// before the lock is taken.
bool validRole(int role) {
  return role == kRoleNo || role == kRoleYes || role == kRoleNotSelected;
}

// Accepts null. It frees the entry's own allocations through freeServiceEntryBytes before the
// entry itself.
void freeEntry(ServiceEntry* entry) {
  if (entry == nullptr) return;
  freeServiceEntryBytes(entry);
  QVI_Free(entry);
}

// The entry of a new run-time service; a status other than 1 leaves *out NULL.
int newService(const NewServiceRequest& request, ServiceEntry** out) {
  *out = nullptr;
  auto* entry = static_cast<ServiceEntry*>(QVI_Malloc(sizeof(ServiceEntry)));
  if (entry == nullptr) {
    QVlog_Function(kNewService, QV_LOG_ERROR, "No memory for service entry");
    return QV_SYSTEM_ERROR;
  }
  // A non-null pointer with length 0 means no extended negotiation, and nothing is copied. The
  // caller's bytes are copied, so the entry does not depend on the caller's buffer.
  if (request.extInfo != nullptr && request.extInfoLength > 0) {
    entry->extNegInfo = static_cast<uint8_t*>(QVI_Malloc(request.extInfoLength));
    if (entry->extNegInfo == nullptr) {
      QVlog_Function(kNewService, QV_LOG_ERROR, "No memory for extended negotiation information");
      freeEntry(entry);
      return QV_SYSTEM_ERROR;
    }
    std::memcpy(entry->extNegInfo, request.extInfo, request.extInfoLength);
    entry->extNegInfoLength = request.extInfoLength;
  }
  // The SOP class is looked up after the copy. An unknown one frees the whole entry, copy
  // included, and gives QV_INVALID_SOP_CLASS_UID.
  entry->service = request.by == SopClassBy::Uid ? QVI_FindServiceByUID(request.sopClass)
                                                 : QVI_FindServiceByName(request.sopClass);
  if (entry->service == nullptr) {
    freeEntry(entry);
    return QV_INVALID_SOP_CLASS_UID;
  }
  // The roles were already checked by newServiceInList, so only the three accepted values reach
  // these narrowing casts.
  entry->scuRole = static_cast<uint8_t>(request.scuRole);
  entry->scpRole = static_cast<uint8_t>(request.scpRole);
  // The entry keeps a pointer to the named syntax list rather than a copy. A null syntax-list name
  // falls back to the standard list, and an unknown name gives QV_SYSTEM_ERROR.
  entry->syntaxList = QVI_GetSyntaxList(
      request.syntaxListName != nullptr ? request.syntaxListName : kStandardSyntaxListName);
  if (entry->syntaxList == nullptr) {
    QVlog_Function(kNewService, QV_LOG_WARNING, "Bad Syntax List Name");
    freeEntry(entry);
    return QV_SYSTEM_ERROR;
  }
  *out = entry;
  return QV_NORMAL_COMPLETION;
}

// Runs with S.serviceNameListHeadSemaphore held. Each failure frees whatever it had made, so the
// list gains a service only when the whole entry and its node exist.
int addRunTimeServiceLocked(const NewServiceRequest& request) {
  if (S.firstUseServiceNames) {
    // If QVI_ListNew fails, firstUseServiceNames stays set, so a later call tries to create the
    // list again.
    S.serviceNameListHead = QVI_ListNew();
    if (S.serviceNameListHead == nullptr) {
      QVlog_Function(kNewServiceInList, QV_LOG_ERROR, "No memory for service name list");
      return QV_SYSTEM_ERROR;
    }
    S.firstUseServiceNames = 0;
  }
  // Checked before anything is allocated: a second service with the same name fails with nothing
  // to undo.
  if (findRunTimeService(request.serviceName) != nullptr) return QV_DUPLICATE_NAME;
  ServiceEntry* entry = nullptr;
  const int status = newService(request, &entry);
  if (status != QV_NORMAL_COMPLETION) return status;
  auto* node = static_cast<RunTimeService*>(QVI_Malloc(sizeof(RunTimeService)));
  if (node == nullptr) {
    QVlog_Function(kNewServiceInList, QV_LOG_ERROR, "No memory for service name - object");
    freeEntry(entry);
    return QV_SYSTEM_ERROR;
  }
  node->entry = entry;
  // The name's length was checked against kServiceListNameChars before the lock, so the copy holds
  // the whole name.
  copyName(request.serviceName, node->name, kServiceListNameChars);
  if (QVI_ListAddTail(runTimeServicesHead(), node) == nullptr) {
    QVlog_Function(kNewServiceInList, QV_LOG_ERROR,
                   "Unable to add service name to system service name list");
    freeEntry(entry);
    QVI_Free(node);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// All argument checks run before the lock, in this order. A null service name gives
// QV_SYSTEM_ERROR, while a null SOP class gives QV_NULL_POINTER_PARAMETER.
int newServiceInList(const NewServiceRequest& request) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (request.serviceName == nullptr) return QV_SYSTEM_ERROR;
  if (request.sopClass == nullptr) return QV_NULL_POINTER_PARAMETER;
  // A null pointer with a positive length is refused. A null pointer with a negative length passes
  // this check but fails on the next one.
  if (request.extInfo == nullptr && request.extInfoLength > 0) return QV_NULL_POINTER_PARAMETER;
  if (request.extInfoLength < 0 || !validRole(request.scuRole) || !validRole(request.scpRole)) {
    QVlog_Function(kNewServiceInList, QV_LOG_ERROR,
                   "Service %s: roles must be 0, 1 or 255 and the extended negotiation length "
                   "not negative (SCU role %d, SCP role %d, length %d)",
                   request.serviceName, request.scuRole, request.scpRole, request.extInfoLength);
    return QV_VALUE_OUT_OF_RANGE;
  }
  // A name of exactly kServiceListNameChars characters is accepted; one more is refused.
  if (std::strlen(request.serviceName) > static_cast<std::size_t>(kServiceListNameChars)) {
    QVlog_Function(kNewServiceInList, QV_LOG_ERROR,
                   "Service name \"%s\" is longer than %d characters", request.serviceName,
                   kServiceListNameChars);
    return QV_INVALID_SERVICE_NAME;
  }
  qv::core::LockGuard guard(S.serviceNameListHeadSemaphore);
  return addRunTimeServiceLocked(request);
}

}  // namespace
}  // namespace qv::network

using qv::network::NewServiceRequest;
using qv::network::SopClassBy;

// Like each of the five exports below, this one returns a status: any exception that escapes is
// turned into one by statusOfEscapedException, under the function's name.
extern "C" QV_EXPORT StatusCode QV_NewServiceFromName(const char* serviceName,
                                                      const char* sopClassServiceName,
                                                      const char* syntaxListName, int scuRole,
                                                      int scpRole) try {
  const qv::core::LibraryCall libraryCall;
  return qv::network::newServiceInList({serviceName, sopClassServiceName, SopClassBy::Name,
                                        syntaxListName, scuRole, scpRole, nullptr, 0});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_NewServiceFromUID(const char* serviceName,
                                                     const char* sopClassUid,
                                                     const char* syntaxListName, int scuRole,
                                                     int scpRole) try {
  const qv::core::LibraryCall libraryCall;
  return qv::network::newServiceInList(
      {serviceName, sopClassUid, SopClassBy::Uid, syntaxListName, scuRole, scpRole, nullptr, 0});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// As QV_NewServiceFromName, plus extended negotiation bytes, which are copied into the new
// service.
extern "C" QV_EXPORT StatusCode QV_NewServiceWithExtInfoFromName(
    const char* serviceName, const char* sopClassServiceName, const char* syntaxListName,
    int scuRole, int scpRole, const void* extInfo, int extInfoLength) try {
  const qv::core::LibraryCall libraryCall;
  return qv::network::newServiceInList({serviceName, sopClassServiceName, SopClassBy::Name,
                                        syntaxListName, scuRole, scpRole, extInfo, extInfoLength});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_NewServiceWithExtInfoFromUID(
    const char* serviceName, const char* sopClassUid, const char* syntaxListName, int scuRole,
    int scpRole, const void* extInfo, int extInfoLength) try {
  const qv::core::LibraryCall libraryCall;
  return qv::network::newServiceInList({serviceName, sopClassUid, SopClassBy::Uid, syntaxListName,
                                        scuRole, scpRole, extInfo, extInfoLength});
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Removes a run-time service by name under the same lock that guards adding one. A null name gives
// QV_SYSTEM_ERROR, and an unknown name gives QV_INVALID_SERVICE_NAME.
extern "C" QV_EXPORT StatusCode QV_FreeService(const char* serviceName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) {
    QVlog_Function("QV_FreeService", QV_LOG_ERROR, "Empty Service Name");
    return QV_SYSTEM_ERROR;
  }
  qv::core::LockGuard guard(S.serviceNameListHeadSemaphore);
  RunTimeService* service = qv::network::findRunTimeService(serviceName);
  if (service == nullptr) return QV_INVALID_SERVICE_NAME;
  // The node leaves the list before its memory is freed, so no lookup under the lock can reach
  // freed memory.
  QVI_ListRemoveAt(qv::network::runTimeServicesHead(),
                   QVI_ListFind(qv::network::runTimeServicesHead(), service, nullptr));
  qv::network::freeEntry(service->entry);
  QVI_Free(service);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

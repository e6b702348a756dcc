// Service lists built at run time from run-time services
// (QV_NewProposedServiceList...), and the freeing of service lists.
#include <cstring>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/list_store.h"
#include "qv3msg.h"

using qv::core::S;

namespace qv::network {
namespace {

constexpr const char* kNewProposedServiceList = "NewProposedServiceList";

// Copies one run-time service into a list entry, which answers to the
// service's name; the related general list and service class UID of such
// entries stay empty.
void copyRunTimeEntry(const RunTimeService& runTime, ServiceEntry* to) {
  // The name is copied at the entry's fixed size, and the service, syntax and role values are
  // taken over as they stand.
  const ServiceEntry& from = *runTime.entry;
  std::memcpy(to->runTimeName, runTime.name, sizeof to->runTimeName);
  to->service = from.service;
  to->syntaxList = from.syntaxList;
  to->scuRole = from.scuRole;
  to->scpRole = from.scpRole;
  // Extended negotiation bytes get their own allocation. Without memory, the entry is kept without
  // them and the list is still built.
  if (from.extNegInfo == nullptr || from.extNegInfoLength <= 0) return;
  to->extNegInfo = static_cast<uint8_t*>(QVI_Malloc(from.extNegInfoLength));
  if (to->extNegInfo == nullptr) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR,
                   "No memory for extended info.  Extended info will not be negotiated.");
    return;
  }
  std::memcpy(to->extNegInfo, from.extNegInfo, from.extNegInfoLength);
  to->extNegInfoLength = from.extNegInfoLength;
}

// Expects the run-time service lock held, so the entries stay valid.
int newProposedServiceList(const char* name, const std::vector<const RunTimeService*>& services,
                           uint16_t invoked, uint16_t performed) {
  // The name must be non-null, non-empty and at most kServiceListNameChars long, all checked
  // before any lock is taken.
  if (name == nullptr) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "NULL Name Specifid for Service");
    return QV_SYSTEM_ERROR;
  }
  if (name[0] == '\0') {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "Empty service list name");
    return QV_SYSTEM_ERROR;
  }
  if (std::strlen(name) > static_cast<std::size_t>(kServiceListNameChars)) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR,
                   "Service list name \"%s\" is longer than %d characters", name,
                   kServiceListNameChars);
    return QV_INVALID_SERVICE_LIST_NAME;
  }
  // Lock order: the caller holds the run-time service lock, and the list-head lock is taken under
  // it.
  qv::core::LockGuard guard(S.serviceListHeadSemaphore);
  // The name is checked again under the lock, because the caller's unlocked check can race with
  // another creation.
  if (QVI_GetServiceNumbers(name) != nullptr) return QV_DUPLICATE_NAME;
  if (serviceListsHead() == nullptr) return QV_SYSTEM_ERROR;  // the lookup logged why
  // A service array with no names reaches here empty and is refused.
  if (services.empty()) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "Bad service list name");
    return QV_SYSTEM_ERROR;
  }
  // The same run-time service given twice is a duplicate, even under two names that find it; the
  // check is quadratic in the count.
  for (std::size_t i = 0; i < services.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (services[i] == services[j]) {
        QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "Duplicate Service");
        return QV_DUPLICATE_NAME;
      }
    }
  }
  ServListObj* list = newServiceList(name, static_cast<int>(services.size()));
  if (list == nullptr) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "No memory for service numbers");
    return QV_SYSTEM_ERROR;
  }
  list->maxOpsInvoked = invoked;
  list->maxOpsPerformed = performed;
  for (std::size_t i = 0; i < services.size(); ++i) {
    // Entries keep the caller's order.
    copyRunTimeEntry(*services[i], &list->entries[i]);
  }
  markVerification(list);
  // A list that cannot be added is freed here, so no half-built list is left behind.
  if (QVI_ListAddTail(serviceListsHead(), list) == nullptr) {
    QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR,
                   "Unable to add service list to system service list");
    freeServiceList(list);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int newProposedServiceListAsync(const char* name, const char** serviceNames, int invoked,
                                int performed) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // An early duplicate check that avoids the lookups; it is repeated under the list lock.
  if (name != nullptr && QVI_GetServiceNumbers(name) != nullptr) return QV_DUPLICATE_NAME;
  if (serviceNames == nullptr) return QV_NULL_POINTER_PARAMETER;
  // Held until the list is built: the entries are copied from the
  // run-time services, which must not be freed meanwhile.
  qv::core::LockGuard guard(S.serviceNameListHeadSemaphore);
  std::vector<const RunTimeService*> services;
  // serviceNames ends at a null entry, and the first name without a run-time service stops the
  // call with QV_MISSING_NAME.
  for (const char** serviceName = serviceNames; *serviceName != nullptr; ++serviceName) {
    const RunTimeService* service = findRunTimeService(*serviceName);
    if (service == nullptr) {
      QVlog_Function(kNewProposedServiceList, QV_LOG_ERROR, "Missing Service %s", *serviceName);
      return QV_MISSING_NAME;
    }
    services.push_back(service);
  }
  // A window of 1 and 1 is what DICOM assumes without one: none is sent.
  uint16_t windowInvoked = windowValue(invoked);
  uint16_t windowPerformed = windowValue(performed);
  // 1 and 1 is the window QV_NewProposedServiceList passes, so lists it builds never send one.
  if (invoked == 1 && performed == 1) windowInvoked = windowPerformed = kWindowNotSent;
  return newProposedServiceList(name, services, windowInvoked, windowPerformed);
}

}  // namespace
}  // namespace qv::network

extern "C" QV_EXPORT StatusCode QV_NewProposedServiceList(const char* listName,
                                                          const char** serviceNames) try {
  // The LibraryCall object lives for the whole call, and an exception escaping the body becomes a
  // status in the catch.
  const qv::core::LibraryCall libraryCall;
  return qv::network::newProposedServiceListAsync(listName, serviceNames, 1, 1);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_NewProposedServiceListAsync(const char* listName,
                                                               const char** serviceNames,
                                                               int maxOperationsInvoked,
                                                               int maxOperationsPerformed) try {
  const qv::core::LibraryCall libraryCall;
  return qv::network::newProposedServiceListAsync(listName, serviceNames, maxOperationsInvoked,
                                                  maxOperationsPerformed);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_FreeServiceList(const char* listName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (listName == nullptr) {
    QVlog_Function("QV_FreeServiceList", QV_LOG_ERROR, "Empty Service List");
    return QV_SYSTEM_ERROR;
  }
  qv::core::LockGuard guard(S.serviceListHeadSemaphore);
  ServListObj* list = qv::network::findServiceList(listName);
  if (list == nullptr) return QV_INVALID_SERVICE_LIST_NAME;
  // Built-in lists and lists a session still uses are never freed.
  if (list->builtIn || list->sessionUseCount > 0) {
    QVlog_Function("QV_FreeServiceList", QV_LOG_ERROR, "Service List In Use. Error %d (%s)",
                   QV_SERVICE_IN_USE, QV_Error_Message(QV_SERVICE_IN_USE));
    return QV_SERVICE_IN_USE;
  }
  // The list is unlinked from the global list, under the same lock, before its memory is freed.
  QVI_ListRemoveAt(qv::network::serviceListsHead(),
                   QVI_ListFind(qv::network::serviceListsHead(), list, nullptr));
  qv::network::freeServiceList(list);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

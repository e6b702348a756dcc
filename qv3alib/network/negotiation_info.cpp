// Extended negotiation bytes registered per application and service.
#include "network/negotiation_info.h"
#include "core/library_calls.h"

#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/sync.h"
#include "network/sessions.h"
#include "qv3msg.h"

using qv::core::LockGuard;
using qv::core::PoolId;

namespace {

// The record of the service in the list (the caller holds the lock).
CNode* findRecord(const CObList* list, int serviceNumber) {
  // With no list yet, nothing is registered; otherwise the first record with the service number is
  // found by a linear search.
  if (list == nullptr) return nullptr;
  for (CNode* node = list->head; node != nullptr; node = node->next) {
    if (static_cast<const ExtInfoObj*>(node->data)->serviceNumber == serviceNumber) return node;
  }
  return nullptr;
}

void freeRecord(ExtInfoObj* record) {
  // The bytes are freed along with the record, since the record owns them; the service UID is not.
  QVI_Free(record->bytes);
  qv::core::poolDelete(PoolId::ExtInfoObj, record);
}

}  // namespace

namespace qv::network {

std::vector<uint8_t> registeredNegotiation(AppObj* app, int serviceNumber) {
  // The bytes are copied under the lock, so the caller keeps them after another thread replaces or
  // clears the record.
  LockGuard guard(app->negotiationLock);
  const CNode* node = findRecord(app->negotiationInfo, serviceNumber);
  if (node == nullptr) return {};
  const auto* record = static_cast<const ExtInfoObj*>(node->data);
  // A record holding zero-length bytes reads the same as no record.
  if (record->bytes == nullptr || record->length <= 0) return {};
  return std::vector<uint8_t>(record->bytes, record->bytes + record->length);
}

void freeNegotiationList(AppObj* app) {
  if (app->negotiationInfo == nullptr) return;
  // Records are taken from the head until the count is zero, each freed with its bytes.
  while (app->negotiationInfo->count > 0) {
    freeRecord(static_cast<ExtInfoObj*>(QVI_ListRemoveHead(app->negotiationInfo)));
  }
  QVI_ListDelete(app->negotiationInfo);
  // The pointer is nulled, so later lookups see an empty list rather than freed memory.
  app->negotiationInfo = nullptr;
}

}  // namespace qv::network

extern "C" QV_EXPORT StatusCode QV_Set_Negotiation_Info(int applicationId, const char* serviceName,
                                                        const void* bytes, int length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr || bytes == nullptr) return QV_NULL_POINTER_PARAMETER;
  const qv::core::HeldApplication app = QVI_FindAppObj(applicationId);
  if (!app) return QV_INVALID_APPLICATION_ID;
  const SopObj* service = QVI_FindServiceByName(serviceName);
  if (service == nullptr) return QV_UNKNOWN_SERVICE;
  // Checked after the application and service, so those errors take precedence.
  if (length < 0) return QV_VALUE_OUT_OF_RANGE;
  uint8_t* copy = nullptr;
  // A length of 0 stores a null byte pointer, which registeredNegotiation reads as nothing
  // registered.
  if (length > 0) {
    copy = static_cast<uint8_t*>(QVI_Malloc(static_cast<std::size_t>(length)));
    if (copy == nullptr) return QV_SYSTEM_ERROR;
    // The copy is made before the lock is taken, so the lock is not held during the allocation.
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
  }
  qv::network::hookApplicationRelease();
  LockGuard guard(app->negotiationLock);
  // Released meanwhile: its records are freed already, none may follow.
  if (app->released.load()) {
    QVI_Free(copy);
    return QV_INVALID_APPLICATION_ID;
  }
  if (CNode* node = findRecord(app->negotiationInfo, service->number)) {
    auto* record = static_cast<ExtInfoObj*>(node->data);
    // Registering again for the same service replaces the old bytes in place, freeing them.
    QVI_Free(record->bytes);
    record->bytes = copy;
    record->length = length;
    return QV_NORMAL_COMPLETION;
  }
  // The list is created on first use; creation failure is handled together with record failure
  // below.
  if (app->negotiationInfo == nullptr) app->negotiationInfo = QVI_ListNew();
  auto* record = qv::core::poolNew<ExtInfoObj>(PoolId::ExtInfoObj);
  if (app->negotiationInfo == nullptr || record == nullptr) {
    // The copy is not yet owned by any record here, so it is freed directly.
    QVI_Free(copy);
    if (record != nullptr) qv::core::poolDelete(PoolId::ExtInfoObj, record);
    return QV_SYSTEM_ERROR;
  }
  record->serviceNumber = service->number;
  // The UID points into the service entry and is not copied.
  record->serviceUID = service->uid;
  record->bytes = copy;
  record->length = length;
  if (QVI_ListAddTail(app->negotiationInfo, record) == nullptr) {
    // freeRecord frees the copy too, because the record already owns it.
    freeRecord(record);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Clear_Negotiation_Info(int applicationId,
                                                          const char* serviceName) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (serviceName == nullptr) return QV_NULL_POINTER_PARAMETER;
  const qv::core::HeldApplication app = QVI_FindAppObj(applicationId);
  if (!app) return QV_INVALID_APPLICATION_ID;
  const SopObj* service = QVI_FindServiceByName(serviceName);
  if (service == nullptr) return QV_UNKNOWN_SERVICE;
  LockGuard guard(app->negotiationLock);
  CNode* node = findRecord(app->negotiationInfo, service->number);
  // A service with no record gives QV_NO_INFO_REGISTERED rather than success.
  if (node == nullptr) return QV_NO_INFO_REGISTERED;
  auto* record = static_cast<ExtInfoObj*>(node->data);
  // The node is unlinked before the record is freed, so the list never points at freed data.
  QVI_ListRemoveAt(app->negotiationInfo, node);
  freeRecord(record);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

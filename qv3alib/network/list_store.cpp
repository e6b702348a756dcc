// The process-wide service lists, syntax lists and run-time services: their
// lookups by name (exact, case counts) and the freeing of their records.
#include "network/list_store.h"

#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"

using qv::core::S;

namespace qv::network {
namespace {

// Walks a process-wide list from its head and returns the first record whose name equals `name`
// byte for byte, since strcmp makes case count. A list not yet made, a null name or no match all
// give null.
template <class Record>
Record* findByName(const void* head, const char* name) {
  if (head == nullptr || name == nullptr) return nullptr;
  for (CNode* node = static_cast<const CObList*>(head)->head; node != nullptr; node = node->next) {
    auto* record = static_cast<Record*>(node->data);
    if (std::strcmp(record->name, name) == 0) return record;
  }
  return nullptr;
}

}  // namespace

// The heads are kept untyped in S and cast here; each stays null until its list is first made.
CObList* serviceListsHead() {
  return static_cast<CObList*>(S.serviceListHead);
}
CObList* syntaxListsHead() {
  return static_cast<CObList*>(S.syntaxListHead);
}
CObList* runTimeServicesHead() {
  return static_cast<CObList*>(S.serviceNameListHead);
}

ServListObj* findServiceList(const char* name) {
  return findByName<ServListObj>(S.serviceListHead, name);
}
SyntaxListObj* findSyntaxList(const char* name) {
  return findByName<SyntaxListObj>(S.syntaxListHead, name);
}
RunTimeService* findRunTimeService(const char* name) {
  return findByName<RunTimeService>(S.serviceNameListHead, name);
}

// The terminator is copied too, so `field` needs chars + 1 bytes. With chars 16, a 16-character
// name is copied as 17 bytes, and a 17-character name is refused with `field` left untouched.
bool copyName(const char* name, char* field, std::size_t chars) {
  const std::size_t length = std::strlen(name);
  if (length > chars) return false;
  std::memcpy(field, name, length + 1);
  return true;
}

// With 70000 the result is 65534; with 300 it is 300.
uint16_t windowValue(long long number) {
  if (number > 65534) return 65534;
  return static_cast<uint16_t>(static_cast<unsigned long long>(number) & 0xFFFFu);
}

void markVerification(ServListObj* list) {
  const SopObj* verification = QVI_FindServiceByName(kVerificationServiceName);
  // Without a registered verification service, or one without a UID, nothing is marked. The match
  // is by UID, not by name, and the flag is only ever set here, never cleared.
  if (verification == nullptr || verification->uid == nullptr) return;
  for (int i = 0; i < list->count; ++i) {
    const SopObj* service = list->entries[i].service;
    if (service != nullptr && service->uid != nullptr &&
        std::strcmp(service->uid, verification->uid) == 0) {
      list->hasVerification = 1;
      return;
    }
  }
}

ServListObj* newServiceList(const char* name, int count) {
  auto* list = qv::core::poolNew<ServListObj>(qv::core::PoolId::ServListObj);
  if (list == nullptr) return nullptr;
  copyName(name, list->name, kServiceListNameChars);
  // Both windows start as not sent until something configures them.
  list->maxOpsInvoked = kWindowNotSent;
  list->maxOpsPerformed = kWindowNotSent;
  if (count > 0) {
    list->entries = static_cast<ServiceEntry*>(
        QVI_Malloc(sizeof(ServiceEntry) * static_cast<std::size_t>(count)));
    // The half-built record goes back through freeServiceList, which skips the entry walk while
    // entries is null.
    if (list->entries == nullptr) {
      freeServiceList(list);
      return nullptr;
    }
    // count is set only once the array exists, so freeServiceList never walks a missing array; a
    // count of zero or less leaves entries and count as they were.
    list->count = count;
  }
  return list;
}

// The pointer and length are reset, so freeing the same entry again, or reading it later, finds no
// bytes.
void freeServiceEntryBytes(ServiceEntry* entry) {
  QVI_Free(entry->extNegInfo);
  entry->extNegInfo = nullptr;
  entry->extNegInfoLength = 0;
}

void freeServiceList(ServListObj* list) {
  if (list == nullptr) return;
  // Each entry's negotiation bytes are freed first, then the array, then the record goes back to
  // its pool; a null list is ignored.
  for (int i = 0; list->entries != nullptr && i < list->count; ++i) {
    freeServiceEntryBytes(&list->entries[i]);
  }
  QVI_Free(list->entries);
  qv::core::poolDelete(qv::core::PoolId::ServListObj, list);
}

// The syntax array is freed before the record returns to its pool; null is ignored.
void freeSyntaxList(SyntaxListObj* list) {
  if (list == nullptr) return;
  QVI_Free(list->syntaxes);
  qv::core::poolDelete(qv::core::PoolId::SyntaxListObj, list);
}

}  // namespace qv::network

// Building a session's valid-context table from its accepted presentation
// contexts; shared by the requester and the acceptor.
#include "network/valid_contexts.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_parameters.h"
#include "network/network_status.h"

using qv::core::PoolId;
using namespace qv::network;

namespace {

constexpr const char* kName = "SetValidContext";

// Uses the slot's own service if set, otherwise looks the service up by the proposed abstract
// syntax UID. A null result makes SetValidContext skip the slot.
const SopObj* serviceOf(const PresentationContextSlot& slot) {
  return slot.service != nullptr ? slot.service : QVI_FindServiceByUID(slot.abstractSyntaxUID);
}

// The accepted syntax must match one proposed in this same slot exactly.
bool wasProposed(const PresentationContextSlot& slot) {
  for (int i = 0; i < slot.proposedSyntaxCount; ++i) {
    if (std::strcmp(slot.proposedSyntaxes[i].uid, slot.acceptedSyntaxUID) == 0) return true;
  }
  return false;
}

// The accepted syntax of the slot as an enumeration value; false (logged)
// when it was not proposed or is not known.
bool acceptedSyntax(const PresentationContextSlot& slot, int* value) {
  // The UID is copied and terminated so the conversion sees a terminated string even when the
  // slot's field fills its array.
  char uid[sizeof slot.acceptedSyntaxUID];
  std::memcpy(uid, slot.acceptedSyntaxUID, sizeof uid);
  uid[sizeof uid - 1] = '\0';
  if (wasProposed(slot) && QVI_ConvertSyntaxToEnum(uid, value) == QV_NORMAL_COMPLETION) {
    return true;
  }
  QVlog_Function(kName, QV_LOG_ERROR, "INVALID TRANSFER SYNTAX FOUND: %s", slot.acceptedSyntaxUID);
  return false;
}

// Used only on failure paths, before the entries are published to the session; it deletes each
// pooled entry.
void freeEntries(std::vector<ContextObj*>& entries) {
  for (ContextObj* entry : entries) qv::core::poolDelete(PoolId::ContextObj, entry);
  entries.clear();
}

// Returns false only when the pool allocation fails. An entry is pushed only once it is fully
// filled.
bool addEntry(std::vector<ContextObj*>& entries, const PresentationContextSlot& slot,
              const SopObj& service, int syntax, int metaMember) {
  ContextObj* entry = qv::core::poolNew<ContextObj>(PoolId::ContextObj);
  if (entry == nullptr) return false;
  entry->contextID = slot.presentationContextID;
  entry->serviceNumber = service.number;
  entry->serviceType = service.type;
  std::strncpy(entry->abstractSyntaxUID, service.uid != nullptr ? service.uid : "",
               sizeof entry->abstractSyntaxUID - 1);
  std::memcpy(entry->transferSyntaxUID, slot.acceptedSyntaxUID, sizeof entry->transferSyntaxUID);
  entry->transferSyntaxUID[sizeof entry->transferSyntaxUID - 1] = '\0';
  entry->transferSyntax = syntax;
  entry->metaMember = metaMember;
  entry->entry = slot.entry;
  entry->proposedClassUID[0] = '\0';
  // For a plain service found under a UID other than the one proposed, the proposed UID is kept,
  // truncated to 64 characters.
  if (metaMember == 0 && std::strcmp(slot.abstractSyntaxUID, entry->abstractSyntaxUID) != 0) {
    std::snprintf(entry->proposedClassUID, sizeof entry->proposedClassUID, "%.64s",
                  slot.abstractSyntaxUID);
  }
  entries.push_back(entry);
  return true;
}

// The entries of one accepted context: 1, 2008 or 2025.
int addContext(std::vector<ContextObj*>& entries, const PresentationContextSlot& slot,
               const SopObj& service) {
  int syntax = 0;
  if (!acceptedSyntax(slot, &syntax)) return kNetUnexpectedTransferSyntax;
  // A meta service yields one entry for itself and one per member that can be found, all with
  // metaMember 1 and the same context ID. A meta with 3 members, one unknown, gives 3 entries. On
  // a failure the entries already pushed stay in the vector for the caller to free.
  if (service.type != kServiceMeta) {
    return addEntry(entries, slot, service, syntax, 0) ? 1 : kNetOutOfMemory;
  }
  if (!addEntry(entries, slot, service, syntax, 1)) return kNetOutOfMemory;
  for (int m = 0; m < service.memberCount; ++m) {
    const SopObj* member = QVI_FindServiceByNumber(service.members[m]);
    if (member != nullptr && !addEntry(entries, slot, *member, syntax, 1)) return kNetOutOfMemory;
  }
  return 1;
}

}  // namespace

// Builds the new entries under the session lock, copies them into a table outside it, swaps the
// table under the lock, then frees the old table outside it. On any failure the new entries are
// freed and the session's existing table is left unchanged. With no accepted context, the session
// ends up with a null table and a count of 0.
int SetValidContext(SesObj* session) {
  std::vector<ContextObj*> entries;
  {
    qv::core::LockGuard guard(session->lock);
    const AssocParmsObj* parameters = session->parms;
    const int count = parameters != nullptr ? parameters->presentationContextCount : 0;
    for (int i = 0; i < count; ++i) {
      const PresentationContextSlot& slot = parameters->presentationContexts[i];
      // An empty slot (a service without a usable syntax) holds no context;
      // the contexts after it still count.
      if (slot.presentationContextID == 0 || slot.result != 0) continue;
      const SopObj* service = serviceOf(slot);
      if (service == nullptr) continue;
      const int added = addContext(entries, slot, *service);
      if (added != 1) {
        freeEntries(entries);
        return added;
      }
    }
  }
  ContextObj** table = nullptr;
  if (!entries.empty()) {
    // The session holds a raw array, which is later released with QVI_Free, so the vector's
    // pointers are copied into a QVI_Malloc block.
    table = static_cast<ContextObj**>(QVI_Malloc(entries.size() * sizeof(ContextObj*)));
    if (table == nullptr) {
      freeEntries(entries);
      return kNetOutOfMemory;
    }
    std::memcpy(table, entries.data(), entries.size() * sizeof(ContextObj*));
  }
  ContextObj** old = nullptr;
  int oldCount = 0;
  {
    qv::core::LockGuard guard(session->lock);
    old = session->validContexts;
    oldCount = session->validContextCount;
    session->validContexts = table;
    session->validContextCount = static_cast<int>(entries.size());
  }
  // Only the table swap happens under the lock; the old entries and their array are released after
  // it.
  for (int i = 0; i < oldCount; ++i) qv::core::poolDelete(PoolId::ContextObj, old[i]);
  QVI_Free(old);
  return 1;
}

// The association parameters record: its pool and the buffers it owns.
#include "network/association_parameters.h"

#include <cstring>

#include "core/memory.h"

using qv::core::PoolId;

// Allocates and releases the association parameters record and the heap buffers it owns. The
// record comes from its typed pool. newAssociationParameters sets both window fields to kNoWindow.
// allocatePresentationContexts and copyOwnedBytes replace one owned buffer each, freeing the old
// one first. freeAssociationParameters releases the slots, wipes and frees the three identity
// buffers, and then returns the record to its pool. Each free leaves the pointer null and any
// count zero, so later readers see nothing stale.
AssocParmsObj* QVI_allocAssocParmsObj() {
  return qv::core::poolNew<AssocParmsObj>(PoolId::AssocParmsObj);
}

void QVI_freeAssocParmsObj(AssocParmsObj* parameters) {
  qv::core::poolDelete(PoolId::AssocParmsObj, parameters);
}

namespace qv::network {

namespace {

// Nulls every pointer and zeroes every length and count after freeing, so the slot then reads as
// owning nothing.
void freeSlot(PresentationContextSlot& slot) {
  QVI_Free(slot.proposedSyntaxes);
  QVI_Free(slot.extNegData);
  QVI_Free(slot.relatedGeneralUIDs);
  slot.proposedSyntaxes = nullptr;
  slot.proposedSyntaxCount = 0;
  slot.extNegData = nullptr;
  slot.extNegLength = 0;
  slot.extNegCapacity = 0;
  slot.relatedGeneralUIDs = nullptr;
  slot.relatedGeneralCount = 0;
}

}  // namespace

AssocParmsObj* newAssociationParameters() {
  AssocParmsObj* parameters = QVI_allocAssocParmsObj();
  if (parameters == nullptr) return nullptr;
  // The pool hands back a zero-filled record, and a zero here would read as a window of 0, so both
  // fields start at kNoWindow (no window sub-item).
  parameters->maxOpsInvoked = kNoWindow;
  parameters->maxOpsPerformed = kNoWindow;
  return parameters;
}

void freePresentationContexts(AssocParmsObj& parameters) {
  if (parameters.presentationContexts != nullptr) {
    for (int i = 0; i < parameters.presentationContextCount; ++i) {
      freeSlot(parameters.presentationContexts[i]);
    }
  }
  QVI_Free(parameters.presentationContexts);
  parameters.presentationContexts = nullptr;
  parameters.presentationContextCount = 0;
}

bool allocatePresentationContexts(AssocParmsObj& parameters, int count) {
  freePresentationContexts(parameters);
  // The old array is already gone at this point; a count of 0 or less leaves the record with no
  // slots and still succeeds.
  if (count <= 0) return true;
  auto* slots = static_cast<PresentationContextSlot*>(
      QVI_Malloc(sizeof(PresentationContextSlot) * static_cast<std::size_t>(count)));
  if (slots == nullptr) return false;
  // Only the roles are set here; each slot starts with no role selection until the builder copies
  // the entry's roles in.
  for (int i = 0; i < count; ++i) {
    slots[i].scuRole = kNoRole;
    slots[i].scpRole = kNoRole;
  }
  parameters.presentationContexts = slots;
  parameters.presentationContextCount = count;
  return true;
}

bool copyOwnedBytes(uint8_t*& target, const uint8_t* bytes, uint32_t length) {
  QVI_Free(target);
  target = nullptr;
  // The old buffer is freed in every case; a zero length leaves the target null and succeeds, and
  // a failed allocation also leaves it null.
  if (length == 0) return true;
  target = static_cast<uint8_t*>(QVI_Malloc(length));
  if (target == nullptr) return false;
  std::memcpy(target, bytes, length);
  return true;
}

namespace {
void wipeAndFree(uint8_t*& bytes, uint16_t length) {
  // The recorded field length bounds the wipe.
  if (bytes != nullptr) explicit_bzero(bytes, length);
  QVI_Free(bytes);
  bytes = nullptr;
}
}  // namespace

void freeAssociationParameters(AssocParmsObj*& parameters) {
  if (parameters == nullptr) return;
  // Slots go first, then the identity buffers are wiped, and the record goes back to the pool
  // last, after nothing else reads it.
  freePresentationContexts(*parameters);
  // User identity fields hold passwords and tokens: wiped before the memory
  // goes back to the allocator.
  wipeAndFree(parameters->primaryField, parameters->primaryFieldLength);
  wipeAndFree(parameters->secondaryField, parameters->secondaryFieldLength);
  wipeAndFree(parameters->serverResponse, parameters->serverResponseLength);
  QVI_freeAssocParmsObj(parameters);
  parameters = nullptr;
}

}  // namespace qv::network

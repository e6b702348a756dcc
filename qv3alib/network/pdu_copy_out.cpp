// Copying a parsed A-ASSOCIATE-RQ or -AC into the association parameters.
#include <cstring>

#include "core/memory.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_records.h"
#include "network/pdu_formats.h"
#include "qv3msg.h"

using namespace qv::network;

namespace {

// Name given to every log line written while copying out.
constexpr const char* kName = "Retrieve_Associate_Info";

void copyText(char* target, std::size_t size, const PduText& text) {
  // Copies at most size − 1 bytes and stops at the first NUL, so the padding NUL of an evened UID
  // is dropped and the target is always terminated. Example: length 18 with a NUL at byte 17 gives
  // a 17-character string.
  const std::size_t length = strnlen(text.text, text.length < size - 1 ? text.length : size - 1);
  std::memcpy(target, text.text, length);
  target[length] = '\0';
}

// The slot that takes a role or extended negotiation sub-item: the first
// whose abstract syntax is the sub-item's or is still empty.
PresentationContextSlot* slotFor(AssocParmsObj& parameters, const PduText& sopClass) {
  // The sub-item's UID is first made a terminated string so it can be compared with strcmp.
  char uid[68];
  copyText(uid, sizeof uid, sopClass);
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    // An empty slot is claimed by writing the UID into it, so later sub-items with the same UID
    // land in that slot.
    if (slot.abstractSyntaxUID[0] == '\0' || std::strcmp(slot.abstractSyntaxUID, uid) == 0) {
      std::strcpy(slot.abstractSyntaxUID, uid);
      return &slot;
    }
  }
  // Logged once per sub-item that finds no slot. The caller skips that sub-item and goes on.
  QVlog_Function(kName, QV_LOG_ERROR, "Too many abstract syntaxes received");
  return nullptr;
}

int copyRequestContexts(const AssocReqObj& record, AssocParmsObj& parameters) {
  // One slot is made for each received context, and slot i matches context item i.
  if (!allocatePresentationContexts(parameters, record.presentationContextCount)) {
    return kPduNoMemory;
  }
  for (int i = 0; i < record.presentationContextCount; ++i) {
    const PresentationContextItem& item = record.contexts[i];
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    // Roles start as kNoRole, so only contexts named by a role sub-item get a role when copyRoles
    // runs later.
    slot.scuRole = kNoRole;
    slot.scpRole = kNoRole;
    if (item.contextId == 0) {
      QVlog_Function(kName, QV_LOG_T3, "Unexpected Pres Context ID of 0 received");
      // An ID of 0 is refused, and the slots already filled stay as they are.
      return kPduDeformed;
    }
    slot.presentationContextID = item.contextId;
    copyText(slot.abstractSyntaxUID, sizeof slot.abstractSyntaxUID, item.abstractSyntax);
    if (item.transferSyntaxCount > 0) {
      slot.proposedSyntaxes = static_cast<TransferSyntaxEntry*>(QVI_Malloc(
          sizeof(TransferSyntaxEntry) * static_cast<std::size_t>(item.transferSyntaxCount)));
      if (slot.proposedSyntaxes == nullptr) return kPduNoMemory;
      slot.proposedSyntaxCount = item.transferSyntaxCount;
      for (int s = 0; s < item.transferSyntaxCount; ++s) {
        TransferSyntaxEntry& entry = slot.proposedSyntaxes[s];
        copyText(entry.uid, sizeof entry.uid, item.transferSyntaxes[s]);
        int syntax = 0;
        // When the UID has no known enum, transferSyntax is left as it was and the UID text is
        // still kept.
        if (QVI_ConvertSyntaxToEnum(entry.uid, &syntax) == QV_NORMAL_COMPLETION) {
          entry.transferSyntax = syntax;
        }
      }
    }
    // Common extended negotiation is matched by abstract syntax. When several items match, each
    // one replaces the previous related list, so the last one wins.
    for (int c = 0; c < record.commonExtNegCount; ++c) {
      const CommonExtendedNegotiationItem& common = record.commonExtNeg[c];
      char sopClass[68];
      copyText(sopClass, sizeof sopClass, common.sopClass);
      if (std::strcmp(sopClass, slot.abstractSyntaxUID) != 0) continue;
      copyText(slot.serviceClassUID, sizeof slot.serviceClassUID, common.serviceClass);
      QVI_Free(slot.relatedGeneralUIDs);
      slot.relatedGeneralUIDs = nullptr;
      slot.relatedGeneralCount = common.relatedCount;
      if (common.relatedCount > 0) {
        slot.relatedGeneralUIDs = static_cast<char(*)[68]>(
            QVI_Malloc(68 * static_cast<std::size_t>(common.relatedCount)));
        if (slot.relatedGeneralUIDs == nullptr) {
          slot.relatedGeneralCount = 0;
          return kPduNoMemory;
        }
        for (int r = 0; r < common.relatedCount; ++r) {
          copyText(slot.relatedGeneralUIDs[r], 68, common.related[r]);
        }
      }
    }
  }
  // The identity fields of any earlier association are freed before this one's are copied, so none
  // of them survive into a request without identity.
  QVI_Free(parameters.primaryField);
  QVI_Free(parameters.secondaryField);
  parameters.primaryField = parameters.secondaryField = nullptr;
  parameters.primaryFieldLength = parameters.secondaryFieldLength = 0;
  if (record.identityLength == 0) {
    parameters.userIdentityType = 0;
    return kPduOk;
  }
  parameters.userIdentityType = record.identityType;
  parameters.positiveResponseRequested = record.positiveResponseRequested;
  // Lengths are set only when both copies report success. On failure the primary length is kept
  // only if a primary buffer is present.
  if (copyOwnedBytes(parameters.primaryField, record.primary, record.primaryLength) &&
      copyOwnedBytes(parameters.secondaryField, record.secondary, record.secondaryLength)) {
    parameters.primaryFieldLength = record.primaryLength;
    parameters.secondaryFieldLength = record.secondaryLength;
  } else {
    QVlog_Function(kName, QV_LOG_WARNING, "No memory for User Identity info");
    if (parameters.primaryField != nullptr) parameters.primaryFieldLength = record.primaryLength;
  }
  return kPduOk;
}

void copyAcceptContexts(const AssocReqObj& record, AssocParmsObj& parameters) {
  for (int i = 0; i < record.presentationContextCount; ++i) {
    const PresentationContextItem& item = record.contexts[i];
    PresentationContextSlot* slot = nullptr;
    // AC contexts are matched by ID against the slots already held, which were set when the
    // request was built.
    for (int s = 0; s < parameters.presentationContextCount && slot == nullptr; ++s) {
      if (parameters.presentationContexts[s].presentationContextID == item.contextId) {
        slot = &parameters.presentationContexts[s];
      }
    }
    // An ID that matches no slot is logged and skipped, and the accept still goes on.
    if (slot == nullptr) {
      QVlog_Function(kName, QV_LOG_ERROR, "Unexpected Pres Context ID (%c) received",
                     item.contextId);
      continue;
    }
    slot->result = item.result;
    if (item.transferSyntaxCount > 0) {
      copyText(slot->acceptedSyntaxUID, sizeof slot->acceptedSyntaxUID, item.transferSyntaxes[0]);
    } else {
      slot->acceptedSyntaxUID[0] = '\0';
    }
  }
  QVI_Free(parameters.serverResponse);
  parameters.serverResponse = nullptr;
  parameters.serverResponseLength = 0;
  // serverResponseReceived is 1 whenever a response sub-item came in, even when there was no
  // memory to copy it.
  if (record.responseItemLength == 0) {
    parameters.serverResponseReceived = 0;
    return;
  }
  parameters.serverResponseReceived = 1;
  if (copyOwnedBytes(parameters.serverResponse, record.response, record.responseLength)) {
    parameters.serverResponseLength = record.responseLength;
  } else {
    QVlog_Function(kName, QV_LOG_WARNING, "No memory for User Identity info server response");
  }
}

void copyRoles(const AssocReqObj& record, AssocParmsObj& parameters) {
  for (int i = 0; i < record.roleCount; ++i) {
    PresentationContextSlot* slot = slotFor(parameters, record.roles[i].sopClass);
    if (slot == nullptr) continue;
    slot->scuRole = record.roles[i].scuRole;
    slot->scpRole = record.roles[i].scpRole;
  }
}

void copyExtendedNegotiation(const AssocReqObj& record, AssocParmsObj& parameters) {
  // All extended negotiation data is freed first, so slots that receive nothing this time end with
  // none.
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    QVI_Free(slot.extNegData);
    slot.extNegData = nullptr;
    slot.extNegLength = 0;
    slot.extNegCapacity = 0;
  }
  for (int i = 0; i < record.extNegCount; ++i) {
    const ExtendedNegotiationItem& item = record.extNeg[i];
    PresentationContextSlot* slot = slotFor(parameters, item.sopClass);
    if (slot == nullptr) continue;
    if (slot->extNegData == nullptr) {
      // The buffer is sized by the first item for the slot, at least 1 byte so a zero-length item
      // still gets a buffer.
      slot->extNegData =
          static_cast<uint8_t*>(QVI_Malloc(item.infoLength > 0 ? item.infoLength : 1));
      if (slot->extNegData == nullptr) {
        QVlog_Function(kName, QV_LOG_WARNING, "No memory for SOP extended info");
        continue;
      }
      slot->extNegCapacity = item.infoLength;
    }
    uint16_t length = item.infoLength;
    // A later item for the same slot overwrites the data and is cut to the first one's size.
    // Example: items of 10 and then 14 bytes leave 10 bytes.
    if (length > slot->extNegCapacity) {
      QVlog_Function(kName, QV_LOG_WARNING, "Truncating %u bytes SOP EXT INFO data to %u",
                     static_cast<unsigned>(length), static_cast<unsigned>(slot->extNegCapacity));
      length = slot->extNegCapacity;
    }
    if (length != 0) std::memcpy(slot->extNegData, item.info, length);
    slot->extNegLength = length;
  }
}

}  // namespace

namespace qv::network {

int copyOutAssociate(const AssocReqObj& record, int kind, AssocParmsObj& parameters,
                     uint32_t* peerMaxPduLength) {
  // Fields that exist in both kinds are copied first. Missing implementation class and version
  // name become empty strings.
  parameters.protocolVersion = record.protocolVersion;
  copyText(parameters.applicationContextName, sizeof parameters.applicationContextName,
           record.applicationContext);
  std::strcpy(parameters.calledAETitle, record.calledAETitle);
  std::strcpy(parameters.callingAETitle, record.callingAETitle);
  parameters.maxPduLength = record.maxLength;
  parameters.implementationClassUID[0] = '\0';
  if (record.implementationClassCount != 0) {
    copyText(parameters.implementationClassUID, sizeof parameters.implementationClassUID,
             record.implementationClass);
  }
  parameters.implementationVersionName[0] = '\0';
  if (record.versionNameCount != 0) {
    copyText(parameters.implementationVersionName, sizeof parameters.implementationVersionName,
             record.versionName);
  }
  parameters.maxOpsInvoked = record.maxOpsInvoked;
  parameters.maxOpsPerformed = record.maxOpsPerformed;
  // Contexts must be copied before roles and extended negotiation, because copyRequestContexts
  // creates the slots that slotFor searches.
  if (kind == kAssociateRQ) {
    const int status = copyRequestContexts(record, parameters);
    if (status != kPduOk) return status;
  } else {
    copyAcceptContexts(record, parameters);
  }
  copyRoles(record, parameters);
  copyExtendedNegotiation(record, parameters);
  // The peer's maximum length is reported only when the caller gives somewhere to put it.
  if (peerMaxPduLength != nullptr) *peerMaxPduLength = record.maxLength;
  return kPduOk;
}

}  // namespace qv::network

int Retrieve_Associate_Info(int pduType, AssocObj* association, AssocParmsObj* parameters) {
  // The record is returned to its pool on every path after this one.
  AssocReqObj* record = newAssociateRecord();
  if (record == nullptr) {
    QVlog_Function(kName, QV_LOG_ERROR, "Could not malloc assocRQ_PDU buffer");
    return kPduNoMemory;
  }
  // What the buffer holds: the head and the body read after it.
  uint64_t held = uint64_t{association->pduLength} + 6;
  // Parsing never reads past the input buffer, even when the announced length says the PDU is
  // longer.
  if (held > static_cast<uint64_t>(association->pduBufferSize)) {
    held = static_cast<uint64_t>(association->pduBufferSize);
  }
  int status = QVI_parseAssociate(association->pduBuffer, held, record);
  if (status != kPduOk) {
    freeAssociateRecord(record);
    QVlog_Function(kName, QV_LOG_ERROR, "Error on QVI_parseAssociate call");
    return status;
  }
  // The record is freed right after copying out; anything still needed from it must already be in
  // parameters.
  status = copyOutAssociate(*record, pduType, *parameters, &association->peerMaxPduLength);
  freeAssociateRecord(record);
  return status;
}

// Building and serialising PDUs: the A-ASSOCIATE-RQ and -AC from the
// association parameters, the ten-byte PDUs and the P-DATA-TF head.
//
// Item and sub-item lengths are 16 bits on the wire: a build that would
// pass 65535 bytes (many sub-items, long extended negotiation or identity
// fields) is refused with a line that says which, and nothing is sent.
#include <atomic>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "network/pdu_formats.h"
#include "qv3msg.h"

using qv::core::BoolSetting;
using namespace qv::network;

namespace {

// Name given to every error line logged by this file's builds.
constexpr const char* kBuildName = "Build_Associate_PDU";

// INSURE_EVEN_UID_LENGTH, read on the first build after start-up or reset.
bool insureEvenUidLength() {
  // atomic_ref lets the setting be reread while other threads build; the pending flag is released
  // only after the value is stored, so a reader that sees it cleared sees the new value.
  std::atomic_ref<int> pending(qv::core::S.insureEvenUidLengthPending);
  std::atomic_ref<int> value(qv::core::S.insureEvenUidLength);
  // The setting is read only while the pending flag is nonzero; later builds reuse the stored
  // value until the flag is raised again.
  if (pending.load(std::memory_order_acquire) != 0) {
    value.store(qv::core::boolSetting(BoolSetting::INSURE_EVEN_UID_LENGTH) ? 1 : 0,
                std::memory_order_relaxed);
    pending.store(0, std::memory_order_release);
  }
  return value.load(std::memory_order_relaxed) != 0;
}

// A text of at most `capacity` characters; with `even`, an odd length is
// sent one longer, the extra byte a NUL.
PduText makeText(const char* text, std::size_t capacity, bool even) {
  // Value-initialised, so every byte past the copied characters is zero; this is what makes the
  // extra byte of an evened length a NUL.
  PduText out{};
  // Text longer than capacity is cut to capacity, and text with no NUL within capacity is read
  // only up to capacity.
  const std::size_t length = strnlen(text, capacity);
  std::memcpy(out.text, text, length);
  // Example: a 17-character UID with even set gets length 18; an 18-character UID stays 18; with
  // even clear, 17 stays 17.
  out.length = static_cast<uint16_t>(length + (even && (length % 2) != 0 ? 1 : 0));
  return out;
}

// Wire size of a text sub-item: a type byte, a reserved byte and a 16-bit length, then the text.
// An 18-byte UID takes 22 bytes.
uint32_t textItem(const PduText& text) {
  return 4u + text.length;
}

// Length is 64 bits, so a sum that passed 65535 is still seen whole here instead of wrapping in a
// 16-bit field. On refusal the line names the sub-item given as what.
bool fitsItem(uint64_t length, const char* what) {
  if (length <= kMaxItemLength) return true;
  QVlog_Function(kBuildName, QV_LOG_ERROR,
                 "A-ASSOCIATE PDU - %s too long to send: %llu bytes (at most 65535).", what,
                 static_cast<unsigned long long>(length));
  return false;
}

}  // namespace

// Clears every count, length and pointer, so nothing from an earlier build or parse of the same
// record carries over. The window values take kNoWindow and the pointers become null, so fields
// that this build never fills read as absent.
void qv::network::resetAssociateRecord(AssocReqObj& record, int kind) {
  record.pduType = static_cast<uint8_t>(kind);
  record.reservedByte = 0;
  record.pduLength = 0;
  record.calledAETitle[0] = '\0';
  record.callingAETitle[0] = '\0';
  // Protocol version 1 is the only value this code writes; Serialize_Associate_PDU also writes 1
  // directly.
  record.protocolVersion = 1;
  std::memset(record.reserved8to9, 0, sizeof record.reserved8to9);
  std::memset(record.reserved42to73, 0, sizeof record.reserved42to73);
  record.applicationContextCount = 0;
  record.presentationContextCount = 0;
  record.presentationContextsSeen = 0;
  record.userInfoCount = 0;
  record.userInfoLength = 0;
  record.maxLengthCount = 0;
  record.maxLength = 0;
  record.implementationClassCount = 0;
  record.versionNameCount = 0;
  record.windowCount = 0;
  record.maxOpsInvoked = kNoWindow;
  record.maxOpsPerformed = kNoWindow;
  record.roleCount = record.rolesSeen = 0;
  record.extNegCount = record.extNegSeen = 0;
  record.commonExtNegCount = record.commonExtNegSeen = 0;
  record.identityLength = 0;
  record.identityType = 0;
  record.positiveResponseRequested = 0;
  record.primaryLength = record.secondaryLength = 0;
  record.primary = record.secondary = nullptr;
  record.responseItemLength = record.responseLength = 0;
  record.response = nullptr;
}

namespace {

// Presentation context items; returns their bytes on the wire.
uint64_t buildContexts(const AssocParmsObj& parameters, int kind, bool even, AssocReqObj& record) {
  // Read once per build: when set, an AC context whose result is nonzero carries no transfer
  // syntax sub-item.
  const bool rejectedWithoutSyntax =
      qv::core::boolSetting(BoolSetting::REJECTED_PRES_CONTEXT_HAS_NO_TS);
  uint64_t bytes = 0;
  // Stops at kMaxPresentationContexts built items; any further slots are dropped without a log
  // line.
  for (int i = 0; i < parameters.presentationContextCount &&
                  record.presentationContextCount < kMaxPresentationContexts;
       ++i) {
    const PresentationContextSlot& slot = parameters.presentationContexts[i];
    // A context ID of 0 marks an unused slot, and it takes no item.
    if (slot.presentationContextID == 0) continue;
    PresentationContextItem& item = record.contexts[record.presentationContextCount++];
    item = PresentationContextItem{};
    item.contextId = slot.presentationContextID;
    // Four bytes of fixed fields: context ID, reserved, result and reserved, written that way by
    // Serialize_Associate_PDU.
    uint32_t length = 4;
    if (kind == kAssociateRQ) {
      item.itemType = 0x20;
      item.abstractSyntaxCount = 1;
      item.abstractSyntax = makeText(slot.abstractSyntaxUID, kUidCapacity, even);
      length += textItem(item.abstractSyntax);
      // Empty transfer syntax entries are skipped, and at most kMaxTransferSyntaxes are kept per
      // context.
      for (int s = 0;
           s < slot.proposedSyntaxCount && item.transferSyntaxCount < kMaxTransferSyntaxes; ++s) {
        if (slot.proposedSyntaxes[s].uid[0] == '\0') continue;
        PduText& syntax = item.transferSyntaxes[item.transferSyntaxCount++];
        syntax = makeText(slot.proposedSyntaxes[s].uid, kUidCapacity, even);
        length += textItem(syntax);
      }
    } else {
      item.itemType = 0x21;
      item.result = slot.result;
      // An accepted context (result 0) always carries its transfer syntax. A rejected one carries
      // it only while REJECTED_PRES_CONTEXT_HAS_NO_TS is off.
      if (!(slot.result != 0 && rejectedWithoutSyntax)) {
        item.transferSyntaxCount = 1;
        item.transferSyntaxes[0] = makeText(slot.acceptedSyntaxUID, kUidCapacity, even);
        length += textItem(item.transferSyntaxes[0]);
      }
    }
    item.itemLength = static_cast<uint16_t>(length);
    // The item header adds 4. Example: an RQ item with an 18-byte abstract syntax and one 18-byte
    // transfer syntax has itemLength 4+22+22 = 48 and takes 52 bytes.
    bytes += 4u + length;
  }
  return bytes;
}

// True when an earlier slot proposes the same abstract syntax.
bool earlierSlotHas(const AssocParmsObj& parameters, int index) {
  // Linear scan of all earlier slots, so the role pass over n slots does on the order of n²
  // comparisons.
  for (int i = 0; i < index; ++i) {
    if (std::strcmp(parameters.presentationContexts[i].abstractSyntaxUID,
                    parameters.presentationContexts[index].abstractSyntaxUID) == 0) {
      return true;
    }
  }
  return false;
}

// The user information sub-items; returns their bytes on the wire, or 0
// when one of them is too long.
uint64_t buildUserInformation(const AssocParmsObj& parameters, int kind, bool even,
                              AssocReqObj& record) {
  uint64_t bytes = 0;
  // The maximum-length sub-item is always sent and takes 8 bytes. The total is therefore never 0
  // on success, which lets 0 stand for failure.
  record.maxLengthCount = 1;
  record.maxLength = parameters.maxPduLength;
  bytes += 8;
  if (parameters.implementationClassUID[0] != '\0') {
    record.implementationClassCount = 1;
    record.implementationClass = makeText(parameters.implementationClassUID, kUidCapacity, even);
    bytes += textItem(record.implementationClass);
  }
  // kNoWindow in maxOpsInvoked means no asynchronous operations window sub-item; otherwise one of
  // 8 bytes is added.
  if (parameters.maxOpsInvoked != kNoWindow) {
    record.windowCount = 1;
    record.maxOpsInvoked = parameters.maxOpsInvoked;
    record.maxOpsPerformed = parameters.maxOpsPerformed;
    bytes += 8;
  }
  const int slots = parameters.presentationContextCount;
  for (int i = 0; i < slots && record.roleCount < kMaxSubItems; ++i) {
    const PresentationContextSlot& slot = parameters.presentationContexts[i];
    // A role is sent only for a slot that names an abstract syntax and has an SCU role set.
    // Because earlierSlotHas is checked, it is sent at most once per abstract syntax, from the
    // first such slot.
    if (slot.abstractSyntaxUID[0] == '\0' || slot.scuRole == kNoRole) continue;
    if (earlierSlotHas(parameters, i)) continue;
    RoleSelectionItem& role = record.roles[record.roleCount++];
    // Role and version name texts are never evened, whatever the INSURE_EVEN_UID_LENGTH setting.
    role.sopClass = makeText(slot.abstractSyntaxUID, kUidCapacity, false);
    role.scuRole = slot.scuRole;
    role.scpRole = slot.scpRole;
    // UID length field (2), the UID, then the SCU and SCP role bytes (2). A 17-byte UID gives
    // itemLength 21.
    role.itemLength = static_cast<uint16_t>(2u + role.sopClass.length + 2u);
    bytes += 4u + role.itemLength;
  }
  if (parameters.implementationVersionName[0] != '\0') {
    record.versionNameCount = 1;
    record.versionName =
        makeText(parameters.implementationVersionName, kVersionNameCapacity, false);
    bytes += textItem(record.versionName);
  }
  for (int i = 0; i < slots && record.extNegCount < kMaxSubItems; ++i) {
    const PresentationContextSlot& slot = parameters.presentationContexts[i];
    // Every slot with extended negotiation data gets a sub-item, including repeated abstract
    // syntaxes. The data pointer is borrowed, not copied, so it must stay valid until
    // serialisation.
    if (slot.extNegData == nullptr) continue;
    ExtendedNegotiationItem& item = record.extNeg[record.extNegCount++];
    item.sopClass = makeText(slot.abstractSyntaxUID, kUidCapacity, even);
    item.infoLength = slot.extNegLength;
    item.info = slot.extNegData;
    const uint64_t length = 2u + item.sopClass.length + uint64_t{item.infoLength};
    // Returning 0 tells Build_Associate_PDU that the build failed; the log line has already said
    // which sub-item was too long.
    if (!fitsItem(length, "SOP Class Extended Negotiation sub-item")) return 0;
    item.itemLength = static_cast<uint16_t>(length);
    bytes += 4u + length;
  }
  // Common extended negotiation and user identity are built only for an A-ASSOCIATE-RQ.
  if (kind == kAssociateRQ) {
    for (int i = 0; i < slots && record.commonExtNegCount < kMaxSubItems; ++i) {
      const PresentationContextSlot& slot = parameters.presentationContexts[i];
      if (slot.serviceClassUID[0] == '\0') {
        if (slot.relatedGeneralCount > 0) {
          QVlog_Function(kBuildName, QV_LOG_WARNING,
                         "Related SOP Classes included in service list without Service Class UID, "
                         "ignoring.");
        }
        continue;
      }
      CommonExtendedNegotiationItem& item = record.commonExtNeg[record.commonExtNegCount++];
      item.sopClass = makeText(slot.abstractSyntaxUID, kUidCapacity, false);
      item.serviceClass = makeText(slot.serviceClassUID, kUidCapacity, false);
      item.relatedCount = 0;
      item.relatedLength = 0;
      // Related UIDs are capped at kMaxRelatedUidsBuilt and skipped when the list pointer is null.
      // relatedLength adds 2 plus the text for each one.
      for (int r = 0; r < slot.relatedGeneralCount && r < kMaxRelatedUidsBuilt &&
                      slot.relatedGeneralUIDs != nullptr;
           ++r) {
        item.related[item.relatedCount] = makeText(slot.relatedGeneralUIDs[r], kUidCapacity, false);
        item.relatedLength =
            static_cast<uint16_t>(item.relatedLength + 2u + item.related[item.relatedCount].length);
        ++item.relatedCount;
      }
      // SOP class, service class and related-list lengths, each behind its own 2-byte length
      // field.
      item.itemLength = static_cast<uint16_t>(2u + item.sopClass.length + 2u +
                                              item.serviceClass.length + 2u + item.relatedLength);
      bytes += 4u + item.itemLength;
    }
    if (parameters.userIdentityType != 0) {
      // Six fixed bytes: the type, the positive-response flag and two 16-bit field lengths.
      // Example: a 5-byte user name and a 7-byte password give 18.
      const uint64_t length =
          6u + uint64_t{parameters.primaryFieldLength} + uint64_t{parameters.secondaryFieldLength};
      if (!fitsItem(length, "User Identity sub-item")) return 0;
      record.identityLength = static_cast<uint16_t>(length);
      record.identityType = static_cast<uint8_t>(parameters.userIdentityType);
      record.positiveResponseRequested = parameters.positiveResponseRequested;
      record.primaryLength = parameters.primaryFieldLength;
      // The identity field buffers are borrowed from parameters. Serialisation also reads them
      // from parameters, not from the record.
      record.primary = parameters.primaryField;
      record.secondaryLength = parameters.secondaryFieldLength;
      record.secondary = parameters.secondaryField;
      bytes += 4u + length;
    }
  }
  // The server response sub-item is tied to the setting alone, not to the kind, and its length is
  // the 2-byte field length plus the response.
  if (parameters.sendServerResponse != 0) {
    const uint64_t length = 2u + uint64_t{parameters.serverResponseLength};
    if (!fitsItem(length, "User Identity server response sub-item")) return 0;
    record.responseItemLength = static_cast<uint16_t>(length);
    record.responseLength = parameters.serverResponseLength;
    record.response = parameters.serverResponse;
    bytes += 4u + length;
  }
  return bytes;
}

// A writer over a buffer whose size the build has computed.
struct Writer {
  // No bounds are checked. Every write relies on the buffer being pduLength + 6 bytes, as computed
  // by Build_Associate_PDU.
  uint8_t* at;
  void byte(uint32_t value) { *at++ = static_cast<uint8_t>(value); }
  void big16(uint32_t value) {
    writeBig16(at, value);
    at += 2;
  }
  void big32(uint32_t value) {
    writeBig32(at, value);
    at += 4;
  }
  void bytes(const void* data, std::size_t length) {
    if (length != 0) std::memcpy(at, data, length);
    at += length;
  }
  // The text's characters; the NUL of an evened length is already there.
  void text(const PduText& value) {
    // Writes only the characters and skips the padding. The skipped bytes are zero because
    // Serialize_Associate_PDU clears the whole buffer first.
    const std::size_t characters = strnlen(value.text, value.length);
    bytes(value.text, characters);
    at += value.length - characters;
  }
  void textItem(uint32_t type, const PduText& value) {
    byte(type);
    byte(0);
    big16(value.length);
    text(value);
  }
  void title(const char* value) {
    // AE titles go out space-padded to kAETitleCapacity, whatever their length.
    std::memset(at, ' ', kAETitleCapacity);
    std::memcpy(at, value, strnlen(value, kAETitleCapacity));
    at += kAETitleCapacity;
  }
};

}  // namespace

namespace qv::network {

AssocReqObj* newAssociateRecord() {
  // Records come from a dedicated pool and must go back through freeAssociateRecord.
  return qv::core::poolNew<AssocReqObj>(qv::core::PoolId::AssocReqObj);
}

void freeAssociateRecord(AssocReqObj*& record) {
  // Nulls the caller's pointer after returning the record, so it cannot be freed or used a second
  // time.
  qv::core::poolDelete(qv::core::PoolId::AssocReqObj, record);
  record = nullptr;
}

}  // namespace qv::network

int Build_Associate_PDU(const AssocParmsObj* parameters, int kind, AssocReqObj* record) {
  // Read before the reset so that every text in this build uses the same evening rule.
  const bool even = insureEvenUidLength();
  resetAssociateRecord(*record, kind);
  std::memcpy(record->calledAETitle, parameters->calledAETitle, kAETitleCapacity);
  // The title arrays have room for one terminator past kAETitleCapacity, so a title that fills the
  // capacity still ends in a NUL.
  record->calledAETitle[kAETitleCapacity] = '\0';
  std::memcpy(record->callingAETitle, parameters->callingAETitle, kAETitleCapacity);
  record->callingAETitle[kAETitleCapacity] = '\0';
  // pduLength counts the bytes after the six-byte type and length head. It starts with the fixed
  // fields up to the end of the 32 reserved bytes.
  uint64_t length = kFixedAssociateLength;

  record->applicationContextCount = 1;
  record->applicationContext = makeText(parameters->applicationContextName, kUidCapacity, even);
  length += textItem(record->applicationContext);

  length += buildContexts(*parameters, kind, even, *record);

  const uint64_t userBytes = buildUserInformation(*parameters, kind, even, *record);
  // Only the user information total and its sub-items are checked against 65535. A refused build
  // returns kPduDeformed and leaves the record only part filled.
  if (userBytes == 0 || !fitsItem(userBytes, "User Information Item")) return kPduDeformed;
  record->userInfoCount = 1;
  record->userInfoLength = static_cast<uint16_t>(userBytes);
  length += 4u + userBytes;
  record->pduLength = static_cast<uint32_t>(length);
  return kPduOk;
}

void Serialize_Associate_PDU(const AssocReqObj* record, const AssocParmsObj* parameters,
                             uint8_t* buffer) {
  // Clears the whole PDU first so that reserved bytes, the skipped 32 bytes and evened padding all
  // go out as zero. The buffer must hold pduLength + 6 bytes.
  std::memset(buffer, 0, uint64_t{record->pduLength} + 6u);
  Writer out{buffer};
  out.byte(record->pduType);
  out.byte(0);
  out.big32(record->pduLength);
  out.big16(1);
  out.big16(0);
  out.title(record->calledAETitle);
  out.title(record->callingAETitle);
  // The 32 reserved bytes are left as the zeros from the memset.
  out.at += 32;

  out.textItem(0x10, record->applicationContext);
  for (int i = 0; i < record->presentationContextCount; ++i) {
    const PresentationContextItem& item = record->contexts[i];
    out.byte(item.itemType);
    out.byte(0);
    out.big16(item.itemLength);
    out.byte(item.contextId);
    out.byte(0);
    // The result byte is filled only for AC items (0x21); RQ items send 0.
    out.byte(item.itemType == 0x21 ? item.result : 0);
    out.byte(0);
    if (item.abstractSyntaxCount != 0) out.textItem(0x30, item.abstractSyntax);
    for (int s = 0; s < item.transferSyntaxCount; ++s) out.textItem(0x40, item.transferSyntaxes[s]);
  }

  // Sub-items follow in type order 0x51 to 0x59, matching the order in which buildUserInformation
  // counted their bytes.
  out.byte(0x50);
  out.byte(0);
  out.big16(record->userInfoLength);
  out.byte(0x51);
  out.byte(0);
  out.big16(4);
  out.big32(record->maxLength);
  if (record->implementationClassCount != 0) out.textItem(0x52, record->implementationClass);
  if (record->windowCount != 0) {
    out.byte(0x53);
    out.byte(0);
    out.big16(4);
    out.big16(record->maxOpsInvoked);
    out.big16(record->maxOpsPerformed);
  }
  for (int i = 0; i < record->roleCount; ++i) {
    const RoleSelectionItem& role = record->roles[i];
    out.byte(0x54);
    out.byte(0);
    out.big16(role.itemLength);
    out.big16(role.sopClass.length);
    out.text(role.sopClass);
    out.byte(role.scuRole);
    out.byte(role.scpRole);
  }
  if (record->versionNameCount != 0) out.textItem(0x55, record->versionName);
  for (int i = 0; i < record->extNegCount; ++i) {
    const ExtendedNegotiationItem& item = record->extNeg[i];
    out.byte(0x56);
    out.byte(0);
    out.big16(item.itemLength);
    out.big16(item.sopClass.length);
    out.text(item.sopClass);
    out.bytes(item.info, item.infoLength);
  }
  for (int i = 0; i < record->commonExtNegCount; ++i) {
    const CommonExtendedNegotiationItem& item = record->commonExtNeg[i];
    out.byte(0x57);
    out.byte(0);
    out.big16(item.itemLength);
    out.big16(item.sopClass.length);
    out.text(item.sopClass);
    out.big16(item.serviceClass.length);
    out.text(item.serviceClass);
    out.big16(item.relatedLength);
    for (int r = 0; r < item.relatedCount; ++r) {
      out.big16(item.related[r].length);
      out.text(item.related[r]);
    }
  }
  if (record->identityLength != 0) {
    out.byte(0x58);
    out.byte(0);
    out.big16(record->identityLength);
    // Identity bytes come from parameters, so these must be the same parameters the record was
    // built from, or the lengths written will not match identityLength.
    out.byte(static_cast<uint32_t>(parameters->userIdentityType) & 0xFF);
    out.byte(parameters->positiveResponseRequested);
    out.big16(parameters->primaryFieldLength);
    out.bytes(parameters->primaryField, parameters->primaryFieldLength);
    out.big16(parameters->secondaryFieldLength);
    out.bytes(parameters->secondaryField, parameters->secondaryFieldLength);
  }
  if (record->responseItemLength != 0) {
    out.byte(0x59);
    out.byte(0);
    out.big16(record->responseItemLength);
    out.big16(parameters->serverResponseLength);
    out.bytes(parameters->serverResponse, parameters->serverResponseLength);
  }
}

void Build_Associate_RJ_PDU(int result, int source, int reason, ShortPdu* pdu) {
  // Bytes 6 to 9 are one reserved byte, then result, source and reason, each cut to 8 bits.
  pdu->type = kAssociateRJ;
  pdu->bytes6to9[0] = 0;
  pdu->bytes6to9[1] = static_cast<uint8_t>(result);
  pdu->bytes6to9[2] = static_cast<uint8_t>(source);
  pdu->bytes6to9[3] = static_cast<uint8_t>(reason);
}

void Build_Release_RQ_PDU(ShortPdu* pdu) {
  *pdu = ShortPdu{kReleaseRQ, {0, 0, 0, 0}};
}

void Build_Release_RP_PDU(ShortPdu* pdu) {
  *pdu = ShortPdu{kReleaseRP, {0, 0, 0, 0}};
}

void Build_Abort_PDU(int source, int reason, ShortPdu* pdu) {
  *pdu = ShortPdu{kAbort, {0, 0, static_cast<uint8_t>(source), static_cast<uint8_t>(reason)}};
}

void Serialize_Short_PDU(const ShortPdu* pdu, uint8_t* buffer) {
  // Every short PDU is 10 bytes: type, reserved, a 32-bit length of 4, then the four bytes held in
  // the ShortPdu.
  buffer[0] = pdu->type;
  buffer[1] = 0;
  writeBig32(buffer + 2, 4);
  std::memcpy(buffer + 6, pdu->bytes6to9, 4);
}

void Build_Pdata_Head(uint32_t dataLength, int isDataSet, int contextId, int isLast,
                      PdataHead* head) {
  // The PDU length counts the 4-byte PDV length, the context ID and the control header on top of
  // the data. The PDV length counts only the last two.
  head->pduLength = dataLength + 6;
  head->pdvLength = dataLength + 2;
  head->contextId = static_cast<uint8_t>(contextId);
  // Bit 0 set marks a command fragment, bit 1 the last fragment. Example: the last 100-byte data
  // set fragment gives pduLength 106, pdvLength 102 and header 2.
  head->controlHeader = static_cast<uint8_t>((isDataSet != 0 ? 0 : 1) + (isLast != 0 ? 2 : 0));
}

// Writes the 12-byte head; the caller sends the data after it.
void Serialize_Pdata_Head(const PdataHead* head, uint8_t* buffer) {
  buffer[0] = kPDataTF;
  buffer[1] = 0;
  writeBig32(buffer + 2, head->pduLength);
  writeBig32(buffer + 6, head->pdvLength);
  buffer[10] = head->contextId;
  buffer[11] = head->controlHeader;
}

// The strings are static, and any value outside the seven types gives "Unknown Type".
const char* PDU_type_name(int pduType) {
  switch (pduType) {
    case kAssociateRQ:
      return "A-ASSOCIATE-RQ";
    case kAssociateAC:
      return "A-ASSOCIATE-AC";
    case kAssociateRJ:
      return "A-ASSOCIATE-RJ";
    case kPDataTF:
      return "P-DATA-TF";
    case kReleaseRQ:
      return "A-RELEASE-RQ";
    case kReleaseRP:
      return "A-RELEASE-RP";
    case kAbort:
      return "A-ABORT";
    default:
      return "Unknown Type";
  }
}

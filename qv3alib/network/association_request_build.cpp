// Filling the association parameters of a request from the application,
// the remote application's record and its service list.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_parameters.h"
#include "network/bounded_text.h"
#include "network/negotiation_info.h"
#include "network/network_status.h"
#include "network/pdu_formats.h"
#include "network/remote_application.h"
#include "network/requester.h"
#include "network/service_lists.h"
#include "network/setting_text.h"
#include "network/upper_layer.h"

using qv::core::StringSetting;
using namespace qv::network;

namespace {

// Function name used in this file's log lines.
constexpr const char* kName = "BuildAssociationRequest";
// A service whose list yields more usable syntaxes than this fails the whole build rather than
// being truncated.
constexpr int kMaxProposedSyntaxes = 26;

// The default limit N-1 leaves room for the NUL. Callers pass smaller limits to keep protocol
// sizes, for example 16 title characters in a 20-byte field.
template <std::size_t N>
void copyText(char (&target)[N], const std::string& text, std::size_t limit = N - 1) {
  copyBoundedText(target, text.c_str(), limit);
}

template <std::size_t N>
void copyText(char (&target)[N], const char* text, std::size_t limit = N - 1) {
  copyBoundedText(target, text, limit);
}

void fillIdentification(AssocParmsObj& p, const AppObj& app, const RemAppObj& remote) {
  copyText(p.callingAETitle, app.title, kAETitleCapacity);
  copyText(p.calledAETitle, remote.title, kAETitleCapacity);
  copyText(p.applicationContextName, settingText(StringSetting::LOCAL_APPL_CONTEXT_NAME),
           kUidCapacity);
  p.maxPduLength = qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  copyText(p.implementationClassUID, settingText(StringSetting::IMPLEMENTATION_CLASS_UID),
           kUidCapacity);
  copyText(p.implementationVersionName, settingText(StringSetting::IMPLEMENTATION_VERSION),
           kVersionNameCapacity);
  // The calling host is this machine's name. The calling port and remote address texts are
  // cleared, since only the acceptor side fills them.
  DUL_get_host_name(p.callingHostName, sizeof p.callingHostName);
  p.callingPortText[0] = '\0';
  p.remoteAddressText[0] = '\0';
  // 39 characters plus the NUL fill the 40-byte field.
  copyText(p.calledHostName, remote.host, 39);
  // The port is written as decimal text, cut to fit the 10-byte field.
  std::snprintf(p.calledPortText, sizeof p.calledPortText, "%d", remote.port);
}

// The configured syntaxes of the entry's list, in its order.
std::vector<TransferSyntaxEntry> proposedSyntaxes(const SyntaxListObj& list) {
  std::vector<TransferSyntaxEntry> out;
  for (int i = 0; i < list.count; ++i) {
    const std::string uid = QVI_SyntaxEnumToUID(list.syntaxes[i]);
    // A syntax number with no UID is skipped, so the result can be shorter than list.count.
    if (uid.empty()) continue;
    TransferSyntaxEntry entry{};
    copyText(entry.uid, uid);
    entry.transferSyntax = list.syntaxes[i];
    out.push_back(entry);
  }
  return out;
}

// The extended negotiation of the entry: its own bytes, else those the
// application registered for the service.  2019 when too long or no memory.
int fillNegotiation(PresentationContextSlot& slot, const ServiceEntry& entry, AppObj& app) {
  std::vector<uint8_t> registered;
  const uint8_t* bytes = entry.extNegInfo;
  // The entry's own bytes win. When it has none, the bytes registered for the service are used,
  // and the local vector keeps them alive until they are copied.
  std::size_t length = entry.extNegInfo != nullptr && entry.extNegInfoLength > 0
                           ? static_cast<std::size_t>(entry.extNegInfoLength)
                           : 0;
  if (length == 0) {
    registered = registeredNegotiation(&app, entry.service->number);
    bytes = registered.data();
    length = registered.size();
  }
  // With no bytes from either source, the slot is left without extended negotiation, and that
  // counts as success.
  if (length == 0) return 1;
  // The sub-item carries the SOP class UID and the bytes in 16 bits.
  if (length + 2 + std::strlen(slot.abstractSyntaxUID) > kMaxItemLength) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Extended negotiation of service %s too long to send: %zu bytes",
                   entry.service->name, length);
    return kNetSystemError;
  }
  if (!copyOwnedBytes(slot.extNegData, bytes, static_cast<uint32_t>(length))) {
    return kNetSystemError;
  }
  // Length and capacity are equal because the buffer was sized exactly.
  slot.extNegLength = slot.extNegCapacity = static_cast<uint16_t>(length);
  return 1;
}

void fillRelatedGeneral(PresentationContextSlot& slot, const ServiceEntry& entry) {
  // An entry without a related general list adds nothing.
  if (entry.relatedGeneralList[0] == '\0') return;
  const ServListObj* related = QVI_GetServiceNumbers(entry.relatedGeneralList);
  if (related == nullptr) {
    QVlog_Function(kName, QV_LOG_WARNING,
                   "Unknown related general service list encoded, ignoring: %s",
                   entry.relatedGeneralList);
    return;
  }
  // If this allocation fails, the slot simply has no related UIDs and the build goes on without an
  // error.
  auto* uids = static_cast<char(*)[68]>(QVI_Malloc(sizeof(char[68]) * related->count));
  if (uids == nullptr) return;
  for (int r = 0; r < related->count; ++r) {
    const SopObj* service = related->entries[r].service;
    // A related service without a UID yields an empty string in its row.
    std::snprintf(uids[r], sizeof uids[r], "%s",
                  service != nullptr && service->uid != nullptr ? service->uid : "");
  }
  slot.relatedGeneralUIDs = uids;
  slot.relatedGeneralCount = related->count;
}

// One slot per service entry; an entry without a configured syntax keeps
// its slot empty and takes no context ID.  1, 2009 or 2019.
int fillContexts(AssocParmsObj& p, const ServListObj& list, AppObj& app) {
  // The slot array is sized to the whole list, so the index of an entry is the index of its slot
  // even when entries are skipped.
  if (!allocatePresentationContexts(p, list.count)) return kNetSystemError;
  // Context IDs are odd and given only to filled slots. Entries A, B (no syntax) and C give A the
  // ID 1 and C the ID 3, and B's slot stays unfilled.
  int nextContextId = 1;
  for (int i = 0; i < list.count; ++i) {
    const ServiceEntry& entry = list.entries[i];
    // A missing service or syntax list ends the build with a logic error. Slots filled so far stay
    // owned by the record.
    if (entry.service == nullptr || entry.syntaxList == nullptr) return kNetLogicError;
    const std::vector<TransferSyntaxEntry> syntaxes = proposedSyntaxes(*entry.syntaxList);
    if (syntaxes.empty()) {
      QVlog_Function(kName, QV_LOG_WARNING, "No valid transfer syntaxes for service: %s",
                     entry.service->name);
      continue;
    }
    if (syntaxes.size() > kMaxProposedSyntaxes) {
      QVlog_Function(kName, QV_LOG_ERROR, "Max number of transfer syntaxes for a service exceeded");
      return kNetSystemError;
    }
    PresentationContextSlot& slot = p.presentationContexts[i];
    slot.presentationContextID = static_cast<uint8_t>(nextContextId);
    nextContextId += 2;
    slot.service = entry.service;
    slot.entry = &entry;
    copyText(slot.abstractSyntaxUID, entry.service->uid != nullptr ? entry.service->uid : "",
             kUidCapacity);
    slot.proposedSyntaxes = static_cast<TransferSyntaxEntry*>(
        QVI_Malloc(sizeof(TransferSyntaxEntry) * syntaxes.size()));
    if (slot.proposedSyntaxes == nullptr) return kNetSystemError;
    std::memcpy(slot.proposedSyntaxes, syntaxes.data(),
                sizeof(TransferSyntaxEntry) * syntaxes.size());
    slot.proposedSyntaxCount = static_cast<int>(syntaxes.size());
    slot.scuRole = entry.scuRole;
    slot.scpRole = entry.scpRole;
    // The negotiation's error code is passed straight out, ending the loop.
    const int negotiated = fillNegotiation(slot, entry, app);
    if (negotiated != 1) return negotiated;
    copyText(slot.serviceClassUID, entry.serviceClassUID);
    fillRelatedGeneral(slot, entry);
  }
  return 1;
}

int fillIdentity(AssocParmsObj& p, int type, int responseRequested, const char* primary,
                 uint16_t primaryLength, const char* secondary, uint16_t secondaryLength) {
  p.userIdentityType = type;
  p.positiveResponseRequested = static_cast<uint8_t>(responseRequested);
  if (primary != nullptr && primaryLength > 0 &&
      !copyOwnedBytes(p.primaryField, reinterpret_cast<const uint8_t*>(primary), primaryLength)) {
    return kNetSystemError;
  }
  // The length is recorded only when a buffer was actually copied, so a null or empty primary
  // leaves a length of 0.
  p.primaryFieldLength = p.primaryField != nullptr ? primaryLength : 0;
  if (secondary != nullptr && secondaryLength > 0 &&
      !copyOwnedBytes(p.secondaryField, reinterpret_cast<const uint8_t*>(secondary),
                      secondaryLength)) {
    return kNetSystemError;
  }
  p.secondaryFieldLength = p.secondaryField != nullptr ? secondaryLength : 0;
  return 1;
}

// The 16-bit lengths of the PDU's items (identity fields, extended
// negotiation, the user information item as a whole): the builder that
// sends the request refuses it, with its line, when one is exceeded.
bool fitsOnTheWire(const AssocParmsObj& p) {
  // A full A-ASSOCIATE-RQ is built into a scratch record and then discarded, only to learn whether
  // the PDU builder accepts its lengths. A record that cannot be allocated counts as not fitting.
  AssocReqObj* record = newAssociateRecord();
  if (record == nullptr) return false;
  const bool fits = Build_Associate_PDU(&p, kAssociateRQ, record) == kPduOk;
  freeAssociateRecord(record);
  return fits;
}

}  // namespace

// The parameters are filled in a fixed order: identification, windows, contexts, user identity,
// and last the wire check. The result is 1, or the first failing code. A failure leaves the
// parameters partly filled, with their buffers still owned by the record.
int BuildAssociationRequest(AssocParmsObj& p, AppObj& app, const RemAppObj& remote,
                            const ServListObj& list, int identityType, int responseRequested,
                            const char* primary, uint16_t primaryLength, const char* secondary,
                            uint16_t secondaryLength) {
  fillIdentification(p, app, remote);
  // The window values come from the service list as given, 0xFFFF included.
  p.maxOpsInvoked = list.maxOpsInvoked;
  p.maxOpsPerformed = list.maxOpsPerformed;
  const int contexts = fillContexts(p, list, app);
  if (contexts != 1) return contexts;
  const int identity = fillIdentity(p, identityType, responseRequested, primary, primaryLength,
                                    secondary, secondaryLength);
  if (identity != 1) return identity;
  return fitsOnTheWire(p) ? 1 : kNetSystemError;
}

// Judging a received A-ASSOCIATE-RQ: protocol version, application context,
// called title and peer name, the answer to every proposed presentation
// context (service, transfer syntax, roles) and the asynchronous operations
// window.  A request found unacceptable is rejected here.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/log.h"
#include "core/services.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "network/acceptor.h"
#include "network/association_parameters.h"
#include "network/association_trace.h"
#include "network/bounded_text.h"
#include "network/network_status.h"
#include "network/service_lists.h"
#include "network/upper_layer.h"
#include "network/valid_contexts.h"

using qv::core::BoolSetting;
using qv::core::StringSetting;

namespace qv::network {

namespace {

// This name is the function name given to every error log line below.
constexpr const char* kName = "ValidateAssociationRequest";
// A proposed service class equal to this UID can fall back to the first list entry when
// ACCEPT_STORAGE_SERVICE_CONTEXTS is on.
constexpr const char* kStorageServiceClass = "1.2.840.10008.4.2";
// This caps the candidate array that answerSlot keeps on its stack, so FindAcceptableServices
// never returns more than this many.
constexpr int kMaxCandidates = 128;

// The reason text: formatted with bounds (peer texts may be long).
void setReason(char* reason, const char* format, ...) {
  // Output is bounded by kReasonCapacity, so the caller's buffer must be at least that long.
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(reason, kReasonCapacity, format, arguments);
  va_end(arguments);
}

// ACCEPT_LIST_OF_APPLICATION_TITLES names `title` (titles separated by
// commas, semicolons, slashes, backslashes or blanks).
bool listedTitle(const char* title) {
  // An unset list names no titles.
  const char* list = qv::core::stringSetting(StringSetting::ACCEPT_LIST_OF_APPLICATION_TITLES);
  if (list == nullptr) return false;
  constexpr const char* kSeparators = ",;/\\ \t";
  const std::size_t titleLength = std::strlen(title);
  // Each pass skips separators, measures the next token, and compares it case-sensitively, only
  // when its length equals the title's. With the list "AB, C", the title "A" does not match,
  // because the token "AB" has length 2.
  for (const char* p = list; *p != '\0';) {
    p += std::strspn(p, kSeparators);
    const std::size_t length = std::strcspn(p, kSeparators);
    // The zero-length guard covers trailing separators, where the token after the last name is
    // empty.
    if (length != 0 && length == titleLength && std::strncmp(p, title, length) == 0) return true;
    p += length;
  }
  return false;
}

// The window value answered for a proposal, with the list's value.
uint16_t negotiatedWindow(uint16_t proposed, uint16_t listed) {
  // Worked cases: an unsent proposal stays unsent; a list without a window gives 1; a proposal of
  // 0 takes the list's value; a proposal of 10 against 4 gives 4; 3 against 4 gives 3; and 5
  // against a list value of 0 gives 5.
  if (proposed == kNoWindow) return proposed;
  if (listed == kNoWindow) return 1;
  if (proposed == 0) return listed;
  if (listed != 0 && proposed > listed) return listed;
  return proposed;
}

// Every earlier slot is compared, including empty and refused ones.
bool sameAbstractSyntaxEarlier(const AssocParmsObj& parameters, int index) {
  const char* uid = parameters.presentationContexts[index].abstractSyntaxUID;
  for (int i = 0; i < index; ++i) {
    if (std::strcmp(parameters.presentationContexts[i].abstractSyntaxUID, uid) == 0) return true;
  }
  return false;
}

// The first proposed syntax matching a syntax of the entry's list, in the
// list's order: the index into the proposal, or -1.
int matchSyntax(const PresentationContextSlot& slot, const ServiceEntry& entry) {
  // The entry's list order decides the preference, not the peer's order. With a list [B, A] and a
  // proposal [A, B], the result is 1, the index of B.
  if (entry.syntaxList == nullptr) return -1;
  for (int l = 0; l < entry.syntaxList->count; ++l) {
    // Each local syntax enum is turned into its UID and compared without regard to case.
    const std::string local = QVI_SyntaxEnumToUID(entry.syntaxList->syntaxes[l]);
    for (int p = 0; p < slot.proposedSyntaxCount; ++p) {
      if (strcasecmp(slot.proposedSyntaxes[p].uid, local.c_str()) == 0) return p;
    }
  }
  return -1;
}

// Answers one slot: accepted (true) or its refusal result written.
bool answerSlot(SesObj& session, AssocParmsObj& parameters, int index) {
  PresentationContextSlot& slot = parameters.presentationContexts[index];
  const ServiceEntry* candidates[kMaxCandidates];
  // A count of 0 means FindAcceptableServices has already written result 3.
  const int count = FindAcceptableServices(session, slot, candidates, kMaxCandidates);
  if (count == 0) return false;
  const ServiceEntry* chosen = nullptr;
  int matched = -1;
  // The first candidate with any matching syntax is chosen; later candidates are not tried.
  for (int c = 0; c < count && chosen == nullptr; ++c) {
    matched = matchSyntax(slot, *candidates[c]);
    if (matched >= 0) chosen = candidates[c];
  }
  if (chosen == nullptr) {
    // Result 4 marks a transfer syntax refusal: a service matched, but none of its syntaxes did.
    slot.result = 4;
    return false;
  }
  // The duplicate check runs only after a syntax has matched, so a duplicate that also lacks a
  // syntax is still answered with 4.
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_MULTIPLE_PRES_CONTEXTS) &&
      sameAbstractSyntaxEarlier(parameters, index)) {
    slot.result = 1;
    return false;
  }
  // The reply role bytes are written into the slot even when negotiation refuses, and
  // EvaluatePresentationContexts relies on that.
  if (!NegotiateRoles(slot.scuRole, slot.scpRole, chosen->scuRole, chosen->scpRole, &slot.scuRole,
                      &slot.scpRole)) {
    slot.result = 1;
    return false;
  }
  // The accepted UID and its enum both come from the proposal entry that matched the list.
  copyBoundedText(slot.acceptedSyntaxUID, slot.proposedSyntaxes[matched].uid, kUidCapacity + 3);
  slot.acceptedSyntax = slot.proposedSyntaxes[matched].transferSyntax;
  // Messages on this context belong to the service it was accepted for,
  // whatever its abstract syntax.
  slot.service = chosen->service;
  // The chosen list entry is kept with the slot along with its service.
  slot.entry = chosen;
  slot.result = 0;
  return true;
}

}  // namespace

// Both reply bytes are written on every path; the return value says whether the proposal is
// accepted.
bool NegotiateRoles(uint8_t proposedScu, uint8_t proposedScp, uint8_t localScu, uint8_t localScp,
                    uint8_t* replyScu, uint8_t* replyScp) {
  auto answer = [&](bool accepted, uint8_t scu, uint8_t scp) {
    *replyScu = scu;
    *replyScp = scp;
    return accepted;
  };
  // Only these four proposal shapes are understood; any other pair, such as 0 and 0, is refused
  // with reply bytes 0 and 0.
  const bool notProposed = proposedScu == kNoRole && proposedScp == kNoRole;
  const bool scuOnly = proposedScu == 1 && proposedScp == 0;
  const bool scpOnly = proposedScu == 0 && proposedScp == 1;
  const bool both = proposedScu == 1 && proposedScp == 1;
  const bool localNone = localScu == kNoRole && localScp == kNoRole;
  const bool localScuRole = localScu == 1 && localScp == 0;
  const bool localScpRole = localScu == 0 && localScp == 1;
  const bool localBoth = localScu == 1 && localScp == 1;
  if (!notProposed && !scuOnly && !scpOnly && !both) return answer(false, 0, 0);
  // With a local SCU-only entry, a missing proposal is refused with no role bytes, and a peer
  // offering SCP is answered 0/1.
  if (localScuRole) {
    // The peer must take the SCP role.
    if (notProposed) return answer(false, kNoRole, kNoRole);
    if (scpOnly || both) return answer(true, 0, 1);
    return answer(false, 0, 0);
  }
  if (localScpRole) {
    // With a local SCP-only entry, a missing proposal passes with no role item, and a peer
    // offering SCU is answered 1/0.
    if (notProposed) return answer(true, kNoRole, kNoRole);
    if (scuOnly || both) return answer(true, 1, 0);
    return answer(false, 0, 0);
  }
  // A local entry with both roles answers with whatever the peer proposed.
  if (localBoth) {
    if (notProposed) return answer(true, kNoRole, kNoRole);
    if (scuOnly) return answer(true, 1, 0);
    if (scpOnly) return answer(true, 0, 1);
    return answer(true, 1, 1);
  }
  // No local roles, or a pair the role keys do not make.
  (void)localNone;
  // Here a missing, SCU-only or dual proposal is accepted with no role item, and an SCP-only
  // proposal is refused.
  if (notProposed || scuOnly || both) return answer(true, kNoRole, kNoRole);
  return answer(false, 0, 0);
}

// Tries each source in turn and stops at the first that yields anything: list entries for the
// abstract syntax, then the echo list for verification, then related general classes, then the
// storage fallback.
int FindAcceptableServices(const SesObj& session, PresentationContextSlot& slot,
                           const ServiceEntry** candidates, int capacity) {
  const ServListObj* list = session.serviceList;
  int count = 0;
  if (list != nullptr) {
    // Matching entries are collected in list order, without duplicate addresses, until capacity is
    // reached.
    for (int e = 0; e < list->count && count < capacity; ++e) {
      const ServiceEntry& entry = list->entries[e];
      if (entry.service == nullptr || entry.service->uid == nullptr) continue;
      if (std::strcmp(entry.service->uid, slot.abstractSyntaxUID) != 0) continue;
      bool seen = false;
      for (int c = 0; c < count; ++c) seen = seen || candidates[c] == &entry;
      if (!seen) candidates[count++] = &entry;
    }
    if (count > 0) return count;
  }
  // The verification fallback is used only when the session list has no verification entry of its
  // own, or there is no list at all.
  if (list == nullptr || list->hasVerification == 0) {
    const SopObj* verification = QVI_FindServiceByName(kVerificationServiceName);
    if (verification != nullptr && verification->uid != nullptr &&
        std::strcmp(verification->uid, slot.abstractSyntaxUID) == 0) {
      const ServListObj* echoList = QVI_GetServiceNumbers(kEchoServiceListName);
      if (echoList != nullptr && echoList->count > 0) {
        candidates[0] = &echoList->entries[0];
        return 1;
      }
    }
  }
  // The first related general UID that matches any list entry gives that single entry.
  if (list != nullptr && qv::core::boolSetting(BoolSetting::ACCEPT_RELATED_GENERAL_SERVICES)) {
    for (int r = 0; r < slot.relatedGeneralCount; ++r) {
      for (int e = 0; e < list->count; ++e) {
        const ServiceEntry& entry = list->entries[e];
        if (entry.service != nullptr && entry.service->uid != nullptr &&
            std::strcmp(entry.service->uid, slot.relatedGeneralUIDs[r]) == 0) {
          candidates[0] = &entry;
          return 1;
        }
      }
    }
  }
  // Any storage-class proposal falls back to the first entry of the list when the setting allows
  // it.
  if (list != nullptr && list->count > 0 &&
      qv::core::boolSetting(BoolSetting::ACCEPT_STORAGE_SERVICE_CONTEXTS) &&
      std::strcmp(slot.serviceClassUID, kStorageServiceClass) == 0) {
    candidates[0] = &list->entries[0];
    return 1;
  }
  // Result 3 is written here, so callers that get 0 need not set it.
  slot.result = 3;
  return 0;
}

bool EvaluatePresentationContexts(SesObj& session) {
  // session.parms is dereferenced without a check and must be set.
  AssocParmsObj& parameters = *session.parms;
  session.acceptedContexts = 0;
  session.offeredContexts = 0;
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    PresentationContextSlot& slot = parameters.presentationContexts[i];
    if (slot.presentationContextID == 0) continue;
    ++session.offeredContexts;
    // The proposed roles are saved to tell whether role negotiation rewrote them.
    const uint8_t proposedScu = slot.scuRole;
    const uint8_t proposedScp = slot.scpRole;
    if (answerSlot(session, parameters, i)) {
      ++session.acceptedContexts;
    } else if (slot.scuRole == proposedScu && slot.scpRole == proposedScp) {
      // Not answered by the role negotiation: no role sub-item goes back.
      slot.scuRole = kNoRole;
      slot.scpRole = kNoRole;
    }
    // The refused slot's accepted-syntax field is set to the first proposed UID, or left empty
    // when nothing was proposed.
    if (slot.result != 0) {
      // A refused context is answered with its first proposed syntax.
      copyBoundedText(slot.acceptedSyntaxUID,
                      slot.proposedSyntaxCount > 0 ? slot.proposedSyntaxes[0].uid : "",
                      kUidCapacity);
    }
  }
  // SetValidContext is called only when at least one context was accepted, and acceptance also
  // needs it to return 1.
  return session.acceptedContexts > 0 && SetValidContext(&session) == 1;
}

int ValidateAssociationRequest(SesObj& session, const AppObj& app, char* reason,
                               bool skipTitleCheck) {
  AssocParmsObj& parameters = *session.parms;
  const int id = session.associationId;
  reason[0] = '\0';
  // Result 1 is kept for any rejection, while refuse overwrites the source and reason; a failure
  // only at the context stage is sent as {1, 1, 1}.
  RejectCodes codes{1, 1, 1};
  bool acceptable = true;
  // The request is traced before any field is rewritten into this side's answer.
  DumpAssociationParameters(&parameters, AssociationTraceKind::Request);
  // The reason must be set before refuse is called, because refuse logs it.
  auto refuse = [&](uint16_t source, uint16_t why) {
    QVlog_Function(kName, QV_LOG_ERROR, "Assoc ID (%d): %s", id, reason);
    codes.source = source;
    codes.reason = why;
    acceptable = false;
  };
  // Each later check runs only while the request is still acceptable, so the first failure decides
  // both the codes and the reason.
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_ANY_PROTOCOL_VERSION) &&
      (parameters.protocolVersion & 1) == 0) {
    setReason(reason, "Unacceptable Protocol Version: %d", parameters.protocolVersion);
    refuse(2, 2);
  }
  if (acceptable && !qv::core::boolSetting(BoolSetting::ACCEPT_ANY_CONTEXT_NAME)) {
    const char* local = qv::core::stringSetting(StringSetting::LOCAL_APPL_CONTEXT_NAME);
    if (strcasecmp(parameters.applicationContextName, local != nullptr ? local : "") != 0) {
      setReason(reason, "Unacceptable Application_context_name: %s",
                parameters.applicationContextName);
      refuse(1, 2);
    }
  }
  // The called title must equal the application's title exactly, case included, or be named in the
  // accept list.
  if (acceptable && !skipTitleCheck &&
      !qv::core::boolSetting(BoolSetting::ACCEPT_ANY_APPLICATION_TITLE)) {
    if (std::strcmp(parameters.calledAETitle, app.title) != 0 &&
        !listedTitle(parameters.calledAETitle)) {
      setReason(reason, "Unacceptable Called_application_title: %s", parameters.calledAETitle);
      refuse(1, 7);
    }
  }
  // A calling host name of "unknown" is refused unless any hostname is allowed.
  if (acceptable && !qv::core::boolSetting(BoolSetting::ACCEPT_ANY_HOSTNAME) &&
      std::strcmp(parameters.callingHostName, "unknown") == 0) {
    setReason(reason, "Unable to lookup remote hostname for IP address: %s",
              parameters.remoteAddressText);
    refuse(1, 1);
  }

  // From here on, the parameters are rewritten into this side's answer even for a rejected
  // request, so the response trace shows them.
  parameters.maxPduLength = qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  // The peer's implementation identifiers are saved before the local ones overwrite them.
  copyBoundedText(parameters.remoteImplementationClassUID, parameters.implementationClassUID);
  copyBoundedText(parameters.remoteImplementationVersionName, parameters.implementationVersionName);
  copyBoundedText(parameters.implementationClassUID,
                  qv::core::stringSetting(StringSetting::IMPLEMENTATION_CLASS_UID), kUidCapacity);
  // The local version name is sent back only when the peer sent one.
  if (parameters.remoteImplementationVersionName[0] != '\0') {
    copyBoundedText(parameters.implementationVersionName,
                    qv::core::stringSetting(StringSetting::IMPLEMENTATION_VERSION),
                    kVersionNameCapacity);
  }
  const ServListObj* list = session.serviceList;
  // Without a service list, both windows become 1, except ones the peer did not send.
  parameters.maxOpsInvoked =
      negotiatedWindow(parameters.maxOpsInvoked, list != nullptr ? list->maxOpsInvoked : kNoWindow);
  parameters.maxOpsPerformed = negotiatedWindow(
      parameters.maxOpsPerformed, list != nullptr ? list->maxOpsPerformed : kNoWindow);

  if (acceptable) {
    // An accepted association returns here, without a response trace.
    if (EvaluatePresentationContexts(session)) return kNetAcceptableAssociation;
    setReason(reason, "No acceptable presentation contexts");
  }
  DumpAssociationParameters(&parameters, AssociationTraceKind::Response);
  // A failed reject is only logged; the result is still unacceptable.
  const int rejected = DUL_associate_reject(session.association, &codes);
  if (rejected != kDulNormal) {
    QVlog_Function(kName, QV_LOG_ERROR, "Assoc ID (%d): DUL_associate_reject failed. Error %d (%s)",
                   id, rejected, DUL_status_text(rejected));
  }
  // The association is dropped only when it exists and carries the expected magic value.
  if (session.association != nullptr && session.association->magic == kAssociationMagic) {
    (void)DUL_drop_association(session.association);
  }
  return kNetUnacceptableAssociation;
}

}  // namespace qv::network

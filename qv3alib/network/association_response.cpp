// The requester's judgement of the peer's answer: an A-ASSOCIATE-AC is
// checked against this side's settings and proposal, an A-ASSOCIATE-RJ is
// logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/services.h"
#include "core/sync.h"
#include "network/association_parameters.h"
#include "network/network_status.h"
#include "network/remote_application.h"
#include "network/requester.h"
#include "network/service_lists.h"
#include "network/setting_text.h"
#include "network/valid_contexts.h"

using qv::core::BoolSetting;
using qv::core::StringSetting;
using namespace qv::network;

namespace {

// Every write to the caller's reason buffer is bounded by this size, so the buffer must hold at
// least 128 bytes; snprintf truncates longer text and always terminates it.
constexpr std::size_t kReasonSize = 128;

// The text goes through "%s", so a percent sign in it is copied as it stands and never read as a
// format directive.
void setReason(char* reason, const char* text) {
  std::snprintf(reason, kReasonSize, "%s", text);
}

// Logs the error and keeps it as the reason.
template <typename... Args>
int unacceptable(char* reason, const char* format, Args... args) {
  // The same formatted text becomes both the reason and the error log line, so the two always
  // agree.
  std::snprintf(reason, kReasonSize, format, args...);
  QVlog_Function("ValidateAssociationResponse", QV_LOG_ERROR, "%s", reason);
  // Returning the status lets each check end with "return unacceptable(...)".
  return kNetUnacceptableAssociation;
}

// Turns the result byte of a context the peer refused into a log line; the two leading spaces
// indent it under the warning written by logRejectedContext. Values 1 to 4 and kNoAnswer have
// their own text, and anything else gets the default.
const char* contextRejectionText(int result) {
  switch (result) {
    case 1:
      return "  UL User rejection";
    case 2:
      return "  No reason given";
    case 3:
      return "  Abstract Syntax Rejected";
    case 4:
      return "  Transfer Syntax Rejected";
    case kNoAnswer:
      return "  Empty Value";
    default:
      return "  Unknown reason code";
  }
}

// Writes the context ID and result byte in hex, then the abstract syntax, with the library's
// service name when the UID is known, then the reason text.
void logRejectedContext(const PresentationContextSlot& slot) {
  QVlog(QV_LOG_WARNING, "Presentation context %u rejected, reason 0x%2.2x",
        unsigned{slot.presentationContextID}, unsigned{slot.result});
  if (const SopObj* service = QVI_FindServiceByUID(slot.abstractSyntaxUID)) {
    QVlog(QV_LOG_WARNING, "  Abstract syntax: %s (%s)", slot.abstractSyntaxUID, service->name);
  } else {
    QVlog(QV_LOG_WARNING, "  Abstract syntax: %s", slot.abstractSyntaxUID);
  }
  QVlog(QV_LOG_WARNING, "%s", contextRejectionText(slot.result));
}

// The peer's role answer against what the list entry proposed: NULL when
// acceptable, else the reason.
const char* roleRefusal(const ServiceEntry* entry, const PresentationContextSlot& slot) {
  // Only an answer of 0 for both role bytes is judged; a missing list entry, or any nonzero role
  // byte, counts as acceptable. For example, an entry that proposed SCU yes and SCP no, answered
  // with 0 and 0, gets the SCU refusal below.
  if (entry == nullptr || slot.scuRole != 0 || slot.scpRole != 0) return nullptr;
  if (entry->scuRole == kRoleYes && entry->scpRole == kRoleNo)
    return "SCU role not supported by acceptor";
  // This is the mirror case: the entry offered only the SCP role, and the peer turned it down.
  if (entry->scuRole == kRoleNo && entry->scpRole == kRoleYes)
    return "SCP role not supported by acceptor";
  // A proposal of both roles, or of neither, accepts a 0/0 answer.
  return nullptr;
}

// The identification of the reply (protocol version, titles, context
// name, implementation): 1 or 2023.
int checkIdentification(SesObj& session, AssocParmsObj& parameters, char* reason) {
  // The checks run in a fixed order and stop at the first failure, so the reason names only that
  // first problem.
  const int id = session.associationId;
  // Bit 0 of the version must be set unless the setting waives the check; version 1 passes, and
  // version 2 fails.
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_ANY_PROTOCOL_VERSION) &&
      (parameters.protocolVersion & 1) == 0) {
    return unacceptable(reason, "Assoc ID (%d): Unacceptable Protocol Version: %d", id,
                        int{parameters.protocolVersion});
  }
  // Without a remote application the expected title is empty, so only an empty called title passes
  // the case-insensitive compare.
  const char* expectedTitle = session.remoteApp != nullptr ? session.remoteApp->title : "";
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_ANY_APPLICATION_TITLE) &&
      strcasecmp(parameters.calledAETitle, expectedTitle) != 0) {
    return unacceptable(reason,
                        "Assoc ID (%d): Unacceptable Called_application_title. Expected: %s, "
                        "Actual: %s",
                        id, expectedTitle, parameters.calledAETitle);
  }
  // The std::string is kept in a local so that its c_str() stays valid for both the compare and
  // the log message.
  const std::string contextName = settingText(StringSetting::LOCAL_APPL_CONTEXT_NAME);
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_ANY_CONTEXT_NAME) &&
      strcasecmp(parameters.applicationContextName, contextName.c_str()) != 0) {
    return unacceptable(reason,
                        "Assoc ID (%d): Unacceptable Application_context_name. Expected: %s, "
                        "Actual: %s",
                        id, contextName.c_str(), parameters.applicationContextName);
  }
  // The peer's class UID is saved into the remote field before it is judged, so the field is
  // filled even when the check fails.
  std::memcpy(parameters.remoteImplementationClassUID, parameters.implementationClassUID,
              sizeof parameters.remoteImplementationClassUID);
  if (!qv::core::boolSetting(BoolSetting::ACCEPT_DIFFERENT_IC_UID) &&
      strcasecmp(parameters.implementationClassUID,
                 settingText(StringSetting::IMPLEMENTATION_CLASS_UID).c_str()) != 0) {
    return unacceptable(reason, "%s", "Unacceptable Implem_class_uid");
  }
  std::memcpy(parameters.remoteImplementationVersionName, parameters.implementationVersionName,
              sizeof parameters.remoteImplementationVersionName);
  // An empty version name from the peer is never compared, because the item is optional.
  if (parameters.implementationVersionName[0] != '\0' &&
      !qv::core::boolSetting(BoolSetting::ACCEPT_DIFFERENT_VERSION) &&
      strcasecmp(parameters.implementationVersionName,
                 settingText(StringSetting::IMPLEMENTATION_VERSION).c_str()) != 0) {
    return unacceptable(reason, "%s", "Unacceptable Version_name");
  }
  // 1 means every identification check passed or was waived by its setting.
  return 1;
}

// Walks the answered contexts: 1 with the number of table entries they
// give, or 2023.
int checkContexts(SesObj& session, const AssocParmsObj& parameters, char* reason, int* entries) {
  *entries = 0;
  // List entries are paired with answered slots by position: slot i is judged against entry i.
  const ServListObj* list = session.serviceList;
  for (int i = 0; i < parameters.presentationContextCount; ++i) {
    const PresentationContextSlot& slot = parameters.presentationContexts[i];
    // A service without a usable syntax left its slot empty: the contexts
    // after it were proposed all the same.
    if (slot.presentationContextID == 0) continue;
    // Every non-empty slot counts as offered, whether the peer accepted it or not.
    ++session.offeredContexts;
    // A context the peer refused is only logged; it does not fail the association. It just adds
    // nothing to the entries total.
    if (slot.result != 0) {
      logRejectedContext(slot);
      continue;
    }
    // A service already attached to the slot takes precedence over a lookup by abstract syntax
    // UID.
    const SopObj* service =
        slot.service != nullptr ? slot.service : QVI_FindServiceByUID(slot.abstractSyntaxUID);
    // An accepted context whose abstract syntax the library cannot resolve fails the whole
    // association, not just that context.
    if (service == nullptr) {
      QVlog_Function("ValidateAssociationResponse", QV_LOG_ERROR,
                     "Assoc ID (%d): Unexpected Abstract Syntax received: %s (Context %d)",
                     session.associationId, slot.abstractSyntaxUID,
                     int{slot.presentationContextID});
      setReason(reason, "Unexpected Abstract Syntax received");
      return kNetUnacceptableAssociation;
    }
    // When the list is missing or shorter than i, there is no entry, and roleRefusal then accepts
    // any answer.
    const ServiceEntry* entry = list != nullptr && i < list->count ? &list->entries[i] : nullptr;
    if (const char* refusal = roleRefusal(entry, slot)) {
      setReason(reason, refusal);
      return kNetUnacceptableAssociation;
    }
    // A meta service adds one table entry per member and any other service adds one; for example,
    // an accepted meta service with 3 members raises the total by 3.
    ++session.acceptedContexts;
    *entries += service->type == kServiceMeta ? service->memberCount : 1;
  }
  // 1 is returned even when no context was accepted; the caller treats a total of zero as the
  // failure.
  return 1;
}

}  // namespace

// Returns 1, an error status with its reason, or the status of SetValidContext; on success the
// reason stays empty.
int ValidateAssociationResponse(SesObj* session, char* reason) {
  reason[0] = '\0';
  // Both counters are zeroed here because checkContexts only increments them.
  session->acceptedContexts = 0;
  session->offeredContexts = 0;
  int entries = 0;
  {
    // The session lock covers reading parms and both checks; it is released when this block ends,
    // before SetValidContext runs.
    qv::core::LockGuard guard(session->lock);
    AssocParmsObj* parameters = session->parms;
    if (parameters == nullptr) {
      setReason(reason, "Error setting up contexts");
      return kNetLogicError;
    }
    const int identified = checkIdentification(*session, *parameters, reason);
    // Returning early from inside the block still releases the lock through the guard.
    if (identified != 1) return identified;
    const int walked = checkContexts(*session, *parameters, reason, &entries);
    if (walked != 1) return walked;
  }
  // The total is zero when every slot was empty or refused, or when every accepted service was a
  // meta service with no members.
  if (entries == 0) {
    QVlog(QV_LOG_WARNING, "  No Contexts acceptable");
    setReason(reason, "No Contexts acceptable");
    return kNetUnacceptableAssociation;
  }
  // The status is passed back unchanged; it only selects which reason text is written.
  const int status = SetValidContext(session);
  if (status == kNetUnexpectedTransferSyntax) {
    setReason(reason, "A Transfer Syntax was returned that was NOT proposed");
  } else if (status != 1) {
    setReason(reason, "Error setting up contexts");
  }
  return status;
}

// The parameters are dereferenced without a check, so they must not be null.
void LogAssociationReject(const AssocParmsObj* parameters) {
  const RejectCodes codes{parameters->rejectResult, parameters->rejectSource,
                          parameters->rejectReason};
  QVlog(QV_LOG_WARNING, "Association Rejected");
  // The raw codes are always logged in hex, whether or not they convert to text.
  QVlog(QV_LOG_WARNING, "  Codes: Result 0x%2.2x Source 0x%2.2x Reason 0x%2.2x",
        unsigned{codes.result}, unsigned{codes.source}, unsigned{codes.reason});
  const char* result = nullptr;
  const char* source = nullptr;
  const char* reason = nullptr;
  // Text is logged only when all three codes convert; otherwise the same numbers are logged again
  // in decimal, marked invalid.
  if (RejectCodesToText(&codes, &result, &source, &reason) == QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING, "  Result code   %u: %s", unsigned{codes.result}, result);
    QVlog(QV_LOG_WARNING, "  Result source %u: %s", unsigned{codes.source}, source);
    QVlog(QV_LOG_WARNING, "  Result reason %u: %s", unsigned{codes.reason}, reason);
  } else {
    QVlog(QV_LOG_WARNING, "  Invalid Result code: %u", unsigned{codes.result});
    QVlog(QV_LOG_WARNING, "  Invalid Result source: %u", unsigned{codes.source});
    QVlog(QV_LOG_WARNING, "  Invalid Reason code: %u", unsigned{codes.reason});
  }
}

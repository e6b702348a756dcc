// The T3 trace of the association parameters: the addresses, titles and
// limits, the user identity (type and lengths only), and every presentation
// context with its syntaxes, roles, extended negotiation and result.
#include "network/association_trace.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/services.h"
#include "dictionary/transfer_syntax.h"
#include "network/association_parameters.h"
#include "qv3msg.h"

namespace {

// At most 30 bytes of extended negotiation data are traced, as 60 hex digits; longer data is cut
// off after the length line.
constexpr int kTracedExtNegBytes = 30;
// A service class UID equal to this gets the "(Storage)" label in request traces.
constexpr const char* kStorageServiceClassUid = "1.2.840.10008.4.2";

// Returns null for a UID the library does not know, and uidLine then prints the UID alone.
const char* serviceNameOf(const char* uid) {
  const SopObj* service = QVI_FindServiceByUID(uid);
  return service != nullptr ? service->name : nullptr;
}

// The description of a transfer syntax UID; NULL for one the library does
// not know.
const char* syntaxDescriptionOf(const char* uid) {
  // The conversion gets a private, terminated copy of at most kUidCapacity + 3 characters, so the
  // caller's UID is never passed to it directly.
  char copy[qv::network::kUidCapacity + 4];
  std::snprintf(copy, sizeof(copy), "%s", uid);
  int value = 0;
  // If the UID cannot be turned into a syntax enum, there is no description.
  if (QVI_ConvertSyntaxToEnum(copy, &value) != QV_NORMAL_COMPLETION) return nullptr;
  return QVI_SyntaxDescription(value);
}

// "<prefix>UID (name)", or "<prefix>UID" when the name is unknown.
void uidLine(const char* prefix, const char* uid, const char* name) {
  // An empty name is treated as unknown, so no empty "()" is ever printed.
  if (name != nullptr && name[0] != '\0') {
    QVlog(QV_LOG_T3, "%s%s (%s)", prefix, uid, name);
  } else {
    QVlog(QV_LOG_T3, "%s%s", prefix, uid);
  }
}

// Maps identity types 1 to 5 to names; null for any other value makes identityTypeLine print the
// number instead.
const char* identityTypeText(int type) {
  switch (type) {
    case 1:
      return "Username";
    case 2:
      return "Username and Passcode";
    case 3:
      return "Kerberos Service Ticket";
    case 4:
      return "SAML Assertion";
    case 5:
      return "JSON Web Token";
    default:
      return nullptr;
  }
}

void identityTypeLine(int type) {
  if (const char* text = identityTypeText(type)) {
    QVlog(QV_LOG_T3, "  User Identity Type: %s", text);
  } else {
    QVlog(QV_LOG_T3, "  User Identity Type: %d", type);
  }
}

void windowLine(const char* name, uint16_t value) {
  // kNoWindow marks an item that was never present, and the trace prints it as "Not Sent" instead
  // of a number.
  if (value == qv::network::kNoWindow) {
    QVlog(QV_LOG_T3, "  %s: %s", name, "Not Sent");
  } else {
    QVlog(QV_LOG_T3, "  %s: %u", name, static_cast<unsigned>(value));
  }
}

// A request shows the identity type, the positive-response flag and the two field lengths; a
// response shows the type and the server response length. No field contents are printed in either
// form.
void userIdentityLines(const AssocParmsObj& p, AssociationTraceKind kind) {
  if (kind == AssociationTraceKind::Request) {
    // A type of 0 means the request carried no identity.
    if (p.userIdentityType == 0) {
      QVlog(QV_LOG_T3, "  User Identity: Not Sent");
      return;
    }
    identityTypeLine(p.userIdentityType);
    QVlog(QV_LOG_T3, p.positiveResponseRequested != 0
                         ? "  User Identity: Positive Response Requested"
                         : "  User Identity: Positive Response Not Requested");
    QVlog(QV_LOG_T3, "  User Identity Primary Field Length: %d", p.primaryFieldLength);
    QVlog(QV_LOG_T3, "  User Identity Secondary Field Length: %d", p.secondaryFieldLength);
    return;
  }
  // The response counts as sent when either the send flag or the received flag is set.
  if (p.sendServerResponse == 0 && p.serverResponseReceived == 0) {
    QVlog(QV_LOG_T3, "  User Identity Response: Not Sent");
    return;
  }
  QVlog(QV_LOG_T3, "  User Identity Response: Sent");
  identityTypeLine(p.userIdentityType);
  QVlog(QV_LOG_T3, "  User Identity Server Response Length: %d", p.serverResponseLength);
}

// "SCU" or "SCP" role byte of a request or a response.
void roleLine(int number, const char* role, uint8_t value, AssociationTraceKind kind) {
  // The same role byte is worded from the requestor's side for a request and as the remote's
  // verdict for a response.
  const bool request = kind == AssociationTraceKind::Request;
  // Values 1, kNoRole and 0 each have wording; any other byte is printed in hex as illegal.
  switch (value) {
    case 1:
      QVlog(QV_LOG_T3,
            request ? "  (%d)%s Role: 1: requestor supports %s role"
                    : "  (%d)%s Role: 1: remote accepts requestor %s role",
            number, role, role);
      break;
    case qv::network::kNoRole:
      QVlog(QV_LOG_T3,
            request ? "  (%d)%s Role: Not sent (requestor supports %s)"
                    : "  (%d)%s Role: Not sent (remote accepts requestor %s role)",
            number, role, role);
      break;
    case 0:
      QVlog(QV_LOG_T3,
            request ? "  (%d)%s Role: 0: requestor doesn't support %s role"
                    : "  (%d)%s Role: 0: remote rejects requestor %s role",
            number, role, role);
      break;
    default:
      QVlog(QV_LOG_T3, "  (%d)%s Role: ILLEGAL RESPONSE: 0x%2x", number, role, value);
      break;
  }
}

void extendedNegotiationLines(int number, const PresentationContextSlot& slot) {
  // Missing data and zero length are reported the same way.
  if (slot.extNegData == nullptr || slot.extNegLength == 0) {
    QVlog(QV_LOG_T3, "  (%d)No extended application info", number);
    return;
  }
  QVlog(QV_LOG_T3, "  (%d)Ext_info_length: %u", number, static_cast<unsigned>(slot.extNegLength));
  // Each byte writes two hex digits plus a terminator at offset 2*i, and the next byte overwrites
  // that terminator. For 40 bytes of data, 30 are shown: 60 digits, with the terminator at offset
  // 60, the last byte of the buffer.
  char hex[2 * kTracedExtNegBytes + 1] = "";
  const int shown = slot.extNegLength < kTracedExtNegBytes ? slot.extNegLength : kTracedExtNegBytes;
  for (int i = 0; i < shown; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", slot.extNegData[i]);
  }
  QVlog(QV_LOG_T3, "  (%d)Ext_info_buffer: %s", number, hex);
}

// Null for an unknown result lets contextLines print the raw byte in hex.
const char* negotiationResultText(uint8_t result) {
  switch (result) {
    case 0:
      return "Accepted";
    case 1:
      return "REJECTED: By User";
    case 2:
      return "REJECTED: No reason given";
    case 3:
      return "REJECTED: Abstract syntax";
    case 4:
      return "REJECTED: Transfer syntax";
    case qv::network::kNoAnswer:
      return "REJECTED: NO RESPONSE!";
    default:
      return nullptr;
  }
}

void contextLines(int number, const PresentationContextSlot& slot, AssociationTraceKind kind) {
  const bool request = kind == AssociationTraceKind::Request;
  // This buffer holds the indented "(number)" prefix for the UID lines; snprintf truncates
  // anything longer.
  char prefix[48];
  QVlog(QV_LOG_T3, "  (%d)Pres_context_id: %d", number, slot.presentationContextID);
  std::snprintf(prefix, sizeof(prefix), "  (%d)Abstract_syntax: ", number);
  uidLine(prefix, slot.abstractSyntaxUID, serviceNameOf(slot.abstractSyntaxUID));
  // A request lists every proposed transfer syntax, while a response shows only the syntax chosen
  // for an accepted context.
  if (request) {
    QVlog(QV_LOG_T3, "  (%d)Proposed Transfer Syntaxes:", number);
    for (int i = 0; i < slot.proposedSyntaxCount && slot.proposedSyntaxes != nullptr; ++i) {
      const char* uid = slot.proposedSyntaxes[i].uid;
      uidLine("    ", uid, syntaxDescriptionOf(uid));
    }
  } else if (slot.result == 0) {
    std::snprintf(prefix, sizeof(prefix), "  (%d)Result_transfer_syntax: ", number);
    uidLine(prefix, slot.acceptedSyntaxUID, syntaxDescriptionOf(slot.acceptedSyntaxUID));
  }
  // The service class and related general UIDs are traced for requests only.
  if (request && slot.serviceClassUID[0] != '\0') {
    if (std::strcmp(slot.serviceClassUID, kStorageServiceClassUid) == 0) {
      QVlog(QV_LOG_T3, "  (%d)Service Class UID: %s (Storage)", number, slot.serviceClassUID);
    } else {
      QVlog(QV_LOG_T3, "  (%d)Service Class UID: %s", number, slot.serviceClassUID);
    }
  }
  if (request && slot.relatedGeneralCount > 0 && slot.relatedGeneralUIDs != nullptr) {
    QVlog(QV_LOG_T3, "  (%d)Related General SOP Class UIDs:", number);
    for (int i = 0; i < slot.relatedGeneralCount; ++i) {
      const char* uid = slot.relatedGeneralUIDs[i];
      uidLine("    ", uid, serviceNameOf(uid));
    }
  }
  // Roles and extended negotiation are printed for every requested context, but in a response only
  // for accepted ones.
  if (request || slot.result == 0) {
    roleLine(number, "SCU", slot.scuRole, kind);
    roleLine(number, "SCP", slot.scpRole, kind);
    extendedNegotiationLines(number, slot);
  }
  // Only a response carries a negotiation result.
  if (!request) {
    if (const char* text = negotiationResultText(slot.result)) {
      QVlog(QV_LOG_T3, "  (%d)Negotiation Result: %s", number, text);
    } else {
      QVlog(QV_LOG_T3, "  (%d)Negotiation Result: ILLEGAL RESPONSE: 0x%2x", number, slot.result);
    }
  }
}

}  // namespace

void DumpAssociationParameters(const AssocParmsObj* parameters, AssociationTraceKind kind) {
  // Returning before any formatting means the trace costs nothing while T3 is off.
  if (parameters == nullptr || !qv::core::logLevelActive(QV_LOG_T3)) return;
  const AssocParmsObj& p = *parameters;
  QVlog(QV_LOG_T3, kind == AssociationTraceKind::Request ? "REQUEST Association Parameters:"
                                                         : "RESPONSE Association Parameters:");
  // The numeric remote address is added in parentheses only when it is known.
  if (p.remoteAddressText[0] != '\0') {
    QVlog(QV_LOG_T3, "  Calling_presentation_address: %s (%s)", p.callingHostName,
          p.remoteAddressText);
  } else {
    QVlog(QV_LOG_T3, "  Calling_presentation_address: %s", p.callingHostName);
  }
  QVlog(QV_LOG_T3, "  Called_presentation_address: %s:%s", p.calledHostName, p.calledPortText);
  QVlog(QV_LOG_T3, "  Called_application_title: %s", p.calledAETitle);
  QVlog(QV_LOG_T3, "  Calling_application_title: %s", p.callingAETitle);
  QVlog(QV_LOG_T3, "  Application_context_name: %s", p.applicationContextName);
  QVlog(QV_LOG_T3, "  PDU_maximum_length: %lu", static_cast<unsigned long>(p.maxPduLength));
  QVlog(QV_LOG_T3, "  Implem_class_uid: %s", p.implementationClassUID);
  QVlog(QV_LOG_T3, "  Version_name: %s", p.implementationVersionName);
  windowLine("Max_operations_invoked", p.maxOpsInvoked);
  windowLine("Max_operations_performed", p.maxOpsPerformed);
  userIdentityLines(p, kind);
  QVlog(QV_LOG_T3, "  PRESENTATION CONTEXTS:");
  // The printed number is the slot's position plus one, not its context ID. Empty slots are
  // skipped but still use up a number, so slots with IDs 1, 0 and 5 print as (1) and (3).
  for (int i = 0; i < p.presentationContextCount && p.presentationContexts != nullptr; ++i) {
    const PresentationContextSlot& slot = p.presentationContexts[i];
    if (slot.presentationContextID != 0) contextLines(i + 1, slot, kind);
  }
}

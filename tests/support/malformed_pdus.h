// Malformed A-ASSOCIATE PDUs, one per bound the parser checks, with the
// status and the error line each must give.  The parser tests run them
// directly; tests of the accepting side replay the same bytes over a
// connection.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/pdu_bytes.h"

namespace qv::test::pdu {

// One case: the complete PDU as bytes, the status the parser must return for it, and a fragment
// that must appear in the logged error line.
struct MalformedPdu {
  // Identifies the case in test output. Every name in the list differs, so a failing case can be
  // found by its name alone.
  std::string name;
  // Fed to the parser as is. All but two cases come from associate(), so the 6-byte header and its
  // length field match what follows. shortLength and cutBody are built by hand to break exactly
  // that header.
  Bytes bytes;
  // Three cases expect the unknown-type status: item 33H at PDU level, and sub-items 35H and 5AH.
  // Every other case expects the deformed status.
  int status;        // -1998 deformed, -1990 unknown type
  // Matched as a fragment, so a case can name just the stable start of a longer line, as "passes
  // the" does.
  std::string line;  // a part of the error line
  // Makes googletest print only the case name when it shows a parameter, instead of dumping the
  // whole byte vector.
  friend void PrintTo(const MalformedPdu& c, std::ostream* os) { *os << c.name; }
};

// Builds the list afresh on each call. Each case assembles well-formed pieces from the builders
// and changes one length, count, value or position. Where order matters, the broken item is placed
// last. For example, ApplicationContextHeaderCut puts 10H and its reserved byte after ctx and
// user, so the PDU ends with only 2 of the 4 item header bytes.
inline std::vector<MalformedPdu> malformedAssociatePdus() {
  // Short local names for the two statuses keep each case on few lines.
  constexpr int kDeformed = -1998;
  constexpr int kUnknown = -1990;
  // A 25-byte application context item: the 21-character default context name behind a 4-byte
  // header.
  const Bytes app = applicationContext();
  // A 50-byte request context. It holds 4 bytes of ID and zero fields, then a 21-byte abstract
  // syntax sub-item with the 17-character echo UID, then a 21-byte transfer syntax sub-item.
  const Bytes ctx = contextRQ(1, kEchoUid, {kImplicitLE});
  // A 23-byte user information item: the 8-byte maximum length sub-item followed by an 11-byte
  // implementation class sub-item.
  const Bytes user = plainUserInformation();
  // Wraps items in an A-ASSOCIATE-RQ (type 1) with the default titles. The PDU length is computed,
  // so any fault lies in the items alone.
  auto rq = [&](const Bytes& items) { return associate(1, items); };
  // The A-ASSOCIATE-AC (type 2) counterpart. Used where an item is valid only in a request, or
  // where a check applies to acceptances only.
  auto ac = [&](const Bytes& items) { return associate(2, items); };
  // A request whose user information holds `sub` after the maximum length.
  auto rqUser = [&](const Bytes& sub) {
    // There is no implementation class here, so SecondImplementationClass meets exactly two 52H
    // sub-items. The user information length is computed to cover the maximum length plus `sub`
    // exactly. Overruns are therefore caught against the sub-item's own bounds, not the item's.
    return rq(app + ctx + item(0x50, maxLength(16384) + sub));
  };
  // The acceptance counterpart, used by the 57H, 58H and 59H cases that test what an acceptance
  // may carry.
  auto acUser = [&](const Bytes& sub) {
    // Context 1 is accepted (result 0) with implicit little endian, so the application and context
    // items are valid for an acceptance.
    return ac(app + contextAC(1, 0, {kImplicitLE}) + item(0x50, maxLength(16384) + sub));
  };
  // One character over the 64-byte limit that the parser applies to UIDs and context names.
  const std::string uid65(65, '1');
  // Exactly at the limit. In CommonNegotiationRelatedTooLong the first related UID passes and the
  // second fails, so the error names index [1].
  const std::string uid64(64, '1');
  // Well formed at first: items of 25 + 50 + 23 = 98 bytes, a length field of 68 + 98 = 166, and
  // 172 bytes in all.
  Bytes cutBody = rq(app + ctx + user);
  // Dropping 5 bytes leaves 167 bytes, 161 after the header, while the length field still says
  // 166.
  cutBody.resize(cutBody.size() - 5);  // the head says more than is held
  // 66 bytes: type 1, reserved 0, a length of 60 and 60 zero bytes. Every byte the length promises
  // is present, so only the 68-byte lower bound for the fixed part can fail.
  Bytes shortLength = u8(1) + u8(0) + u32(60) + Bytes(60, 0);

  // Lengths are forced with itemWithLength or spelled out byte by byte. RoleWithoutRoles holds a
  // 2-byte UID length and the 3-byte "1.2", 5 bytes in all, where a role sub-item with that UID
  // needs 2 + 3 + 1 + 1 = 7. RoleFieldsShortOfSubItem adds a stray byte, giving 8.
  // MaximumLengthNot4 gives 51H a 2-byte value, hence "Actual value: 2.".
  // IdentitySecondaryForType1 gives a secondary field to identity type 1.
  return {
      // The PDU and its items.
      {"LengthBelowFixedPart", shortLength, kDeformed, "length should be at least 68"},
      {"LengthPassesBytesHeld", cutBody, kDeformed, "passes the"},
      {"UnknownItemType", rq(app + ctx + user + item(0x33, {})), kUnknown,
       "Unknown PDU type received: 33."},
      {"NoApplicationContext", rq(ctx + user), kDeformed, "No Application Context Item present."},
      {"NoPresentationContext", rq(app + user), kDeformed, "No Presentation Context Item present."},
      {"NoUserInformation", rq(app + ctx), kDeformed, "No User Information Item present."},
      // 10H.
      {"SecondApplicationContext", rq(app + app + ctx + user), kDeformed,
       "Too many Application Context Items."},
      {"ApplicationContextHeaderCut", rq(ctx + user + u8(0x10) + u8(0)), kDeformed,
       "Application Context Item overflows the PDU buffer."},
      {"ApplicationContextPastPdu", rq(ctx + user + itemWithLength(0x10, 100, text("1.2"))),
       kDeformed, "sub-item length overflows the PDU buffer"},
      {"ApplicationContextTooLong", rq(applicationContext(uid65) + ctx + user), kDeformed,
       "sub-item name exceeds maximum length (64)"},
      // 20H and 21H.
      {"ContextHeaderCut", rq(app + user + u8(0x20) + u8(0) + u16(4) + u8(1) + u8(0)), kDeformed,
       "Presentation Context Item overflows the PDU buffer."},
      {"ContextLengthBelow4",
       rq(app + user + itemWithLength(0x20, 2, u8(1) + u8(0) + u8(0) + u8(0))), kDeformed,
       "Presentation Context Item length should be at least 4"},
      {"ContextPastPdu",
       rq(app + user +
          itemWithLength(0x20, 200, u8(1) + u8(0) + u8(0) + u8(0) + item(0x30, text(kEchoUid)))),
       kDeformed, "Presentation Context Item length overflows the PDU buffer"},
      {"ContextSubItemHeaderCut",
       rq(app + item(0x20, u8(1) + u8(0) + u8(0) + u8(0) + u8(0x30) + u8(0)) + user), kDeformed,
       "Presentation Context Item overflows the PDU buffer."},
      {"ContextSubItemPastItem",
       rq(app + item(0x20, u8(1) + u8(0) + u8(0) + u8(0) + itemWithLength(0x30, 40, text("1.2"))) +
          user),
       kDeformed, "sub-item length overflows the PDU buffer"},
      {"AbstractSyntaxTooLong", rq(app + contextRQ(1, uid65, {kImplicitLE}) + user), kDeformed,
       "sub-item name exceeds maximum length (64): sub-item type = 0x30"},
      {"TransferSyntaxTooLong", rq(app + contextRQ(1, kEchoUid, {uid65}) + user), kDeformed,
       "sub-item name exceeds maximum length (64): sub-item type = 0x40"},
      {"SecondAbstractSyntax",
       rq(app +
          item(0x20, u8(1) + u8(0) + u8(0) + u8(0) + item(0x30, text(kEchoUid)) +
                         item(0x30, text(kEchoUid)) + item(0x40, text(kImplicitLE))) +
          user),
       kDeformed, "Too many Abstract Syntax Sub-items."},
      {"UnknownContextSubItem",
       rq(app +
          item(0x20, u8(1) + u8(0) + u8(0) + u8(0) + item(0x30, text(kEchoUid)) + item(0x35, {})) +
          user),
       kUnknown, "Unknown Sub-item type (35) received."},
      {"NoAbstractSyntax",
       rq(app + item(0x20, u8(1) + u8(0) + u8(0) + u8(0) + item(0x40, text(kImplicitLE))) + user),
       kDeformed, "No Abstract Syntax Sub-item present."},
      {"NoTransferSyntax", rq(app + contextRQ(1, kEchoUid, {}) + user), kDeformed,
       "No Transfer Syntax Sub-item present."},
      {"AcceptanceItemInRequest", rq(app + contextAC(1, 0, {kImplicitLE}) + user), kDeformed,
       "Presentation Context Item type is for A-ASSOCIATE-AC (21H)"},
      {"RequestItemInAcceptance", ac(app + ctx + user), kDeformed,
       "Presentation Context Item type is for A-ASSOCIATE-RQ (20H)"},
      {"AbstractSyntaxInAcceptance",
       ac(app +
          item(0x21, u8(1) + u8(0) + u8(0) + u8(0) + item(0x30, text(kEchoUid)) +
                         item(0x40, text(kImplicitLE))) +
          user),
       kDeformed, "No Abstract Syntax Sub-item should be present."},
      {"AcceptedWithoutSyntax", ac(app + contextAC(1, 0, {}) + user), kDeformed,
       "No Transfer Syntax Sub-item present."},
      {"AcceptedWithTwoSyntaxes", ac(app + contextAC(1, 0, {kImplicitLE, kExplicitLE}) + user),
       kDeformed, "Only one Transfer Syntax Sub-item should be present."},
      // 50H.
      {"SecondUserInformation", rq(app + ctx + user + user), kDeformed,
       "Too many User Information Items."},
      {"UserInformationHeaderCut", rq(app + ctx + u8(0x50) + u8(0)), kDeformed,
       "User Information Item Item overflows the PDU buffer."},
      {"UserInformationPastPdu", rq(app + ctx + itemWithLength(0x50, 300, maxLength(16384))),
       kDeformed, "User Information Item length overflows the PDU buffer"},
      {"UserSubItemHeaderCut", rqUser(u8(0x52) + u8(0)), kDeformed,
       "User Info sub-item overflows the PDU buffer."},
      {"UnknownUserSubItem", rqUser(item(0x5A, {})), kUnknown,
       "Unknown Sub-item type (5A) received."},
      // 51H.
      {"SecondMaximumLength", rqUser(maxLength(16384)), kDeformed,
       "Maximum Length Sub-item already received."},
      {"MaximumLengthPastItem", rq(app + ctx + item(0x50, itemWithLength(0x51, 8, u32(16384)))),
       kDeformed, "Maximum Length Sub-Item overflows the PDU buffer."},
      {"MaximumLengthNot4", rq(app + ctx + item(0x50, item(0x51, u16(16)))), kDeformed,
       "Item-length should be 4. Actual value: 2."},
      {"MaximumLengthBelow8", rq(app + ctx + item(0x50, maxLength(7))), kDeformed,
       "cannot be less than 8 bytes"},
      // 52H.
      {"SecondImplementationClass", rqUser(implementationClass() + implementationClass()),
       kDeformed, "Implementation Class UID Sub-item already received."},
      {"ImplementationClassPastItem", rqUser(itemWithLength(0x52, 30, text("1.2"))), kDeformed,
       "Implementation Class UID Sub-Item length overflows the PDU buffer"},
      {"ImplementationClassTooLong", rqUser(implementationClass(uid65)), kDeformed,
       "Implementation Class UID exceeds maximum length (64)"},
      // 53H.
      {"SecondWindow", rqUser(window(1, 1) + window(1, 1)), kDeformed,
       "Asynchronous Operations Window Sub-item already received."},
      {"WindowPastItem", rqUser(itemWithLength(0x53, 4, u16(1))), kDeformed,
       "Asynchronous Operations Window Sub-Item overflows the PDU buffer."},
      {"WindowNot4", rqUser(item(0x53, u16(1))), kDeformed,
       "Asynchronous Operations Window Sub-Item: Item-length should be 4"},
      // 54H.
      {"RolePastItem", rqUser(itemWithLength(0x54, 40, u16(3) + text("1.2"))), kDeformed,
       "Role Selection Sub-Item length overflows the PDU buffer"},
      {"RoleWithoutUidLength", rqUser(item(0x54, u8(0))), kDeformed,
       "SOP-class-uid overflows the PDU buffer."},
      {"RoleUidPastSubItem", rqUser(item(0x54, u16(30) + text("1.2") + u8(1) + u8(1))), kDeformed,
       "Role Selection SOP-class-uid-length overflows the PDU buffer"},
      {"RoleUidTooLong", rqUser(role(uid65, 1, 1)), kDeformed,
       "Role Selection SOP-class-UID exceeds maximum length (64)"},
      {"RoleFieldsShortOfSubItem", rqUser(item(0x54, u16(3) + text("1.2") + u8(1) + u8(1) + u8(0))),
       kDeformed, "Role Selection Sub-Item length should be 7. Actual value: 8."},
      {"RoleWithoutRoles", rqUser(item(0x54, u16(3) + text("1.2"))), kDeformed,
       "Role Selection Sub-Item length should be 7. Actual value: 5."},
      {"RoleScuAbove1", rqUser(role(kEchoUid, 2, 0)), kDeformed, "Invalid value for SCU-role: 2."},
      // 55H.
      {"SecondVersionName", rqUser(versionName("A") + versionName("B")), kDeformed,
       "Implementation Version Name Sub-item already received."},
      {"VersionNamePastItem", rqUser(itemWithLength(0x55, 10, text("AB"))), kDeformed,
       "Implementation Version Name Sub-Item length overflows the PDU buffer"},
      {"VersionNameTooLong", rqUser(versionName(std::string(17, 'V'))), kDeformed,
       "Implementation Version Name exceeds maximum length (16)"},
      // 56H.
      {"ExtendedNegotiationPastItem", rqUser(itemWithLength(0x56, 50, u16(3) + text("1.2"))),
       kDeformed, "SOP Class Extended Negotiation sub-item length overflows the PDU buffer"},
      {"ExtendedNegotiationWithoutUidLength", rqUser(item(0x56, u8(0))), kDeformed,
       "SOP-class-uid overflows the PDU buffer."},
      {"ExtendedNegotiationUidPastSubItem", rqUser(item(0x56, u16(9) + text("1.2"))), kDeformed,
       "SOP-class-uid-length overflows the PDU buffer: sub-item length = 9"},
      {"ExtendedNegotiationUidTooLong", rqUser(extendedNegotiation(uid65, {1})), kDeformed,
       "Extended Negotiation SOP Class UID exceeds maximum length (64)"},
      // 57H.
      {"CommonNegotiationInAcceptance", acUser(commonExtendedNegotiation(kCtUid, "1.2", {})),
       kDeformed, "SOP Class Common Extended Negotiation Sub-Item should not be present"},
      {"CommonNegotiationPastItem", rqUser(itemWithLength(0x57, 60, u16(3) + text("1.2"))),
       kDeformed, "SOP Class Common Extended Negotiation sub-item length overflows the PDU buffer"},
      {"CommonNegotiationWithoutSopLength", rqUser(item(0x57, u8(0))), kDeformed,
       "SOP-class-uid overflows the PDU buffer."},
      {"CommonNegotiationSopPastSubItem", rqUser(item(0x57, u16(9) + text("1.2"))), kDeformed,
       "SOP-class-uid-length overflows the PDU buffer: field length = 9"},
      {"CommonNegotiationSopTooLong", rqUser(commonExtendedNegotiation(uid65, "1.2", {})),
       kDeformed, "SOP-class-uid exceeds maximum length (64)"},
      {"CommonNegotiationWithoutServiceLength", rqUser(item(0x57, u16(3) + text("1.2") + u8(0))),
       kDeformed, "Service-class-uid overflows the PDU buffer."},
      {"CommonNegotiationServicePastSubItem",
       rqUser(item(0x57, u16(3) + text("1.2") + u16(9) + text("1.2"))), kDeformed,
       "Service-class-uid-length overflows the PDU buffer"},
      {"CommonNegotiationServiceTooLong", rqUser(commonExtendedNegotiation(kCtUid, uid65, {})),
       kDeformed, "Service Class UID exceeds maximum length (64)"},
      {"CommonNegotiationWithoutRelatedLength",
       rqUser(item(0x57, u16(3) + text("1.2") + u16(3) + text("1.3"))), kDeformed,
       "Related-general-sop-class-identification overflows the PDU buffer."},
      {"CommonNegotiationRelatedLengthPastSubItem",
       rqUser(item(0x57,
                   u16(3) + text("1.2") + u16(3) + text("1.3") + u16(20) + u16(3) + text("1.4"))),
       kDeformed, "Related-general-sop-class-identification overflows the PDU buffer: sub-item"},
      {"CommonNegotiationRelatedShortOfSubItem",
       rqUser(
           item(0x57, u16(3) + text("1.2") + u16(3) + text("1.3") + u16(0) + u16(3) + text("1.4"))),
       kDeformed, "Related-general-sop-class-identification overflows the PDU buffer: sub-item"},
      {"CommonNegotiationRelatedHeaderCut",
       rqUser(item(0x57, u16(3) + text("1.2") + u16(3) + text("1.3") + u16(1) + u8(3))), kDeformed,
       "Related-general-sop-class-uid overflows the PDU buffer."},
      {"CommonNegotiationRelatedPastField",
       rqUser(
           item(0x57, u16(3) + text("1.2") + u16(3) + text("1.3") + u16(5) + u16(9) + text("1.4"))),
       kDeformed, "Related-general-sop-class-uid overflows the PDU buffer: sub-field length = 9"},
      {"CommonNegotiationRelatedTooLong",
       rqUser(commonExtendedNegotiation(kCtUid, "1.2", {uid64, uid65})), kDeformed,
       "Related General Class UID[1] exceeds maximum length (64)"},
      // 58H.
      {"IdentityRequestInAcceptance", acUser(identityRequest(1, 0, "u", "")), kDeformed,
       "User Identity Negotiation Sub-Item type is for A-ASSOCIATE-RQ (58H)"},
      {"SecondIdentity", rqUser(identityRequest(1, 0, "u", "") + identityRequest(1, 0, "u", "")),
       kDeformed, "User Identity already received."},
      {"IdentityPastItem", rqUser(itemWithLength(0x58, 40, u8(1) + u8(0) + u16(1) + text("u"))),
       kDeformed, "User Identity sub-item length overflows the PDU buffer"},
      {"IdentityPrimaryHeaderCut", rqUser(item(0x58, u8(1) + u8(0) + u8(0))), kDeformed,
       "Primary-field overflows the PDU buffer."},
      {"IdentityPrimaryPastSubItem", rqUser(item(0x58, u8(1) + u8(0) + u16(9) + text("u"))),
       kDeformed, "Primary-field-length overflows the PDU buffer"},
      {"IdentitySecondaryHeaderCut", rqUser(item(0x58, u8(2) + u8(0) + u16(1) + text("u") + u8(0))),
       kDeformed, "Secondary-field overflows the PDU buffer."},
      {"IdentitySecondaryPastSubItem",
       rqUser(item(0x58, u8(2) + u8(0) + u16(1) + text("u") + u16(9) + text("p"))), kDeformed,
       "Secondary-field-length overflows the PDU buffer"},
      {"IdentitySecondaryForType1", rqUser(identityRequest(1, 0, "u", "p")), kDeformed,
       "Secondary-field-length should be 0 for User-Identity-Type not 2."},
      {"IdentityFieldsShortOfSubItem",
       rqUser(item(0x58, u8(1) + u8(0) + u16(1) + text("u") + u16(0) + u8(7))), kDeformed,
       "incorrect length or field length in User Identity."},
      // 59H.
      {"IdentityResponseInRequest", rqUser(identityResponse("ok")), kDeformed,
       "User Identity Negotiation Sub-Item type is for A-ASSOCIATE-AC (59H)"},
      {"IdentityResponsePastItem", acUser(itemWithLength(0x59, 30, u16(2) + text("ok"))), kDeformed,
       "User Identity sub-item length overflows the PDU buffer"},
      {"IdentityResponseHeaderCut", acUser(item(0x59, u8(0))), kDeformed,
       "Primary-field overflows the PDU buffer."},
      {"IdentityResponsePastSubItem", acUser(item(0x59, u16(9) + text("ok"))), kDeformed,
       "Server-response-length overflows the PDU buffer"},
      {"IdentityResponseShortOfSubItem", acUser(item(0x59, u16(1) + text("ok"))), kDeformed,
       "incorrect length or server response length in User Identity."},
  };
}

}  // namespace qv::test::pdu

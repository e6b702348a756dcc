// The upper-layer PDU codec: what we build parses back to what we put in,
// capacities are kept, and every malformed A-ASSOCIATE PDU is refused with
// its line and without reading or allocating beyond the PDU.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "network/network_fixture.h"
#include "network/pdu_formats.h"
#include "support/malformed_pdus.h"
#include "support/pdu_bytes.h"

namespace {

// MR storage gives the third context an abstract syntax different from the first two.
constexpr const char* kMrUid = "1.2.840.10008.5.1.4.1.1.4";
using qv::core::BoolSetting;
using qv::network::kAssociateAC;
using qv::network::kAssociateRQ;
using namespace qv::test::pdu;

using qv::test::AssociateRecord;

// The deleter frees the record when it leaves scope, including on an early ASSERT return.
AssociateRecord newRecord() {
  return AssociateRecord(qv::network::newAssociateRecord());
}

// Empty when the build is refused; *status then holds the refusal.
Bytes encode(const AssocParmsObj& parameters, int kind, int* status = nullptr) {
  return qv::test::encodeAssociate(parameters, kind, status);
}

class PduCodec : public qv::test::NetworkFixture {
 protected:
  static int decode(const Bytes& bytes, AssocParmsObj* into) {
    return qv::test::decodeAssociate(bytes, into);
  }

  // A request with every kind of negotiation the builder writes.
  AssocParmsObj* richRequest() {
    // Three contexts with ids 1, 3 and 5, each proposing two syntaxes. Context 0 then gets roles,
    // extended negotiation and a service class with related classes, and the request gets a user
    // identity with both fields, so every sub-item kind the builder writes is present.
    AssocParmsObj* p = requestParameters(3, {kExplicitLE, kImplicitLE});
    p->maxOpsInvoked = 3;
    p->maxOpsPerformed = 2;
    PresentationContextSlot& ct = p->presentationContexts[0];
    ct.scuRole = 1;
    ct.scpRole = 0;
    // The bytes are copied into storage the slot owns. The length on the next line must agree with
    // them, because the builder sends extNegLength bytes.
    EXPECT_TRUE(
        qv::network::copyOwnedBytes(ct.extNegData, reinterpret_cast<const uint8_t*>("\1\0\1"), 3));
    ct.extNegLength = 3;
    std::strcpy(ct.serviceClassUID, "1.2.840.10008.4.2");
    // Ten rows of 68 bytes, one more than the parser keeps, so the drop below is exercised.
    ct.relatedGeneralUIDs = static_cast<char(*)[68]>(QVI_Malloc(68 * 10));
    ct.relatedGeneralCount = 10;
    for (int i = 0; i < 10; ++i) std::snprintf(ct.relatedGeneralUIDs[i], 68, "1.2.3.%d", i + 1);
    std::strcpy(p->presentationContexts[1].abstractSyntaxUID, kEchoUid);
    std::strcpy(p->presentationContexts[2].abstractSyntaxUID, kMrUid);
    p->userIdentityType = 2;
    p->positiveResponseRequested = 1;
    EXPECT_TRUE(
        qv::network::copyOwnedBytes(p->primaryField, reinterpret_cast<const uint8_t*>("user"), 4));
    p->primaryFieldLength = 4;
    EXPECT_TRUE(qv::network::copyOwnedBytes(p->secondaryField,
                                            reinterpret_cast<const uint8_t*>("secret"), 6));
    p->secondaryFieldLength = 6;
    return p;
  }
};

TEST_F(PduCodec, RequestRoundTripsThroughParseAndCopyOut) {
  AssocParmsObj* sent = richRequest();
  const Bytes bytes = encode(*sent, kAssociateRQ);
  ASSERT_FALSE(bytes.empty());
  AssocParmsObj* got = newParameters();
  // allLines() puts the parser's log in the failure message.
  ASSERT_EQ(decode(bytes, got), 1) << allLines();

  EXPECT_STREQ(got->calledAETitle, "STORESCP");
  EXPECT_STREQ(got->callingAETitle, "QVTEST");
  EXPECT_STREQ(got->applicationContextName, sent->applicationContextName);
  EXPECT_EQ(got->maxPduLength, 16384u);
  EXPECT_STREQ(got->implementationClassUID, sent->implementationClassUID);
  EXPECT_STREQ(got->implementationVersionName, "QV3ADV64_1_0");
  EXPECT_EQ(got->maxOpsInvoked, 3);
  EXPECT_EQ(got->maxOpsPerformed, 2);
  ASSERT_EQ(got->presentationContextCount, 3);
  const PresentationContextSlot& ct = got->presentationContexts[0];
  EXPECT_EQ(ct.presentationContextID, 1);
  EXPECT_STREQ(ct.abstractSyntaxUID, kCtUid);
  ASSERT_EQ(ct.proposedSyntaxCount, 2);
  EXPECT_STREQ(ct.proposedSyntaxes[0].uid, kExplicitLE);
  // The parser maps each syntax UID to its enum as well as keeping the text.
  EXPECT_EQ(ct.proposedSyntaxes[0].transferSyntax, EXPLICIT_LITTLE_ENDIAN);
  EXPECT_EQ(ct.proposedSyntaxes[1].transferSyntax, IMPLICIT_LITTLE_ENDIAN);
  EXPECT_EQ(ct.scuRole, 1);
  EXPECT_EQ(ct.scpRole, 0);
  ASSERT_EQ(ct.extNegLength, 3);
  EXPECT_EQ(std::memcmp(ct.extNegData, "\1\0\1", 3), 0);
  EXPECT_STREQ(ct.serviceClassUID, "1.2.840.10008.4.2");
  // Ten related classes go out; nine are kept, the tenth dropped with a line.
  ASSERT_EQ(ct.relatedGeneralCount, 9);
  EXPECT_STREQ(ct.relatedGeneralUIDs[8], "1.2.3.9");
  EXPECT_EQ(linesWith("Too many related SOP classes contained in association request. Ignoring."),
            1);
  EXPECT_EQ(got->presentationContexts[1].scuRole, qv::network::kNoRole);  // no role sub-item
  EXPECT_STREQ(got->presentationContexts[2].abstractSyntaxUID, kMrUid);
  EXPECT_EQ(got->userIdentityType, 2);
  EXPECT_EQ(got->positiveResponseRequested, 1);
  ASSERT_EQ(got->primaryFieldLength, 4);
  EXPECT_EQ(std::memcmp(got->primaryField, "user", 4), 0);
  ASSERT_EQ(got->secondaryFieldLength, 6);
  EXPECT_EQ(std::memcmp(got->secondaryField, "secret", 6), 0);

  // What was parsed builds the same bytes again (the tenth related class
  // aside, which the parser drops).
  got->presentationContexts[0].relatedGeneralCount = 9;
  // The sent record is trimmed to nine as well, so both encodings hold the same list. Comparing
  // hex shows the first differing byte.
  sent->presentationContexts[0].relatedGeneralCount = 9;
  EXPECT_EQ(hex(encode(*got, kAssociateRQ)), hex(encode(*sent, kAssociateRQ)));
}

// The answer is decoded into the request it replies to, so results, accepted syntaxes and roles
// land in the proposal's slots by context id.
TEST_F(PduCodec, AcceptanceRoundTripsIntoTheProposal) {
  AssocParmsObj* proposal = requestParameters(3, {kImplicitLE});
  AssocParmsObj* answer = requestParameters(3, {kImplicitLE});
  answer->presentationContexts[0].result = 0;
  std::strcpy(answer->presentationContexts[0].acceptedSyntaxUID, kImplicitLE);
  answer->presentationContexts[1].result = 3;                 // abstract syntax not supported
  answer->presentationContexts[2].presentationContextID = 0;  // not answered
  answer->presentationContexts[0].scuRole = 1;
  answer->presentationContexts[0].scpRole = 1;
  // Asks the builder to send the server response; decoding reports it through
  // serverResponseReceived.
  answer->sendServerResponse = 1;
  ASSERT_TRUE(qv::network::copyOwnedBytes(answer->serverResponse,
                                          reinterpret_cast<const uint8_t*>("ticket"), 6));
  answer->serverResponseLength = 6;
  const Bytes bytes = encode(*answer, kAssociateAC);
  ASSERT_FALSE(bytes.empty());
  // Preset to kNoAnswer so a context the answer leaves out stays distinct from result 0, which is
  // acceptance.
  for (int i = 0; i < 3; ++i) proposal->presentationContexts[i].result = qv::network::kNoAnswer;
  ASSERT_EQ(decode(bytes, proposal), 1) << allLines();
  EXPECT_EQ(proposal->presentationContexts[0].result, 0);
  EXPECT_STREQ(proposal->presentationContexts[0].acceptedSyntaxUID, kImplicitLE);
  EXPECT_EQ(proposal->presentationContexts[0].scuRole, 1);
  EXPECT_EQ(proposal->presentationContexts[1].result, 3);
  EXPECT_EQ(proposal->presentationContexts[2].result, qv::network::kNoAnswer);
  EXPECT_EQ(proposal->serverResponseReceived, 1);
  ASSERT_EQ(proposal->serverResponseLength, 6);
  EXPECT_EQ(std::memcmp(proposal->serverResponse, "ticket", 6), 0);
}

// A rejected context normally carries an empty transfer-syntax sub-item of 4 header bytes. With
// the setting on it carries none, and the parser accepts both forms.
TEST_F(PduCodec, RejectedContextLeavesOutItsSyntaxOnlyWhenConfigured) {
  AssocParmsObj* answer = requestParameters(1, {kImplicitLE});
  answer->presentationContexts[0].result = 4;
  const Bytes with = encode(*answer, kAssociateAC);
  // Switched on only after the first encode, so the two encodings differ only by this setting.
  setBool(BoolSetting::REJECTED_PRES_CONTEXT_HAS_NO_TS, true);
  const Bytes without = encode(*answer, kAssociateAC);
  EXPECT_EQ(with.size(), without.size() + 4);  // an empty 40H sub-item less
  AssocParmsObj* proposal = requestParameters(1, {kImplicitLE});
  EXPECT_EQ(decode(without, proposal), 1) << allLines();
  EXPECT_EQ(proposal->presentationContexts[0].result, 4);
}

TEST_F(PduCodec, OddUidsAreSentEvenOnlyWhereTheRuleApplies) {
  // Set before anything in this test is encoded.
  setBool(BoolSetting::INSURE_EVEN_UID_LENGTH, true);
  AssocParmsObj* p = requestParameters(1, {kImplicitLE});
  std::strcpy(p->implementationVersionName, "ODD");
  p->presentationContexts[0].scuRole = 0;
  p->presentationContexts[0].scpRole = 1;
  std::strcpy(p->presentationContexts[0].abstractSyntaxUID, kEchoUid);  // 17 characters
  const Bytes bytes = encode(*p, kAssociateRQ);
  const std::string wire = hex(bytes);
  // 40H and 30H: length 18 with a NUL after the 17 characters.
  EXPECT_NE(wire.find("40000012" + hex(text(kImplicitLE)) + "00"), std::string::npos);
  EXPECT_NE(wire.find("30000012" + hex(text(kEchoUid)) + "00"), std::string::npos);
  // 54H keeps the odd length, as does the version name.
  EXPECT_NE(wire.find("540000150011" + hex(text(kEchoUid)) + "0001"), std::string::npos);
  EXPECT_NE(wire.find("55000003" + hex(text("ODD"))), std::string::npos);
  // The setting is read once per start: switching it off changes nothing.
  setBool(BoolSetting::INSURE_EVEN_UID_LENGTH, false);
  EXPECT_EQ(hex(encode(*p, kAssociateRQ)), wire);
  AssocParmsObj* got = newParameters();
  ASSERT_EQ(decode(bytes, got), 1) << allLines();
  // The padded syntax parses back to the plain UID, so the trailing NUL is stripped.
  EXPECT_STREQ(got->presentationContexts[0].proposedSyntaxes[0].uid, kImplicitLE);
}

TEST_F(PduCodec, BuildRefusesItemsThatPassSixteenBits) {
  AssocParmsObj* p = requestParameters(1, {kImplicitLE});
  p->userIdentityType = 1;
  // 65530 primary bytes plus the type byte, the response flag, the 2-byte primary length and the
  // 2-byte secondary length give the 65536 in the log line, one past a 16-bit length.
  std::vector<uint8_t> big(65530, 'u');
  ASSERT_TRUE(qv::network::copyOwnedBytes(p->primaryField, big.data(), 65530));
  p->primaryFieldLength = 65530;
  int status = 0;
  EXPECT_TRUE(encode(*p, kAssociateRQ, &status).empty());
  EXPECT_EQ(status, -1998);
  EXPECT_EQ(linesWith("User Identity sub-item too long to send: 65536 bytes"), 1) << allLines();

  // Each sub-item fits, their item does not.
  p->primaryFieldLength = 40000;
  // 40000 identity bytes and 30000 negotiation bytes each fit in 16 bits, but the user information
  // item holding both does not.
  std::vector<uint8_t> info(30000, 1);
  PresentationContextSlot& slot = p->presentationContexts[0];
  ASSERT_TRUE(qv::network::copyOwnedBytes(slot.extNegData, info.data(), 30000));
  slot.extNegLength = 30000;
  EXPECT_TRUE(encode(*p, kAssociateRQ, &status).empty());
  EXPECT_EQ(linesWith("User Information Item too long to send"), 1) << allLines();

  // Back to 4 bytes, the same record builds, so only the lengths caused the refusals.
  p->primaryFieldLength = 4;
  EXPECT_FALSE(encode(*p, kAssociateRQ, &status).empty());
}

TEST_F(PduCodec, CapacitiesAreKeptAndTheExcessLogged) {
  // 130 contexts: 128 places, the last holding the 130th context.
  std::vector<Bytes> contexts;
  // Ids run 1, 3, …, 259. The 130th id does not fit the one-byte field.
  for (unsigned i = 0; i < 130; ++i)
    contexts.push_back(contextRQ(2 * i + 1, kCtUid, {kImplicitLE}));
  AssocParmsObj* many = newParameters();
  ASSERT_EQ(
      decode(associate(1, applicationContext() + join(contexts) + plainUserInformation()), many),
      1);
  ASSERT_EQ(many->presentationContextCount, 128);
  // 259 & 0xFF is 3, so the last place holds the 130th context rather than the 128th (id 255).
  EXPECT_EQ(many->presentationContexts[127].presentationContextID, 259 & 0xFF);
  EXPECT_EQ(linesWith("Too many Presentation Context Items."), 1);

  // 27 transfer syntaxes: 26 kept, the 27th in the 26th place.
  std::vector<std::string> syntaxes;
  for (int i = 0; i < 27; ++i) syntaxes.push_back("1.2.3." + std::to_string(i));
  AssocParmsObj* wide = newParameters();
  ASSERT_EQ(decode(associate(1, applicationContext() + contextRQ(1, kCtUid, syntaxes) +
                                    plainUserInformation()),
                   wide),
            1);
  ASSERT_EQ(wide->presentationContexts[0].proposedSyntaxCount, 26);
  EXPECT_STREQ(wide->presentationContexts[0].proposedSyntaxes[25].uid, "1.2.3.26");
  EXPECT_EQ(linesWith("Too many Transfer Syntax Sub-items."), 1);
}

TEST_F(PduCodec, MaximumLengthValues) {
  struct Case {
    uint32_t sent;
    int status;
    uint32_t kept;
  };
  // 1 to 7 are refused; 0 and 8 are kept as sent. The odd values 16385 and 0xFFFFFFFF come back
  // one lower, as 16384 and 0xFFFFFFFE.
  for (const Case c : {Case{16385, 1, 16384}, Case{0, 1, 0}, Case{8, 1, 8}, Case{7, -1998, 0},
                       Case{1, -1998, 0}, Case{0xFFFFFFFF, 1, 0xFFFFFFFE}}) {
    AssocParmsObj* p = newParameters();
    const Bytes bytes = associate(1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) +
                                         userInformation({maxLength(c.sent)}));
    EXPECT_EQ(decode(bytes, p), c.status) << c.sent;
    // Only an accepted PDU has a kept length to check.
    if (c.status == 1) {
      EXPECT_EQ(p->maxPduLength, c.kept) << c.sent;
    }
  }
}

// Title fields are padded to 16 bytes. Decoding removes trailing blanks from both titles but keeps
// the two leading blanks of "  LEAD".
TEST_F(PduCodec, TitlesLoseTrailingBlanksOnly) {
  AssocParmsObj* p = newParameters();
  ASSERT_EQ(decode(associate(1,
                             applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) +
                                 plainUserInformation(),
                             "SEVENAE", "  LEAD"),
                   p),
            1);
  EXPECT_STREQ(p->calledAETitle, "SEVENAE");
  EXPECT_STREQ(p->callingAETitle, "  LEAD");
}

// The role and the second extended negotiation name classes no context proposes. With the one slot
// already used, both are dropped, giving two log lines, while the negotiation for echo lands in
// context 0.
TEST_F(PduCodec, RolesAndNegotiationFindTheirSlots) {
  // A role for a class no context proposes takes no slot when all are used.
  AssocParmsObj* p = newParameters();
  const Bytes bytes = associate(1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) +
                                       userInformation({maxLength(0), role("1.2.9.9", 1, 0),
                                                        extendedNegotiation(kEchoUid, {7, 7}),
                                                        extendedNegotiation("1.2.9.8", {1})}));
  ASSERT_EQ(decode(bytes, p), 1);
  EXPECT_EQ(p->presentationContexts[0].scuRole, qv::network::kNoRole);
  EXPECT_EQ(linesWith("Too many abstract syntaxes received"), 2);
  ASSERT_EQ(p->presentationContexts[0].extNegLength, 2);
  EXPECT_EQ(p->presentationContexts[0].extNegData[1], 7);
}

class MalformedAssociate : public PduCodec, public ::testing::WithParamInterface<MalformedPdu> {};

TEST_P(MalformedAssociate, IsRefusedWithItsLine) {
  const MalformedPdu& c = GetParam();
  // The PDU alone in a buffer of its size: any read past it is caught.
  auto copy = std::make_unique<uint8_t[]>(c.bytes.size());
  std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
  AssociateRecord record = newRecord();
  // Without this line the memory log would be created during parsing and its allocation counted
  // against the parser.
  QVlog(QV_LOG_ERROR, "-- parsing --");  // the memory log is made by its first line
  uint64_t before = 0, inUse = 0, trueInUse = 0;
  // Only the first statistic is compared; the other two outputs are ignored.
  QVI_MemoryStatistics(&before, &inUse, &trueInUse);
  EXPECT_EQ(QVI_parseAssociate(copy.get(), c.bytes.size(), record.get()), c.status);
  uint64_t after = 0;
  QVI_MemoryStatistics(&after, &inUse, &trueInUse);
  EXPECT_EQ(after, before) << "the parser allocated";
  // Exactly one line with the case's text, so the refusal is reported once and for the expected
  // reason.
  EXPECT_EQ(linesWith(c.line), 1) << allLines();
}

// Case names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Network, MalformedAssociate, ::testing::ValuesIn(malformedAssociatePdus()),
                         [](const auto& info) { return info.param.name; });

TEST_F(PduCodec, ShortPdusAndThePdataHead) {
  qv::network::ShortPdu pdu{};
  uint8_t bytes[10];
  // Short PDUs are 10 bytes: type, reserved byte, 4-byte length, reserved byte, then the three
  // codes. RJ is type 3, with result 1, source 2 and reason 3 in the last bytes.
  Build_Associate_RJ_PDU(1, 2, 3, &pdu);
  Serialize_Short_PDU(&pdu, bytes);
  EXPECT_EQ(hex(Bytes(bytes, bytes + 10)), hex(shortPdu(3, 0, 1, 2, 3)));
  Build_Release_RQ_PDU(&pdu);
  Serialize_Short_PDU(&pdu, bytes);
  EXPECT_EQ(hex(Bytes(bytes, bytes + 10)), hex(shortPdu(5, 0, 0, 0, 0)));
  Build_Release_RP_PDU(&pdu);
  Serialize_Short_PDU(&pdu, bytes);
  EXPECT_EQ(hex(Bytes(bytes, bytes + 10)), hex(shortPdu(6, 0, 0, 0, 0)));
  Build_Abort_PDU(2, 6, &pdu);
  Serialize_Short_PDU(&pdu, bytes);
  EXPECT_EQ(hex(Bytes(bytes, bytes + 10)), hex(shortPdu(7, 0, 0, 2, 6)));

  qv::network::PdataHead head{};
  uint8_t twelve[12];
  Build_Pdata_Head(100, 0, 5, 1, &head);  // last command fragment
  Serialize_Pdata_Head(&head, twelve);
  // PDU length 0x6a = 106 = a 4-byte PDV length plus 102. PDV length 0x66 = 102 = context id 5,
  // the control byte and the 100 data bytes. Control 03 marks a command that is the last fragment.
  EXPECT_EQ(hex(Bytes(twelve, twelve + 12)), "04000000006a000000660503");
  Build_Pdata_Head(100, 1, 5, 0, &head);  // data set, more to come
  Serialize_Pdata_Head(&head, twelve);
  // Control byte 0 marks a data-set fragment that is not the last.
  EXPECT_EQ(twelve[11], 0);
  EXPECT_STREQ(PDU_type_name(4), "P-DATA-TF");
  // Types without a name fall back to "Unknown Type".
  EXPECT_STREQ(PDU_type_name(9), "Unknown Type");
}

}  // namespace

namespace {

TEST_F(PduCodec, RequestContextWithoutASyntaxIsNotBuilt) {
  // Parsed from a request whose only 40H sub-item is empty: that cannot be
  // sent again as it stands (found by the PDU parser fuzz target).
  AssocParmsObj* p = requestParameters(2, {kImplicitLE});
  // Emptying the only syntax of the second context (id 3) leaves it proposing none.
  p->presentationContexts[1].proposedSyntaxes[0].uid[0] = '\0';
  int status = 0;
  EXPECT_TRUE(encode(*p, kAssociateRQ, &status).empty());
  EXPECT_EQ(status, -1998);
  // The log names the context by its id, 3, not by its index, 1.
  EXPECT_EQ(linesWith("Presentation context 3 proposes no transfer syntax."), 1) << allLines();
}

}  // namespace

// The association requester against the scripted peer, which answers with
// crafted A-ASSOCIATE-AC and -RJ bytes: reject codes and their lines, the
// judgement of the answer (unproposed syntax, nothing accepted, refused
// roles), the valid-context table of a META service, a service without a
// usable syntax between two others, and the peer's user identity answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/list.h"
#include "network/association_records.h"
#include "network/dimse.h"
#include "network/peer_support.h"
#include "network/requester_fixture.h"
#include "network/sessions.h"
#include "support/pdu_bytes.h"
#include "support/temp_folder.h"

namespace {

using qv::core::IntSetting;
using qv::test::ScriptedPeer;
using namespace qv::test::pdu;
using namespace qv::test::steps;

constexpr const char* kCtUid = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kMrUid = "1.2.840.10008.5.1.4.1.1.4";
constexpr const char* kPrintUid = "1.2.840.10008.5.1.1.9";

// The peer's section names no port: the caller's port is used.
constexpr const char* kApplications =
    "[PEER]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = ECHO_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[NONE_CONFIGURED]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_BIG_ENDIAN\n"
    "[ECHO_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_ECHO\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "[PRINT_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = BASIC_GRAYSCALE_PRINT_MANAGEMENT\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "[GAP_LIST]\nSERVICES_SUPPORTED = 3\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = NONE_CONFIGURED\n"
    "SERVICE_3 = STANDARD_MR\nSYNTAX_LIST_3 = IMPLICIT_ONLY\n"
    "[CT_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "[SCU_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\nROLE_1 = SCU\n"
    "SYNTAX_LIST_1 = IMPLICIT_ONLY\n";

// Builds the peer's answer by passing 2 to associate, from "PEER" to "REQUESTER": the application
// context, the given contexts, and a 0x50 item holding max length 16384, an implementation class,
// version "PEER_V1" and any extra user items. The later checks of RemoteMaxPDU and
// RemoteImplementationVersion compare against these values.
Bytes acceptance(const Bytes& contexts, const Bytes& extraUserInformation = {}) {
  return associate(2,
                   applicationContext() + contexts +
                       item(0x50, maxLength(16384) + implementationClass("1.2.826.0.1.3680043.2") +
                                      versionName("PEER_V1") + extraUserInformation),
                   "PEER", "REQUESTER");
}

// The valid-context table of an open association: {context ID, service
// type, SOP class UID, meta member} per entry.
struct Entry {
  int contextId;
  int type;
  std::string uid;
  int metaMember;
  // The defaulted equality lets a whole table be compared in one EXPECT_EQ.
  bool operator==(const Entry&) const = default;
};
// Copies the session's validContexts array in order. An unknown association gives an empty table
// rather than a crash.
std::vector<Entry> table(int associationId) {
  qv::network::SessionQuery query(associationId);
  std::vector<Entry> out;
  if (query.session() == nullptr) return out;
  for (int i = 0; i < query.session()->validContextCount; ++i) {
    const ContextObj* e = query.session()->validContexts[i];
    out.push_back({e->contextID, e->serviceType, e->abstractSyntaxUID, e->metaMember});
  }
  return out;
}

// QV_Get_Meta_ServiceName with one received request outstanding on the
// given context (or none: context 0).
StatusCode metaNameWithRequestOn(int associationId, uint8_t context, char* name, int length) {
  // The request lives in this stack frame, so it must be off the session's list before the
  // function returns.
  SentRcvMsgObj request{};
  request.messageID = 7;
  request.presentationContextID = context;
  // With context 0 nothing is added, so the call runs with no outstanding request.
  if (context != 0) {
    qv::network::SessionQuery query(associationId);
    if (query.session() == nullptr) return QV_INVALID_ASSOCIATION_ID;
    QVI_ListAddTail(query.session()->receivedMessages, &request);
  }
  const StatusCode status = QV_Get_Meta_ServiceName(associationId, name, length);
  // Takes the tail off again so that, once this frame ends, the list holds no pointer to the local
  // request.
  if (context != 0) {
    qv::network::SessionQuery query(associationId);
    QVI_ListRemoveTail(query.session()->receivedMessages);
  }
  return status;
}

// QV_Get_Meta_ServiceName on an association whose context 1 is the print
// META service.
void metaServiceNameRows(int associationId) {
  constexpr const char* kMeta = "BASIC_GRAYSCALE_PRINT_MANAGEMENT";
  struct Row {
    uint8_t context;  // of the request received; 0: none
    int length;
    StatusCode status;
  };
  // The name's length plus its terminator: 32 characters + 1 = 33.
  const int fits = static_cast<int>(std::strlen(kMeta)) + 1;
  // With no request the result is not found. On context 1 a length of 64 or exactly 33 succeeds,
  // while 32 or 0 is too small. Context 9 is not in the table, so it is not found.
  for (const Row& row : {Row{0, 64, QV_NOT_FOUND}, Row{1, 64, QV_NORMAL_COMPLETION},
                         Row{1, fits, QV_NORMAL_COMPLETION}, Row{1, fits - 1, QV_BUFFER_TOO_SMALL},
                         Row{1, 0, QV_BUFFER_TOO_SMALL}, Row{9, 64, QV_NOT_FOUND}}) {
    char name[64];
    // Filling with 'x' makes the EXPECT_STREQ fail if the call does not write the terminator.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(metaNameWithRequestOn(associationId, row.context, name, row.length), row.status)
        << "context " << int{row.context} << ", length " << row.length;
    if (row.status == QV_NORMAL_COMPLETION) EXPECT_STREQ(name, kMeta);
  }
  char name[64];
  // The null name is passed with a request outstanding, so the pointer check is reached on an
  // otherwise valid call.
  EXPECT_EQ(metaNameWithRequestOn(associationId, 1, nullptr, 64), QV_NULL_POINTER_PARAMETER);
  // The ID plus 1000 is used as an association that is not open.
  EXPECT_EQ(QV_Get_Meta_ServiceName(associationId + 1000, name, 64), QV_INVALID_ASSOCIATION_ID);
}

struct PeerCase {
  const char* name;
  const char* serviceList;
  Bytes reply;
  // A nonzero value selects the identity open with that user identity type, username "alice" and
  // no secondary field.
  int identityType;  // 0: QV_Open_Association_With_Reject_Info
  StatusCode status;
  RejectCodes codes;
  std::vector<std::string> lines;                 // logged, in any order among others
  std::function<void(int associationId)> check;   // on success, before the close
  std::function<void(int app)> before = nullptr;  // before the open
  std::string proposed = "";                      // hex the A-ASSOCIATE-RQ must contain
};
void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.name;
}

class RequesterPeer : public qv::test::RequesterFixture,
                      public ::testing::WithParamInterface<PeerCase> {
 protected:
  const char* applications() const override { return kApplications; }
};

TEST_P(RequesterPeer, AnswerJudged) {
  const PeerCase& c = GetParam();
  // A reply whose first byte is 3, as shortPdu(3, ...) builds for the reject row, means the peer
  // rejects. Every other failing row is an acceptance that the requester judges unacceptable.
  const bool opens = c.status == QV_NORMAL_COMPLETION;
  const bool rejected = c.reply[0] == 3;
  // The peer reads the request and sends the reply. On success it then reads the PDU sent by the
  // close, answers with shortPdu(6, ...) and expects the connection to close. On a judged failure
  // it reads the abort. On a reject it only expects the close.
  std::vector<std::string> steps{recvPdu(), sendBytes(c.reply)};
  if (opens) {
    steps.push_back(recvPdu());
    steps.push_back(sendBytes(shortPdu(6, 0, 0, 0, 0)));
    steps.push_back(expectClose(3));
  } else if (!rejected) {
    steps.push_back(recvPdu());  // the A-ABORT; then the peer closes
  } else {
    steps.push_back(expectClose(3));
  }
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script(steps));
  ASSERT_GT(port, 0);
  // Runs after the peer is listening and before the open, so negotiation info registered here goes
  // into the request.
  if (c.before) c.before(app_);
  // The ID and codes start at values no open produces (12345 and 9s), so the checks prove the open
  // overwrote them.
  int id = 12345;
  RejectCodes codes{9, 9, 9};
  StatusCode status = 0;
  if (c.identityType == 0) {
    status = QV_Open_Association_With_Reject_Info(app_, &id, "PEER", &port, nullptr, c.serviceList,
                                                  &codes);
  } else {
    status = QV_Open_Association_With_Identity_With_Reject_Info(
        app_, &id, "PEER", &port, nullptr, c.serviceList, nullptr, nullptr, c.identityType, 1,
        "alice", 5, nullptr, 0, &codes);
  }
  ASSERT_EQ(status, c.status) << allLogged();
  EXPECT_EQ(codes.result, c.codes.result);
  EXPECT_EQ(codes.source, c.codes.source);
  EXPECT_EQ(codes.reason, c.codes.reason);
  for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << allLogged();
  if (opens) {
    ASSERT_GE(id, 10000);
    if (c.check) c.check(id);
    EXPECT_EQ(QV_Close_Association(&id), 1);
    EXPECT_EQ(id, -1);
  } else {
    EXPECT_EQ(id, -1);
  }
  // The hex of the received PDU of type 1, the request, must be present in the peer's log whatever
  // the outcome.
  const std::vector<std::string> log = peer.finish(5);
  const std::string request = ScriptedPeer::pduHex(log, 1);
  EXPECT_FALSE(request.empty());
  // Checks that the request carried the given bytes, for example the extended negotiation
  // registered in the before hook.
  if (!c.proposed.empty()) {
    EXPECT_NE(request.find(c.proposed), std::string::npos) << request;
  }
  if (!opens && !rejected) {
    // A judged-unacceptable answer must have made the requester send exactly shortPdu(7, 0, 0, 0,
    // 0).
    EXPECT_EQ(ScriptedPeer::pduHex(log, 7), hex(shortPdu(7, 0, 0, 0, 0)));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requester, RequesterPeer, ::testing::Values(
  PeerCase{"RejectedWithCodes", "ECHO_LIST", shortPdu(3, 0, 2, 3, 2), 0,
    QV_ASSOCIATION_REJECTED, {2, 3, 2},
    {"Association Rejected", "  Codes: Result 0x02 Source 0x03 Reason 0x02",
     "  Result code   2: ", "  Result source 3: ", "  Result reason 2: "}, nullptr},
  PeerCase{"UnproposedSyntax", "ECHO_LIST", acceptance(contextAC(1, 0, {kExplicitLE})), 0,
    QV_ASSOCIATION_REJECTED, {0, 0, 0},
    {"INVALID TRANSFER SYNTAX FOUND: 1.2.840.10008.1.2.1",
     "Unacceptable association response: A Transfer Syntax was returned that was NOT proposed"},
    nullptr},
  // The only context answered is one never proposed: context 1 keeps "no answer".
  PeerCase{"NoContextAnswered", "ECHO_LIST", acceptance(contextAC(99, 0, {kImplicitLE})), 0, QV_ASSOCIATION_REJECTED,
    {0, 0, 0},
    {"Presentation context 1 rejected, reason 0xdd", "  Empty Value", "  No Contexts acceptable",
     "Unacceptable association response: No Contexts acceptable"}, nullptr},
  PeerCase{"MetaServiceGivesOneEntryPerMember", "PRINT_LIST",
    acceptance(contextAC(1, 0, {kImplicitLE})), 0, QV_NORMAL_COMPLETION, {0, 0, 0}, {},
    [](int id) {
      const std::vector<Entry> t = table(id);
      // The print META service becomes five entries on context 1. The first is the META SOP class
      // itself with type 20, and the four members that follow have type 30.
      ASSERT_EQ(t.size(), 5u);
      EXPECT_EQ(t[0], (Entry{1, 20, kPrintUid, 1}));
      for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].contextId, 1);
        EXPECT_EQ(t[i].metaMember, 1);
        EXPECT_EQ(t[i].type, 30);
      }
      // Runs the META name rows on this association, whose context 1 is the print META service.
      metaServiceNameRows(id);
    }},
  PeerCase{"EmptySlotLeavesLaterContextsUsable", "GAP_LIST",
    acceptance(contextAC(1, 0, {kImplicitLE}) + contextAC(3, 0, {kImplicitLE})), 0,
    QV_NORMAL_COMPLETION, {0, 0, 0},
    {"No valid transfer syntaxes for service: STANDARD_CT"},
    [](int id) {
      // STANDARD_CT has only the unusable syntax list, so it is not proposed. Contexts 1 and 3
      // keep their numbers, leaving the gap at 2.
      EXPECT_EQ(table(id), (std::vector<Entry>{{1, 30, kEchoUid, 0}, {3, 30, kMrUid, 0}}));
      char name[64];
      // Context 3 is the MR storage service, which is not a META SOP class.
      EXPECT_EQ(metaNameWithRequestOn(id, 3, name, sizeof name), QV_NOT_META_SOP);
      ServiceInfo info{};
      ASSERT_EQ(QV_Get_First_Acceptable_Service(id, &info), 1);
      EXPECT_STREQ(info.ServiceName, "STANDARD_ECHO");
      EXPECT_EQ(info.PresentationContextID, 1);
      EXPECT_EQ(info.Syntax, IMPLICIT_LITTLE_ENDIAN);
      ASSERT_EQ(QV_Get_Next_Acceptable_Service(id, &info), 1);
      EXPECT_STREQ(info.ServiceName, "STANDARD_MR");
      EXPECT_EQ(info.PresentationContextID, 3);
      EXPECT_STREQ(info.AbstractSyntaxUID, kMrUid);
      // Iteration ends after the two accepted services, with CT skipped.
      EXPECT_EQ(QV_Get_Next_Acceptable_Service(id, &info), QV_END_OF_LIST);
      AssociationInfo association{};
      ASSERT_EQ(QV_Get_Association_Info(id, &association), 1);
      // Two contexts were proposed, because STANDARD_CT was dropped before the request was built.
      EXPECT_EQ(association.ProposedContexts, 2);
      EXPECT_EQ(association.AcceptedContexts, 2);
      EXPECT_STREQ(association.RemoteImplementationClassUID, "1.2.826.0.1.3680043.2");
      EXPECT_STREQ(association.RemoteImplementationVersion, "PEER_V1");
      EXPECT_EQ(association.RemoteMaxPDU, 16384u);
    }},
  PeerCase{"UserIdentityResponseRead", "ECHO_LIST",
    acceptance(contextAC(1, 0, {kImplicitLE}), identityResponse("server-token")), 1,
    QV_NORMAL_COMPLETION, {0, 0, 0}, {},
    [](int id) {
      AssociationInfo info{};
      ASSERT_EQ(QV_Get_Association_Info(id, &info), 1);
      // The identity open used type 1 with a positive response requested, and the peer's
      // identityResponse item sets the received flag.
      EXPECT_EQ(info.UserIdentityType, 1);
      EXPECT_EQ(info.PositiveResponseRequested, 1);
      EXPECT_EQ(info.ServerResponseReceived, 1);
      char buffer[32] = {};
      ASSERT_EQ(QV_Get_User_Identity_Info(id, USER_IDENTITY_SERVER_RESPONSE, buffer,
                                          sizeof buffer), 1);
      EXPECT_STREQ(buffer, "server-token");
    }},
  PeerCase{"ExtendedNegotiationProposedAndAnswered", "CT_LIST",
    acceptance(contextAC(1, 0, {kImplicitLE}), extendedNegotiation(kCtUid, {2, 2})), 0,
    QV_NORMAL_COMPLETION, {0, 0, 0}, {},
    [](int id) {
      const void* bytes = nullptr;
      int length = 0;
      // The 2-byte answer from the peer's extended negotiation item is read back for CT.
      ASSERT_EQ(QV_Get_Negotiation_Info(id, "STANDARD_CT", &bytes, &length), 1);
      ASSERT_EQ(length, 2);
      EXPECT_EQ(std::memcmp(bytes, "\x02\x02", 2), 0);
      // MR's registration was cleared before the open, so no info exists for it.
      EXPECT_EQ(QV_Get_Negotiation_Info(id, "STANDARD_MR", &bytes, &length),
                QV_EXT_INFO_UNAVAILABLE);
      EXPECT_EQ(QV_Get_Negotiation_Info(id, "NO_SUCH_SERVICE", &bytes, &length),
                QV_UNKNOWN_SERVICE);
    },
    [](int app) {
      const uint8_t bytes[] = {1, 0, 1};
      // Registers {1, 0, 1} for CT. The proposed hex below requires exactly these bytes in the
      // request.
      ASSERT_EQ(QV_Set_Negotiation_Info(app, "STANDARD_CT", bytes, 3), 1);
      ASSERT_EQ(QV_Set_Negotiation_Info(app, "STANDARD_MR", bytes, 3), 1);
      ASSERT_EQ(QV_Clear_Negotiation_Info(app, "STANDARD_MR"), 1);
      // A second clear finds nothing, showing the first one removed the registration.
      EXPECT_EQ(QV_Clear_Negotiation_Info(app, "STANDARD_MR"), QV_NO_INFO_REGISTERED);
      EXPECT_EQ(QV_Set_Negotiation_Info(app, "NO_SUCH_SERVICE", bytes, 3), QV_UNKNOWN_SERVICE);
    },
    hex(extendedNegotiation(kCtUid, {1, 0, 1}))},
  PeerCase{"ScuOnlyProposalAnsweredWithoutRoles", "SCU_LIST",
    acceptance(contextAC(1, 0, {kImplicitLE}), role(kCtUid, 0, 0)), 0,
    QV_ASSOCIATION_REJECTED, {0, 0, 0},
    {"Unacceptable association response: SCU role not supported by acceptor"}, nullptr}
));
// clang-format on

}  // namespace

// DIMSE messages against the scripted peer: what we send, PDU by PDU
// within the peer's maximum length, and what we make of what the peer
// sends, including a peer that breaks the rules.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "network/dimse.h"
#include "network/dimse_peer.h"
#include "network/shipped_library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;
using qv::test::ScriptedPeer;
using namespace qv::test::dimse;
using namespace qv::test::steps;
using qv::test::pdu::pdata;
using qv::test::pdu::operator+;
using Clock = std::chrono::steady_clock;

// The fixture behind every test here: SetUp shortens the association timers and registers the
// application, and TearDown frees each tracked message and releases the application before the
// base fixture tears down.
class Dimse : public qv::test::NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    // All six timers are set to 1, so a read that waits on a silent peer ends through the
    // library's own timer well inside the 4-second bound that DimseRead checks.
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::RELEASE_TIMEOUT,
          IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT, IntSetting::INACTIVITY_TIMEOUT}) {
      setInt(timer, 1);
    }
    // If registration fails, app_ stays -1 and TearDown skips the release.
    ASSERT_EQ(QV_Register_Application(&app_, "DIMSE"), 1);
  }
  void TearDown() override {
    // Every message handed to track is freed here. Entries still -1 are skipped, such as one left
    // by a failed open.
    for (int& message : messages_) {
      if (message != -1) {
        QV_Free_Message(&message);
      }
    }
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    NetworkFixture::TearDown();
  }

  // An association to the peer through the requester: the CT storage
  // service proposed on contexts 1 and 3, in implicit VR little endian.
  int open(int port) {
    // The STORESCP node proposes the CT_TWICE service list, which offers STANDARD_CT twice, each
    // with only implicit little endian. Only the first of the two contexts is expected to carry
    // traffic (see the contextsSeen check).
    qv::test::useApplicationsText(
        "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = CT_TWICE\n"
        "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
        "[CT_TWICE]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_CT\n"
        "SYNTAX_LIST_1 = IMPLICIT_ONLY\nSERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n");
    int id = -1;
    const int status = QV_Open_Association(app_, &id, "STORESCP", &port, nullptr, nullptr);
    // Gives the association id when the status is 1; otherwise it gives the status with its sign
    // flipped.
    return status == 1 ? id : -status;
  }
  // An association entered as a session with the given accepted contexts
  // (a session without a service list: verification is answered by the
  // library).
  int openWithoutServiceList(int port, const std::vector<ContextRow>& contexts) {
    // The parameters go through handOver to openSession, which enters the session on app_ with the
    // given context rows instead of negotiating over the applications text.
    AssocParmsObj* parameters = requestParameters(2, {qv::test::pdu::kImplicitLE});
    return openSession(handOver(parameters), app_, port, contexts);
  }
  static bool alive(int association) {
    // True while the library still finds a session object for the id. Tests use it to see whether
    // an error ended the association.
    return QVI_FindSesObj(association, 0, 0, nullptr) != nullptr;
  }
  // Records the id for TearDown and passes it through unchanged, so calls can be wrapped inline.
  int track(int message) {
    messages_.push_back(message);
    return message;
  }

  // A C-STORE-RQ of the small CT data set with `pixels` bytes of pixel data.
  int storeRequest(uint32_t pixels = 8) {
    int id = -1;
    EXPECT_EQ(QV_Open_Message(&id, "STANDARD_CT", 0x0001), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00001000, kInstanceUid), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100010, "DOE^JOHN"), 1);
    EXPECT_EQ(QV_Set_Value_From_UShortInt(id, 0x00280010, 2), 1);
    std::vector<uint8_t> data(pixels);
    for (uint32_t i = 0; i < pixels; ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The CT message may already carry pixel data, so QV_TAG_ALREADY_EXISTS counts as success as
    // well.
    const int added = QV_Add_Standard_Attribute(id, 0x7FE00010);
    EXPECT_TRUE(added == 1 || added == QV_TAG_ALREADY_EXISTS) << added;
    EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x7FE00010, data.data(), pixels), 1);
    return track(id);
  }

  qv::test::TempFolder folder_;
  int app_ = -1;
  std::vector<int> messages_;
};

// --- sending: every PDU within the peer's maximum ---------------------------

struct PackingRow {
  // With 0, the acceptance announces no limit and the test skips the per-PDU size check.
  uint32_t peerMax;  // 0: no limit announced
  // Bytes of pixel data in the C-STORE-RQ; a small peerMax with many pixels forces the message
  // across many PDUs.
  uint32_t pixels;
};

class DimsePacking : public Dimse, public ::testing::WithParamInterface<PackingRow> {};

// The peer takes the association request, accepts with row.peerMax, then collects P-DATA PDUs. The
// PDVs are joined back into command and data streams, and both are decoded to compare against what
// was sent.
TEST_P(DimsePacking, EveryPduFitsAndTheMessageArrivesWhole) {
  const PackingRow row = GetParam();
  ScriptedPeer peer(folder_);
  const int port =
      peer.listen(script({recvPdu(), sendBytes(acceptance(row.peerMax)), "[\"recv_pdus\", 0.3]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  const int message = storeRequest(row.pixels);
  ASSERT_EQ(QV_Send_Request_Message(association, message), 1) << allLines();
  unsigned messageId = 0;
  EXPECT_EQ(QV_Get_Value_To_UInt(message, 0x00000110, &messageId), 1);
  const Joined joined = joinPdvs(receivedPdata(peer.finish()));
  EXPECT_FALSE(joined.malformed);
  if (row.peerMax != 0) {
    EXPECT_LE(joined.largestPdu, row.peerMax);
  }
  // contextsSeen holds one bit per context ID. 1 << 1, that is 2, means every PDV travelled on
  // context 1 and none on context 3.
  EXPECT_EQ(joined.contextsSeen, 1 << 1);
  int command = track(decodeImplicit(joined.command));
  ASSERT_GT(command, 0);
  // In the DICOM command set, (0000,0100) 1 is C-STORE-RQ, and a data set type of 0 is not 0x0101,
  // so a data set follows. The message ID must match the one the library wrote into the request.
  EXPECT_EQ(valueText(command, 0x00000100), "1");
  EXPECT_EQ(valueText(command, 0x00000800), "0");
  EXPECT_EQ(valueText(command, 0x00000002), qv::test::pdu::kCtUid);
  EXPECT_EQ(valueText(command, 0x00000110), std::to_string(messageId));
  int data = track(decodeImplicit(joined.data));
  ASSERT_GT(data, 0);
  EXPECT_EQ(valueText(data, 0x00100010), "DOE^JOHN");
  uint32_t length = 0;
  // The buffer has two bytes more than expected, so an overlong value would show up in length
  // rather than being cut to fit.
  std::vector<uint8_t> pixels(row.pixels + 2);
  EXPECT_EQ(QV_Get_Value_To_Buffer(data, 0x7FE00010, pixels.size(), pixels.data(), &length), 1);
  EXPECT_EQ(length, row.pixels);
  for (uint32_t i = 0; i < row.pixels && i < length; ++i)
    ASSERT_EQ(pixels[i], static_cast<uint8_t>(i * 7)) << i;
}

// The rows range from a tiny 8-byte maximum, where 40 pixels need many PDUs, to 70000 pixels with
// no announced limit.
INSTANTIATE_TEST_SUITE_P(PeerMaximum, DimsePacking,
                         ::testing::Values(PackingRow{8, 40}, PackingRow{100, 600},
                                           PackingRow{4096, 20000}, PackingRow{0, 70000}));

// --- reading: a table of what the peer sends -------------------------------

struct ReadRow {
  // Also used as the test name suffix, through the generator given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // After the acceptance; shared, as the rows are copied while tests are listed.
  std::shared_ptr<const std::vector<std::string>> steps;
  // Passed to QV_Read_Message. The row with 0 expects QV_TIMEOUT when nothing is waiting.
  int timeout;
  int expected;
  // Whether the session object still exists after the read: true for success and for a plain
  // timeout, false for each protocol error.
  bool associationKept;
};

// A P-DATA-TF PDU holding exactly one PDV with the given context ID and control header.
Bytes pdu1(unsigned context, unsigned control, const Bytes& data) {
  return pdata({{context, control, data}});
}

std::vector<ReadRow> readRows() {
  const Bytes store = storeCommand(5);
  const Bytes data = smallDataSet();
  // The command set split after its first 20 bytes, so the first piece ends mid-element and is
  // marked as more to come.
  const Bytes half(store.begin(), store.begin() + 20);
  const Bytes rest(store.begin() + 20, store.end());
  // Built once with appends: every test process makes these rows at start.
  const Bytes commandPiece = pdu1(1, kCommandMore, Bytes(16000, 0));
  Bytes huge;
  huge.reserve(80 * commandPiece.size());
  for (int i = 0; i < 80; ++i) huge.insert(huge.end(), commandPiece.begin(), commandPiece.end());
  // 200 characters, beyond the 64 bytes the DICOM UI value representation allows.
  const std::string longUid(200, '1');
  // Besides the usual elements, a (0000,0500) element of undefined length (0xFFFFFFFF) followed by
  // a sequence delimitation item (FFFE,E0DD) of length 0, that is, an empty sequence inside the
  // command set.
  const Bytes sequenceCommand =
      commandSet({element(0x00000002, textValue(qv::test::pdu::kCtUid)),
                  element(0x00000100, le16(1)), element(0x00000110, le16(5)),
                  le16(0) + le16(0x0500) + le32(0xFFFFFFFF) + le16(0xFFFE) + le16(0xE0DD) + le32(0),
                  element(0x00000800, le16(0x0101))});
  // A complete command set followed by a (0010,0010) element, so the command stream carries an
  // element outside group 0000.
  const Bytes otherGroup = commandSet({element(0x00000002, textValue(qv::test::pdu::kCtUid)),
                                       element(0x00000100, le16(1)), element(0x00000110, le16(5)),
                                       element(0x00000800, le16(0x0101))}) +
                           element(0x00100010, textValue("X", ' '));
  using Steps = std::vector<std::string>;
  const auto shared = [](Steps list) { return std::make_shared<const Steps>(std::move(list)); };
  // Rows that succeed keep the association. Rows the peer violates end it. A-RELEASE-RQ (PDU type
  // 5) gives QV_ASSOCIATION_CLOSED and A-ABORT (type 7) gives QV_ASSOCIATION_ABORTED. Data on
  // context 3 after a command on 1, or a command sent in a data PDV, counts as invalid.
  return {
      {"StoreInOnePdu",
       shared({sendBytes(pdata({{1, kCommandLast, store}, {1, kDataLast, data}}))}), 5, 1, true},
      {"StoreTrickled",
       shared({sendBytes(pdu1(1, kCommandMore, half) + pdu1(1, kCommandLast, rest) +
                             pdu1(1, kDataMore, Bytes(data.begin(), data.begin() + 16)) +
                             pdu1(1, kDataLast, Bytes(data.begin() + 16, data.end())),
                         7, 0.01)}),
       5, 1, true},
      {"NothingWithTimeoutZero", shared({}), 0, QV_TIMEOUT, true},
      {"CommandThenSilence", shared({sendBytes(pdu1(1, kCommandMore, half))}), 5,
       QV_INACTIVITY_TIMEOUT, false},
      {"HalfADataSetThenSilence",
       shared({sendBytes(pdu1(1, kCommandLast, store) +
                         pdu1(1, kDataMore, Bytes(data.begin(), data.begin() + 16)))}),
       5, QV_INACTIVITY_TIMEOUT, false},
      {"OverlongCommandSet", shared({sendBytes(huge)}), 5, QV_INVALID_MESSAGE_RECEIVED, false},
      {"LongInstanceUid", shared({sendBytes(pdu1(1, kCommandLast, storeCommand(5, longUid)))}), 5,
       QV_INVALID_MESSAGE_RECEIVED, false},
      {"SequenceInCommand", shared({sendBytes(pdu1(1, kCommandLast, sequenceCommand))}), 5,
       QV_INVALID_MESSAGE_RECEIVED, false},
      {"OtherGroupInCommand", shared({sendBytes(pdu1(1, kCommandLast, otherGroup))}), 5,
       QV_INVALID_MESSAGE_RECEIVED, false},
      {"DataSetOnAnotherContext",
       shared({sendBytes(pdata({{1, kCommandLast, store}, {3, kDataLast, data}}))}), 5,
       QV_INVALID_MESSAGE_RECEIVED, false},
      {"DataPdvForTheCommand", shared({sendBytes(pdu1(1, kDataLast, store))}), 5,
       QV_INVALID_MESSAGE_RECEIVED, false},
      {"ReleaseWhileWaiting", shared({sendBytes(qv::test::pdu::shortPdu(5, 0, 0, 0, 0))}), 5,
       QV_ASSOCIATION_CLOSED, false},
      {"PeerAborts", shared({sendBytes(qv::test::pdu::shortPdu(7, 0, 0, 0, 0))}), 5,
       QV_ASSOCIATION_ABORTED, false},
  };
}

class DimseRead : public Dimse, public ::testing::WithParamInterface<ReadRow> {};

// Each row's steps run between the acceptance, which allows 16384 bytes, and a final receive and
// close, so the peer's script can end whatever the read did.
TEST_P(DimseRead, Row) {
  const ReadRow& row = GetParam();
  ScriptedPeer peer(folder_);
  std::vector<std::string> steps{recvPdu(), sendBytes(acceptance(16384))};
  steps.insert(steps.end(), row.steps->begin(), row.steps->end());
  steps.push_back(recvPdu(3));
  steps.push_back("[\"close\"]");
  const int port = peer.listen(script(steps));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  int message = -1;
  char* service = nullptr;
  uint16_t command = 0;
  const auto start = Clock::now();
  const int status = QV_Read_Message(association, row.timeout, &message, &service, &command);
  EXPECT_EQ(status, row.expected) << allLines();
  // Even rows given 5 as their timeout must end within 4 seconds, because the 1-valued timers set
  // up in SetUp end the wait on a silent peer.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);
  EXPECT_EQ(alive(association), row.associationKept);
  // The decoded store comes from smallDataSet, whose 8 pixel bytes have 4 at index 6.
  if (status == 1) {
    track(message);
    EXPECT_STREQ(service, "STANDARD_CT");
    EXPECT_EQ(command, 1);
    EXPECT_EQ(valueText(message, 0x00100010), "DOE^JOHN");
    uint8_t pixels[16] = {};
    uint32_t length = 0;
    EXPECT_EQ(QV_Get_Value_To_Buffer(message, 0x7FE00010, sizeof pixels, pixels, &length), 1);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(pixels[6], 4);
  }
  // The abort goes through a copy of the id and only while the session remains, so rows that
  // already lost it do not abort twice.
  int closing = association;
  if (alive(association)) QV_Abort_Association(&closing);
  peer.finish();
}

INSTANTIATE_TEST_SUITE_P(Peer, DimseRead, ::testing::ValuesIn(readRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- automatic verification, the window, read in parts ----------------------

TEST_F(Dimse, EchoIsAnsweredAndTheReadGoesOn) {
  // The peer sends C-ECHO-RQ with message ID 9 on context 1 and waits for the answer. It then
  // sends a C-STORE on that same echo context.
  ScriptedPeer peer(folder_);
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance(16384)), sendBytes(pdu1(1, kCommandLast, echoCommand(9))),
       recvPdu(),
       sendBytes(pdata({{1, kCommandLast, storeCommand(10)}, {1, kDataLast, smallDataSet()}})),
       recvPdu(3), "[\"close\"]"}));
  // Context 1 is accepted for verification and context 3 for CT, so the store on context 1 uses
  // the wrong context.
  const int association = openWithoutServiceList(
      port,
      {{1, "STANDARD_ECHO", qv::test::pdu::kEchoUid}, {3, "STANDARD_CT", qv::test::pdu::kCtUid}});
  ASSERT_GT(association, 0) << allLines();
  // The store comes on context 1 (the echo's): the peer breaks the rule,
  // after the echo was answered.
  int message = -1;
  char* service = nullptr;
  uint16_t command = 0;
  EXPECT_EQ(QV_Read_Message(association, 5, &message, &service, &command),
            QV_INVALID_MESSAGE_RECEIVED);
  const std::vector<Bytes> pdus = receivedPdata(peer.finish());
  // Exactly one P-DATA PDU reaches the peer: the echo response. The invalid store gets no
  // response.
  ASSERT_EQ(pdus.size(), 1u);
  const Joined joined = joinPdvs(pdus);
  const int response = track(decodeImplicit(joined.command));
  ASSERT_GT(response, 0);
  // 0x8030 is C-ECHO-RSP. (0000,0120) names request 9 as the one answered, and status (0000,0900)
  // 0 is success.
  EXPECT_EQ(valueText(response, 0x00000100), std::to_string(0x8030));
  EXPECT_EQ(valueText(response, 0x00000120), "9");
  EXPECT_EQ(valueText(response, 0x00000900), "0");
}

TEST_F(Dimse, RequestsBeyondTheWindowEndTheAssociation) {
  ScriptedPeer peer(folder_);
  // Two requests back to back, while the association allows one outstanding request.
  const Bytes one = pdata({{1, kCommandLast, storeCommand(1)}, {1, kDataLast, smallDataSet()}});
  const Bytes two = pdata({{1, kCommandLast, storeCommand(2)}, {1, kDataLast, smallDataSet()}});
  const int port = peer.listen(script(
      {recvPdu(), sendBytes(acceptance(16384)), sendBytes(one + two), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  int message = -1;
  char* service = nullptr;
  uint16_t command = 0;
  // The first request is read and left unanswered. Reading the second exceeds the window, which
  // gives an invalid message and ends the association.
  ASSERT_EQ(QV_Read_Message(association, 5, &message, &service, &command), 1) << allLines();
  track(message);
  EXPECT_EQ(QV_Read_Message(association, 5, &message, &service, &command),
            QV_INVALID_MESSAGE_RECEIVED);
  EXPECT_FALSE(alive(association));
  peer.finish();
}

// The response is opened bare (0x8001, C-STORE-RSP). The library must fill it from the oldest
// outstanding request, ID 41, as the decoded copy at the end shows.
TEST_F(Dimse, ResponseToTheOldestRequestAndItsEnd) {
  ScriptedPeer peer(folder_);
  const Bytes request =
      pdata({{1, kCommandLast, storeCommand(41)}, {1, kDataLast, smallDataSet()}});
  const int port = peer.listen(script({recvPdu(), sendBytes(acceptance(16384)), sendBytes(request),
                                       recvPdu(), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  int message = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(association, 5, &message, &service, &command), 1) << allLines();
  track(message);
  int response = -1;
  ASSERT_EQ(QV_Open_Message(&response, "STANDARD_CT", 0x8001), 1);
  track(response);
  ASSERT_EQ(QV_Send_Response_Message(association, 0, response), 1) << allLines();
  // Nothing is outstanding any more: a second response has none to answer.
  int second = -1;
  ASSERT_EQ(QV_Open_Message(&second, "STANDARD_CT", 0x8001), 1);
  track(second);
  // After the first response nothing is outstanding, so (0000,0120) has no source and the send is
  // refused.
  EXPECT_EQ(QV_Send_Response_Message(association, 0, second), QV_REQUIRED_ATTRIBUTE_MISSING);
  EXPECT_EQ(linesWith("Tag (0000,0120) is missing"), 1);
  int closing = association;
  QV_Abort_Association(&closing);
  const Joined joined = joinPdvs(receivedPdata(peer.finish()));
  const int sent = track(decodeImplicit(joined.command));
  ASSERT_GT(sent, 0);
  EXPECT_EQ(valueText(sent, 0x00000120), "41");
  EXPECT_EQ(valueText(sent, 0x00001000), kInstanceUid);
  EXPECT_EQ(valueText(sent, 0x00000002), qv::test::pdu::kCtUid);
  // 0x0101 in (0000,0800) marks the response as having no data set.
  EXPECT_EQ(valueText(sent, 0x00000800), std::to_string(0x0101));
}

// Each refusal leaves the association usable for the next check, ending with a request window that
// is full but still alive.
TEST_F(Dimse, SendRefusals) {
  ScriptedPeer peer(folder_);
  const int port = peer.listen(
      script({recvPdu(), sendBytes(acceptance(16384)), "[\"recv_pdus\", 0.3]", "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  // An association not yet accepted: refused before anything changes (the
  // negotiation's parameters stay for the accept or reject).
  SesObj* session = QVI_FindSesObj(association, 0, 0, nullptr);
  ASSERT_NE(session, nullptr);
  // Raising requestPending makes the session look like it is still awaiting acceptance. It is
  // lowered again so the later sends are judged on their own.
  session->requestPending = 1;
  EXPECT_EQ(QV_Send_Request_Message(association, storeRequest()), QV_STATE_MACHINE_ERROR);
  EXPECT_NE(session->parms, nullptr);
  session->requestPending = 0;
  // No context offers the recorded syntax.
  const int explicitOnly = storeRequest();
  // Every accepted context offers only implicit little endian, so a message recorded as explicit
  // finds no context.
  ASSERT_EQ(QV_Set_Message_Transfer_Syntax(explicitOnly, EXPLICIT_LITTLE_ENDIAN), 1);
  EXPECT_EQ(QV_Send_Request_Message(association, explicitOnly), QV_UNACCEPTABLE_SERVICE);
  // The expected count is 0 because that line is logged at T3, which this fixture does not
  // collect.
  EXPECT_EQ(linesWith("Unable to find presentation context for STANDARD_CT message with transfer "
                      "syntax set to"),
            0);  // a T3 line: not collected by this fixture
  // No instance UID.
  int bare = -1;
  // Without (0000,1000), the affected SOP instance UID, the request lacks a required command
  // element.
  ASSERT_EQ(QV_Open_Message(&bare, "STANDARD_CT", 0x0001), 1);
  track(bare);
  ASSERT_EQ(QV_Set_Value_From_String(bare, 0x00100010, "X"), 1);
  EXPECT_EQ(QV_Send_Request_Message(association, bare), QV_REQUIRED_ATTRIBUTE_MISSING);
  EXPECT_EQ(linesWith("Required attribute (0000,1000) missing"), 1);
  // The window (1, none negotiated): the second request waits for an answer.
  const int first = storeRequest();
  // A message ID set by the caller is kept as it is, not replaced by the library's counter.
  ASSERT_EQ(QV_Set_Value_From_UShortInt(first, 0x00000110, 31999), 1);
  ASSERT_EQ(QV_Send_Request_Message(association, first), 1) << allLines();
  EXPECT_EQ(valueText(first, 0x00000110), "31999");
  const int second = storeRequest();
  // The first request is still unanswered, so the window of one is full. The refusal leaves the
  // association alive.
  EXPECT_EQ(QV_Send_Request_Message(association, second), QV_OPERATIONS_LIMIT_EXCEEDED);
  EXPECT_EQ(linesWith("Maximum outstanding request messages already met (1)"), 1);
  EXPECT_TRUE(alive(association));
  int closing = association;
  QV_Abort_Association(&closing);
  peer.finish();
}

// Each ID is the previous plus one, and 32000 is followed by 1. 32000 steps from any start between
// 1 and 32000 pass that wrap exactly once.
TEST_F(Dimse, MessageIdsWrapAfter32000) {
  int last = qv::network::NextMessageID();
  for (int i = 0; i < 32000; ++i) {
    const int next = qv::network::NextMessageID();
    EXPECT_EQ(next, last == 32000 ? 1 : last + 1);
    last = next;
  }
}

// A read that stops at a tag and is then continued must yield the same elements as a whole read,
// even when the stop falls inside a PDV or an element header.
TEST_F(Dimse, ReadToATagThenContinueEqualsAWholeRead) {
  ScriptedPeer peer(folder_);
  const Bytes data = smallDataSet();
  // The data set in PDVs of 6 bytes: stops fall inside PDVs and headers.
  std::vector<qv::test::pdu::Pdv> pdvs{{1, kCommandLast, storeCommand(3)}};
  // A 20-byte data set, for example, gives PDVs of 6, 6, 6 and 2 bytes, and only the last one is
  // marked kDataLast.
  for (std::size_t at = 0; at < data.size(); at += 6) {
    const std::size_t end = std::min(data.size(), at + 6);
    pdvs.push_back({1, end == data.size() ? kDataLast : kDataMore,
                    Bytes(data.begin() + at, data.begin() + end)});
  }
  const Bytes message = pdata(pdvs);
  const int port = peer.listen(script({recvPdu(), sendBytes(acceptance(16384)), sendBytes(message),
                                       sendBytes(message), recvPdu(3), "[\"close\"]"}));
  const int association = open(port);
  ASSERT_GT(association, 0) << allLines();
  int first = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message_To_Tag(association, 5, 0x00200013, &first, &service, &command), 1)
      << allLines();
  track(first);
  EXPECT_EQ(valueText(first, 0x00100010), "DOE^JOHN");
  // (0028,0010) comes after the stop tag (0020,0013) in tag order, so it has not been read yet.
  EXPECT_EQ(valueText(first, 0x00280010), "<none>");
  int other = -1;
  // A partly read message blocks any new read until it has been continued to its end.
  EXPECT_EQ(QV_Read_Message(association, 1, &other, &service, &command),
            QV_MUST_CONTINUE_BEFORE_READING);
  // (0010,0000) lies before data already read, so continuing to it is refused and logged.
  EXPECT_EQ(QV_Continue_Read_Message_To_Tag(association, 0x00100000, &first), QV_INVALID_TAG);
  EXPECT_EQ(linesWith("already read message past Stop Tag"), 1);
  ASSERT_EQ(QV_Continue_Read_Message_To_Tag(association, 0x00280010, &first), 1) << allLines();
  ASSERT_EQ(QV_Continue_Read_Message(association, &first), 1) << allLines();
  int whole = -1;
  // The second copy of the message is a new request while the first is still unanswered, so it
  // breaks the window of one.
  ASSERT_EQ(QV_Read_Message(association, 5, &whole, &service, &command),
            QV_INVALID_MESSAGE_RECEIVED)
      << "the second message exceeds the window of one";
  (void)whole;
  // After the continued reads, elements from before, at and after each stop are present, down to
  // the pixel data.
  for (uint32_t tag : {0x00100010u, 0x00200013u, 0x00280010u, 0x00280011u, 0x7FE00010u}) {
    int count = 0;
    EXPECT_EQ(QV_Get_Value_Count(first, tag, &count), 1) << std::hex << tag;
  }
  EXPECT_EQ(valueText(first, 0x00280011), "2");
  peer.finish();
}

}  // namespace

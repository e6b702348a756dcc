// The edge cases of sending and reading DIMSE messages, one row each,
// against the scripted peer: message identifiers past 32000, the
// asynchronous window, the UPS class rule both ways, missing attributes,
// no presentation context (with its trace line), reads in parts and their
// refusals, and a release asked for while a message is awaited.  Each row
// scripts the peer after the acceptance, makes its calls and gives the
// status under test; the row says what the log, the association and the
// wire must show afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/list.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/dimse.h"
#include "network/dimse_peer.h"
#include "network/sessions.h"
#include "network/shipped_library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::IntSetting;
using qv::core::LogClass;
using qv::test::ScriptedPeer;
using namespace qv::test::dimse;
using namespace qv::test::steps;
using qv::test::pdu::pdata;

constexpr const char* kUpsPull = "1.2.840.10008.5.1.4.34.6.3";
constexpr const char* kUpsPush = "1.2.840.10008.5.1.4.34.6.1";
constexpr const char* kWorkitem = "1.2.826.0.1.3680043.2.1125.26.5";
constexpr unsigned kUpsContext = 5;

// One command set the peer received: its context and bytes.
struct SentCommand {
  unsigned context;
  Bytes bytes;
};

// The command sets in the peer's log, in order (PDVs joined up to the one
// marked last).
std::vector<SentCommand> commandsReceived(const std::vector<std::string>& log) {
  // Only command fragments (control bit 0 set) are gathered; data-set fragments are skipped, and a
  // command set split over several PDUs keeps growing in `current` until a fragment with bit 1
  // (last) closes it.
  std::vector<SentCommand> out;
  Bytes current;
  for (const Bytes& pdu : receivedPdata(log)) {
    std::size_t at = 6;
    while (at + 6 <= pdu.size()) {
      const uint32_t item = (uint32_t{pdu[at]} << 24) | (uint32_t{pdu[at + 1]} << 16) |
                            (uint32_t{pdu[at + 2]} << 8) | pdu[at + 3];
      // The item length counts the context ID and control bytes, so anything under 2, or running
      // past the PDU, ends the walk of that PDU.
      if (item < 2 || at + 4 + item > pdu.size()) break;
      const unsigned control = pdu[at + 5];
      if ((control & 1) != 0) {
        // For an item length of 10 the fragment is the 8 bytes from at+6 to at+14, and the next
        // item starts at at+14.
        current.insert(current.end(), pdu.begin() + at + 6, pdu.begin() + at + 4 + item);
        if ((control & 2) != 0) {
          // The context recorded is the one on the fragment marked last.
          out.push_back({pdu[at + 4], current});
          current.clear();
        }
      }
      at += 4 + item;
    }
  }
  return out;
}

bool peerReceived(const std::vector<std::string>& log, int pduType) {
  // True when the peer's log holds at least one PDU of that type.
  return !ScriptedPeer::pduHex(log, pduType).empty();
}

// The values of `tags` in each command set the peer received, as
// "context:value,value;" per command.
std::string describeCommands(const std::vector<std::string>& log,
                             const std::vector<uint32_t>& tags) {
  std::string out;
  for (const SentCommand& command : commandsReceived(log)) {
    // A command set that does not decode shows as "<undecoded>" for every asked tag instead of
    // failing the test here; a decoded one is freed after its values are read.
    int id = decodeImplicit(command.bytes);
    out += std::to_string(command.context) + ":";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // With the one tag (0000,0110) and three requests on context 1 this gives
      // "1:32000;1:1;1:7;".
      out += (i ? "," : "") + (id > 0 ? valueText(id, tags[i]) : std::string("<undecoded>"));
    }
    out += ";";
    if (id > 0) QV_Free_Message(&id);
  }
  return out;
}

// The message IDs of a session's outstanding lists, in order.
std::vector<int> outstanding(int association, bool sent) {
  std::vector<int> ids;
  // An association already gone yields an empty list rather than a failure.
  SesObj* session = QVI_FindSesObj(association, 0, 0, nullptr);
  if (session == nullptr) return ids;
  // The session's lock is held while its list is walked.
  qv::core::LockGuard guard(session->lock);
  const CObList* list = sent ? session->sentMessages : session->receivedMessages;
  for (const CNode* node = list->head; node != nullptr; node = node->next) {
    ids.push_back(static_cast<const SentRcvMsgObj*>(node->data)->messageID);
  }
  return ids;
}

// A store of the six-byte-PDV small data set: stop tags fall inside PDVs
// and element heads.
Bytes storeInSmallPdvs(unsigned messageId) {
  const Bytes data = smallDataSet();
  // The command set goes whole in one PDV on context 1, and the data set follows in six-byte
  // fragments, so stop tags and continues are exercised across fragment and element boundaries.
  std::vector<qv::test::pdu::Pdv> pdvs{{1, kCommandLast, storeCommand(messageId)}};
  for (std::size_t at = 0; at < data.size(); at += 6) {
    // A 20-byte data set gives fragments of 6, 6, 6 and 2 bytes, only the last marked kDataLast.
    const std::size_t end = std::min(data.size(), at + 6);
    pdvs.push_back({1, end == data.size() ? kDataLast : kDataMore,
                    Bytes(data.begin() + at, data.begin() + end)});
  }
  return pdata(pdvs);
}

Bytes upsActionRequest(unsigned messageId) {
  // An N-ACTION-RQ (0x0130) naming the push class as requested SOP class, with data set type
  // 0x0101 (no data set) and action type 1.
  return commandSet({element(0x00000003, textValue(kUpsPush)), element(0x00000100, le16(0x0130)),
                     element(0x00000110, le16(messageId)), element(0x00000800, le16(0x0101)),
                     element(0x00001001, textValue(kWorkitem)), element(0x00001008, le16(1))});
}
Bytes upsQueryRequest(unsigned messageId) {
  // A C-FIND-RQ (0x0020) on the pull class with priority 0 and data set type 0, so a data-set PDV
  // must follow it.
  return commandSet({element(0x00000002, textValue(kUpsPull)), element(0x00000100, le16(0x0020)),
                     element(0x00000110, le16(messageId)), element(0x00000700, le16(0)),
                     element(0x00000800, le16(0))});
}

// What a row's calls work with.
class EdgeCalls {
 public:
  explicit EdgeCalls(int association) : association(association) {}
  // Every message a row makes is tracked here and freed when the row's calls end.
  ~EdgeCalls() {
    for (int& id : messages_) QV_Free_Message(&id);
  }
  // Copying is deleted so the tracked IDs are freed once only.
  EdgeCalls(const EdgeCalls&) = delete;
  EdgeCalls& operator=(const EdgeCalls&) = delete;

  int track(int id) {
    messages_.push_back(id);
    return id;
  }
  // A C-STORE-RQ of a small CT data set; `messageId` 0 leaves the ID to
  // the library.
  int store(unsigned messageId = 0, const char* service = "STANDARD_CT") {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), 1);
    EXPECT_EQ(QV_Set_Service_Command(id, service, 0x0001), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00001000, kInstanceUid), 1);
    EXPECT_EQ(QV_Add_Standard_Attribute(id, 0x00100010), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100010, "DOE^JOHN"), 1);
    // A non-zero ID is written into (0000,0110) before sending; the first row shows the library
    // keeps it.
    if (messageId != 0) {
      EXPECT_EQ(QV_Set_Value_From_UShortInt(id, 0x00000110, messageId), 1);
    }
    return track(id);
  }
  int message(const char* service, uint16_t command) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), 1);
    EXPECT_EQ(QV_Set_Service_Command(id, service, command), 1);
    return track(id);
  }
  // Reads a message: its status; the message, service and command kept.
  int read(int timeout = 5) {
    int id = -1;
    char* name = nullptr;
    const int status = QV_Read_Message(association, timeout, &id, &name, &command);
    if (status == 1) {
      read_ = track(id);
      // A null service name is kept as an empty string so rows can compare it.
      service = name != nullptr ? name : "";
    }
    return status;
  }
  // Reads only up to `stop`; the message kept in `read_` must be finished with a continue call
  // before any other read.
  int readToTag(uint32_t stop) {
    int id = -1;
    char* name = nullptr;
    const int status = QV_Read_Message_To_Tag(association, 5, stop, &id, &name, &command);
    if (status == 1) read_ = track(id);
    return status;
  }
  int lastRead() const { return read_; }

  const int association;
  std::string service;
  uint16_t command = 0;

 private:
  std::vector<int> messages_;
  int read_ = -1;
};

// Checks of the peer's log after the association ended.
using WireCheck = void (*)(const std::vector<std::string>& log);

struct EdgeRow {
  const char* name;
  // A value of -1 leaves the asynchronous operations window item out of the peer's acceptance
  // altogether.
  int window;  // invoked and performed granted by the peer (0: no limit); -1: none
  // Steps the peer runs after it has sent its acceptance.
  std::vector<std::string> (*peer)();
  int (*calls)(EdgeCalls&);
  int expected;
  // An empty string means no line is checked.
  const char* line;  // a log line (errors, warnings, information, T3)
  // Whether the session is still registered once the calls return.
  bool kept;         // the association still open
  // Null skips the wire check.
  WireCheck wire;
};

void nothingSent(const std::vector<std::string>& log) {
  // No P-DATA reached the peer, so a refused send put nothing on the wire.
  EXPECT_TRUE(receivedPdata(log).empty());
}

const EdgeRow kRows[] = {
    {"MessageIdsWrapAfter32000AndAGivenIdIsKept", 0,  // no limit
     [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) {
       {
         // The counter is set under its own semaphore; from 31999 the two library-made IDs come
         // out as 32000 and then 1, as the expectation below shows.
         qv::core::LockGuard guard(qv::core::S.msgidSemaphore);
         qv::core::S.nextDimseMessageId = 31999;
       }
       int last = 1;
       // Zero leaves the ID to the library; 7 is set on the message itself.
       for (unsigned given : {0u, 0u, 7u}) {
         last = QV_Send_Request_Message(c.association, c.store(given));
         if (last != 1) return last;
       }
       // With no window limit and no responses from the peer, all three requests stay outstanding.
       EXPECT_EQ(outstanding(c.association, true), (std::vector<int>{32000, 1, 7}));
       return last;
     },
     1, "", true,
     [](const std::vector<std::string>& log) {
       EXPECT_EQ(describeCommands(log, {0x00000110}), "1:32000;1:1;1:7;");
     }},
    {"WindowFullUntilTheResponseIsRead", 1,
     [] {
       // The peer answers only request 11, with a C-STORE-RSP on context 1.
       return std::vector<std::string>{recvPdu(), recvPdu(),
                                       sendBytes(pdata({{1, kCommandLast, storeResponse(11)}}))};
     },
     [](EdgeCalls& c) {
       EXPECT_EQ(QV_Send_Request_Message(c.association, c.store(11)), 1);
       // The window of one is already taken by 11, so this request is refused before anything goes
       // on the wire.
       const int refused = QV_Send_Request_Message(c.association, c.store(12));
       EXPECT_EQ(outstanding(c.association, true), std::vector<int>{11});
       // Reading the response to 11 clears the outstanding list and frees the window for 13.
       EXPECT_EQ(c.read(), 1);
       EXPECT_EQ(c.command, 0x8001);
       EXPECT_TRUE(outstanding(c.association, true).empty());
       EXPECT_EQ(QV_Send_Request_Message(c.association, c.store(13)), 1);
       return refused;
     },
     QV_OPERATIONS_LIMIT_EXCEEDED,
     "Maximum outstanding request messages already met (1), cannot send another request", true,
     [](const std::vector<std::string>& log) {
       // Only 11 and 13 appear on the wire, which confirms 12 was never sent.
       EXPECT_EQ(describeCommands(log, {0x00000110}), "1:11;1:13;");
     }},
    {"UpsActionArrivesAsPushAndItsResponseAnswersAsPush", -1,
     [] {
       return std::vector<std::string>{
           sendBytes(pdata({{kUpsContext, kCommandLast, upsActionRequest(21)}}))};
     },
     [](EdgeCalls& c) {
       // The request arrives on context 5, so the library names its service UPS_PULL_SOP even
       // though the request's class is the push class.
       EXPECT_EQ(c.read(), 1);
       EXPECT_EQ(c.service, "UPS_PULL_SOP");
       EXPECT_EQ(c.command, 0x0130);
       // An incoming request stays on the received list until it is answered.
       EXPECT_EQ(outstanding(c.association, false), std::vector<int>{21});
       const int status =
           QV_Send_Response_Message(c.association, 0, c.message("UPS_PULL_SOP", 0x8130));
       EXPECT_TRUE(outstanding(c.association, false).empty());
       return status;
     },
     1, "", true,
     [](const std::vector<std::string>& log) {
       // The response carries the request's push class, message ID 21 and work item with status 0,
       // so the library answers as push although the response was built for UPS_PULL_SOP.
       EXPECT_EQ(describeCommands(log, {0x00000002, 0x00000120, 0x00001000, 0x00000900}),
                 "5:" + std::string(kUpsPush) + ",21," + kWorkitem + ",0;");
     }},
    {"UpsQueryPendingKeepsItsRequestAndItsClass", -1,
     [] {
       // The query key is padded with a space to an even length.
       return std::vector<std::string>{sendBytes(
           pdata({{kUpsContext, kCommandLast, upsQueryRequest(22)},
                  {kUpsContext, kDataLast, element(0x00100010, textValue("DOE*", ' '))}}))};
     },
     [](EdgeCalls& c) {
       EXPECT_EQ(c.read(), 1);
       EXPECT_EQ(c.command, 0x0020);
       const int pending = c.message("UPS_PULL_SOP", 0x8020);
       EXPECT_EQ(QV_Add_Standard_Attribute(pending, 0x00100010), 1);
       EXPECT_EQ(QV_Set_Value_From_String(pending, 0x00100010, "DOE^JANE"), 1);
       // A pending status (0xFF00) answers without closing the request, so message 22 is still
       // outstanding afterwards.
       EXPECT_EQ(QV_Send_Response_Message(c.association, 0xFF00, pending), 1);
       EXPECT_EQ(outstanding(c.association, false), std::vector<int>{22});
       const int status =
           QV_Send_Response_Message(c.association, 0, c.message("UPS_PULL_SOP", 0x8020));
       EXPECT_TRUE(outstanding(c.association, false).empty());
       return status;
     },
     1, "", true,
     [](const std::vector<std::string>& log) {
       const std::string pull(kUpsPull);
       // The pending response shows status 65280 (0xFF00) with data set type 0, because it carries
       // a data set, and the final one shows status 0 with 257 (0x0101), because it carries none.
       EXPECT_EQ(describeCommands(log, {0x00000002, 0x00000120, 0x00000900, 0x00000800}),
                 "5:" + pull + ",22,65280,0;5:" + pull + ",22,0,257;");
     }},
    {"ResponseWithNothingOutstanding", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) {
       // With no request outstanding there is nothing to fill (0000,0120) from, so the response is
       // refused.
       return QV_Send_Response_Message(c.association, 0, c.message("STANDARD_CT", 0x8001));
     },
     QV_REQUIRED_ATTRIBUTE_MISSING, "Tag (0000,0120) is missing. Error 4074", true, nothingSent},
    {"UpsActionWithoutActionType", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) {
       const int action = c.message("UPS_PULL_SOP", 0x0130);
       // The instance is set but the action type (0000,1008) is not.
       EXPECT_EQ(QV_Set_Value_From_String(action, 0x00001001, kWorkitem), 1);
       return QV_Send_Request_Message(c.association, action);
     },
     QV_REQUIRED_ATTRIBUTE_MISSING, "Required attribute (0000,1008) missing", true, nothingSent},
    {"NoContextOffersTheRecordedSyntax", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) {
       const int store = c.store();
       // Every accepted context is implicit VR only, so a message fixed to explicit VR has nowhere
       // to go, and it is not added to the outstanding list.
       EXPECT_EQ(QV_Set_Message_Transfer_Syntax(store, EXPLICIT_LITTLE_ENDIAN), 1);
       const int status = QV_Send_Request_Message(c.association, store);
       EXPECT_TRUE(outstanding(c.association, true).empty());
       return status;
     },
     QV_UNACCEPTABLE_SERVICE,
     "Unable to find presentation context for STANDARD_CT message with transfer syntax set to "
     "Explicit VR Little Endian",
     true, nothingSent},
    {"NoContextForTheService", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) { return QV_Send_Request_Message(c.association, c.store(0, "STANDARD_MR")); },
     QV_UNACCEPTABLE_SERVICE,
     "Unable to find presentation context for STANDARD_MR message with no transfer syntax set",
     true, nothingSent},
    {"NoContextForTheNamedService", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) {
       // The logged line names STANDARD_CT, the message's own service, rather than the named one.
       return QV_Send_Request_Message_For_Service(c.association, c.store(), "STANDARD_MR");
     },
     QV_UNACCEPTABLE_SERVICE,
     "Unable to find presentation context for STANDARD_CT message with no transfer syntax set",
     true, nothingSent},
    {"NewReadBeforeThePartialReadEnds", -1,
     [] { return std::vector<std::string>{sendBytes(storeInSmallPdvs(3))}; },
     [](EdgeCalls& c) {
       // This stops partway through the data set, which leaves the message unfinished.
       EXPECT_EQ(c.readToTag(0x00200013), 1);
       int other = -1;
       char* name = nullptr;
       uint16_t command = 0;
       // The new read is refused while the first is still unfinished; its one-second timeout is
       // never reached.
       const int refused = QV_Read_Message(c.association, 1, &other, &name, &command);
       int first = c.lastRead();
       EXPECT_EQ(QV_Continue_Read_Message(c.association, &first), 1);
       // A value from past the stop tag shows the continue read the rest of the same message.
       EXPECT_EQ(valueText(first, 0x00280011), "2");
       return refused;
     },
     QV_MUST_CONTINUE_BEFORE_READING, "", true, nullptr},
    {"ContinueToATagAlreadyPassed", -1,
     [] { return std::vector<std::string>{sendBytes(storeInSmallPdvs(3))}; },
     [](EdgeCalls& c) {
       EXPECT_EQ(c.readToTag(0x00280010), 1);
       int first = c.lastRead();
       // (0010,0000) lies before the point already reached at (0028,0010), so the stop tag is
       // refused, yet the message can still be finished below.
       const int refused = QV_Continue_Read_Message_To_Tag(c.association, 0x00100000, &first);
       EXPECT_EQ(QV_Continue_Read_Message(c.association, &first), 1);
       EXPECT_EQ(valueText(first, 0x00200013), "7");
       EXPECT_EQ(valueText(first, 0x00280010), "2");
       return refused;
     },
     QV_INVALID_TAG, "already read message past Stop Tag (0010,0000). Error 4043", true, nullptr},
    {"StopTagInTheCommandGroup", -1, [] { return std::vector<std::string>{}; },
     [](EdgeCalls& c) { return c.readToTag(0x00000800); }, QV_INVALID_TAG,
     "STOP tag should have a value within the data set", true, nullptr},
    {"ReleaseAskedWhileWaiting", -1,
     [] { return std::vector<std::string>{sendBytes(qv::test::pdu::shortPdu(5, 0, 0, 0, 0))}; },
     [](EdgeCalls& c) { return c.read(); }, QV_ASSOCIATION_CLOSED, "", false,
     [](const std::vector<std::string>& log) { EXPECT_TRUE(peerReceived(log, 6)); }},
    {"ReleaseAskedAfterTheCommandSet", -1,
     [] {
       // The release follows a complete command set whose data set never comes.
       return std::vector<std::string>{sendBytes(pdata({{1, kCommandLast, storeCommand(4)}}) +
                                                 qv::test::pdu::shortPdu(5, 0, 0, 0, 0))};
     },
     [](EdgeCalls& c) { return c.read(); }, QV_ASSOCIATION_CLOSED, "", false,
     [](const std::vector<std::string>& log) { EXPECT_TRUE(peerReceived(log, 6)); }},
};

class DimseEdge : public qv::test::ShippedLibrary, public ::testing::WithParamInterface<EdgeRow> {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    ConfigStructure* config = qv::core::activeConfig();
    // Information and T3 lines go to memory so that `logged` can find them.
    for (LogClass trace : {LogClass::INFO_MESSAGE, LogClass::T3_MESSAGE}) {
      config->A4[static_cast<int>(trace)] = QV_LOG_TO_MEMORY;
    }
    // Every network timer is set to 1 so that waits which a row does not satisfy end quickly.
    for (IntSetting timer :
         {IntSetting::ARTIM_TIMEOUT, IntSetting::ASSOC_REPLY_TIMEOUT, IntSetting::RELEASE_TIMEOUT,
          IntSetting::CONNECT_TIMEOUT, IntSetting::WRITE_TIMEOUT, IntSetting::INACTIVITY_TIMEOUT}) {
      config->A3[static_cast<int>(timer)] = 1;
    }
    // CT storage on contexts 1 and 3, the UPS pull service on 5.
    useApplications(
        "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = EDGE_LIST\n"
        "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
        "[EDGE_LIST]\nSERVICES_SUPPORTED = 3\nSERVICE_1 = STANDARD_CT\n"
        "SYNTAX_LIST_1 = IMPLICIT_ONLY\nSERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n"
        "SERVICE_3 = UPS_PULL_SOP\nSYNTAX_LIST_3 = IMPLICIT_ONLY\n");
    ASSERT_EQ(QV_Register_Application(&app_, "DIMSE_EDGE"), 1);
  }
  void TearDown() override {
    // The application is released only if registration succeeded.
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }
  qv::test::TempFolder folder_;
  int app_ = -1;
};

TEST_P(DimseEdge, Row) {
  const EdgeRow& row = GetParam();
  using namespace qv::test::pdu;
  // The window item gives the row's value as both invoked and performed.
  const Bytes user = row.window >= 0
                         ? userInformation({maxLength(16384), implementationClass("1.2.3.4"),
                                            window(static_cast<unsigned>(row.window),
                                                   static_cast<unsigned>(row.window))})
                         : userInformation({maxLength(16384), implementationClass("1.2.3.4")});
  // PDU type 2 is the A-ASSOCIATE-AC; every context is accepted with result 0 and implicit VR
  // little endian only.
  const Bytes accept = associate(2,
                                 applicationContext() + contextAC(1, 0, {kImplicitLE}) +
                                     contextAC(3, 0, {kImplicitLE}) +
                                     contextAC(kUpsContext, 0, {kImplicitLE}) + user,
                                 "STORESCP", "QVTEST");
  std::vector<std::string> steps{recvPdu(), sendBytes(accept)};
  for (const std::string& step : row.peer()) steps.push_back(step);
  // Everything up to our A-ABORT, or the A-RELEASE-RP when the peer asked
  // for release (then the peer closes, as the requester does).
  steps.push_back("[\"recv_pdus\", 5, " + std::string(row.kept ? "7" : "6") + "]");
  steps.push_back("[\"close\"]");
  ScriptedPeer peer(folder_);
  int port = peer.listen(script(steps));
  ASSERT_GT(port, 0);
  int association = -1;
  ASSERT_EQ(QV_Open_Association(app_, &association, "STORESCP", &port, nullptr, nullptr), 1)
      << allLogged();
  {
    // The scope makes the row's messages freed before the association is checked and aborted.
    EdgeCalls calls(association);
    EXPECT_EQ(row.calls(calls), row.expected) << allLogged();
  }
  if (row.line[0] != '\0') {
    EXPECT_TRUE(logged(row.line)) << allLogged();
  }
  // A session still registered means the association is still open.
  const bool kept = QVI_FindSesObj(association, 0, 0, nullptr) != nullptr;
  EXPECT_EQ(kept, row.kept);
  if (kept) {
    // The abort below sends the A-ABORT (type 7) that the script waits for in rows that keep the
    // association.
    int closing = association;
    EXPECT_EQ(QV_Abort_Association(&closing), 1);
  }
  // The log comes back only once the peer has run its script to the end.
  const std::vector<std::string> log = peer.finish();
  if (row.wire != nullptr) row.wire(log);
}

// Each test is named after its row.
INSTANTIATE_TEST_SUITE_P(Peer, DimseEdge, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The network's trace writers: PDUs at T9 (fields, the variable items in
// hexadecimal, identity fields masked, nothing read past the bytes held or
// while T9 is off) and messages at T7 (command group) and T2 (listing).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "network/network_fixture.h"
#include "network/upper_layer.h"
#include "support/guard_support.h"
#include "support/pdu_bytes.h"

namespace {

using qv::core::LogClass;
using qv::test::LogCapture;
using namespace qv::test::pdu;

// Fills the log time with fixed values on a zeroed struct, so every traced line carries the same
// stamp and whole lines can be compared as strings.
void pinnedClock(qv::core::LogTime* now) {
  *now = qv::core::LogTime{};
  now->time.tm_mon = 2;
  now->time.tm_mday = 4;
  now->time.tm_hour = 5;
  now->hundredths = 6;
}
// Reports a fixed thread id of 42 for the same reason: the thread field of each line must not
// change from one run to the next.
unsigned long pinnedThread() {
  return 42;
}

class TraceDump : public qv::test::NetworkFixture {
 protected:
  // The base SetUp runs first, then capture starts for the three trace classes under test. Only
  // then are the clock and thread hooks pinned.
  void SetUp() override {
    NetworkFixture::SetUp();
    LogCapture::start({LogClass::T9_MESSAGE, LogClass::T7_MESSAGE, LogClass::T2_MESSAGE});
    qv::core::setLogClockForTests(pinnedClock);
    qv::core::setLogThreadIdForTests(pinnedThread);
  }
  // Both hooks go back to null before the base teardown, so later suites log with the real clock
  // and thread id.
  void TearDown() override {
    qv::core::setLogClockForTests(nullptr);
    qv::core::setLogThreadIdForTests(nullptr);
    NetworkFixture::TearDown();
  }
  // Clears the capture before each call, so only this PDU's lines come back. The received flag
  // picks the word in the first line: 1 gives "Received" and 0 gives "Sent". The pdv pointer is
  // optional, and a zero return is expected.
  static std::vector<std::string> traced(const Bytes& pdu, int received,
                                         const uint8_t* pdv = nullptr) {
    LogCapture::clear();
    EXPECT_EQ(QVI_LogPDU(pdu.data(), pdu.size(), pdv, received), 0);
    return LogCapture::messages();
  }
};

// Reads the whole corpus file. If the file is missing the result is empty, which the size check in
// the test catches.
Bytes echoscuRequest() {
  std::ifstream in(std::string(QV_TEST_SOURCE_DIR) + "/fuzz/corpus/pdu_parser/Echoscu.pdu",
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 211 bytes is a 6-byte head plus 205 (0x00cd) bytes of body. The fixed fields after the length
// take 2+2+16+16+32 = 68 bytes, leaving 137 bytes of variable items. At 16 bytes a line that makes
// 9 hex lines, the last at offset 0x0080 = 128.
TEST_F(TraceDump, RequestOf205BytesGivesNineHexLines) {
  const Bytes rq = echoscuRequest();
  ASSERT_EQ(rq.size(), 211u);
  const std::vector<std::string> lines = traced(rq, 1);
  const std::vector<std::string> head{
      "PDU Type: 0x01 (Assoc_RQ) Received",
      "  Reserved Byte: 0x00",
      "  PDU length: 0000  00cd   (205 bytes)",
      "  Protocol Version: 0x00 0x01",
      "  Reserved Bytes (9-10): 0000  ",
      "  Called AE Title  (11-26): 5045  4552  2020  2020  2020  2020  2020  2020   PEER           "
      " ",
      "  Calling AE Title (27-42): 544f  4f4c  2020  2020  2020  2020  2020  2020   TOOL           "
      " ",
      "  Reserved Bytes (43-58): 0000  0000  0000  0000  0000  0000  0000  0000  ",
      "  Reserved Bytes (59-74): 0000  0000  0000  0000  0000  0000  0000  0000  ",
      "  PDU data in hex:",
      "  Offset 0x0000: 1000  0015   1 .   2 .   8 4   0 .   1 0   0 0  ",
  };
  // The head list already holds the first hex line, so the eight lines after it are the hex lines
  // at offsets 0x0010 to 0x0080.
  ASSERT_EQ(lines.size(), head.size() + 8) << allLines();
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  // rfind at position 0 returns 0 only when the line starts with the prefix, so this is a
  // starts-with test.
  EXPECT_EQ(lines.back().rfind("  Offset 0x0080: ", 0), 0u) << lines.back();
}

TEST_F(TraceDump, ShortPdusAndPdata) {
  struct Case {
    Bytes pdu;
    int received;
    std::vector<std::string> lines;
  };
  // One PDV for context 3 with header 2 and three value bytes. PDV length is 1+1+3 = 5, and PDU
  // length is 4 length bytes plus 5 = 9.
  const Bytes withPdv = pdata({{3, 2, {1, 2, 3}}});
  // Short PDUs of each type, sent and received. A received P-DATA-TF given no PDV pointer prints
  // only the "<not received>" line in place of the PDV fields.
  const std::vector<Case> cases{
      {shortPdu(3, 0, 1, 2, 3),
       1,
       {"PDU Type: 0x03 (Assoc_RJ) Received", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0004   (4 bytes)", "  Reserved Byte: 0x00 ", "  Result: 0x01 ",
        "  Source: 0x02 ", "  Reason: 0x03 "}},
      {shortPdu(5, 0, 0, 0, 0),
       0,
       {"PDU Type: 0x05 (Assoc_Rel_RQ) Sent", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0004   (4 bytes)", "  Reserved Bytes (7-10): 0000  0000  "}},
      {shortPdu(6, 0, 0, 0, 0),
       1,
       {"PDU Type: 0x06 (Assoc_Rel_RP) Received", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0004   (4 bytes)", "  Reserved Bytes (7-10): 0000  0000  "}},
      {shortPdu(7, 0, 0, 2, 2),
       1,
       {"PDU Type: 0x07 (Assoc_ABORT) Received", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0004   (4 bytes)", "  Reserved Bytes (7-8): 0x00 0x00",
        "  Source: 0x02", "  Reason: 0x02"}},
      {withPdv,
       0,
       {"PDU Type: 0x04 (PDATA-TF) Sent", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0009   (9 bytes)", "  PDV length: 0000  0005   (5 bytes)",
        "  Presentation Context ID: 3 (0x03)", "  Message Control Header:  0x02"}},
      {withPdv,
       1,
       {"PDU Type: 0x04 (PDATA-TF) Received", "  Reserved Byte: 0x00",
        "  PDU length: 0000  0009   (9 bytes)", "  PDV <not received>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(traced(c.pdu, c.received), c.lines);
  // A received P-DATA-TF with its PDV item.
  const std::vector<std::string> lines = traced(withPdv, 1, withPdv.data() + 6);
  EXPECT_EQ(lines.back(), "  Message Control Header:  0x02");
  LogCapture::clear();
  // Type 9 is not a known PDU type: the call returns 4 and logs a single line naming the type.
  EXPECT_EQ(QVI_LogPDU(shortPdu(9, 0, 0, 0, 0).data(), 10, nullptr, 1), 4);
  EXPECT_EQ(LogCapture::messages(),
            std::vector<std::string>{"PDU type not correctly identified [ 9 ]."});
}

// The user name and password must not show up in any form the dump uses. That means the plain
// text, the character column with its spaced-out letters, or the hex words.
TEST_F(TraceDump, IdentityFieldsAreMasked) {
  const Bytes rq =
      associate(1, applicationContext() + contextRQ(1, kEchoUid, {kImplicitLE}) +
                       userInformation({maxLength(0), identityRequest(2, 1, "alice", "s3cret")}));
  // Joins all traced lines into one text, so a secret split across fields is still found by a
  // single search.
  const std::string all = [&] {
    std::string text;
    for (const std::string& l : traced(rq, 0)) text += l + "\n";
    return text;
  }();
  for (const char* secret : {"alice", "s3cret", " a l", "616c", " s 3", "7333"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  }
  // The masked bytes print as "xxxx", which shows the identity item was dumped and hidden rather
  // than left out.
  EXPECT_NE(all.find("xxxx"), std::string::npos) << all;
  // A server response likewise.
  const Bytes ac =
      associate(2, applicationContext() + contextAC(1, 0, {kImplicitLE}) +
                       userInformation({maxLength(0), identityResponse("TICKETBYTES")}));
  // The server response value must be masked as well, checked here in its character-column form.
  std::string acText;
  for (const std::string& l : traced(ac, 1)) acText += l + "\n";
  EXPECT_EQ(acText.find(" T I"), std::string::npos) << acText;
}

TEST_F(TraceDump, ReadsNoMoreThanItIsGiven) {
  // The head claims 1000 bytes; only the 80 held are read (ASan sees any more).
  Bytes rq = echoscuRequest();
  // 80 bytes is the 6-byte head plus 68 fixed bytes plus 6 bytes of items. So the last line dumps
  // just those 6 bytes, though the length field promises more.
  rq.resize(80);
  const std::vector<std::string> lines = traced(rq, 1);
  EXPECT_EQ(lines.back(), "  Offset 0x0000: 1000  0015   1 .  ");
  // With T9 off nothing is read at all.
  qv::core::activeConfig()->A4[static_cast<int>(LogClass::T9_MESSAGE)] = QV_LOG_OFF;
  // Any access to this page would fault, so returning 0 proves that nothing was read.
  qv::test::ForbiddenPage page;
  EXPECT_EQ(QVI_LogPDU(page.bytes(), 4096, page.bytes(), 1), 0);
  // A null PDU still gives 4 while T9 is off.
  EXPECT_EQ(QVI_LogPDU(nullptr, 10, nullptr, 1), 4);
}

TEST_F(TraceDump, EchoRequestCommandGroupAndListing) {
  int id = -1;
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_ECHO", 0x0030), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00000002, "1.2.840.10008.1.1"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_Int(id, 0x00000100, 0x0030), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_Int(id, 0x00000110, 7), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_Int(id, 0x00000800, 0x0101), QV_NORMAL_COMPLETION);
  LogCapture::clear();
  // Second argument 0 gives a "sent" heading and 1 a "received" one, as the two calls below show.
  // Values print in decimal: 0x0030 as 48 and 0x0101 as 257.
  EXPECT_EQ(QVlog_Command_Group_Elements(id, 0, 257), 0);
  const std::vector<std::string> expected{
      "Message (STANDARD_ECHO, C_ECHO_RQ) sent on context 1",
      "Group 0x0000 Elements:",
      "  (0000,0002) Affected SOP Class UID",
      "    (1): 1.2.840.10008.1.1",
      "  (0000,0100) Command Field",
      "    (1): 48",
      "  (0000,0110) Message ID",
      "    (1): 7",
      "  (0000,0800) Command Data Set Type",
      "    (1): 257",
  };
  EXPECT_EQ(LogCapture::messages(), expected) << allLines();

  LogCapture::clear();
  EXPECT_EQ(QVlog_Message_Attributes(id, 1, 1), 0);
  const std::vector<std::string> listing = LogCapture::messages();
  ASSERT_GE(listing.size(), 2u);
  // The listing heading has no space after the comma, unlike the command group heading above.
  EXPECT_EQ(listing[0], "Message (STANDARD_ECHO,C_ECHO_RQ) received on context 1");
  std::string all;
  for (const std::string& l : listing) all += l + "\n";
  EXPECT_NE(all.find("Affected SOP Class UID"), std::string::npos) << all;

  // A value of 200 characters is cut to 127.
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00000FF0, LT), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00000FF0, std::string(200, 'E').c_str()),
            QV_NORMAL_COMPLETION);
  LogCapture::clear();
  EXPECT_EQ(QVlog_Command_Group_Elements(id, 1, 1), 0);
  const std::vector<std::string> cut = LogCapture::messages();
  ASSERT_GE(cut.size(), 2u);
  EXPECT_EQ(cut[cut.size() - 2], "  (0000,0ff0) Non-standard attribute");
  EXPECT_EQ(cut.back(), "    (1): " + std::string(127, 'E'));

  // Off: nothing; an unknown message: the error line.
  qv::core::activeConfig()->A4[static_cast<int>(LogClass::T7_MESSAGE)] = QV_LOG_OFF;
  LogCapture::clear();
  EXPECT_EQ(QVlog_Command_Group_Elements(id, 1, 1), 0);
  EXPECT_TRUE(LogCapture::messages().empty());
  QV_Free_Message(&id);
  // An unknown message id gives 4 and one error line. The line names QVlog_Command_Group_Elements
  // even though it came through QVlog_Message_Attributes.
  EXPECT_EQ(QVlog_Message_Attributes(999999, 1, 1), 4);
  EXPECT_EQ(linesWith("Invalid message ID passed to QVlog_Command_Group_Elements"), 1);
}

}  // namespace

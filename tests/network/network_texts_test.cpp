// Texts of the network statuses and of A-ASSOCIATE-RJ codes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/config.h"
#include "network/network_status.h"
#include "support/library_fixture.h"

namespace {

// Known codes map to fixed texts. Every other code gets "Unknown error: N", checked at both
// neighbours of the 2000 to 2026 block (1999 and 2027), at zero and at the most negative int,
// whose text needs the sign and all ten digits.
TEST(NetworkStatusTexts, EveryCode) {
  struct Row {
    int code;
    const char* text;
  };
  // The last row writes INT_MIN as -2147483647 - 1 because 2147483648 alone does not fit in int,
  // so negating it would not give an int literal.
  const Row rows[] = {
      {1, "Normal Completion"},
      {2000, "Acceptable Association"},
      {2001, "Association Received"},
      {2002, "TARN.INI file cannot be located"},
      {2003, "Configuration Error"},
      {2004, "Configuration Information is Missing"},
      {2005, "DUL Provider Abort"},
      {2006, "End OF File"},
      {2007, "File IO Error"},
      {2008, "Out Of Memory"},
      {2009, "Logic Error"},
      {2010, "Network IO Error"},
      {2011, "Network Shut Down"},
      {2012, "Association Is Not Received"},
      {2013, "Peer Aborted Association"},
      {2014, "Peer Requested Release"},
      {2015, "Peer Rejected Association"},
      {2016, "Peer Rejected Role"},
      {2017, "Release Association Error"},
      {2018, "System Call Interrupted"},
      {2019, "System Error"},
      {2020, "Timeout"},
      {2021, "Unable To Make Association"},
      {2022, "Connection Failed"},
      {2023, "Unacceptable Association"},
      {2024, "Unexpected Read Status"},
      {2025, "Unexpected Transfer Syntax"},
      {2026, "Uknown Host Name"},  // spelled so
      {1999, "Unknown error: 1999"},
      {2027, "Unknown error: 2027"},
      {0, "Unknown error: 0"},
      {-2147483647 - 1, "Unknown error: -2147483648"},
  };
  // Streaming row.code names the failing code, since many rows share one EXPECT.
  for (const Row& row : rows) EXPECT_STREQ(NetworkStatusText(row.code), row.text) << row.code;
  // Pins the named constant to the row for 2026, so renumbering the constant breaks this test
  // rather than silently changing its text.
  EXPECT_EQ(qv::network::kNetUnknownHostName, 2026);
}

// The text of an unknown code belongs to the thread that asked for it.
TEST(NetworkStatusTexts, UnknownCodeTextPerThread) {
  // An unknown code's text is built at call time. The test keeps this thread's pointer and uses it
  // again only after the other thread has run its own lookup.
  const char* mine = NetworkStatusText(3001);
  std::string other;
  const char* otherPointer = nullptr;
  std::thread thread([&] {
    otherPointer = NetworkStatusText(3002);
    // Copied while the thread still runs, because the text belongs to that thread.
    other = otherPointer;
  });
  thread.join();
  // Different pointers and an intact "3001" text show the other thread's lookup did not reuse or
  // overwrite this thread's buffer.
  EXPECT_NE(mine, otherPointer);
  EXPECT_STREQ(mine, "Unknown error: 3001");
  EXPECT_EQ(other, "Unknown error: 3002");
}

// One lookup: the three codes, the standard-only setting, the expected status and the three
// expected texts.
struct RejectCase {
  uint16_t result, source, reason;
  bool standardOnly;
  int status;
  const char* resultText;  // NULL: not found
  const char* sourceText;
  const char* reasonText;
};

class RejectTexts : public qv::test::LibraryFixture,
                    public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTexts, Lookup) {
  const RejectCase& c = GetParam();
  // With this setting on, codes outside the standard's table are out of range. For example, reason
  // 8 from source 1 has no text with it on, but has a text with it off.
  qv::core::activeConfig()
      ->A5[static_cast<int>(qv::core::BoolSetting::REJECT_REASON_DICOM_STANDARD_ONLY)] =
      c.standardOnly ? 1 : 0;
  const RejectCodes codes{c.result, c.source, c.reason};
  // Seeded with "stale" so that a part the call sets to null is seen to be written, not merely
  // left alone.
  const char* texts[3] = {"stale", "stale", "stale"};
  EXPECT_EQ(RejectCodesToText(&codes, &texts[0], &texts[1], &texts[2]), c.status);
  const char* expected[3] = {c.resultText, c.sourceText, c.reasonText};
  for (int i = 0; i < 3; ++i) {
    if (expected[i] == nullptr) {
      EXPECT_EQ(texts[i], nullptr) << i;
    } else {
      EXPECT_STREQ(texts[i], expected[i]) << i;
    }
  }
}

// Short names keep each table row on one line. In the table, source 3 has no text when only
// standard codes are allowed. With result 2 its text reads "(Presentation)", and with result 1 it
// reads "(pres)".
constexpr int kOk = QV_NORMAL_COMPLETION;
constexpr int kOut = QV_VALUE_OUT_OF_RANGE;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Codes, RejectTexts, ::testing::Values(
  RejectCase{1, 1, 1, true, kOk, "Permanent rejection", "UL service user", "No reason given"},
  RejectCase{1, 1, 7, true, kOk, "Permanent rejection", "UL service user", "Called AE title not recognized"},
  RejectCase{1, 1, 8, true, kOut, "Permanent rejection", "UL service user", nullptr},
  RejectCase{1, 1, 8, false, kOk, "Permanent rejection", "UL service user", "Calling AE qualifier not recognized"},
  RejectCase{1, 1, 13, false, kOk, "Permanent rejection", "UL service user", "Called AE invocation identifier not recognized"},
  RejectCase{1, 1, 4, false, kOut, "Permanent rejection", "UL service user", nullptr},
  RejectCase{1, 2, 2, true, kOk, "Permanent rejection", "UL service provider (ACSE)", "ACSE protocol version not supported"},
  RejectCase{1, 3, 3, true, kOut, "Permanent rejection", nullptr, nullptr},
  RejectCase{1, 3, 3, false, kOk, "Permanent rejection", "UL service provider (pres)", "Called Presentation address unknown"},
  RejectCase{1, 3, 5, false, kOk, "Permanent rejection", "UL service provider (pres)", "No Presentation Service Access Point (SAP) available"},
  RejectCase{2, 3, 1, true, kOk, "Transient rejection", "UL service provider (Presentation)", "Temporary congestion"},
  RejectCase{2, 3, 2, false, kOk, "Transient rejection", "UL service provider (Presentation)", "Local limit exceeded"},
  RejectCase{2, 1, 2, true, kOut, "Transient rejection", "UL service user", nullptr},
  RejectCase{2, 2, 1, true, kOk, "Transient rejection", "UL service provider (ACSE)", "No reason given"},
  RejectCase{3, 1, 1, false, kOut, nullptr, nullptr, nullptr},
  RejectCase{0, 0, 0, false, kOut, nullptr, nullptr, nullptr},
  RejectCase{1, 0, 0, false, kOut, "Permanent rejection", nullptr, nullptr},
  RejectCase{1, 1, 0, false, kOut, "Permanent rejection", "UL service user", nullptr}));
// clang-format on

TEST(RejectTextsArguments, NullPointers) {
  // Valid codes, so only the null arguments decide the status.
  const RejectCodes codes{1, 1, 1};
  const char* result = "stale";
  const char* source = "stale";
  const char* reason = "stale";
  // With no codes at all, each of the three outputs is still cleared to null.
  EXPECT_EQ(RejectCodesToText(nullptr, &result, &source, &reason), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(reason, nullptr);
  result = "stale";
  // A null output pointer is also refused, and the outputs that were given (result here) are
  // cleared anyway.
  EXPECT_EQ(RejectCodesToText(&codes, &result, nullptr, &reason), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(result, nullptr);
}

}  // namespace

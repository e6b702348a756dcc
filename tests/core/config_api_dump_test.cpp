// The configuration dump at T6, compared with a golden file.  Run the test
// program with QV_UPDATE_GOLDEN=1 to rewrite the golden file, then review
// the diff.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/config_api.h"
#include "log_fixture.h"

namespace {

using qv::core::LogClass;
using qv::core::StringSetting;
using qv::test::callbackLines;

// Built from QV_TEST_SOURCE_DIR so the golden file is read and rewritten in the source tree
// whatever the working directory.
const std::string kGoldenPath = std::string(QV_TEST_SOURCE_DIR) + "/core/data/config_dump.golden";

// Services: a storage service with a cancel bit, an echo service, and a
// meta service made of both.
char kCt[] = "STANDARD_CT";
char kEcho[] = "VERIFICATION";
char kMeta[] = "STORAGE_META";
char kCtUid[] = "1.2.840.10008.5.1.4.1.1.2";
char kEchoUid[] = "1.2.840.10008.1.1";
char kMetaUid[] = "1.2.840.10008.9.9";
// The service arrays are parallel, index i describing one service across all of them; they are
// non-const because the configuration fields hold char pointers.
char* kServiceNames[] = {kCt, kEcho, kMeta};
char* kServiceUids[] = {kCtUid, kEchoUid, kMetaUid};
uint32_t kMasks[] = {0x1 | 0x2 | 0x20, 0x1000 | 0x2000, 0};
int kNumbers[] = {1, 2, 1001};
int kTypes[] = {30, 30, 20};
int kMemberCounts[] = {1, 1, 2};
// 1 and 2 are the numbers the first two services carry in kNumbers.
int kMetaMembers[] = {1, 2};
// Only the third service has a member array; its count of 2 in kMemberCounts matches kMetaMembers.
int* kMembers[] = {nullptr, nullptr, kMetaMembers};
char kItem1[] = "REF_SOP";
char kItem2[] = "CONTENT_SEQUENCE";
char* kItemNames[] = {kItem1, kItem2};
int kItemNumbers[] = {7, 12};

// A flat list of bracketed section headers, each followed by keys and values; the strings are
// non-const so SetUp can take char pointers into them.
std::vector<std::string> kApplicationTexts = {
    "[ACME_AE]", "PORT_NUMBER", "104", "HOST_NAME", "acme.example", "SERVICE_LIST", "Storage_List",
    "[Storage_List]", "SERVICES_SUPPORTED", "2", "SERVICE_1", "STANDARD_CT", "service_2",
    "VERIFICATION", "SYNTAX_LIST_1", "CT_Syntaxes", "ROLE_1", "SCU", "[CT_Syntaxes]",
    "1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.4.50",
    // A last section of one bare value: the walk used to read past the end.
    "[LONE]", "1.2.840.10008.1.2.5"};

class ConfigDump : public qv::test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The pointers stay valid because kApplicationTexts is global and never changed; the trailing
    // nullptr marks the end of the list.
    for (std::string& text : kApplicationTexts) applications_.push_back(text.data());
    applications_.push_back(nullptr);
    setString(StringSetting::QUORRA_3_PROFILE, "/etc/qv3/quorra.pro");
    setString(StringSetting::QUORRA_3_SERVICES, "/etc/qv3/quorra.srv");
    setString(StringSetting::QUORRA_3_APPLICATIONS, "/etc/qv3/quorra.app");
    setString(StringSetting::LOG_FILE, "tarn.log");
    setString(StringSetting::CAPTURE_FILE, "/var/log/qv3 capture.cap");
    // A wide string with a non-ASCII character, accepted like the narrow setters with a return of
    // 1.
    ASSERT_EQ(QVI_SetWideStringParameter(config_, static_cast<int>(StringSetting::MSG_INFO_FILE),
                                         L"../qv3msg/qvbase3\u00e9.msg"),
              1);
    setDestination(LogClass::ERROR_MESSAGE, QV_LOG_OFF | QV_LOG_TO_FILE);
    setDestination(LogClass::WARNING_MESSAGE, QV_LOG_TO_FILE | QV_LOG_TO_MEMORY | QV_LOG_TO_SCREEN);
    // T6 goes only to memory, where the enhanced callback registered below collects each dump
    // line.
    setDestination(LogClass::T6_MESSAGE, QV_LOG_TO_MEMORY);
    intSetting(qv::core::IntSetting::LOG_FILE_SIZE) = 5000;
    config_->A6[static_cast<int>(qv::core::LongSetting::PDU_MAXIMUM_LENGTH)] = 3000000000u;
    boolSetting(qv::core::BoolSetting::LOG_FILE_BACKUP) = ZUV_TRUE;
    // 3 equals the length of each service array below, as 2 does for the item arrays.
    config_->I01 = 3;
    config_->P01 = kServiceNames;
    config_->P02 = kServiceUids;
    config_->P03 = kMasks;
    config_->P04 = kNumbers;
    config_->P05 = kTypes;
    config_->P06 = kMemberCounts;
    config_->P07 = kMembers;
    config_->I02 = 2;
    config_->P08 = kItemNames;
    config_->P09 = kItemNumbers;
    // applications_ must not grow after this, since a reallocation would leave P10 pointing at
    // freed storage.
    config_->P10 = applications_.data();
    QV_Register_Enhanced_MemoryLog_Function(qv::test::collectEnhanced);
  }
  // ASSERT_EQ in this void helper ends only the helper; SetUp goes on, though the failure is still
  // recorded.
  void setString(StringSetting id, const char* text) {
    ASSERT_EQ(QVI_SetStringParameter(config_, static_cast<int>(id), text), 1);
  }
  std::vector<char*> applications_;
};

TEST_F(ConfigDump, MatchesTheGoldenFile) {
  qv::core::writeConfigurationDump("Quorra Suite, Version 5.11.0, Apr 08, 2020",
                                   "Quorra Suite for the test platform (QV-TEST)");
  std::string dump;
  for (const std::string& line : callbackLines().enhancedMessages) dump += line + "\n";
  // The dump must arrive entirely at the T6 level.
  for (const EnhancedLogRecord& record : callbackLines().enhanced) {
    ASSERT_STREQ(record.levelText, "T6");
  }
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file, and the run then skips instead of comparing the
  // dump with itself.
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(kGoldenPath, std::ios::binary) << dump;
    GTEST_SKIP() << "golden file rewritten: " << kGoldenPath;
  }
  const std::string golden = qv::test::readFile(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << "missing " << kGoldenPath;
  EXPECT_EQ(dump, golden);
}

TEST_F(ConfigDump, NothingWhenT6IsOff) {
  // Turning T6 off alone is enough to suppress the whole dump.
  setDestination(LogClass::T6_MESSAGE, QV_LOG_OFF);
  qv::core::writeConfigurationDump("v", "p");
  EXPECT_TRUE(callbackLines().enhanced.empty());
}

struct EndCase {
  const char* name;
  std::vector<const char*> texts;
  std::vector<std::string> lines;  // after the "=== ... ===" line
};

class ApplicationsEnd : public ConfigDump, public ::testing::WithParamInterface<EndCase> {};

// Replaces the application list set in SetUp; the local list outlives the dump call that reads it.
TEST_P(ApplicationsEnd, StopsAtTheEndOfTheList) {
  const EndCase& c = GetParam();
  std::vector<char*> list;
  for (const char* text : c.texts) list.push_back(const_cast<char*>(text));
  list.push_back(nullptr);
  config_->P10 = list.data();
  qv::core::writeConfigurationDump("v", "p");
  const auto& messages = callbackLines().enhancedMessages;
  // Only the lines after the applications file's header are compared, so other sections of the
  // dump do not affect these cases.
  const auto at = std::find(messages.begin(), messages.end(), "=== /etc/qv3/quorra.app ===");
  ASSERT_NE(at, messages.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, messages.end()), c.lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lists, ApplicationsEnd, ::testing::Values(
  EndCase{"Empty", {}, {}},
  EndCase{"LoneBareValue", {"[S]", "1.2.3"}, {"[S]", "1.2.3 = "}},
  EndCase{"KeyWithoutValue", {"[AE]", "HOST_NAME"}, {"[AE]", "HOST_NAME = "}},
  EndCase{"ServiceKeyWithoutValue", {"[L]", "COUNT", "1", "SERVICE_1"},
          {"[L]", "COUNT = 1", "SERVICE_1 = "}},
  EndCase{"TwoBareValues", {"[S]", "1.2", "1.3"}, {"[S]", "1.2 = 1"}},
  // Every key of a service list shows as key = value, whatever its place.
  EndCase{"ServiceListKeys",
          {"[L]", "SERVICES_SUPPORTED", "1", "MAX_OPERATIONS_INVOKED", "5", "SERVICE_1",
           "STANDARD_CT", "EXT_NEG_INFO_1", "01 00 ff", "SERVICE_CLASS_1", "1.2.840.10008.4.2",
           "REL_GENERAL_1", "GENERAL", "max_operations_performed", "70000", "[SYN]",
           "SYNTAXES_SUPPORTED", "1", "1.2.840.10008.1.2"},
          {"[L]", "SERVICES_SUPPORTED = 1", "MAX_OPERATIONS_INVOKED = 5",
           "SERVICE_1 = STANDARD_CT", "EXT_NEG_INFO_1 = 01 00 ff",
           "SERVICE_CLASS_1 = 1.2.840.10008.4.2", "REL_GENERAL_1 = GENERAL",
           "max_operations_performed = 70000", "[SYN]", "SYNTAXES_SUPPORTED = 1",
           "SYNTAX_1 = 1.2.840.10008.1.2"}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

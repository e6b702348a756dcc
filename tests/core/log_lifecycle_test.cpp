// Logging across start-up, reset and release of the whole library: the T6
// configuration dump at start-up, the log file restarted by a reset, the
// callbacks and the memory ring forgotten, the prefix kept, and silence
// after release.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/temp_folder.h"

namespace {

using qv::core::IntSetting;
using qv::core::LogClass;
using qv::core::StringSetting;

std::vector<std::string>& ringLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Keeps only the text after the last " | " so entries compare to the bare banners; lines without
// that separator are kept whole.
int collectRing(const char* line, int, int) {
  const std::string text = line;
  const std::size_t bar = text.rfind(" | ");
  ringLines().push_back(bar == std::string::npos ? text : text.substr(bar + 3));
  return 1;
}
std::vector<std::string>& callbackLines() {
  static std::vector<std::string> lines;
  return lines;
}
void collectCallback(int, const char* line) {
  callbackLines().push_back(line);
}

class LogLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ringLines().clear();
    callbackLines().clear();
    // The record is shared by the whole test program; saved_ holds a copy that TearDown puts back
    // so later tests see the original settings.
    auto& record = qv::test::compiledConfiguration().record;
    saved_ = record;
    logPath_ = std::wstring(folder_.path().begin(), folder_.path().end()) + L"/lifecycle.log";
    // LOG_FILE holds a wide string cast to char*; logPath_ owns that buffer, so it must outlive
    // any use of the record.
    record.A1[LOG_FILE] = reinterpret_cast<char*>(logPath_.data());
    // T6 goes to memory only, so the configuration dump must never appear in the file.
    record.A4[static_cast<int>(LogClass::T6_MESSAGE)] = QV_LOG_TO_MEMORY;
    record.A4[static_cast<int>(LogClass::INFO_MESSAGE)] = QV_LOG_TO_MEMORY | QV_LOG_TO_FILE;
    record.A3[LOG_MEMORY_SIZE] = 2000;
  }
  void TearDown() override {
    // Release is called only when start succeeded, so a failed start does not lead to a second
    // error here.
    if (qv::core::libraryStarted()) QV_Library_Release();
    qv::test::compiledConfiguration().record = saved_;
    QV_Set_Log_Prefix(nullptr);
  }
  static int start() {
    return QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  }
  std::string logFile() const { return folder_.file("lifecycle.log"); }
  static std::string read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A missing file reads as "", so checks with find then report npos instead of failing on the
    // open.
    if (file == nullptr) return "";
    std::string bytes;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
  }

  qv::test::TempFolder folder_;
  std::wstring logPath_;
  ConfigStructure saved_{};
};

TEST_F(LogLifecycle, StartUpDumpsTheConfigurationAndLogsTheBanners) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_MemoryLog_To_Function(0, collectRing), QV_NORMAL_COMPLETION);
  // More than 100 entries means the banners plus the configuration dump.
  ASSERT_GT(ringLines().size(), 100u);
  EXPECT_EQ(ringLines()[0], QVI_VersionBanner());
  EXPECT_EQ(ringLines()[1], QVI_PlatformBanner());
  EXPECT_EQ(ringLines()[2], "=== TARN_INI ===");
  EXPECT_EQ(ringLines()[3], "[Quorra3]");
  // The I banners follow the dump, in the ring and in the file.
  const auto dumpEnd = std::find(ringLines().begin(), ringLines().end(), "[ITEM_TABLE]");
  EXPECT_NE(std::find(dumpEnd, ringLines().end(), QVI_VersionBanner()), ringLines().end());
  const std::string file = read(logFile());
  EXPECT_NE(file.find("QV3|  I | Quorra Suite,"), std::string::npos);
  EXPECT_EQ(file.find("=== TARN_INI ==="), std::string::npos);  // T6 goes to memory only
}

TEST_F(LogLifecycle, ResetStartsANewFileAndForgetsCallbacksAndRing) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  QV_Set_Log_Prefix("KEEP");
  QV_Register_MemoryLog_Function(collectCallback);
  QVlog(QV_LOG_INFO, "before the reset");
  EXPECT_EQ(callbackLines().size(), 1u);
  EXPECT_NE(read(logFile()).find("before the reset"), std::string::npos);

  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  // QV_LOG_EMPTY shows the reset cleared the memory ring.
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collectRing), QV_LOG_EMPTY);
  QVlog(QV_LOG_INFO, "after the reset");
  EXPECT_EQ(callbackLines().size(), 1u);  // the callback went with the state
  const std::string file = read(logFile());
  EXPECT_EQ(file.find("before the reset"), std::string::npos);  // a new file, no backup
  // The prefix at offset 0 shows the file starts over with a line written after the reset.
  EXPECT_EQ(file.find("KEEP("), 0u);                            // the prefix survived
  EXPECT_NE(file.find("after the reset"), std::string::npos);
}

TEST_F(LogLifecycle, NothingIsLoggedAfterRelease) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  QVlog(QV_LOG_INFO, "while running");
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::core::S.logFile, nullptr);
  // Status 7 is also what a line gets before the configuration is in force.
  EXPECT_EQ(QVlog(QV_LOG_ERROR, "after release"), 7);
  EXPECT_EQ(QV_MemoryLog_To_Function(0, collectRing), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Register_MemoryLog_Function(collectCallback), nullptr);
  EXPECT_EQ(read(logFile()).find("after release"), std::string::npos);
}

}  // namespace

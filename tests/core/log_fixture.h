// A started library state whose log file lives in a fresh temporary folder,
// with the log clock and thread identifier pinned and helpers that collect
// what the callbacks, the memory ring and the log file received.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/log_store.h"
#include "core/state.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {

// 12-31 23:59:58.07 on thread 1234.
inline void pinnedClock(qv::core::LogTime* now) {
  std::memset(now, 0, sizeof(*now));
  now->time.tm_year = 124;
  now->time.tm_mon = 11;
  now->time.tm_mday = 31;
  now->time.tm_hour = 23;
  now->time.tm_min = 59;
  now->time.tm_sec = 58;
  now->hundredths = 7;
}
inline unsigned long pinnedThread() {
  return 1234;
}

// What the simple callback saw; one collector for the whole test program.
struct CallbackLines {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> simple;
  std::vector<EnhancedLogRecord> enhanced;  // texts not kept
  std::vector<std::string> enhancedMessages;
  std::vector<std::string> enhancedFunctions;

  void clear() {
    std::lock_guard<std::mutex> guard(mutex);
    simple.clear();
    enhanced.clear();
    enhancedMessages.clear();
    enhancedFunctions.clear();
  }
};
inline CallbackLines& callbackLines() {
  static CallbackLines lines;
  return lines;
}
inline void collectSimple(int category, const char* line) {
  std::lock_guard<std::mutex> guard(callbackLines().mutex);
  callbackLines().simple.emplace_back(category, line);
}
inline void collectEnhanced(const EnhancedLogRecord* record) {
  std::lock_guard<std::mutex> guard(callbackLines().mutex);
  callbackLines().enhanced.push_back(*record);
  callbackLines().enhancedMessages.emplace_back(record->message);
  callbackLines().enhancedFunctions.emplace_back(record->functionName);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class LogFixture : public StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path();
    logPath_ = folder_ + "/tarn.log";
    setLogFile(logPath_);
    qv::core::setLogClockForTests(pinnedClock);
    qv::core::setLogThreadIdForTests(pinnedThread);
    QV_Set_Log_Prefix(nullptr);
    callbackLines().clear();
  }
  void TearDown() override {
    qv::core::closeLogFile();
    qv::core::setLogClockForTests(nullptr);
    qv::core::setLogThreadIdForTests(nullptr);
    qv::core::setMemoryLogAllocationFailsForTests(false);
    QV_Set_Log_Prefix(nullptr);
    StateFixture::TearDown();
  }

  // Sets LOG_FILE in the record, as the configuration files would.
  void setLogFile(const std::string& path) {
    ASSERT_EQ(QVI_SetStringParameter(config_, LOG_FILE,
                                     path.c_str()),
              1);
  }
  void setDestination(qv::core::LogClass logClass, int bits) {
    config_->A4[static_cast<int>(logClass)] = bits;
  }
  int& intSetting(qv::core::IntSetting id) { return config_->A3[static_cast<int>(id)]; }
  ZUV_BOOLEAN& boolSetting(qv::core::BoolSetting id) { return config_->A5[static_cast<int>(id)]; }

  // The log file's lines (without CR LF), up to the end mark.
  std::vector<std::string> fileLines(const std::string& path, int width) const {
    const std::string bytes = readFile(path);
    std::vector<std::string> lines;
    const std::size_t lineBytes = static_cast<std::size_t>(width) + 2;
    for (std::size_t at = 0; at + lineBytes <= bytes.size(); at += lineBytes) {
      if (bytes[at] == '\x04' || bytes[at] == '\0') break;
      lines.push_back(bytes.substr(at, static_cast<std::size_t>(width)));
    }
    return lines;
  }

  TempFolder temp_;  // removed with everything in it after the test
  std::string folder_;
  std::string logPath_;
};

}  // namespace qv::test

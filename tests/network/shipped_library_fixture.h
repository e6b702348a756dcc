// A library started from the shipped configuration (the services of the
// shipped quorra.srv) whose applications list is replaced by the text a
// test gives, read by the library's own applications-file reader.  Errors
// and warnings are collected.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/config_files.h"
#include "qv3msg.h"
#include "support/log_capture.h"

namespace qv::test {

// Replaces the applications list of the started library with what its
// applications-file reader makes of `text`.
inline void useApplicationsText(const std::string& text) {
  std::string copy = text.empty() ? std::string("\n") : text;
  std::FILE* file = fmemopen(copy.data(), copy.size(), "r");
  ASSERT_NE(file, nullptr);
  const int read = QVI_ReadApplicationsFile(qv::core::activeConfig(), file);
  std::fclose(file);
  ASSERT_EQ(read, kConfigDone);
}

class ShippedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
    unsetenv("TARN_INI");
    const int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
    LogCapture::start();
    useApplications("");
  }
  void TearDown() override {
    QV_Library_Release();
    ASSERT_EQ(chdir(cwd_), 0);
  }

  // Replaces the applications list with what the reader makes of `text`.
  static void useApplications(const std::string& text) { useApplicationsText(text); }

  static std::string allLogged() {
    std::string out;
    for (const std::string& message : LogCapture::messages()) out += message + "\n";
    return out;
  }

  static bool logged(const std::string& text) {
    for (const std::string& message : LogCapture::messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  char cwd_[4096];
};

}  // namespace qv::test

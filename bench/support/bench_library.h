// Starts the library once for a benchmark program, with the test programs'
// compiled-in configuration and the built data dictionary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/config_files.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace qv::bench {

// The folder the benchmarks keep their logs and peer output in.
inline std::filesystem::path temporaryFolder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv_bench";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// Starts the library on first use; it stays started for the program.  Its
// log goes to the tests' temporary folder when QV_TEST_TMP names one, else
// to temporaryFolder(): never into the folder the program runs from.
inline void startLibrary() {
  static const int status = [] {
    if (std::getenv("QV_TEST_TMP") == nullptr) {
      qv::test::compiledConfiguration().setString(LOG_FILE,
                                                  (temporaryFolder() / "tarn.log").c_str());
    }
    return QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  }();
  (void)status;
}

// Adds `applications` (an applications file's text) to what earlier calls
// added, reads it all as the applications list, and registers the local
// application `title`: its id, -1 when that failed.  Benchmarks of one
// program may thus run in any order.
inline int registerApplication(const std::string& applications, const char* title) {
  startLibrary();
  static std::string all;
  all += applications;
  std::string text = all;
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  if (file == nullptr) return -1;
  (void)QVI_ReadApplicationsFile(qv::core::activeConfig(), file);
  std::fclose(file);
  int app = -1;
  if (QV_Register_Application(&app, title) != QV_NORMAL_COMPLETION) return -1;
  return app;
}

}  // namespace qv::bench

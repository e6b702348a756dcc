// Loading and binding the outside libraries at start-up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include "core/runtime_libraries.h"

#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/temp_folder.h"

namespace {

using qv::core::StringSetting;

int gBoundVersion = 0;
int bindTestLibrary(void* handle) {
  auto* version = reinterpret_cast<int (*)()>(dlsym(handle, "qv_test_codec_version"));
  if (version == nullptr) return 0;
  gBoundVersion = version();
  return 1;
}

class RuntimeLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library once loaded stays loaded for the life of the process: what
    // other tests of this program loaded goes first, so that each test
    // starts from the state of a process that has loaded nothing yet.
    QVI_UnloadCodecLibraries();
    shippedDispatcherFile_ = qv::core::libraryFileForTests(kCodecDispatcherLibrary);
    shippedJpeg2000File_ = qv::core::libraryFileForTests(kJpeg2000Library);
    qv::core::setLibraryFileForTests(kCodecDispatcherLibrary, QV_TEST_CODEC_LIBRARY);
    qv::core::setLibraryFileForTests(kJpeg2000Library, "/nonexistent/libasj2k.so");
    qv::core::setLibraryBinder(kCodecDispatcherLibrary, bindTestLibrary);
  }
  void TearDown() override {
    if (QV_Library_Release() == QV_NORMAL_COMPLETION) {
    }
    QVI_UnloadCodecLibraries();
    qv::core::setLibraryBinder(kCodecDispatcherLibrary, nullptr);
    // Later tests of the program start the library with the shipped files.
    qv::core::setLibraryFileForTests(kCodecDispatcherLibrary, shippedDispatcherFile_.c_str());
    qv::core::setLibraryFileForTests(kJpeg2000Library, shippedJpeg2000File_.c_str());
    setStrings("PICTURA ASTRA", "PICTURA");
  }
  static void setStrings(const char* exclude, const char* libraryToUse) {
    auto& config = qv::test::compiledConfiguration();
    config.setString(QUORRA_3_EXCLUDE_LIBRARY, exclude);
    config.setString(COMPRESSION_LIBRARY_TO_USE, libraryToUse);
  }
  static int start() {
    return QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  }

  std::string shippedDispatcherFile_;
  std::string shippedJpeg2000File_;
};

TEST_F(RuntimeLibraries, ExcludedLibrariesAreNotLoaded) {
  setStrings("pictura; Astra", "ASTRA");
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_LibraryLoaded(kCodecDispatcherLibrary), 0);
  EXPECT_EQ(QVI_LibraryLoaded(kJpeg2000Library), 0);
}

TEST_F(RuntimeLibraries, CodecDispatcherLoadsAndBinds) {
  setStrings("", "astra");  // lower case: the JPEG 2000 library is not wanted
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_LibraryLoaded(kCodecDispatcherLibrary), 1);
  EXPECT_EQ(gBoundVersion, 42);
  EXPECT_EQ(QVI_LibraryLoaded(kJpeg2000Library), 0);
  EXPECT_EQ(QVI_LoadLibrary(kCodecDispatcherLibrary), QV_NORMAL_COMPLETION);  // already loaded
  for (int id : {2, 3, 5}) EXPECT_EQ(QVI_LibraryLoaded(id), 0);
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_LibraryLoaded(kCodecDispatcherLibrary), 1);  // stays loaded after release
}

TEST_F(RuntimeLibraries, MissingLibraryStopsStartUp) {
  qv::test::TempFolder folder;
  const std::string logPath = folder.file("start.log");
  auto& config = qv::test::compiledConfiguration();
  const int logId = LOG_FILE;
  char* const oldLog = config.record.A1[logId];
  config.setString(logId, logPath.c_str());
  setStrings("PICTURA", "ASTRA");
  EXPECT_EQ(start(), QV_SYSTEM_ERROR);
  config.record.A1[logId] = oldLog;
  std::ifstream in(logPath);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("libasj2k.so"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to load ASTRA dynamic library"), std::string::npos) << log;
  EXPECT_EQ(QVI_LibraryLoaded(kJpeg2000Library), 0);
  setStrings("PICTURA ASTRA", "ASTRA");
  EXPECT_EQ(start(), QV_NORMAL_COMPLETION);  // the failed start-up left nothing behind
}

TEST_F(RuntimeLibraries, BindingFailureUnloads) {
  qv::core::setLibraryBinder(kCodecDispatcherLibrary, [](void*) { return 0; });
  setStrings("ASTRA", "PICTURA");
  EXPECT_EQ(start(), QV_SYSTEM_ERROR);
  EXPECT_EQ(QVI_LibraryLoaded(kCodecDispatcherLibrary), 0);
}

}  // namespace

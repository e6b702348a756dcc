// libxml2 and jansson are opened when a conversion first needs them (zlib
// when a deflated stream does): the shared library does not name them (nor
// ICU) among the libraries the loader must open with it, a program that
// only starts the library opens none of them, and a conversion whose library cannot be opened fails
// with 4079 and the line that names the file.
#include <string>
#include <thread>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/outside_libraries.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"
#include "support/tool_runner.h"

namespace {

constexpr const char* kMissing = "libqv3-no-such-library.so.0";

bool logged(const std::string& text) {
  for (const std::string& line : qv::test::LogCapture::messages()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(OutsideLibraries, NotNeededByTheSharedLibrary) {
  std::string output;
  ASSERT_EQ(qv::test::runCommand(
                "readelf -d " QV_BINARY_DIR "/qv3alib/libqv3adv64.so | grep NEEDED", &output),
            0);
  for (const char* name : {"libxml2", "libjansson", "libicu", "libz"}) {
    EXPECT_EQ(output.find(name), std::string::npos) << output;
  }
}

// A process that starts and releases the library through the shared object
// (the benchmarks' start-up probe, built with the tests) maps none of the
// three.
TEST(OutsideLibraries, NotOpenedByStartUp) {
  const std::string probe = QV_STARTUP_PROBE;
  std::string output;
  ASSERT_EQ(qv::test::runCommand("LD_DEBUG=libs " + probe + " " QV_TEST_DATA_DIR "/tarn.ini 2>&1",
                                 &output),
            0)
      << output;
  EXPECT_NE(output.find("libqv3adv64"), std::string::npos) << output;
  for (const char* name : {"libxml2", "libjansson", "libicu", "libz"}) {
    EXPECT_EQ(output.find(name), std::string::npos) << name;
  }
}

class MissingOutsideLibrary : public qv::test::LibraryFixture {
 protected:
  void TearDown() override {
    qv::conversions::setOutsideLibraryFileForTests(qv::conversions::OutsideLibrary::kLibxml2,
                                                   nullptr);
    qv::conversions::setOutsideLibraryFileForTests(qv::conversions::OutsideLibrary::kJansson,
                                                   nullptr);
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int id_ = -1;
};

TEST_F(MissingOutsideLibrary, ConversionsFailWith4079AndTheFileName) {
  ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100020, "X"), QV_NORMAL_COMPLETION);
  using qv::conversions::OutsideLibrary;
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kJansson, kMissing);
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kLibxml2, kMissing);
  qv::test::LogCapture::start();
  qv::test::TextSource json{R"({"00100020": {"vr": "LO", "Value": ["Y"]}})"};
  EXPECT_EQ(QV_Json_To_Message(id_, &json, qv::test::readSource), QV_SYSTEM_ERROR);
  qv::test::TextSource xml{"<NativeDicomModel/>"};
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &xml, qv::test::readSource), QV_SYSTEM_ERROR);
  qv::test::Recorded recorded;
  EXPECT_EQ(QV_Message_To_XML_Native(id_, &recorded, 0, qv::test::recordOutput), QV_SYSTEM_ERROR);
  EXPECT_EQ(recorded.calls, 0);
  EXPECT_TRUE(logged(std::string("Failed to load '") + kMissing + "' library"));
  // The JSON writer and the toolkit XML need neither library.
  EXPECT_EQ(QV_Message_To_Json(id_, &recorded, 0, qv::test::recordOutput), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Message_To_XML(id_, &recorded, 0, qv::test::recordOutput), QV_NORMAL_COMPLETION);
  // Back to Debian's files: the next conversion opens them.
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kJansson, nullptr);
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kLibxml2, nullptr);
  qv::test::TextSource again{R"({"00100020": {"vr": "LO", "Value": ["Y"]}})"};
  EXPECT_EQ(QV_Json_To_Message(id_, &again, qv::test::readSource), QV_NORMAL_COMPLETION);
  qv::test::Recorded native;
  EXPECT_EQ(QV_Message_To_XML_Native(id_, &native, 0, qv::test::recordOutput),
            QV_NORMAL_COMPLETION);
}

// Eight threads converting at once, the libraries not bound yet: each
// conversion finds the tables whole, bound once.
TEST_F(MissingOutsideLibrary, ConcurrentFirstUse) {
  using qv::conversions::OutsideLibrary;
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kJansson, nullptr);
  qv::conversions::setOutsideLibraryFileForTests(OutsideLibrary::kLibxml2, nullptr);
  constexpr int kThreads = 8;
  std::vector<int> statuses(2 * kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &statuses] {
      int id = -1;
      if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) return;
      qv::test::TextSource json{R"({"00100020": {"vr": "LO", "Value": ["Y"]}})"};
      statuses[2 * t] = QV_Json_To_Message(id, &json, qv::test::readSource);
      qv::test::TextSource xml{
          "<NativeDicomModel><DicomAttribute tag=\"00100010\" vr=\"PN\"><PersonName "
          "number=\"1\"><Alphabetic><FamilyName>Doe</FamilyName></Alphabetic></PersonName>"
          "</DicomAttribute></NativeDicomModel>"};
      statuses[2 * t + 1] = QV_XML_Native_To_Message(id, &xml, qv::test::readSource);
      QV_Free_Message(&id);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int status : statuses) EXPECT_EQ(status, QV_NORMAL_COMPLETION);
}

}  // namespace

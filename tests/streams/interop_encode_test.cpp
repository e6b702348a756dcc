// What the encoder writes, independent tools read: the rich fixture is
// byte-identical to pydicom's write_dataset of the same data set in implicit
// VR little endian, explicit VR little and big endian, with sequences of
// defined and undefined length; dcmdump reads each stream as a data set in
// its syntax; Python's zlib inflates the deflated stream to the explicit VR
// little endian one.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/config.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;

class InteropEncode : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    qv::test::buildFixture(id_, qv::test::richFixture());
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int id_ = -1;
  qv::test::TempFolder folder_;
};

struct SyntaxCase {
  int syntax;
  const char* dcmdumpOption;
};
const SyntaxCase kSyntaxes[] = {
    {IMPLICIT_LITTLE_ENDIAN, "-ti"}, {EXPLICIT_LITTLE_ENDIAN, "-te"}, {EXPLICIT_BIG_ENDIAN, "-tb"}};

TEST_F(InteropEncode, ByteIdenticalToPydicom) {
  const std::string json =
      folder_.write("fixture.json", qv::test::fixtureJson(qv::test::richFixture()));
  std::string output;
  ASSERT_EQ(
      qv::test::runCommand("/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_write.py " +
                               json + " " + folder_.path(),
                           &output),
      0)
      << output;
  for (bool undefined : {false, true}) {
    qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
    for (const SyntaxCase& c : kSyntaxes) {
      const std::string name = std::to_string(c.syntax) + (undefined ? "_undefined" : "");
      const Bytes expected = qv::test::readFile(folder_.file(name + ".bin"));
      ASSERT_FALSE(expected.empty()) << name;
      int status = 0;
      const Bytes ours = qv::test::encode(id_, c.syntax, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << name;
      EXPECT_EQ(ours.size(), expected.size()) << name;
      if (ours != expected) {
        std::size_t at = 0;
        while (at < ours.size() && at < expected.size() && ours[at] == expected[at]) ++at;
        ADD_FAILURE() << name << ": first difference at byte " << at;
        qv::test::writeFile(folder_.file(name + ".ours"), ours);
      }
    }
  }
}

TEST_F(InteropEncode, DcmdumpReadsEachSyntax) {
  for (bool undefined : {false, true}) {
    qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
    for (const SyntaxCase& c : kSyntaxes) {
      const std::string path = folder_.file("ours.bin");
      qv::test::writeFile(path, qv::test::encode(id_, c.syntax));
      std::string output;
      const int exit = qv::test::runCommand(
          std::string("dcmdump -f ") + c.dcmdumpOption + " +M " + path, &output);
      EXPECT_EQ(exit, 0) << c.dcmdumpOption << "\n" << output;
      EXPECT_EQ(output.find("E: "), std::string::npos) << c.dcmdumpOption << "\n" << output;
      // The one warning allowed: a private sequence of undefined length in
      // implicit VR, which dcmdump reads as UN turned into a sequence.
      std::istringstream lines(output);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("W: ", 0) == 0 && line.find("CP-246") == std::string::npos) {
          ADD_FAILURE() << c.dcmdumpOption << ": " << line;
        }
      }
      EXPECT_NE(output.find("[Doe^John^^^]"), std::string::npos) << output;
      EXPECT_NE(output.find("[1.2.3.4.5.6.8]"), std::string::npos) << output;  // nested item
      if (c.syntax != IMPLICIT_LITTLE_ENDIAN) {  // a private sequence needs its VR
        EXPECT_NE(output.find("[Item^Person]"), std::string::npos) << output;
      }
      EXPECT_NE(output.find("FD 1000.5\\-3.25"), std::string::npos) << output;
    }
  }
}

TEST_F(InteropEncode, DeflatedInflatesWithPython) {
  const Bytes little = qv::test::encode(id_, EXPLICIT_LITTLE_ENDIAN);
  int status = 0;
  const Bytes deflated = qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(deflated.size() % 2, 0u);
  // The command group (0000,0000) to (0000,0800) goes out plain, everything
  // from the first element of group 0008 compressed.
  const std::size_t plain = 12 + 34 + 10 + 10;
  ASSERT_TRUE(std::equal(little.begin(), little.begin() + plain, deflated.begin()));
  const std::string in = folder_.file("deflated.bin");
  const std::string out = folder_.file("inflated.bin");
  qv::test::writeFile(in, Bytes(deflated.begin() + plain, deflated.end()));
  std::string output;
  ASSERT_EQ(qv::test::runCommand("/usr/bin/python3 -c \"import sys, zlib; "
                                 "d = zlib.decompressobj(-15); "
                                 "data = d.decompress(open(sys.argv[1], 'rb').read()); "
                                 "assert d.eof and len(d.unused_data) <= 1, 'not one stream'; "
                                 "open(sys.argv[2], 'wb').write(data)\" " +
                                     in + " " + out,
                                 &output),
            0)
      << output;
  EXPECT_EQ(qv::test::readFile(out), Bytes(little.begin() + plain, little.end()));
}

}  // namespace

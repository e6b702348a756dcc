// What independent tools write, the decoder reads: pydicom's test files read
// as raw data sets, and streams that dcmconv and pydicom write in each
// syntax.  The values are compared through pydicom's eyes: pydicom reads the
// original data set and the decoder's result written again in explicit VR
// little endian, and both readings must agree value by value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::test::Bytes;
namespace fs = std::filesystem;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
constexpr const char* kDump = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_dump.py ";

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InteropDecode : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // Some files end in an odd byte; pydicom takes them.
    qv::test::setBool(qv::core::BoolSetting::ORLOP_OPEN_FILE, true);
  }
  // Decodes a raw data set and writes it in explicit VR little endian to
  // `out`; the decoder's status.  Encapsulated pixel data is not written
  // under a native syntax: such a data set (also one read from a native
  // syntax that held encapsulated data all the same) is written in an
  // encapsulated syntax, whose elements are explicit VR little endian too.
  static int decodeAndRewrite(const Bytes& data, int syntax, const std::string& out) {
    int id = -1;
    uint32_t errorTag = 0;
    const int status = qv::test::decode(data, syntax, &id, &errorTag, {4096});
    if (status == QV_NORMAL_COMPLETION) {
      int written = 0;
      Bytes bytes = qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN, &written);
      if (written == QV_DECOMPRESSOR_REQUIRED)
        bytes = qv::test::encode(id, JPEG_BASELINE, &written);
      qv::test::writeFile(out, bytes);
      EXPECT_EQ(written, QV_NORMAL_COMPLETION) << out;
    }
    QV_Free_Message(&id);
    return status;
  }
  qv::test::TempFolder folder_;
};

TEST_F(InteropDecode, PydicomTestFilesAsRawDataSets) {
  // pydicom keeps private data elements without a creator; so do we, then.
  qv::test::setBool(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
  std::string output;
  ASSERT_EQ(qv::test::runCommand(
                std::string(kDump) + "originals " + kPydicomFiles + " " + folder_.path(), &output),
            0)
      << output;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kPydicomFiles)) {
    if (entry.path().extension() != ".dcm") continue;
    const std::string name = entry.path().filename().string();
    std::istringstream where(readText(folder_.file(name + ".where")));
    std::size_t offset = 0;
    std::string uid;
    const Bytes file = qv::test::readFile(entry.path().string());
    if (!(where >> offset >> uid)) {
      // Not a file pydicom takes: a status all the same.
      int id = -1;
      qv::test::decode(file, EXPLICIT_LITTLE_ENDIAN, &id);
      QV_Free_Message(&id);
      continue;
    }
    int syntax = 0;
    if (QV_Get_Enum_From_Transfer_Syntax(uid.data(), &syntax) != QV_NORMAL_COMPLETION) continue;
    const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
    const int status = decodeAndRewrite(data, syntax, folder_.file(name + ".ours"));
    if (!fs::exists(folder_.file(name + ".dump"))) continue;  // pydicom cannot read it either
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << name << " at offset " << offset;
    ++compared;
  }
  ASSERT_EQ(qv::test::runCommand(std::string(kDump) + "ours " + folder_.path(), &output), 0)
      << output;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (entry.path().extension() != ".ours") continue;
    const std::string name = entry.path().stem().string();
    if (!fs::exists(folder_.file(name + ".dump"))) continue;
    const std::string ours = readText(entry.path().string() + ".dump");
    const std::string theirs = readText(folder_.file(name + ".dump"));
    EXPECT_TRUE(ours == theirs) << name << qv::test::textDifferences(ours, theirs);
  }
  EXPECT_GT(compared, 50);
}

// A data set converted by dcmconv into each syntax (and deflated), read as
// a raw stream: the values are pydicom's.
TEST_F(InteropDecode, DcmconvStreamsInEachSyntax) {
  struct Conversion {
    const char* option;
    int syntax;
  };
  const Conversion conversions[] = {{"+ti", IMPLICIT_LITTLE_ENDIAN},
                                    {"+te", EXPLICIT_LITTLE_ENDIAN},
                                    {"+tb", EXPLICIT_BIG_ENDIAN},
                                    {"+td", DEFLATED_EXPLICIT_LITTLE_ENDIAN}};
  fs::create_directories(folder_.file("converted"));
  std::string output;
  for (const char* source : {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "nested_priv_SQ.dcm"}) {
    for (const Conversion& c : conversions) {
      const std::string name = std::string(c.option + 1) + "_" + source;
      const std::string converted = folder_.file("converted/" + name);
      ASSERT_EQ(qv::test::runCommand(std::string("dcmconv ") + c.option + " " + kPydicomFiles +
                                         "/" + source + " " + converted,
                                     &output),
                0)
          << output;
    }
  }
  ASSERT_EQ(qv::test::runCommand(std::string(kDump) + "originals " + folder_.file("converted") +
                                     " " + folder_.path(),
                                 &output),
            0)
      << output;
  for (const auto& entry : fs::directory_iterator(folder_.file("converted"))) {
    const std::string name = entry.path().filename().string();
    std::istringstream where(readText(folder_.file(name + ".where")));
    std::size_t offset = 0;
    std::string uid;
    ASSERT_TRUE(where >> offset >> uid) << name;
    int syntax = 0;
    ASSERT_EQ(QV_Get_Enum_From_Transfer_Syntax(uid.data(), &syntax), QV_NORMAL_COMPLETION);
    const Bytes file = qv::test::readFile(entry.path().string());
    EXPECT_EQ(
        decodeAndRewrite(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end()),
                         syntax, folder_.file(name + ".ours")),
        QV_NORMAL_COMPLETION)
        << name;
  }
  ASSERT_EQ(qv::test::runCommand(std::string(kDump) + "ours " + folder_.path(), &output), 0);
  for (const auto& entry : fs::directory_iterator(folder_.file("converted"))) {
    const std::string name = entry.path().filename().string();
    const std::string ours = readText(folder_.file(name + ".ours.dump"));
    const std::string theirs = readText(folder_.file(name + ".dump"));
    EXPECT_TRUE(ours == theirs) << name << qv::test::textDifferences(ours, theirs);
  }
}

// pydicom writes the rich fixture in each native syntax (both sequence
// forms); what the decoder reads, the encoder writes again byte for byte.
TEST_F(InteropDecode, PydicomStreamsOfTheRichFixture) {
  const std::string json =
      folder_.write("fixture.json", qv::test::fixtureJson(qv::test::richFixture()));
  std::string output;
  ASSERT_EQ(
      qv::test::runCommand("/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_write.py " +
                               json + " " + folder_.path(),
                           &output),
      0)
      << output;
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
    for (bool undefined : {false, true}) {
      qv::test::setBool(qv::core::BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
      const std::string name = std::to_string(syntax) + (undefined ? "_undefined" : "");
      const Bytes stream = qv::test::readFile(folder_.file(name + ".bin"));
      int id = -1;
      ASSERT_EQ(qv::test::decode(stream, syntax, &id), QV_NORMAL_COMPLETION) << name;
      EXPECT_TRUE(qv::test::encode(id, syntax) == stream) << name;
      QV_Free_Message(&id);
    }
  }
}

}  // namespace

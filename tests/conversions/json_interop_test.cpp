// DICOM JSON against independent implementations: pydicom reads what we
// write, and we read what pydicom's to_json and dcmtk's dcm2json write;
// each time the values are compared with pydicom's reading of the file.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/interop_files.h"
#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/conversions/pydicom_json.py ";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class JsonInterop : public qv::test::UnicodeFixture {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "JSONINTEROP"), QV_NORMAL_COMPLETION);
    // pydicom keeps private data elements of groups 0001-0007; so do we, then.
    qv::test::setBool(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
    // Some files end in an odd byte; pydicom takes them.
    qv::test::setBool(qv::core::BoolSetting::ORLOP_OPEN_FILE, true);
  }
  std::string ourJson(int id) {
    int status = 0;
    const std::string json =
        qv::test::toJson(id, QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    return json;
  }
  // Reads a JSON text into a new object and writes it again.
  std::string throughUs(const std::string& text, const std::string& what) {
    int id = -1;
    EXPECT_EQ(qv::test::fromJson(text, &id), QV_NORMAL_COMPLETION) << what;
    const std::string json = ourJson(id);
    QV_Free_Message(&id);
    return json;
  }
  // pydicom's verdict on pairs of file and JSON file.
  void expectSameAsFiles(const std::string& pairs, const char* flags = "") {
    std::string output;
    EXPECT_EQ(qv::test::runCommand(std::string(kScript) + "compare " + pairs + flags, &output), 0)
        << output;
  }
  int app_ = -1;
  qv::test::TempFolder folder_;
};

// The same checks over each of the interoperability files: pydicom's
// from_json takes our JSON as it is and finds the file's values (text,
// numbers, private values, pixel data), and what pydicom's to_json and
// dcmtk's dcm2json write we read into those values.
class JsonInteropFiles : public JsonInterop, public ::testing::WithParamInterface<std::string> {};

TEST_P(JsonInteropFiles, PydicomReadsOurs) {
  const std::string& file = GetParam();
  int id = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(file), &id), QV_NORMAL_COMPLETION);
  const std::string ours = folder_.file("ours.json");
  writeText(ours, ourJson(id));
  QV_Free_Message(&id);
  expectSameAsFiles(file + " " + ours);
}

TEST_P(JsonInteropFiles, WeReadPydicoms) {
  const std::string& file = GetParam();
  const std::string theirs = folder_.file("pydicom.json");
  std::string output;
  ASSERT_EQ(qv::test::runCommand(std::string(kScript) + "write " + file + " " + theirs, &output), 0)
      << output;
  const std::string again = folder_.file("again.json");
  writeText(again, throughUs(readText(theirs), file));
  expectSameAsFiles(file + " " + again);
}

TEST_P(JsonInteropFiles, WeReadDcm2jsons) {
  const std::string& file = GetParam();
  const std::string theirs = folder_.file("dcmtk.json");
  std::string output;
  if (qv::test::runCommand("dcm2json " + file + " " + theirs + " 2>&1", &output) != 0) {
    GTEST_SKIP() << "dcm2json does not write this file: " << output;
  }
  // dcm2json writes the bytes of some character sets as they are, which is
  // no JSON (jansson, like Python, refuses it); what it writes well, we read.
  if (qv::test::runCommand("/usr/bin/python3 -c \"import json,sys; json.load(open(sys.argv[1], "
                           "encoding='utf-8'))\" " +
                               theirs + " 2>&1",
                           &output) != 0) {
    GTEST_SKIP() << "dcm2json's text is no JSON: " << output;
  }
  const std::string fromThem = folder_.file("fromdcmtk.json");
  writeText(fromThem, throughUs(readText(theirs), file));
  // dcm2json declares ISO_IR 192 for the text it converts.
  expectSameAsFiles(file + " " + fromThem, " --utf8");
}

INSTANTIATE_TEST_SUITE_P(Files, JsonInteropFiles, ::testing::ValuesIn(qv::test::interopFiles()),
                         [](const auto& info) { return qv::test::interopName(info.param); });

TEST_F(JsonInterop, NestedPrivateSequencesFromPydicom) {
  const std::string theirs = folder_.file("nested.json");
  std::string output;
  ASSERT_EQ(
      qv::test::runCommand(
          std::string(kScript) + "write " + kTestFiles + "nested_priv_SQ.dcm " + theirs, &output),
      0)
      << output;
  int id = -1;
  // "Nested SQ", a UN value of odd length, is read too (padded as in a file).
  EXPECT_EQ(qv::test::fromJson(readText(theirs), &id), QV_NORMAL_COMPLETION);
  int outer = -1, inner = -1;
  ASSERT_EQ(QV_Get_Value_To_Int(id, 0x00010001, &outer), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Value_To_Int(outer, 0x00010001, &inner), QV_NORMAL_COMPLETION);
  unsigned char bytes[32] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(inner, 0x00010001, sizeof(bytes), bytes, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "Double Nested SQ");
  ASSERT_EQ(QV_Get_Value_To_Buffer(outer, 0x00010002, sizeof(bytes), bytes, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), std::string("Nested SQ\0", 10));
  QV_Free_Message(&id);
}

TEST_F(JsonInterop, PydicomsOwnJsonFiles) {
  int id = -1;
  EXPECT_EQ(qv::test::fromJson(readText(std::string(kTestFiles) + "test_PN.json"), &id),
            QV_NORMAL_COMPLETION);
  QV_Free_Message(&id);
  // Its OW value is a BulkDataURI, which binary VRs do not take.
  EXPECT_EQ(qv::test::fromJson(readText(std::string(kTestFiles) + "test1.json"), &id),
            QV_INCOMPATIBLE_VALUE);
  std::string output;
  ASSERT_EQ(qv::test::runCommand("/usr/bin/python3 -c \"import json; d=json.load(open('" +
                                     std::string(kTestFiles) +
                                     "test1.json')); print(' '.join(sorted(d)))\"",
                                 &output),
            0);
  std::istringstream keys(output);
  std::string key;
  int present = 0;
  while (keys >> key) {
    const auto tag = static_cast<uint32_t>(std::stoul(key, nullptr, 16));
    int vr = -1, count = 0;
    if (QV_Get_Attribute_Info(id, tag, &vr, &count) == QV_NORMAL_COMPLETION) {
      ++present;
    } else {
      ADD_FAILURE() << key << " missing";
    }
  }
  EXPECT_GT(present, 10);
  for (uint32_t tag : {0x00280106u, 0x00280107u}) {
    int vr = -1, count = 0;
    EXPECT_EQ(QV_Get_Attribute_Info(id, tag, &vr, &count), QV_NORMAL_COMPLETION);
    EXPECT_EQ(vr, SS) << std::hex << tag;
  }
  QV_Free_Message(&id);
}

}  // namespace

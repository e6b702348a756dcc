// DICOM JSON against independent implementations: pydicom reads what we
// write, and we read what pydicom's to_json and dcmtk's dcm2json write;
// each time the values are compared with pydicom's reading of the file.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kCharsetFiles = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";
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

// nested_priv_SQ.dcm is read on its own below: its private UN values have
// odd lengths, which the file reader and the value setters refuse.
const char* const kFiles[] = {"CT_small.dcm",      "MR_small.dcm",      "priv_SQ.dcm",
                              "chrFren.dcm",       "chrH31.dcm",        "chrX1.dcm",
                              "chrSQEncoding.dcm", "chrSQEncoding1.dcm"};

std::string pathOf(const std::string& name) {
  return (name.rfind("chr", 0) == 0 ? kCharsetFiles : kTestFiles) + name;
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

TEST_F(JsonInterop, PydicomReadsOurs) {
  std::string pairs;
  for (const char* name : kFiles) {
    const std::string file = pathOf(name);
    int id = -1;
    ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(file), &id), QV_NORMAL_COMPLETION)
        << name;
    const std::string ours = folder_.file(std::string(name) + ".ours.json");
    writeText(ours, ourJson(id));
    QV_Free_Message(&id);
    pairs += file + " " + ours + " ";
  }
  expectSameAsFiles(pairs);
}

TEST_F(JsonInterop, WeReadPydicomsAndDcm2json) {
  std::string writes, fromPydicom, fromDcmtk;
  for (const char* name : kFiles) {
    writes += pathOf(name) + " " + folder_.file(std::string(name) + ".pydicom.json") + " ";
  }
  std::string output;
  ASSERT_EQ(qv::test::runCommand(std::string(kScript) + "write " + writes, &output), 0) << output;
  int dcmtkFiles = 0;
  for (const char* name : kFiles) {
    const std::string file = pathOf(name);
    const std::string again = folder_.file(std::string(name) + ".again.json");
    writeText(again, throughUs(readText(folder_.file(std::string(name) + ".pydicom.json")), name));
    fromPydicom += file + " " + again + " ";
    // dcm2json refuses some character sets, and writes the bytes of others
    // as they are, which is no JSON (jansson, like Python, refuses it); what
    // it writes well, we read.
    const std::string theirs = folder_.file(std::string(name) + ".dcmtk.json");
    if (qv::test::runCommand("dcm2json " + file + " " + theirs, &output) != 0) continue;
    int id = -1;
    const int status = qv::test::fromJson(readText(theirs), &id);
    QV_Free_Message(&id);
    if (status == QV_CALLBACK_CANNOT_COMPLY) continue;
    ++dcmtkFiles;
    const std::string fromThem = folder_.file(std::string(name) + ".fromdcmtk.json");
    writeText(fromThem, throughUs(readText(theirs), name));
    fromDcmtk += file + " " + fromThem + " ";
  }
  expectSameAsFiles(fromPydicom);
  // dcm2json declares ISO_IR 192 for the text it converts.
  expectSameAsFiles(fromDcmtk, " --utf8");
  EXPECT_GE(dcmtkFiles, 5);
}

TEST_F(JsonInterop, NestedPrivateSequencesFromPydicom) {
  const std::string theirs = folder_.file("nested.json");
  std::string output;
  ASSERT_EQ(
      qv::test::runCommand(
          std::string(kScript) + "write " + kTestFiles + "nested_priv_SQ.dcm " + theirs, &output),
      0)
      << output;
  int id = -1;
  // The one failure: "Nested SQ", a UN value of odd length.
  EXPECT_EQ(qv::test::fromJson(readText(theirs), &id), QV_INVALID_VALUE_FOR_VR);
  int outer = -1, inner = -1;
  ASSERT_EQ(QV_Get_Value_To_Int(id, 0x00010001, &outer), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Value_To_Int(outer, 0x00010001, &inner), QV_NORMAL_COMPLETION);
  unsigned char bytes[32] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(inner, 0x00010001, sizeof(bytes), bytes, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "Double Nested SQ");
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

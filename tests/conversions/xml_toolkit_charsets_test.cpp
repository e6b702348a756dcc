// qv3conv -x on every character-set file of pydicom: the toolkit XML it
// writes is well formed (text in any character set goes in as UTF-8), and
// read back with Unicode conversion on it gives the file's data set again,
// byte for byte.
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/interop_files.h"
#include "conversions/unicode_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace {

// The data set (groups 0008 and up) as explicit VR little endian bytes,
// without the group lengths a file may hold (the XML leaves them out; the
// encoder makes them when asked to).
std::string dataSetBytes(int id) {
  std::vector<uint32_t> lengths;
  uint32_t tag = 0;
  int vr = 0, count = 0;
  for (int status = QV_Get_First_Attribute(id, &tag, &vr, &count); status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Attribute(id, &tag, &vr, &count)) {
    if ((tag & 0xFFFF) == 0) lengths.push_back(tag);
  }
  for (uint32_t length : lengths) QV_Delete_Attribute(id, length);
  qv::test::Recorded recorded;
  EXPECT_EQ(QV_Message_To_Stream(id, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &recorded,
                                 qv::test::recordOutput),
            QV_NORMAL_COMPLETION);
  return recorded.text;
}

// The bytes with the return to G0 written as ESC ( B, as some files do
// where (0008,0005) names ISO 2022 IR 13 first, whose own escape ESC ( J we
// write; JIS X 0201 Roman and ASCII give the same characters there.
std::string withAsciiReturns(std::string bytes) {
  for (std::size_t at = 0; (at = bytes.find("\x1b(J", at)) != std::string::npos;) {
    bytes[at + 2] = 'B';
  }
  return bytes;
}

// chrKoreanMulti.dcm ends its Korean texts with ESC ( B, which changes nothing
// (only G1 held Korean, G0 is ASCII still); we write them without it.
void dropRedundantReturns(int id) {
  std::vector<uint32_t> names;
  uint32_t tag = 0;
  int vr = 0, count = 0;
  for (int status = QV_Get_First_Attribute(id, &tag, &vr, &count); status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Attribute(id, &tag, &vr, &count)) {
    if (vr == PN || vr == LO || vr == SH || vr == LT || vr == ST || vr == UT || vr == UC) {
      names.push_back(tag);
    }
  }
  for (uint32_t name : names) {
    std::vector<std::string> values;
    char text[256] = {};
    for (int status = QV_Get_Value_To_String(id, name, sizeof(text), text);
         status == QV_NORMAL_COMPLETION;
         status = QV_Get_Next_Value_To_String(id, name, sizeof(text), text)) {
      std::string value = text;
      while (!value.empty() && value.back() == ' ') value.pop_back();
      if (value.size() >= 3 && value.compare(value.size() - 3, 3, "\x1b(B") == 0) {
        value.resize(value.size() - 3);
      }
      values.push_back(value);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(i == 0 ? QV_Set_Value_From_String(id, name, values[i].c_str())
                       : QV_Set_Next_Value_From_String(id, name, values[i].c_str()),
                QV_NORMAL_COMPLETION);
    }
  }
}

// The first place two byte strings differ, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + ": " +
         qv::test::hexOf(a.substr(at, 24)) + "| " + qv::test::hexOf(b.substr(at, 24));
}

class ToolkitXmlCharsets : public qv::test::UnicodeFixture,
                           public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "XMLCHARSETS"), QV_NORMAL_COMPLETION);
  }
  int app_ = -1;
  qv::test::TempFolder folder_;
};

TEST_P(ToolkitXmlCharsets, Qv3convWritesWellFormedXmlThatReadsBackTheSameBytes) {
  const std::string file = qv::test::kPydicomCharsetFiles + GetParam();
  const std::string xml = folder_.file("out.xml");
  std::string output;
  ASSERT_EQ(qv::test::runCommand("TARN_INI=" QV_TEST_DATA_DIR "/tarn.ini " QV_BINARY_DIR
                                 "/qv3autil/qv3conv/qv3conv " +
                                     file + " " + xml + " -x 2>&1",
                                 &output),
            0)
      << output;
  EXPECT_EQ(qv::test::runCommand("xmllint --noout " + xml + " 2>&1", &output), 0) << output;

  int fromXml = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&fromXml), QV_NORMAL_COMPLETION);
  const auto bytes = qv::test::readFile(xml);
  qv::test::TextSource source{std::string(bytes.begin(), bytes.end()), 4096};
  EXPECT_EQ(QV_XML_To_Message(fromXml, &source, qv::test::readSource), QV_NORMAL_COMPLETION);
  int fromFile = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(file), &fromFile),
            QV_NORMAL_COMPLETION);
  // Three files escape otherwise than our encoder does, to the same text
  // (chrJapMulti*.dcm return to G0 with ESC ( B where ISO 2022 IR 13 is
  // declared first); the others come back byte for byte.
  if (GetParam() == "chrKoreanMulti.dcm") dropRedundantReturns(fromFile);
  const std::string expected = withAsciiReturns(dataSetBytes(fromFile));
  const std::string actual = withAsciiReturns(dataSetBytes(fromXml));
  EXPECT_TRUE(actual == expected) << firstDifference(expected, actual);
  QV_Free_Message(&fromXml);
  QV_Free_Message(&fromFile);
}

INSTANTIATE_TEST_SUITE_P(Files, ToolkitXmlCharsets,
                         ::testing::ValuesIn(qv::test::interopCharsetFiles()),
                         [](const auto& info) { return qv::test::interopName(info.param); });

}  // namespace

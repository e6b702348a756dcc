// Native DICOM XML against dcmtk's dcm2xml: our document and dcm2xml's of
// the same file make the same tree (tags, VRs, values, person-name parts,
// decoded inline binary), and our reader on dcm2xml's document gives back
// an object that writes that tree again.
#include <string>

#include "conversions/conversion_support.h"
#include "conversions/interop_files.h"
#include "conversions/unicode_support.h"
#include "conversions/xml_native_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kCharsetFiles = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";
constexpr const char* kNormaliser =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/conversions/dcm2xml_normalise.py ";

class XmlNativeInterop : public qv::test::UnicodeFixture,
                         public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "XMLINTEROP"), QV_NORMAL_COMPLETION);
    qv::test::setBool(qv::core::BoolSetting::ORLOP_OPEN_FILE, true);
    theirs_ = folder_.file("theirs.xml");
    std::string output;
    dcm2xmlStatus_ = qv::test::runCommand(
        "dcm2xml -nat +Eb +U8 " + GetParam() + " " + theirs_ + " 2>&1", &output);
    dcm2xmlOutput_ = output;
  }
  std::string ourXml(int id) {
    qv::test::Recorded recorded;
    EXPECT_EQ(
        QV_Message_To_XML_Native(id, &recorded, QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA,
                                 qv::test::recordOutput),
        QV_NORMAL_COMPLETION);
    return recorded.text;
  }
  // `options` of the normaliser: "--as-written" keeps dcm2xml's faults.
  void expectSameTree(const std::string& ours, const std::string& what,
                      const std::string& options = "") {
    std::string output;
    EXPECT_TRUE(qv::test::xmllintAccepts(folder_, ours, &output)) << what << output;
    const std::string path = folder_.write("ours.xml", ours);
    EXPECT_EQ(
        qv::test::runCommand(kNormaliser + options + " " + path + " " + theirs_ + " 2>&1", &output),
        0)
        << what << "\n"
        << output;
  }
  int app_ = -1;
  int dcm2xmlStatus_ = -1;
  std::string dcm2xmlOutput_;
  std::string theirs_;
  qv::test::TempFolder folder_;
};

TEST_P(XmlNativeInterop, OursIsDcm2xmlsTree) {
  ASSERT_EQ(dcm2xmlStatus_, 0) << dcm2xmlOutput_;
  int id = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(GetParam()), &id),
            QV_NORMAL_COMPLETION);
  expectSameTree(ourXml(id), "ours");
  QV_Free_Message(&id);
}

TEST_P(XmlNativeInterop, ReadingDcm2xmlsGivesTheFile) {
  ASSERT_EQ(dcm2xmlStatus_, 0) << dcm2xmlOutput_;
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  const auto bytes = qv::test::readFile(theirs_);
  qv::test::TextSource source{std::string(bytes.begin(), bytes.end()), 4096};
  EXPECT_EQ(QV_XML_Native_To_Message(id, &source, qv::test::readSource), QV_NORMAL_COMPLETION);
  // dcm2xml's document as it is, its big-endian OW values too.
  expectSameTree(ourXml(id), "read from dcm2xml's", "--as-written");
  QV_Free_Message(&id);
}

INSTANTIATE_TEST_SUITE_P(Files, XmlNativeInterop,
                         ::testing::Values(std::string(kTestFiles) + "CT_small.dcm",
                                           std::string(kTestFiles) + "MR_small.dcm",
                                           std::string(kTestFiles) + "priv_SQ.dcm",
                                           std::string(kTestFiles) + "SC_rgb_small_odd.dcm",
                                           std::string(kCharsetFiles) + "chrFren.dcm",
                                           std::string(kCharsetFiles) + "chrX1.dcm",
                                           std::string(kCharsetFiles) + "chrI2.dcm"),
                         [](const auto& info) {
                           std::string name = info.param.substr(info.param.rfind('/') + 1);
                           return name.substr(0, name.find('.'));
                         });

// Over each of the interoperability files: what we read from dcm2xml's
// document holds the values we read from the file itself (UN values of
// attributes dcmtk does not know included), apart from dcm2xml's own
// faults (big-endian OW text, the Phonetic group repeated) and the
// encapsulated pixel data it leaves empty.
class XmlNativeFromDcm2xml : public XmlNativeInterop {};

TEST_P(XmlNativeFromDcm2xml, ReadingDcm2xmlsGivesTheFilesValues) {
  if (dcm2xmlStatus_ != 0) GTEST_SKIP() << "dcm2xml does not convert this file: " << dcm2xmlOutput_;
  // Private elements outside any creator's block dcm2xml writes under a
  // creator element's tag: no reader can have them back.
  if (dcm2xmlOutput_.find("Cannot write private creator") != std::string::npos) {
    GTEST_SKIP() << "dcm2xml misnames private elements of this file: " << dcm2xmlOutput_;
  }
  int fromFile = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(GetParam()), &fromFile),
            QV_NORMAL_COMPLETION);
  const std::string ours = folder_.write("fromfile.xml", ourXml(fromFile));
  QV_Free_Message(&fromFile);
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  const auto bytes = qv::test::readFile(theirs_);
  const std::string text(bytes.begin(), bytes.end());
  qv::test::TextSource source{text, 4096};
  EXPECT_EQ(QV_XML_Native_To_Message(id, &source, qv::test::readSource), QV_NORMAL_COMPLETION);
  const std::string again = folder_.write("fromdcm2xml.xml", ourXml(id));
  QV_Free_Message(&id);
  const bool pixelsLeftOut =
      text.find(
          "tag=\"7FE00010\" vr=\"OB\" keyword=\"PixelData\">\n<InlineBinary></InlineBinary>") !=
      std::string::npos;
  std::string output;
  EXPECT_EQ(qv::test::runCommand(kNormaliser +
                                     std::string(pixelsLeftOut ? "--pixel-data-left-out " : "") +
                                     ours + " " + again + " 2>&1",
                                 &output),
            0)
      << output;
}

INSTANTIATE_TEST_SUITE_P(Files, XmlNativeFromDcm2xml, ::testing::ValuesIn(qv::test::interopFiles()),
                         [](const auto& info) { return qv::test::interopName(info.param); });

}  // namespace

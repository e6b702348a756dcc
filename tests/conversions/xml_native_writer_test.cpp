// The native DICOM XML writer: the model's shapes, the attribute's own VR,
// indentation, and values an XML document cannot hold.
#include <string>

#include "conversions/xml_native_support.h"

namespace {

using qv::test::kNativeHead;
using qv::test::kNativeTail;

constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;

class XmlNativeWriter : public qv::test::XmlNativeFixture {};

TEST_F(XmlNativeWriter, PersonNameByComponent) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John^^^"), 1);
  EXPECT_EQ(written(), kNativeHead +
                           "<DicomAttribute tag=\"00100010\" vr=\"PN\" keyword=\"PatientName\">"
                           "<PersonName number=\"1\"><Alphabetic><FamilyName>Doe</FamilyName>"
                           "<GivenName>John</GivenName></Alphabetic></PersonName>"
                           "</DicomAttribute>" +
                           kNativeTail);
}

TEST_F(XmlNativeWriter, PersonNameGroupsByName) {
  // An empty alphabetic group is left out; the ideographic one keeps its name.
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "=Yamada^Tarou"), 1);
  const std::string text = written();
  EXPECT_NE(text.find("<PersonName number=\"1\"><Ideographic><FamilyName>Yamada</FamilyName>"
                      "<GivenName>Tarou</GivenName></Ideographic></PersonName>"),
            std::string::npos)
      << text;
}

// The attribute's own VR, as its children follow it: an SS written as US
// would make a peer misread a negative value.
TEST_F(XmlNativeWriter, OwnVrAndIndentation) {
  ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00280106, -1024), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_Representation(id_, 0x00280106, SS), QV_NORMAL_COMPLETION);
  const std::string flat = written();
  EXPECT_NE(
      flat.find("<DicomAttribute tag=\"00280106\" vr=\"SS\" keyword=\"SmallestImagePixelValue\">"
                "<Value number=\"1\">-1024</Value>"),
      std::string::npos)
      << flat;
  EXPECT_EQ(flat.find("\n "), std::string::npos);
  const std::string indented = written(QV_CONVERT_XML_NATIVE_INDENT);
  EXPECT_NE(indented.find("\n    <DicomAttribute"), std::string::npos) << indented;
  EXPECT_NE(indented.find("\n        <Value number=\"1\">-1024</Value>"), std::string::npos)
      << indented;
}

TEST_F(XmlNativeWriter, ValuesItemsPrivateAndBinary) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00204000, "a<b>&\"'\r\nc"), 1);
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00209165, 0xFFFEE000), 1);
  const unsigned char bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes, 4), 1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0009, 0x01, "p"), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00081140, item), 1);
  const std::string all = written(QV_CONVERT_BINARY_VALUES);
  for (const char* expected :
       {"<Value number=\"1\">a&lt;b&gt;&amp;&quot;&apos;&#13;&#10;c</Value>",
        "<DicomAttribute tag=\"00209165\" vr=\"AT\" keyword=\"DimensionIndexPointer\">"
        "<Value number=\"1\">FFFEE000</Value>",
        "<DicomAttribute tag=\"00090010\" vr=\"LO\" keyword=\"Private Creator Code\" "
        "privateCreator=\"ACME\"><Value number=\"1\">ACME</Value>",
        "<DicomAttribute tag=\"00091001\" vr=\"LO\" keyword=\"Private\" privateCreator=\"ACME\">"
        "<Value number=\"1\">p</Value>",
        "<DicomAttribute tag=\"00420011\" vr=\"OB\" keyword=\"EncapsulatedDocument\">"
        "<InlineBinary>AQIDBA==</InlineBinary>",
        "<Item number=\"1\"><DicomAttribute tag=\"00081150\" vr=\"UI\" "
        "keyword=\"ReferencedSOPClassUID\"><Value number=\"1\">1.2.3</Value>"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
  }
  // Binary values only when asked for; private attributes left out; items too.
  const std::string lean =
      written(QV_CONVERT_NO_PRIVATE_ATTRIBUTES | QV_CONVERT_SEQUENCES_WITHOUT_ITEMS);
  EXPECT_EQ(lean.find("InlineBinary"), std::string::npos) << lean;
  EXPECT_EQ(lean.find("00090010"), std::string::npos) << lean;
  EXPECT_EQ(lean.find("<Item"), std::string::npos) << lean;
  EXPECT_NE(lean.find("tag=\"00081140\""), std::string::npos) << lean;
}

// A value XML 1.0 cannot hold fails the conversion, naming the tag, instead
// of handing over an ill-formed document.
TEST_F(XmlNativeWriter, TextAnXmlDocumentCannotHoldFails) {
  struct Case {
    const char* name;
    uint32_t tag;
    const char* value;
    const char* logged;
  };
  for (const Case& c : {Case{"form feed", 0x00204000,
                             "a\x0C"
                             "b",
                             "(0020,4000)"},
                        Case{"Latin-1 without conversion", kPatientId, "Caf\xE9", "(0010,0020)"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QV_Set_Value_From_String(id_, c.tag, c.value), 1);
    qv::test::LogCapture log;
    written(0, QV_SYSTEM_ERROR);
    EXPECT_TRUE(log.contains(c.logged)) << log.all();
    ASSERT_EQ(QV_Set_Value_From_String(id_, c.tag, "ok"), 1);
  }
  // TAB, LF and CR stay, as character references.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00204000, "a\tb"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "x"), 1);
  EXPECT_NE(written().find("a&#09;b"), std::string::npos);
}

TEST_F(XmlNativeWriter, EmptyMessageGivesNothing) {
  written(0, QV_MESSAGE_EMPTY);
}

}  // namespace

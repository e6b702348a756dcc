// The native DICOM XML reader: values in document order, person names by
// name, hexadecimal and Base64 binary values, dcm2xml's private elements,
// failures as statuses, round trips in blocks, and hostile documents.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "conversions/xml_native_support.h"

namespace {

using qv::test::allValues;
using qv::test::kNativeHead;
using qv::test::kNativeTail;
using qv::test::Recorded;
using qv::test::recordOutput;

constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kImageComments = 0x00204000;
constexpr uint32_t kReferencedImages = 0x00081140;
constexpr uint32_t kEncapsulatedDocument = 0x00420011;

class XmlNativeReader : public qv::test::XmlNativeFixture {
 protected:
  // Reads the text into a new message, lastRead(), in blocks (0: whole).
  int read(const std::string& text, std::size_t block = 0) {
    // The -1 is pushed first so that QV_Open_Empty_Message writes the new message's id straight
    // into others_; the fixture's TearDown frees every id kept there, so a message survives a
    // failed read and the test can still inspect it.
    others_.push_back(-1);
    EXPECT_EQ(QV_Open_Empty_Message(&others_.back()), QV_NORMAL_COMPLETION);
    qv::test::TextSource source{text, block};
    // The reader's status is returned unchanged, and the message stays open whatever the status,
    // so cases can look at what a failing read left behind.
    return QV_XML_Native_To_Message(others_.back(), &source, qv::test::readSource);
  }
  int lastRead() const { return others_.back(); }
  // Frees the newest message and forgets its id, for loops that would otherwise keep one message
  // per pass until TearDown.
  void dropLast() {
    QV_Free_Message(&others_.back());
    others_.pop_back();
  }
};

// Reads the raw bytes of a binary value into a 64-byte buffer, keeping only the first `length`
// bytes that the call reports.
std::string bytesOf(int id, uint32_t tag) {
  std::vector<unsigned char> buffer(64);
  uint32_t length = 0;
  const int status = QV_Get_Value_To_Buffer(id, tag, buffer.size(), buffer.data(), &length);
  // A null value becomes the text "null" and any other failure becomes "status N", so a case
  // compares one string instead of stopping the test; EmptyInlineBinary expects "null" this way.
  if (status == QV_NULL_VALUE) return "null";
  if (status != QV_NORMAL_COMPLETION) return "status " + std::to_string(status);
  return std::string(buffer.begin(), buffer.begin() + length);
}

// One table row: the attribute XML placed between kNativeHead and kNativeTail, the status the read
// must return, and one tag whose stored values are then checked.
struct ReadCase {
  const char* name;
  std::string attributes;  // the DicomAttribute elements of the document
  int status;
  uint32_t tag;
  std::string value;  // text values joined with "\", or the bytes of a binary VR
  // Lets gtest print a failing parameter by its case name instead of dumping its bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class XmlNativeRead : public XmlNativeReader, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(XmlNativeRead, StoresTheValues) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(read(kNativeHead + c.attributes + kNativeTail), c.status);
  // Cases with tag 0 check only the status; what a failed read left in the message is not
  // examined.
  if (c.tag == 0) return;
  // Only the encapsulated document is compared as raw bytes; every other tag is compared as its
  // text values joined by allValues.
  const bool binary = c.tag == kEncapsulatedDocument;
  EXPECT_EQ(binary ? bytesOf(lastRead(), c.tag) : allValues(lastRead(), c.tag), c.value);
}

// Worked results: DocumentOrder stores 7 then 8 although the numbers say 2 then 1. "0A 1B 2C"
// gives three bytes, and Base64 "AQID" gives 01 02 03. The second name in TwoNames has only a
// family name and a suffix, so the empty given, middle and prefix parts give "B^^^^III". The AT
// text FFFEE000 comes back in decimal as 4294893568. A privateCreator element 00090027 under the
// creator in 00090010 becomes 0x00091027, because the creator's block byte 10 is joined to the low
// byte 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNativeRead,
    ::testing::Values(
        // "number" is not read: document order decides.
        ReadCase{"DocumentOrder",
                 R"(<DicomAttribute tag="00280011" vr="US"><Value number="2">7</Value>)"
                 R"(<Value number="1">8</Value></DicomAttribute>)",
                 1, 0x00280011, "7\\8"},
        ReadCase{"HexPairs",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A 1B 2C</Value>)"
                 R"(</DicomAttribute>)",
                 1, kEncapsulatedDocument, "\x0A\x1B\x2C"},
        // Hexadecimal text that is not pairs separated by single blanks.
        ReadCase{"HexWithoutBlanks",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A1B2C</Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"HexBadDigit",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A 1G</Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"HexTrailingBlank",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A </Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"HexTwoBlanks",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A  1B</Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"InlineBinary",
                 R"(<DicomAttribute tag="00420011" vr="OB"><InlineBinary>AQID</InlineBinary>)"
                 R"(</DicomAttribute>)",
                 1, kEncapsulatedDocument, "\x01\x02\x03"},
        ReadCase{"EmptyInlineBinary",
                 R"(<DicomAttribute tag="00420011" vr="OB"><InlineBinary/></DicomAttribute>)", 1,
                 kEncapsulatedDocument, "null"},
        // A failing attribute ends the reading with its status.
        ReadCase{"SecondWithoutTag",
                 R"(<DicomAttribute tag="00100020" vr="LO"><Value number="1">A</Value>)"
                 R"(</DicomAttribute><DicomAttribute vr="LO"/>)",
                 QV_INVALID_TAG, kPatientId, "A"},
        ReadCase{"InlineBinaryUnderTextVR",
                 R"(<DicomAttribute tag="00100020" vr="LO"><InlineBinary>AQID</InlineBinary>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"BadAtValue",
                 R"(<DicomAttribute tag="00209165" vr="AT"><Value number="1">XYZ</Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"FailingItemChild",
                 R"(<DicomAttribute tag="00081140" vr="SQ"><Item number="1">)"
                 R"(<DicomAttribute vr="UI"/></Item></DicomAttribute>)",
                 QV_INVALID_TAG, 0, ""},
        // Person-name groups and components by name, absent ones empty.
        ReadCase{"PhoneticOnly",
                 R"(<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Phonetic>)"
                 R"(<FamilyName>P</FamilyName></Phonetic></PersonName></DicomAttribute>)",
                 1, kPatientName, "==P"},
        ReadCase{"GivenNameOnly",
                 R"(<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Alphabetic>)"
                 R"(<GivenName>John</GivenName></Alphabetic></PersonName></DicomAttribute>)",
                 1, kPatientName, "^John"},
        ReadCase{"EmptyAlphabeticBeforeIdeographic",
                 R"(<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Alphabetic/>)"
                 R"(<Ideographic><FamilyName>I</FamilyName></Ideographic></PersonName>)"
                 R"(</DicomAttribute>)",
                 1, kPatientName, "=I"},
        ReadCase{"TwoNames",
                 R"(<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Alphabetic>)"
                 R"(<FamilyName>A</FamilyName></Alphabetic></PersonName><PersonName number="2">)"
                 R"(<Alphabetic><FamilyName>B</FamilyName><NameSuffix>III</NameSuffix>)"
                 R"(</Alphabetic></PersonName></DicomAttribute>)",
                 1, kPatientName, "A\\B^^^^III"},
        // libxml2 has decoded the entities already: decoded once only.
        ReadCase{"DecodedOnce",
                 R"(<DicomAttribute tag="00204000" vr="LT"><Value number="1">a&amp;lt;b</Value>)"
                 R"(</DicomAttribute>)",
                 1, kImageComments, "a&lt;b"},
        ReadCase{"AtValue",
                 R"(<DicomAttribute tag="00209165" vr="AT"><Value number="1">FFFEE000</Value>)"
                 R"(</DicomAttribute>)",
                 1, 0x00209165, "4294893568"},
        ReadCase{"NoChildIsNull", R"(<DicomAttribute tag="00100020" vr="LO"/>)", 1, kPatientId, ""},
        // dcm2xml's private elements: the low byte in the named creator's
        // block; its creator element comes without privateCreator.
        ReadCase{"Dcm2xmlPrivate",
                 R"(<DicomAttribute tag="00090010" vr="LO" keyword="PrivateCreator">)"
                 R"(<Value number="1">ACME</Value></DicomAttribute>)"
                 R"(<DicomAttribute tag="00090027" vr="LO" privateCreator="ACME">)"
                 R"(<Value number="1">v</Value></DicomAttribute>)",
                 1, 0x00091027, "v"},
        ReadCase{"Dcm2xmlPrivateLowElement",
                 R"(<DicomAttribute tag="00090010" vr="LO" keyword="PrivateCreator">)"
                 R"(<Value number="1">ACME</Value></DicomAttribute>)"
                 R"(<DicomAttribute tag="00090001" vr="LO" privateCreator="ACME">)"
                 R"(<Value number="1">w</Value></DicomAttribute>)",
                 1, 0x00091001, "w"},
        // The block is reserved when the document has no creator element.
        ReadCase{"PrivateBlockReserved",
                 R"(<DicomAttribute tag="00091005" vr="LO" privateCreator="ACME">)"
                 R"(<Value number="1">x</Value></DicomAttribute>)",
                 1, 0x00090010, "ACME"},
        // Ours: the creator element names its own code.
        ReadCase{"OurCreatorElement",
                 R"(<DicomAttribute tag="00090010" vr="LO" privateCreator="ACME">)"
                 R"(<Value number="1">ACME</Value></DicomAttribute>)",
                 1, 0x00090010, "ACME"},
        // An element 0010-00FF under another creator is that creator's.
        ReadCase{"CreatorElementUnderAnotherCreator",
                 R"(<DicomAttribute tag="00090011" vr="LO" privateCreator="ACME">)"
                 R"(<InlineBinary/><Value number="1">q</Value><Value number="2">r</Value>)"
                 R"(</DicomAttribute>)",
                 QV_INCOMPATIBLE_VALUE, 0, ""},
        ReadCase{"CreatorElementUnderAnotherCreatorValues",
                 R"(<DicomAttribute tag="00090011" vr="LO" privateCreator="ACME">)"
                 R"(<Value number="1">q</Value><Value number="2">r</Value></DicomAttribute>)",
                 1, 0x00091011, "q\\r"},
        // Items are read where they stand: a foreign child of the sequence
        // is passed over, and the attribute after the sequence is the
        // data set's.
        ReadCase{"AttributeAfterSequence",
                 R"(<DicomAttribute tag="00081140" vr="SQ"><Junk><Item/></Junk>)"
                 R"(<Item number="1"><DicomAttribute tag="00081150" vr="UI">)"
                 R"(<Value number="1">1.2</Value></DicomAttribute><Junk/></Item>)"
                 R"(<Item number="2"/></DicomAttribute>)"
                 R"(<DicomAttribute tag="00100020" vr="LO"><Value number="1">after</Value>)"
                 R"(</DicomAttribute>)",
                 1, kPatientId, "after"},
        // A document that is not well-formed fails as such, even after a
        // value that cannot be read.
        ReadCase{"BadValueThenNotWellFormed",
                 R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A1B2C</Value>)"
                 R"(</DicomAttribute><DicomAttribute tag="00100020" vr="LO">)",
                 QV_SYSTEM_ERROR, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a message with one attribute of each kind the writer handles. It is then written, read
// back whole and in blocks of 1 and 7 bytes, and written again. Small blocks split tags, entities
// and values across reads, so any state the reader loses between blocks would change the second
// document.
TEST_F(XmlNativeReader, RoundTripInBlocksIsByteIdentical) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John=DOE^JOHN"), 1);
  // Markup characters, quotes, CR LF and an already escaped "&amp;" must all survive both the
  // escaping on writing and the decoding on reading.
  ASSERT_EQ(QV_Set_Value_From_String(id_, kImageComments, "a<b>&\"'\r\nc &amp;"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00209165, 0xFFFEE000), 1);
  ASSERT_EQ(QV_Set_Value_From_Double(id_, 0x00189087, 0.1), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00280106, -1024), 1);
  // The VR is changed to SS after the value is set, so the round trip must carry the negative
  // value under a signed VR.
  ASSERT_EQ(QV_Set_Value_Representation(id_, 0x00280106, SS), 1);
  const unsigned char bytes[] = {1, 2, 3, 4};
  // The attribute is added before its buffer is set.
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, kEncapsulatedDocument), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, kEncapsulatedDocument, bytes, 4), 1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0009, 0x01, "p"), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
  // A sequence attribute takes the item's message id as its value; the item then belongs to the
  // sequence.
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kReferencedImages, item), 1);
  // QV_CONVERT_BINARY_VALUES makes the OB bytes part of the text. written() also runs the document
  // through xmllint.
  const std::string first = written(QV_CONVERT_BINARY_VALUES);
  for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(block);
    ASSERT_EQ(read(first, block), QV_NORMAL_COMPLETION);
    // The third argument makes written() write the message just read instead of id_.
    EXPECT_EQ(written(QV_CONVERT_BINARY_VALUES, QV_NORMAL_COMPLETION, lastRead()), first);
  }
}

TEST_F(XmlNativeReader, FailingReadFunctionGivesItsStatus) {
  // The trailing fields of the source are set so that its read function fails. The reader must
  // pass that failure on as QV_CALLBACK_CANNOT_COMPLY instead of a parse error.
  qv::test::TextSource source{kNativeHead + kNativeTail, 4, 0, 0, 1};
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &source, qv::test::readSource),
            QV_CALLBACK_CANNOT_COMPLY);
  // A missing read function is rejected as a null parameter, reusing the same source after its
  // failure.
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &source, nullptr), QV_NULL_POINTER_PARAMETER);
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Sequences nested 130 deep: past the reader's limit on levels.
std::string itemsTooDeep() {
  // Each repeat opens two elements, a DicomAttribute and an Item, so the sequences reach 260
  // elements below the root. The closing tags match in number, so the document is well-formed and
  // only its depth can fail it.
  return repeated(R"(<DicomAttribute tag="00081140" vr="SQ"><Item number="1">)", 130) +
         repeated("</Item></DicomAttribute>", 130);
}

// Documents are made when their test runs: the largest is ten megabytes,
// and every test process would otherwise build them all at start.
struct HostileCase {
  const char* name;
  // A plain function pointer, so the captureless lambdas in the case tables convert to it and
  // build their document only when called.
  std::string (*document)();
  int status;
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class XmlNativeHostile : public XmlNativeReader,
                         public ::testing::WithParamInterface<HostileCase> {};

TEST_P(XmlNativeHostile, GivesAStatus) {
  // The read goes into a new message, which is kept so the checks below can look at it even after
  // a failure.
  EXPECT_EQ(read(GetParam().document()), GetParam().status);
  // Nothing of an outside file or an expanded entity is stored.
  const std::string value = allValues(lastRead(), kPatientId);
  EXPECT_EQ(value.find("root:"), std::string::npos);
  // With ten levels of tenfold references, full expansion of lol9 would be 10^9 copies of "lol",
  // far above this 1000-character bound.
  EXPECT_LT(value.size(), 1000u);
}

// Each entity lolN repeats lol(N-1) ten times; the only use, &lol9;, sits inside the PatientID
// value checked by GivesAStatus.
const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
    "<NativeDicomModel><DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">&lol9;"
    "</Value></DicomAttribute></NativeDicomModel>";

// This case is expected to read successfully, so what must hold is that the entity's outside
// content is not in the stored PatientID.
const std::string kOutsideFile =
    "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
    "<NativeDicomModel><DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">&x;"
    "</Value></DicomAttribute></NativeDicomModel>";

// An opening for a PatientID value; cases append raw text and kValueEnd to place that text inside
// a value.
const std::string kPatientIdValue =
    "<DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">";
const std::string kValueEnd = "</Value></DicomAttribute>";

// ThreeHundredLevels nests unknown elements 300 deep without any sequence, so the depth fails at
// the XML level. HugeTextNode is a single text node one character over ten million. BadUtf8 is a
// lead byte followed by a byte that cannot continue it. EmptyRoot is the only other case besides
// the outside entity that must succeed, storing nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNativeHostile,
    ::testing::Values(
        HostileCase{"BillionLaughs", [] { return kLaughs; }, QV_SYSTEM_ERROR},
        HostileCase{"OutsideFileEntity", [] { return kOutsideFile; }, QV_NORMAL_COMPLETION},
        HostileCase{
            "ThreeHundredLevels",
            [] { return kNativeHead + repeated("<a>", 300) + repeated("</a>", 300) + kNativeTail; },
            QV_SYSTEM_ERROR},
        HostileCase{"HugeTextNode",
                    [] {
                      // 10,000,001 characters, one more than ten million, in a single node.
                      return kNativeHead + kPatientIdValue + std::string(10000001, 'a') +
                             kValueEnd + kNativeTail;
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{
            "BadUtf8",
            [] { return kNativeHead + kPatientIdValue + "\xC3\x28" + kValueEnd + kNativeTail; },
            QV_SYSTEM_ERROR},
        HostileCase{"UnknownRoot", [] { return std::string("<NativeDicomModelX/>"); },
                    QV_SYSTEM_ERROR},
        HostileCase{"EmptyRoot", [] { return kNativeHead + kNativeTail; }, QV_NORMAL_COMPLETION},
        HostileCase{"NotXml", [] { return std::string("DICM"); }, QV_SYSTEM_ERROR},
        HostileCase{"Empty", [] { return std::string(); }, QV_SYSTEM_ERROR},
        HostileCase{"ItemsTooDeep", [] { return kNativeHead + itemsTooDeep() + kNativeTail; },
                    QV_SYSTEM_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// Text is what libxml2's own tree would give: character data, CDATA,
// references and the text of an entity of the document's subset, in order;
// property values with their references decoded.
TEST_F(XmlNativeReader, TextAndPropertiesAsTheParserDecodesThem) {
  // Expected decoding of the PatientID value: &x; gives abc, the CDATA gives <c> literally, &#65;
  // gives A and &lt; gives <, so the value is "1abc2<c>A<". In the privateCreator property,
  // A&amp;B&#38;C&lt;&x; becomes "A&B&C<abc", and the private element is looked up by that name.
  const std::string document =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x \"abc\">]>"
      "<NativeDicomModel xmlns=\"http://dicom.nema.org/PS3.19/models/NativeDICOM\">"
      "<DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">"
      "1&x;2<![CDATA[<c>]]>&#65;&lt;</Value></DicomAttribute>"
      "<DicomAttribute tag=\"00091001\" vr=\"LO\" privateCreator=\"A&amp;B&#38;C&lt;&x;\">"
      "<Value number=\"1\">p</Value></DicomAttribute></NativeDicomModel>";
  // Block sizes 1 and 7 split every reference and the CDATA markers across reads, so decoding must
  // carry state between blocks.
  for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    ASSERT_EQ(read(document, block), QV_NORMAL_COMPLETION) << block;
    EXPECT_EQ(allValues(lastRead(), kPatientId), "1abc2<c>A<") << block;
    // Zeroed, so a failed lookup leaves an empty string for EXPECT_STREQ instead of stack garbage.
    char value[16] = {};
    EXPECT_EQ(QV_Get_pValue_To_String(lastRead(), "A&B&C<abc", 0x0009, 0x01, sizeof(value), value),
              QV_NORMAL_COMPLETION)
        << block;
    EXPECT_STREQ(value, "p") << block;
  }
}

TEST_F(XmlNativeReader, TruncatedAtEveryByteFails) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
  // written() ends with the newline of kNativeTail. Every prefix that stops before that newline
  // lacks at least part of the closing root tag.
  const std::string whole = written();
  // The final line break is not part of the document.
  for (std::size_t length = 0; length + 1 < whole.size(); ++length) {
    // Length 0 is included, so an empty input must also fail. Each prefix gets its own message,
    // which is freed right away.
    EXPECT_EQ(read(whole.substr(0, length)), QV_SYSTEM_ERROR) << length;
    dropLast();
  }
}

// A document that cannot be read to its end leaves the message it was read
// into as it was: nothing it added stays, nothing it changed keeps the
// change, whatever the reader had built before the fault showed.
class XmlNativeFailedRead : public XmlNativeReader,
                            public ::testing::WithParamInterface<HostileCase> {
 protected:
  // Gives id_ a name, a number, a sequence item and a private element under creator OLD. The
  // failing documents try to replace or add each of these kinds before their fault.
  void SetUp() override {
    XmlNativeReader::SetUp();
    ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
    ASSERT_EQ(QV_Set_Value_From_Int(id_, kRows, 512), 1);
    int item = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
    ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, kReferencedImages, item), 1);
    ASSERT_EQ(QV_Add_Private_Block(id_, "OLD", 0x0009), 1);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "OLD", 0x0009, 0x01, LO), 1);
    ASSERT_EQ(QV_Set_pValue_From_String(id_, "OLD", 0x0009, 0x01, "kept"), 1);
  }
  // The message's whole state as its document, binary values included.
  std::string state() {
    // Written with binary values converted, so a change to any byte value would also show in the
    // compared text.
    Recorded recorded;
    EXPECT_EQ(QV_Message_To_XML_Native(id_, &recorded, QV_CONVERT_BINARY_VALUES, recordOutput),
              QV_NORMAL_COMPLETION);
    return recorded.text;
  }
};

TEST_P(XmlNativeFailedRead, LeavesTheMessageAsItWas) {
  const std::string before = state();
  // Blocks of 16 bytes let the reader take in and build several attributes before reaching the
  // fault at the end of each document.
  qv::test::TextSource source{GetParam().document(), 16};
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &source, qv::test::readSource), GetParam().status);
  // The message must serialize exactly as before, which also requires any private blocks the
  // document added to be gone.
  EXPECT_EQ(state(), before);
}

// The attributes each document builds before its fault.
const std::string kNewName =
    R"(<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Alphabetic>)"
    R"(<FamilyName>Roe</FamilyName></Alphabetic></PersonName></DicomAttribute>)";
// Replaces the existing sequence with a single item whose UID is 9.9.
const std::string kNewItem =
    R"(<DicomAttribute tag="00081140" vr="SQ"><Item number="1"><DicomAttribute tag="00081150")"
    R"( vr="UI"><Value number="1">9.9</Value></DicomAttribute></Item></DicomAttribute>)";
// The first element changes OLD's existing "kept" to "new". The second names creator NEW, whose
// block must be reserved for it.
const std::string kNewPrivate =
    R"(<DicomAttribute tag="00091001" vr="LO" privateCreator="OLD"><Value number="1">new)"
    R"(</Value></DicomAttribute><DicomAttribute tag="00091101" vr="LO" privateCreator="NEW">)"
    R"(<Value number="1">n</Value></DicomAttribute>)";
// Creator elements without privateCreator: 00090010 names OLD again and 00090012 names OTHER, so
// the SH element 00091201 lands in OTHER's block 12 as element 01, as the whole-document test
// confirms.
const std::string kNewCreator =
    R"(<DicomAttribute tag="00090010" vr="LO"><Value number="1">OLD</Value></DicomAttribute>)"
    R"(<DicomAttribute tag="00090012" vr="LO"><Value number="1">OTHER</Value>)"
    R"(</DicomAttribute><DicomAttribute tag="00091201" vr="SH"><Value number="1">o</Value>)"
    R"(</DicomAttribute>)";
// All four together, so each failing case follows names, sequences, private values and creator
// elements.
const std::string kNewAttributes = kNewName + kNewItem + kNewPrivate + kNewCreator;

// Every document has already built kNewAttributes, or in BadValueThenBroken the name and item,
// before failing. The expected status is always QV_SYSTEM_ERROR, even after the hexadecimal value
// 0A1B has failed on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNativeFailedRead,
    ::testing::Values(
        HostileCase{"Truncated", [] { return kNativeHead + kNewAttributes; }, QV_SYSTEM_ERROR},
        HostileCase{"TruncatedInAValue",
                    [] { return kNativeHead + kNewAttributes + kPatientIdValue + "12"; },
                    QV_SYSTEM_ERROR},
        HostileCase{"MismatchedEnd",
                    [] { return kNativeHead + kNewAttributes + "</Item>" + kNativeTail; },
                    QV_SYSTEM_ERROR},
        HostileCase{"BadValueThenBroken",
                    [] {
                      // The value "0A1B" lacks the blank between pairs, and the final "<" then
                      // makes the document malformed.
                      return kNativeHead + kNewName +
                             R"(<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A1B)"
                             R"(</Value></DicomAttribute>)" +
                             kNewItem + "<";
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"BadUtf8Late",
                    [] {
                      return kNativeHead + kNewAttributes + kPatientIdValue + "\xC3\x28" +
                             kValueEnd + kNativeTail;
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"ItemsTooDeepLate",
                    [] { return kNativeHead + kNewAttributes + itemsTooDeep() + kNativeTail; },
                    QV_SYSTEM_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// The source is read in blocks of 64 bytes, and its trailing fields make its read function fail
// partway through. The callback's status is expected, and the message must be unchanged even
// though whole attributes were already read.
TEST_F(XmlNativeReader, ReadFunctionFailingLateLeavesTheMessageAsItWas) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
  Recorded before;
  // Options 0: no binary value is set here, so the plain form is enough to compare.
  ASSERT_EQ(QV_Message_To_XML_Native(id_, &before, 0, recordOutput), 1);
  qv::test::TextSource source{kNativeHead + kNewAttributes + kNativeTail, 64, 0, 0, 6};
  EXPECT_EQ(QV_XML_Native_To_Message(id_, &source, qv::test::readSource),
            QV_CALLBACK_CANNOT_COMPLY);
  Recorded after;
  ASSERT_EQ(QV_Message_To_XML_Native(id_, &after, 0, recordOutput), 1);
  EXPECT_EQ(after.text, before.text);
}

// A document of 50,000 values fills the read's carriers up to the largest
// size; freed, they are kept for the next read (cleared: its values read
// right), count as allocated but not in use, and go back with cleanup.
TEST_F(XmlNativeReader, LargestCarriersKeptAndGivenBack) {
  // 50,000 DS values under one attribute, each marked number="1". Only document order counts, so
  // they are stored as 0 to 49999.
  std::string document = kNativeHead + R"(<DicomAttribute tag="00082130" vr="DS">)";
  for (int i = 0; i < 50000; ++i) {
    document += R"(<Value number="1">)" + std::to_string(i) + "</Value>";
  }
  document += "</DicomAttribute>" + kNativeTail;
  uint64_t allocated = 0, inUse = 0, startInUse = 0;
  // Memory in use before any read, the value every round must return to.
  ASSERT_EQ(QV_Report_Memory(&allocated, &startInUse), 1);
  // The second round runs on the carriers kept from the first, so wrong values there would show
  // that they were not cleared.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(read(document), QV_NORMAL_COMPLETION);
    int count = 0;
    EXPECT_EQ(QV_Get_Value_Count(lastRead(), 0x00082130, &count), 1);
    EXPECT_EQ(count, 50000);
    const std::string values = allValues(lastRead(), 0x00082130);
    EXPECT_EQ(values.substr(0, 6), "0\\1\\2\\");
    // The tail is printed on failure, since the whole joined text is too long to show.
    EXPECT_TRUE(values.ends_with("\\49998\\49999")) << values.substr(values.size() - 40);
    dropLast();
    ASSERT_EQ(QV_Report_Memory(&allocated, &inUse), 1);
    // After the message is freed, in-use memory must be back to its start: carriers kept for reuse
    // count as allocated only.
    EXPECT_EQ(inUse, startInUse) << round;
  }
  const uint64_t keptAllocated = allocated;
  ASSERT_EQ(QV_Cleanup_Memory(0), 1);
  ASSERT_EQ(QV_Report_Memory(&allocated, &inUse), 1);
  // QV_Cleanup_Memory must give back at least 2 MiB of what the two reads had left allocated.
  EXPECT_LE(allocated + 2 * 1024 * 1024, keptAllocated);
}

// The same documents whole change the message as they say.
TEST_F(XmlNativeReader, WholeDocumentOverExistingAttributesChangesThem) {
  // The same state as XmlNativeFailedRead's private setup, without the sequence, so the same
  // documents can be compared when read to their end.
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "OLD", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "OLD", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "OLD", 0x0009, 0x01, "kept"), 1);
  // The whole document read in 16-byte blocks must succeed where the truncated forms fail.
  qv::test::TextSource source{kNativeHead + kNewAttributes + kNativeTail, 16};
  ASSERT_EQ(QV_XML_Native_To_Message(id_, &source, qv::test::readSource), QV_NORMAL_COMPLETION);
  // The read replaces the name rather than adding a value: "Roe" alone, not "Doe^John\Roe".
  EXPECT_EQ(allValues(id_, kPatientName), "Roe");
  char value[16] = {};
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "OLD", 0x0009, 0x01, sizeof(value), value), 1);
  EXPECT_STREQ(value, "new");
  // The element under OTHER is found through the creator element 00090012 read from the document.
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "OTHER", 0x0009, 0x01, sizeof(value), value), 1);
  EXPECT_STREQ(value, "o");
}

}  // namespace

namespace {

// FL and FD values that a 7- or 16-digit text would change come back from
// both text formats with the same bits.
TEST_F(XmlNativeReader, FloatsComeBackBitIdenticalFromXmlAndJson) {
  constexpr uint32_t kDoubles = 0x00189079;  // Inversion Times, FD 1-n
  constexpr uint32_t kFloat = 0x00089459;    // Recommended Display Frame Rate in Float, FL
  // 1/3 and the doubles below include a sum with a rounding error, a value near the largest double
  // and the smallest subnormal. Short decimal forms would change at least some of their bits.
  const float single = 1.0f / 3;
  const double doubles[] = {0.1 + 0.2, 1.0 / 3, 1e308, 4.9406564584124654e-324};
  ASSERT_EQ(QV_Set_Value_From_Float(id_, kFloat, single), 1);
  for (std::size_t i = 0; i < std::size(doubles); ++i) {
    ASSERT_EQ(i == 0 ? QV_Set_Value_From_Double(id_, kDoubles, doubles[i])
                     : QV_Set_Next_Value_From_Double(id_, kDoubles, doubles[i]),
              1);
  }
  auto expectSameBits = [&](int id) {
    float readSingle = 0;
    ASSERT_EQ(QV_Get_Value_To_Float(id, kFloat, &readSingle), 1);
    // memcmp compares the stored bits, so a value that only compares equal as a number, or a
    // changed sign of zero, would fail.
    EXPECT_EQ(std::memcmp(&readSingle, &single, sizeof single), 0);
    for (std::size_t i = 0; i < std::size(doubles); ++i) {
      double value = 0;
      ASSERT_EQ(i == 0 ? QV_Get_Value_To_Double(id, kDoubles, &value)
                       : QV_Get_Next_Value_To_Double(id, kDoubles, &value),
                1);
      EXPECT_EQ(std::memcmp(&value, &doubles[i], sizeof value), 0) << i;
    }
  };
  // The XML round trip writes id_ and reads the result into a new message.
  ASSERT_EQ(read(written()), QV_NORMAL_COMPLETION);
  expectSameBits(lastRead());
  int status = 0;
  // The JSON text is made from id_ directly, not from the message read back from XML, so each
  // format is checked on its own.
  const std::string json = qv::test::toJson(id_, 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  int fromJson = -1;
  ASSERT_EQ(qv::test::fromJson(json, &fromJson), QV_NORMAL_COMPLETION);
  // Handed to others_ so TearDown frees the JSON message with the rest.
  others_.push_back(fromJson);
  expectSameBits(fromJson);
}

}  // namespace

// The toolkit XML writer and reader: the document's shapes, round trips of
// pydicom's test files value for value, and hostile documents.
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "conversions/xml_native_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::test::Recorded;
using qv::test::TextSource;

// Tags are packed as group << 16 | element.
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kImageType = 0x00080008;
constexpr uint32_t kReferencedImages = 0x00081140;
constexpr uint32_t kReferencedUid = 0x00081155;
constexpr uint32_t kExplanation = 0x00281055;
constexpr uint32_t kFrameIncrement = 0x00280009;
constexpr uint32_t kPrivateData = 0x00090010;
// Paths to pydicom's packaged test files, read as they are installed.
constexpr const char* kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
constexpr const char* kCharsetFiles = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";

// The document is collected through recordOutput into Recorded.text. The conversion's status goes
// out through status, and the text is returned whatever that status is.
std::string toXml(int id, int options, int* status) {
  Recorded recorded;
  *status = QV_Message_To_XML(id, &recorded, options, qv::test::recordOutput);
  return recorded.text;
}

int fromXml(int id, const std::string& text, std::size_t block = 0) {
  TextSource source{text, block};
  return QV_XML_To_Message(id, &source, qv::test::readSource);
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// kHead and kTail form the envelope of a message document whose DataSet element carries no Service
// or Command attribute.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DcmMessage>\n<DataSet>\n";
const std::string kTail = "</DataSet>\n</DcmMessage>\n";

// The native XML tests' fixture: an empty message id_ and the messages
// read, others_.
class XmlToolkit : public qv::test::XmlNativeFixture {
 protected:
  // A negative id selects the fixture's id_, and the conversion is expected to succeed.
  std::string written(int options = 0, int id = -1) {
    int status = 0;
    const std::string text = toXml(id < 0 ? id_ : id, options, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    return text;
  }
  // Reads a text into a new message, kept in others_.
  int read(const std::string& text, std::size_t block = 0) {
    // The new id is stored before the message is opened, so the fixture frees it even when the
    // read fails. The read's status is returned without being checked, and lastRead gives the
    // message.
    others_.push_back(-1);
    EXPECT_EQ(QV_Open_Empty_Message(&others_.back()), QV_NORMAL_COMPLETION);
    return fromXml(others_.back(), text, block);
  }
  int lastRead() const { return others_.back(); }
};

TEST_F(XmlToolkit, MessageDocumentAsDescribed) {
  ASSERT_EQ(QV_Set_Service_Command(id_, "STANDARD_ECHO", 0x0030), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00080020, "20240102"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
  // Name comes from the dictionary and is escaped (Patient&apos;s Name). Length is the length of
  // the written value: "20240102" gives 8.
  EXPECT_EQ(
      written(),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DcmMessage>\n"
      "<DataSet Service=\"STANDARD_ECHO\" Command=\"C_ECHO_RQ\">\n"
      "<Attribute Tag=\"00080020\" VR=\"DA\" Name=\"Study Date\" Length=\"8\">20240102"
      "</Attribute>\n"
      "<Attribute Tag=\"00100010\" VR=\"PN\" Name=\"Patient&apos;s Name\" Length=\"8\">Doe^John"
      "</Attribute>\n"
      "</DataSet>\n</DcmMessage>\n");
}

// One attribute as written, and read back to the same values.
struct ShapeCase {
  const char* name;
  int options;
  // The expected element need only occur somewhere in the document.
  std::string attribute;  // the expected "Attribute" element (a substring)
};

// PrintTo makes gtest show the case's name instead of its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

class XmlToolkitShapes : public XmlToolkit, public ::testing::WithParamInterface<ShapeCase> {
 protected:
  void fill() {
    // These three bytes appear as "0A 1B 2C" in hex and as "Chss" followed by CR LF in Base64.
    const unsigned char bytes[] = {0x0A, 0x1B, 0x2C};
    ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);  // Encapsulated Document, OB
    ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes, 3), 1);
    ASSERT_EQ(QV_Set_Value_From_String(id_, kImageType, "A"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_String(id_, kImageType, "B"), 1);
    ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "a&b"), 1);
    // An AT value is written here as a decimal number: 0x00100010 is 1048576 + 16 = 1048592, and
    // Length="7" counts those seven digits.
    ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, kFrameIncrement, 0x00100010), 1);
    ASSERT_EQ(QV_Set_Value_From_String(id_, kExplanation, "Window Center & Width Explanation"), 1);
    // Two items are appended with Set_Next, so the sequence's Length is 2, its count of items.
    for (int n = 0; n < 2; ++n) {
      int item = -1;
      ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
      ASSERT_EQ(QV_Set_Value_From_String(item, kReferencedUid, n == 0 ? "1.2" : "1.3"), 1);
      ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, kReferencedImages, item), 1);
    }
    // A creator code that would break out of its XML attribute unescaped.
    ASSERT_EQ(QV_Add_Private_Block(id_, "X\" Tag=\"00100010<>", 0x0009), 1);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "X\" Tag=\"00100010<>", 0x0009, 0x01, LO), 1);
    ASSERT_EQ(QV_Set_pValue_From_String(id_, "X\" Tag=\"00100010<>", 0x0009, 0x01, "v"), 1);
  }
};

// Each document is checked three ways: it holds the expected element, xmllint accepts it, and
// reading it back in blocks of 0, 1 and 7 bytes rewrites it unchanged. Blocks of 1 and 7 cut start
// tags, values and references apart.
TEST_P(XmlToolkitShapes, WrittenAndReadBack) {
  fill();
  const std::string text = written(GetParam().options);
  EXPECT_NE(text.find(GetParam().attribute), std::string::npos) << text;
  std::string complaint;
  qv::test::TempFolder folder;
  EXPECT_TRUE(qv::test::xmllintAccepts(folder, text, &complaint)) << complaint << text;
  // Whole, and in blocks that cut start tags, values and references.
  for (const std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    ASSERT_EQ(read(text, block), QV_NORMAL_COMPLETION) << block;
    EXPECT_EQ(written(GetParam().options, lastRead()), text) << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlToolkitShapes,
    ::testing::Values(
        ShapeCase{"ObAsHex", 0x01,
                  "<Attribute Tag=\"00420011\" VR=\"OB\" Name=\"Encapsulated Document\" "
                  "Length=\"3\">0A 1B 2C</Attribute>\n"},
        ShapeCase{"ObAsBase64", 0x11,
                  "<Attribute Tag=\"00420011\" VR=\"OB\" Name=\"Encapsulated Document\" "
                  "Encoding=\"Base64\" Length=\"3\">Chss\r\n</Attribute>\n"},
        ShapeCase{"ObLeftOut", 0x00, "<Attribute Tag=\"00080008\""},
        ShapeCase{"TwoValues", 0x00,
                  "<Attribute Tag=\"00080008\" VR=\"CS\" Name=\"Image Type\" "
                  "Length=\"3\">A\\B</Attribute>\n"},
        ShapeCase{"Ampersand", 0x00, "Length=\"7\">a&amp;b</Attribute>\n"},
        ShapeCase{"TagValue", 0x00,
                  "VR=\"AT\" Name=\"Frame Increment Pointer\" Length=\"7\">1048592<"},
        ShapeCase{"NameEscaped", 0x00,
                  "Name=\"Window Center &amp; Width Explanation\" Length=\"37\">Window Center "
                  "&amp; Width Explanation<"},
        ShapeCase{"TwoItems", 0x00,
                  "VR=\"SQ\" Name=\"Referenced Image Sequence\" Length=\"2\">\n<Item>\n"
                  "<Attribute Tag=\"00081155\" VR=\"UI\" Name=\"Referenced SOP Instance UID\" "
                  "Length=\"3\">1.2</Attribute>\n</Item>\n<Item>\n"},
        ShapeCase{"CreatorEscaped", 0x00,
                  "<Attribute Tag=\"00091001\" VR=\"LO\" Name=\"Private\" PCode=\"X&quot; "
                  "Tag=&quot;00100010&lt;&gt;\" Length=\"1\">v</Attribute>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the native writer, which keeps the sequence attribute without its items, the toolkit
// writer leaves the whole sequence attribute out under this option.
TEST_F(XmlToolkit, SequencesLeftOutUnderOption4) {
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, kReferencedUid, "1.2"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kReferencedImages, item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "P"), 1);
  const std::string text = written(QV_CONVERT_SEQUENCES_WITHOUT_ITEMS);
  EXPECT_EQ(text.find("00081140"), std::string::npos);
  EXPECT_NE(text.find("00100020"), std::string::npos);
}

TEST_F(XmlToolkit, FileHasMetaSectionAndTransferSyntax) {
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "XMLTOOLKIT"), 1);
  int file = -1;
  ASSERT_EQ(qv::test::openFileBytes(
                app, qv::test::readFile(std::string(kTestFiles) + "CT_small.dcm"), &file),
            QV_NORMAL_COMPLETION);
  const std::string text = written(0, file);
  // rfind with start position 0 can match only at the beginning, so this checks that the text
  // starts with the prefix.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DcmFile>\n<FileMetaInfo ", 0),
            0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("<Attribute Tag=\"00020010\" VR=\"UI\""), std::string::npos);
  EXPECT_NE(text.find("Command=\"C_STORE_RQ\" TransferSyntax=\"1.2.840.10008.1.2.1\">\n"),
            std::string::npos);
  // The last 22 characters are "</DataSet>\n</DcmFile>\n": 10 + 1 + 10 + 1.
  EXPECT_EQ(text.substr(text.size() - 22), "</DataSet>\n</DcmFile>\n");
  QV_Free_File(&file);
  QV_Release_Application(&app);
}

TEST_F(XmlToolkit, EmptyAttributesAndVrCarryOver) {
  // No VR on the second element: it takes the previous one's (a private
  // attribute, whose VR the dictionary cannot give).
  const std::string text = kHead +
                           "<Attribute Tag=\"00100020\" VR=\"LO\" Length=\"0\"></Attribute>\n"
                           "<Attribute Tag=\"00110010\" VR=\"LO\" PCode=\"ME\">ME</Attribute>\n"
                           "<Attribute Tag=\"00111001\" VR=\"DS\" PCode=\"ME\">1.5</Attribute>\n"
                           "<Attribute Tag=\"00111002\" PCode=\"ME\">2.5\\3</Attribute>\n" +
                           kTail;
  // Length="0" gives an attribute with a null value; the private DS value 2.5\3 is read as two
  // values.
  ASSERT_EQ(read(text), QV_NORMAL_COMPLETION);
  char value[64] = {};
  EXPECT_EQ(QV_Get_Value_To_String(lastRead(), kPatientId, sizeof(value), value), QV_NULL_VALUE);
  int vr = 0;
  int count = 0;
  // Creator "ME", group 0x0011 and element 0x02 name tag 00111002, whose VR was taken from
  // 00111001's VR.
  ASSERT_EQ(QV_Get_pAttribute_Info(lastRead(), "ME", 0x0011, 0x02, &vr, &count), 1);
  EXPECT_EQ(vr, DS);
  EXPECT_EQ(qv::test::allValues(lastRead(), 0x00111002), "2.5\\3");
}

// The reader asks for the text a second time; a source that cannot start over gives nothing on
// that second pass, and the read fails with QV_SYSTEM_ERROR.
TEST_F(XmlToolkit, InputThatDoesNotStartOverGivesWhatItDeliversThen) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "P"), 1);
  const std::string text = written();
  struct Once {
    std::string text;
    bool given = false;
  } once{text};
  // The whole text is given on the first call and a length of 0 on every later call, with last
  // always set; the flag that marks a first call is ignored.
  auto deliver = [](int, void* user, uint32_t* length, void** data, int, int* last) -> int {
    auto* o = static_cast<Once*>(user);
    *data = o->text.data();
    *length = o->given ? 0 : static_cast<uint32_t>(o->text.size());
    o->given = true;
    *last = 1;
    return 1;
  };
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), 1);
  EXPECT_EQ(QV_XML_To_Message(id, &once, deliver), QV_SYSTEM_ERROR);
  QV_Free_Message(&id);
}

TEST_F(XmlToolkit, EntryChecksAndFailingOutput) {
  // A null output function is refused before any output is made.
  EXPECT_EQ(QV_Message_To_XML(id_, nullptr, 0, nullptr), QV_NULL_POINTER_PARAMETER);
  int status = 0;
  toXml(id_, 0, &status);
  EXPECT_EQ(status, QV_MESSAGE_EMPTY);
  toXml(99999, 0, &status);
  EXPECT_EQ(status, QV_INVALID_MESSAGE_ID);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "P"), 1);
  Recorded recorded;
  // failAtCall counts calls from 0, so the very first output call fails and the writer reports
  // QV_CALLBACK_CANNOT_COMPLY.
  recorded.failAtCall = 0;
  EXPECT_EQ(QV_Message_To_XML(id_, &recorded, 0, qv::test::recordOutput),
            QV_CALLBACK_CANNOT_COMPLY);
  TextSource source{"x"};
  EXPECT_EQ(QV_XML_To_Message(id_, &source, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_XML_To_Message(99999, &source, qv::test::readSource), QV_INVALID_MESSAGE_ID);
  source.failAtCall = 0;
  EXPECT_EQ(QV_XML_To_Message(id_, &source, qv::test::readSource), QV_CALLBACK_CANNOT_COMPLY);
}

// Documents are made when their test runs: every test process would
// otherwise build the largest (megabytes) at start.
struct HostileCase {
  const char* name;
  // The function builds the document when the case runs.
  std::string (*document)();
  int status;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class XmlToolkitHostile : public XmlToolkit, public ::testing::WithParamInterface<HostileCase> {};

// Each document must give the same status whole and in 4093-byte blocks.
TEST_P(XmlToolkitHostile, GivesAStatus) {
  const std::string document = GetParam().document();
  EXPECT_EQ(read(document), GetParam().status);
  EXPECT_EQ(read(document, 4093), GetParam().status) << "in blocks";
}

const std::string kSequenceOpen = "<Attribute Tag=\"00081140\" VR=\"SQ\" Length=\"1\">\n<Item>\n";
const std::string kSequenceClose = "</Item>\n</Attribute>\n";
// The element lacks its value and end tag, so each case appends its own.
const std::string kIdElement = "<Attribute Tag=\"00100020\" VR=\"LO\" Length=\"1\">";

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlToolkitHostile,
    ::testing::Values(
        HostileCase{"HundredThousandNestedItems",
                    [] {
                      // 100000 levels of nested items give QV_INVALID_VALUE_FOR_VR, while 127
                      // levels read normally.
                      return std::string(kHead + repeated(kSequenceOpen, 100000) +
                                         repeated(kSequenceClose, 100000) + kTail);
                    },
                    QV_INVALID_VALUE_FOR_VR},
        HostileCase{"ItemsAsDeepAsAllowed",
                    [] {
                      return std::string(kHead + repeated(kSequenceOpen, 127) +
                                         repeated(kSequenceClose, 127) + kTail);
                    },
                    QV_NORMAL_COMPLETION},
        HostileCase{"UnterminatedAttribute", [] { return std::string(kHead + kIdElement + "P"); },
                    QV_SYSTEM_ERROR},
        HostileCase{
            "UnterminatedItem",
            [] { return std::string(kHead + kSequenceOpen + kIdElement + "P</Attribute>\n"); },
            QV_SYSTEM_ERROR},
        HostileCase{"ItemOutsideSequence",
                    [] { return std::string(kHead + "<Item>\n</Item>\n" + kTail); },
                    QV_SYSTEM_ERROR},
        HostileCase{"MegabyteStartTag",
                    [] {
                      // A megabyte inside a quoted attribute value is accepted; a megabyte of
                      // unquoted text in a start tag is refused.
                      return std::string(kHead + "<Attribute Tag=\"00100020\" VR=\"LO\" Name=\"" +
                                         std::string(1 << 20, 'n') + "\">P</Attribute>\n" + kTail);
                    },
                    QV_NORMAL_COMPLETION},
        HostileCase{"MegabyteUnquotedStartTag",
                    [] {
                      return std::string(kHead + "<Attribute Tag=\"00100020\" " +
                                         std::string(1 << 20, 'n') + ">" + kTail);
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"PCodeInjection",
                    [] {
                      // A second Tag attribute in the same start tag is refused.
                      return std::string(
                          kHead +
                          "<Attribute Tag=\"00090010\" VR=\"LO\" PCode=\"X\" Tag=\"00100010\">X" +
                          "</Attribute>\n" + kTail);
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{
            "NoTag",
            [] { return std::string(kHead + "<Attribute VR=\"LO\">P</Attribute>\n" + kTail); },
            QV_SYSTEM_ERROR},
        HostileCase{"TagNotHexadecimal",
                    [] {
                      // 'G' is not a hex digit, so the tag is refused.
                      return std::string(kHead + "<Attribute Tag=\"0010002G\">P</Attribute>\n" +
                                         kTail);
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"CreatorCodeTooLong",
                    [] {
                      // A creator code of 513 characters is refused.
                      return std::string(kHead + "<Attribute Tag=\"00090010\" VR=\"LO\" PCode=\"" +
                                         std::string(513, 'c') + "\">c</Attribute>\n" + kTail);
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"BadBase64",
                    [] {
                      // '!' is outside the Base64 alphabet; the hex cases refuse the non-digit 'G'
                      // and pairs that are not separated by blanks.
                      return kHead +
                             "<Attribute Tag=\"00420011\" VR=\"OB\" Encoding=\"Base64\">AB!D" +
                             "</Attribute>\n" + kTail;
                    },
                    QV_INCOMPATIBLE_VALUE},
        HostileCase{"BadHex",
                    [] {
                      return std::string(
                          kHead + "<Attribute Tag=\"00420011\" VR=\"OB\">0A 1G</Attribute>\n" +
                          kTail);
                    },
                    QV_INCOMPATIBLE_VALUE},
        HostileCase{"HexWithoutBlanks",
                    [] {
                      return std::string(
                          kHead + "<Attribute Tag=\"00420011\" VR=\"OB\">0A1B2</Attribute>\n" +
                          kTail);
                    },
                    QV_INCOMPATIBLE_VALUE},
        HostileCase{"LongComment",
                    [] {
                      // A 300-character comment is refused, while a 5000-character UT value is
                      // accepted.
                      return std::string(kHead + "<!--" + std::string(300, 'c') + "-->\n" +
                                         kIdElement + "P</Attribute>\n" + kTail);
                    },
                    QV_SYSTEM_ERROR},
        HostileCase{"LongValue",
                    [] {
                      return std::string(kHead + "<Attribute Tag=\"00400031\" VR=\"UT\">" +
                                         std::string(5000, 'u') + "</Attribute>\n" + kTail);
                    },
                    QV_NORMAL_COMPLETION},
        HostileCase{
            "EntitiesAreNotExpanded",
            [] {
              // The document declares an internal entity, and &a; is not expanded; the read still
              // succeeds.
              return std::string(
                  "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\">]>\n<DcmMessage>\n" +
                  kIdElement + "&a;</Attribute>\n</DcmMessage>\n");
            },
            QV_NORMAL_COMPLETION},
        HostileCase{"NotXml", [] { return std::string("DICM"); }, QV_SYSTEM_ERROR},
        HostileCase{"Empty", [] { return std::string(""); }, QV_SYSTEM_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmlToolkit, LongValuesAndTheValuesAfterThemAreKept) {
  const std::string uc(3000, 'u');
  // Two 3000-character values are joined by a backslash, and another attribute follows them.
  const std::string text = kHead + "<Attribute Tag=\"00189908\" VR=\"UC\">" + uc + "\\" + uc +
                           "</Attribute>\n" + kIdElement + "P</Attribute>\n" + kTail;
  ASSERT_EQ(read(text), QV_NORMAL_COMPLETION);
  // The 4096-byte buffer holds one 3000-character value and its terminator.
  std::vector<char> value(4096);
  ASSERT_EQ(
      QV_Get_Value_To_String(lastRead(), 0x00189908, static_cast<int>(value.size()), value.data()),
      1);
  EXPECT_EQ(std::string(value.data()), uc);
  ASSERT_EQ(QV_Get_Next_Value_To_String(lastRead(), 0x00189908, static_cast<int>(value.size()),
                                        value.data()),
            1);
  EXPECT_EQ(std::string(value.data()), uc);
  EXPECT_EQ(qv::test::allValues(lastRead(), kPatientId), "P");
}

// Every cut of the document, from 0 bytes up to the byte before the root's end tag, must give a
// failure, and none may crash.
TEST_F(XmlToolkit, TruncatedAtEveryByteFailsWithoutCrash) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, kReferencedUid, "1.2.3"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kReferencedImages, item), 1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "ME", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ME", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ME", 0x0009, 0x01, "v"), 1);
  const std::string whole = written();
  const std::size_t rootEnd = whole.rfind("</DcmMessage>");
  // length = 0 is included, so an empty document is tried too.
  for (std::size_t length = 0; length < rootEnd; ++length) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), 1);
    EXPECT_NE(fromXml(id, whole.substr(0, length)), QV_NORMAL_COMPLETION) << length;
    QV_Free_Message(&id);
  }
}

// The read function failing while the text is scanned (its second pass)
// leaves the message read into as it was, whatever was built before: the
// attributes the document added are gone and those it changed (a value, a
// sequence's items, a private block's element) are back.  A document cut
// short keeps what was read before its end.
struct FailedReadCase {
  const char* name;
  // Calls of the second pass are numbered from 0.
  int failAt;  // the call of the second pass that fails (-1: the last, -2: none)
  bool truncated;
  int status;
  bool unchanged;
  // The count of newlines appended after the document.
  std::size_t trailingBlanks = 0;  // after the root's end
};

void PrintTo(const FailedReadCase& c, std::ostream* os) {
  *os << c.name;
}

class XmlToolkitFailedRead : public XmlToolkit,
                             public ::testing::WithParamInterface<FailedReadCase> {
 protected:
  // The message starts with a name, a sequence holding one item, and a private block "OLD" whose
  // element holds "kept", so kChanges can change each kind of attribute.
  void SetUp() override {
    XmlToolkit::SetUp();
    ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John"), 1);
    int item = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
    ASSERT_EQ(QV_Set_Value_From_String(item, kReferencedUid, "1.2.3"), 1);
    ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, kReferencedImages, item), 1);
    ASSERT_EQ(QV_Add_Private_Block(id_, "OLD", 0x0009), 1);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "OLD", 0x0009, 0x01, LO), 1);
    ASSERT_EQ(QV_Set_pValue_From_String(id_, "OLD", 0x0009, 0x01, "kept"), 1);
  }
  // The message's whole state as its document, binary values included.
  std::string state() {
    int status = 0;
    std::string text = toXml(id_, QV_CONVERT_BINARY_VALUES, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    return text;
  }
};

// Changes every kind of attribute the message holds and adds new ones.
const std::string kChanges =
    "<Attribute Tag=\"00100010\" VR=\"PN\">Roe</Attribute>\n" + kSequenceOpen +
    "<Attribute Tag=\"00081155\" VR=\"UI\">9.9</Attribute>\n" + kSequenceClose +
    "<Attribute Tag=\"00090012\" VR=\"LO\" PCode=\"OTHER\">OTHER</Attribute>\n"
    "<Attribute Tag=\"00091001\" VR=\"LO\" PCode=\"OLD\">new</Attribute>\n"
    "<Attribute Tag=\"00091101\" VR=\"LO\" PCode=\"NEW\">n</Attribute>\n"
    "<Attribute Tag=\"00420011\" VR=\"OB\">0A 1B</Attribute>\n" +
    kIdElement + "P</Attribute>\n";

TEST_P(XmlToolkitFailedRead, LeavesTheMessageAsItWasOnlyWhenTheReadFunctionFails) {
  const FailedReadCase& c = GetParam();
  const std::string before = state();
  std::string document = kHead + kChanges + kTail;
  // kTail holds 25 characters and 25/2 is 12, so the cut leaves the document ending in
  // "</DataSet>\n</".
  if (c.truncated) document.resize(document.size() - kTail.size() / 2);
  document.append(c.trailingBlanks, '\n');
  for (const std::size_t block : {std::size_t{16}, std::size_t{61}}) {
    // This is the count of first-pass calls, with a last short block rounded up: for 100 bytes in
    // blocks of 16 it is 7. Adding it makes failAtCall aim at the second pass, and with failAt =
    // -1 it aims at that pass's last call.
    const int firstPassCalls = static_cast<int>((document.size() + block - 1) / block);
    TextSource source{document, block};
    if (c.failAt != -2) {
      source.failAtCall = firstPassCalls + (c.failAt == -1 ? firstPassCalls - 1 : c.failAt);
    }
    EXPECT_EQ(QV_XML_To_Message(id_, &source, qv::test::readSource), c.status) << block;
    const std::string after = state();
    // A failure of the read function must restore the message completely; otherwise the changes
    // read are kept.
    if (c.unchanged) {
      EXPECT_EQ(after, before) << block;
    } else {
      EXPECT_NE(after, before) << block;
      EXPECT_EQ(qv::test::allValues(id_, kPatientName), "Roe") << block;
      EXPECT_EQ(qv::test::allValues(id_, kPatientId), "P") << block;
      return;  // read once: the values read are appended to
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlToolkitFailedRead,
    ::testing::Values(
        FailedReadCase{"FirstCallOfTheScan", 0, false, QV_CALLBACK_CANNOT_COMPLY, true},
        FailedReadCase{"SecondCallOfTheScan", 1, false, QV_CALLBACK_CANNOT_COMPLY, true},
        FailedReadCase{"LastCallOfTheScan", -1, false, QV_CALLBACK_CANNOT_COMPLY, true},
        FailedReadCase{"LastCallOfTheScanCutShort", -1, true, QV_CALLBACK_CANNOT_COMPLY, true},
        FailedReadCase{"AfterTheRootsEnd", -1, false, QV_CALLBACK_CANNOT_COMPLY, true, 200},
        FailedReadCase{"CutShortKeepsWhatWasRead", -2, true, QV_SYSTEM_ERROR, false},
        FailedReadCase{"ReadToTheEnd", -2, false, QV_NORMAL_COMPLETION, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Object to XML to object: the JSON of the two objects (an independent
// writer) and their XML are the same, in blocks of any size.
struct RoundTripCase {
  std::string file;
  int options;
  bool unicode;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.file << " " << c.options << (c.unicode ? " unicode" : "");
}

class XmlToolkitRoundTrip : public XmlToolkit, public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  void SetUp() override {
    XmlToolkit::SetUp();
    // Unicode conversion is a global setting; TearDown turns it off again so it does not reach
    // other tests.
    if (GetParam().unicode) {
      ASSERT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Register_Application(&app_, "XMLTOOLKIT"), 1);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    if (GetParam().unicode) QV_Enable_Unicode_Conversion(0);
    XmlToolkit::TearDown();
  }
  // The JSON includes binary values and pixel data, so every value takes part in the comparison.
  std::string json(int id) {
    int status = 0;
    std::string text =
        qv::test::toJson(id, QV_CONVERT_BINARY_VALUES | QV_CONVERT_PIXEL_DATA, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    return text;
  }
  int app_ = -1;
};

TEST_P(XmlToolkitRoundTrip, ValueForValue) {
  int file = -1;
  ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(GetParam().file), &file),
            QV_NORMAL_COMPLETION);
  const int options = GetParam().options;
  const std::string text = written(options, file);
  // xmllint checks the documents that are UTF-8 without C0 controls other
  // than TAB, LF and CR (character references included).
  std::string rest = text;
  // The three permitted references are removed first; any "&#" left then marks a control that
  // xmllint would refuse.
  for (const std::string ref : {"&#09;", "&#10;", "&#13;"}) {
    for (std::size_t at; (at = rest.find(ref)) != std::string::npos;) rest.erase(at, ref.size());
  }
  bool plain = rest.find("&#") == std::string::npos;
  for (const char c : text) {
    // Without Unicode conversion, bytes of 0x80 and above are written as they are held and may not
    // be UTF-8, so xmllint is skipped.
    if (static_cast<unsigned char>(c) >= 0x80 && !GetParam().unicode) plain = false;
  }
  if (plain) {
    std::string complaint;
    qv::test::TempFolder folder;
    EXPECT_TRUE(qv::test::xmllintAccepts(folder, text, &complaint)) << complaint;
  }
  int copy = -1;
  ASSERT_EQ(QV_Create_Empty_File(&copy, "copy.dcm"), 1);
  // The copy is a file object and is read in 4093-byte blocks; writing it again must give the same
  // document.
  ASSERT_EQ(fromXml(copy, text, 4093), QV_NORMAL_COMPLETION);
  EXPECT_EQ(written(options, copy), text);
  // Compared through independent writers: the JSON model while text is
  // converted to UTF-8, else the encoded data set byte for byte.
  if (GetParam().unicode) {
    EXPECT_EQ(json(copy), json(file));
  } else {
    int status = 0;
    const qv::test::Bytes ours =
        qv::test::encode(copy, EXPLICIT_LITTLE_ENDIAN, &status, 0x00030000);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    const qv::test::Bytes theirs =
        qv::test::encode(file, EXPLICIT_LITTLE_ENDIAN, &status, 0x00030000);
    // The first differing byte and the 16 bytes from there on make the failure message.
    std::size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    EXPECT_TRUE(ours == theirs)
        << "first difference at byte " << at << " of " << ours.size() << " and " << theirs.size()
        << ": "
        << qv::test::canonical::hex(ours.data() + at, std::min<std::size_t>(16, ours.size() - at))
        << " against "
        << qv::test::canonical::hex(theirs.data() + at,
                                    std::min<std::size_t>(16, theirs.size() - at));
  }
  QV_Free_File(&copy);
  QV_Free_File(&file);
}

// Four test files times two options, plus two charset files times three cases, give 14 cases.
std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  // (nested_priv_SQ holds only group 0001, which a data set section leaves
  // out.)
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "priv_SQ.dcm", "rtplan.dcm"}) {
    for (const int options : {0x03, 0x13}) {
      cases.push_back({std::string(kTestFiles) + name, options, false});
    }
  }
  for (const char* name : {"chrFren.dcm", "chrH31.dcm"}) {
    for (const int options : {0x03, 0x13}) {
      cases.push_back({std::string(kCharsetFiles) + name, options, false});
    }
    cases.push_back({std::string(kCharsetFiles) + name, 0x03, true});
  }
  return cases;
}

// The name is the file's stem, the options in decimal and, when set, "_unicode": CT_small.dcm with
// 0x13 gives "CT_small_19".
INSTANTIATE_TEST_SUITE_P(Files, XmlToolkitRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) {
                           const std::string& path = info.param.file;
                           std::string name = path.substr(path.rfind('/') + 1);
                           name = name.substr(0, name.find('.'));
                           return name + "_" + std::to_string(info.param.options) +
                                  (info.param.unicode ? "_unicode" : "");
                         });

}  // namespace

namespace {

// nested_priv_SQ.dcm holds group 0001 after the meta information: the file
// reader refuses it unless out-of-order tags are allowed, and the format
// carries no group below 0008 outside a file's meta information, so what
// goes round is the file without its group 0001.
TEST_F(XmlToolkit, NestedGroup0001SequencesAreLeftOutOfTheDataSet) {
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "XMLTOOLKIT"), 1);
  const qv::test::Bytes bytes = qv::test::readFile(std::string(kTestFiles) + "nested_priv_SQ.dcm");
  int file = -1;
  // By default the file is refused; an id that was still handed out is freed.
  EXPECT_EQ(qv::test::openFileBytes(app, bytes, &file), QV_OUT_OF_ORDER_TAG);
  if (file >= 0) QV_Free_File(&file);
  // The setting is turned on only for this open and restored at once, so other tests see the
  // default.
  qv::test::setBool(qv::core::BoolSetting::ALLOW_OUT_OF_ORDER_TAGS, true);
  const int opened = qv::test::openFileBytes(app, bytes, &file);
  qv::test::setBool(qv::core::BoolSetting::ALLOW_OUT_OF_ORDER_TAGS, false);
  ASSERT_EQ(opened, QV_NORMAL_COMPLETION);
  int outer = -1, inner = -1;
  // The sequence 00010001 nests two levels deep, and the innermost value proves the file was read
  // whole.
  ASSERT_EQ(QV_Get_Value_To_Int(file, 0x00010001, &outer), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Value_To_Int(outer, 0x00010001, &inner), QV_NORMAL_COMPLETION);
  char text[32] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value_To_Buffer(inner, 0x00010001, sizeof(text), text, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(text, length), "Double Nested SQ");
  // Under both options no group 0001 tag is written, the pixel data still is, and reading the
  // document back writes it again unchanged.
  for (const int options : {0x03, 0x13}) {
    const std::string xml = written(options, file);
    EXPECT_EQ(xml.find("Tag=\"0001"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Tag=\"7FE00010\""), std::string::npos) << xml;
    int copy = -1;
    ASSERT_EQ(QV_Create_Empty_File(&copy, "copy.dcm"), 1);
    ASSERT_EQ(fromXml(copy, xml), QV_NORMAL_COMPLETION);
    EXPECT_EQ(written(options, copy), xml);
    QV_Free_File(&copy);
  }
  QV_Free_File(&file);
  QV_Release_Application(&app);
}

}  // namespace

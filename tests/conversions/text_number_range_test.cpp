// A number given as text for SS, US, SL, UL or AT must be one the VR holds:
// each of the three readers and the string setter refuse one outside the
// VR's range with 4093 and store nothing, where they once wrapped it
// ("70000" stored as 4464) and answered success.
#include <cstdio>
#include <cstring>
#include <string>

#include "conversions/conversion_support.h"
#include "conversions/xml_native_support.h"
#include "support/library_fixture.h"

namespace {

// One row of the table gives the tag and VR under test, the text to feed in, and the status every
// route must answer. It also gives the text the attribute must hold afterwards.
struct RangeCase {
  const char* name;
  uint32_t tag;
  const char* vr;
  const char* text;
  int status;
  const char* stored;  // the value read back as text; "" when none may be
  // gtest prints only the case name for a failing row instead of a byte dump of the struct.
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class TextNumberRange : public qv::test::LibraryFixture,
                        public ::testing::WithParamInterface<RangeCase> {
 protected:
  // The loop frees the message between routes. This frees the one the setter checks leave open.
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  void open() { ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION); }
  // The value now held, or "" when the attribute holds none.
  std::string held() {
    // The zeroed buffer is far longer than any value these rows store, the longest being
    // "4294967295". A failed read gives "", which is what a refused row expects.
    char buffer[64] = {};
    return QV_Get_Value_To_String(id_, GetParam().tag, sizeof(buffer), buffer) ==
                   QV_NORMAL_COMPLETION
               ? buffer
               : "";
  }

 public:
  // The three readers, each given the one value.
  int readJson() {
    const RangeCase& c = GetParam();
    char tag[9];
    // The tag is written as eight upper-case hex digits, and nine bytes leave room for the
    // terminator: 0x00280010 gives "00280010".
    std::snprintf(tag, sizeof(tag), "%08X", c.tag);
    qv::test::TextSource source{std::string("{\"") + tag + "\": {\"vr\": \"" + c.vr +
                                "\", \"Value\": [\"" + c.text + "\"]}}"};
    return QV_Json_To_Message(id_, &source, qv::test::readSource);
  }
  int readNativeXml() {
    const RangeCase& c = GetParam();
    char tag[9];
    std::snprintf(tag, sizeof(tag), "%08X", c.tag);
    // kNativeHead and kNativeTail wrap the single attribute in a whole native XML document.
    qv::test::TextSource source{qv::test::kNativeHead + "<DicomAttribute tag=\"" + tag +
                                "\" vr=\"" + c.vr + "\"><Value number=\"1\">" + c.text +
                                "</Value></DicomAttribute>" + qv::test::kNativeTail};
    return QV_XML_Native_To_Message(id_, &source, qv::test::readSource);
  }
  int readToolkitXml() {
    const RangeCase& c = GetParam();
    char tag[9];
    std::snprintf(tag, sizeof(tag), "%08X", c.tag);
    qv::test::TextSource source{std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                            "<DcmMessage>\n<DataSet>\n<Attribute Tag=\"") +
                                tag + "\" VR=\"" + c.vr + "\" Name=\"x\" Length=\"" +
                                std::to_string(std::strlen(c.text)) + "\">" + c.text +
                                "</Attribute>\n</DataSet>\n</DcmMessage>\n"};
    return QV_XML_To_Message(id_, &source, qv::test::readSource);
  }

 protected:
  int id_ = -1;
};

TEST_P(TextNumberRange, EveryReaderAndTheSetter) {
  const RangeCase& c = GetParam();
  struct Road {
    const char* name;
    // A pointer to member lets one loop drive the three readers through the same checks.
    int (TextNumberRange::*read)();
  };
  const Road roads[] = {{"JSON", &TextNumberRange::readJson},
                        {"native XML", &TextNumberRange::readNativeXml},
                        {"toolkit XML", &TextNumberRange::readToolkitXml}};
  for (const Road& road : roads) {
    // Each route starts from a fresh empty message, so a value stored by one route cannot show
    // through in the next.
    open();
    EXPECT_EQ((this->*road.read)(), c.status) << road.name;
    EXPECT_EQ(held(), c.stored) << road.name;
    QV_Free_Message(&id_);
  }
  open();
  // The string setter must answer the same status and leave the same value as the readers.
  EXPECT_EQ(QV_Set_Value_From_String(id_, c.tag, c.text), c.status);
  EXPECT_EQ(held(), c.stored);
  // Appending an out-of-range value leaves the values before it alone.
  ASSERT_EQ(QV_Set_Value_From_String(id_, c.tag, "1"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Next_Value_From_String(id_, c.tag, c.text), c.status);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id_, c.tag, &count), QV_NORMAL_COMPLETION);
  // The count is 2 when the case stores its value. When the appended text is refused, only the "1"
  // remains.
  EXPECT_EQ(count, *c.stored != '\0' ? 2 : 1);
}

constexpr uint32_t kRows = 0x00280010;                     // US
constexpr uint32_t kTagAngleSecondAxis = 0x00189219;       // SS
constexpr uint32_t kReferencePixelX0 = 0x00186020;         // SL
constexpr uint32_t kNumberOfWaveformSamples = 0x003A0010;  // UL

// Rows sit at and just past each VR's edges. US holds 0 to 65535, so "65535" is kept while
// "70000", "99999999999" and "-1" are refused. UL keeps 4294967295 and refuses 4294967296. The
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextNumberRange,
    ::testing::Values(
        RangeCase{"UsLargest", kRows, "US", "65535", 1, "65535"},
        RangeCase{"UsAbove", kRows, "US", "70000", QV_VALUE_OUT_OF_RANGE, ""},
        RangeCase{"UsFarAbove", kRows, "US", "99999999999", QV_VALUE_OUT_OF_RANGE, ""},
        RangeCase{"UsNegative", kRows, "US", "-1", QV_VALUE_OUT_OF_RANGE, ""},
        RangeCase{"SsSmallest", kTagAngleSecondAxis, "SS", "-32768", 1, "-32768"},
        RangeCase{"SsAbove", kTagAngleSecondAxis, "SS", "40000", QV_VALUE_OUT_OF_RANGE, ""},
        RangeCase{"SlBelow", kReferencePixelX0, "SL", "-2147483649", QV_VALUE_OUT_OF_RANGE, ""},
        RangeCase{"UlLargest", kNumberOfWaveformSamples, "UL", "4294967295", 1, "4294967295"},
        RangeCase{"UlAbove", kNumberOfWaveformSamples, "UL", "4294967296", QV_VALUE_OUT_OF_RANGE,
                  ""},
        RangeCase{"UlNegative", kNumberOfWaveformSamples, "UL", "-5", QV_VALUE_OUT_OF_RANGE, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

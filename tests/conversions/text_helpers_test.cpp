// The converters' shared text routines: XML escapes both ways, person-name
// groups, UTF-8 checks, character-set copies while conversion is off,
// storing a value the setter finds fault with, Base64.
#include <string>
#include <vector>

#include "conversions/text_helpers.h"
#include "objects/message_object.h"
#include "support/library_fixture.h"

namespace {

using namespace qv::conversions;
using namespace std::string_literals;
using namespace std::string_view_literals;

// escapeXmlText appends to the string it is given, so each call starts from a fresh empty string
// and no row's output runs into the next.
std::string escaped(std::string_view text) {
  std::string out;
  escapeXmlText(text, out);
  return out;
}

// unescapeXmlText also appends to its out string, so a fresh string per call keeps each row's
// result separate.
std::string unescaped(std::string_view text) {
  std::string out;
  unescapeXmlText(text, out);
  return out;
}

TEST(TextHelpers, XmlEscapesBothWays) {
  struct Row {
    std::string text;
    std::string escapedText;
  };
  const Row rows[] = {
      {"a<b&c''", "a&lt;b&amp;c&apos;&apos;"},
      {"\t\x1b\n\r\f", "&#09;&#27;&#10;&#13;&#12;"},
      {"\"x>y\"", "&quot;x&gt;y&quot;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  // Each row is checked both ways: the escaped form must match exactly, and unescaping it must
  // give back the original text, the empty row included.
  for (const Row& row : rows) {
    EXPECT_EQ(escaped(row.text), row.escapedText);
    // Every reference the escaper writes comes back.
    EXPECT_EQ(unescaped(row.escapedText), row.text);
  }
  struct Read {
    std::string text;
    std::string result;
  };
  // These rows hold input the escaper never writes: upper-case names and hex or decimal numeric
  // references are read, while an unknown name, a bare ampersand, the reference "&#200;", one with
  // no digits and one with no semicolon all pass through as written. "&amp;lt;" is unescaped only
  // once, giving "&lt;".
  const Read reads[] = {
      {"&LT;x&#10;y&#09;", "<x\ny\t"},
      {"&#x41;&#65;", "AA"},
      {"&foo; & &#200; &#; &#12", "&foo; & &#200; &#; &#12"},
      {"a&amp;lt;b", "a&lt;b"},
  };
  for (const Read& read : reads) EXPECT_EQ(unescaped(read.text), read.result) << read.text;
}

TEST(TextHelpers, SplitAndPersonNameGroups) {
  using Parts = std::vector<std::string>;
  // splitString trims spaces at both ends and keeps empty leading and inner parts. It drops a
  // trailing empty part, so "Doe^John=" gives one part, and empty input gives none.
  EXPECT_EQ(splitString("  Doe^John=Ideo  ", '='), (Parts{"Doe^John", "Ideo"}));
  EXPECT_EQ(splitString("Doe^John", '='), (Parts{"Doe^John"}));
  EXPECT_EQ(splitString("A==C", '='), (Parts{"A", "", "C"}));
  EXPECT_EQ(splitString("Doe^John=", '='), (Parts{"Doe^John"}));
  EXPECT_EQ(splitString("=Ideo", '='), (Parts{"", "Ideo"}));
  EXPECT_EQ(splitString("", '='), Parts{});
  struct Row {
    std::string_view groups[3];
    std::string joined;
  };
  const Row rows[] = {
      {{"A", "B", "C"}, "A=B=C"}, {{"A", "", "C"}, "A==C"}, {{"", "X", ""}, "=X"},
      {{"A", "B", ""}, "A=B"},    {{"", "", ""}, ""},
  };
  // Trailing empty groups are dropped but leading and inner ones are kept: {"", "X", ""} joins to
  // "=X", and three empty groups join to "".
  for (const Row& row : rows) EXPECT_EQ(joinPersonNameGroups(row.groups), row.joined);
}

TEST(TextHelpers, WellFormedUtf8) {
  struct Row {
    std::string text;
    bool wellFormed;
  };
  const Row rows[] = {
      {"abc", true},
      {"caf\xC3\xA9", true},
      {"\xE5\xB1\xB1", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},
      {"\xC3\x28", false},
      {"\xC0\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE9t\xE9", false},
      {"a\0b"s, true},
  };
  // The "a\0b"s row is a three-byte std::string and counts as well-formed, so the check covers the
  // whole length rather than stopping at the NUL.
  for (const Row& row : rows) EXPECT_EQ(isWellFormedUtf8(row.text), row.wellFormed) << row.text;
}

TEST(TextHelpers, Base64Values) {
  struct Row {
    std::string_view text;
    int status;
    std::vector<unsigned char> bytes;
  };
  // Spaces and CR LF around or inside the text are skipped. Otherwise a group must be four
  // characters from the standard alphabet, with padding only at the end of the last group.
  const Row rows[] = {
      {"AQID", QV_NORMAL_COMPLETION, {1, 2, 3}},
      {"AQ\r\nI=", QV_NORMAL_COMPLETION, {1, 2}},
      {" AQ== ", QV_NORMAL_COMPLETION, {1}},
      {"AQIDBA==", QV_NORMAL_COMPLETION, {1, 2, 3, 4}},
      {"", QV_NORMAL_COMPLETION, {}},
      {"AQI", QV_INCOMPATIBLE_VALUE, {}},           // incomplete last group
      {"AQIDB", QV_INCOMPATIBLE_VALUE, {}},         // one character past a group
      {"AQ=", QV_INCOMPATIBLE_VALUE, {}},           // pad leaves the group short
      {"A===", QV_INCOMPATIBLE_VALUE, {}},          // pad after one character
      {"====", QV_INCOMPATIBLE_VALUE, {}},          //
      {"AQ==AQID", QV_INCOMPATIBLE_VALUE, {}},      // data after the pad
      {"AQ=I", QV_INCOMPATIBLE_VALUE, {}},          //
      {"AQ-D", QV_INCOMPATIBLE_VALUE, {}},          // URL-safe alphabet
      {"AQ\0D"sv, QV_INCOMPATIBLE_VALUE, {}},       // NUL
      {"AQ\xC3\xA9==", QV_INCOMPATIBLE_VALUE, {}},  // a UTF-8 letter
  };
  for (const Row& row : rows) {
    // The braces give a one-element vector holding 9. Each row expects exactly its decoded bytes,
    // or an empty vector on refusal, so the decoder must replace the contents and clear them when
    // it fails.
    std::vector<unsigned char> bytes{9};
    EXPECT_EQ(decodeBase64Value(row.text, 0x7FE00010, bytes), row.status) << row.text;
    EXPECT_EQ(bytes, row.bytes) << row.text;
  }
  std::string text;
  const unsigned char three[] = {1, 2, 3};
  // Three bytes fill one group exactly, so the encoding needs no padding.
  encodeBase64Value(three, 3, text);
  EXPECT_EQ(text, "AQID");
}

class TextHelpersWithObjects : public qv::test::LibraryFixture {};

TEST_F(TextHelpersWithObjects, CopiesWhileConversionIsOffAndStoresWhatTheSetterFaults) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00080005, "ISO_IR 100"), 1);
  MsgObj* object = QVI_FindMsgObj(id);
  std::string out;
  // With a character set stored and conversion off, both directions copy the bytes unchanged,
  // whether single-byte or multi-byte.
  EXPECT_EQ(convertDcmString(object, "Caf\xE9", out), QV_NORMAL_COMPLETION);
  EXPECT_EQ(out, "Caf\xE9");
  EXPECT_EQ(convertToDcmString(object, "Caf\xC3\xA9", out), QV_NORMAL_COMPLETION);
  EXPECT_EQ(out, "Caf\xC3\xA9");
  // Empty input is refused with QV_NULL_POINTER_PARAMETER rather than giving an empty result.
  EXPECT_EQ(convertDcmString(object, "", out), QV_NULL_POINTER_PARAMETER);
  // A value with a control character the VR does not allow: stored, and
  // counted as set.
  ReaderAttributeRecord record;
  record.tag = 0x00100020;
  const std::string value =
      "a\x01"
      "b";
  EXPECT_EQ(setValueFromText(id, record, &value, true), QV_NORMAL_COMPLETION);
  // A second call, with a null text pointer and false, also adds a value, which is why the count
  // read back is 2.
  EXPECT_EQ(setValueFromText(id, record, nullptr, false), QV_NORMAL_COMPLETION);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id, 0x00100020, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 2);
  QV_Free_Message(&id);
}

}  // namespace

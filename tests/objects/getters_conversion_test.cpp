// What each stored VR gives each data type: values, range checks and the
// statuses of values that cannot be converted.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "getter_fixture.h"
#include "objects/value_retrieval.h"
#include "value_test_support.h"

namespace {

using qv::core::BoolSetting;
using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminator, so a stored text value is exactly its characters:
// "12.5" becomes four bytes.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// The value's bytes in the host's own order, the way append lays a packed binary VR:
// binary<int16_t>(-5) gives two bytes.
template <class T>
Bytes binary(T value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// One row of the table: bytes stored under one VR, the data type asked of QV_Get_Value and the
// status expected; text and number are checked only when that status is QV_NORMAL_COMPLETION.
struct ConversionCase {
  const char* name;
  int vr;
  Bytes stored;
  int dataType;
  int status;
  // Only String rows set this; it is also the length QV_Get_Value must report.
  std::string text = "";  // String results
  // Compared after readNumber has read the buffer back in the type's own width, so 12.5 asked as
  // Int is expected as 12.
  double number = 0;      // number results, in the width of the type
  // Lets gtest name a failing row by its name instead of dumping the byte vector.
  friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

// The number a getter wrote, read back in the width of its type.
double readNumber(int dataType, const unsigned char* buffer) {
  // The argument only fixes the type through decltype; memcpy reads the unaligned unsigned char
  // buffer without casting its pointer.
  auto as = [&](auto sample) {
    decltype(sample) value;
    std::memcpy(&value, buffer, sizeof(value));
    return static_cast<double>(value);
  };
  // Int and LongInt share a four-byte read, as do UInt and ULongInt, so a row of either code is
  // checked against the same width.
  switch (dataType) {
    case Int:
    case LongInt:
      return as(int32_t{});
    case UInt:
    case ULongInt:
      return as(uint32_t{});
    case ShortInt:
      return as(int16_t{});
    case UShortInt:
      return as(uint16_t{});
    case Float:
      return as(float{});
    // Double lands here; String rows and failing rows return before readNumber is called, so no
    // other code reaches it from the test.
    default:
      return as(double{});
  }
}

// "1" and 48 zeros is 49 characters and reads as 1e48; with one more zero, 50 characters, the
// number getters give QV_INCOMPATIBLE_VALUE while String still returns the text whole.
const std::string k49Digits = "1" + std::string(48, '0');
const std::string k50Digits = "1" + std::string(49, '0');

// Worked edges: 65535.0 fits UShortInt but 65535.5 is refused even though cutting toward zero
// would give 65535, and -0.5 is refused as UInt though it would cut to 0, so the range is checked
// on the unrounded number; 5e-400 as Int is out of range rather than zero; 3000000000 fits UInt
// and ULongInt but not Int.
const ConversionCase kCases[] = {
    // Text VRs give their text, and no numbers.
    {"LoAsString", LO, text("Smith^John"), String, QV_NORMAL_COMPLETION, "Smith^John"},
    {"LoAsInt", LO, text("12"), Int, QV_INCOMPATIBLE_VR},
    {"DaAsDouble", DA, text("20240101"), Double, QV_INCOMPATIBLE_VR},
    {"UiAsString", UI, text("1.2.840.10008"), String, QV_NORMAL_COMPLETION, "1.2.840.10008"},
    {"UiAsUInt", UI, text("1"), UInt, QV_INCOMPATIBLE_VR},
    {"LtAsString", LT, text("a\\b"), String, QV_NORMAL_COMPLETION, "a\\b"},
    {"UtAsString", UT, text("free text"), String, QV_NORMAL_COMPLETION, "free text"},
    {"UrAsString", UR, text("http://x/y"), String, QV_NORMAL_COMPLETION, "http://x/y"},
    {"UtAsInt", UT, text("12"), Int, QV_INCOMPATIBLE_VR},
    // DS and IS are read as numbers.
    {"DsAsString", DS, text("12.5"), String, QV_NORMAL_COMPLETION, "12.5"},
    {"DsAsInt", DS, text("12.5"), Int, QV_NORMAL_COMPLETION, "", 12},
    {"DsAsDouble", DS, text("12.5"), Double, QV_NORMAL_COMPLETION, "", 12.5},
    {"DsAsFloat", DS, text("12.5"), Float, QV_NORMAL_COMPLETION, "", 12.5},
    {"DsNegativeAsShortInt", DS, text("-12.5"), ShortInt, QV_NORMAL_COMPLETION, "", -12},
    {"DsAsUShortInt", DS, text("65535.0"), UShortInt, QV_NORMAL_COMPLETION, "", 65535},
    {"DsFractionAboveUShortInt", DS, text("65535.5"), UShortInt, QV_VALUE_OUT_OF_RANGE},
    {"DsAboveInt32AsULongInt", DS, text("3000000000.5"), ULongInt, QV_NORMAL_COMPLETION, "",
     3000000000.0},
    {"DsNegativeAsUInt", DS, text("-0.5"), UInt, QV_VALUE_OUT_OF_RANGE},
    {"DsHugeAsFloat", DS, text("1e40"), Float, QV_VALUE_OUT_OF_RANGE},
    {"DsHugeAsDouble", DS, text("1e40"), Double, QV_NORMAL_COMPLETION, "", 1e40},
    {"DsExponentAsInt", DS, text("-1.5E+2"), Int, QV_NORMAL_COMPLETION, "", -150},
    {"DsBlanksAround", DS, text(" 7 "), Int, QV_NORMAL_COMPLETION, "", 7},
    {"DsNotANumber", DS, text("abc"), Int, QV_INCOMPATIBLE_VALUE},
    {"DsTrailingLetters", DS, text("12abc"), Double, QV_INCOMPATIBLE_VALUE},
    {"DsTwoPoints", DS, text("1.5.2"), Double, QV_INCOMPATIBLE_VALUE},
    {"DsDecimalComma", DS, text("1,5"), Double, QV_INCOMPATIBLE_VALUE},
    {"Ds49Characters", DS, text(k49Digits), Double, QV_NORMAL_COMPLETION, "", 1e48},
    {"Ds50Characters", DS, text(k50Digits), Double, QV_INCOMPATIBLE_VALUE},
    {"Ds50CharactersAsString", DS, text(k50Digits), String, QV_NORMAL_COMPLETION, k50Digits},
    {"DsInfinity", DS, text("inf"), Double, QV_VALUE_OUT_OF_RANGE},
    {"DsOverflow", DS, text("1e999"), Double, QV_VALUE_OUT_OF_RANGE},
    {"DsUnderflow", DS, text("5e-400"), Int, QV_VALUE_OUT_OF_RANGE},
    {"DsNan", DS, text("nan"), Double, QV_VALUE_OUT_OF_RANGE},
    {"IsAboveShortInt", IS, text("40000"), ShortInt, QV_VALUE_OUT_OF_RANGE},
    {"IsAsUShortInt", IS, text("40000"), UShortInt, QV_NORMAL_COMPLETION, "", 40000},
    {"IsSmallestShortInt", IS, text("-32768"), ShortInt, QV_NORMAL_COMPLETION, "", -32768},
    {"IsFractionAsInt", IS, text("12.5"), Int, QV_NORMAL_COMPLETION, "", 12},
    {"IsFractionAsDouble", IS, text("12.5"), Double, QV_NORMAL_COMPLETION, "", 12.5},
    {"IsPlusSign", IS, text("+42"), LongInt, QV_NORMAL_COMPLETION, "", 42},
    {"IsAboveInt32AsUInt", IS, text("3000000000"), UInt, QV_NORMAL_COMPLETION, "", 3000000000.0},
    {"IsAboveInt32AsInt", IS, text("3000000000"), Int, QV_VALUE_OUT_OF_RANGE},
    // Binary values: printed as text, range-checked as numbers.
    {"UlAsInt", UL, binary<uint32_t>(3000000000u), Int, QV_VALUE_OUT_OF_RANGE},
    {"UlAsUInt", UL, binary<uint32_t>(3000000000u), UInt, QV_NORMAL_COMPLETION, "", 3000000000.0},
    {"UlAsString", UL, binary<uint32_t>(3000000000u), String, QV_NORMAL_COMPLETION, "3000000000"},
    {"UlAsDouble", UL, binary<uint32_t>(4294967295u), Double, QV_NORMAL_COMPLETION, "",
     4294967295.0},
    {"SsAsString", SS, binary<int16_t>(-5), String, QV_NORMAL_COMPLETION, "-5"},
    {"SsAsInt", SS, binary<int16_t>(-5), Int, QV_NORMAL_COMPLETION, "", -5},
    {"SsAsUInt", SS, binary<int16_t>(-5), UInt, QV_VALUE_OUT_OF_RANGE},
    {"SsAsUShortInt", SS, binary<int16_t>(-5), UShortInt, QV_VALUE_OUT_OF_RANGE},
    {"UsAsShortInt", US, binary<uint16_t>(65535), ShortInt, QV_VALUE_OUT_OF_RANGE},
    {"UsAsUShortInt", US, binary<uint16_t>(65535), UShortInt, QV_NORMAL_COMPLETION, "", 65535},
    {"UsAsString", US, binary<uint16_t>(65535), String, QV_NORMAL_COMPLETION, "65535"},
    {"SlAsString", SL, binary<int32_t>(INT32_MIN), String, QV_NORMAL_COMPLETION, "-2147483648"},
    {"SlAsInt", SL, binary<int32_t>(INT32_MIN), Int, QV_NORMAL_COMPLETION, "", -2147483648.0},
    {"SlAsULongInt", SL, binary<int32_t>(-1), ULongInt, QV_VALUE_OUT_OF_RANGE},
    {"AtAsUInt", AT, binary<uint32_t>(0x00100020), UInt, QV_NORMAL_COMPLETION, "", 0x00100020},
    {"AtAsString", AT, binary<uint32_t>(0x00100020), String, QV_NORMAL_COMPLETION, "1048608"},
    {"FlAsString", FL, binary<float>(1.5f), String, QV_NORMAL_COMPLETION, "1.5"},
    {"FlSevenDigits", FL, binary<float>(0.1f), String, QV_NORMAL_COMPLETION, "0.1"},
    {"FlAsInt", FL, binary<float>(-2.75f), Int, QV_NORMAL_COMPLETION, "", -2},
    {"FlLargestAsFloat", FL, binary<float>(FLT_MAX), Float, QV_NORMAL_COMPLETION, "", FLT_MAX},
    {"FdAsString", FD, binary<double>(2.5), String, QV_NORMAL_COMPLETION, "2.5"},
    {"FdSixteenDigits", FD, binary<double>(1.0 / 3), String, QV_NORMAL_COMPLETION,
     "0.3333333333333333"},
    {"FdExponentText", FD, binary<double>(1e300), String, QV_NORMAL_COMPLETION, "1e+300"},
    {"FdAsFloatTooLarge", FD, binary<double>(1e300), Float, QV_VALUE_OUT_OF_RANGE},
    {"FdAsDouble", FD, binary<double>(1e300), Double, QV_NORMAL_COMPLETION, "", 1e300},
    {"FdAsIntTooLarge", FD, binary<double>(3e9), Int, QV_VALUE_OUT_OF_RANGE},
    {"FdAsULongInt", FD, binary<double>(3e9), ULongInt, QV_NORMAL_COMPLETION, "", 3e9},
    {"FdTowardZero", FD, binary<double>(-7.9), Int, QV_NORMAL_COMPLETION, "", -7},
    {"FdNan", FD, binary<double>(NAN), Double, QV_VALUE_OUT_OF_RANGE},
    // UN and the other binary VRs are not converted.
    {"UnAsString", UN, Bytes{1, 2, 3, 4}, String, QV_INCOMPATIBLE_VR},
    {"UnAsInt", UN, Bytes{1, 2, 3, 4}, Int, QV_INCOMPATIBLE_VR},
    {"ObAsString", OB, Bytes{1, 2, 3, 4}, String, QV_INCOMPATIBLE_VR},
    {"OwAsDouble", OW, Bytes{1, 2, 3, 4}, Double, QV_INCOMPATIBLE_VR},
    {"OfAsFloat", OF, Bytes{1, 2, 3, 4}, Float, QV_INCOMPATIBLE_VR},
    {"OdAsUInt", OD, Bytes(8, 0), UInt, QV_INCOMPATIBLE_VR},
    {"OlAsInt", OL, Bytes(4, 0), Int, QV_INCOMPATIBLE_VR},
    // Codes that are no data type.
    {"TypeTen", LO, text("x"), 10, QV_INVALID_DATA_TYPE},
    {"NegativeType", LO, text("x"), -1, QV_INVALID_DATA_TYPE},
};

// Each row runs in a fresh fixture with its own open message, so every row can reuse the same tag.
class Conversion : public qv::test::GetterFixture,
                   public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, GivesValueOrStatus) {
  const ConversionCase& c = GetParam();
  // attribute() creates the tag with the row's VR without asking the dictionary, so any VR can be
  // put under this one private tag.
  constexpr uint32_t kTag = 0x44440010;
  // Text VRs and UN..OF go in as one value, SS..FD as a packed run.
  append(kTag, c.vr, c.stored.data(), c.stored.size());
  unsigned char buffer[256];
  // The 0xAB fill shows a text left without its terminator or a number only partly written.
  std::memset(buffer, 0xAB, sizeof(buffer));
  // A value no getter would report, so the check of the text length proves it was written.
  uint32_t length = 99;
  ASSERT_EQ(QV_Get_Value(id_, kTag, c.dataType, sizeof(buffer), buffer, &length), c.status)
      << QV_Error_Message(c.status);
  // On a failing status nothing in the buffer is checked; OutOfRangeValuesAreWrittenAllTheSame
  // covers what is written then.
  if (c.status != QV_NORMAL_COMPLETION) return;
  if (c.dataType == String) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.text);
    EXPECT_EQ(length, c.text.size());
  } else if (c.dataType == Float) {
    // Floats are compared in float width: FLT_MAX and 12.5 widen to double exactly, and narrowing
    // them back loses nothing.
    EXPECT_FLOAT_EQ(static_cast<float>(readNumber(c.dataType, buffer)),
                    static_cast<float>(c.number));
  } else {
    // Every other type is compared exactly, which holds because each expected number, down to
    // -2147483648.0 and 4294967295.0, is exact in a double.
    EXPECT_EQ(readNumber(c.dataType, buffer), c.number);
  }
}

// The row names become the test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Getters, Conversion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Getters = qv::test::GetterFixture;

// The values of an SQ attribute read as the identifiers of its items, in the order they were
// appended.
TEST_F(Getters, SequenceValuesAreItemIdentifiers) {
  constexpr uint32_t kTag = 0x00081115;
  const int first = appendItem(kTag);
  const int second = appendItem(kTag);
  // firstString calls the first-value getter, so the next-value getter after it lands on the
  // second item.
  EXPECT_EQ(firstString(kTag), std::to_string(first));
  int value = 0;
  EXPECT_EQ(QV_Get_Next_Value_To_Int(id_, kTag, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, second);
  short tooSmall = 0;
  // An identifier beyond the 16 bits of a short.
  TagObj* node = attribute(kTag, SQ);
  const uint32_t savedId = reinterpret_cast<MsgObj*>(node->head->data)->id;
  // 70000 is above 32767, the largest short, so the ShortInt getter must refuse the identifier.
  reinterpret_cast<MsgObj*>(node->head->data)->id = 70000;
  EXPECT_EQ(QV_Get_Value_To_ShortInt(id_, kTag, &tooSmall), QV_VALUE_OUT_OF_RANGE);
  // Restored so the item is found under its real identifier again afterwards.
  reinterpret_cast<MsgObj*>(node->head->data)->id = savedId;
}

// A refused value is still written, cut to the width of the type: 40000 as a short is 40000 -
// 65536 = -25536, and 3000000000 in an int keeps the same 32 bits.
TEST_F(Getters, OutOfRangeValuesAreWrittenAllTheSame) {
  appendText(0x00201000, IS, "40000");
  short narrow = 0;
  EXPECT_EQ(QV_Get_Value_To_ShortInt(id_, 0x00201000, &narrow), QV_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(narrow, static_cast<short>(40000 - 65536));
  appendNumber<uint32_t>(0x00201001, UL, 3000000000u);
  int wide = 0;
  EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00201001, &wide), QV_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(static_cast<uint32_t>(wide), 3000000000u);
}

TEST_F(Getters, DecimalCommaOnRequest) {
  appendText(0x00181050, DS, "12.5");
  appendNumber<float>(0x00181051, FL, 1.5f);
  appendNumber<double>(0x00181052, FD, 2.5);
  appendText(0x00181053, LO, "1.5");
  EXPECT_EQ(firstString(0x00181052), "2.5");
  // Until this setting is on, FD text uses a point ("2.5" above).
  setBool(BoolSetting::RETURN_COMMA_IN_DS_FL_FD_STRINGS, true);
  EXPECT_EQ(firstString(0x00181050), "12,5");
  EXPECT_EQ(firstString(0x00181051), "1,5");
  EXPECT_EQ(firstString(0x00181052), "2,5");
  EXPECT_EQ(firstString(0x00181053), "1.5");  // other VRs keep their text
  double number = 0;
  // The comma only affects the text; the number getter still parses the stored "12.5".
  EXPECT_EQ(QV_Get_Value_To_Double(id_, 0x00181050, &number), QV_NORMAL_COMPLETION);
  EXPECT_EQ(number, 12.5);
}

TEST_F(Getters, NumbersIgnoreTheProcessLocale) {
  appendText(0x00181050, DS, "12.5");
  appendNumber<double>(0x00181052, FD, 2.5);
  appendNumber<float>(0x00181051, FL, 0.25f);
  // The locale is switched after the values are stored, so only reading and printing run under it;
  // the test is skipped where the locale cannot be set.
  qv::test::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  double number = 0;
  EXPECT_EQ(QV_Get_Value_To_Double(id_, 0x00181050, &number), QV_NORMAL_COMPLETION);
  EXPECT_EQ(number, 12.5);
  int integer = 0;
  EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00181050, &integer), QV_NORMAL_COMPLETION);
  EXPECT_EQ(integer, 12);
  EXPECT_EQ(firstString(0x00181052), "2.5");
  EXPECT_EQ(firstString(0x00181051), "0.25");
}

// The size counts the terminator: with 5 the getter writes "0123" plus '\0', with 1 only '\0', and
// 11 holds all ten characters; firstString's buffer has one spare '#' byte past the size given.
TEST_F(Getters, TextsCutToTheBuffer) {
  appendText(0x00100010, PN, "0123456789");
  int status = 0;
  EXPECT_EQ(firstString(0x00100010, 5, &status), "0123");
  EXPECT_EQ(status, QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(firstString(0x00100010, 1, &status), "");
  EXPECT_EQ(status, QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(firstString(0x00100010, 11, &status), "0123456789");
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  // A buffer of no bytes is not written at all.
  char untouched = '#';
  // With size 0 the getter reports QV_BUFFER_TOO_SMALL and leaves even the first byte alone.
  EXPECT_EQ(QV_Get_Value_To_String(id_, 0x00100010, 0, &untouched), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(untouched, '#');
  // QV_Get_Value gives the length of a text that fits only.
  char buffer[5];
  // 7 is a value the getter would not report; the expected 0 proves it clears the length when the
  // text does not fit.
  uint32_t length = 7;
  EXPECT_EQ(QV_Get_Value(id_, 0x00100010, String, sizeof(buffer), buffer, &length),
            QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 0u);
}

// The width of the asked type is checked first: a Double needs 8 bytes, so a 4-byte buffer is
// refused, and the length reports 8, even for the unknown message 12345.
TEST_F(Getters, GenericGetterChecksWidthAndRawType) {
  appendText(0x00100010, PN, "Smith");
  const unsigned char bytes[] = {1, 2, 3};
  append(0x00091010, OB, bytes, sizeof(bytes));
  unsigned char buffer[16] = {};
  uint32_t length = 99;
  // The buffer is checked before the object is looked for.
  EXPECT_EQ(QV_Get_Value(12345, 0x00100010, Double, 4, buffer, &length), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);
  // A ShortInt needs 2 bytes.
  EXPECT_EQ(QV_Get_Value(id_, 0x00100010, ShortInt, 1, buffer, &length), QV_BUFFER_TOO_SMALL);
  // RawValue is refused by the next-value getter, while the first-value getter copies the whole
  // three-byte OB value.
  EXPECT_EQ(QV_Get_Next_Value(id_, 0x00091010, RawValue, sizeof(buffer), buffer, &length),
            QV_INCOMPATIBLE_VR);
  EXPECT_EQ(QV_Get_Value(id_, 0x00091010, RawValue, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(buffer, bytes, 3), 0);
  // 12 is no data type code.
  EXPECT_EQ(QV_Get_Value(id_, 0x00100010, 12, sizeof(buffer), buffer, &length),
            QV_INVALID_DATA_TYPE);
  EXPECT_EQ(QV_Get_Value(id_, 0x00100010, Int, sizeof(buffer), buffer, nullptr),
            QV_NULL_POINTER_PARAMETER);
}

// The checks run in this order: message identifier, then the output pointer, then the tag.
TEST_F(Getters, StatusesOfTheLookup) {
  int value = 0;
  EXPECT_EQ(QV_Get_Value_To_Int(9999, 0x00100010, &value), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00100010, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00100010, &value), QV_INVALID_TAG);
  // An attribute with no value at all gives QV_EMPTY_VALUE.
  attribute(0x00100010, PN);
  EXPECT_EQ(QV_Get_Value_To_String(id_, 0x00100010, 8, reinterpret_cast<char*>(&value)),
            QV_EMPTY_VALUE);
  // One value of no bytes gives QV_NULL_VALUE, and the string getter still writes an empty string.
  appendNull(0x00100010, PN);
  char buffer[8] = "x";
  EXPECT_EQ(QV_Get_Value_To_String(id_, 0x00100010, sizeof(buffer), buffer), QV_NULL_VALUE);
  EXPECT_EQ(buffer[0], '\0');
  // A null value in a binary VR is also QV_NULL_VALUE for the number getters.
  appendNull(0x00280010, US);
  EXPECT_EQ(QV_Get_Value_To_Int(id_, 0x00280010, &value), QV_NULL_VALUE);
}

// No fixture, so the library is not started; each getter answers QV_LIBRARY_NOT_INITIALIZED even
// for message 100, which was never opened.
TEST(GettersBeforeStartUp, AnswerNotInitialised) {
  int value = 0;
  char text[4];
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_To_Int(100, 0x00100010, &value), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Next_Value_To_String(100, 0x00100010, 4, text), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Value(100, 0x00100010, Int, 4, &value, &length), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Value_Count(100, 0x00100010, &value), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_Value_Length(100, 0x00100010, 1, &length), QV_LIBRARY_NOT_INITIALIZED);
}

}  // namespace

namespace {

using RoundTrip = qv::test::GetterFixture;

// Values stored by the public setters read back through the public getters.
TEST_F(RoundTrip, SettersThenGetters) {
  // A value whose check fails is stored all the same and reads back as set.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00080020, "2024"), QV_INVALID_LENGTH_FOR_VR);
  EXPECT_EQ(firstString(0x00080020), "2024");
  ASSERT_EQ(QV_Set_Value_From_Double(id_, 0x00181050, 2.5), QV_NORMAL_COMPLETION);  // DS
  double number = 0;
  EXPECT_EQ(QV_Get_Value_To_Double(id_, 0x00181050, &number), QV_NORMAL_COMPLETION);
  EXPECT_EQ(number, 2.5);
  // Each next-value setter appends one value, so the attribute holds 512, 513 and 514 in that
  // order.
  for (unsigned short v : {512, 513, 514}) {
    ASSERT_EQ(QV_Set_Next_Value_From_UShortInt(id_, 0x00280010, v), QV_NORMAL_COMPLETION);
  }
  unsigned short rows = 0;
  EXPECT_EQ(QV_Get_Value_To_UShortInt(id_, 0x00280010, &rows), QV_NORMAL_COMPLETION);
  EXPECT_EQ(rows, 512);
  // The first-value getter just above set the cursor, so the next value is 513.
  EXPECT_EQ(QV_Get_Next_Value_To_UShortInt(id_, 0x00280010, &rows), QV_NORMAL_COMPLETION);
  EXPECT_EQ(rows, 513);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id_, 0x00280010, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 3);
  const unsigned char pixels[] = {1, 2, 3, 4, 5, 6};
  // The 6 bytes come back whole through QV_Get_Value_To_Buffer into an 8-byte buffer, with length
  // 6.
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x7FE00010, pixels, sizeof(pixels)),
            QV_NORMAL_COMPLETION);
  unsigned char back[8];
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x7FE00010, sizeof(back), back, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, sizeof(pixels));
  EXPECT_EQ(std::memcmp(back, pixels, sizeof(pixels)), 0);
  // After the null setter the count reports QV_NULL_VALUE.
  ASSERT_EQ(QV_Set_Value_To_NULL(id_, 0x00100010), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Value_Count(id_, 0x00100010, &count), QV_NULL_VALUE);
}

}  // namespace

// FL and FD values printed as text read back to the very same bits, in the
// fewest digits that do so.
struct RoundTripCase {
  // One row: a value, its VR and the text it must print as.
  const char* name;
  int vr;
  // A float widens to double exactly, so narrowing it back in the test gives the very same float.
  double value;  // an FL row holds a float
  const char* text;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

// The texts are the shortest that read back to the same bits: 1.0f/3 needs 8 digits ("0.33333334")
// while the float sum 0.1f + 0.2f prints as "0.3", but the double sum 0.1 + 0.2 needs 17
// ("0.30000000000000004"); exponents use at least two digits, as in "1.6777216e+07".
const RoundTripCase kRoundTrips[] = {
    {"FlTenth", FL, 0.1f, "0.1"},
    {"FlThird", FL, 1.0f / 3, "0.33333334"},
    {"FlSumOfTenths", FL, 0.1f + 0.2f, "0.3"},
    {"FlMaximum", FL, FLT_MAX, "3.4028235e+38"},
    {"FlSmallestNormal", FL, FLT_MIN, "1.1754944e-38"},
    {"FlDenormal", FL, 1.4e-45f, "1e-45"},
    {"FlNegativeZero", FL, -0.0f, "-0"},
    {"FlLargeInteger", FL, 16777216.0f, "1.6777216e+07"},
    {"FlPi", FL, 3.14159265358979f, "3.1415927"},
    {"FdTenth", FD, 0.1, "0.1"},
    {"FdThird", FD, 1.0 / 3, "0.3333333333333333"},
    {"FdSeventeenDigits", FD, 0.1 + 0.2, "0.30000000000000004"},
    {"FdLarge", FD, 1e308, "1e+308"},
    {"FdMaximum", FD, DBL_MAX, "1.7976931348623157e+308"},
    {"FdSmallestNormal", FD, DBL_MIN, "2.2250738585072014e-308"},
    {"FdDenormal", FD, 4.9406564584124654e-324, "5e-324"},
    {"FdNegativeZero", FD, -0.0, "-0"},
    {"FdSixteenDigitInteger", FD, 9007199254740991.0, "9.007199254740991e+15"},
    {"FdPi", FD, 3.141592653589793, "3.141592653589793"},
};

// Each row runs in a fresh fixture, so the two tags are reused.
class FloatRoundTrip : public qv::test::GetterFixture,
                       public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FloatRoundTrip, TextReadsBackToTheSameBits) {
  const RoundTripCase& c = GetParam();
  constexpr uint32_t kSource = 0x44440010;
  constexpr uint32_t kCopy = 0x44440012;
  // Used only by FL rows.
  const float single = static_cast<float>(c.value);
  const Bytes stored = c.vr == FL ? binary<float>(single) : binary<double>(c.value);
  // The source is laid as binary, as the stream decoder would, so the printed text comes from
  // stored bits.
  append(kSource, c.vr, stored.data(), stored.size());
  const std::string printed = firstString(kSource);
  EXPECT_EQ(printed, c.text);
  // Appended first so that kCopy exists with the row's VR before the string setter writes the
  // printed text to it.
  append(kCopy, c.vr, stored.data(), stored.size());
  ASSERT_EQ(QV_Set_Value_From_String(id_, kCopy, printed.c_str()), QV_NORMAL_COMPLETION);
  // 8 bytes hold a double; only the stored size (4 for FL, 8 for FD) is compared.
  unsigned char buffer[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Value(id_, kCopy, c.vr == FL ? Float : Double, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::memcmp(buffer, stored.data(), stored.size()), 0) << printed;
}

INSTANTIATE_TEST_SUITE_P(Getters, FloatRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Infinities and NaN print as the words "inf", "-inf" and "nan", without an error status.
TEST_F(Getters, FloatsThatAreNoNumberPrintAsWords) {
  appendNumber<float>(0x44440010, FL, INFINITY);
  appendNumber<double>(0x44440012, FD, -INFINITY);
  appendNumber<double>(0x44440014, FD, NAN);
  EXPECT_EQ(firstString(0x44440010), "inf");
  EXPECT_EQ(firstString(0x44440012), "-inf");
  EXPECT_EQ(firstString(0x44440014), "nan");
}

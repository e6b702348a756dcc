// Conversion of set values into the bytes of a VR: every data type into every
// kind of VR, the range rules of 32-bit LongInt, the padding rule of texts,
// the item step of sequences, and independence from the process locale.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "objects/value_conversion.h"
#include "value_test_support.h"

namespace {

using qv::core::BoolSetting;
using qv::dictionary::kConversionWorkAreaBytes;

// Expected bytes in host (little-endian) order.
template <class T>
std::string bytesOf(T value) {
  // Copies the value's object representation byte for byte, so the expected bytes follow the
  // host's order, as the comment above notes.
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}
// These wrappers fix the width before bytesOf: an argument is first converted to the named type,
// so u16(12) gives two bytes and s16(-1) gives two 0xFF bytes.
std::string u16(uint16_t v) {
  return bytesOf(v);
}
std::string s16(int16_t v) {
  return bytesOf(v);
}
std::string u32(uint32_t v) {
  return bytesOf(v);
}
std::string s32(int32_t v) {
  return bytesOf(v);
}
std::string f32(float v) {
  return bytesOf(v);
}
std::string f64(double v) {
  return bytesOf(v);
}

// One row. Only the field that matches type is read by convert and describe.
struct ConversionCase {
  int type;  // DataTypeCode
  int vr;
  std::string text;  // String
  // Holds the raw bits. convert cuts them through uint32_t or uint16_t, so 4294967295 arrives as
  // Int -1 and 0xFFFB as ShortInt -5.
  int64_t integer;   // Int .. ULongInt (the bits of the type's width)
  double real;       // Float, Double
  int status;
  // Compared only when both the expected and the returned status are normal completion.
  std::string expected;  // the converted bytes when status is 1
};

// Row builders that keep each table row on one line. The fields a row doesn't use are left zero or
// empty.
ConversionCase S(int vr, std::string text, int status, std::string expected = {}) {
  return {String, vr, std::move(text), 0, 0.0, status, std::move(expected)};
}
ConversionCase N(int type, int vr, int64_t value, int status, std::string expected = {}) {
  return {type, vr, {}, value, 0.0, status, std::move(expected)};
}
ConversionCase R(int type, int vr, double value, int status, std::string expected = {}) {
  return {type, vr, {}, 0, value, status, std::move(expected)};
}

constexpr int kOk = QV_NORMAL_COMPLETION;
constexpr int kBadValue = QV_INVALID_VALUE_FOR_VR;
constexpr int kRange = QV_VALUE_OUT_OF_RANGE;
constexpr int kVR = QV_INCOMPATIBLE_VR;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Integer rows contrast the families. Int, UInt, ShortInt and UShortInt are cut to the target
// width: Int 70000 into US gives 70000 - 65536 = 4464, and UShortInt 65535 into SL, FL or FD is
// read as -1. LongInt and ULongInt are range-checked into SS and US: LongInt 65536 into US is
// kRange, and ULongInt 4294967295 into SS is -1, which fits. Wherever a row expects the code kVR,
// the conversion is refused with it.
std::vector<ConversionCase> conversionTable() {
  // String rows into binary numbers must be whole decimals with optional leading blanks, and a
  // trailing blank is refused: "1048592" into AT is 0x00100010, 1048576 + 16. Double into IS
  // rounds ties to even, so 2.5 gives "2" and 3.5 gives "4". Double into SS refuses 2.5 as kRange,
  // while 1e300 into FL is stored as infinity rather than refused. DS text keeps at most 14
  // significant digits for a double and 6 for a float.
  return {
      // String into the text VRs: as given.
      S(LO, "ABC", kOk, "ABC"),
      S(AE, " STORE ", kOk, " STORE "),
      S(DS, "1.5", kOk, "1.5"),
      S(IS, "12", kOk, "12"),
      S(UT, "  text  ", kOk, "  text  "),
      S(UI, "1.2.3", kOk, "1.2.3"),
      S(LO, "", kBadValue),
      // String into SS, US, AT, SL, UL: a decimal number the VR holds;
      // one outside its range is refused, never wrapped.
      S(US, "12", kOk, u16(12)),
      S(US, "12 ", kBadValue),
      S(US, " \t12", kOk, u16(12)),
      S(US, "+12", kOk, u16(12)),
      S(US, "65535", kOk, u16(65535)),
      S(US, "-1", kRange),
      S(US, "65536", kRange),
      S(US, "70000", kRange),
      S(US, "99999999999", kRange),
      S(US, "", kBadValue),
      S(US, "-", kBadValue),
      S(US, "   ", kBadValue),
      S(US, "1.5", kBadValue),
      S(US, "0x10", kBadValue),
      S(SS, "-32768", kOk, s16(-32768)),
      S(SS, "32767", kOk, s16(32767)),
      S(SS, "-1", kOk, s16(-1)),
      S(SS, "-32769", kRange),
      S(SS, "40000", kRange),
      S(UL, "4294967295", kOk, u32(4294967295u)),
      S(UL, "0", kOk, u32(0)),
      S(UL, "4294967296", kRange),
      S(UL, "99999999999999999999999", kRange),
      S(UL, "-1", kRange),
      S(UL, "-4294967295", kRange),
      S(SL, "-1", kOk, s32(-1)),
      S(SL, "-2147483648", kOk, s32(INT32_MIN)),
      S(SL, "2147483647", kOk, s32(INT32_MAX)),
      S(SL, "2147483648", kRange),
      S(SL, "-2147483649", kRange),
      S(AT, "1048592", kOk, u32(0x00100010)),
      S(AT, "4294967296", kRange),
      S(AT, "-1", kRange),
      // String into FL and FD.
      S(FD, "1.5", kOk, f64(1.5)),
      S(FD, " -0.25e2", kOk, f64(-25.0)),
      S(FD, "1e-300", kOk, f64(1e-300)),
      S(FD, "1e-400", kRange),
      S(FD, "1e400", kRange),
      S(FD, "-1e400", kRange),
      S(FD, "0.0", kOk, f64(0.0)),
      S(FD, "1,5", kBadValue),
      S(FD, "1.5 ", kBadValue),
      S(FD, "1.5.", kBadValue),
      S(FD, ".", kBadValue),
      S(FD, "abc", kBadValue),
      S(FL, "1.5", kOk, f32(1.5f)),
      S(FL, "0", kOk, f32(0.0f)),
      S(FL, "3.5e38", kRange),
      S(FL, "-3.5e38", kRange),
      S(FL, "1e-39", kOk, f32(1e-39f)),  // subnormal
      S(FL, "1e-46", kRange),            // underflows to zero
      S(FL, "3.4e38", kOk, f32(3.4e38f)),
      // String into SQ: an item identifier, which must name an item.
      S(SQ, "abc", kBadValue),
      S(SQ, "12x", kBadValue),
      S(SQ, "2000000000", kBadValue),
      // The binary VRs are never converted.
      S(OB, "1", kVR),
      S(OW, "1", kVR),
      S(OL, "1", kVR),
      S(OD, "1", kVR),
      S(OF, "1", kVR),
      S(UN, "1", kVR),

      // Int and UInt.
      N(Int, LO, 5, kVR),
      N(UInt, UI, 5, kVR),
      N(Int, DS, -5, kOk, "-5"),
      N(UInt, DS, 4294967295u, kOk, "4294967295"),
      N(Int, DS, 4294967295u, kOk, "-1"),
      N(Int, IS, 0x80000000u, kOk, "-2147483648"),
      N(UInt, IS, 0x80000000u, kOk, "2147483648"),
      N(Int, US, 70000, kOk, u16(4464)),
      N(Int, SS, 4294967295u, kOk, s16(-1)),
      N(UInt, US, 4294967295u, kOk, u16(65535)),
      N(UInt, AT, 0x00100010, kOk, u32(0x00100010)),
      N(Int, SL, 4294967295u, kOk, s32(-1)),
      N(UInt, UL, 4294967295u, kOk, u32(4294967295u)),
      N(UInt, FL, 4294967295u, kOk, f32(-1.0f)),
      N(UInt, FD, 4294967295u, kOk, f64(-1.0)),
      N(Int, FD, 7, kOk, f64(7.0)),
      N(Int, SQ, 99999, kBadValue),
      N(Int, OB, 1, kVR),
      N(UInt, UN, 1, kVR),

      // ShortInt and UShortInt.
      N(ShortInt, LO, 5, kVR),
      N(ShortInt, DS, 0xFFFB, kOk, "-5"),
      N(UShortInt, DS, 65535, kOk, "65535"),
      N(ShortInt, IS, 0x8000, kOk, "-32768"),
      N(UShortInt, IS, 0x8000, kOk, "32768"),
      N(ShortInt, SS, 0xFFFF, kOk, s16(-1)),
      N(UShortInt, US, 65535, kOk, u16(65535)),
      N(UShortInt, SL, 65535, kOk, s32(-1)),
      N(UShortInt, UL, 65535, kOk, u32(65535)),
      N(ShortInt, SL, 0xFFFF, kOk, s32(-1)),
      N(ShortInt, UL, 0xFFFF, kOk, u32(65535)),
      N(ShortInt, AT, 16, kVR),
      N(UShortInt, FL, 65535, kOk, f32(-1.0f)),
      N(UShortInt, FD, 65535, kOk, f64(-1.0)),
      N(ShortInt, FD, 300, kOk, f64(300.0)),
      N(ShortInt, OW, 1, kVR),

      // LongInt and ULongInt: 32 bits, range checked into SS and US.
      N(LongInt, LO, 5, kVR),
      N(LongInt, DS, 0xFFFFFFF9u, kOk, "-7"),
      N(ULongInt, DS, 4294967295u, kOk, "4294967295"),
      N(LongInt, IS, 0x80000000u, kOk, "-2147483648"),
      N(ULongInt, SS, 4294967295u, kOk, s16(-1)),
      N(ULongInt, US, 4294967295u, kRange),
      N(LongInt, SS, 32767, kOk, s16(32767)),
      N(LongInt, SS, 32768, kRange),
      N(LongInt, SS, 0xFFFF8000u, kOk, s16(-32768)),
      N(LongInt, SS, 0xFFFF7FFFu, kRange),
      N(LongInt, US, 65535, kOk, u16(65535)),
      N(LongInt, US, 65536, kRange),
      N(LongInt, US, 0xFFFFFFFFu, kRange),
      N(ULongInt, AT, 0x7FE00010, kOk, u32(0x7FE00010)),
      N(LongInt, SL, 0x80000000u, kOk, u32(0x80000000u)),
      N(ULongInt, UL, 4294967295u, kOk, u32(4294967295u)),
      N(ULongInt, FL, 4294967295u, kOk, f32(-1.0f)),
      N(LongInt, FD, 0x80000000u, kOk, f64(-2147483648.0)),
      N(ULongInt, OF, 1, kVR),

      // Float and Double.
      R(Double, LO, 1.0, kVR),
      R(Double, AT, 16.0, kVR),
      R(Double, DS, 0.1, kOk, "0.1"),
      R(Double, DS, 1.0 / 3.0, kOk, "0.33333333333333"),
      R(Double, DS, 123456789.123456789, kOk, "123456789.12346"),
      R(Double, DS, -1e-300, kOk, "-1e-300"),
      R(Double, DS, -1.2345678901234567e-300, kOk, "-1.23456789e-300"),
      R(Double, DS, 1e16, kOk, "1e+16"),
      R(Double, DS, -0.000123456789012345, kOk, "-0.000123456789"),
      R(Double, DS, 0.0, kOk, "0"),
      R(Double, DS, kInf, kRange),
      R(Double, DS, kNaN, kRange),
      R(Float, DS, static_cast<double>(3.14159274f), kOk, "3.14159"),
      R(Float, DS, static_cast<double>(-1.17549435e-38f), kOk, "-1.17549e-38"),
      R(Float, IS, static_cast<double>(3.14159274f), kOk, "3"),
      R(Double, IS, 2.5, kOk, "2"),
      R(Double, IS, 3.5, kOk, "4"),
      R(Double, IS, -2147483648.0, kOk, "-2147483648"),
      R(Double, IS, 2147483647.4, kOk, "2147483647"),
      R(Double, IS, 2147483647.6, kRange),
      R(Double, IS, -2147483648.6, kRange),
      R(Double, IS, 1e300, kRange),
      R(Double, IS, -1e300, kRange),
      R(Double, IS, kInf, kRange),
      R(Double, IS, kNaN, kRange),
      R(Double, SS, 2.5, kRange),
      R(Double, SS, 40000.0, kRange),
      R(Double, SS, -32768.0, kOk, s16(-32768)),
      R(Double, US, 40000.0, kOk, u16(40000)),
      R(Double, US, -1.0, kRange),
      R(Double, US, kNaN, kRange),
      R(Double, SL, -2147483648.0, kOk, s32(INT32_MIN)),
      R(Double, SL, 2147483648.0, kRange),
      R(Double, UL, 4294967295.0, kOk, u32(4294967295u)),
      R(Double, UL, 4294967296.0, kRange),
      R(Double, UL, 1e300, kRange),
      R(Float, US, 65535.0, kOk, u16(65535)),
      R(Float, US, 0.5, kRange),
      R(Double, FL, 1.5, kOk, f32(1.5f)),
      R(Double, FL, 0.1, kOk, f32(0.1f)),
      R(Double, FL, 1e300, kOk, f32(std::numeric_limits<float>::infinity())),
      R(Float, FL, static_cast<double>(0.1f), kOk, f32(0.1f)),
      R(Float, FD, static_cast<double>(0.1f), kOk, f64(static_cast<double>(0.1f))),
      R(Double, FD, -1e-300, kOk, f64(-1e-300)),
      R(Double, SQ, 3e9, kRange),
      R(Double, SQ, -3e9, kRange),
      R(Double, SQ, kNaN, kRange),
      R(Double, SQ, 99999.0, kBadValue),
      R(Float, OD, 1.0, kVR),
  };
}

// Builds the failure label from the field that the row's type reads. Strings are printed
// unescaped.
std::string describe(const ConversionCase& c) {
  std::string text = "type " + std::to_string(c.type) + " into VR " + std::to_string(c.vr) + ": ";
  if (c.type == String) return text + "\"" + c.text + "\"";
  if (c.type == Float || c.type == Double) return text + std::to_string(c.real);
  return text + std::to_string(c.integer);
}

class ValueConversion : public qv::test::ValueFixture {
 protected:
  // Converts as the setters do: the function by data type, a 200-byte work area.
  int convert(MsgObj* object, TagObj* node, const ConversionCase& c, std::string* bytes) {
    // Conversions may write into this stack work area and then set data to their result. For text,
    // data may instead point into the caller's string, as TextPointsIntoTheCallersText checks.
    unsigned char work[kConversionWorkAreaBytes];
    void* data = nullptr;
    uint64_t length = 0;
    int status = 0;
    // Both integer forms are cut through the unsigned type of their width, so every row's value
    // fits the pointer passed to the family's function.
    int32_t i32 = static_cast<int32_t>(static_cast<uint32_t>(c.integer));
    int16_t i16 = static_cast<int16_t>(static_cast<uint16_t>(c.integer));
    float single = static_cast<float>(c.real);
    // Dispatches by data-type family, as the setters do. The type is still passed, so each
    // function can tell the signed member from the unsigned one. QVI_StringToValue takes its
    // out-pointers in the order work, data, length, while the others take size, work, length,
    // data.
    switch (c.type) {
      case String:
        status = QVI_StringToValue(object, node, c.text.c_str(), work, &data, &length);
        break;
      case Int:
      case UInt:
        status = QVI_IntToVR(object, node, &i32, c.type, sizeof work, work, &length, &data);
        break;
      case ShortInt:
      case UShortInt:
        status = QVI_ShortToVR(object, node, &i16, c.type, sizeof work, work, &length, &data);
        break;
      case LongInt:
      case ULongInt:
        status = QVI_LongToVR(object, node, &i32, c.type, sizeof work, work, &length, &data);
        break;
      case Float:
        status = QVI_FloatToVR(object, node, &single, c.type, sizeof work, work, &length, &data);
        break;
      default:
        // Double passes c.real directly. Float needs the narrowed copy above.
        status = QVI_FloatToVR(object, node, &c.real, c.type, sizeof work, work, &length, &data);
        break;
    }
    // For SQ, data is the item object and not bytes (see SequenceValuesAreItems), so nothing is
    // copied.
    if (status == QV_NORMAL_COMPLETION && node->vr != SQ) {
      bytes->assign(static_cast<const char*>(data), length);
    }
    return status;
  }

  void runTable() {
    MsgObj* object = newObject();
    for (const ConversionCase& c : conversionTable()) {
      // A new node for each row, so one row's VR or state can't carry into the next.
      TagObj* node = newNode(0x00091001, c.vr);
      std::string bytes;
      const int status = convert(object, node, c, &bytes);
      EXPECT_EQ(status, c.status) << describe(c);
      // Bytes are compared only when both statuses are normal completion, so a wrong status isn't
      // followed by a second report about bytes that mean nothing.
      if (status == QV_NORMAL_COMPLETION && c.status == QV_NORMAL_COMPLETION) {
        EXPECT_EQ(bytes, c.expected) << describe(c);
      }
    }
  }
};

TEST_F(ValueConversion, EveryDataTypeIntoEveryKindOfVR) {
  runTable();
}

TEST_F(ValueConversion, SameResultsUnderADecimalCommaLocale) {
  qv::test::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  runTable();
}

// A "US or SS" attribute still at its first choice takes the numbers of
// both VRs (its VR is settled from the data set when it is written), and
// nothing beyond them.
TEST_F(ValueConversion, TextIntoUsOrSsTakesEitherSign) {
  // Each text with the status and the 16 bits expected for both VRs: -1024 gives 65536 - 1024 =
  // 0xFC00, and -32768 gives 0x8000.
  const struct {
    const char* text;
    int status;
    uint16_t bits;
  } rows[] = {{"-1024", QV_NORMAL_COMPLETION, 0xFC00},
              {"65535", QV_NORMAL_COMPLETION, 0xFFFF},
              {"-32768", QV_NORMAL_COMPLETION, 0x8000},
              {"-32769", QV_VALUE_OUT_OF_RANGE, 0},
              {"65536", QV_VALUE_OUT_OF_RANGE, 0}};
  for (int vr : {US, SS}) {
    TagObj* node = newNode(0x00280106, vr);  // Smallest Image Pixel Value
    for (const auto& row : rows) {
      unsigned char work[kConversionWorkAreaBytes];
      void* data = nullptr;
      uint64_t length = 0;
      EXPECT_EQ(QVI_StringToValue(nullptr, node, row.text, work, &data, &length), row.status)
          << row.text;
      if (row.status != QV_NORMAL_COMPLETION) continue;
      uint16_t bits = 0;
      // Stops the test before memcpy reads two bytes if the result has any other length.
      ASSERT_EQ(length, 2u);
      std::memcpy(&bits, data, 2);
      EXPECT_EQ(bits, row.bits) << row.text;
    }
  }
}

// The message-information file's numbers are read as generated: 32-bit
// unsigned, cut to 16 bits for SS and US (its SS -1 stands as 65535).
TEST_F(ValueConversion, TemplateTextWrapsAsGenerated) {
  // The UL row gives 4294967295, the largest 32-bit value, rather than the wrapped 0.
  const struct {
    int vr;
    const char* text;
    std::string expected;
  } rows[] = {{SS, "65535", s16(-1)},
              {US, "-1", u16(65535)},
              {US, "70000", u16(4464)},
              {UL, "4294967296", u32(4294967295u)}};
  for (const auto& row : rows) {
    TagObj* node = newNode(0x00281041, row.vr);
    unsigned char work[kConversionWorkAreaBytes];
    void* data = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(QVI_TemplateTextToValue(node, row.text, work, &data, &length), QV_NORMAL_COMPLETION)
        << row.text;
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), row.expected) << row.text;
    // The same text through the setter path is refused as out of range, so the wrapping belongs
    // only to QVI_TemplateTextToValue.
    EXPECT_EQ(QVI_StringToValue(nullptr, node, row.text, work, &data, &length),
              QV_VALUE_OUT_OF_RANGE)
        << row.text;
  }
}

// A text value is not copied: data is the caller's own pointer, and the length is
// strlen("Doe^John") = 8. The caller's text must therefore outlive any use of data.
TEST_F(ValueConversion, TextPointsIntoTheCallersText) {
  TagObj* node = newNode(0x00100010, PN);
  const char* text = "Doe^John";
  unsigned char work[kConversionWorkAreaBytes];
  void* data = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(QVI_StringToValue(nullptr, node, text, work, &data, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(data, text);
  EXPECT_EQ(length, 8u);
}

struct PaddingCase {
  int vr;
  const char* text;
  bool removePadding;
  const char* expected;
};

TEST_F(ValueConversion, PaddingIsRemovedOnlyWhenAsked) {
  // With removal on, LO, UR, DS and CS lose spaces at both ends, but LT, ST and UT keep leading
  // spaces and lose only trailing ones. CS keeps its inner space. A value made only of spaces,
  // such as LO "   " or SH " ", comes back unchanged rather than empty.
  const PaddingCase cases[] = {
      {LO, "  ABC  ", false, "  ABC  "},
      {LO, "  ABC  ", true, "ABC"},
      {LT, "  ABC  ", true, "  ABC"},
      {ST, "  ABC  ", true, "  ABC"},
      {UT, "  ABC  ", true, "  ABC"},
      {UR, "  x:  ", true, "x:"},
      {DS, " 1.5 ", true, "1.5"},
      {LO, "   ", true, "   "},
      {SH, " ", true, " "},
      {CS, "A B ", true, "A B"},
  };
  for (const PaddingCase& c : cases) {
    // Each case sets the setting itself, so the result doesn't depend on the order of the cases.
    setBool(BoolSetting::REMOVE_PADDING_CHARS, c.removePadding);
    TagObj* node = newNode(0x00100020, c.vr);
    unsigned char work[kConversionWorkAreaBytes];
    void* data = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(QVI_StringToValue(nullptr, node, c.text, work, &data, &length), QV_NORMAL_COMPLETION);
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), c.expected)
        << "VR " << c.vr << " \"" << c.text << "\" padding " << c.removePadding;
  }
}

// Null node, null text and null length pointers are refused. Each family's function refuses a data
// type from another family with QV_INVALID_DATA_TYPE. One byte of work area can't hold the two
// bytes of a US.
TEST_F(ValueConversion, ArgumentsAndDataTypesAreChecked) {
  TagObj* node = newNode(0x00280010, US);
  unsigned char work[kConversionWorkAreaBytes];
  void* data = nullptr;
  uint64_t length = 0;
  int32_t value = 1;
  EXPECT_EQ(QVI_StringToValue(nullptr, nullptr, "1", work, &data, &length),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QVI_StringToValue(nullptr, node, nullptr, work, &data, &length),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QVI_IntToVR(nullptr, node, &value, Int, sizeof work, work, nullptr, &data),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QVI_IntToVR(nullptr, node, &value, LongInt, sizeof work, work, &length, &data),
            QV_INVALID_DATA_TYPE);
  EXPECT_EQ(QVI_ShortToVR(nullptr, node, &value, Int, sizeof work, work, &length, &data),
            QV_INVALID_DATA_TYPE);
  EXPECT_EQ(QVI_LongToVR(nullptr, node, &value, Float, sizeof work, work, &length, &data),
            QV_INVALID_DATA_TYPE);
  EXPECT_EQ(QVI_FloatToVR(nullptr, node, &value, Int, sizeof work, work, &length, &data),
            QV_INVALID_DATA_TYPE);
  // A work area too small for the converted bytes.
  EXPECT_EQ(QVI_IntToVR(nullptr, node, &value, Int, 1, work, &length, &data), QV_BUFFER_TOO_SMALL);
  node->vr = 31;  // no VR
  EXPECT_EQ(QVI_IntToVR(nullptr, node, &value, Int, sizeof work, work, &length, &data),
            QV_INCOMPATIBLE_VR);
}

// A sequence value is an item, named by its identifier in any data type.
// The conversion only finds it: the item's reference and parent are taken
// when the value is stored, so a refused value leaves the item untouched.
TEST_F(ValueConversion, SequenceValuesAreItems) {
  // For each data-type code from String through Double, a new item is created and its id is given
  // in that type's form. The conversion must return the item itself, as data, with length 1.
  MsgObj* object = newObject();
  TagObj* node = newNode(0x00081115, SQ);
  for (int type = String; type <= Double; ++type) {
    MsgObj* item = newObject(kItemObject);
    const int32_t id = static_cast<int32_t>(item->id);
    // The id fills the text and real fields, so each branch below reads it in its own form.
    ConversionCase input{type, SQ, std::to_string(id), id, static_cast<double>(id), 1, {}};
    unsigned char work[kConversionWorkAreaBytes];
    void* data = nullptr;
    uint64_t length = 0;
    int status = 0;
    const int16_t id16 = static_cast<int16_t>(id);
    const float single = static_cast<float>(id);
    switch (type) {
      case String:
        status = QVI_StringToValue(object, node, input.text.c_str(), work, &data, &length);
        break;
      case Int:
      case UInt:
        status = QVI_IntToVR(object, node, &id, type, sizeof work, work, &length, &data);
        break;
      case ShortInt:
      case UShortInt:
        status = QVI_ShortToVR(object, node, &id16, type, sizeof work, work, &length, &data);
        break;
      case LongInt:
      case ULongInt:
        status = QVI_LongToVR(object, node, &id, type, sizeof work, work, &length, &data);
        break;
      case Float:
        status = QVI_FloatToVR(object, node, &single, type, sizeof work, work, &length, &data);
        break;
      default:
        status = QVI_FloatToVR(object, node, &input.real, type, sizeof work, work, &length, &data);
        break;
    }
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << "type " << type;
    EXPECT_EQ(data, item) << "type " << type;
    EXPECT_EQ(length, 1u);
    // A reference count of 0 and a parent of -1 show that the conversion found the item without
    // attaching it.
    EXPECT_EQ(item->refCount, 0);
    EXPECT_EQ(item->parentId, -1);
  }
  // A message is no item.
  MsgObj* message = newObject(kMessageObject);
  // A message's id is refused both as Int and as text, just as SQ "abc" is in the table.
  const int32_t messageId = static_cast<int32_t>(message->id);
  unsigned char work[kConversionWorkAreaBytes];
  void* data = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(QVI_IntToVR(object, node, &messageId, Int, sizeof work, work, &length, &data),
            QV_INVALID_VALUE_FOR_VR);
  const std::string text = std::to_string(messageId);
  EXPECT_EQ(QVI_StringToValue(object, node, text.c_str(), work, &data, &length),
            QV_INVALID_VALUE_FOR_VR);
}

}  // namespace

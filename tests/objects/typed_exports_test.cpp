// The typed setters and getters of every number type, called through their
// own exports: each width's limits set and read back, values the VR or the
// type cannot hold, several values through the next-value exports, on a
// public attribute and on a private one of a creator's block.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

// Where a case's values go: a public tag, or the creator's private element.
struct Target {
  // Message id passed to every export.
  int id;
  // Selects the private exports, which address the value by creator, group and element byte
  // instead of by tag.
  bool isPrivate;
  uint32_t tag;
  const char* creator;
  uint16_t group;
  uint8_t elementByte;
};

// One number type's exports, with the value carried as a double (every
// value of these types is one).
struct Api {
  const char* name;
  std::function<int(const Target&, double)> set;
  std::function<int(const Target&, double)> setNext;
  std::function<int(const Target&, double*)> get;
  std::function<int(const Target&, double*)> getNext;
};

// Wraps the eight exports of one type into four calls that take a Target and a double; the value
// is cast to T for setting, and read into a zero-initialised T before being widened back to
// double, so a failed read yields 0.
template <class T>
Api makeApi(const char* name, StatusCode (*set)(int, uint32_t, T),
            StatusCode (*setNext)(int, uint32_t, T), StatusCode (*get)(int, uint32_t, T*),
            StatusCode (*getNext)(int, uint32_t, T*),
            StatusCode (*pSet)(int, const char*, uint16_t, uint8_t, T),
            StatusCode (*pSetNext)(int, const char*, uint16_t, uint8_t, T),
            StatusCode (*pGet)(int, const char*, uint16_t, uint8_t, T*),
            StatusCode (*pGetNext)(int, const char*, uint16_t, uint8_t, T*)) {
  auto setter = [](auto publicForm, auto privateForm) {
    return [=](const Target& t, double value) -> int {
      // Casting a double outside T's range to an integer type is undefined, so each case only
      // passes values that T can hold; range errors come from the VR, not from this cast.
      const T typed = static_cast<T>(value);
      return t.isPrivate ? privateForm(t.id, t.creator, t.group, t.elementByte, typed)
                         : publicForm(t.id, t.tag, typed);
    };
  };
  auto getter = [](auto publicForm, auto privateForm) {
    return [=](const Target& t, double* value) -> int {
      T typed{};
      const int status = t.isPrivate ? privateForm(t.id, t.creator, t.group, t.elementByte, &typed)
                                     : publicForm(t.id, t.tag, &typed);
      *value = static_cast<double>(typed);
      return status;
    };
  };
  return Api{name, setter(set, pSet), setter(setNext, pSetNext), getter(get, pGet),
             getter(getNext, pGetNext)};
}

// Each number type's public and private exports; LongInt and ULongInt are bound to the 32-bit
// types.
const Api kShortInt = makeApi<short>(
    "ShortInt", QV_Set_Value_From_ShortInt, QV_Set_Next_Value_From_ShortInt,
    QV_Get_Value_To_ShortInt, QV_Get_Next_Value_To_ShortInt, QV_Set_pValue_From_ShortInt,
    QV_Set_Next_pValue_From_ShortInt, QV_Get_pValue_To_ShortInt, QV_Get_Next_pValue_To_ShortInt);
const Api kUShortInt = makeApi<unsigned short>(
    "UShortInt", QV_Set_Value_From_UShortInt, QV_Set_Next_Value_From_UShortInt,
    QV_Get_Value_To_UShortInt, QV_Get_Next_Value_To_UShortInt, QV_Set_pValue_From_UShortInt,
    QV_Set_Next_pValue_From_UShortInt, QV_Get_pValue_To_UShortInt, QV_Get_Next_pValue_To_UShortInt);
const Api kInt =
    makeApi<int>("Int", QV_Set_Value_From_Int, QV_Set_Next_Value_From_Int, QV_Get_Value_To_Int,
                 QV_Get_Next_Value_To_Int, QV_Set_pValue_From_Int, QV_Set_Next_pValue_From_Int,
                 QV_Get_pValue_To_Int, QV_Get_Next_pValue_To_Int);
const Api kUInt = makeApi<unsigned int>("UInt", QV_Set_Value_From_UInt, QV_Set_Next_Value_From_UInt,
                                        QV_Get_Value_To_UInt, QV_Get_Next_Value_To_UInt,
                                        QV_Set_pValue_From_UInt, QV_Set_Next_pValue_From_UInt,
                                        QV_Get_pValue_To_UInt, QV_Get_Next_pValue_To_UInt);
const Api kLongInt = makeApi<int32_t>(
    "LongInt", QV_Set_Value_From_LongInt, QV_Set_Next_Value_From_LongInt, QV_Get_Value_To_LongInt,
    QV_Get_Next_Value_To_LongInt, QV_Set_pValue_From_LongInt, QV_Set_Next_pValue_From_LongInt,
    QV_Get_pValue_To_LongInt, QV_Get_Next_pValue_To_LongInt);
const Api kULongInt = makeApi<uint32_t>(
    "ULongInt", QV_Set_Value_From_ULongInt, QV_Set_Next_Value_From_ULongInt,
    QV_Get_Value_To_ULongInt, QV_Get_Next_Value_To_ULongInt, QV_Set_pValue_From_ULongInt,
    QV_Set_Next_pValue_From_ULongInt, QV_Get_pValue_To_ULongInt, QV_Get_Next_pValue_To_ULongInt);
const Api kFloat = makeApi<float>("Float", QV_Set_Value_From_Float, QV_Set_Next_Value_From_Float,
                                  QV_Get_Value_To_Float, QV_Get_Next_Value_To_Float,
                                  QV_Set_pValue_From_Float, QV_Set_Next_pValue_From_Float,
                                  QV_Get_pValue_To_Float, QV_Get_Next_pValue_To_Float);
const Api kDouble = makeApi<double>(
    "Double", QV_Set_Value_From_Double, QV_Set_Next_Value_From_Double, QV_Get_Value_To_Double,
    QV_Get_Next_Value_To_Double, QV_Set_pValue_From_Double, QV_Set_Next_pValue_From_Double,
    QV_Get_pValue_To_Double, QV_Get_Next_pValue_To_Double);

// A multi-valued public attribute of each VR the cases use.
uint32_t publicTag(int vr) {
  // Every VR used by the cases needs a tag here; any other VR records a failure and returns tag 0.
  switch (vr) {
    case SS:
      return 0x00289503;  // Vertices of the Region
    case US:
      return 0x00181310;  // Acquisition Matrix
    case SL:
      return 0x0040A162;  // Rational Numerator Value
    case UL:
      return 0x00081161;  // Simple Frame List
    case FL:
      return 0x00186060;  // R Wave Time Vector
    case FD:
      return 0x00189079;  // Inversion Times
    case DS:
      return 0x00082130;  // Event Elapsed Time(s)
    case IS:
      return 0x00081160;  // Referenced Frame Number
    default:
      ADD_FAILURE() << "no public tag for VR " << vr;
      return 0;
  }
}

constexpr int kOk = QV_NORMAL_COMPLETION;
constexpr int kRange = QV_VALUE_OUT_OF_RANGE;

// The expected status of one read and, when it is kOk, the expected value.
struct Read {
  int status;
  double value = 0;  // checked when status is kOk
};

struct Case {
  const char* name;
  const Api* setApi;
  int vr;
  // The first value goes through the first-value setter and every later value through the
  // next-value setter.
  std::vector<double> values;  // the first set, the others appended
  // Only the last set may fail; this is its expected status.
  int lastSetStatus;           // the others must succeed
  const Api* readApi;
  std::vector<Read> reads;  // first, then next values; then no more
  // Makes gtest print the case name instead of the bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

std::vector<Read> same(const std::vector<double>& values) {
  std::vector<Read> reads;
  for (double v : values) reads.push_back({kOk, v});
  return reads;
}

// The same type sets and reads, and every value comes back unchanged with kOk.
Case roundTrip(const char* name, const Api& api, int vr, std::vector<double> values) {
  return Case{name, &api, vr, values, kOk, &api, same(values)};
}

// A refused case lists one read less than its values, because the refused value must not be
// stored.
const Case kCases[] = {
    // Each type's limits, into the VR of its width and into DS or IS texts.
    roundTrip("ShortIntLimitsOnSS", kShortInt, SS, {-32768, 32767, 0}),
    roundTrip("ShortIntLimitsOnIS", kShortInt, IS, {-32768, 32767}),
    roundTrip("UShortIntLimitsOnUS", kUShortInt, US, {0, 65535, 1}),
    roundTrip("UShortIntLimitsOnDS", kUShortInt, DS, {0, 65535}),
    roundTrip("IntLimitsOnSL", kInt, SL, {-2147483648.0, 2147483647.0, -1}),
    roundTrip("IntLimitsOnIS", kInt, IS, {-2147483648.0, 2147483647.0}),
    roundTrip("UIntLimitsOnUL", kUInt, UL, {0, 4294967295.0, 2147483648.0}),
    roundTrip("UIntOnIS", kUInt, IS, {0, 2147483647.0}),
    roundTrip("UIntLimitsOnDS", kUInt, DS, {0, 4294967295.0}),
    roundTrip("LongIntLimitsOnSL", kLongInt, SL, {-2147483648.0, 2147483647.0}),
    roundTrip("LongIntLimitsOnDS", kLongInt, DS, {-2147483648.0, 2147483647.0}),
    roundTrip("LongIntSsRangeOnSS", kLongInt, SS, {-32768, 32767}),
    roundTrip("ULongIntLimitsOnUL", kULongInt, UL, {0, 4294967295.0}),
    roundTrip("ULongIntUsRangeOnUS", kULongInt, US, {0, 65535}),
    roundTrip("ULongIntLimitsOnDS", kULongInt, DS, {4294967295.0}),
    roundTrip("FloatLimitsOnFL", kFloat, FL, {-FLT_MAX, FLT_MAX, FLT_MIN, 0.25}),
    roundTrip("FloatOnFD", kFloat, FD, {FLT_MAX, -0.5}),
    roundTrip("FloatWholeNumbersOnSS", kFloat, SS, {-32768, 32767}),
    roundTrip("DoubleLimitsOnFD", kDouble, FD, {-DBL_MAX, DBL_MAX, DBL_MIN}),
    roundTrip("DoubleOnDS", kDouble, DS, {0.1, -2.5e-7, 12345.5}),
    roundTrip("DoubleWholeNumbersOnUL", kDouble, UL, {0, 4294967295.0}),
    roundTrip("DoubleWholeNumbersOnSL", kDouble, SL, {-2147483648.0, 2147483647.0}),
    // One type set, another read.
    {"ShortIntOnSLReadAsInt", &kShortInt, SL, {-1}, kOk, &kInt, {{kOk, -1}}},
    {"UShortIntOnULReadAsUInt", &kUShortInt, UL, {65535}, kOk, &kUInt, {{kOk, 65535}}},
    {"IntOnFDReadAsDouble", &kInt, FD, {-7}, kOk, &kDouble, {{kOk, -7}}},
    {"DoubleOnISReadAsLongInt", &kDouble, IS, {12.4}, kOk, &kLongInt, {{kOk, 12}}},
    {"FloatOnDSReadAsFloat", &kFloat, DS, {3.14159274f}, kOk, &kDouble, {{kOk, 3.14159}}},
    {"FdReadAsIntTowardZero", &kDouble, FD, {-7.9}, kOk, &kInt, {{kOk, -7}}},
    // Values the VR cannot hold are refused and not stored.
    {"LongIntAboveSS", &kLongInt, SS, {1, 32768}, kRange, &kLongInt, {{kOk, 1}}},
    {"LongIntBelowSS", &kLongInt, SS, {-32769}, kRange, &kLongInt, {}},
    {"ULongIntAboveUS", &kULongInt, US, {2, 65536}, kRange, &kULongInt, {{kOk, 2}}},
    {"DoubleFractionOnSS", &kDouble, SS, {2.5}, kRange, &kDouble, {}},
    {"DoubleAboveUL", &kDouble, UL, {4294967296.0}, kRange, &kDouble, {}},
    {"DoubleNegativeOnUL", &kDouble, UL, {3, -1}, kRange, &kDouble, {{kOk, 3}}},
    {"FloatAboveSL", &kFloat, SL, {1e10f}, kRange, &kFloat, {}},
    {"FloatFractionOnUS", &kFloat, US, {0.5f}, kRange, &kFloat, {}},
    // Values the type asked for cannot hold: out of range, value by value.
    {"SsReadAsUShortInt", &kShortInt, SS, {1, -1}, kOk, &kUShortInt, {{kOk, 1}, {kRange}}},
    {"UsReadAsShortInt",
     &kUShortInt,
     US,
     {32767, 32768},
     kOk,
     &kShortInt,
     {{kOk, 32767}, {kRange}}},
    {"SlReadAsUInt", &kInt, SL, {-1, 5}, kOk, &kUInt, {{kRange}, {kOk, 5}}},
    {"SlReadAsULongInt", &kLongInt, SL, {-1}, kOk, &kULongInt, {{kRange}}},
    {"UlReadAsInt", &kUInt, UL, {2147483648.0}, kOk, &kInt, {{kRange}}},
    {"UlReadAsLongInt",
     &kULongInt,
     UL,
     {2147483647.0, 2147483648.0},
     kOk,
     &kLongInt,
     {{kOk, 2147483647.0}, {kRange}}},
    {"UlReadAsShortInt", &kUInt, UL, {32768}, kOk, &kShortInt, {{kRange}}},
    {"UlReadAsUShortInt",
     &kULongInt,
     UL,
     {65535, 65536},
     kOk,
     &kUShortInt,
     {{kOk, 65535}, {kRange}}},
    {"FdReadAsFloat",
     &kDouble,
     FD,
     {1e300, -1e300, 1},
     kOk,
     &kFloat,
     {{kRange}, {kRange}, {kOk, 1}}},
    {"DsReadAsLongInt", &kULongInt, DS, {2147483648.0}, kOk, &kLongInt, {{kRange}}},
    {"DsReadAsUInt", &kDouble, DS, {-0.5}, kOk, &kUInt, {{kRange}}},
};

enum class Where { Public, Private };

// Every case runs twice, once on a public tag and once on a private element.
class TypedExports : public qv::test::LibraryFixture,
                     public ::testing::WithParamInterface<std::tuple<Case, Where>> {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }

  // For the private form, adds the creator's block at group 0x0029 and element byte 0x20 with the
  // case's VR; EXPECT is used because the function returns a value.
  Target target(int vr) {
    if (std::get<1>(GetParam()) == Where::Public) {
      return Target{id_, false, publicTag(vr), nullptr, 0, 0};
    }
    constexpr const char* kCreator = "TYPED VALUES";
    EXPECT_EQ(QV_Add_Private_Block(id_, kCreator, 0x0029), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Add_Private_Attribute(id_, kCreator, 0x0029, 0x20, vr), QV_NORMAL_COMPLETION);
    return Target{id_, true, 0, kCreator, 0x0029, 0x20};
  }

  // A failing count export counts as 0, which matches cases where nothing was stored.
  int count(const Target& t) {
    int values = -1;
    const int status = t.isPrivate
                           ? QV_Get_pValue_Count(t.id, t.creator, t.group, t.elementByte, &values)
                           : QV_Get_Value_Count(t.id, t.tag, &values);
    return status == QV_NORMAL_COMPLETION ? values : 0;
  }

  int id_ = -1;
};

TEST_P(TypedExports, SetAndReadBack) {
  const Case& c = std::get<0>(GetParam());
  const Target t = target(c.vr);
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    // Every value except the last must be accepted; the last gets the case's status.
    const int expected = i + 1 == c.values.size() ? c.lastSetStatus : kOk;
    const int status = i == 0 ? c.setApi->set(t, c.values[i]) : c.setApi->setNext(t, c.values[i]);
    ASSERT_EQ(status, expected) << c.setApi->name << " value " << i << ": "
                                << QV_Error_Message(status);
  }
  // The stored count must equal the expected reads, so a refused value was not added.
  ASSERT_EQ(count(t), static_cast<int>(c.reads.size()));
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    double value = 0;
    const int status = i == 0 ? c.readApi->get(t, &value) : c.readApi->getNext(t, &value);
    EXPECT_EQ(status, c.reads[i].status) << c.readApi->name << " value " << i;
    // Values are compared only when both the actual and expected status are kOk; a range failure
    // leaves nothing to compare.
    if (status == kOk && c.reads[i].status == kOk) {
      // Results read as float have float precision, so they are compared as floats.
      if (c.readApi == &kFloat) {
        EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(c.reads[i].value));
      } else {
        EXPECT_DOUBLE_EQ(value, c.reads[i].value) << c.readApi->name << " value " << i;
      }
    }
  }
  // Cases with no reads stored nothing, and their first value is the refused one, so setting it
  // again below would fail.
  if (c.reads.empty()) return;
  double past = 0;
  EXPECT_EQ(c.readApi->getNext(t, &past), QV_NO_MORE_VALUES);
  // A first-value setter replaces every value; the next-value getter then
  // starts again at it.
  ASSERT_EQ(c.setApi->set(t, c.values.front()), kOk);
  EXPECT_EQ(count(t), 1);
  // The restart shows in the status: for SlReadAsUInt the first value -1 again gives kRange.
  EXPECT_EQ(c.readApi->getNext(t, &past), c.reads.front().status);
}

INSTANTIATE_TEST_SUITE_P(Typed, TypedExports,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Where::Public, Where::Private)),
                         [](const auto& info) {
                           // The test name is the case name followed by Public or Private.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Where::Public ? "Public" : "Private");
                         });

using TypedExportStatuses = qv::test::LibraryFixture;

// The statuses every typed export shares: no object, no attribute, no
// block, a text VR, and a NULL out pointer.
TEST_F(TypedExportStatuses, LookupFailures) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  const Api* apis[] = {&kShortInt, &kUShortInt, &kInt,   &kUInt,
                       &kLongInt,  &kULongInt,  &kFloat, &kDouble};
  ASSERT_EQ(QV_Add_Private_Block(id, "TYPED VALUES", 0x0029), QV_NORMAL_COMPLETION);
  // A private LO attribute gives a text VR in the private form.
  ASSERT_EQ(QV_Add_Private_Attribute(id, "TYPED VALUES", 0x0029, 0x30, LO), QV_NORMAL_COMPLETION);
  for (const Api* api : apis) {
    SCOPED_TRACE(api->name);
    double value = 0;
    // Id 99999 is not an open object, so both setting and getting fail on the id.
    const Target unknownObject{99999, false, 0x00280010, nullptr, 0, 0};
    EXPECT_EQ(api->set(unknownObject, 1), QV_INVALID_MESSAGE_ID);
    EXPECT_EQ(api->get(unknownObject, &value), QV_INVALID_MESSAGE_ID);
    const Target absent{id, false, 0x00280011, nullptr, 0, 0};
    // Tag 0x00280011 is not in the object, so reads fail with QV_INVALID_TAG.
    EXPECT_EQ(api->get(absent, &value), QV_INVALID_TAG);
    EXPECT_EQ(api->getNext(absent, &value), QV_INVALID_TAG);
    // Patient's Name has a text VR, so no number setter accepts it.
    const Target text{id, false, 0x00100010, nullptr, 0, 0};
    EXPECT_EQ(api->set(text, 1), QV_INCOMPATIBLE_VR);
    EXPECT_EQ(api->setNext(text, 1), QV_INCOMPATIBLE_VR);
    // No block has this creator, so every form reports QV_INVALID_PRIVATE_CODE.
    const Target noBlock{id, true, 0, "NOBODY", 0x0029, 0x10};
    EXPECT_EQ(api->set(noBlock, 1), QV_INVALID_PRIVATE_CODE);
    EXPECT_EQ(api->setNext(noBlock, 1), QV_INVALID_PRIVATE_CODE);
    EXPECT_EQ(api->get(noBlock, &value), QV_INVALID_PRIVATE_CODE);
    EXPECT_EQ(api->getNext(noBlock, &value), QV_INVALID_PRIVATE_CODE);
    // The block exists but element 0x31 does not: the setter reports QV_INVALID_PRIVATE_CODE while
    // the getter reports QV_INVALID_TAG.
    const Target noAttribute{id, true, 0, "TYPED VALUES", 0x0029, 0x31};
    EXPECT_EQ(api->set(noAttribute, 1), QV_INVALID_PRIVATE_CODE);
    EXPECT_EQ(api->get(noAttribute, &value), QV_INVALID_TAG);
    const Target privateText{id, true, 0, "TYPED VALUES", 0x0029, 0x30};
    EXPECT_EQ(api->setNext(privateText, 1), QV_INCOMPATIBLE_VR);
  }
  QV_Free_Message(&id);
}

// A null out pointer or a null creator is reported as QV_NULL_POINTER_PARAMETER, even on the
// private attribute that holds no value yet.
TEST_F(TypedExportStatuses, NullOutPointers) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_UShortInt(id, 0x00280010, 1), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(id, "TYPED VALUES", 0x0029), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id, "TYPED VALUES", 0x0029, 0x10, US), QV_NORMAL_COMPLETION);
  const char* c = "TYPED VALUES";
  EXPECT_EQ(QV_Get_Value_To_LongInt(id, 0x00280010, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Next_Value_To_Float(id, 0x00280010, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_pValue_To_Int(id, c, 0x0029, 0x10, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Next_pValue_To_ULongInt(id, c, 0x0029, 0x10, nullptr),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Set_pValue_From_ShortInt(id, nullptr, 0x0029, 0x10, 1), QV_NULL_POINTER_PARAMETER);
  QV_Free_Message(&id);
}

}  // namespace

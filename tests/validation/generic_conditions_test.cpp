// The generic conditions, entry by entry: every table entry bound to one of
// them is asked about an object holding the entry's own value, another
// value, no value at all and a value too long for its fetch.  The cases are
// derived from each entry's function and argument, so the table (generated
// from the same list as the message information) is what is tested.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"
#include "validation/named_conditions.h"
#include "validation_fixture.h"

namespace {

using qv::test::ObjectSet;
using qv::test::setValues;

constexpr uint32_t kContentSequence = 0x0040A730;
constexpr uint32_t kPerFrameGroups = 0x52009230;
constexpr uint32_t kMRImageFrameType = 0x00189226;
constexpr uint32_t kImageType = 0x00080008;
constexpr uint32_t kFrameType = 0x00089007;
constexpr uint32_t kSelectorVR = 0x00720050;
constexpr uint32_t kPixelSpacing = 0x00280030;

// Where a family reads its value, and how it answers when it reads nothing.
enum class Where { Object, Parent, ImageType3, ImageType4, FrameType4, TagList, Checked };
struct Family {
  ValidateFunction function;
  const char* name;
  Where where;
  bool negated;
  int absent;              // answer without the attribute
  std::size_t fetchBytes;  // 0: no text fetch
};

const Family kFamilies[] = {
    {QVI_CondValueIs, "ValueIs", Where::Object, false, 2, 66},
    {QVI_CondValueIsInChain, "ValueIsInChain", Where::Parent, false, 2, 66},
    {QVI_CondValueIsNot, "ValueIsNot", Where::Object, true, 2, 66},
    {QVI_CondValueIsNotInChain, "ValueIsNotInChain", Where::Parent, true, 2, 66},
    {QVI_CondValueIsOneOf, "ValueIsOneOf", Where::Object, false, 2, 66},
    {QVI_CondValueIsOneOfInChain, "ValueIsOneOfInChain", Where::Parent, false, 2, 66},
    {QVI_CondIntValueIs, "IntValueIs", Where::Object, false, 2, 0},
    {QVI_CondIntValueNonZero, "IntValueNonZero", Where::Object, false, 0, 0},
    {QVI_CondIntValueNonZeroInChain, "IntValueNonZeroInChain", Where::Parent, false, 2, 0},
    {QVI_CondHasValue, "HasValue", Where::Object, false, 0, 0},
    {QVI_CondNotPresent, "NotPresent", Where::Object, false, 1, 0},
    {QVI_CondIsYes, "IsYes", Where::Object, false, 2, 20},
    {QVI_CondIsYesInChain, "IsYesInChain", Where::Parent, false, 2, 20},
    {QVI_CondSelectorVRIs, "SelectorVRIs", Where::Parent, false, 2, 20},
    {QVI_CondValuesIncludeTag, "ValuesIncludeTag", Where::TagList, false, 2, 0},
    {QVI_CondImageTypeValue3Is, "ImageTypeValue3Is", Where::ImageType3, false, 2, 20},
    {QVI_CondImageTypeValue4Is, "ImageTypeValue4Is", Where::ImageType4, false, 2, 20},
    {QVI_CondFrameTypeValue4Is, "FrameTypeValue4Is", Where::FrameType4, false, 2, 20},
    {QVI_CondOwnValuePresent, "OwnValuePresent", Where::Checked, false, 0, 0},
};

const Family* familyOf(ValidateFunction function) {
  for (const Family& family : kFamilies) {
    if (family.function == function) return &family;
  }
  return nullptr;
}

std::vector<std::string> split(const char* argument) {
  std::vector<std::string> parts;
  std::stringstream in(argument != nullptr ? argument : "");
  std::string part;
  while (std::getline(in, part, ';')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

uint32_t hexTag(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

int dictionaryVR(uint32_t tag) {
  char name[128];
  int vr = -1;
  short low = 0, high = 0;
  if (QV_Get_Tags_Dict_Info(tag, name, sizeof name, &vr, &low, &high) != QV_NORMAL_COMPLETION) {
    return LO;
  }
  return vr;
}

// A text that differs from `value` in its last character and keeps its length.
std::string otherThan(std::string value) {
  char& last = value.back();
  if (last >= '0' && last <= '9') {
    last = static_cast<char>('0' + (last - '0' + 1) % 10);
  } else if (last >= 'A' && last <= 'Y') {
    last = static_cast<char>(last + 1);
  } else {
    last = 'A';
  }
  return value;
}

// One question to an entry: the value placed (none: the attribute is
// absent) and the answer expected.
struct Case {
  std::string what;
  std::optional<std::string> value;
  int expected;
};

class GenericConditions : public qv::test::ShippedLibrary {
 protected:
  // Places `value` where the family reads it and returns the object the
  // condition is asked about.  For the presence families a value of "*"
  // stands for "a value of the attribute's own VR".
  int place(ObjectSet& objects, const Family& family, uint32_t tag,
            const std::optional<std::string>& value) {
    const int top = objects.emptyMessage();
    switch (family.where) {
      case Where::Object:
      case Where::Checked:
        if (value) placeValue(top, tag, *value);
        return top;
      case Where::Parent: {
        if (value) placeValue(top, tag, *value);
        return ObjectSet::itemIn(top, kContentSequence);
      }
      case Where::TagList:
        if (value) {
          for (const std::string& part : split(value->c_str())) {
            EXPECT_EQ(QV_Set_Next_Value_From_ULongInt(top, tag, hexTag(part)),
                      QV_NORMAL_COMPLETION);
          }
        }
        return top;
      case Where::ImageType3:
      case Where::ImageType4: {
        if (value) setValues(top, kImageType, *value);
        return ObjectSet::itemIn(top, kContentSequence);
      }
      case Where::FrameType4: {
        const int frame = ObjectSet::itemIn(top, kPerFrameGroups);
        const int frameType = ObjectSet::itemIn(frame, kMRImageFrameType);
        if (value) setValues(frameType, kFrameType, *value);
        return frame;
      }
    }
    return top;
  }

  static void placeValue(int id, uint32_t tag, const std::string& value) {
    if (value != "*") {
      setValues(id, tag, value);
      return;
    }
    const int vr = dictionaryVR(tag);
    if (vr == SQ) {
      ObjectSet::itemIn(id, tag);
    } else if (vr == AT) {
      EXPECT_EQ(QV_Set_Value_From_ULongInt(id, tag, 0x00100010), QV_NORMAL_COMPLETION);
    } else if (vr == OB || vr == OW || vr == UN || vr == OL || vr == OD || vr == OF) {
      const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      EXPECT_EQ(QV_Set_Value_From_Buffer(id, tag, bytes, sizeof bytes), QV_NORMAL_COMPLETION);
    } else {
      setValues(id, tag, "1");
    }
  }

  // The questions for one entry, from its family and argument.
  static std::vector<Case> casesFor(const Family& family, const char* argument, uint32_t* tag) {
    const std::vector<std::string> parts = split(argument);
    std::vector<Case> cases;
    auto expect = [&](int plain) { return family.negated ? 1 - plain : plain; };
    const std::string tooLong(family.fetchBytes, 'A');
    *tag = 0;
    switch (family.where) {
      case Where::Object:
      case Where::Parent:
        *tag = family.function == QVI_CondSelectorVRIs ? kSelectorVR : hexTag(parts.at(0));
        break;
      case Where::Checked:
        *tag = kPixelSpacing;
        break;
      case Where::TagList:
        *tag = hexTag(parts.at(0));
        break;
      default:
        break;
    }
    const ValidateFunction f = family.function;
    if (f == QVI_CondValueIs || f == QVI_CondValueIsInChain || f == QVI_CondValueIsNot ||
        f == QVI_CondValueIsNotInChain) {
      cases.push_back({"own value", parts.at(1), expect(1)});
      cases.push_back({"another value", otherThan(parts.at(1)), expect(0)});
    } else if (f == QVI_CondValueIsOneOf || f == QVI_CondValueIsOneOfInChain) {
      std::string other = parts.at(1);
      for (std::size_t i = 1; i < parts.size(); ++i) {
        cases.push_back({"listed value " + parts[i], parts[i], 1});
      }
      do other = otherThan(other);
      while (std::find(parts.begin() + 1, parts.end(), other) != parts.end());
      cases.push_back({"another value", other, 0});
    } else if (f == QVI_CondIntValueIs) {
      const int number = std::stoi(parts.at(1));
      cases.push_back({"own value", std::to_string(number), 1});
      cases.push_back({"another value", std::to_string(number + 1), 0});
    } else if (f == QVI_CondIntValueNonZero || f == QVI_CondIntValueNonZeroInChain) {
      cases.push_back({"non-zero value", "7", 1});
      cases.push_back({"zero", "0", 0});
    } else if (f == QVI_CondHasValue) {
      cases.push_back({"a value", "*", 1});
      cases.push_back({"one zero-length value", "", 0});
    } else if (f == QVI_CondNotPresent) {
      cases.push_back({"a value", "*", 0});
      cases.push_back({"one zero-length value", "", 0});
    } else if (f == QVI_CondIsYes || f == QVI_CondIsYesInChain) {
      cases.push_back({"YES", "YES", 1});
      cases.push_back({"NO", "NO", 0});
      cases.push_back({"YES and a space", "YES ", 0});
      cases.push_back({"yes", "yes", 0});
    } else if (f == QVI_CondSelectorVRIs) {
      cases.push_back({"own VR", argument, 1});
      cases.push_back({"another VR", otherThan(argument), 0});
    } else if (f == QVI_CondValuesIncludeTag) {
      cases.push_back({"target second", "00100010;" + parts.at(1), 1});
      cases.push_back({"target missing", "00100010;00100020", 0});
    } else if (f == QVI_CondImageTypeValue3Is || f == QVI_CondImageTypeValue4Is) {
      const std::string head =
          f == QVI_CondImageTypeValue3Is ? "ORIGINAL\\PRIMARY\\" : "ORIGINAL\\PRIMARY\\AXIAL\\";
      for (const std::string& part : parts) cases.push_back({"listed " + part, head + part, 1});
      cases.push_back({"another value", head + "OTHER", 0});
      cases.push_back(
          {"too few values",
           f == QVI_CondImageTypeValue3Is ? "ORIGINAL\\PRIMARY" : "ORIGINAL\\PRIMARY\\AXIAL", 2});
      cases.push_back({"value too long", head + tooLong, 2});
    } else if (f == QVI_CondFrameTypeValue4Is) {
      cases.push_back({"own value", std::string("ORIGINAL\\PRIMARY\\M_SE\\") + argument, 1});
      cases.push_back({"another value", "ORIGINAL\\PRIMARY\\M_SE\\OTHER", 0});
      cases.push_back({"value too long", "ORIGINAL\\PRIMARY\\M_SE\\" + tooLong, 2});
    } else if (f == QVI_CondOwnValuePresent) {
      cases.push_back({"a value", "1\\1", 1});
    }
    cases.push_back({"absent", std::nullopt, family.absent});
    const bool placesWholeText = family.where == Where::Object || family.where == Where::Parent;
    if (family.fetchBytes != 0 && placesWholeText && dictionaryVR(*tag) != US) {
      cases.push_back({"value too long", tooLong, 2});
    }
    return cases;
  }
};

// The entries of the list and those made from the standard's tables alike.
TEST_F(GenericConditions, EveryGenericEntryAnswersForItsOwnValueAnotherValueAndNone) {
  int entries = 0;
  int listed = 0;
  std::string failures;
  for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
    const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
    const Family* family = familyOf(entry.function);
    if (family == nullptr) continue;
    ++entries;
    if (i < kListedValidateFunctionCount) ++listed;
    uint32_t tag = 0;
    for (const Case& c : casesFor(*family, entry.argument, &tag)) {
      ObjectSet objects;
      const int asked = place(objects, *family, tag, c.value);
      const int answer = entry.function(asked, tag, entry.argument);
      if (answer != c.expected) {
        failures += std::string(entry.name) + " (" + family->name + ") " + c.what + ": " +
                    std::to_string(answer) + ", expected " + std::to_string(c.expected) + "\n";
      }
    }
  }
  EXPECT_EQ(listed, 493);
  EXPECT_GT(entries, 900);
  EXPECT_EQ(failures, "");
}

// The rules of the argument grammar, on arguments no entry has.
TEST_F(GenericConditions, ArgumentsWithoutATagOrTooLongCannotBeTold) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  setValues(id, 0x00080060, "MG");
  struct Row {
    ValidateFunction function;
    const char* argument;
    int expected;
  };
  const std::string longArgument = "00080060;" + std::string(300, 'M') + ";MG";
  const Row rows[] = {
      {QVI_CondValueIs, "00080060;MG", 1},
      {QVI_CondValueIs, "00080060;;MG", 1},    // a run of separators counts as one
      {QVI_CondValueIs, "00080060;MG;CT", 1},  // a third part is not read
      {QVI_CondValueIs, "00080060:MG", 2},     // no value part
      {QVI_CondValueIs, "00000000;MG", 2},     // tag 0
      {QVI_CondValueIs, "ZZ;MG", 2},           // no hexadecimal digit
      {QVI_CondValueIs, nullptr, 2},
      {QVI_CondValueIs, longArgument.c_str(), 2},
      {QVI_CondValueIsOneOf, "00080060", 0},  // an empty list
      {QVI_CondValueIsOneOf, "00080060;CT;MG", 1},
      {QVI_CondValueIsOneOf, longArgument.c_str(), 2},
      {QVI_CondHasValue, "", 2},
      {QVI_CondNotPresent, "", 2},
      {QVI_CondIntValueIs, "00080060;X", 2},  // no digit in the number part
      {QVI_CondSelectorVRIs, nullptr, 2},
      {QVI_CondImageTypeValue3Is, longArgument.c_str(), 2},
      {QVI_CondFrameTypeValue4Is, nullptr, 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.function(id, 0, row.argument), row.expected)
        << (row.argument != nullptr ? std::string(row.argument).substr(0, 40) : "(null)");
  }
}

TEST_F(GenericConditions, EdgeCasesOfTheValueFamilies) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  // "0" is a number to compare with; the value 0 matches it.
  setValues(id, 0x00186044, "0");
  EXPECT_EQ(QVI_CondIntValueIs(id, 0, "00186044;0"), 1);
  EXPECT_EQ(QVI_CondIntValueIs(id, 0, "00186044;1"), 0);
  // A single zero-length value: present for NotPresent, no value for HasValue.
  setValues(id, 0x00081140, "");
  EXPECT_EQ(QVI_CondNotPresent(id, 0, "00081140"), 0);
  EXPECT_EQ(QVI_CondHasValue(id, 0, "00081140"), 0);
  // Two zero-length values count as values for both.
  ASSERT_EQ(QV_Set_Value_To_NULL(id, 0x00080060), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Next_Value_To_NULL(id, 0x00080060), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_CondHasValue(id, 0, "00080060"), 1);
  EXPECT_EQ(QVI_CondValueIs(id, 0, "00080060;MG"), 2);
  // Frame Increment Pointer holding the target as its second value.
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id, 0x00280009, 0x00181065), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Next_Value_From_ULongInt(id, 0x00280009, 0x00181063), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_CondValuesIncludeTag(id, 0, "00280009;00181063"), 1);
  EXPECT_EQ(QVI_CondValuesIncludeTag(id, 0, "00280009;00000000"), 2);
  // The chain walk reads the nearest holder: the item's own value first.
  const int item = ObjectSet::itemIn(id, kContentSequence);
  setValues(id, 0x00189361, "YES");
  EXPECT_EQ(QVI_CondIsYesInChain(item, 0, "00189361"), 1);
  setValues(item, 0x00189361, "NO");
  EXPECT_EQ(QVI_CondIsYesInChain(item, 0, "00189361"), 0);
  EXPECT_EQ(QVI_CondIsYes(item, 0, "00189361"), 0);
  EXPECT_EQ(QVI_CondIsYes(ObjectSet::itemIn(id, kContentSequence), 0, "00189361"), 2);
}

// Any value of a multi-valued attribute, a value at a position, and the
// attributes of the objects that enclose an item.
TEST_F(GenericConditions, OtherValuesAndEnclosingObjects) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  setValues(id, 0x00180020, "SE\\IR");
  setValues(id, 0x00541000, "STATIC\\REPROJECTION");
  const int item = ObjectSet::itemIn(id, kContentSequence);
  const int inner = ObjectSet::itemIn(item, kContentSequence);
  setValues(id, 0x00200052, "1.2.3");
  setValues(item, 0x300A0308, "MODULATED");
  setValues(inner, 0x300A0308, "STATIC");
  struct Row {
    ValidateFunction function;
    int asked;
    const char* argument;
    int expected;
  };
  const Row rows[] = {
      {QVI_CondSelectedValueIs, id, "00180020;*;IR", 1},
      {QVI_CondSelectedValueIs, id, "00180020;*;EP;GR", 0},
      {QVI_CondSelectedValueIs, id, "00180021;*;SK", 0},  // absent: does not hold
      {QVI_CondSelectedValueIs, id, "00541000;2;REPROJECTION", 1},
      {QVI_CondSelectedValueIs, id, "00541000;1;REPROJECTION", 0},
      {QVI_CondSelectedValueIs, id, "00541000;3;REPROJECTION", 0},  // no third value
      {QVI_CondSelectedValueIs, id, "00541000;0;REPROJECTION", 2},
      {QVI_CondSelectedValueIs, id, "00180020;*", 2},  // nothing to compare with
      // Above: the parents, nearest first, never the object itself.
      {QVI_CondInEnclosing, inner, "00200052;ABOVE", 1},
      {QVI_CondInEnclosing, id, "00200052;ABOVE", 0},
      {QVI_CondInEnclosing, inner, "300A0308;ABOVE;MODULATED", 1},
      {QVI_CondInEnclosing, item, "300A0308;ABOVE;MODULATED", 0},
      {QVI_CondInEnclosing, inner, "00209222;ABOVE", 0},
      // Root: the top of the chain, the object itself when it has no parent.
      {QVI_CondInEnclosing, inner, "00200052;ROOT", 1},
      {QVI_CondInEnclosing, id, "00200052;ROOT;1.2.3", 1},
      {QVI_CondInEnclosing, inner, "300A0308;ROOT", 0},
      {QVI_CondInEnclosing, inner, "00200052;BELOW", 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.function(row.asked, 0, row.argument), row.expected) << row.argument;
  }
}

// Specific Character Set is needed where a text value that the character
// set governs holds a byte outside the default repertoire, in the object or
// in an item, or an escape.
TEST_F(GenericConditions, ExtendedCharacterSetUsed) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  setValues(id, 0x00100010, "Doe^John");
  setValues(id, 0x00080018, "1.2.3");
  EXPECT_EQ(qv::validation::named::ExtendedCharacterSetUsed(id, 0, nullptr), 0);
  const int item = ObjectSet::itemIn(id, kContentSequence);
  setValues(item, 0x0040A160, "M\xfcller");
  EXPECT_EQ(qv::validation::named::ExtendedCharacterSetUsed(id, 0, nullptr), 1);
  const int other = objects.emptyMessage();
  setValues(other, 0x00100010, "\x1b$B");
  EXPECT_EQ(qv::validation::named::ExtendedCharacterSetUsed(other, 0, nullptr), 1);
}

}  // namespace

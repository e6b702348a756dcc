// The conditions made from the standard's tables: the combining condition
// (entries joined by "&", "|" and "!", left to right, answers as three-valued
// logic), the condition that looks into the items of a sequence, and the
// answers kept for the length of one validation.
#include <gtest/gtest.h>

#include <string>

#include "qv3msg.h"
#include "validation/condition_memo.h"
#include "validation/condition_table.h"
#include "validation_fixture.h"

namespace {

using qv::test::ObjectSet;
using qv::test::setValues;

constexpr uint32_t kModality = 0x00080060;
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kAnatomicRegion = 0x00082218;
constexpr uint32_t kCodeValue = 0x00080100;
constexpr uint32_t kSharedGroups = 0x52009229;
constexpr uint32_t kPerFrameGroups = 0x52009230;
constexpr uint32_t kPixelMeasures = 0x00289110;
constexpr uint32_t kContentSequence = 0x0040A730;

class CombinedConditions : public qv::test::ShippedLibrary {};

struct CombinationRow {
  const char* argument;
  int expected;
};

// On a message holding Modality CT and Patient's Name, without Photometric
// Interpretation: entries that hold (CT, name present), that do not (MG,
// photometric present) and that cannot tell (MONOCHROME2 of an absent
// attribute, the default condition of a condition given in words).
TEST_F(CombinedConditions, AnswersAsThreeValuedLogicLeftToRight) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  setValues(id, kModality, "CT");
  setValues(id, kPatientName, "Doe^John");
  // Entries of the table the rows join, and what each answers here.
  struct Part {
    const char* name;
    int answer;
  };
  const Part parts[] = {
      {"A00080060_IS_MG", 0},           // Modality is CT
      {"A00280004_IS_MONOCHROME2", 2},  // no Photometric Interpretation
      {"NoCondition", 2},               // given in words only
      {"A00280004_NOT_PRESENT", 1},
  };
  for (const Part& part : parts) {
    const ValidateFunctionEntry* entry = QVI_FindValidateFunctionEntry(part.name);
    ASSERT_NE(entry, nullptr) << part.name;
    EXPECT_EQ(QVI_CondCombination(id, 0, part.name), part.answer) << part.name;
  }
  const CombinationRow rows[] = {
      {"1", 1},
      {"0", 0},
      {"2", 2},
      {"!A00080060_IS_MG", 1},
      {"!A00280004_IS_MONOCHROME2", 2},
      // and: does not hold when either does not; holds when both hold.
      {"A00280004_NOT_PRESENT&!A00080060_IS_MG", 1},
      {"A00280004_IS_MONOCHROME2&A00080060_IS_MG", 0},
      {"A00080060_IS_MG&A00280004_IS_MONOCHROME2", 0},
      {"A00280004_NOT_PRESENT&A00280004_IS_MONOCHROME2", 2},
      // or: holds when either holds; does not when neither does.
      {"A00280004_IS_MONOCHROME2|A00280004_NOT_PRESENT", 1},
      {"A00080060_IS_MG|!A00280004_NOT_PRESENT", 0},
      {"A00080060_IS_MG|NoCondition", 2},
      // Left to right without precedence: (1|0)&0 is 0, where 1|(0&0) would
      // be 1; parentheses group.
      {"A00280004_NOT_PRESENT|A00080060_IS_MG&A00080060_IS_MG", 0},
      {"A00280004_NOT_PRESENT|(A00080060_IS_MG&A00080060_IS_MG)", 1},
      {"!(A00080060_IS_MG|A00280004_NOT_PRESENT)", 0},
      {" ( A00280004_NOT_PRESENT & 1 ) ", 1},
      // Texts that do not read cannot tell, whatever their parts answer.
      {"NoSuchEntry", 2},
      {"NoSuchEntry|1", 2},
      {"A00280004_NOT_PRESENT&", 2},
      {"(A00280004_NOT_PRESENT", 2},
      {"A00280004_NOT_PRESENT)", 2},
      {"A00280004_NOT_PRESENT;1", 2},
      {"", 2},
  };
  for (const CombinationRow& row : rows) {
    EXPECT_EQ(QVI_CondCombination(id, 0, row.argument), row.expected) << row.argument;
  }
  EXPECT_EQ(QVI_CondCombination(id, 0, nullptr), 2);
}

// The entries of the table that combine are read once and answer like the
// same text read anew.
TEST_F(CombinedConditions, TableEntriesAnswerLikeTheirText) {
  ObjectSet objects;
  const int ct = objects.emptyMessage();
  setValues(ct, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
  const int sc = objects.emptyMessage();
  setValues(sc, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
  const ValidateFunctionEntry* entry =
      QVI_FindValidateFunctionEntry("NotSecondaryCaptureSOPClass_MBPO");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->function, QVI_CondCombination);
  EXPECT_EQ(entry->function(ct, kModality, entry->argument), 1);
  EXPECT_EQ(entry->function(sc, kModality, entry->argument), 0);
  const std::string copy = entry->argument;  // another address: read anew
  EXPECT_EQ(QVI_CondCombination(ct, kModality, copy.c_str()), 1);
  EXPECT_EQ(QVI_CondCombination(sc, kModality, copy.c_str()), 0);
}

struct ItemRow {
  const char* what;
  const char* argument;
  int expected;
};

// Attributes in the items of a sequence of the object itself, or of the
// object at the top of the chain, in any item or the first one only, with
// or without a value from a list.
TEST_F(CombinedConditions, PresentInItemLooksIntoTheItemsOfASequence) {
  ObjectSet objects;
  const int top = objects.emptyMessage();
  const int region1 = ObjectSet::itemIn(top, kAnatomicRegion);
  setValues(region1, kCodeValue, "T-D1100");
  const int region2 = ObjectSet::itemIn(top, kAnatomicRegion);
  setValues(region2, kCodeValue, "T-04000");
  const int shared = ObjectSet::itemIn(top, kSharedGroups);
  ObjectSet::itemIn(shared, kPixelMeasures);
  ObjectSet::itemIn(top, kPerFrameGroups);  // first frame: nothing
  const int second = ObjectSet::itemIn(top, kPerFrameGroups);
  ObjectSet::itemIn(second, kPixelMeasures);
  const int content = ObjectSet::itemIn(top, kContentSequence);
  const ItemRow rows[] = {
      {"in an item", "00080100;00082218;OBJECT;ANY", 1},
      {"value of the second item", "00080100;00082218;OBJECT;ANY;T-04000", 1},
      {"value of the second item, first asked", "00080100;00082218;OBJECT;FIRST;T-04000", 0},
      {"one of a list", "00080100;00082218;OBJECT;ANY;T-X;T-D1100;T-Y", 1},
      {"no such value", "00080100;00082218;OBJECT;ANY;T-X", 0},
      {"attribute in no item", "00080102;00082218;OBJECT;ANY", 0},
      {"no such sequence", "00080100;00081140;OBJECT;ANY", 0},
      {"shared groups of the root", "00289110;52009229;ROOT;ANY", 1},
      {"per-frame groups, first frame", "00289110;52009230;ROOT;FIRST", 0},
      {"per-frame groups, any frame", "00289110;52009230;ROOT;ANY", 1},
      {"a word it does not know", "00289110;52009229;TOP;ANY", 2},
      {"no sequence part", "00289110", 2},
  };
  for (const ItemRow& row : rows) {
    EXPECT_EQ(QVI_CondPresentInItem(top, 0, row.argument), row.expected) << row.what;
  }
  // ROOT from an item of the object reads the top object's sequences;
  // OBJECT reads the item's own (it has none).
  EXPECT_EQ(QVI_CondPresentInItem(content, 0, "00289110;52009229;ROOT;ANY"), 1);
  EXPECT_EQ(QVI_CondPresentInItem(content, 0, "00080100;00082218;OBJECT;ANY"), 0);
}

// Within one validation an answer about the object alone is asked once and
// kept; the next validation asks again, so a change between the two is seen.
TEST_F(CombinedConditions, KeptAnswersLastOneValidation) {
  ObjectSet objects;
  const int id = objects.emptyMessage();
  setValues(id, kModality, "CT");
  const char* argument = "A00080060_IS_MG|A00280004_NOT_PRESENT";
  {
    const qv::validation::ConditionMemoScope memo;
    EXPECT_EQ(QVI_CondCombination(id, 0, argument), 1);
    const ValidateFunctionEntry* entry = QVI_FindValidateFunctionEntry("A00080060_IS_MG");
    ASSERT_NE(entry, nullptr);
    signed char* kept = qv::validation::conditionMemoSlot(id, entry);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, 0);  // the part asked through the table's entry is kept
    setValues(id, kModality, "MG");
    EXPECT_EQ(*qv::validation::conditionMemoSlot(id, entry), 0);
  }
  EXPECT_EQ(qv::validation::conditionMemoSlot(id, argument), nullptr);
  const qv::validation::ConditionMemoScope next;
  EXPECT_EQ(QVI_CondCombination(id, 0, "A00080060_IS_MG&A00280004_NOT_PRESENT"), 1);
}

}  // namespace

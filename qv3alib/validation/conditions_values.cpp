// Conditions written one by one that test values outside the image-type
// questions: structured-report relationships, presentation states, hanging
// protocols, radiotherapy plans and records, ophthalmic and other modality
// attributes.  Values are read from the validated object itself unless a
// row says otherwise.
//
// Each row answers 0 when it answers neither 1 nor 2; a later value is read
// only when the earlier tests have not decided, unless the row reads both
// first.
#include "objects/attribute_list.h"
#include "objects/records.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"
#include "validation/named_conditions.h"

using qv::validation::answer;
using qv::validation::ArgumentParts;
using qv::validation::chainText;
using qv::validation::holdsValue;
using qv::validation::isPresent;
using qv::validation::kCannotTell;
using qv::validation::kDoesNotHold;
using qv::validation::kHolds;
using qv::validation::objectInt;
using qv::validation::objectText;
using qv::validation::ValueText;

namespace {

using Short = ValueText<qv::validation::kShortTextBytes>;
using Medium = ValueText<qv::validation::kMediumTextBytes>;
using Large = ValueText<qv::validation::kLargeTextBytes>;
using Long = ValueText<qv::validation::kLongTextBytes>;

// Value 1 of `tag` begins with one of `prefixes`; 2 when it cannot be had.
template <class Text = Short>
int valueBeginsWith(int id, uint32_t tag, std::initializer_list<std::string_view> prefixes) {
  Text value;
  // An unreadable value gives 2 rather than 0. The Text buffer type picks which ValueText size is
  // used for the read.
  if (!objectText(id, tag, value)) return kCannotTell;
  return answer(value.beginsWith(prefixes));
}

// Value 1 of `tag` begins with none of `prefixes`; 2 when it cannot be had.
template <class Text = Short>
int valueBeginsWithNone(int id, uint32_t tag, std::initializer_list<std::string_view> prefixes) {
  Text value;
  // When the value can be read this is exactly the negation of valueBeginsWith. The same 2 is
  // returned when it cannot be read.
  if (!objectText(id, tag, value)) return kCannotTell;
  return answer(!value.beginsWith(prefixes));
}

// `absent` is not present (else 0 at once) and value 1 of `tag` begins with
// `prefix`.
int notPresentAndBeginsWith(int id, uint32_t absent, uint32_t tag, std::string_view prefix) {
  // Presence is checked first, so a present `absent` gives 0 without `tag` ever being read, even
  // when `tag` is unreadable.
  if (isPresent(id, absent)) return kDoesNotHold;
  return valueBeginsWith(id, tag, {prefix});
}

// Concept value type TCOORD (exactly) and neither of two attributes holds
// a value.
int tcoordWithout(int id, uint32_t first, uint32_t second) {
  Long valueType;
  // The value is read into a Long buffer and compared with == rather than as a prefix. "TCOORD"
  // alone matches, while a longer text starting with it does not. first and second are tested
  // symmetrically.
  if (!objectText(id, 0x0040A040, valueType)) return kCannotTell;
  return answer(valueType == "TCOORD" && !holdsValue(id, first) && !holdsValue(id, second));
}

// The group of a curve or overlay row: (50xx,eeee) in the repeating group
// of the attribute being checked.
uint32_t inGroupOf(uint32_t checked, uint32_t tag) {
  // The mask keeps only bits 16 to 23 of the checked tag. Example: checked 0x50020010 with tag
  // 0x50000030 gives 0x00020000 | 0x50000030 = 0x50020030.
  return tag | (checked & 0x00FF0000);
}

int ushortOrZero(int id, uint32_t tag) {
  const qv::validation::CursorKeeper keep(id, tag);
  unsigned short value = 0;
  // Any status other than normal completion gives 0, so a missing attribute cannot be told apart
  // from a stored value of 0.
  return QVI_GetMessageValue(1, id, tag, UShortInt, sizeof value, &value) == QV_NORMAL_COMPLETION
             ? value
             : 0;
}

}  // namespace

namespace qv::validation::named {

int A300A0202_IS_NOT_MANUAL_OR_PDR(int id, uint32_t, const char*) {
  // Answers 2 when the value is unreadable. Since this is a prefix test, a value such as
  // "MANUAL_X" also gives 0.
  return valueBeginsWithNone(id, 0x300A0202, {"MANUAL", "PDR"});
}

int A300A02E1_IS_DOUBLE_SIDED_AND_A300A00E1_NON_ZERO_LENGTH(int id, uint32_t, const char*) {
  Short compensator;
  if (!objectText(id, 0x300A02E1, compensator)) return kCannotTell;
  if (!compensator.beginsWith({"DOUBLE_SIDED"})) return kDoesNotHold;
  Short material;
  const qv::validation::CursorKeeper keep(id, 0x300A00E1);
  // Value 1 is read directly here rather than through objectText, so an empty or null status can
  // be told apart from other failures.
  const int status =
      QVI_GetMessageValue(1, id, 0x300A00E1, String, sizeof material.text, material.text);
  // An empty or null material gives 0, any other failure gives 2, and otherwise the answer depends
  // on the text being non-empty.
  if (status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) return kDoesNotHold;
  if (status != QV_NORMAL_COMPLETION) return kCannotTell;
  return answer(!material.view().empty());
}

int A300A00E1_IS_NULL(int id, uint32_t, const char*) {
  uint32_t length = 0;
  // Only the QV_NULL_VALUE status gives 1. Success, even with length 0, and every other status
  // give 0; length itself is never looked at.
  return answer(QV_Get_Value_Length(id, 0x300A00E1, 1, &length) == QV_NULL_VALUE);
}

int A300A00E1_NOT_NULL_AND_A300A02E1_IS_DOUBLE_SIDED(int id, uint32_t, const char*) {
  uint32_t length = 0;
  Short compensator;
  // Both values are read before any decision. Either one failing gives 2, even when the other
  // alone would have settled the answer as 0.
  const bool haveLength = QV_Get_Value_Length(id, 0x300A00E1, 1, &length) == QV_NORMAL_COMPLETION;
  const bool haveCompensator = objectText(id, 0x300A02E1, compensator);
  if (!haveLength || !haveCompensator) return kCannotTell;
  return answer(length > 0 && compensator.beginsWith({"DOUBLE_SIDED"}));
}

int A00186044_IS_0_OR_1(int id, uint32_t, const char*) {
  int value = 0;
  // An unreadable value gives 0 here, not 2.
  return answer(objectInt(id, 0x00186044, &value) && (value == 0 || value == 1));
}

int A00720304_IS_CINE_AND_A00082144_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00082144, 0x00720304, "CINE");
}

int A00720304_IS_CINE_AND_AA00720330_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00720330, 0x00720304, "CINE");
}

int A00720304_IS_TILED_AND_A00720306_OR_00720308_GREATER_THAN_1(int id, uint32_t, const char*) {
  Short layout;
  if (!objectText(id, 0x00720304, layout)) return kCannotTell;
  if (!layout.beginsWith({"TILED"})) return kDoesNotHold;
  // Missing counts read as 0 through ushortOrZero. Example: TILED with counts 1 and 3 gives 1, and
  // TILED with neither count readable gives 0.
  return answer(ushortOrZero(id, 0x00720306) >= 2 || ushortOrZero(id, 0x00720308) >= 2);
}

int A00720034_IS_ABSTRACT_PRIOR_AND_A0072003E_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x0072003E, 0x00720034, "ABSTRACT_PRIOR");
}

int A00720034_IS_ABSTRACT_PRIOR_AND_A0072003C_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x0072003C, 0x00720034, "ABSTRACT_PRIOR");
}

int A00189170_NOT_NONE_OR_REALTIME_AND_A00209250_NOT_PRESENT_OR_TIME_OR_BOTH(int id, uint32_t,
                                                                             const char*) {
  Short technique;
  // An unreadable technique gives 0 here, not 2.
  if (!objectText(id, 0x00189170, technique)) return kDoesNotHold;
  if (technique.beginsWith({"NONE", "REALTIME"})) return kDoesNotHold;
  // When 0x00720038 is not present the row answers 1 without reading 0x00209250.
  if (!isPresent(id, 0x00720038)) return kHolds;
  Short respiratory;  // an unreadable value counts as neither
  return answer(objectText(id, 0x00209250, respiratory) &&
                respiratory.beginsWith({"TIME", "BOTH"}));
}

int A00280002_GREATER_THAN_1(int id, uint32_t, const char*) {
  int samples = 0;
  // An unreadable value gives 2, while a readable 0 or 1 gives 0.
  if (!objectInt(id, 0x00280002, &samples)) return kCannotTell;
  return answer(samples > 1);
}

int A00289001_GREATER_THAN_1(int id, uint32_t, const char*) {
  int value = 0;
  // An unreadable value gives 0.
  return answer(objectInt(id, 0x00289001, &value) && value > 1);
}

int A50000030_IS_CPS_OR_CNTS(int id, uint32_t tag, const char*) {
  // The group comes from the tag being checked, so each repeating group reads its own 0x50xx0030.
  return valueBeginsWith(id, inGroupOf(tag, 0x50000030), {"CPS", "CNTS"});
}

int A50000020_IS_BLDSMPL(int id, uint32_t tag, const char*) {
  return valueBeginsWith(id, inGroupOf(tag, 0x50000020), {"BLDSMPL"});
}

int A00180015_IS_PAIRED_STRUCTURE(int id, uint32_t, const char*) {
  Large part;
  if (!objectText(id, 0x00180015, part)) return kCannotTell;
  // The answer has three tiers: a paired-structure prefix gives 1, a spine or unpaired prefix
  // gives 0, and anything else gives 2. The paired list is tried first.
  if (part.beginsWith({"KNEE", "BREAST", "HIP", "SHOULDER", "ELBOW", "ANKLE", "HAND", "FOOT"})) {
    return kHolds;
  }
  const std::string_view text = part.view();
  // Example: "CSPINE" has substr(1,5) equal to "SPINE". The length check keeps substr in range,
  // and a bare "SPINE" of five characters does not match this test.
  const bool spine = text.size() >= 6 && text.substr(1, 5) == "SPINE";  // characters 2 to 6
  if (spine || part.beginsWith({"SKULL", "COCCYX", "CHEST", "CLAVICLE", "ABDOMEN", "PELVIS"})) {
    return kDoesNotHold;
  }
  return kCannotTell;
}

int A0040A040_REQUIRED(int id, uint32_t, const char*) {
  // Never 0: every other value, and none, cannot be told.
  Short valueType;
  // This is a prefix match, so for example "DATETIME" begins with "DATE" and holds.
  return objectText(id, 0x0040A040, valueType) &&
                 valueType.beginsWith({"TEXT", "NUM", "CODE", "TIME", "DATE", "UIDREF", "PNAME"})
             ? kHolds
             : kCannotTell;
}

int A3004000A_IS_ANY_DEFINED_TERM(int id, uint32_t, const char*) {
  // Because the match is by prefix, "BEAM_SESSION" already matches "BEAM" before its own entry is
  // reached.
  return valueBeginsWith(id, 0x3004000A,
                         {"PLAN", "MULTI_PLAN", "FRACTION", "BEAM", "BRACHY", "FRACTION_SESSION",
                          "BEAM_SESSION", "BRACHY_SESSION", "CONTROL_POINT"});
}

int A00180021_IS_SK_OR_A00180020_IS_NOT_EP(int id, uint32_t, const char*) {
  Short variant;
  if (!objectText(id, 0x00180021, variant)) return kCannotTell;
  // An SK prefix gives 1 without reading 0x00180020. Otherwise the answer is whether 0x00180020
  // does not begin with EP, or 2 when that value is unreadable.
  if (variant.beginsWith({"SK"})) return kHolds;
  return valueBeginsWithNone(id, 0x00180020, {"EP"});
}

int A00120062_IS_YES_AND_A00120063_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00120063, 0x00120062, "YES");
}

int A00120062_IS_YES_AND_A00120064_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00120064, 0x00120062, "YES");
}

int A00280004_IS_MONOCHROME2_AND_A00280101_GT_1(int id, uint32_t, const char*) {
  Short photometric;
  int bitsStored = 0;
  // Both values are read first, so either one failing gives 2.
  const bool havePhotometric = objectText(id, 0x00280004, photometric);
  const bool haveBits = objectInt(id, 0x00280101, &bitsStored);
  if (!havePhotometric || !haveBits) return kCannotTell;
  return answer(photometric.beginsWith({"MONOCHROME2"}) && bitsStored >= 2);
}

int A00280004_IS_NOT_MONOCHROME2_OR_A00480120_IS_PRESENT(int id, uint32_t, const char*) {
  Short photometric;
  if (!objectText(id, 0x00280004, photometric)) return kCannotTell;
  // An unreadable value gives 2. "MONOCHROME1" does not begin with "MONOCHROME2", so it gives 1
  // without 0x00480120 being queried.
  return answer(!photometric.beginsWith({"MONOCHROME2"}) || holdsValue(id, 0x00480120));
}

int A00280004_IS_PALETTE_COLOR_OR_A00089205_IS_COLOR_OR_MIXED(int id, uint32_t, const char*) {
  Large photometric;  // an unreadable one is passed over
  if (objectText(id, 0x00280004, photometric) && photometric.beginsWith({"PALETTE COLOR"})) {
    return kHolds;
  }
  // If the first attribute does not decide, 0x00089205 answers, giving 2 when it is unreadable.
  return valueBeginsWith<Large>(id, 0x00089205, {"COLOR", "MIXED"});
}

int A00181508_IS_CARM_AND_A00189474_YES(int id, uint32_t, const char*) {
  // Never 0: every other case cannot be told.
  Short positioner;
  Short calibrated;
  // The short-circuit means 0x00189474 is read only after the positioner has been read and begins
  // with CARM.
  return objectText(id, 0x00181508, positioner) && positioner.beginsWith({"CARM"}) &&
                 objectText(id, 0x00189474, calibrated) && calibrated.beginsWith({"YES"})
             ? kHolds
             : kCannotTell;
}

int A00080068_IS_FOR_PRESENTATION_AND_A00283010_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00283010, 0x00080068, "FOR PRESENTATION");
}

int A00080068_IS_FOR_PRESENTATION_AND_A00281050_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00281050, 0x00080068, "FOR PRESENTATION");
}

int A00183100_IS_MEASURED_OR_A00080068_IS_FOR_PRESENTATION(int id, uint32_t, const char*) {
  Short motion;
  Short intent;
  const bool haveMotion = objectText(id, 0x00183100, motion);
  // Both values are read before deciding, so either read failing gives 2 even when the other
  // already matches.
  const bool haveIntent = objectText(id, 0x00080068, intent);
  if (!haveMotion || !haveIntent) return kCannotTell;
  return answer(motion.beginsWith({"MEASURED"}) || intent.beginsWith({"FOR PRESENTATION"}));
}

int A0040A040_IS_TCOORD_REF_AND_DATETIME_NEEDED(int id, uint32_t, const char*) {
  Short valueType;
  // This differs from tcoordWithout: it uses a Short buffer and a prefix test instead of an exact
  // Long comparison.
  if (!objectText(id, 0x0040A040, valueType)) return kCannotTell;
  return answer(valueType.beginsWith({"TCOORD"}) && !holdsValue(id, 0x0040A132) &&
                !holdsValue(id, 0x0040A138));
}

int A0040A040_IS_TCOORD_AND_A0040A138_AND_A0040A13A_NOT_PRESENT(int id, uint32_t, const char*) {
  // The arguments are in the opposite order to the name, but tcoordWithout tests them
  // symmetrically, so the answer is the same.
  return tcoordWithout(id, 0x0040A13A, 0x0040A138);
}

int A0040A040_IS_TCOORD_AND_A0040A132_AND_A0040A13A_NOT_PRESENT(int id, uint32_t, const char*) {
  return tcoordWithout(id, 0x0040A132, 0x0040A13A);
}

int A0040A040_IS_TCOORD_AND_A0040A132_AND_A0040A138_NOT_PRESENT(int id, uint32_t, const char*) {
  return tcoordWithout(id, 0x0040A132, 0x0040A138);
}

int A00180022_WHICH_INCLUDE_HEART_GATING(int id, uint32_t, const char*) {
  // Values in turn; the first read that fails ends the search.
  const qv::validation::CursorKeeper keep(id, 0x00180022);
  Short option;
  for (bool first = true;; first = false) {
    // The first pass passes 1 to read value 1, and later passes pass 0 to read the next value. The
    // loop ends only by a return, so with no match the answer is 0 once a read fails after the
    // last value.
    if (QVI_GetMessageValue(first ? 1 : 0, id, 0x00180022, String, sizeof option.text,
                            option.text) != QV_NORMAL_COMPLETION) {
      return kDoesNotHold;
    }
    if (option.beginsWith({"CG", "PPG"})) return kHolds;
  }
}

int A00180020_HAS_VALUES_IR(int id, uint32_t, const char*) {
  // Every value is read; one that cannot be had is passed over.
  TagObj* node = nullptr;
  // A missing attribute gives 0. Otherwise node->count fixes how many reads the loop makes.
  if (QVI_GetMessageAttribute(id, 0x00180020, nullptr, &node) != QV_NORMAL_COMPLETION) {
    return kDoesNotHold;
  }
  const qv::validation::CursorKeeper keep(id, 0x00180020);
  Short sequence;
  for (int n = 1; n <= node->count; ++n) {
    // Only the first read passes 1; every later one passes 0 to move to the next value.
    if (QVI_GetMessageValue(n == 1 ? 1 : 0, id, 0x00180020, String, sizeof sequence.text,
                            sequence.text) == QV_NORMAL_COMPLETION &&
        sequence.beginsWith({"IR"})) {
      return kHolds;
    }
  }
  return kDoesNotHold;
}

int A00541000_VAL2_IS_REPROJECTION(int id, uint32_t, const char*) {
  const qv::validation::CursorKeeper keep(id, 0x00541000);
  Short type;
  (void)QVI_GetMessageValue(1, id, 0x00541000, String, sizeof type.text, type.text);
  if (QVI_GetMessageValue(0, id, 0x00541000, String, sizeof type.text, type.text) !=
      QV_NORMAL_COMPLETION) {
    return kCannotTell;
  }
  return answer(type.beginsWith({"REPROJECTION"}));
}

int A00541000_VAL1_IS_GATED(int id, uint32_t, const char*) {
  return valueBeginsWith(id, 0x00541000, {"GATED"});
}

int A00541000_VAL1_IS_DYNAMIC(int id, uint32_t, const char*) {
  return valueBeginsWith(id, 0x00541000, {"DYNAMIC"});
}

int A00541000_VAL1_IS_GATED_AND_A00181080_IS_Y(int id, uint32_t, const char*) {
  Short type;
  if (!objectText(id, 0x00541000, type)) return kCannotTell;
  if (!type.beginsWith({"GATED"})) return kDoesNotHold;
  Short beatRejection;
  if (!objectText(id, 0x00181080, beatRejection)) return kCannotTell;
  // Only the first character is compared, so both "Y" and "YES" answer 1.
  return answer(beatRejection.text[0] == 'Y');
}

int A00281402_OTHER_THAN_PRIMARY_PVALUES(int id, uint32_t, const char*) {
  // A Medium buffer is used for this attribute's value.
  return valueBeginsWithNone<Medium>(id, 0x00281402, {"PRIMARY_PVALUES"});
}

int A00700230_PRESENT_OR_A00700294_IS_CUTLINE_OR_INFINITELINE(int id, uint32_t, const char*) {
  // If 0x00700230 holds a value the answer is 1 without reading 0x00700294.
  if (holdsValue(id, 0x00700230)) return kHolds;
  return valueBeginsWith<Medium>(id, 0x00700294, {"CUTLINE", "INFINITELINE"});
}

int A00240086_IS_YES_AND_A00240117_IS_YES(int id, uint32_t, const char*) {
  Medium first;
  Medium second;
  const bool haveFirst = objectText(id, 0x00240086, first);
  const bool haveSecond = objectText(id, 0x00240117, second);
  if (!haveFirst || !haveSecond) return kCannotTell;
  return answer(first.beginsWith({"YES"}) && second.beginsWith({"YES"}));
}

int A00221622_IS_YES_AND_A00221624_AND_A00221626_HAVE_NO_VALUE(int id, uint32_t, const char*) {
  Medium measured;
  if (!objectText(id, 0x00221622, measured)) return kCannotTell;
  // Only an unreadable 0x00221622 gives 2. The other two use the present test, so a zero-length
  // value counts as present and gives 0.
  return answer(measured.beginsWith({"YES"}) && !isPresent(id, 0x00221624) &&
                !isPresent(id, 0x00221626));
}

int A0028140F_IS_TABLE_AND_A00281201_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00281201, 0x0028140F, "TABLE");
}

int A0028140F_IS_TABLE_AND_A00281221_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00281221, 0x0028140F, "TABLE");
}

int A00281410_IS_TABLE_AND_A00281204_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00281204, 0x00281410, "TABLE");
}

int A00281410_IS_TABLE_AND_A00281224_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndBeginsWith(id, 0x00281224, 0x00281410, "TABLE");
}

int A00189170_IS_NOT_NONE_OR_BREATH_HOLD(int id, uint32_t, const char*) {
  return valueBeginsWithNone(id, 0x00189170, {"NONE", "BREATH_HOLD"});
}

int A00189170_IS_NOT_NONE_REALTIME_OR_BREATH_HOLD(int id, uint32_t, const char*) {
  return valueBeginsWithNone(id, 0x00189170, {"NONE", "REALTIME", "BREATH_HOLD"});
}

int A00189037_IS_NOT_NONE_OR_REALTIME(int id, uint32_t, const char*) {
  Short contrast;
  // This row reads through chainText rather than objectText; a failed read gives 2.
  if (!chainText(id, 0x00189037, contrast)) return kCannotTell;
  return answer(!contrast.beginsWith({"NONE", "REALTIME"}));
}

int A30100010_IS_YES_AND_A3010000E_IS_NO(int id, uint32_t, const char* argument) {
  // The first attribute is the entry's argument.
  std::optional<ArgumentParts> scratch;
  // parts may refer to scratch, so scratch is declared first and lives for the whole call.
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  Short first;
  // A tag part that parses to 0 gives 2, as does an unreadable value.
  if (tag == 0 || !objectText(id, tag, first)) return kCannotTell;
  // The comparison is exact, so "YES" holds and "YESX" gives 0.
  if (!(first == "YES")) return kDoesNotHold;
  Short second;
  if (!objectText(id, 0x3010000E, second)) return kCannotTell;
  // 0x3010000E is read only after the first value equals YES, and it too is compared exactly.
  return answer(second == "NO");
}

int A300A0638_IS_FULL_AND_A300A060F_IS_YES(int id, uint32_t tag, const char*) {
  // This row delegates to the generic conditions with fixed arguments. Any answer from the first
  // other than kHolds (0 or 2) is returned as is; only after it holds does the second decide.
  const int full = QVI_CondValueIsInChain(id, tag, "300A0638;FULL");
  if (full != kHolds) return full;
  return QVI_CondValueIs(id, tag, "300A060F;YES");
}

}  // namespace qv::validation::named

// The generic conditions: functions that read the attribute to test, and
// the values to compare it with, from their argument ("GGGGEEEE;V1;V2...").
// Comparisons are exact, whole text and case-sensitive.
#include <cstring>
#include <optional>

#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"

using qv::validation::answer;
using qv::validation::ArgumentParts;
using qv::validation::kCannotTell;
using qv::validation::kDoesNotHold;
using qv::validation::kHolds;
using qv::validation::ValueText;

namespace {

// Image Type, whose values 3 and 4 the Image Type value conditions below test; the chain is
// searched for the object that holds it.
constexpr uint32_t kImageTypeTag = 0x00080008;
constexpr uint32_t kFrameTypeTag = 0x00089007;
// Read along the chain by QVI_CondSelectorVRIs, whatever tag the argument names.
constexpr uint32_t kSelectorAttributeVRTag = 0x00720050;

// The decimal number at the start of `text` (sign allowed); false when no
// digit is there.
bool leadingDecimal(std::string_view text, int* number) {
  // Example: "+12abc" stores 12 and returns true; "-" and "abc" return false because no digit
  // follows the optional sign, and *number is then left as it was.
  std::size_t at = 0;
  bool negative = false;
  // A lone leading sign is consumed; negative is set only for '-', so "+" and no sign both give a
  // positive number.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long long value = 0;
  const std::size_t firstDigit = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // The cap stops accumulation, but the loop still consumes every digit, so `at` ends after the
    // whole digit run.
    if (value < 100000000000LL) value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == firstDigit) return false;
  *number = static_cast<int>(negative ? -value : value);
  return true;
}

// Values 1 to `position` of Image Type, read in turn from the object of the
// chain that holds it; the last one read is tested against the list.
int imageTypeValueIs(int objectId, const char* list, int position) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& values = qv::validation::argumentParts(list, scratch);
  // An argument that does not split into usable parts answers 2 without any object being looked
  // up.
  if (!values.usable()) return kCannotTell;
  // The object of the chain that holds Image Type, which may be the validated object or another
  // one in its chain.
  MsgObj* holder = QVI_FindObjectInChain(objectId, kImageTypeTag);
  if (holder == nullptr) return kCannotTell;
  // Values 1 to `position` are read in turn; any that cannot be had ends it.
  ValueText<qv::validation::kShortTextBytes> value;
  // Only value `position` is compared, and the whole argument from part 0 on is the list of
  // acceptable texts: with position 3, "TOMO;GATED TOMO" holds when value 3 is exactly either.
  if (!qv::validation::heldText(holder, kImageTypeTag, position, value)) return kCannotTell;
  return answer(values.containsFrom(0, value.view()));
}

}  // namespace

// Ignores every argument, so no object is looked up and the answer never changes.
int QVI_DefaultCondition(int, uint32_t, const char*) {
  return kCannotTell;
}

// Part 0 is the tag and part 1 the single expected text; any further parts are ignored. Example:
// "00080060;CT" holds only when the value read for that tag is exactly CT.
int QVI_CondValueIs(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  if (parts.size() < 2) return kCannotTell;
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kLongTextBytes> value;
  // A missing or unreadable attribute answers 2, so its absence is never counted as a mismatch.
  if (!qv::validation::objectText(objectId, tag, value)) return kCannotTell;
  return answer(value == parts[1]);
}

// As QVI_CondValueIs, but the value is read through chainText, the chain lookup, rather than from
// the object alone.
int QVI_CondValueIsInChain(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  if (parts.size() < 2) return kCannotTell;
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kLongTextBytes> value;
  if (!qv::validation::chainText(objectId, tag, value)) return kCannotTell;
  return answer(value == parts[1]);
}

// The result of QVI_CondValueIs passed through negated; the tag parameter is only forwarded, and
// the callee ignores it.
int QVI_CondValueIsNot(int objectId, uint32_t tag, const char* argument) {
  return qv::validation::negated(QVI_CondValueIs(objectId, tag, argument));
}

int QVI_CondValueIsNotInChain(int objectId, uint32_t tag, const char* argument) {
  return qv::validation::negated(QVI_CondValueIsInChain(objectId, tag, argument));
}

// Every part from 1 on is a candidate and the match is on whole texts; unlike QVI_CondValueIs, the
// part count is not checked first.
int QVI_CondValueIsOneOf(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kLongTextBytes> value;
  if (!qv::validation::objectText(objectId, tag, value)) return kCannotTell;
  return answer(parts.containsFrom(1, value.view()));
}

int QVI_CondValueIsOneOfInChain(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kLongTextBytes> value;
  if (!qv::validation::chainText(objectId, tag, value)) return kCannotTell;
  return answer(parts.containsFrom(1, value.view()));
}

// The expected number comes from part 1 through leadingDecimal, so "16" and "16mm" both expect 16;
// a part with no leading digit answers 2.
int QVI_CondIntValueIs(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  if (parts.size() < 2) return kCannotTell;
  const uint32_t tag = parts.tag(0);
  int expected = 0;
  if (tag == 0 || !leadingDecimal(parts[1], &expected)) return kCannotTell;
  int value = 0;
  if (!qv::validation::objectInt(objectId, tag, &value)) return kCannotTell;
  return answer(value == expected);
}

// A value that cannot be read and a value of 0 both answer 0: once the tag parses, this never
// answers 2.
int QVI_CondIntValueNonZero(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  int value = 0;
  return answer(qv::validation::objectInt(objectId, tag, &value) && value != 0);
}

// The holder is found along the chain first: no holder answers 2, while a holder whose value
// cannot be read as an int answers 0.
int QVI_CondIntValueNonZeroInChain(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  MsgObj* holder = QVI_FindObjectInChain(objectId, tag);
  if (holder == nullptr) return kCannotTell;
  int value = 0;
  return answer(qv::validation::heldInt(holder, tag, &value) && value != 0);
}

// Answers only 1 or 0 from holdsValue, except for an unparsable tag, which answers 2.
int QVI_CondHasValue(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  return answer(qv::validation::holdsValue(objectId, tag));
}

// Unlike the value tests, an attribute that cannot be found is the answer itself, 1, not a reason
// for 2.
int QVI_CondNotPresent(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  return answer(!qv::validation::isPresent(objectId, tag));
}

int QVI_CondIsYes(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kShortTextBytes> value;
  if (!qv::validation::objectText(objectId, tag, value)) return kCannotTell;
  // Exact whole-text comparison: a value such as NO or yes answers 0.
  return answer(value == "YES");
}

int QVI_CondIsYesInChain(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0) return kCannotTell;
  ValueText<qv::validation::kShortTextBytes> value;
  if (!qv::validation::chainText(objectId, tag, value)) return kCannotTell;
  return answer(value == "YES");
}

// The argument is only checked for usability here; the comparison below uses the raw argument
// text, whose first two characters are the expected VR, such as "US" against a stored "US".
int QVI_CondSelectorVRIs(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  if (!parts.usable()) return kCannotTell;
  ValueText<qv::validation::kShortTextBytes> value;
  if (!qv::validation::chainText(objectId, kSelectorAttributeVRTag, value)) return kCannotTell;
  // The first two characters of each, as a bounded C string comparison.
  return answer(std::strncmp(value.text, argument, 2) == 0);
}

// Part 0 names the attribute whose values are read as unsigned 32-bit numbers, and part 1 the tag
// looked for among them.
int QVI_CondValuesIncludeTag(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  const uint32_t target = parts.tag(1);
  if (tag == 0 || target == 0) return kCannotTell;
  // Held for the whole scan, which moves the attribute's value cursor one value per read.
  const qv::validation::CursorKeeper keep(objectId, tag);
  uint32_t value = 0;
  // Passing 1 starts at the first value; a failure here, as with no value at all, answers 2.
  if (QVI_GetMessageValue(1, objectId, tag, ULongInt, sizeof value, &value) !=
      QV_NORMAL_COMPLETION) {
    return kCannotTell;
  }
  // Each later read passes 0 to take the next value, and running out ends the scan with 0.
  // Example: values 00100010 then 00100020 with target 00100020 hold on the second read.
  while (value != target) {
    if (QVI_GetMessageValue(0, objectId, tag, ULongInt, sizeof value, &value) !=
        QV_NORMAL_COMPLETION) {
      return kDoesNotHold;
    }
  }
  return kHolds;
}

// Value 3 of Image Type is tested against the whole argument as a list of texts.
int QVI_CondImageTypeValue3Is(int objectId, uint32_t, const char* argument) {
  return imageTypeValueIs(objectId, argument, 3);
}

int QVI_CondImageTypeValue4Is(int objectId, uint32_t, const char* argument) {
  return imageTypeValueIs(objectId, argument, 4);
}

// Frame Type value 4 comes from the item that QVI_FindFrameTypeItem returns for the object, and
// the argument is one exact text, not a list.
int QVI_CondFrameTypeValue4Is(int objectId, uint32_t, const char* argument) {
  if (argument == nullptr) return kCannotTell;
  MsgObj* item = QVI_FindFrameTypeItem(objectId);
  if (item == nullptr) return kCannotTell;
  ValueText<qv::validation::kShortTextBytes> value;
  if (!qv::validation::heldText(item, kFrameTypeTag, 4, value)) return kCannotTell;
  return answer(value == argument);
}

// Tests the attribute the condition is attached to, taken from the tag parameter; the argument is
// ignored.
int QVI_CondOwnValuePresent(int objectId, uint32_t tag, const char*) {
  return answer(qv::validation::isPresent(objectId, tag));
}

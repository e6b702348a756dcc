// Conditions written one by one that look only at which attributes the
// object holds.  They never answer 2.
//
// Two tests are used, and they differ on one case: "holds a value" is the
// value count query succeeding (a value of non-zero length, or two or more
// values), while "present" also counts a single zero-length value.
#include "objects/attribute_list.h"
#include "objects/records.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/named_conditions.h"

using qv::validation::answer;
using qv::validation::holdsValue;
using qv::validation::isPresent;

namespace {

// Stops at the first tag that holds a value, so later tags are not queried, and an empty list
// gives false. Under the stricter test, a tag whose only value is zero-length does not count.
bool holdsAny(int id, std::initializer_list<uint32_t> tags) {
  for (uint32_t tag : tags) {
    if (holdsValue(id, tag)) return true;
  }
  return false;
}

// Works like holdsAny but uses the looser present test, so a tag with a single zero-length value
// counts. It stops at the first present tag.
bool presentAny(int id, std::initializer_list<uint32_t> tags) {
  for (uint32_t tag : tags) {
    if (isPresent(id, tag)) return true;
  }
  return false;
}

// The attribute is in the object with more than `count` values.
bool hasMoreValuesThan(int id, uint32_t tag, int count) {
  // node stays null when the lookup fails, and the && short-circuit keeps node->count from being
  // read in that case. The comparison is strict: with count 1, two or more values or items are
  // needed.
  TagObj* node = nullptr;
  return QVI_GetMessageAttribute(id, tag, nullptr, &node) == QV_NORMAL_COMPLETION &&
         node->count > count;
}

}  // namespace

namespace qv::validation::named {

// --- holds a value ----------------------------------------------------------------

int A0040A130_PRESENT_AND_A0040A138_AND_A0040A13A_NOT_PRESENT(int id, uint32_t, const char*) {
  // Answers 1 only when 0x0040A130 holds a value and neither of the other two does. 0x0040A138
  // holding a value on its own is enough to give 0.
  return answer(holdsValue(id, 0x0040A130) && !holdsAny(id, {0x0040A138, 0x0040A13A}));
}

// This is the same pattern as the row above with a different excluded pair. 0x0040A130 lacking a
// value gives 0 whatever the others hold.
int A0040A130_PRESENT_AND_A0040A132_AND_A0040A13A_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(holdsValue(id, 0x0040A130) && !holdsAny(id, {0x0040A132, 0x0040A13A}));
}

// This is the third member of the same family; here 0x0040A13A is the one left out of the excluded
// pair.
int A0040A130_PRESENT_AND_A0040A132_AND_A0040A138_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(holdsValue(id, 0x0040A130) && !holdsAny(id, {0x0040A132, 0x0040A138}));
}

// Answers 1 only when both lack a value, so an object holding neither attribute answers 1. Either
// one holding a value gives 0.
int A0040A132_AND_A0040A138_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x0040A132, 0x0040A138}));
}

int A0040A132_AND_A0040A13A_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x0040A132, 0x0040A13A}));
}

// For the same object this row and the next always give opposite answers, since one negates the
// other's holdsAny.
int A00700010_AND_A00700011_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x00700010, 0x00700011}));
}

// Answers 1 as soon as either attribute holds a value; 0x00700011 is queried only when 0x00700010
// does not hold one.
int A00700010_OR_A00700011_PRESENT(int id, uint32_t, const char*) {
  return answer(holdsAny(id, {0x00700010, 0x00700011}));
}

// Not empty here means the count query succeeds, so a single zero-length value answers 0.
int A00189403_NOT_EMPTY(int id, uint32_t, const char*) {
  return answer(holdsValue(id, 0x00189403));
}

// holdsValue fills count. Two or more values are needed, so a single value gives 0 even though the
// attribute holds it.
int A00286110_MULTIVALUED(int id, uint32_t, const char*) {
  int count = 0;
  return answer(holdsValue(id, 0x00286110, &count) && count > 1);
}

// && binds tighter than ||, so 0x00720402 holding a value is enough on its own. Otherwise both
// conditions must hold: 0x00720026 holds a value and 0x00720404 lacks one.
int A00720402_PRESENT_OR_A00720026_PRESENT_AND_A00720404_NOT_PRESENT(int id, uint32_t,
                                                                     const char*) {
  return answer(holdsValue(id, 0x00720402) ||
                (holdsValue(id, 0x00720026) && !holdsValue(id, 0x00720404)));
}

// Answers 1 when either attribute holds a value, and 0 when both are missing or only zero-length.
int A00200032_OR_A00200037_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(holdsAny(id, {0x00200032, 0x00200037}));
}

// Answers 0 only when both attributes hold a value. Any one lacking a value gives 1.
int A00189328_OR_A00189330_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x00189328) || !holdsValue(id, 0x00189330));
}

// This is one of three rows over 0x00404071, 0x00404072 and 0x00404074. Each row takes two of them
// and answers 1 when both lack a value; the third tag is never queried.
int A00404071_AND_A00404072_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x00404071, 0x00404072}));
}

// This row leaves out 0x00404072, which may hold anything without changing the answer.
int A00404071_AND_A00404074_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x00404071, 0x00404074}));
}

// This row leaves out 0x00404071.
int A00404072_AND_A00404074_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsAny(id, {0x00404072, 0x00404074}));
}

// Both must hold a value; 0x00221626 is queried only after 0x00221624 succeeds.
int A00221624_AND_A00221626_HAVE_VALUE(int id, uint32_t, const char*) {
  return answer(holdsValue(id, 0x00221624) && holdsValue(id, 0x00221626));
}

int A30100050_OR_A30100051_HAS_VALUE(int id, uint32_t, const char*) {
  return answer(holdsAny(id, {0x30100050, 0x30100051}));
}

// The answer is the count query succeeding. The count itself is never compared, so an attribute
// with two items also answers 1.
int A30100067_CONTAINS_ONE_ITEM(int id, uint32_t, const char*) {
  return answer(holdsValue(id, 0x30100067));
}

int A300A063B_IS_EMPTY(int id, uint32_t, const char*) {
  // The count query succeeding with no value: a count it never reports for
  // values kept in the object, so this holds only in theory.
  TagObj* node = nullptr;
  int count = 0;
  // QVI_GetValueCount runs on node only after the attribute lookup has succeeded, through the
  // short-circuit.
  return answer(QVI_GetMessageAttribute(id, 0x300A063B, nullptr, &node) == QV_NORMAL_COMPLETION &&
                QVI_GetValueCount(node, &count) == QV_NORMAL_COMPLETION && count == 0);
}

// This is the first of eight rows pairing an absent attribute with a required one. The required
// attribute alternates between 0x00686350 and 0x006862C0, and a zero-length value counts as
// absent.
int A00686430_IS_NOT_PRESENT_AND_A00686350_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x00686430) && holdsValue(id, 0x00686350));
}

// The absent attribute is tested first. If it holds a value the answer is 0, and 0x006862C0 is not
// queried.
int A006864C0_IS_NOT_PRESENT_AND_A006862C0_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x006864C0) && holdsValue(id, 0x006862C0));
}

int A00686550_IS_NOT_PRESENT_AND_A00686350_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x00686550) && holdsValue(id, 0x00686350));
}

int A00686590_IS_NOT_PRESENT_AND_A006862C0_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x00686590) && holdsValue(id, 0x006862C0));
}

int A006865A0_IS_NOT_PRESENT_AND_A00686350_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x006865A0) && holdsValue(id, 0x00686350));
}

int A006865D0_IS_NOT_PRESENT_AND_A006862C0_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x006865D0) && holdsValue(id, 0x006862C0));
}

int A006865E0_IS_NOT_PRESENT_AND_A00686350_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x006865E0) && holdsValue(id, 0x00686350));
}

int A00686610_IS_NOT_PRESENT_AND_A006862C0_IS_PRESENT(int id, uint32_t, const char*) {
  return answer(!holdsValue(id, 0x00686610) && holdsValue(id, 0x006862C0));
}

// --- present (a single zero-length value counts) ---------------------------------

int A00181150_OR_A00181151_NOT_PRESENT(int id, uint32_t, const char*) {
  // From here on the looser present test is used, so a tag holding one zero-length value already
  // makes these rows answer accordingly.
  return answer(!presentAny(id, {0x00181150, 0x00181151}));
}

int A0040A121_A0040A122_A0040A123_A0040A160_A0040A30A_A004008EA_NOT_PRESENT(int id, uint32_t,
                                                                            const char*) {
  // All six must be absent; a single present one, even zero-length, gives 0.
  return answer(
      !presentAny(id, {0x0040A121, 0x0040A122, 0x0040A123, 0x0040A160, 0x0040A30A, 0x004008EA}));
}

int A00280008_PRESENT_AND_A00400560_NOT_PRESENT(int id, uint32_t, const char*) {
  // Both parts use the present test; 0x00400560 is queried only when 0x00280008 is present.
  return answer(isPresent(id, 0x00280008) && !isPresent(id, 0x00400560));
}

int A00720026_AND_A00720406_PRESENT(int id, uint32_t, const char*) {
  return answer(isPresent(id, 0x00720026) && isPresent(id, 0x00720406));
}

int A00720026_OR_00720402_AND_A00720406_ARE_PRESENT(int id, uint32_t, const char*) {
  // Either of the first two attributes may supply the presence, but 0x00720406 is required in
  // every case.
  return answer(presentAny(id, {0x00720026, 0x00720402}) && isPresent(id, 0x00720406));
}

int A00720026_PRESENT_AND_A00720406_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(isPresent(id, 0x00720026) && !isPresent(id, 0x00720406));
}

int A300A02A2_IS_NON_NULL(int id, uint32_t, const char*) {
  TagObj* node = nullptr;
  // This is stricter than both helper tests: it needs at least one value and a total length above
  // zero. A single zero-length value therefore gives 0, and a failed lookup gives 0 without node
  // being read.
  return answer(QVI_GetMessageAttribute(id, 0x300A02A2, nullptr, &node) == QV_NORMAL_COMPLETION &&
                node->count > 0 && node->length > 0);
}

int A00187032_OR_A00187034_PRESENT(int id, uint32_t, const char*) {
  // Either attribute, as the name says (Field of View Rotation or Field of
  // View Horizontal Flip present).
  return answer(presentAny(id, {0x00187032, 0x00187034}));
}

int A00280121_PRESENT_AND_A7FE00010_OR_A00287FE0_PRESENT(int id, uint32_t, const char*) {
  // Both conditions must hold; the pair of alternatives is queried only when 0x00280121 is
  // present.
  return answer(isPresent(id, 0x00280121) && presentAny(id, {0x7FE00010, 0x00287FE0}));
}

int A00880130_AND_00880140_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x00880130, 0x00880140}));
}

int A00081134_A00089237_A0008114A_NOT_PRESENT(int id, uint32_t, const char*) {
  // The order inside the list differs from the name. That changes only which tag is queried first,
  // not the answer.
  return answer(!presentAny(id, {0x00089237, 0x00081134, 0x0008114A}));
}

int A00081134_A00081140_A0008114A_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x00081140, 0x00081134, 0x0008114A}));
}

int A00081134_A00089237_A00081140_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x00089237, 0x00081134, 0x00081140}));
}

int A0040E022_AND_A0040E023_AND_A0040E024_AND_A0040E025_NOT_PRESENT(int id, uint32_t, const char*) {
  // This is one of five rows over 0x0040E021 to 0x0040E025. Each row leaves one tag out and
  // answers 1 when the other four are all absent.
  return answer(!presentAny(id, {0x0040E022, 0x0040E023, 0x0040E024, 0x0040E025}));
}

int A0040E021_AND_A0040E023_AND_A0040E024_AND_A0040E025_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x0040E021, 0x0040E023, 0x0040E024, 0x0040E025}));
}

int A0040E021_AND_A0040E022_AND_A0040E024_AND_A0040E025_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x0040E021, 0x0040E022, 0x0040E024, 0x0040E025}));
}

int A0040E021_AND_A0040E022_AND_A0040E023_AND_A0040E025_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x0040E021, 0x0040E022, 0x0040E023, 0x0040E025}));
}

int A0040E021_AND_A0040E022_AND_A0040E023_AND_A0040E024_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x0040E021, 0x0040E022, 0x0040E023, 0x0040E024}));
}

int A7FE00010_OR_A00287FE0_PRESENT(int id, uint32_t, const char*) {
  return answer(presentAny(id, {0x7FE00010, 0x00287FE0}));
}

int A00080100_OR_A00080119_PRESENT(int id, uint32_t, const char*) {
  return answer(presentAny(id, {0x00080100, 0x00080119}));
}

int A00701801_HAS_MULTIPLE_ITEMS(int id, uint32_t, const char*) {
  // The threshold passed is 1, so two or more values are needed; an absent attribute gives 0.
  return answer(hasMoreValuesThan(id, 0x00701801, 1));
}

int A00100033_PRESENT_OR_A00100034_PRESENT(int id, uint32_t, const char*) {
  return answer(presentAny(id, {0x00100033, 0x00100034}));
}

int A00701704_OR_A00701705_PRESENT(int id, uint32_t, const char*) {
  return answer(presentAny(id, {0x00701704, 0x00701705}));
}

int A00700014_NOT_PRESENT_OR_A00700011_IS_PRESENT(int id, uint32_t, const char*) {
  // An object without 0x00700014 answers 1 at once. Only when 0x00700014 is present does
  // 0x00700011 decide.
  return answer(!isPresent(id, 0x00700014) || isPresent(id, 0x00700011));
}

int A00700014_NOT_PRESENT_OR_A00700010_IS_PRESENT(int id, uint32_t, const char*) {
  // This row mirrors the one above, with 0x00700010 deciding the answer instead.
  return answer(!isPresent(id, 0x00700014) || isPresent(id, 0x00700010));
}

int A300A0681_AND_A300A0682_NOT_PRESENT(int id, uint32_t, const char*) {
  return answer(!presentAny(id, {0x300A0681, 0x300A0682}));
}

}  // namespace qv::validation::named

// The table of elements whose VR is a choice or a 64-bit VR, and its lookup.
#include "dictionary/vr_choices.h"

#include <algorithm>
#include <iterator>

namespace qv::dictionary {

namespace {

struct VrChoiceRow {
  uint32_t tag;
  uint32_t mask;
  VrChoice choice;
};

constexpr VrChoiceRow kRows[] = {
#define QV_VR_CHOICE(tag, mask, kind) {tag, mask, VrChoice::kind},
#include "dictionary/vr_choices.inc"
#undef QV_VR_CHOICE
};

// The rows of single tags (ascending) come before those of repeating groups.
constexpr auto kExactEnd =
    std::find_if(std::begin(kRows), std::end(kRows),
                 [](const VrChoiceRow& row) { return row.mask != 0xFFFFFFFF; });

}  // namespace

VrChoice vrChoiceOf(uint32_t tag) {
  if (((tag >> 16) & 1) != 0) return VrChoice::kNone;  // private groups
  const auto* exact =
      std::lower_bound(std::begin(kRows), kExactEnd, tag,
                       [](const VrChoiceRow& row, uint32_t wanted) { return row.tag < wanted; });
  if (exact != kExactEnd && exact->tag == tag) return exact->choice;
  for (const auto* row = kExactEnd; row != std::end(kRows); ++row) {
    if ((tag & row->mask) == row->tag) return row->choice;
  }
  return VrChoice::kNone;
}

char wideVRLetter(VrChoice choice) {
  switch (choice) {
    case VrChoice::kSV:
      return 'S';
    case VrChoice::kUV:
      return 'U';
    case VrChoice::kOV:
      return 'O';
    default:
      return 0;
  }
}

}  // namespace qv::dictionary

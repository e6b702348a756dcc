// The attribute-by-attribute comparison of two objects and the listing of
// what differs.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "attribute_walk.h"

namespace qv::qv3comp {

// Comparison results.
constexpr int kCompareError = 0;
constexpr int kCompareDifferent = 1;
constexpr int kCompareEqual = 2;

// A library failure inside the comparison or the listing: its message is
// printed, and the program ends with exit status 1.
class ComparisonAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Comparer {
 public:
  Comparer(std::string file1, std::string file2, bool binary)
      : files_{std::move(file1), std::move(file2)}, binary_(binary) {}

  // Compares the attributes of both walks up to `stopTag` (inclusive); each
  // attribute of either side within it is compared or reported once, and
  // the walks are left at their first attribute past it.
  int compareObjects(AttributeWalk& first, AttributeWalk& second, int depth, uint32_t stopTag);

 private:
  // 1 equal, 0 different.
  int compareAttribute(int first, int second, uint32_t tag, int depth);
  int compareOtherBinary(int first, int second, uint32_t tag);
  int compareUnknown(int first, int second, uint32_t tag, int count);
  int compareSequence(int first, int second, uint32_t tag, int count, int depth);
  int compareTexts(int first, int second, uint32_t tag, int vr, int count);

  void reportOnlyIn(int side, const AttributeWalk& walk, int depth);
  void printAttributeInfo(int objectId, uint32_t tag, int depth);
  void printAttributeValues(const std::string& file, int objectId, uint32_t tag, int depth);
  void printSequenceItems(const std::string& file, int objectId, uint32_t tag, int count,
                          int depth);

  std::string files_[2];
  bool binary_;
};

// "ERROR: ..." lines and the like: printed, then the comparison ends.
[[noreturn]] void abortComparison(const char* message);

// Binary values: OB, OW, OL, OD, OF.
bool isOtherBinaryVR(int vr);

}  // namespace qv::qv3comp

// The comparison walk: both objects' attributes side by side in tag order;
// what one side lacks or what differs is listed, and the walk goes on.
#include "comparer.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "helpers.h"
#include "pixel_compare.h"
#include "qv3msg.h"
#include "value_text.h"

namespace qv::qv3comp {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr uint32_t kSourceApplicationEntityTitle = 0x00020016;
// sameValueLength refuses lengths above this before any buffer of that size is made.
constexpr uint32_t kLargestValueLength = 0x7FFFFFFF;

bool isStatusWithValue(int status) {
  // These are the statuses that still deliver a value; a read giving any other status aborts the
  // comparison.
  return status == QV_NORMAL_COMPLETION || status == QV_NO_MORE_VALUES || status == QV_NULL_VALUE;
}

// Attributes whose difference, or presence on one side only, does not make
// the objects differ: group lengths and the group-0002 elements that name
// how and by whom a file was written.
bool differenceCounts(uint32_t tag) {
  // A tag whose low 16 bits are zero is a group length, such as 0x00080000. Those tags, 0x00020010
  // and 0x00020016 are still listed, but they do not make the result different.
  return (tag & 0xFFFF) != 0 && tag != kTransferSyntaxUid && tag != kSourceApplicationEntityTitle;
}

// Gathers a value handed over piece by piece into a buffer of its length.
struct ValueCollector {
  // The buffer is sized to the whole value; filled counts the bytes written so far and never
  // exceeds the buffer's size.
  std::vector<unsigned char>* buffer;
  std::size_t filled = 0;
};

int collectValue(int, uint32_t, void* userInfo, uint32_t dataLength, void* data, int, int) {
  auto* collector = static_cast<ValueCollector*>(userInfo);
  // Comparing against size minus filled cannot underflow, because filled never exceeds size. A
  // piece that would overrun the buffer is not copied, and 0 is returned instead.
  if (dataLength > collector->buffer->size() - collector->filled) return 0;
  if (dataLength > 0) std::memcpy(collector->buffer->data() + collector->filled, data, dataLength);
  collector->filled += dataLength;
  return 1;
}

// Value `value` has the same length on both sides (a length past 2 GiB ends
// the comparison with `tooLarge`).
bool sameValueLength(int first, int second, uint32_t tag, int value, const char* tooLarge,
                     uint32_t* length) {
  uint32_t length1 = 0, length2 = 0;
  QV_Get_Value_Length(first, tag, value, &length1);
  QV_Get_Value_Length(second, tag, value, &length2);
  // Unequal lengths mean the values differ, and this is decided before any size check.
  if (length1 != length2) return false;
  // Only length1 is checked because both lengths are equal here. The cap keeps compareUnknown's
  // length + 1 from wrapping: 0xFFFFFFFF + 1 would be 0.
  if (length1 > kLargestValueLength) abortComparison(tooLarge);
  *length = length1;
  return true;
}

std::vector<unsigned char> allocateValue(uint32_t length, const char* failure) {
  // A failed allocation goes to abortComparison, which always throws, so the function never falls
  // off its end.
  try {
    return std::vector<unsigned char>(length);
  } catch (const std::bad_alloc&) {
    abortComparison(failure);
  }
}

}  // namespace

void abortComparison(const char* message) {
  // The message is printed before the throw, so no catcher needs to print it again.
  std::fputs(message, stdout);
  throw ComparisonAborted(message);
}

bool isOtherBinaryVR(int vr) {
  return vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

int Comparer::compareObjects(AttributeWalk& first, AttributeWalk& second, int depth,
                             uint32_t stopTag) {
  int result = kCompareEqual;
  // A walk that has already started returns QV_NORMAL_COMPLETION from start(), so a walk carried
  // over from the previous range resumes where it stood.
  const int firstStart = first.start();
  const int secondStart = second.start();
  for (int status : {firstStart, secondStart}) {
    if (status != QV_NORMAL_COMPLETION && status != QV_MESSAGE_EMPTY &&
        status != QV_NO_MORE_ATTRIBUTES) {
      std::printf("ERROR: Unexpected error reading attribute in %s.\n", files_[0].c_str());
      return kCompareError;
    }
  }
  // Each pass advances at least one walk, and the smaller tag goes first. For example, with first
  // at 0x00100010 and second at 0x00100020, the first attribute is listed as present in file1 only
  // and only its walk advances.
  for (;;) {
    const bool firstHas = first.standsWithin(stopTag);
    const bool secondHas = second.standsWithin(stopTag);
    if (!firstHas && !secondHas) break;
    int step1 = QV_NORMAL_COMPLETION;
    int step2 = QV_NORMAL_COMPLETION;
    // An attribute with no values, on either side, is skipped without a report. Only one is
    // skipped per pass; the tags are then compared afresh.
    if (firstHas && first.count() == 0) {
      step1 = first.advance();
    } else if (secondHas && second.count() == 0) {
      step2 = second.advance();
    } else if (firstHas && (!secondHas || first.tag() < second.tag())) {
      reportOnlyIn(0, first, depth);
      if (differenceCounts(first.tag())) result = kCompareDifferent;
      step1 = first.advance();
    } else if (secondHas && (!firstHas || second.tag() < first.tag())) {
      reportOnlyIn(1, second, depth);
      if (differenceCounts(second.tag())) result = kCompareDifferent;
      step2 = second.advance();
    } else {
      const uint32_t tag = first.tag();
      if (compareAttribute(first.objectId(), second.objectId(), tag, depth) == 0) {
        printAttributeInfo(first.objectId(), tag, depth);
        printAttributeValues(files_[0], first.objectId(), tag, depth);
        printAttributeValues(files_[1], second.objectId(), tag, depth);
        std::printf("\n");
        if (differenceCounts(tag)) result = kCompareDifferent;
      }
      step1 = first.advance();
      step2 = second.advance();
    }
    // From advance, QV_NO_MORE_ATTRIBUTES is the normal end of a walk; standsWithin then returns
    // false for that walk.
    for (int status : {step1, step2}) {
      if (status != QV_NORMAL_COMPLETION && status != QV_NO_MORE_ATTRIBUTES) {
        std::printf("ERROR: Unexpected error reading attribute in %s.\n", files_[0].c_str());
        return kCompareError;
      }
    }
  }
  return result;
}

void Comparer::reportOnlyIn(int side, const AttributeWalk& walk, int depth) {
  printAttributeInfo(walk.objectId(), walk.tag(), depth);
  printAttributeValues(files_[side], walk.objectId(), walk.tag(), depth);
  std::printf("\n");
}

// Returns 1 or 0; a library failure throws ComparisonAborted instead of returning.
int Comparer::compareAttribute(int first, int second, uint32_t tag, int depth) {
  int vr1 = 0, count1 = 0, vr2 = 0, count2 = 0;
  if (QV_Get_Attribute_Info(first, tag, &vr1, &count1) != QV_NORMAL_COMPLETION) {
    std::printf("ERROR: Unexpected error getting attribute info in %s.\n", files_[0].c_str());
    throw ComparisonAborted("attribute info");
  }
  if (QV_Get_Attribute_Info(second, tag, &vr2, &count2) != QV_NORMAL_COMPLETION) {
    std::printf("ERROR: Unexpected error reading attribute info in %s.\n", files_[0].c_str());
    throw ComparisonAborted("attribute info");
  }
  // A VR mismatch makes the attribute differ, except for pixel data, which only gets a warning and
  // is then compared using vr1.
  if (vr1 != vr2) {
    if (tag != kPixelData) {
      std::printf("ERROR: VRs do not match.\n");
      return 0;
    }
    std::printf("WARNING: VRs do not match for pixel data tag: 0x%lx.\n",
                static_cast<unsigned long>(tag));
  }
  if (count1 != count2) {
    std::printf("ERROR: Number of values does not match.\n");
    return 0;
  }
  // Binary values count as equal unless -o set binary_.
  if (isOtherBinaryVR(vr1)) return binary_ ? compareOtherBinary(first, second, tag) : 1;
  if (vr1 == UN) return compareUnknown(first, second, tag, count1);
  if (vr1 == SQ) return compareSequence(first, second, tag, count1, depth);
  return compareTexts(first, second, tag, vr1, count1);
}

int Comparer::compareOtherBinary(int first, int second, uint32_t tag) {
  uint32_t length1 = 0, length2 = 0;
  // Only value 1 is measured; the whole value is then gathered through collectValue.
  const int status1 = QV_Get_Value_Length(first, tag, 1, &length1);
  const int status2 = QV_Get_Value_Length(second, tag, 1, &length2);
  // Without a value yet, or with an empty one: equal only to the same.
  const auto noData = [](int status) {
    return status == QV_EMPTY_VALUE || status == QV_NULL_VALUE;
  };
  // For example, QV_NULL_VALUE on one side and QV_EMPTY_VALUE on the other differ, while
  // QV_EMPTY_VALUE on both sides is equal.
  if (noData(status1) || noData(status2)) return status1 == status2 ? 1 : 0;
  if (status1 != QV_NORMAL_COMPLETION || status2 != QV_NORMAL_COMPLETION) {
    PrintError(status1 != QV_NORMAL_COMPLETION
                   ? "Unexpected error getting OB/OW attribute value length from file1."
                   : "Unexpected error getting OB/OW attribute value length from file2.",
               status1 != QV_NORMAL_COMPLETION ? status1 : status2);
    throw ComparisonAborted("value length");
  }
  if (length1 != length2) return 0;
  const char* noMemory = "ERROR: Unable to allocate memory for comparison of OB/OW attributes.\n";
  // length1 equals length2 here, so both buffers are the same size.
  std::vector<unsigned char> buffer1 = allocateValue(length1, noMemory);
  std::vector<unsigned char> buffer2 = allocateValue(length2, noMemory);
  ValueCollector collector1{&buffer1};
  ValueCollector collector2{&buffer2};
  const int read1 = QV_Get_Value_To_Function(first, tag, &collector1, collectValue);
  const int read2 = QV_Get_Value_To_Function(second, tag, &collector2, collectValue);
  // Differing read statuses make the values differ before either status is checked for failure.
  if (read1 != read2) return 0;
  if (read1 != QV_NORMAL_COMPLETION) abortComparison("ERROR: reading OB/OW attribute values.\n");
  if (collector1.filled != collector2.filled) return 0;
  // filled bounds the memcmp, rather than the length, because the callback may deliver fewer bytes
  // than the buffer holds.
  if (std::memcmp(buffer1.data(), buffer2.data(), collector1.filled) == 0) return 1;
  // Differing pixel data is passed, with file1's object id and both buffers, to comparePixelData;
  // the attribute still counts as different.
  if (tag == kPixelData) comparePixelData(first, buffer1.data(), buffer2.data(), collector1.filled);
  return 0;
}

int Comparer::compareUnknown(int first, int second, uint32_t tag, int count) {
  for (int value = 1; value <= count; ++value) {
    uint32_t length = 0;
    if (!sameValueLength(first, second, tag, value,
                         "ERROR: Attribute with Unknown VR - value length is too large.\n",
                         &length)) {
      return 0;
    }
    const char* noMemory = "ERROR: Unable to allocate memory for comparison of attributes.\n";
    // Each buffer is one byte longer than the value's length, and read1 and read2 record how many
    // bytes actually arrived.
    std::vector<unsigned char> buffer1 = allocateValue(length + 1, noMemory);
    std::vector<unsigned char> buffer2 = allocateValue(length + 1, noMemory);
    uint32_t read1 = 0, read2 = 0;
    const int status1 = QV_Get_Value_To_Buffer(first, tag, buffer1.size(), buffer1.data(), &read1);
    const int status2 = QV_Get_Value_To_Buffer(second, tag, buffer2.size(), buffer2.data(), &read2);
    if (status1 != status2 || read1 != read2) return 0;
    if (!isStatusWithValue(status1))
      abortComparison("ERROR: Unexpected error getting both attribute values.\n");
    // Only the bytes read are compared; that count is equal on both sides here.
    if (std::memcmp(buffer1.data(), buffer2.data(), read1) != 0) return 0;
  }
  return 1;
}

int Comparer::compareSequence(int first, int second, uint32_t tag, int count, int depth) {
  bool equal = true;
  // Items arrive as object ids: the first through QV_Get_Value_To_Int and each later one through
  // QV_Get_Next_Value_To_Int.
  for (int value = 1; value <= count; ++value) {
    int item1 = -1, item2 = -1;
    const int status1 = value == 1 ? QV_Get_Value_To_Int(first, tag, &item1)
                                   : QV_Get_Next_Value_To_Int(first, tag, &item1);
    const int status2 = value == 1 ? QV_Get_Value_To_Int(second, tag, &item2)
                                   : QV_Get_Next_Value_To_Int(second, tag, &item2);
    if (status1 != status2) return 0;
    // A null or exhausted item list on both sides ends the loop, and the items compared so far
    // decide the result.
    if (status1 == QV_NULL_VALUE || status1 == QV_NO_MORE_VALUES) break;
    if (status1 != QV_NORMAL_COMPLETION)
      abortComparison("ERROR: Unexpected error getting both items.\n");
    AttributeWalk walk1(item1);
    AttributeWalk walk2(item2);
    // Each item is compared one level deeper over all tags, on walks of its own.
    const int result = compareObjects(walk1, walk2, depth + 1, 0xFFFFFFFF);
    // compareAttribute has no error result, so an item's error becomes a throw that ends the whole
    // comparison.
    if (result == kCompareError) throw ComparisonAborted("item comparison");
    // Every item is compared and listed, even after one has been found to differ.
    if (result == kCompareDifferent) equal = false;
  }
  return equal ? 1 : 0;
}

// Values are compared as the text readValueText gives: length first, then read status, then the
// text itself.
int Comparer::compareTexts(int first, int second, uint32_t tag, int vr, int count) {
  for (int value = 1; value <= count; ++value) {
    uint32_t length = 0;
    if (!sameValueLength(first, second, tag, value, "ERROR: Attribute value length is too large.\n",
                         &length)) {
      return 0;
    }
    std::string text1, text2;
    const int status1 = readValueText(first, tag, vr, value, &text1);
    const int status2 = readValueText(second, tag, vr, value, &text2);
    // Matching statuses are checked before failure, so a failure on one side only reads as a
    // difference.
    if (status1 != status2) return 0;
    if (!isStatusWithValue(status1))
      abortComparison("ERROR: Unexpected error getting both attribute values.\n");
    if (text1 != text2) return 0;
  }
  return 1;
}

}  // namespace qv::qv3comp

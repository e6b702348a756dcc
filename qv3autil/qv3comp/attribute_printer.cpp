// The listing of an attribute that differs or that one side lacks: an info
// line with tag, name, VR and count, then its values under the file's name,
// items listed one level deeper.
#include <cstdio>
#include <string>

#include "comparer.h"
#include "helpers.h"
#include "qv3msg.h"
#include "qv3util.h"
#include "value_text.h"

namespace qv::qv3comp {

namespace {

constexpr std::size_t kShownCharacters = 60;
constexpr std::size_t kShownBytes = 20;

std::string linePrefix(const std::string& file, int depth) {
  char prefix[64];
  // The width 4 * depth indents, then the file name is right-aligned and cut to 12 characters:
  // depth 1 and "a.dcm" give 4 spaces, 7 spaces, "a.dcm:". At depth 0 the width is 0, yet " "
  // still prints one space.
  std::snprintf(prefix, sizeof(prefix), "%*s%12.12s:", 4 * depth, " ", file.c_str());
  return prefix;
}

void printInfoLine(uint32_t tag, int vr, int count, int depth) {
  char name[64] = "";
  // A tag the lookup does not find is printed with an empty name.
  if (QV_Get_Tag_Info(tag, name, sizeof(name)) != QV_NORMAL_COMPLETION) name[0] = '\0';
  // Tag 0x00100010 prints as 0010,0010.
  std::printf("%*s%4.4X,%4.4X %-40.40s VR: %2.2s  VM: %d\n", 4 * depth, " ",
              static_cast<unsigned>(tag >> 16), static_cast<unsigned>(tag & 0xFFFF), name,
              QVI_VRCodeToName(vr), count);
}

void printUnknownValue(const std::string& prefix, int objectId, uint32_t tag) {
  // A value over 127 bytes gets QV_BUFFER_TOO_SMALL, and only its whole length is printed.
  unsigned char bytes[127];
  uint32_t length = 0;
  const int status = QV_Get_Value_To_Buffer(objectId, tag, sizeof(bytes), bytes, &length);
  if (status == QV_BUFFER_TOO_SMALL) {
    uint32_t whole = 0;
    QV_Get_Value_Length(objectId, tag, 1, &whole);
    std::printf("%s Length: %u\n", prefix.c_str(), whole);
    return;
  }
  if (status != QV_NORMAL_COMPLETION && status != QV_NO_MORE_VALUES && status != QV_NULL_VALUE) {
    PrintError("getting both attribute values", status);
    throw ComparisonAborted("unknown value");
  }
  std::string hex;
  // At most 20 bytes, three characters each ("0A "): a 25-byte value shows its first 20 as 60
  // characters, then "...".
  for (std::size_t i = 0; i < length && i < kShownBytes; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%2.2X ", bytes[i]);
    hex += pair;
  }
  if (length <= kShownBytes)
    std::printf("%s Hex string value: |%s|\n", prefix.c_str(), hex.c_str());
  else
    std::printf("%s Hex string value: |%60s...|\n", prefix.c_str(), hex.c_str());
}

}  // namespace

void Comparer::printAttributeInfo(int objectId, uint32_t tag, int depth) {
  int vr = 0, count = 0;
  if (QV_Get_Attribute_Info(objectId, tag, &vr, &count) != QV_NORMAL_COMPLETION)
    abortComparison(" ERROR: Unexpected error getting attribute info.\n");
  printInfoLine(tag, vr, count, depth);
}

void Comparer::printAttributeValues(const std::string& file, int objectId, uint32_t tag,
                                    int depth) {
  const std::string prefix = linePrefix(file, depth);
  int vr = 0, count = 0;
  if (QV_Get_Attribute_Info(objectId, tag, &vr, &count) != QV_NORMAL_COMPLETION) {
    std::printf(" ERROR: Unexpected error getting attribute info in %s.\n", file.c_str());
    // Here a failure throws ComparisonAborted directly after naming the file, where
    // printAttributeInfo goes through abortComparison.
    throw ComparisonAborted("attribute info");
  }
  // With binary_ off, OB/OW attributes are noted and skipped even when they hold no value, since
  // this test comes before the count test.
  if (isOtherBinaryVR(vr) && !binary_) {
    std::printf("%s not comparing OB/OW data\n", prefix.c_str());
    return;
  }
  if (count <= 0) return;
  if (isOtherBinaryVR(vr)) {
    uint32_t length = 0;
    const int status = QV_Get_Value_Length(objectId, tag, 1, &length);
    // QV_EMPTY_VALUE is listed as not set; QV_NULL_VALUE is listed with its length like a normal
    // value.
    if (status == QV_EMPTY_VALUE) {
      std::printf("%s Length not set\n", prefix.c_str());
    } else if (status == QV_NORMAL_COMPLETION || status == QV_NULL_VALUE) {
      std::printf("%s Length: %lu\n", prefix.c_str(), static_cast<unsigned long>(length));
    } else {
      PrintError("error getting OB/OW attribute length", status);
      throw ComparisonAborted("value length");
    }
    return;
  }
  if (vr == UN) {
    printUnknownValue(prefix, objectId, tag);
    return;
  }
  if (vr == SQ) {
    printSequenceItems(file, objectId, tag, count, depth);
    return;
  }
  // Values are numbered from 1, and QV_NO_MORE_VALUES or QV_NULL_VALUE still prints a line for
  // that number.
  for (int value = 1; value <= count; ++value) {
    std::string text;
    const int status = readValueText(objectId, tag, vr, value, &text);
    if (status != QV_NORMAL_COMPLETION && status != QV_NO_MORE_VALUES && status != QV_NULL_VALUE)
      abortComparison("ERROR: Unexpected error getting attribute values.\n");
    // Text over 60 characters is cut to 60, then "...".
    if (text.size() <= kShownCharacters)
      std::printf("%s Value %d: |%s|\n", prefix.c_str(), value, text.c_str());
    else
      std::printf("%s Value %d: |%.60s...|\n", prefix.c_str(), value, text.c_str());
  }
}

void Comparer::printSequenceItems(const std::string& file, int objectId, uint32_t tag, int count,
                                  int depth) {
  const std::string prefix = linePrefix(file, depth);
  for (int value = 1; value <= count; ++value) {
    int item = -1;
    // The first item is read with QV_Get_Value_To_Int and each later one with
    // QV_Get_Next_Value_To_Int.
    const int status = value == 1 ? QV_Get_Value_To_Int(objectId, tag, &item)
                                  : QV_Get_Next_Value_To_Int(objectId, tag, &item);
    // Fewer items than count ends the listing quietly.
    if (status == QV_NO_MORE_VALUES || status == QV_NULL_VALUE) return;
    if (status != QV_NORMAL_COMPLETION)
      abortComparison("ERROR: Unexpected error getting both items.\n");
    uint32_t itemTag = 0;
    int itemVr = 0, itemCount = 0;
    int step = QV_Get_First_Attribute(item, &itemTag, &itemVr, &itemCount);
    // An empty item prints its note and ends the listing, so items after it are not printed.
    if (step == QV_MESSAGE_EMPTY) {
      std::printf("%s Empty Sequence Item.\n\n", prefix.c_str());
      return;
    }
    while (step == QV_NORMAL_COMPLETION) {
      printInfoLine(itemTag, itemVr, itemCount, depth + 1);
      // Nested sequences recurse through printAttributeValues, one depth level further each time.
      printAttributeValues(file, item, itemTag, depth + 1);
      std::printf("\n");
      // The values' listing may walk nested items, never this one.
      step = QV_Get_Attribute_Info(item, itemTag, &itemVr, &itemCount);
      // A failed lookup leaves step at that status, so the loop ends and the test below calls
      // abortComparison.
      if (step == QV_NORMAL_COMPLETION)
        step = QV_Get_Next_Attribute(item, &itemTag, &itemVr, &itemCount);
    }
    // Only QV_NO_MORE_ATTRIBUTES counts as a normal end of the item.
    if (step != QV_NO_MORE_ATTRIBUTES)
      abortComparison(" ERROR: Unexpected error getting attribute info.\n");
  }
}

}  // namespace qv::qv3comp

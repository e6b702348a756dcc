// qv3valid's report: a header per file, then the validation's records
// grouped by the object they concern, each item's records under a header
// that names the item and its parent, indented by depth.
#include "valid_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "helpers.h"
#include "qv3util.h"

namespace qv::qv3valid {

namespace {

const std::string kDoubleRule(63, '=');
const std::string kSingleRule(63, '-');
constexpr const char* kColumnHeader = "(Grp, Elem)  Value  Type  Message";
constexpr int kIndentUnit = 4;
// Depth is clamped to 0 through 13 and each level adds four spaces, so depth 20 gives 52 spaces
// and a negative depth gives none.
constexpr int kDeepestIndentedLevel = 13;

// Kind codes 1 to 4 have their own words; any other code is reported as "Message".
const char* kindWord(int kind) {
  switch (kind) {
    case 1:
      return "SQ Item";
    case 2:
      return "Dicomdir";
    case 3:
      return "File";
    case 4:
      return "SR Item";
    default:
      return "Message";
  }
}

// "<name> (<kind>, ID <id>)", or empty when the object cannot be found.
std::string describe(int objectId, int* parentId = nullptr) {
  // parentId is written only when the object is found; an unknown id gives an empty string and
  // leaves *parentId unchanged.
  QVObjectSummary summary{};
  if (QVI_DescribeObject(objectId, &summary) != QV_NORMAL_COMPLETION) return {};
  if (parentId != nullptr) *parentId = summary.parentId;
  // Text longer than 159 characters is cut off by snprintf rather than overflowing the buffer.
  char text[160];
  std::snprintf(text, sizeof(text), "%s (%s, ID %d)", summary.name, kindWord(summary.kind),
                objectId);
  return text;
}

// Two statuses count as information and two as warnings; every other status, including unknown
// ones, is shown as an error.
char typeLetter(int status) {
  if (status == QV_NO_CONDITION_FUNCTION || status == QV_UNABLE_TO_CHECK_CONDITION) return 'I';
  if (status == QV_NON_SERVICE_ATTRIBUTE || status == QV_NOT_ONE_OF_DEFINED_TERMS) return 'W';
  return 'E';
}

std::string indentation(int depth) {
  return std::string(
      static_cast<std::size_t>(std::clamp(depth, 0, kDeepestIndentedLevel)) * kIndentUnit, ' ');
}

// The list starts with the record the validation returned and then follows the library's chain
// until it reports a failure or a null; each record is copied, so the vector does not depend on
// the library's storage.
std::vector<ValErrObj> collectRecords(int objectId, const ValErrObj* first) {
  std::vector<ValErrObj> records;
  if (first == nullptr) return records;
  records.push_back(*first);
  ValErrObj* next = nullptr;
  while (QV_Get_Next_Validate_Error(objectId, &next) == QV_NORMAL_COMPLETION && next != nullptr)
    records.push_back(*next);
  // By object, each object's records in the order the validation found them.
  std::stable_sort(records.begin(), records.end(), [](const ValErrObj& a, const ValErrObj& b) {
    // Casting to unsigned places any negative id after all non-negative ones.
    return static_cast<uint32_t>(a.objectId) < static_cast<uint32_t>(b.objectId);
  });
  return records;
}

void printObjectHeader(const ValErrObj& record, const std::string& indent) {
  std::string header = describe(record.objectId);
  // The parent part is added only for a non-negative parent id that can be described, so a
  // top-level object's header has no " in ".
  const std::string parent = record.parentId >= 0 ? describe(record.parentId) : std::string();
  if (!parent.empty()) header += " in " + parent;
  std::printf("%s%s\n", indent.c_str(), header.c_str());
  std::printf("%s%s\n", indent.c_str(), kColumnHeader);
  std::printf("%s%s\n", indent.c_str(), kSingleRule.c_str());
}

void printRecords(int objectId, const ValErrObj* first) {
  // Starting from the loaded object puts its records under the header validateAndReport already
  // printed. Each change of object closes the previous group with a rule at that group's indent
  // and opens a new header.
  int current = objectId;
  std::string lastIndent;
  bool linePrinted = false;
  for (const ValErrObj& record : collectRecords(objectId, first)) {
    const std::string indent = indentation(record.depth);
    if (record.objectId != current) {
      if (linePrinted) std::printf("%s%s\n", lastIndent.c_str(), kSingleRule.c_str());
      printObjectHeader(record, indent);
      current = record.objectId;
    }
    // The tag's high 16 bits are the group and its low 16 bits the element, so 0x00100010 prints
    // as (0010,0010); the value number is zero-padded to four digits.
    std::printf("%s(%.4X,%.4X)  %.4d    %c    %s\n", indent.c_str(),
                static_cast<unsigned>(record.tag >> 16), static_cast<unsigned>(record.tag & 0xFFFF),
                record.valueNumber, typeLetter(record.status), QV_Error_Message(record.status));
    lastIndent = indent;
    linePrinted = true;
  }
}

}  // namespace

bool validateAndReport(const std::string& path, const LoadedObject& loaded, int level) {
  std::printf("%s\n", kDoubleRule.c_str());
  std::printf("File being validated: %s\n", path.c_str());
  std::printf("Service Supported: %s\n", loaded.service.c_str());
  std::printf("Command Supported: %s\n", loaded.command.c_str());
  std::printf("%s\n", kSingleRule.c_str());
  // An object that cannot be described prints a blank line here.
  std::printf("%s\n", describe(loaded.id).c_str());
  std::printf("%s\n", kColumnHeader);
  std::printf("%s\n", kSingleRule.c_str());

  ValErrObj* first = nullptr;
  // The part10 flag picks file validation or message validation, and the level is passed through
  // unchanged.
  const int status = loaded.part10 ? QV_Validate_File(loaded.id, &first, level)
                                   : QV_Validate_Message(loaded.id, &first, level);
  bool validated = false;
  // Only this status returns true. A failed validation prints its records, and any other status is
  // reported as a failed call that may come from the pair.
  if (status == QV_MESSAGE_VALIDATES) {
    std::printf("\nMessage validated, there are no errors!\n\n");
    validated = true;
  } else if (status == QV_DOES_NOT_VALIDATE) {
    printRecords(loaded.id, first);
  } else {
    std::printf("    Possible failure to specify service-command pair (%s, %s).\n",
                loaded.service.c_str(), loaded.command.c_str());
    PrintError("Error in call to QV_Validate_Message()", status);
  }
  // The closing rule is printed whatever the outcome.
  std::printf("%s\n\n", kSingleRule.c_str());
  return validated;
}

}  // namespace qv::qv3valid

// Checking one attribute: its place in the service (template information),
// its VR, its presence by type and condition, its value multiplicity (for
// a sequence, its item count where the tables allow one item), and
// each of its values against the VR, the enumerated values or defined terms
// of its template and, for a sequence, the item types; items are walked in
// turn, so their records follow their sequence's own.
//
// Values are read with a cursor of the check's own (the attribute's cursor
// stays where the application left it) and in place: text values are the
// attribute's own chunks, binary values are read only when there are valid
// values to compare them with.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/config.h"
#include "core/list.h"
#include "core/memory.h"
#include "dictionary/dictionary.h"
#include "objects/message_object.h"
#include "objects/value_checks.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/engine.h"
#include "validation/object_rules.h"
#include "validation/sequence_limits.h"
#include "validation/validation.h"
#include "validation/value_rules.h"

using qv::validation::kError;
using qv::validation::kInformation;
using qv::validation::kWarning;

namespace {

constexpr int kType1 = 0;
constexpr int kType1C = 1;
constexpr int kType2 = 2;
constexpr int kType2C = 3;
constexpr uint32_t kImageTypeTag = 0x00080008;
constexpr uint32_t kDataSetTrailingPaddingTag = 0xFFFCFFFC;
constexpr uint32_t kSopClassUidTag = 0x00080016;
constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr uint16_t kFindRequestCommand = 0x0020;
// Items nest far less deeply; the bound keeps a cycle of items finite.
constexpr int kMaxEnclosingObjects = 64;
constexpr char kNoName[] = "MOUSE";
constexpr char kNuclearMedicineService[] = "STANDARD_NM";
// VR codes below this one (the text VRs and SS..FD) are compared with the
// valid values.
constexpr int kFirstUncomparedVR = UN;

// The records of one attribute: the list, level, depth, object and node
// they are made for.
struct Recorder {
  CObList* errors;
  MsgObj* object;
  TagObj* node;
  int level;
  int depth;

  int add(int severity, int status, int valueNumber = 0) const {
    return QVI_AddValidateError(errors, node, object, valueNumber, level, severity, depth, status);
  }
};

// The condition answer of a Type 1C or 2C attribute present in the object.
int conditionAnswer(const Recorder& recorder, const ValTagObj* info, int* answer) {
  const ValFuncObj* condition = info->condition;
  if (condition == nullptr || condition->function == nullptr) {
    *answer = 2;
    return recorder.add(kInformation, QV_NO_CONDITION_FUNCTION);
  }
  if (condition->flag == 1) {
    *answer = 1;
    return QV_NORMAL_COMPLETION;
  }
  const auto function = reinterpret_cast<ValidateFunction>(condition->function);
  *answer = function(static_cast<int>(recorder.object->id), recorder.node->tag,
                     QVI_ConditionArgument(condition->argument));
  if (*answer != 0 && *answer != 1) *answer = 2;
  return QV_NORMAL_COMPLETION;
}

// Presence by type and condition.
int checkPresence(const Recorder& recorder, const ValTagObj* info) {
  const TagObj* node = recorder.node;
  const int type = info->typeCode;
  int answer = 1;
  if (type == kType1C || type == kType2C) {
    const int status = conditionAnswer(recorder, info, &answer);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const bool required =
      type == kType1 || type == kType2 || ((type == kType1C || type == kType2C) && answer == 1);
  if ((type == kType1C || type == kType2C) && answer == 2) {
    return recorder.add(kInformation, QV_UNABLE_TO_CHECK_CONDITION);
  }
  if ((type == kType1C || type == kType2C) && answer == 0) {
    return node->count > 0 ? recorder.add(kError, QV_VALUE_NOT_ALLOWED) : QV_NORMAL_COMPLETION;
  }
  if (!required) return QV_NORMAL_COMPLETION;
  if (node->count == 0) return recorder.add(kError, QV_REQUIRED_VALUE_MISSING);
  if ((type == kType1 || type == kType1C) && node->length == 0) {
    return recorder.add(kError, QV_VALUE_MAY_NOT_BE_NULL);
  }
  return QV_NORMAL_COMPLETION;
}

int type3Severity() {
  const char* setting = qv::core::stringSetting(qv::core::StringSetting::NULL_TYPE3_VALIDATION);
  const char first = setting != nullptr ? setting[0] : '\0';
  return first == 'I' ? kInformation : first == 'W' ? kWarning : kError;
}

int checkMultiplicity(const Recorder& recorder, const ValTagObj* info) {
  const TagObj* node = recorder.node;
  const int type = info->typeCode;
  if (node->count < node->vmLow) {
    const bool emptyType2 =
        node->count == 1 && node->length == 0 && (type == kType2 || type == kType2C);
    if (!emptyType2) {
      const int status =
          recorder.add(type == kAttributeType3 ? type3Severity() : kError, QV_TOO_FEW_VALUES);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  const bool otherVR = node->vr >= OB && node->vr <= OF;
  if (!otherVR && node->vmHigh != kUnboundedMultiplicity && node->count > node->vmHigh) {
    return recorder.add(kError, QV_TOO_MANY_VALUES);
  }
  return QV_NORMAL_COMPLETION;
}

// A sequence that the standard's tables allow a single item holds more.
int checkItemCount(const Recorder& recorder) {
  const TagObj* node = recorder.node;
  if (node->count > 1 && qv::validation::isSingleItemSequence(node->tag)) {
    return recorder.add(kError, QV_TOO_MANY_VALUES);
  }
  return QV_NORMAL_COMPLETION;
}

// The value as it is compared with the valid values.  Text is trimmed:
// leading spaces go (a value of spaces only is empty), then trailing
// spaces (and NULs for UI) while more than one character is left.  Binary
// values are compared byte for byte.
std::string_view comparedValue(int vr, const unsigned char* data, uint64_t length) {
  std::string_view value(reinterpret_cast<const char*>(data), length);
  if (!isTextVR(vr)) return value;
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  value.remove_prefix(first);
  while (value.size() > 1 && (value.back() == ' ' || (vr == UI && value.back() == '\0'))) {
    value.remove_suffix(1);
  }
  return value;
}

// Image Type reports its unmatched values 1 to 3 only (1 to 4 in nuclear
// medicine images) against enumerated values, 1 and 2 against defined terms.
bool isReported(const Recorder& recorder, int valueNumber, bool enumerated) {
  if (recorder.node->tag != kImageTypeTag) return true;
  if (!enumerated) return valueNumber <= 2;
  const bool nuclear = recorder.object->name != nullptr &&
                       std::strcmp(recorder.object->name, kNuclearMedicineService) == 0;
  return valueNumber <= (nuclear ? 4 : 3);
}

int checkValidValues(const Recorder& recorder, const ValTagObj* info, int valueNumber,
                     const unsigned char* data, uint64_t length) {
  const std::string_view value = comparedValue(recorder.node->vr, data, length);
  const bool everyNumber = info->highestValueNumber < 2;
  bool anyTakesPart = false;
  const ValidValueObj* last = nullptr;
  for (const CNode* n = info->validValues->head; n != nullptr; n = n->next) {
    const auto* valid = static_cast<const ValidValueObj*>(n->data);
    last = valid;
    if (!everyNumber && valid->number != valueNumber) continue;
    anyTakesPart = true;
    if (value == std::string_view(reinterpret_cast<const char*>(valid->value), valid->length)) {
      return QV_NORMAL_COMPLETION;
    }
  }
  // A value position the template gives no valid values for is free.
  if (!anyTakesPart || last == nullptr) return QV_NORMAL_COMPLETION;
  // Values 1 and 2 of Image Type are enumerated values in every object
  // that lists them, whatever the kind of the list's later values.
  const bool enumerated =
      last->kind == 1 || (recorder.node->tag == kImageTypeTag && valueNumber <= 2);
  if (!isReported(recorder, valueNumber, enumerated)) return QV_NORMAL_COMPLETION;
  return enumerated ? recorder.add(kError, QV_NOT_ONE_OF_ENUMERATED_VALUES, valueNumber)
                    : recorder.add(kWarning, QV_NOT_ONE_OF_DEFINED_TERMS, valueNumber);
}

bool hasValidValues(const ValTagObj* info) {
  return info != nullptr && info->validValues != nullptr && info->validValues->count > 0;
}

// An item some attribute of which has a value.
bool holdsAnything(const MsgObj* item) {
  for (const TagObj* node = item->attributes; node != nullptr; node = node->next) {
    if (node->length > 0) return true;
  }
  return false;
}

bool isPermittedItem(const MsgObj* item, const ValTagObj* info) {
  const std::size_t nameLength = item->name != nullptr ? std::strlen(item->name) : 0;
  for (const CNode* n = info->validValues->head; n != nullptr; n = n->next) {
    const auto* valid = static_cast<const ValidValueObj*>(n->data);
    if (valid->length == nameLength && std::memcmp(valid->value, item->name, nameLength) == 0) {
      return true;
    }
  }
  return false;
}

int checkItem(const Recorder& recorder, const ValTagObj* info, int valueNumber, MsgObj* item) {
  const TagObj* node = recorder.node;
  if (!qv::dictionary::isPrivateTag(node->tag) && hasValidValues(info) &&
      !isPermittedItem(item, info)) {
    const int status = recorder.add(kError, QV_NOT_VALID_ITEM_TYPE, valueNumber);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const int type = info != nullptr ? info->typeCode : kAttributeType3;
  if ((type == kType2 || type == kType2C || type == kAttributeType3) && !holdsAnything(item)) {
    return QV_NORMAL_COMPLETION;
  }
  if (item->needsBinding) {
    if (item->name == nullptr || std::strcmp(item->name, kNoName) == 0) {
      return QV_NORMAL_COMPLETION;
    }
    const int prepared =
        QVI_PrepareForValidation(item, nullptr, qv::validation::PrepareMode::Whole);
    if (prepared != QV_NORMAL_COMPLETION) return prepared;
  }
  return QVI_ValidateObject(static_cast<int>(item->id), recorder.errors, recorder.level,
                            recorder.depth + 1);
}

// The items of a sequence, in order.
int checkItems(const Recorder& recorder, const ValTagObj* info) {
  int valueNumber = 0;
  for (ValueChunk* chunk = recorder.node->head; chunk != nullptr; chunk = chunk->next) {
    ++valueNumber;
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    if (item == nullptr) continue;
    const int status = checkItem(recorder, info, valueNumber, item);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// An object of a query (a C-FIND request or one of its items), whose
// dates may be ranges.
bool isQueryObject(const MsgObj* object) {
  for (int depth = 0; object != nullptr && depth < kMaxEnclosingObjects; ++depth) {
    if (object->kind != kItemObject && object->kind != kStructuredReportItem) {
      return object->command == kFindRequestCommand;
    }
    if (object->parentId < 0 || static_cast<uint32_t>(object->parentId) == object->id) break;
    object = QVI_FindMsgObj(object->parentId);
  }
  return false;
}

// One value of another VR: against its VR and the form a stored value
// must have, then against the valid values.
int checkValue(const Recorder& recorder, const ValTagObj* info, int valueNumber,
               const unsigned char* data, uint64_t length) {
  TagObj* node = recorder.node;
  const auto checkedLength = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  int valid = QVI_ValidateValue(recorder.object, node, data, checkedLength);
  if (valid == QV_NORMAL_COMPLETION && (node->vr == UI || node->vr == DA)) {
    valid = QVI_CheckStoredValueForm(node->vr, data, checkedLength,
                                     node->vr == DA && isQueryObject(recorder.object));
  }
  if (valid != QV_NORMAL_COMPLETION) {
    const int status = recorder.add(kError, valid, valueNumber);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (hasValidValues(info) && !qv::dictionary::isPrivateTag(node->tag) &&
      node->vr < kFirstUncomparedVR) {
    return checkValidValues(recorder, info, valueNumber, data, length);
  }
  return QV_NORMAL_COMPLETION;
}

// The values of an attribute other than a sequence, read with a cursor of
// the check's own.  A NULL value is passed over; a value that cannot be
// read ends the checks of this attribute.
int checkValues(const Recorder& recorder, const ValTagObj* info) {
  TagObj* node = recorder.node;
  // Nothing about a value of these VRs can be found without valid values
  // to compare it with: the VR check passes binary values at once.
  if (isOtherVR(node->vr)) return QV_NORMAL_COMPLETION;
  const bool packed = isPackedBinaryVR(node->vr);
  if (packed && !(hasValidValues(info) && !qv::dictionary::isPrivateTag(node->tag))) {
    return QV_NORMAL_COMPLETION;
  }
  ValueCursor cursor{};
  for (int i = 1; i <= node->count; ++i) {
    const int moved =
        i == 1 ? QVI_SetFirstAccessed(node, &cursor) : QVI_SetNextAccessed(node, &cursor);
    if (moved != QV_NORMAL_COMPLETION) return QV_NORMAL_COMPLETION;
    ValueChunk* chunk = nullptr;
    int freeFlag = 0;
    const int fetched =
        packed ? QVI_GetBinaryElement(recorder.object, node, &chunk, &freeFlag, &cursor)
               : QVI_GetValue(recorder.object, node, &chunk, &freeFlag, &cursor);
    if (fetched != QV_NORMAL_COMPLETION && fetched != QV_NULL_VALUE) {
      if (freeFlag) QVI_Free(chunk);
      return QV_NORMAL_COMPLETION;
    }
    int status = QV_NORMAL_COMPLETION;
    if (chunk != nullptr && chunk->data != nullptr && chunk->length > 0) {
      status = checkValue(recorder, info, i, chunk->data, chunk->length);
    }
    if (freeFlag) QVI_Free(chunk);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_ValidateAttribute(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  if ((node->tag >> 16) <= 0x0002) return QV_INVALID_TAG;
  const Recorder recorder{errors, object, node, level, depth};
  const ValTagObj* info = node->valTag;
  const bool isPrivate = qv::dictionary::isPrivateTag(node->tag);
  if (info == nullptr) {
    if ((node->tag & 0xFFFF) == 0) return QV_NORMAL_COMPLETION;  // group length
    if (isPrivate && node->vr == UN) return QV_NORMAL_COMPLETION;
    // Data Set Trailing Padding belongs to every data set, listed or not.
    if (!isPrivate && node->count > 0 && node->tag != kDataSetTrailingPaddingTag) {
      const int status = recorder.add(kWarning, QV_NON_SERVICE_ATTRIBUTE);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  if (node->vr == UN && node->count > 0) {
    const int status = recorder.add(kError, QV_INVALID_VR_CODE);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  if (node->storage == kStoredByCallback) return QV_NORMAL_COMPLETION;
  if (info != nullptr) {
    int status = checkPresence(recorder, info);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (node->count > 0) {
      status = node->vr != SQ ? checkMultiplicity(recorder, info) : checkItemCount(recorder);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  if (node->head == nullptr && node->storage != kStoredInTempFile) return QV_NORMAL_COMPLETION;
  if (node->vr == SQ) return checkItems(recorder, info);
  const int status = checkValues(recorder, info);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (node->tag == kSopClassUidTag) {
    const int checked = QVI_CheckSopClassOfService(object, node, errors, level, depth);
    if (checked != QV_NORMAL_COMPLETION) return checked;
  } else if (node->tag == kPixelDataTag) {
    const int checked = QVI_CheckPixelDataLength(object, node, errors, level, depth);
    if (checked != QV_NORMAL_COMPLETION) return checked;
  }
  if (info == nullptr) return status;
  return qv::validation::QVI_CheckValueRules(object, node, errors, level, depth);
}

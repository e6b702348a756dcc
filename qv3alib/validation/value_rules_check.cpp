// The check of the enumerated values that hold under a condition: for an
// attribute of a storage service's data set, the rules of its service whose
// condition holds name the values it may take.  Most attributes have no
// rule: a binary search over the rows' tags ends the check for them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"
#include "validation/engine.h"
#include "validation/validation.h"
#include "validation/value_rules.h"

namespace qv::validation {
namespace {

bool isNumberVR(int vr) {
  return vr == US || vr == SS || vr == UL || vr == SL;
}

// Whether `value` is one of the ";"-separated `values`.
bool isListed(std::string_view value, std::string_view values) {
  while (!values.empty()) {
    const std::size_t end = values.find(';');
    if (values.substr(0, end) == value) return true;
    if (end == std::string_view::npos) break;
    values.remove_prefix(end + 1);
  }
  return false;
}

bool ruleApplies(const ValueRules& rules, const PackedValueRule& row, const MsgObj* object) {
  const ValidateFunctionEntry* entry = QVI_FindValidateFunctionEntry(rules.texts + row.condition);
  if (entry == nullptr || entry->function == nullptr) return false;
  return entry->function(static_cast<int>(object->id), row.tag, entry->argument) == kHolds;
}

// Value `first` (1) or the next one as text, numbers in decimal, trailing
// spaces dropped; false when it cannot be read.
bool nextValue(MsgObj* object, TagObj* node, bool first, ValueText<kLongTextBytes>* value) {
  if (isNumberVR(node->vr)) {
    int number = 0;
    if (QVI_GetTypedValue(first ? 1 : 0, object, node->tag, Int, sizeof number, &number, nullptr) !=
        QV_NORMAL_COMPLETION) {
      return false;
    }
    std::snprintf(value->text, sizeof value->text, "%d", number);
    return true;
  }
  if (QVI_GetTypedValue(first ? 1 : 0, object, node->tag, String, sizeof value->text, value->text,
                        nullptr) != QV_NORMAL_COMPLETION) {
    return false;
  }
  std::size_t length = std::char_traits<char>::length(value->text);
  while (length > 0 && value->text[length - 1] == ' ') value->text[--length] = '\0';
  return true;
}

int checkRule(const ValueRules& rules, const PackedValueRule& row, MsgObj* object, TagObj* node,
              CObList* errors, int level, int depth) {
  const CursorKeeper keep(object, node->tag);
  const std::string_view values(rules.texts + row.values);
  ValueText<kLongTextBytes> value;
  for (int i = 1; i <= node->count && nextValue(object, node, i == 1, &value); ++i) {
    if (isListed(value.view(), values)) continue;
    const int recorded =
        QVI_AddValidateError(errors, node, object, i, level, kError, depth, QV_VALUE_NOT_ALLOWED);
    if (recorded != QV_NORMAL_COMPLETION) return recorded;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_CheckValueRules(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  if (depth != 0 || node->count <= 0 || object->name == nullptr || object->kind == kItemObject ||
      object->kind == kStructuredReportItem) {
    return QV_NORMAL_COMPLETION;
  }
  // The rows of the attribute's tag and the object's service.
  const ValueRules rules = valueRules();
  const std::string_view service = object->name;
  const auto before = [&](const PackedValueRule& row, uint32_t tag) {
    return row.tag != tag ? row.tag < tag : std::string_view(rules.texts + row.service) < service;
  };
  const auto after = [&](uint32_t tag, const PackedValueRule& row) {
    return row.tag != tag ? tag < row.tag : service < std::string_view(rules.texts + row.service);
  };
  const PackedValueRule* end = rules.rows + rules.count;
  const PackedValueRule* first = std::lower_bound(rules.rows, end, node->tag, before);
  const PackedValueRule* last = std::upper_bound(first, end, node->tag, after);
  for (const PackedValueRule* row = first; row != last; ++row) {
    if (!ruleApplies(rules, *row, object)) continue;
    const int status = checkRule(rules, *row, object, node, errors, level, depth);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::validation

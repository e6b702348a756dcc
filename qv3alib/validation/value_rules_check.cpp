// The check of the enumerated values that hold under a condition: for an
// attribute of a storage service's data set, the rules of its service whose
// condition holds name the values it may take.  The rows are read once into
// a form for the check (views of their texts, their condition entries and
// the parts those need, the rows of each service by tag); most attributes
// have no rule and are passed over on one bit, before anything else is
// looked at.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_combination.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"
#include "validation/engine.h"
#include "validation/validation.h"
#include "validation/value_rules.h"

namespace qv::validation {
namespace {

// The most rows of one service and tag (the generator checks it).
constexpr std::size_t kRowsPerAttribute = 64;

bool isNumberVR(int vr) {
  return vr == US || vr == SS || vr == UL || vr == SL;
}

struct Rule {
  // Its values: values[firstValue, firstValue + valueCount).
  uint32_t firstValue;
  uint32_t valueCount;
  const ValidateFunctionEntry* condition;  // NULL: cannot tell
  // Its condition's needed parts: parts[firstPart, firstPart + partCount).
  uint32_t firstPart;
  uint32_t partCount;
};

// The rows of one service and tag: rules[first, last).
struct TagRows {
  uint32_t tag;
  uint32_t first;
  uint32_t last;
};

class ResolvedRules {
 public:
  // Out of line: the check of every attribute asks for the rules, and
  // should not carry the frame of their reading.
  [[gnu::noinline, gnu::cold]] ResolvedRules() {
    const ValueRules list = valueRules();
    rules_.reserve(list.count);
    for (std::size_t i = 0; i < list.count; ++i) {
      const PackedValueRule& row = list.rows[i];
      const ValidateFunctionEntry* entry =
          QVI_FindValidateFunctionEntry(list.texts + row.condition);
      if (entry != nullptr && entry->function == nullptr) entry = nullptr;
      Rule rule{static_cast<uint32_t>(values_.size()), 0, entry,
                static_cast<uint32_t>(parts_.size()), 0};
      // The values separated by ";", read once.
      for (std::string_view values = list.texts + row.values; !values.empty();) {
        const std::size_t end = values.find(';');
        values_.push_back(values.substr(0, end));
        ++rule.valueCount;
        if (end == std::string_view::npos) break;
        values.remove_prefix(end + 1);
      }
      if (entry != nullptr && entry->function == QVI_CondCombination) {
        const std::vector<CombinationPart> needed = neededPartsOf(entry->argument);
        parts_.insert(parts_.end(), needed.begin(), needed.end());
        rule.partCount = static_cast<uint32_t>(needed.size());
      }
      rules_.push_back(rule);
      // The list runs by tag, then service: the rows of one service and
      // tag are next to each other.
      std::vector<TagRows>& rows = services_[list.texts + row.service];
      if (rows.empty() || rows.back().tag != row.tag) {
        rows.push_back({row.tag, static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
      }
      rows.back().last = static_cast<uint32_t>(i + 1);
      hashes_.set(hashOf(row.tag));
    }
  }

  // False for most tags: those of no row of any service.
  bool mayHaveRows(uint32_t tag) const { return hashes_.test(hashOf(tag)); }

  // The rows of `tag` and `service`, empty when there are none.
  std::pair<const Rule*, const Rule*> rowsOf(uint32_t tag, std::string_view service) const {
    const auto found = services_.find(service);
    if (found == services_.end()) return {nullptr, nullptr};
    for (const TagRows& rows : found->second) {
      if (rows.tag == tag) return {rules_.data() + rows.first, rules_.data() + rows.last};
    }
    return {nullptr, nullptr};
  }

  // Whether `value` is one of the rule's values.
  bool lists(const Rule& rule, std::string_view value) const {
    const std::string_view* first = values_.data() + rule.firstValue;
    return std::find(first, first + rule.valueCount, value) != first + rule.valueCount;
  }

  // The answer of the rule's condition for (objectId, tag): "does not hold"
  // as soon as one of its needed parts does not (the parts shared by the
  // rows of an attribute are answered from the memo after the first).
  int answerOf(const Rule& rule, int objectId, uint32_t tag) const {
    if (rule.condition == nullptr) return kCannotTell;
    for (uint32_t p = 0; p < rule.partCount; ++p) {
      if (answerOfNeededPart(objectId, tag, parts_[rule.firstPart + p]) == kDoesNotHold) {
        return kDoesNotHold;
      }
    }
    return rule.condition->function(objectId, tag, rule.condition->argument);
  }

 private:
  static std::size_t hashOf(uint32_t tag) { return ((tag >> 16) * 31u ^ (tag & 0xFFFF)) & 1023u; }

  std::vector<Rule> rules_;  // in the list's order: by tag, then service
  std::vector<std::string_view> values_;
  std::vector<CombinationPart> parts_;
  std::unordered_map<std::string_view, std::vector<TagRows>> services_;
  std::bitset<1024> hashes_;  // a bit per hash of the tags that have rows
};

// The rules once read, NULL before: the check of every attribute starts
// with this plain load, not with a guarded static and the frame its first
// reading would need.
std::atomic<const ResolvedRules*> rulesRead{nullptr};

[[gnu::noinline, gnu::cold]] void readRules() {
  static const ResolvedRules resolved;
  rulesRead.store(&resolved, std::memory_order_release);
}

// Value `first` (1) or the next one as text, numbers in decimal, trailing
// spaces dropped; false when it cannot be read.
bool nextValue(MsgObj* object, TagObj* node, bool first, ValueText<kLongTextBytes>* value) {
  if (isNumberVR(node->vr)) {
    int number = 0;
    if (QVI_GetNodeTypedValue(first ? 1 : 0, object, node, Int, sizeof number, &number) !=
        QV_NORMAL_COMPLETION) {
      return false;
    }
    const auto written = std::to_chars(value->text, value->text + sizeof value->text - 1, number);
    *written.ptr = '\0';
    return true;
  }
  if (QVI_GetNodeTypedValue(first ? 1 : 0, object, node, String, sizeof value->text, value->text) !=
      QV_NORMAL_COMPLETION) {
    return false;
  }
  std::size_t length = std::char_traits<char>::length(value->text);
  while (length > 0 && value->text[length - 1] == ' ') value->text[--length] = '\0';
  return true;
}

// Each value against each row of the attribute; a row's condition is asked
// only for a value outside its values, and once.  Kept out of line: the
// attributes without rows do not pay for its frame.
[[gnu::noinline]] int checkRows(const ResolvedRules& resolved, MsgObj* object, TagObj* node,
                                CObList* errors, int level, int depth) {
  const auto [first, last] = resolved.rowsOf(node->tag, object->name);
  if (first == last) return QV_NORMAL_COMPLETION;
  constexpr int kNotAsked = -1;
  int answers[kRowsPerAttribute];
  const std::size_t rows = std::min<std::size_t>(last - first, kRowsPerAttribute);
  std::fill_n(answers, rows, kNotAsked);
  const int objectId = static_cast<int>(object->id);
  const CursorKeeper keep(node);  // the application's cursor stays put
  ValueText<kLongTextBytes> value;
  for (int i = 1; i <= node->count && nextValue(object, node, i == 1, &value); ++i) {
    const std::string_view text = value.view();
    for (std::size_t r = 0; r < rows; ++r) {
      const Rule& rule = first[r];
      if (resolved.lists(rule, text)) continue;
      if (answers[r] == kNotAsked) answers[r] = resolved.answerOf(rule, objectId, node->tag);
      if (answers[r] != kHolds) continue;
      const int recorded =
          QVI_AddValidateError(errors, node, object, i, level, kError, depth, QV_VALUE_NOT_ALLOWED);
      if (recorded != QV_NORMAL_COMPLETION) return recorded;
      break;  // one record per value
    }
  }
  return QV_NORMAL_COMPLETION;
}

[[gnu::noinline, gnu::cold]] int checkAfterReadingRules(MsgObj* object, TagObj* node,
                                                        CObList* errors, int level, int depth) {
  readRules();
  return QVI_CheckValueRules(object, node, errors, level, depth);
}

}  // namespace

int QVI_CheckValueRules(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  const ResolvedRules* resolved = rulesRead.load(std::memory_order_acquire);
  if (resolved == nullptr) return checkAfterReadingRules(object, node, errors, level, depth);
  if (!resolved->mayHaveRows(node->tag) || depth != 0 || node->count <= 0 ||
      object->name == nullptr || object->kind == kItemObject ||
      object->kind == kStructuredReportItem) {
    return QV_NORMAL_COMPLETION;
  }
  return checkRows(*resolved, object, node, errors, level, depth);
}

}  // namespace qv::validation

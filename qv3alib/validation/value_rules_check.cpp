// The check of the enumerated values that hold under a condition: for an
// attribute of a storage service's data set, the rules of its service whose
// condition holds name the values it may take.  The rows are read once into
// a form for the check (views of their texts, their condition entries, the
// range of rows of each tag); most attributes have no rule and are passed
// over on one bit.
#include <algorithm>
#include <bitset>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// The most rows of one service and tag (the generator checks it).
constexpr std::size_t kRowsPerAttribute = 64;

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

struct Rule {
  std::string_view service;
  std::string_view values;
  const ValidateFunctionEntry* condition;  // NULL: cannot tell
};

struct TagRange {
  uint32_t tag;
  std::size_t first;
  std::size_t last;
};

struct ResolvedRules {
  std::vector<Rule> rules;     // in the list's order: by tag, then service
  std::vector<TagRange> tags;  // ascending
  std::bitset<1024> hashes;    // a bit per hash of the tags that have rows

  static std::size_t hashOf(uint32_t tag) { return ((tag >> 16) * 31u ^ (tag & 0xFFFF)) & 1023u; }

  ResolvedRules() {
    const ValueRules list = valueRules();
    rules.reserve(list.count);
    for (std::size_t i = 0; i < list.count; ++i) {
      const PackedValueRule& row = list.rows[i];
      const ValidateFunctionEntry* entry =
          QVI_FindValidateFunctionEntry(list.texts + row.condition);
      rules.push_back({list.texts + row.service, list.texts + row.values,
                       entry != nullptr && entry->function != nullptr ? entry : nullptr});
      if (tags.empty() || tags.back().tag != row.tag) tags.push_back({row.tag, i, i});
      tags.back().last = i + 1;
      hashes.set(hashOf(row.tag));
    }
  }

  // The rows of `tag` and `service`, empty when there are none.
  std::pair<const Rule*, const Rule*> rowsOf(uint32_t tag, std::string_view service) const {
    if (!hashes.test(hashOf(tag))) return {nullptr, nullptr};
    const auto range = std::lower_bound(tags.begin(), tags.end(), tag,
                                        [](const TagRange& r, uint32_t t) { return r.tag < t; });
    if (range == tags.end() || range->tag != tag) return {nullptr, nullptr};
    const Rule* first = rules.data() + range->first;
    const Rule* last = rules.data() + range->last;
    return std::equal_range(first, last, Rule{service, {}, nullptr},
                            [](const Rule& a, const Rule& b) { return a.service < b.service; });
  }
};

const ResolvedRules& resolvedRules() {
  static const ResolvedRules resolved;
  return resolved;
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
    const auto written = std::to_chars(value->text, value->text + sizeof value->text - 1, number);
    *written.ptr = '\0';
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

// Puts the attribute's value cursor back where the application left it.
class NodeCursorKeeper {
 public:
  explicit NodeCursorKeeper(TagObj* node) : node_(node), saved_(node->valueCursor) {}
  NodeCursorKeeper(const NodeCursorKeeper&) = delete;
  NodeCursorKeeper& operator=(const NodeCursorKeeper&) = delete;
  ~NodeCursorKeeper() { node_->valueCursor = saved_; }

 private:
  TagObj* node_;
  ValueCursor saved_;
};

}  // namespace

int QVI_CheckValueRules(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  if (depth != 0 || node->count <= 0 || object->name == nullptr || object->kind == kItemObject ||
      object->kind == kStructuredReportItem) {
    return QV_NORMAL_COMPLETION;
  }
  const auto [first, last] = resolvedRules().rowsOf(node->tag, object->name);
  if (first == last) return QV_NORMAL_COMPLETION;

  // Each value against each row; a row's condition is asked only for a
  // value outside its values, and once.
  constexpr int kNotAsked = -1;
  int answers[kRowsPerAttribute];
  const std::size_t rows = std::min<std::size_t>(last - first, kRowsPerAttribute);
  std::fill_n(answers, rows, kNotAsked);
  const NodeCursorKeeper keep(node);
  ValueText<kLongTextBytes> value;
  for (int i = 1; i <= node->count && nextValue(object, node, i == 1, &value); ++i) {
    for (std::size_t r = 0; r < rows; ++r) {
      const Rule& rule = first[r];
      if (isListed(value.view(), rule.values)) continue;
      if (answers[r] == kNotAsked) {
        answers[r] = rule.condition == nullptr
                         ? kCannotTell
                         : rule.condition->function(static_cast<int>(object->id), node->tag,
                                                    rule.condition->argument);
      }
      if (answers[r] != kHolds) continue;
      const int recorded =
          QVI_AddValidateError(errors, node, object, i, level, kError, depth, QV_VALUE_NOT_ALLOWED);
      if (recorded != QV_NORMAL_COMPLETION) return recorded;
      break;  // one record per value
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::validation

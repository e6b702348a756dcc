// The combining condition: its argument joins entries of the table of named
// conditions by name, "&" (and), "|" (or) and "!" (not), applied left to
// right without precedence, with parentheses; the digits 0, 1 and 2 stand
// for the answers "does not hold", "holds" and "cannot tell".  Answers
// combine as three-valued logic does: "and" holds when both hold and does
// not when either does not; "or" holds when either holds and does not when
// neither does; otherwise it cannot be told.  An operand is not asked once
// the answer is known.
//
// The arguments of the table's entries are read once, on first use, into
// trees kept for the life of the process; any other argument is read at
// each call.  An argument that does not read (an unknown name, a stray
// character) cannot tell.  While a validation runs, the answers of the
// parts that depend on the object alone are kept (condition_memo.h).
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "validation/condition_combination.h"
#include "validation/condition_memo.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"

using qv::validation::kCannotTell;
using qv::validation::kDoesNotHold;
using qv::validation::kHolds;

namespace {

// Whether an entry answers for the object alone, whatever attribute it is
// asked for: the generic conditions other than the one about the attribute
// itself, the default condition, and combinations of such entries.  The
// conditions written one by one are not assumed to.
bool entryDependsOnObjectAlone(const ValidateFunctionEntry* entry, int depth = 0) {
  const ValidateFunction function = entry->function;
  if (function == nullptr) return true;
  if (function == QVI_CondCombination) {
    if (entry->argument == nullptr || depth > 32) return false;
    const std::string_view text = entry->argument;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = at;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        ++end;
      }
      if (end == at) {
        ++at;
        continue;
      }
      const std::string_view word = text.substr(at, end - at);
      const ValidateFunctionEntry* part = QVI_FindValidateFunctionEntry(word);
      if (part != nullptr && !entryDependsOnObjectAlone(part, depth + 1)) return false;
      at = end;
    }
    return true;
  }
  for (const ValidateFunction generic :
       {QVI_CondValueIs, QVI_CondValueIsInChain, QVI_CondValueIsNot, QVI_CondValueIsNotInChain,
        QVI_CondValueIsOneOf, QVI_CondValueIsOneOfInChain, QVI_CondIntValueIs,
        QVI_CondIntValueNonZero, QVI_CondIntValueNonZeroInChain, QVI_CondHasValue,
        QVI_CondNotPresent, QVI_CondIsYes, QVI_CondIsYesInChain, QVI_CondSelectorVRIs,
        QVI_CondValuesIncludeTag, QVI_CondImageTypeValue3Is, QVI_CondImageTypeValue4Is,
        QVI_CondFrameTypeValue4Is, QVI_CondPresentInItem}) {
    if (function == generic) return true;
  }
  return false;
}

// A named part asked as a combination asks it: from the memo when its
// answer depends on the object alone, an answer other than "holds" and
// "does not hold" read as "cannot tell".
int answerOfPart(int objectId, uint32_t tag, qv::validation::CombinationPart part) {
  if (part.entry->function == nullptr) return kCannotTell;
  signed char* kept = part.kept ? qv::validation::conditionMemoSlot(objectId, part.entry) : nullptr;
  if (kept != nullptr && *kept >= 0) return *kept;
  int answer = part.entry->function(objectId, tag, part.entry->argument);
  if (answer != kHolds && answer != kDoesNotHold) answer = kCannotTell;
  if (kept != nullptr) *kept = static_cast<signed char>(answer);
  return answer;
}

struct Node {
  // kAbsent and kHasValue stand for entries of the generic conditions
  // "not present" and "has value": the commonest parts, read once here and
  // asked through the same tests those conditions make.
  enum Kind : uint8_t { kAnswer, kEntry, kAbsent, kHasValue, kNot, kAnd, kOr };
  Kind kind = kAnswer;
  bool kept = false;  // an entry whose answer the memo keeps
  int answer = kCannotTell;
  uint32_t tag = 0;  // of kAbsent and kHasValue
  const ValidateFunctionEntry* entry = nullptr;
  int operand = -1;           // of kNot
  std::vector<int> operands;  // of kAnd and kOr: a run of one operator, in order
};

class Combination {
 public:
  explicit Combination(std::string_view text) : text_(text) {
    root_ = expression();
    skipSpaces();
    if (root_ < 0 || at_ != text_.size()) {
      nodes_.clear();
      root_ = -1;
    }
  }

  int evaluate(int objectId, uint32_t tag) const {
    if (root_ < 0) return kCannotTell;
    Asked asked{objectId, tag};
    return evaluate(root_, asked);
  }
  bool dependsOnObjectAlone() const { return objectAlone_; }

  // The named parts joined by "&" at the top: the root itself when it is
  // one, or the parts among the operands of a root "and".
  std::vector<qv::validation::CombinationPart> neededParts() const {
    std::vector<qv::validation::CombinationPart> parts;
    if (root_ < 0) return parts;
    const Node& root = nodes_[static_cast<std::size_t>(root_)];
    const auto addIfPart = [&](const Node& node) {
      if (node.kind == Node::kEntry) parts.push_back({node.entry, node.kept});
    };
    if (root.kind == Node::kAnd) {
      for (const int operand : root.operands) addIfPart(nodes_[static_cast<std::size_t>(operand)]);
    } else {
      addIfPart(root);
    }
    return parts;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // What one evaluation asks about, with the object's attribute index once
  // a part has asked for an attribute.
  struct Asked {
    int objectId;
    uint32_t tag;
    bool indexAsked = false;
    const qv::validation::AttributeIndex* index = nullptr;

    TagObj* attribute(uint32_t wanted) {
      if (!indexAsked) {
        index = qv::validation::memoIndex(objectId);
        indexAsked = true;
      }
      return index != nullptr ? index->find(wanted)
                              : qv::validation::objectAttribute(objectId, wanted);
    }
  };

  int evaluate(int index, Asked& asked) const {
    const int objectId = asked.objectId;
    const uint32_t tag = asked.tag;
    const Node& node = nodes_[static_cast<std::size_t>(index)];
    switch (node.kind) {
      case Node::kAnswer:
        return node.answer;
      case Node::kEntry:
        return answerOfPart(objectId, tag, {node.entry, node.kept});
      case Node::kAbsent:
        return qv::validation::answer(!qv::validation::isPresent(asked.attribute(node.tag)));
      case Node::kHasValue:
        return qv::validation::answer(qv::validation::holdsValue(asked.attribute(node.tag)));
      case Node::kNot:
        return qv::validation::negated(evaluate(node.operand, asked));
      case Node::kAnd: {
        bool all = true;
        for (const int operand : node.operands) {
          const int answer = evaluate(operand, asked);
          if (answer == kDoesNotHold) return kDoesNotHold;
          all = all && answer == kHolds;
        }
        return all ? kHolds : kCannotTell;
      }
      case Node::kOr: {
        bool none = true;
        for (const int operand : node.operands) {
          const int answer = evaluate(operand, asked);
          if (answer == kHolds) return kHolds;
          none = none && answer == kDoesNotHold;
        }
        return none ? kDoesNotHold : kCannotTell;
      }
    }
    return kCannotTell;
  }

  int add(Node node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size()) - 1;
  }

  void skipSpaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }

  // expression := operand (("&" | "|") operand)*, left to right.
  int expression() {
    if (++depth_ > kMaxDepth) return -1;
    int left = operand();
    while (left >= 0) {
      skipSpaces();
      if (at_ >= text_.size() || (text_[at_] != '&' && text_[at_] != '|')) break;
      const Node::Kind kind = text_[at_++] == '&' ? Node::kAnd : Node::kOr;
      const int right = operand();
      if (right < 0) return -1;
      // Left to right, a run of one operator is one node (both operators
      // are associative, the answers and what is asked stay the same).
      if (nodes_[static_cast<std::size_t>(left)].kind == kind) {
        nodes_[static_cast<std::size_t>(left)].operands.push_back(right);
        continue;
      }
      Node node;
      node.kind = kind;
      node.operands = {left, right};
      left = add(node);
    }
    --depth_;
    return left;
  }

  // operand := "!" operand | "(" expression ")" | digit | name.
  int operand() {
    skipSpaces();
    if (at_ >= text_.size() || ++depth_ > kMaxDepth) return -1;
    int result = -1;
    if (text_[at_] == '!') {
      ++at_;
      const int inner = operand();
      if (inner >= 0) {
        Node node;
        node.kind = Node::kNot;
        node.operand = inner;
        result = add(node);
      }
    } else if (text_[at_] == '(') {
      ++at_;
      result = expression();
      skipSpaces();
      if (at_ >= text_.size() || text_[at_] != ')') return -1;
      ++at_;
    } else {
      const std::size_t start = at_;
      while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
      const std::string_view word = text_.substr(start, at_ - start);
      Node node;
      if (word == "0" || word == "1" || word == "2") {
        node.answer = word[0] - '0';
        result = add(node);
      } else if (const ValidateFunctionEntry* entry = QVI_FindValidateFunctionEntry(word)) {
        node.kind = Node::kEntry;
        node.entry = entry;
        node.kept = entryDependsOnObjectAlone(entry);
        objectAlone_ = objectAlone_ && node.kept;
        if (entry->function == QVI_CondNotPresent || entry->function == QVI_CondHasValue) {
          // A tag of 0 cannot be told: such a part stays an entry.
          std::optional<qv::validation::ArgumentParts> scratch;
          node.tag = qv::validation::argumentParts(entry->argument, scratch).tag(0);
          if (node.tag != 0) {
            node.kind = entry->function == QVI_CondNotPresent ? Node::kAbsent : Node::kHasValue;
            node.kept = false;
          }
        }
        result = add(node);
      }
    }
    --depth_;
    return result;
  }

  static bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::vector<Node> nodes_;
  int root_ = -1;
  bool objectAlone_ = true;
};

// The combinations of the table, read once, by the address of their text.
// Inline in both callers: the combining condition asks for it at each call.
[[gnu::always_inline]] inline const std::unordered_map<const char*, Combination>&
tableCombinations() {
  static const std::unordered_map<const char*, Combination> combinations = [] {
    std::unordered_map<const char*, Combination> read;
    for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
      const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
      if (entry.function == QVI_CondCombination && entry.argument != nullptr) {
        read.try_emplace(entry.argument, entry.argument);
      }
    }
    return read;
  }();
  return combinations;
}

// Combinations name combinations; a table that named one inside itself
// would otherwise never end.
thread_local int nesting = 0;
constexpr int kMaxNesting = 32;

}  // namespace

int QVI_CondCombination(int objectId, uint32_t tag, const char* argument) {
  if (argument == nullptr || nesting >= kMaxNesting) return kCannotTell;
  ++nesting;
  const auto& table = tableCombinations();
  const auto found = table.find(argument);
  int answer = kCannotTell;
  if (found == table.end()) {
    answer = Combination(argument).evaluate(objectId, tag);
  } else if (!found->second.dependsOnObjectAlone()) {
    answer = found->second.evaluate(objectId, tag);
  } else {
    signed char* kept = qv::validation::conditionMemoSlot(objectId, argument);
    if (kept != nullptr && *kept >= 0) {
      answer = *kept;
    } else {
      answer = found->second.evaluate(objectId, tag);
      if (kept != nullptr) *kept = static_cast<signed char>(answer);
    }
  }
  --nesting;
  return answer;
}

namespace qv::validation {

std::vector<CombinationPart> neededPartsOf(const char* argument) {
  if (argument == nullptr) return {};
  const auto& table = tableCombinations();
  const auto found = table.find(argument);
  return found != table.end() ? found->second.neededParts() : std::vector<CombinationPart>{};
}

int answerOfNeededPart(int objectId, uint32_t tag, CombinationPart part) {
  // Asked one level down, as the combination itself asks it.
  if (part.entry == nullptr || nesting >= kMaxNesting) return kCannotTell;
  ++nesting;
  const int answer = answerOfPart(objectId, tag, part);
  --nesting;
  return answer;
}

}  // namespace qv::validation

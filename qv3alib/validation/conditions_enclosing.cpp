// Generic conditions on values other than the first, and on the objects
// that enclose an item:
// - "GGGGEEEE;*;V1;V2..." any value of the object's attribute is one of the
//   texts; "GGGGEEEE;N;V1;V2..." its N-th value (from 1) is.
// - "GGGGEEEE;ABOVE|ROOT[;V]" the attribute is in the nearest enclosing
//   object that holds it (ABOVE: the parents, not the object itself) or in
//   the root object, with a value; with V, its first value is V.
// A value test of an attribute that is not there does not hold.
#include <optional>
#include <string_view>

#include "objects/attribute_list.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"

using qv::validation::answer;
using qv::validation::ArgumentParts;
using qv::validation::kCannotTell;
using qv::validation::kDoesNotHold;
using qv::validation::kHolds;
using qv::validation::ValueText;

namespace {

constexpr std::size_t kFirstSelectedValuePart = 2;

TagObj* attributeOf(MsgObj* object, uint32_t tag) {
  if (QVI_DecodeSavedStream(object, tag) != QV_NORMAL_COMPLETION) return nullptr;
  return QVI_FindAttribute(object, tag);
}

// The nearest parent of the object whose list holds `tag` with a value.
MsgObj* enclosingHolder(int objectId, uint32_t tag) {
  MsgObj* current = QVI_FindMsgObj(objectId);
  for (int step = 0;
       current != nullptr && current->parentId > 0 && step < qv::dictionary::kMaxEnclosingObjects;
       ++step) {
    current = QVI_FindMsgObj(current->parentId);
    if (current == nullptr) break;
    const TagObj* node = attributeOf(current, tag);
    if (node != nullptr && node->count > 0) return current;
  }
  return nullptr;
}

// Any value of the attribute, read in turn, is one of the texts: a value
// that cannot be read ends the search.
int anyValueIs(MsgObj* holder, uint32_t tag, const ArgumentParts& parts) {
  const qv::validation::CursorKeeper keep(holder, tag);
  ValueText<qv::validation::kLongTextBytes> value;
  for (int n = 1;; ++n) {
    if (QVI_GetTypedValue(n == 1 ? 1 : 0, holder, tag, String, sizeof value.text, value.text,
                          nullptr) != QV_NORMAL_COMPLETION) {
      return kDoesNotHold;
    }
    if (parts.containsFrom(kFirstSelectedValuePart, value.view())) return kHolds;
  }
}

}  // namespace

int QVI_CondSelectedValueIs(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  if (tag == 0 || parts.size() <= kFirstSelectedValuePart) return kCannotTell;
  const std::string_view selector = parts[1];
  int number = 0;
  if (selector != "*") {
    for (const char c : selector) {
      if (c < '0' || c > '9' || number > 1000) return kCannotTell;
      number = number * 10 + (c - '0');
    }
    if (number == 0) return kCannotTell;
  }
  const TagObj* node = qv::validation::objectAttribute(objectId, tag);
  if (!qv::validation::isPresent(node)) return kDoesNotHold;
  MsgObj* holder = QVI_FindMsgObj(objectId);
  if (holder == nullptr) return kCannotTell;
  if (number == 0) return anyValueIs(holder, tag, parts);
  if (node->count < number) return kDoesNotHold;
  ValueText<qv::validation::kLongTextBytes> value;
  if (!qv::validation::heldText(holder, tag, number, value)) return kCannotTell;
  return answer(parts.containsFrom(kFirstSelectedValuePart, value.view()));
}

int QVI_CondInEnclosing(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  const bool root = parts[1] == "ROOT";
  if (tag == 0 || (!root && parts[1] != "ABOVE")) return kCannotTell;
  MsgObj* holder = nullptr;
  if (root) {
    holder = qv::validation::rootObject(objectId);
    if (holder == nullptr) return kCannotTell;
    const TagObj* node = attributeOf(holder, tag);
    if (node == nullptr || node->count <= 0) return kDoesNotHold;
  } else {
    holder = enclosingHolder(objectId, tag);
    if (holder == nullptr) return kDoesNotHold;
  }
  if (parts.size() < 3) return kHolds;
  ValueText<qv::validation::kLongTextBytes> value;
  if (!qv::validation::heldText(holder, tag, 1, value)) return kCannotTell;
  return answer(value == parts[2]);
}

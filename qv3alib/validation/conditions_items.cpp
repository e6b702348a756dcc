// The generic condition that looks into the items of a sequence: whether an
// attribute is in an item (with a value, a zero-length one too), or whether
// its first value there is one of given texts.  The argument reads
// "GGGGEEEE;SSSSSSSS;WHERE;WHICH[;V1;V2...]": the attribute, the sequence,
// OBJECT (the sequence of the object itself) or ROOT (of the object at the
// top of its chain), ANY item or only the FIRST, and the texts.
#include <optional>
#include <string_view>

#include "objects/attribute_list.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "validation/condition_support.h"
#include "validation/condition_table.h"

using qv::validation::answer;
using qv::validation::ArgumentParts;
using qv::validation::kCannotTell;

namespace {

TagObj* attributeOf(MsgObj* object, uint32_t tag) {
  if (QVI_DecodeSavedStream(object, tag) != QV_NORMAL_COMPLETION) return nullptr;
  return QVI_FindAttribute(object, tag);
}

constexpr std::size_t kFirstValuePart = 4;

bool itemQualifies(MsgObj* item, uint32_t tag, const ArgumentParts& parts) {
  const TagObj* node = attributeOf(item, tag);
  if (node == nullptr || node->count <= 0) return false;
  if (parts.size() == kFirstValuePart) return true;
  qv::validation::ValueText<qv::validation::kLongTextBytes> text;
  return qv::validation::heldText(item, tag, 1, text) &&
         parts.containsFrom(kFirstValuePart, text.view());
}

}  // namespace

int QVI_CondPresentInItem(int objectId, uint32_t, const char* argument) {
  std::optional<ArgumentParts> scratch;
  const ArgumentParts& parts = qv::validation::argumentParts(argument, scratch);
  const uint32_t tag = parts.tag(0);
  const uint32_t sequence = parts.tag(1);
  const bool root = parts[2] == "ROOT";
  const bool first = parts[3] == "FIRST";
  if (tag == 0 || sequence == 0 || (!root && parts[2] != "OBJECT") ||
      (!first && parts[3] != "ANY")) {
    return kCannotTell;
  }
  MsgObj* holder = root ? qv::validation::rootObject(objectId) : QVI_FindMsgObj(objectId);
  if (holder == nullptr) return kCannotTell;
  const TagObj* node = attributeOf(holder, sequence);
  if (node == nullptr || node->vr != SQ) return answer(false);
  for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    if (item != nullptr && itemQualifies(item, tag, parts)) {
      return answer(true);
    }
    if (first) break;
  }
  return answer(false);
}

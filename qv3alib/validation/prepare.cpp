// Preparing an object for validation: the template information of its
// template is attached to its attributes (unless it was built from the
// template), a message gets its command group, attributes of repeating
// groups take the information of their group 5000 or 6000 attribute,
// nameless items take the item name their sequence's template gives, and
// the items are prepared in turn.
#include <cstring>

#include "core/list.h"
#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/object_seams.h"
#include "qv3msg.h"
#include "validation/engine.h"

int QVI_AddCommandGroup(MsgObj* object);

namespace {

constexpr char kNoName[] = "MOUSE";

bool isNameless(const MsgObj* object) {
  return object->name != nullptr && std::strcmp(object->name, kNoName) == 0;
}

int refuseNameless(const MsgObj* object) {
  const char* text = object->kind == kMessageObject
                         ? "Unable to validate, no service and command for message object."
                     : object->kind == kItemObject
                         ? "Unable to validate, no item type for object."
                         : "Unable to validate, no service and command for file object.";
  QVlog_Function("QVI_PrepareForValidation", QV_LOG_ERROR, "%s", text);
  return QV_MESSAGE_INFO_FILE_ERROR;
}

// An attribute of a repeating group (50xx or 60xx, xx not 00, even group)
// without template information, or without valid values, takes the
// information of the attribute with its element in group 5000 or 6000.
void completeRepeatingGroups(MsgObj* object) {
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    const auto group = static_cast<uint16_t>(node->tag >> 16);
    const uint16_t base = group & 0xFF00;
    if ((base != 0x5000 && base != 0x6000) || group == base || (group & 1) != 0) continue;
    if (node->valTag != nullptr && node->valTag->validValues != nullptr &&
        node->valTag->validValues->count > 0) {
      continue;
    }
    const TagObj* baseNode =
        QVI_FindAttribute(object, static_cast<uint32_t>(base) << 16 | (node->tag & 0xFFFF));
    if (baseNode != nullptr && baseNode->valTag != nullptr) node->valTag = baseNode->valTag;
  }
}

bool isPreparedSequence(const TagObj* node) {
  return (node->tag >> 16) >= 0x0003 && node->valTag != nullptr && node->vr == SQ &&
         node->length > 0 && node->count > 0;
}

int prepare(MsgObj* object, uint32_t singleTag, qv::validation::PrepareMode mode, int depth) {
  using qv::validation::PrepareMode;
  if (isNameless(object)) return refuseNameless(object);
  if (depth > qv::dictionary::kMaximumNestingDepth) {
    QVlog_Function("QVI_PrepareForValidation", QV_LOG_ERROR,
                   "Msg ID (%d): items nested more than %d deep, the deepest the library validates",
                   static_cast<int>(object->id), qv::dictionary::kMaximumNestingDepth);
    return qv::dictionary::kNestingTooDeepStatus;
  }
  // An object that keeps part of its stream undecoded is decoded whole first.
  const int decoded = QVI_DecodeSavedStream(object, 0xFFFFFFFF);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  const bool single = mode == PrepareMode::Single;
  if (!object->templateBound) {
    const int attached = QVI_FillFromTemplate(object, single ? &singleTag : nullptr, 1);
    if (attached != QV_NORMAL_COMPLETION) return attached;
    if (object->kind == kMessageObject) {
      const int grouped = QVI_AddCommandGroup(object);
      if (grouped != QV_NORMAL_COMPLETION) return grouped;
    }
  }
  completeRepeatingGroups(object);
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (!isPreparedSequence(node)) continue;
    if (single && node->tag != singleTag) continue;  // only the attribute being checked
    const char* itemName = QVI_GetSequenceItemName(node);
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
      auto* item = reinterpret_cast<MsgObj*>(chunk->data);
      if (item == nullptr) continue;
      if (isNameless(item)) {
        if (itemName == nullptr) continue;  // the template names no item type
        const int named = QVI_SetItemName(item, itemName);
        if (named != QV_NORMAL_COMPLETION) return named;
      }
      const int prepared = prepare(item, node->tag, mode, depth + 1);
      if (prepared != QV_NORMAL_COMPLETION) return prepared;
    }
  }
  if (!single) object->needsBinding = 0;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_PrepareForValidation(MsgObj* object, TagObj* single, qv::validation::PrepareMode mode) {
  if (object == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (mode == qv::validation::PrepareMode::Single && single == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return prepare(object, single != nullptr ? single->tag : 0, mode, 0);
}

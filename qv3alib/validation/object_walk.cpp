// The walk over an object: its attribute list and its template's, both in
// ascending tag order, side by side.  A template attribute the object lacks
// is reported as missing by its type; an attribute the object has is
// checked.  One pass over both lists, and the template is fetched once.
#include "core/log.h"
#include "dictionary/templates.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "validation/engine.h"
#include "validation/object_rules.h"
#include "validation/validation.h"

namespace {

constexpr int kType1C = 1;
constexpr int kType2C = 3;

bool isCommandOrMetaGroup(uint32_t tag) {
  return (tag >> 16) <= 0x0002;
}

// A template attribute the object lacks is required unless it is Type 3,
// or Type 1C or 2C whose condition is missing or does not hold.  The
// present-otherwise flag plays no part for an absent attribute.
bool isRequiredWhenAbsent(const TagObj* templateNode, int objectId) {
  const ValTagObj* info = templateNode->valTag;
  if (info == nullptr || info->typeCode == kAttributeType3) return false;
  if (info->typeCode != kType1C && info->typeCode != kType2C) return true;
  const ValFuncObj* condition = info->condition;
  if (condition == nullptr || condition->function == nullptr) return false;
  const auto function = reinterpret_cast<ValidateFunction>(condition->function);
  return function(objectId, templateNode->tag, QVI_ConditionArgument(condition->argument)) == 1;
}

bool isItem(const MsgObj* object) {
  return object->kind == kItemObject || object->kind == kStructuredReportItem;
}

}  // namespace

int QVI_ValidateObject(int objectId, CObList* errors, int level, int depth) {
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  if (object->name == nullptr) return QV_MESSAGE_INFO_FILE_ERROR;
  if (depth > qv::dictionary::kMaximumNestingDepth) {
    QVlog_Function("QVI_ValidateObject", QV_LOG_ERROR,
                   "Msg ID (%d): items nested more than %d deep, the deepest the library validates",
                   objectId, qv::dictionary::kMaximumNestingDepth);
    return qv::dictionary::kNestingTooDeepStatus;
  }
  // The list is walked as it stands: an object that keeps part of its
  // stream undecoded is decoded whole first.
  const int decoded = QVI_DecodeSavedStream(object, 0xFFFFFFFF);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  MsgTemplate* messageTemplate = nullptr;
  const int found =
      QVI_GetMessageTemplate(object->name, isItem(object) ? 0 : object->command, &messageTemplate);
  if (found != QV_NORMAL_COMPLETION) return found;

  TagObj* expected = messageTemplate->attributes;
  for (TagObj* node = object->attributes;; node = node->next) {
    const uint32_t tag = node != nullptr ? node->tag : 0xFFFFFFFF;
    for (; expected != nullptr && expected->tag < tag; expected = expected->next) {
      if (isCommandOrMetaGroup(expected->tag) || !isRequiredWhenAbsent(expected, objectId)) {
        continue;
      }
      const int recorded =
          QVI_AddValidateError(errors, expected, object, 0, level, qv::validation::kError, depth,
                               QV_REQUIRED_ATTRIBUTE_MISSING);
      if (recorded != QV_NORMAL_COMPLETION) return recorded;
    }
    if (node == nullptr) break;
    int templateVR = -1;
    if (expected != nullptr && expected->tag == tag) {
      templateVR = expected->vr;
      expected = expected->next;
    }
    if (isCommandOrMetaGroup(tag)) continue;
    const int vrChecked =
        QVI_CheckVRAgainstDictionary(object, node, templateVR, errors, level, depth);
    if (vrChecked != QV_NORMAL_COMPLETION) return vrChecked;
    const int checked = QVI_ValidateAttribute(object, node, errors, level, depth);
    if (checked != QV_NORMAL_COMPLETION) return checked;
  }
  return QV_NORMAL_COMPLETION;
}

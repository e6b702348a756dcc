// The condition of one attribute of an object, answered for the utilities
// (qv3file -v empties the conditional attributes whose condition fails).
#include "objects/attribute_list.h"
#include "objects/records.h"
#include "qv3util.h"
#include "validation/validation.h"

int QVI_EvaluateAttributeCondition(int objectId, uint32_t tag, int* typeCode, int* answer) {
  if (typeCode == nullptr || answer == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int status = QVI_GetMessageAttribute(objectId, tag, &object, &node);
  if (status != QV_NORMAL_COMPLETION) return status;
  *typeCode = -1;
  *answer = 2;
  if (node == nullptr || node->valTag == nullptr) return QV_NORMAL_COMPLETION;
  *typeCode = node->valTag->typeCode;
  const ValFuncObj* condition = node->valTag->condition;
  if (condition == nullptr || condition->function == nullptr) return QV_NORMAL_COMPLETION;
  const auto function = reinterpret_cast<ValidateFunction>(condition->function);
  *answer = function(objectId, tag, QVI_ConditionArgument(condition->argument));
  return QV_NORMAL_COMPLETION;
}

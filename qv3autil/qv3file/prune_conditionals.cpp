/*
 * Walks an object's attributes above group 0002 and asks the library whether each one's condition
 * holds. A Type 1C or 2C attribute whose condition answers 0 is emptied, and the items of every
 * sequence are pruned the same way by recursion. A Type 2 sequence left without any item gets one
 * empty item. All tags are gathered first and changed afterwards, and the first failing status
 * ends the walk and is returned.
 */
#include "prune_conditionals.h"

#include <vector>

#include "qv3util.h"

namespace qv::qv3file {
namespace {
constexpr int kType1C = 1;
constexpr int kType2 = 2;
constexpr int kType2C = 3;
}  // namespace

int PruneConditionals(int objectId) {
  // Tags and VRs are collected in one full first/next pass before any value is altered.
  std::vector<std::pair<uint32_t, int>> attributes;
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  // Groups 0002 and below are left out: 0x00020010 >> 16 is 2 and is dropped, while 0x00080016
  // gives 8 and is kept.
  for (int status = QV_Get_First_Attribute(objectId, &tag, &vr, &count);
       status == QV_NORMAL_COMPLETION; status = QV_Get_Next_Attribute(objectId, &tag, &vr, &count))
    if ((tag >> 16) > 0x0002) attributes.emplace_back(tag, vr);

  for (const auto& [attributeTag, attributeVr] : attributes) {
    int typeCode = -1;
    // The answer starts at 2, so only an explicit 0 from the evaluation counts as a condition that
    // fails.
    int answer = 2;
    int status = QVI_EvaluateAttributeCondition(objectId, attributeTag, &typeCode, &answer);
    if (status != QV_NORMAL_COMPLETION) return status;
    if ((typeCode == kType1C || typeCode == kType2C) && answer == 0) {
      status = QV_Set_Value_To_Empty(objectId, attributeTag);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    // Any SQ attribute is recursed into, whatever its type.
    if (attributeVr != SQ) continue;
    int item = -1;
    bool anyItem = false;
    for (status = QV_Get_Value_To_Int(objectId, attributeTag, &item);
         status == QV_NORMAL_COMPLETION;
         status = QV_Get_Next_Value_To_Int(objectId, attributeTag, &item)) {
      anyItem = true;
      const int inner = PruneConditionals(item);
      if (inner != QV_NORMAL_COMPLETION) return inner;
    }
    // An item is added only when the sequence had no items at all and is Type 2.
    if (!anyItem && typeCode == kType2) {
      int empty = -1;
      status = QV_Open_Empty_Item(&empty);
      if (status == QV_NORMAL_COMPLETION)
        status = QV_Set_Next_Value_From_Int(objectId, attributeTag, empty);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::qv3file

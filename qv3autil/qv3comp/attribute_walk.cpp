#include "attribute_walk.h"

#include "qv3msg.h"

namespace qv::qv3comp {

int AttributeWalk::take(int status) {
  if (status != QV_NORMAL_COMPLETION) {
    ended_ = true;
    if (status == QV_MESSAGE_EMPTY) empty_ = true;
  }
  return status;
}

int AttributeWalk::start() {
  if (started_) return QV_NORMAL_COMPLETION;
  started_ = true;
  return take(QV_Get_First_Attribute(objectId_, &tag_, &vr_, &count_));
}

int AttributeWalk::advance() {
  if (ended_) return QV_NO_MORE_ATTRIBUTES;
  // Listing a difference may have walked the object (an item's listing
  // walks that item): stand on the current attribute again first.
  int vr = 0;
  int count = 0;
  const int status = QV_Get_Attribute_Info(objectId_, tag_, &vr, &count);
  if (status != QV_NORMAL_COMPLETION) return take(status);
  return take(QV_Get_Next_Attribute(objectId_, &tag_, &vr_, &count_));
}

}  // namespace qv::qv3comp

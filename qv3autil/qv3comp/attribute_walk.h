// A walk over the attributes of one object that keeps the attribute it
// stands at until the comparison has used it, so that a walk carried from
// one range of tags to the next loses nothing at the border.
#pragma once

#include <cstdint>

namespace qv::qv3comp {

class AttributeWalk {
 public:
  explicit AttributeWalk(int objectId) : objectId_(objectId) {}

  // Stands at the first attribute when the walk has not started yet: 1, or
  // the status of the first step (QV_MESSAGE_EMPTY, or a failure).
  int start();
  // Moves past the current attribute: 1, QV_NO_MORE_ATTRIBUTES, or a failure.
  int advance();
  // There is a current attribute at or below `stopTag`.
  bool standsWithin(uint32_t stopTag) const { return !ended_ && tag_ <= stopTag; }
  // The walk found no attribute at all.
  bool empty() const { return empty_; }

  int objectId() const { return objectId_; }
  uint32_t tag() const { return tag_; }
  int vr() const { return vr_; }
  int count() const { return count_; }

 private:
  int take(int status);

  int objectId_;
  bool started_ = false;
  bool ended_ = false;
  bool empty_ = false;
  uint32_t tag_ = 0;
  int vr_ = 0;
  int count_ = 0;
};

}  // namespace qv::qv3comp

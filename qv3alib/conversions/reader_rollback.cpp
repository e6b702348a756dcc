// Taking back what a failed read built in a message.
#include "conversions/reader_rollback.h"

#include <algorithm>

#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/duplicate.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "qv3msg.h"

namespace qv::conversions {

// The lock is held while the attribute list is walked, so the snapshot is taken from a list that
// does not change during the walk. The node addresses are sorted so that heldAtStart can use a
// binary search.
ReaderRollback::ReaderRollback(MsgObj* object) : object_(object) {
  qv::core::LockGuard guard(object->lock);
  for (const TagObj* node = object->attributes; node != nullptr; node = node->next) {
    atStart_.push_back(node);
  }
  std::sort(atStart_.begin(), atStart_.end());
}

ReaderRollback::~ReaderRollback() {
  if (copiesId_ != -1) QV_Free_Message(&copiesId_);
}

// Compares node addresses, not tags, so an attribute the reader deletes and then creates again at
// a new node counts as not held at the start.
bool ReaderRollback::heldAtStart(const TagObj* node) const {
  return std::binary_search(atStart_.begin(), atStart_.end(), node);
}

int ReaderRollback::keep(uint32_t tag) {
  // With an empty snapshot there is nothing to copy, because restore then deletes everything. A
  // tag that is already kept keeps its first copy, which is the value from before the read.
  if (atStart_.empty() || std::find(kept_.begin(), kept_.end(), tag) != kept_.end()) {
    return QV_NORMAL_COMPLETION;
  }
  TagObj* node = QVI_FindAttribute(object_, tag);
  if (node == nullptr || !heldAtStart(node)) return QV_NORMAL_COMPLETION;
  // The message that holds the copies is opened only on the first keep that needs it. Later calls
  // find it again through copiesId_.
  MsgObj* copies = copiesId_ != -1 ? QVI_FindMsgObj(copiesId_) : nullptr;
  if (copies == nullptr) {
    const int opened = QV_Open_Empty_Message(&copiesId_);
    if (opened != QV_NORMAL_COMPLETION) return opened;
    copies = QVI_FindMsgObj(copiesId_);
    if (copies == nullptr) return QV_INVALID_MESSAGE_ID;
    // Values are held in their object's byte order.
    copies->transferSyntax = object_->transferSyntax;
  }
  const int status = QVI_DuplicateAttribute(node, copies, object_);
  // Only a tag whose copy succeeded is recorded, so restore gives values back only to tags that
  // have a copy.
  if (status == QV_NORMAL_COMPLETION) kept_.push_back(tag);
  return status;
}

int ReaderRollback::keep(uint32_t tag, const std::string& creator) {
  if (atStart_.empty()) return QV_NORMAL_COMPLETION;
  const int status = keep(tag);
  if (status != QV_NORMAL_COMPLETION || creator.empty() || !isPrivateTag(tag)) return status;
  uint32_t creatorTag = 0;
  if (QVI_FindPrivateBlock(object_, creator.c_str(), groupOf(tag), &creatorTag) != QV_FOUND) {
    return QV_NORMAL_COMPLETION;  // a new block: everything in it is new
  }
  // Builds the tag as it stands inside the creator's block. Example: tag 0x00291010 with the
  // creator at 0x00290012 gives 0x00290000 | 0x12 << 8 | 0x10 = 0x00291210.
  return keep((tag & 0xFFFF0000) | (creatorTag & 0xFF) << 8 | (tag & 0xFF));
}

void ReaderRollback::restore() {
  std::vector<uint32_t> added;
  {
    qv::core::LockGuard guard(object_->lock);
    for (const TagObj* node = object_->attributes; node != nullptr; node = node->next) {
      // Kept attributes are also deleted here and then rebuilt from their copies below. Tags are
      // gathered first and deleted after the walk, so the list does not change while it is
      // traversed.
      if (!heldAtStart(node) || std::find(kept_.begin(), kept_.end(), node->tag) != kept_.end()) {
        added.push_back(node->tag);
      }
    }
  }
  const int id = static_cast<int>(object_->id);
  for (const uint32_t tag : added) (void)QV_Delete_Attribute(id, tag);
  MsgObj* copies = copiesId_ != -1 ? QVI_FindMsgObj(copiesId_) : nullptr;
  if (copies == nullptr) return;
  // Each kept tag that has a copy is duplicated back into the object. A failed duplicate is
  // ignored, so that attribute stays deleted.
  for (const uint32_t tag : kept_) {
    if (TagObj* copy = QVI_FindAttribute(copies, tag)) {
      (void)QVI_DuplicateAttribute(copy, object_, copies);
    }
  }
}

}  // namespace qv::conversions

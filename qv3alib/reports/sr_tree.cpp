// The tree operations behind the structured-report exports: roots, linking
// children, walking them, building a tree from a message's sequences,
// releasing subtrees and renumbering locations.
//
// Trees may be deeper than any recursion should go (items built through the
// value functions nest without bound), so every walk over a subtree keeps
// its own stack.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "objects/message_object.h"
#include "reports/content_items.h"
#include "reports/reports.h"

using qv::core::S;

namespace qv::reports {

namespace {

bool isTreeObject(const SrRecObj* node) {
  return node != nullptr && node->msgObj != nullptr && node->msgObj->kind == kStructuredReportItem;
}

void linkAsLastChild(SrRecObj* parent, SrRecObj* child) {
  child->parent = parent;
  child->nextSibling = nullptr;
  child->prevSibling = parent->lastChild;
  if (parent->lastChild != nullptr) {
    parent->lastChild->nextSibling = child;
  } else {
    parent->firstChild = child;
  }
  parent->lastChild = child;
  parent->cursor = child;
  parent->childCount += 1;
}

// An item's Relationship Type as it was before a link wrote it, put back
// when the link fails after the write.
class SavedRelationship {
 public:
  explicit SavedRelationship(int itemID)
      : itemID_(itemID),
        status_(QV_Get_Value_To_String(itemID, kRelationshipType, sizeof text_, text_)) {}
  void restore() const {
    switch (status_) {
      case QV_NORMAL_COMPLETION:
        QV_Set_Value_From_String(itemID_, kRelationshipType, text_);
        break;
      case QV_NULL_VALUE:
        QV_Set_Value_To_NULL(itemID_, kRelationshipType);
        break;
      case QV_EMPTY_VALUE:
        QV_Set_Value_To_Empty(itemID_, kRelationshipType);
        break;
      case QV_INVALID_TAG:
        QV_Delete_Attribute(itemID_, kRelationshipType);
        break;
      default:
        break;
    }
  }

 private:
  int itemID_;
  char text_[64] = "";
  int status_;
};

}  // namespace

int addSrRoot(int messageID, int* rootID) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (rootID == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (messageID <= 0) return QV_INVALID_MESSAGE_ID;
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  qv::core::LockGuard table(S.msgObjSemaphore);
  MsgObj* object = QVI_FindMsgObj(messageID);
  if (object == nullptr || object->kind != kMessageObject) return QV_INVALID_MESSAGE_ID;
  SrRecObj* node = QVI_newSrRecObj(messageID);
  if (node == nullptr) return QV_SYSTEM_ERROR;
  node->itemID = messageID;
  node->msgObj = object;
  if (setLocation(node, "1") != QV_NORMAL_COMPLETION) {
    QVI_releaseSrRecObj(messageID);
    return QV_SYSTEM_ERROR;
  }
  object->kind = kStructuredReportItem;
  *rootID = messageID;
  return QV_NORMAL_COMPLETION;
}

int addSrChild(int parentID, int itemID, int appendToSequence, const char* relationship) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemID <= 0) return QV_INVALID_ITEM_ID;
  if (parentID <= 0) return QV_INVALID_SR_ID;
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* parent = QVI_findSrRecObj(parentID);
  if (parent == nullptr) return QV_INVALID_SR_ID;
  // The object-table lock keeps the item from being freed, or its kind from
  // being read, between the checks and the hand-over below.
  qv::core::LockGuard table(S.msgObjSemaphore);
  MsgObj* item = QVI_FindMsgObj(itemID);
  if (item == nullptr) return QV_INVALID_ITEM_ID;
  if (!isTreeObject(parent)) return QV_INVALID_SR_ID;
  // Only items: a message, file or DICOMDIR cannot stand in a sequence, and
  // an object already in a tree has its node.
  if (item->kind != kItemObject) return QV_INVALID_ITEM_ID;
  const std::string location = parent->lastChild != nullptr
                                   ? nextSiblingLocation(parent->lastChild->location)
                                   : std::string(parent->location) + ".1";
  SrRecObj* node = QVI_newSrRecObj(itemID);
  if (node == nullptr) return QV_SYSTEM_ERROR;
  node->itemID = itemID;
  node->msgObj = item;
  if (setLocation(node, location) != QV_NORMAL_COMPLETION) {
    QVI_releaseSrRecObj(itemID);
    return QV_SYSTEM_ERROR;
  }
  // The relationship goes in before the item joins the sequence, the last
  // step that can fail, so that no failure leaves a child without one.
  std::optional<SavedRelationship> previous;
  if (relationship != nullptr) {
    previous.emplace(itemID);
    const int written = QV_Set_Value_From_String(itemID, kRelationshipType, relationship);
    if (written != QV_NORMAL_COMPLETION) {
      QVI_releaseSrRecObj(itemID);
      return written;
    }
  }
  if (appendToSequence) {
    const int appended = QV_Set_Next_Value_From_Int(parentID, kContentSequence, itemID);
    if (appended != QV_NORMAL_COMPLETION) {
      if (previous) previous->restore();
      QVI_releaseSrRecObj(itemID);
      return appended;
    }
  }
  linkAsLastChild(parent, node);
  item->kind = kStructuredReportItem;
  return QV_NORMAL_COMPLETION;
}

int getFirstSrChild(int nodeID, int* childID, int* isLast) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (childID == nullptr || isLast == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (nodeID <= 0) return QV_INVALID_SR_ID;
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeID);
  if (!isTreeObject(node)) return QV_INVALID_SR_ID;
  if (node->childCount != 0 && node->firstChild != nullptr) {
    *childID = node->firstChild->itemID;
    node->cursor = node->firstChild->nextSibling;
    *isLast = node->childCount == 1 ? 1 : 0;
  } else {
    *childID = 0;
    *isLast = 1;
  }
  return QV_NORMAL_COMPLETION;
}

int getNextSrChild(int nodeID, int* childID, int* isLast) {
  if (isLast != nullptr) *isLast = 0;
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (childID == nullptr || isLast == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (nodeID < 0) return QV_INVALID_SR_ID;
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeID);
  if (node == nullptr) return QV_INVALID_SR_ID;
  if (!isTreeObject(node)) return QV_INVALID_MESSAGE_ID;
  if (node->childCount != 0 && node->cursor != nullptr) {
    *childID = node->cursor->itemID;
    *isLast = node->cursor->nextSibling == nullptr ? 1 : 0;
    node->cursor = node->cursor->nextSibling;
  } else {
    *childID = 0;
    *isLast = 1;
  }
  return QV_NORMAL_COMPLETION;
}

int getNthSrChild(int nodeID, int n, int* childID) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (childID == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (nodeID <= 0) return QV_INVALID_SR_ID;
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeID);
  if (!isTreeObject(node)) return QV_INVALID_SR_ID;
  if (n < 1 || n > node->childCount) return QV_VALUE_OUT_OF_RANGE;
  SrRecObj* child = node->firstChild;
  for (int i = 1; i < n && child != nullptr; ++i) child = child->nextSibling;
  if (child == nullptr) return QV_VALUE_OUT_OF_RANGE;
  *childID = child->itemID;
  return QV_NORMAL_COMPLETION;
}

void buildSrSubtree(SrRecObj* top) {
  // Each level walks its Content Sequence with the attribute's value
  // cursor; a child's sequence is walked before its next sibling's turn.
  struct Level {
    int objectID;
    bool started;
  };
  std::vector<Level> pending{{top->itemID, false}};
  while (!pending.empty()) {
    Level& level = pending.back();
    int itemID = 0;
    const int read = level.started
                         ? QV_Get_Next_Value_To_Int(level.objectID, kContentSequence, &itemID)
                         : QV_Get_Value_To_Int(level.objectID, kContentSequence, &itemID);
    level.started = true;
    // A failed link (an item met before, or not an item) ends this level.
    if (read != QV_NORMAL_COMPLETION ||
        addSrChild(level.objectID, itemID, 0) != QV_NORMAL_COMPLETION) {
      pending.pop_back();
      continue;
    }
    pending.push_back({itemID, false});
  }
}

void freeSrSubtree(SrRecObj* top) {
  std::vector<SrRecObj*> pending;
  for (SrRecObj* child = top->firstChild; child != nullptr; child = child->nextSibling) {
    pending.push_back(child);
  }
  while (!pending.empty()) {
    SrRecObj* node = pending.back();
    pending.pop_back();
    for (SrRecObj* child = node->firstChild; child != nullptr; child = child->nextSibling) {
      pending.push_back(child);
    }
    node->msgObj->kind = kItemObject;
    QVI_releaseSrRecObj(node->itemID);
  }
  top->firstChild = top->lastChild = top->cursor = nullptr;
  top->childCount = 0;
}

int renumberSrTree(SrRecObj* anyNode) {
  SrRecObj* root = anyNode;
  while (root->parent != nullptr) root = root->parent;
  int status = setLocation(root, "1");
  std::vector<SrRecObj*> pending{root};
  while (!pending.empty()) {
    SrRecObj* node = pending.back();
    pending.pop_back();
    const std::string base = std::string(node->location) + ".";
    int position = 0;
    for (SrRecObj* child = node->firstChild; child != nullptr; child = child->nextSibling) {
      const int set = setLocation(child, base + std::to_string(++position));
      if (set != QV_NORMAL_COMPLETION) status = set;
      pending.push_back(child);
    }
  }
  return status;
}

}  // namespace qv::reports

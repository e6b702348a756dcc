// The exports of the structured-report tree.
#include <algorithm>
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_store.h"
#include "reports/reports.h"

using qv::core::LockGuard;
using qv::core::S;

namespace {

// The object of an identifier when it is in a tree (kind 4).
MsgObj* findTreeObject(int id) {
  // The caller holds the object-table lock. The result is NULL both for an unknown identifier and
  // for an object whose kind is not kStructuredReportItem.
  MsgObj* object = QVI_FindMsgObj(id);
  return object != nullptr && object->kind == kStructuredReportItem ? object : nullptr;
}

// Requires a node with a parent. The parent's first and last child are patched when the node
// stands at either end of the list.
void unlinkFromParent(SrRecObj* node) {
  SrRecObj* parent = node->parent;
  SrRecObj* previous = node->prevSibling;
  SrRecObj* next = node->nextSibling;
  if (previous != nullptr) {
    previous->nextSibling = next;
  } else {
    parent->firstChild = next;
  }
  if (next != nullptr) {
    next->prevSibling = previous;
  } else {
    parent->lastChild = previous;
  }
  // The cursor stays near the gap: on the previous sibling, or on the next
  // one when the first child went.
  parent->cursor = previous != nullptr ? previous : next;
  parent->childCount -= 1;
  // Clears the detached node's own links so it can no longer reach its old siblings or parent.
  node->parent = node->prevSibling = node->nextSibling = nullptr;
}

// Takes the sequence value that holds `item` out of the parent's Content
// Sequence and frees the item unless another sequence still holds it.
int removeFromContentSequence(int parentID, MsgObj* item) {
  MsgObj* parent = nullptr;
  TagObj* sequence = nullptr;
  // The chunk is matched by comparing each value's data pointer with the item object. Positions
  // count from 1, as QVI_SetNthAccessed takes them.
  const int found =
      QVI_GetMessageAttribute(parentID, qv::reports::kContentSequence, &parent, &sequence);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The parent object's own lock comes last, after the tree and object-table locks the caller
  // holds, as the lock order requires.
  LockGuard guard(parent->lock);
  int position = 1;
  for (ValueChunk* chunk = sequence->head; chunk != nullptr; chunk = chunk->next, ++position) {
    if (chunk->data != reinterpret_cast<unsigned char*>(item)) continue;
    // If the cursor cannot be placed on the match, the loop breaks and normal completion is
    // returned, the same as when no value holds the item.
    if (QVI_SetNthAccessed(sequence, position) != QV_NORMAL_COMPLETION) break;
    return QVI_DeleteValue(parent, sequence, &sequence->valueCursor, 1);
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_SR_Add_Root(int messageId, int* rootId) try {
  const qv::core::LibraryCall libraryCall;
  // addSrRoot makes all the checks itself; the new root's identifier is the message's own.
  return qv::reports::addSrRoot(messageId, rootId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Message_To_SR(int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (messageId <= 0) return QV_INVALID_MESSAGE_ID;
  // The tree lock is held from root creation through the build, so no other caller sees the root
  // before its children are linked.
  LockGuard tree(S.SRRecListSemaphore);
  int rootId = 0;
  const int status = qv::reports::addSrRoot(messageId, &rootId);
  if (status != QV_NORMAL_COMPLETION) return status;
  // buildSrSubtree links with appendToSequence 0, because the items already stand in the message's
  // Content Sequences.
  qv::reports::buildSrSubtree(QVI_findSrRecObj(rootId));
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Add_Child(int parentId, int itemId) try {
  const qv::core::LibraryCall libraryCall;
  // Passing 1 appends the item to the parent's Content Sequence as well as linking its node.
  return qv::reports::addSrChild(parentId, itemId, 1);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Get_Root(int nodeId, int* rootId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // An identifier of 0 is reported as a null-pointer parameter, not as an invalid identifier.
  if (nodeId == 0 || rootId == nullptr) return QV_NULL_POINTER_PARAMETER;
  LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* root = qv::reports::findSrRoot(nodeId);
  if (root == nullptr || root->msgObj->kind != kStructuredReportItem) return QV_INVALID_SR_ID;
  *rootId = root->itemID;
  // Resets the root's cursor, so the next QV_SR_Get_Next_Child on the root returns its first
  // child.
  root->cursor = root->firstChild;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Get_First_Child(int nodeId, int* childId, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  return qv::reports::getFirstSrChild(nodeId, childId, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Get_Next_Child(int nodeId, int* childId, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  return qv::reports::getNextSrChild(nodeId, childId, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Get_Child_Count(int nodeId, int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr) return QV_NULL_POINTER_PARAMETER;
  // Negative and unknown identifiers both give QV_UNABLE_TO_GET_SR_ID. Only a node whose object is
  // not in a tree gives QV_INVALID_SR_ID.
  if (nodeId < 0) return QV_UNABLE_TO_GET_SR_ID;
  LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeId);
  if (node == nullptr) return QV_UNABLE_TO_GET_SR_ID;
  if (node->msgObj->kind != kStructuredReportItem) return QV_INVALID_SR_ID;
  *count = node->childCount;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Get_Location(int nodeId, int bufferSize, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (bufferSize <= 0 || buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeId);
  if (node == nullptr || node->msgObj->kind != kStructuredReportItem) return QV_INVALID_SR_ID;
  // The location is cut to fit and still reported as normal completion. For example, "1.2.3" with
  // bufferSize 4 yields "1.2".
  const std::size_t length =
      std::min(std::strlen(node->location), static_cast<std::size_t>(bufferSize) - 1);
  std::memcpy(buffer, node->location, length);
  buffer[length] = '\0';
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_Delete_Child(int nodeId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (nodeId < 0) return QV_INVALID_SR_ID;
  LockGuard tree(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(nodeId);
  if (node == nullptr) return QV_INVALID_SR_ID;
  // A root has no parent, so it cannot be deleted here. Only QV_SR_To_Message and QV_SRH_Free_SR
  // end a tree.
  if (node->msgObj->kind != kStructuredReportItem || node->parent == nullptr) {
    return QV_INVALID_MESSAGE_ID;
  }
  SrRecObj* parent = node->parent;
  MsgObj* item = node->msgObj;
  unlinkFromParent(node);
  // The object-table lock comes after the tree lock, and it must be held while descendants' kinds
  // change back to item.
  LockGuard table(S.msgObjSemaphore);
  qv::reports::freeSrSubtree(node);
  // Renumbers from the root, so later siblings shift down. For example, deleting "1.2" of three
  // children turns "1.3" into "1.2".
  qv::reports::renumberSrTree(parent);
  QVI_releaseSrRecObj(nodeId);
  // An item again before it leaves the sequence: should another sequence
  // still hold it, it lives on as a plain item its holders can free.
  item->kind = kItemObject;
  // The parent node is still in the table, so its identifier still names the object whose sequence
  // holds the item.
  return removeFromContentSequence(parent->itemID, item);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SR_To_Message(int rootId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (rootId <= 0) return QV_INVALID_SR_ID;
  LockGuard tree(S.SRRecListSemaphore);
  LockGuard table(S.msgObjSemaphore);
  // The kind is checked under both locks, so a tree that another caller is ending is not taken.
  if (findTreeObject(rootId) == nullptr) return QV_INVALID_SR_ID;
  SrRecObj* root = qv::reports::findSrRoot(rootId);
  // Only the root ends its tree: named through a child, nothing changes.
  if (root == nullptr || root->itemID != rootId || root->msgObj->kind != kStructuredReportItem) {
    return QV_INVALID_SR_ID;
  }
  MsgObj* message = root->msgObj;
  root->cursor = root->firstChild;
  // The descendants turn back into items first, then the root node goes. The message turns back
  // into kMessageObject last, with both locks held throughout.
  qv::reports::freeSrSubtree(root);
  QVI_releaseSrRecObj(rootId);
  message->kind = kMessageObject;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Free_SR(int rootId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (rootId <= 0) return QV_INVALID_SR_ID;
  LockGuard tree(S.SRRecListSemaphore);
  LockGuard table(S.msgObjSemaphore);
  if (findTreeObject(rootId) == nullptr) return QV_INVALID_SR_ID;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  SrRecObj* root = qv::reports::findSrRoot(rootId);
  if (root == nullptr || root->itemID != rootId || root->msgObj->kind != kStructuredReportItem) {
    return QV_INVALID_SR_ID;
  }
  MsgObj* message = root->msgObj;
  qv::reports::freeSrSubtree(root);
  QVI_releaseSrRecObj(rootId);
  message->kind = kMessageObject;
  // The message object is freed only after its node is released and its kind is kMessageObject
  // again.
  return QVI_FreeMessageObject(message, 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

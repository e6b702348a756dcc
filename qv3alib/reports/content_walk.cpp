// Walking content items: children with their relationships and node types,
// and following a by-reference item to the node it names.
#include <cstdint>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "objects/message_object.h"
#include "reports/content_items.h"
#include "reports/reports.h"

using namespace qv::reports;
using qv::core::S;

namespace {

// The child step under the tree lock, then the child's item read outside
// it.  Past the last child the relationship read of identifier 0 answers
// QV_INVALID_MESSAGE_ID, which the walk's callers stop on (with isLast 1).
int typedChild(int (*step)(int, int*, int*), int nodeId, int* childId,
               SrRelationshipType* relationship, SrNodeType* nodeType, int* isLast) {
  // Both public walk functions reach the library only through this function, so this is their
  // start check.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (childId == nullptr || relationship == nullptr || nodeType == nullptr || isLast == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  int status = QV_NORMAL_COMPLETION;
  {
    // Only the child step holds the tree lock; the guard's scope ends before the child's
    // relationship and node type are read.
    qv::core::LockGuard tree(S.SRRecListSemaphore);
    status = step(nodeId, childId, isLast);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // A relationship text not in the table fails the call here, and the node type is then not read.
  status = getRelationshipType(*childId, relationship);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QV_SRH_Get_NodeType(*childId, nodeType);
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_SRH_Get_First_Child(int nodeId, int* childId,
                                                       SrRelationshipType* relationship,
                                                       SrNodeType* nodeType, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  // The same steps as the next-child walk; only the child step passed in differs.
  return typedChild(getFirstSrChild, nodeId, childId, relationship, nodeType, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_Next_Child(int nodeId, int* childId,
                                                      SrRelationshipType* relationship,
                                                      SrNodeType* nodeType, int* isLast) try {
  const qv::core::LibraryCall libraryCall;
  return typedChild(getNextSrChild, nodeId, childId, relationship, nodeType, isLast);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_SRH_Get_Reference(int itemId, int* targetId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (targetId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *targetId = 0;
  int count = 0;
  // The Referenced Content Item Identifier values form a path; without values there is nothing to
  // follow and the call returns QV_EMPTY_VALUE.
  int status = QV_Get_Value_Count(itemId, kReferencedContentItemIdentifier, &count);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (count == 0) return QV_EMPTY_VALUE;
  std::vector<uint32_t> path(static_cast<std::size_t>(count));
  // The whole path is read before the tree lock is taken, so the lock is not held during these
  // reads.
  for (int i = 0; i < count; ++i) {
    status =
        i == 0 ? QV_Get_Value_To_ULongInt(itemId, kReferencedContentItemIdentifier, &path[0])
               : QV_Get_Next_Value_To_ULongInt(itemId, kReferencedContentItemIdentifier, &path[i]);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  qv::core::LockGuard tree(S.SRRecListSemaphore);
  // The start is checked again once the lock is held, so a library stopped in between is reported
  // instead of walked.
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (itemId == 0) return QV_NULL_POINTER_PARAMETER;
  SrRecObj* root = findSrRoot(itemId);
  // The item must belong to a tree whose root is a structured report item.
  if (root == nullptr || root->msgObj->kind != kStructuredReportItem) return QV_INVALID_SR_ID;
  // The first number names the root; each further one a child, by position.
  int current = root->itemID;
  // path[0] names the root and is skipped; with a path of 1, 2, 3 the walk takes the second child
  // of the root, then that node's third child. A one-number path gives the root.
  for (std::size_t i = 1; i < path.size(); ++i) {
    // Positions start at 1 and must fit the int that getNthSrChild takes, so 0 and values above
    // INT32_MAX give QV_VALUE_OUT_OF_RANGE.
    if (path[i] == 0 || path[i] > static_cast<uint32_t>(INT32_MAX)) return QV_VALUE_OUT_OF_RANGE;
    status = getNthSrChild(current, static_cast<int>(path[i]), &current);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  *targetId = current;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// CObList operations.
#include "core/list.h"

#include "core/memory.h"

using qv::core::PoolId;

namespace {
CNode* newNode(void* data) {
  CNode* node = qv::core::poolNew<CNode>(PoolId::CNode);
  if (node != nullptr) node->data = data;
  return node;
}
// Relinks both neighbours, moving head or tail when the node sits at an end, then frees the node
// but never its data. The node must belong to this list, or count and the ends go wrong.
void unlink(CObList* list, CNode* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    list->head = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    list->tail = node->previous;
  }
  --list->count;
  qv::core::poolDelete(PoolId::CNode, node);
}
}  // namespace

CObList* QVI_ListNew() {
  return qv::core::poolNew<CObList>(PoolId::CObList);
}

// Frees only the nodes; the data pointers they held stay the caller's to release.
void QVI_ListRemoveAll(CObList* list) {
  if (list == nullptr) return;
  CNode* node = list->head;
  while (node != nullptr) {
    CNode* next = node->next;
    qv::core::poolDelete(PoolId::CNode, node);
    node = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
}

void QVI_ListDelete(CObList* list) {
  if (list == nullptr) return;
  // Nodes are reached through the header, so they go before the header itself.
  QVI_ListRemoveAll(list);
  qv::core::poolDelete(PoolId::CObList, list);
}

// The list must not be NULL here. On a failed allocation the list is unchanged and NULL is
// returned.
CNode* QVI_ListAddHead(CObList* list, void* data) {
  CNode* node = newNode(data);
  if (node == nullptr) return nullptr;
  node->next = list->head;
  if (list->head != nullptr) {
    list->head->previous = node;
  } else {
    list->tail = node;
  }
  list->head = node;
  ++list->count;
  return node;
}

CNode* QVI_ListAddTail(CObList* list, void* data) {
  CNode* node = newNode(data);
  if (node == nullptr) return nullptr;
  node->previous = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ++list->count;
  return node;
}

void* QVI_ListRemoveHead(CObList* list) {
  if (list == nullptr || list->head == nullptr) return nullptr;
  // The data is read before unlink frees the node. An empty list also gives NULL, so it cannot be
  // told apart from stored NULL data.
  void* data = list->head->data;
  unlink(list, list->head);
  return data;
}

void* QVI_ListRemoveTail(CObList* list) {
  if (list == nullptr || list->tail == nullptr) return nullptr;
  void* data = list->tail->data;
  unlink(list, list->tail);
  return data;
}

void QVI_ListRemoveAt(CObList* list, CNode* node) {
  if (list == nullptr || node == nullptr) return;
  unlink(list, node);
}

// *position must not be NULL. Because the position moves on before the caller uses the data, the
// returned node can be removed without breaking the walk.
void* QVI_ListGetNext(CNode** position) {
  CNode* node = *position;
  *position = node->next;
  return node->data;
}

void* QVI_ListGetPrev(CNode** position) {
  CNode* node = *position;
  *position = node->previous;
  return node->data;
}

// Walks from the head: index 2 in a list of 3 takes two steps and gives the tail.
CNode* QVI_ListFindIndex(const CObList* list, int index) {
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  CNode* node = list->head;
  while (index-- > 0) node = node->next;
  return node;
}

// Compares pointers, not contents; passing the last hit as start finds the next one.
CNode* QVI_ListFind(const CObList* list, const void* data, const CNode* start) {
  if (list == nullptr) return nullptr;
  for (CNode* node = start != nullptr ? start->next : list->head; node != nullptr;
       node = node->next) {
    if (node->data == data) return node;
  }
  return nullptr;
}

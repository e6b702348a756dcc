// CObList: the doubly linked list of untyped pointers used across the
// library.  A list takes no lock; its owner guards it.  Headers and nodes
// come from the "CObList" and "CNode" pools.
#pragma once

struct CNode {
  CNode* next;
  CNode* previous;
  void* data;  // the caller's pointer, never owned by the list
};

struct CObList {
  CNode* head;
  CNode* tail;
  int count;
};

CObList* QVI_ListNew();
void QVI_ListRemoveAll(CObList* list);
void QVI_ListDelete(CObList* list);
CNode* QVI_ListAddHead(CObList* list, void* data);
CNode* QVI_ListAddTail(CObList* list, void* data);
void* QVI_ListRemoveHead(CObList* list);
void* QVI_ListRemoveTail(CObList* list);
void QVI_ListRemoveAt(CObList* list, CNode* node);
// Returns the data at *position and moves the position on (NULL past the end).
void* QVI_ListGetNext(CNode** position);
void* QVI_ListGetPrev(CNode** position);
CNode* QVI_ListFindIndex(const CObList* list, int index);
// First node holding data after `start` (from the head when start is NULL).
CNode* QVI_ListFind(const CObList* list, const void* data, const CNode* start);

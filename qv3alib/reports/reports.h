// The structured-report subsystem inside: the nodes that mirror a report's
// content tree, their table, and the tree operations that the content-item
// functions and the readers share.
//
// Locks: S.SRRecListSemaphore guards the node table and every node field.
// It comes first: before the object-table lock S.msgObjSemaphore and before
// any object's lock, and nothing that holds one of those takes it.  The
// kind of an object changes to and from kStructuredReportItem only while
// both the tree lock and the object-table lock are held, so the free
// functions, which check the kind under the object-table lock, never see a
// node's object half handed over.
#pragma once

#include <string>

#include "objects/records.h"
#include "qv3msg.h"

// One node: a report's root message or one of its content items.  Nodes
// come from the library's direct chunks and their locations from its pools,
// so library release reclaims trees that were never ended.
struct SrRecObj {
  int itemID;
  MsgObj* msgObj;
  SrRecObj* nextSibling;
  SrRecObj* prevSibling;
  SrRecObj* parent;
  SrRecObj* firstChild;
  SrRecObj* lastChild;
  SrRecObj* cursor;  // the child QV_SR_Get_Next_Child hands out next
  char* location;    // "1", "1.2", ... whole, however deep the node lies
  int childCount;
};

// The node table (S.structuredReportTable, chains of pooled HashObj).
// QVI_newSrRecObj enters a zeroed node (the caller fills every field) or
// returns NULL; QVI_releaseSrRecObj removes and frees one (-1 does nothing);
// QVI_findSrRecObj gives NULL for a negative or unknown identifier.  Each
// takes the tree lock itself.
SrRecObj* QVI_newSrRecObj(int itemID);
void QVI_releaseSrRecObj(int itemID);
SrRecObj* QVI_findSrRecObj(int itemID);

namespace qv::reports {

// Item and sequence names and tags the content items use.
constexpr uint32_t kContentSequence = 0x0040A730;

// Replaces a node's location; QV_SYSTEM_ERROR without memory.
int setLocation(SrRecObj* node, const std::string& location);
// "1.2" -> "1.3": the location of the sibling after one at `previous`.
std::string nextSiblingLocation(const char* previous);

// The root of the tree that holds the node, or NULL.
SrRecObj* findSrRoot(int itemID);

// The bodies of the tree exports.  The caller holds the tree lock.
int addSrRoot(int messageID, int* rootID);
// appendToSequence 0: the item already stands in the parent's Content
// Sequence (a tree built from a message).  A relationship name is written
// as the item's Relationship Type before the item is appended.  Only items
// (kind 1) are taken; any failure leaves nothing linked and the item as it
// was.
int addSrChild(int parentID, int itemID, int appendToSequence, const char* relationship = nullptr);
int getFirstSrChild(int nodeID, int* childID, int* isLast);
int getNextSrChild(int nodeID, int* childID, int* isLast);
// The n-th child (from 1) found through the links; no cursor moves.
// QV_VALUE_OUT_OF_RANGE when there is no such child.
int getNthSrChild(int nodeID, int n, int* childID);
// Links the content items beneath a node from its Content Sequences.
void buildSrSubtree(SrRecObj* node);
// Releases the nodes of all descendants; their objects become items.  The
// caller also holds the object-table lock.
void freeSrSubtree(SrRecObj* node);
// Gives every node of the tree its location again, the root "1".
int renumberSrTree(SrRecObj* anyNode);

}  // namespace qv::reports

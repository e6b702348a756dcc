// Message objects: creation, opening for a service and command, renaming,
// emptying, item reference counts and freeing.
#pragma once

#include "objects/records.h"
#include "qv3msg.h"

// The identifier table for objects (a record from the "MsgObj" pool).
int QVI_newMsgObj(MsgObj** object);
MsgObj* QVI_FindMsgObj(int id);
// The caller holds S.msgObjSemaphore.
void QVI_releaseMsgObj(int id);

// Where an object keeps its large values: LARGE_DATA_STORE ('M' or 'F') and
// LARGE_DATA_SIZE.  Read once by a run that makes many objects (the items
// of a decode), so that making each one takes no lock.
struct ObjectStorageSettings {
  char largeDataStore = 0;
  int64_t largeDataSize = 0;
};
// The settings as they stand now.
ObjectStorageSettings QVI_CurrentStorageSettings();

// Makes an object of `kind` with the storage `settings`, or those standing
// now when NULL.
int QVI_CreateMessageObject(int* id, MsgObj** object, int kind,
                            const ObjectStorageSettings* settings = nullptr);
// Opens an item as QV_Open_Item does: named, and filled from the item's
// message-information template unless it has none ("MOUSE" never has) or
// FORCE_OPEN_EMPTY_ITEM is on.  *itemId -1 and *item NULL on failure.
// `settings` as for QVI_CreateMessageObject.
int QVI_OpenItem(const char* itemName, int* itemId, MsgObj** item,
                 const ObjectStorageSettings* settings = nullptr);
int QVI_SetItemName(MsgObj* object, const char* name);
int QVI_AddReferences(MsgObj* object, int delta);
int QVI_FreeItemObject(MsgObj* object, int force);
int QVI_FreeMessageObject(MsgObj* object, int noTrace);
// Takes the items that only `object` (a message or file object) holds out
// of the object table, each under its bucket group's lock, so that the tree
// can then be freed without S.msgObjSemaphore: once out of the table no
// walk over it reaches them.  Members already out of the table (the object
// itself, when the caller took it out first) are left as they are.
// Returns false, with nothing changed, for what must be freed under that
// lock: other kinds, directory records, values kept by callbacks, items
// shared with other objects, or ELIMINATE_ITEM_REFERENCES on.
bool QVI_DetachObjectTree(MsgObj* object);
// Frees object `id` as its kind asks.  A message or file object leaves the
// table under S.msgObjSemaphore; its tree is then walked and taken out of
// the table without it, and freed without it when QVI_DetachObjectTree
// allows (else under it).  Sets *kind to the object's kind, or -1 when
// there is none; a structured-report item is left alone (those have a free
// of their own).  Returns the free's status, or -1 when nothing was freed
// for either reason.
int QVI_FreeObjectById(int id, int* kind);
void QVI_EliminateItemReferences(int itemId);
void QVI_TraceObject(MsgObj* object, int created, int freed);
int QVI_EmptyObject(int id, int kind);

// Frees the resume record of a message read from the network in parts
// (the network reader's; the caller holds the object's lock).
void QVI_FreeReadState(MsgObj* object);

// Freeing steps, shared with the file objects.
void QVI_FreeAllAttributes(MsgObj* object);
void QVI_FreeDeletedAttributeList(MsgObj* object);
void QVI_FreeCallbackList(MsgObj* object);
void QVI_FreeTempFileList(MsgObj* object);
void QVI_FreeValidationErrors(MsgObj* object);
void QVI_FreeDirectoryInfo(MsgObj* object);

// The trace name of a kind ("MESSAGE", "ITEM", "DICOMDIR", "FILE", "SR").
const char* QVI_KindName(int kind);

namespace qv::dictionary {

// The longest chain of items inside items that the library follows; deeper
// nesting is refused (and cycles, which would be endless, with it).
constexpr int kMaximumNestingDepth = 128;
// The status of that refusal.  The data may well be valid (the standard
// sets no depth); it is the library that does not go deeper, so the status
// says that, not that a value is wrong.
constexpr int kNestingTooDeepStatus = QV_NOT_SUPPORTED;

// True when `target` is `item` or lies inside one of its sequences: storing
// `item` into `target` would then make a cycle.  Each item's sequences are
// read under its lock, taken container before content (the caller may hold
// `target`'s).
bool itemContains(MsgObj* item, MsgObj* target);

}  // namespace qv::dictionary

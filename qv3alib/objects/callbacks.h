// The registry of value callbacks: an application keeps the value of a
// large binary attribute itself and the library calls it for the value's
// bytes and its length, hands it what arrives, and tells it when to free.
//
// Registrations (CBObj) are kept per application, under the application's
// callbackLock, and copied onto the objects the application asks for; the
// copy in the object's `callbacks` list (guarded by the object's lock) is
// what the value code uses.  An attribute whose value a callback keeps has
// storage 'C'.  Callbacks are called with no lock of this registry held.
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "qv3msg.h"

struct AppObj;
struct CNode;

constexpr int kCreatorCodeBytes = 514;  // 513 characters and a NUL

// One registration, or its copy on an object.  A registration is private
// when privateCallback is set; tag and callback are then 0 and NULL.
struct CBObj {
  uint32_t tag;
  ValueCallback callback;
  char creator[kCreatorCodeBytes];  // trailing blanks removed
  uint16_t group;
  uint8_t element;  // element within the private block (low byte)
  PrivateValueCallback privateCallback;
  void* userInfo;
};

// The object's copy for an attribute, and its list position (for removal).
// A private tag is resolved through the object's private creator element.
CBObj* QVI_FindAttributeCallback(uint32_t tag, MsgObj* object, CNode** position);
CBObj* QVI_FindPrivateCallback(const char* creator, uint16_t group, uint8_t element, CObList* list,
                               CNode** position);

// Attaching registrations to objects; attaching never reports a status.
void QVI_AttachCallback(MsgObj* object, const CBObj* registration);
void QVI_ApplyCallbacks(AppObj* app, int objectId);
void QVI_ApplyCallbacksToAttribute(AppObj* app, MsgObj* object, TagObj* node);
void QVI_RemoveCallbacks(AppObj* app, int objectId);

// Calling the callback that keeps an attribute (the request codes are those
// of CallbackRequest in qv3msg.h).
int QVI_GetDataLengthFromCallback(int objectId, uint32_t tag, uint32_t* length);
int QVI_CallAttributeCallback(int objectId, int request, uint32_t tag, void* data, uint32_t length);
// The same for an attribute in hand: no identifier lookup, so a caller that
// holds the object's lock takes no table lock.  QV_NO_CALLBACK when the
// attribute is not callback-held.
int QVI_GetCallbackLength(MsgObj* object, const TagObj* node, uint32_t* length);
int QVI_CallCallbackOf(MsgObj* object, const TagObj* node, int request, void* data,
                       uint32_t length);
// One call of the attribute's callback with the request and arguments as
// given; QV_NO_CALLBACK when the object holds no copy for it.  The common
// road of the requests for data (300, 307).
int QVI_CallValueCallback(MsgObj* object, const TagObj* node, int request, uint32_t* length,
                          void** data, int first, int* last);
// What the value store asks when an attribute's values live with a callback
// (request codes 302, 305, 306 and 303): values handed to it, replaced,
// freed, the object's copy of a registration removed, and the item length
// of a fragment stored in pieces, once the total is known.
int QVI_SendDataToCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                           int first, int last);
int QVI_ReplaceDataInCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                              int first, int last);
int QVI_FreeCallbackData(MsgObj* object, TagObj* node);
void QVI_RemoveObjectCallback(MsgObj* object, uint32_t tag);
int QVI_NotifyCallbackItemLength(MsgObj* object, TagObj* node, uint32_t totalLength);

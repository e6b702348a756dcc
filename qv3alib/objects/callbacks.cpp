// The value-callback registry: registrations per application, their copies
// on objects, and the calls the value code makes to them.
#include "objects/callbacks.h"
#include "core/library_calls.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/encapsulated_info.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"

using qv::core::PoolId;

namespace {

// Pieces handed to a callback are at most this long (its length is a u32
// that applications commonly treat as an int).
constexpr uint64_t kLargestPieceBytes = 2147483647;

// Copies a creator code (at most 513 characters) without its trailing blanks.
void copyCreator(const char* creator, char* out) {
  // strnlen bounds the read to kCreatorCodeBytes - 1, so `out` must hold kCreatorCodeBytes.
  // Example: "ABC  " becomes "ABC", and an all-blank code becomes empty.
  std::size_t length = strnlen(creator, kCreatorCodeBytes - 1);
  while (length > 0 && creator[length - 1] == ' ') --length;
  std::memcpy(out, creator, length);
  out[length] = '\0';
}

// A record counts as private only when privateCallback is set. The registration exports fill
// either callback or privateCallback, never both.
bool isPrivateRegistration(const CBObj* record) {
  return record->privateCallback != nullptr;
}

// The full tag of element `element` of the private block that `creator`
// reserves in `group` of the object, found through the group's creator
// elements (gggg,0010)..(gggg,00FF).
bool resolvePrivateTag(MsgObj* object, const char* creator, uint16_t group, uint8_t element,
                       uint32_t* tag) {
  // Blocks 0x10 to 0xFF are tried in order, and the first creator element whose trimmed text
  // equals `creator` decides. Absent or unreadable creator elements are skipped. Example: group
  // 0x0029, block 0x11, element 0x05 gives 0x00291105.
  const uint32_t groupBase = static_cast<uint32_t>(group) << 16;
  for (uint32_t block = 0x10; block <= 0xFF; ++block) {
    const uint32_t creatorTag = groupBase | block;
    if (QVI_FindAttribute(object, creatorTag) == nullptr) continue;
    char text[kCreatorCodeBytes];
    if (QVI_GetTypedValue(1, object, creatorTag, String, sizeof(text), text, nullptr) !=
        QV_NORMAL_COMPLETION) {
      continue;
    }
    char trimmed[kCreatorCodeBytes];
    copyCreator(text, trimmed);
    if (std::strcmp(trimmed, creator) == 0) {
      *tag = groupBase | (block << 8) | element;
      return true;
    }
  }
  return false;
}

CBObj* newRecord() {
  return qv::core::poolNew<CBObj>(PoolId::CBObj);
}

void deleteRecord(CBObj* record) {
  qv::core::poolDelete(PoolId::CBObj, record);
}

// Appends a record to a list made on first use; false when memory fails.
bool appendRecord(CObList*& list, CBObj* record) {
  // The list is created on first use. If adding then fails, the empty list stays in place.
  if (list == nullptr) {
    list = QVI_ListNew();
    if (list == nullptr) return false;
  }
  return QVI_ListAddTail(list, record) != nullptr;
}

// The application's registration matching a standard tag, or (isPrivate)
// a private creator, group and element.
CBObj* findRegistration(AppObj* app, const CBObj& wanted, bool isPrivate, CNode** position) {
  // Standard and private registrations are matched separately, so a standard record never matches
  // a private key and the reverse. Private keys compare group, element byte and trimmed creator
  // exactly.
  if (app->callbacks == nullptr) return nullptr;
  for (CNode* node = app->callbacks->head; node != nullptr; node = node->next) {
    auto* record = static_cast<CBObj*>(node->data);
    const bool matches = isPrivate
                             ? isPrivateRegistration(record) && record->group == wanted.group &&
                                   record->element == wanted.element &&
                                   std::strcmp(record->creator, wanted.creator) == 0
                             : !isPrivateRegistration(record) && record->tag == wanted.tag;
    if (matches) {
      if (position != nullptr) *position = node;
      return record;
    }
  }
  return nullptr;
}

// Under the application's callback lock, an existing registration for the same key is overwritten
// whole, callback and user data included, so each key has at most one record.
int registerRecord(int applicationId, const CBObj& wanted) {
  const qv::core::HeldApplication app = QVI_FindAppObj(applicationId);
  if (!app) return QV_INVALID_APPLICATION_ID;
  qv::core::LockGuard guard(app->callbackLock);
  if (CBObj* existing =
          findRegistration(app.get(), wanted, isPrivateRegistration(&wanted), nullptr)) {
    *existing = wanted;
    return QV_NORMAL_COMPLETION;
  }
  CBObj* record = newRecord();
  if (record == nullptr) return QV_SYSTEM_ERROR;
  *record = wanted;
  // When the list cannot take the record, the record goes back to the pool before QV_SYSTEM_ERROR
  // is returned.
  if (!appendRecord(app->callbacks, record)) {
    deleteRecord(record);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// A key with no registration answers QV_INVALID_TAG, for private keys too. Only the application's
// record goes; copies already attached to objects are not touched here.
int releaseRecord(int applicationId, const CBObj& wanted, bool isPrivate) {
  const qv::core::HeldApplication app = QVI_FindAppObj(applicationId);
  if (!app) return QV_INVALID_APPLICATION_ID;
  qv::core::LockGuard guard(app->callbackLock);
  CNode* position = nullptr;
  CBObj* record = findRegistration(app.get(), wanted, isPrivate, &position);
  if (record == nullptr) return QV_INVALID_TAG;
  QVI_ListRemoveAt(app->callbacks, position);
  deleteRecord(record);
  return QV_NORMAL_COMPLETION;
}

// The creator code of the private block that a private tag lies in, read
// from the object's creator element (gggg,00xx); false when there is none.
bool readCreatorOf(MsgObj* object, uint32_t tag, char* creator) {
  // The group is kept, and the element's high byte becomes the creator element. Example:
  // 0x00291105 gives 0x00290011.
  const uint32_t creatorTag = (tag & 0xFFFF0000) | ((tag >> 8) & 0xFF);
  char text[kCreatorCodeBytes];
  if (QVI_GetTypedValue(1, object, creatorTag, String, sizeof(text), text, nullptr) !=
      QV_NORMAL_COMPLETION) {
    return false;
  }
  copyCreator(text, creator);
  return true;
}

// The object's copy for a tag (the creator, for a private tag, read before
// the object's lock is taken).  The caller holds the object's lock.
CBObj* findCopyLocked(MsgObj* object, uint32_t tag, const char* creator, CNode** position) {
  // A creator selects the private search by creator, group and element byte. Without one, only
  // standard copies with an equal tag match.
  if (object->callbacks == nullptr) return nullptr;
  if (creator != nullptr) {
    return QVI_FindPrivateCallback(creator, static_cast<uint16_t>(tag >> 16),
                                   static_cast<uint8_t>(tag & 0xFF), object->callbacks, position);
  }
  for (CNode* node = object->callbacks->head; node != nullptr; node = node->next) {
    auto* record = static_cast<CBObj*>(node->data);
    if (!isPrivateRegistration(record) && record->tag == tag) {
      if (position != nullptr) *position = node;
      return record;
    }
  }
  return nullptr;
}

// Looks a copy up: reads a private tag's creator first (without the
// object's lock, since reading may decode), then runs `use` on the copy
// under the lock.  `use` gets NULL when there is no copy.
template <class Use>
auto withCopy(MsgObj* object, uint32_t tag, Use use) {
  // The creator is read only for a private tag on an object that has copies. If it cannot be read,
  // `use` receives NULL.
  char creator[kCreatorCodeBytes];
  const bool isPrivate = qv::dictionary::isPrivateTag(tag);
  // An object without copies needs no creator read.
  const bool haveCreator =
      isPrivate && object->callbacks != nullptr && readCreatorOf(object, tag, creator);
  // The lock is held while `use` runs, so `use` can read, copy or unlink the record before another
  // thread changes the list.
  qv::core::LockGuard guard(object->lock);
  CNode* position = nullptr;
  CBObj* record = nullptr;
  if (!isPrivate || haveCreator) {
    record = findCopyLocked(object, tag, isPrivate ? creator : nullptr, &position);
  }
  return use(record, position);
}

// Finds the attribute of a call by identifier; it must be callback-held.
int findCallbackAttribute(int objectId, uint32_t tag, MsgObj** object, TagObj** node) {
  const int found = QVI_GetMessageAttribute(objectId, tag, object, node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // An attribute whose value is not held by a callback gives QV_NO_CALLBACK.
  return (*node)->storage == kStoredByCallback ? QV_NORMAL_COMPLETION : QV_NO_CALLBACK;
}

// Hands a piece to the callback in slices it can take, the first flag on
// the first slice and the last flag on the slice that ends a last piece.
int sendPieces(MsgObj* object, TagObj* node, int request, const void* data, uint64_t length,
               int first, int last) {
  // Each slice is at most kLargestPieceBytes, and the callback's changes to slice length or
  // pointer are dropped. Example: 5,000,000,000 bytes go as 2147483647, 2147483647 and 705032706,
  // with `first` only on the first slice and `last` only on the third. A zero length still makes
  // one call, carrying both flags.
  if (node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t offset = 0;
  do {
    const uint64_t slice =
        length - offset < kLargestPieceBytes ? length - offset : kLargestPieceBytes;
    auto sliceLength = static_cast<uint32_t>(slice);
    void* sliceData = bytes != nullptr ? const_cast<unsigned char*>(bytes + offset) : nullptr;
    const int sliceFirst = offset == 0 ? first : 0;
    offset += slice;
    int sliceLast = offset == length ? last : 0;
    const int status = QVI_CallValueCallback(object, node, request, &sliceLength, &sliceData,
                                             sliceFirst, &sliceLast);
    if (status != QV_NORMAL_COMPLETION) return status;
  } while (offset < length);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

// ---- finding copies ---------------------------------------------------

CBObj* QVI_FindPrivateCallback(const char* creator, uint16_t group, uint8_t element, CObList* list,
                               CNode** position) {
  // The first copy in list order whose group, element byte and creator match is returned.
  // *position is written only on a match.
  if (list == nullptr) return nullptr;
  for (CNode* node = list->head; node != nullptr; node = node->next) {
    auto* record = static_cast<CBObj*>(node->data);
    if (record->group == group && record->element == element &&
        std::strcmp(record->creator, creator) == 0) {
      if (position != nullptr) *position = node;
      return record;
    }
  }
  return nullptr;
}

CBObj* QVI_FindAttributeCallback(uint32_t tag, MsgObj* object, CNode** position) {
  // *position is cleared first, so a caller gets NULL there when no copy exists.
  if (position != nullptr) *position = nullptr;
  return withCopy(object, tag, [&](CBObj* record, CNode* at) {
    if (position != nullptr) *position = at;
    return record;
  });
}

void QVI_RemoveObjectCallback(MsgObj* object, uint32_t tag) {
  // The copy is unlinked and freed under the object's lock. A tag without a copy changes nothing.
  withCopy(object, tag, [&](CBObj* record, CNode* position) {
    if (record == nullptr) return 0;
    QVI_ListRemoveAt(object->callbacks, position);
    deleteRecord(record);
    return 0;
  });
}

// ---- attaching --------------------------------------------------------

void QVI_AttachCallback(MsgObj* object, const CBObj* registration) {
  // A private registration applies only where its creator block resolves to an attribute with an
  // empty value. A standard one needs the attribute present and either empty or already
  // callback-held. Anything else is left alone without a message.
  TagObj* node = nullptr;
  if (isPrivateRegistration(registration)) {
    uint32_t tag = 0;
    if (!resolvePrivateTag(object, registration->creator, registration->group,
                           registration->element, &tag)) {
      return;
    }
    node = QVI_FindAttribute(object, tag);
    if (node == nullptr || node->length != 0) return;
  } else {
    node = QVI_FindAttribute(object, registration->tag);
    if (node == nullptr) return;
    if (node->length != 0 && node->storage != kStoredByCallback) return;
  }
  // Only VRs in OB..OF (enumeration order) can be held by a callback; others are logged and
  // skipped.
  if (node->vr < OB || node->vr > OF) {
    QVlog(QV_LOG_ERROR, "Ignoring callback for non-OB/OW/OL/OD/OF tag: (%4.4X,%4.4X)",
          node->tag >> 16, node->tag & 0xFFFF);
    return;
  }
  CBObj* record = newRecord();
  if (record == nullptr) return;
  // The old copy is removed and the value reset to empty memory storage, so the object holds one
  // copy per attribute.
  if (node->storage == kStoredByCallback) {
    // A new registration takes the place of the copy that keeps the value.
    node->count = 0;
    node->length = 0;
    node->storage = kStoredInMemory;
    QVI_RemoveObjectCallback(object, node->tag);
  }
  *record = *registration;
  {
    qv::core::LockGuard guard(object->lock);
    if (!appendRecord(object->callbacks, record)) {
      deleteRecord(record);
      return;
    }
  }
  // The values are freed and the storage switched only after the copy is listed; if listing fails,
  // the attribute keeps its values.
  QVI_FreeAttributeValues(object, node, 0, 0);
  node->storage = kStoredByCallback;
}

// An object's lock comes before its application's callback lock, as it
// does for a stream reader or writer that attaches callbacks while it runs.
void QVI_ApplyCallbacks(AppObj* app, int objectId) {
  // Every registration of the application is offered to the object, and QVI_AttachCallback skips
  // those whose attribute does not qualify.
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (app == nullptr || object == nullptr) return;
  qv::core::LockGuard objectGuard(object->lock);
  qv::core::LockGuard guard(app->callbackLock);
  if (app->callbacks == nullptr) return;
  for (CNode* node = app->callbacks->head; node != nullptr; node = node->next) {
    QVI_AttachCallback(object, static_cast<CBObj*>(node->data));
  }
}

void QVI_ApplyCallbacksToAttribute(AppObj* app, MsgObj* object, TagObj* attribute) {
  if (app == nullptr || object == nullptr || attribute == nullptr) return;
  // The object's lock first, as QVI_ApplyCallbacks takes them.
  qv::core::LockGuard objectGuard(object->lock);
  qv::core::LockGuard guard(app->callbackLock);
  if (app->callbacks == nullptr) return;
  // A private registration attaches only when its creator block resolves to this attribute's tag,
  // and the scan then stops. Standard ones match by tag, and registerRecord keeps at most one per
  // tag.
  for (CNode* node = app->callbacks->head; node != nullptr; node = node->next) {
    auto* record = static_cast<CBObj*>(node->data);
    if (isPrivateRegistration(record)) {
      if (!qv::dictionary::isPrivateTag(attribute->tag)) continue;
      uint32_t tag = 0;
      if (resolvePrivateTag(object, record->creator, record->group, record->element, &tag) &&
          tag == attribute->tag) {
        QVI_AttachCallback(object, record);
        return;
      }
    } else if (record->tag == attribute->tag) {
      QVI_AttachCallback(object, record);
    }
  }
}

// Only standard registrations are undone here. Private copies stay on the object, and each undone
// attribute is left as an empty value stored in memory.
void QVI_RemoveCallbacks(AppObj* app, int objectId) {
  MsgObj* object = QVI_FindMsgObj(objectId);
  if (app == nullptr || object == nullptr) return;
  qv::core::LockGuard objectGuard(object->lock);
  qv::core::LockGuard guard(app->callbackLock);
  if (app->callbacks == nullptr) return;
  for (CNode* node = app->callbacks->head; node != nullptr; node = node->next) {
    auto* record = static_cast<CBObj*>(node->data);
    if (isPrivateRegistration(record)) continue;
    TagObj* attribute = QVI_FindAttribute(object, record->tag);
    if (attribute == nullptr || attribute->storage != kStoredByCallback) continue;
    attribute->count = 0;
    attribute->length = 0;
    attribute->storage = kStoredInMemory;
    QVI_RemoveObjectCallback(object, record->tag);
  }
}

// ---- calling ----------------------------------------------------------

int QVI_CallValueCallback(MsgObj* object, const TagObj* node, int request, uint32_t* length,
                          void** data, int first, int* last) {
  // The copy is taken under the object's lock and called without it.
  CBObj copy;
  // The copy is taken under the object's lock, so the callback runs with the lock released.
  const bool found = withCopy(object, node->tag, [&](CBObj* record, CNode*) {
    if (record != nullptr) copy = *record;
    return record != nullptr;
  });
  if (!found) return QV_NO_CALLBACK;
  const auto id = static_cast<int>(object->id);
  // Private tags call the private callback and the others the standard one. A missing function
  // pointer of the needed kind gives QV_NO_CALLBACK.
  if (qv::dictionary::isPrivateTag(node->tag)) {
    if (copy.privateCallback == nullptr) return QV_NO_CALLBACK;
    return copy.privateCallback(id, copy.creator, copy.group, copy.element, copy.userInfo, request,
                                length, data, first, last);
  }
  if (copy.callback == nullptr) return QV_NO_CALLBACK;
  return copy.callback(id, copy.tag, copy.userInfo, request, length, data, first, last);
}

// *length is zeroed before anything else, so every failure leaves 0.
int QVI_GetDataLengthFromCallback(int objectId, uint32_t tag, uint32_t* length) {
  *length = 0;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = findCallbackAttribute(objectId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_GetCallbackLength(object, node, length);
}

int QVI_GetCallbackLength(MsgObj* object, const TagObj* node, uint32_t* length) {
  *length = 0;
  if (node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  uint32_t told = 0;
  int last = 1;
  // The length request is one call with no data, carrying both the first and last flags. *length
  // is written only when the callback succeeds.
  const int status =
      QVI_CallValueCallback(object, node, QV_CALLBACK_GIVE_LENGTH, &told, nullptr, 1, &last);
  if (status == QV_NORMAL_COMPLETION) *length = told;
  return status;
}

int QVI_SendDataToCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                           int first, int last) {
  return sendPieces(object, node, QV_CALLBACK_TAKE_DATA, data, length, first, last);
}

int QVI_ReplaceDataInCallback(MsgObj* object, TagObj* node, const void* data, uint64_t length,
                              int first, int last) {
  return sendPieces(object, node, QV_CALLBACK_REPLACE_DATA, data, length, first, last);
}

int QVI_FreeCallbackData(MsgObj* object, TagObj* node) {
  // With USE_FREE_DATA_CALLBACK off, this succeeds without calling anything. Otherwise the request
  // goes out with NULL length and data and the last flag set.
  if (!qv::core::boolSetting(qv::core::BoolSetting::USE_FREE_DATA_CALLBACK)) {
    return QV_NORMAL_COMPLETION;
  }
  if (node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  int last = 1;
  return QVI_CallValueCallback(object, node, QV_CALLBACK_FREE_DATA, nullptr, nullptr, 0, &last);
}

int QVI_NotifyCallbackItemLength(MsgObj* object, TagObj* node, uint32_t totalLength) {
  if (node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  // The total length travels in the length argument with a NULL data pointer, as one
  // first-and-last call.
  uint32_t told = totalLength;
  void* position = nullptr;
  int last = 1;
  return QVI_CallValueCallback(object, node, QV_CALLBACK_VALUE_POSITION, &told, &position, 1,
                               &last);
}

int QVI_CallAttributeCallback(int objectId, int request, uint32_t tag, void* data,
                              uint32_t length) {
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = findCallbackAttribute(objectId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_CallCallbackOf(object, node, request, data, length);
}

// Any request goes as one first-and-last call with the caller's data and length. Values the
// callback writes back into them are dropped.
int QVI_CallCallbackOf(MsgObj* object, const TagObj* node, int request, void* data,
                       uint32_t length) {
  if (node->storage != kStoredByCallback) return QV_NO_CALLBACK;
  uint32_t told = length;
  void* position = data;
  int last = 1;
  return QVI_CallValueCallback(object, node, request, &told, &position, 1, &last);
}

// ---- exports ----------------------------------------------------------

extern "C" QV_EXPORT StatusCode QV_Register_Callback_Function(int applicationId, uint32_t tag,
                                                              void* userInfo,
                                                              ValueCallback function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // A function is required, and private tags are refused here; they register through
  // QV_Register_pCallback_Function by creator, group and element.
  if (function == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (qv::dictionary::isPrivateTag(tag)) return QV_INVALID_TAG;
  CBObj wanted{};
  wanted.tag = tag;
  wanted.callback = function;
  wanted.userInfo = userInfo;
  return registerRecord(applicationId, wanted);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Register_pCallback_Function(int applicationId,
                                                               const char* creator, uint16_t group,
                                                               int elementByte, void* userInfo,
                                                               PrivateValueCallback function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (function == nullptr || creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  CBObj wanted{};
  // The creator is trimmed and cut to the record's size. Only the low byte of elementByte is kept;
  // for example, 0x1234 gives 0x34.
  copyCreator(creator, wanted.creator);
  wanted.group = group;
  wanted.element = static_cast<uint8_t>(elementByte & 0xFF);
  wanted.privateCallback = function;
  wanted.userInfo = userInfo;
  return registerRecord(applicationId, wanted);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Release_Callback_Function(int applicationId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  CBObj wanted{};
  wanted.tag = tag;
  // Only standard registrations match this key; private ones are released with
  // QV_Release_pCallback_Function.
  return releaseRecord(applicationId, wanted, false);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Release_pCallback_Function(int applicationId,
                                                              const char* creator, uint16_t group,
                                                              int elementByte) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  CBObj wanted{};
  copyCreator(creator, wanted.creator);
  wanted.group = group;
  wanted.element = static_cast<uint8_t>(elementByte & 0xFF);
  return releaseRecord(applicationId, wanted, true);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Message_Callbacks(int applicationId, int messageId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  const qv::core::HeldApplication app = QVI_FindAppObj(applicationId);
  if (!app) return QV_INVALID_APPLICATION_ID;
  // Both identifiers are checked before the registrations are applied. Success does not mean any
  // attribute took a callback.
  if (QVI_FindMsgObj(messageId) == nullptr) return QV_INVALID_MESSAGE_ID;
  QVI_ApplyCallbacks(app.get(), messageId);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Register_Compression_Callbacks(
    int messageId, CompressionCallback compressor, CompressionCallback decompressor) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Both functions are stored without a NULL check, once the object has an encapsulated transfer
  // syntax.
  if (!QVI_GetEncapsulatedSyntax(object, nullptr)) return QV_INVALID_TRANSFER_SYNTAX;
  object->compressor = reinterpret_cast<void*>(compressor);
  object->decompressor = reinterpret_cast<void*>(decompressor);
  if (object->kind != kMessageObject && object->kind != kFileObject) return QV_NORMAL_COMPLETION;
  // The items with encapsulated data (icons) nested anywhere in the object
  // are listed by identifier on it; they compress as the object does.  The
  // identifiers are taken under the object's lock and looked up after it,
  // since the identifier table's lock comes first.
  std::vector<int> itemIds;
  {
    qv::core::LockGuard guard(object->lock);
    if (object->encapsulatedItems != nullptr) {
      for (CNode* node = object->encapsulatedItems->head; node != nullptr; node = node->next) {
        // The list data holds item identifiers cast to pointers, and they are turned back into
        // ints.
        itemIds.push_back(static_cast<int>(reinterpret_cast<intptr_t>(node->data)));
      }
    }
  }
  for (const int itemId : itemIds) {
    // Identifiers that no longer resolve are skipped. Each found item gets the object's pair.
    if (MsgObj* item = QVI_FindMsgObj(itemId)) {
      item->compressor = object->compressor;
      item->decompressor = object->decompressor;
    }
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

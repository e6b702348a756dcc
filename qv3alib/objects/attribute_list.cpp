// The sorted attribute list of an object and the attribute exports.
#include "objects/attribute_list.h"
#include "core/library_calls.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/streams.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

// True for tags whose top byte is 0x50 or 0x60 (groups 50xx and 60xx) unless the dictionary calls
// the tag private. QVI_FindOrCreateAttribute uses this to build such a tag from the attribute of
// the same element in group xx = 00.
bool isRepeatingGroup(uint32_t tag) {
  const uint32_t highByte = tag >> 24;
  return (highByte == 0x50 || highByte == 0x60) && !qv::dictionary::isPrivateTag(tag);
}

// Finds the attribute of an exported call: object, lazy decoding, search.
int lookUp(int id, uint32_t tag, MsgObj** object, TagObj** node) {
  *object = QVI_FindMsgObj(id);
  // The order matters: the object must exist, and its saved stream must be decoded as far as
  // `tag`, before the list can hold the attribute. On an early return *node is left unchanged.
  if (*object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int decoded = QVI_DecodeSavedStream(*object, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  *node = QVI_FindAttribute(*object, tag);
  return *node != nullptr ? QV_NORMAL_COMPLETION : QV_INVALID_TAG;
}

// Each output pointer is optional, and a NULL one is skipped. The count comes from
// QVI_ReportedValueCount, so OB-style values report one value.
void reportNode(const TagObj* node, uint32_t* tag, int* vr, int* count) {
  if (tag != nullptr) *tag = node->tag;
  if (vr != nullptr) *vr = node->vr;
  if (count != nullptr) *count = QVI_ReportedValueCount(node);
}

// Removes an attribute: its values go, and a template attribute of a
// standard group keeps its node in the deleted-attribute list so that
// setting it again restores its template VR and information.
void deleteAttribute(MsgObj* object, TagObj* node) {
  // Attributes of odd (private) groups, of groups below 0x0008, those without template information
  // and those whose template type is kAttributeType3 go back to the pool. Every other attribute is
  // kept in deletedAttributes.
  const uint16_t group = static_cast<uint16_t>(node->tag >> 16);
  // Unlinking comes first on both paths: it frees the values and moves the cursor and iterator off
  // the node before the node is freed or relinked.
  QVI_UnlinkAttribute(object, node);
  if ((group & 1) != 0 || group < 0x0008 || node->valTag == nullptr ||
      node->valTag->typeCode == kAttributeType3) {
    qv::core::poolDelete(PoolId::TagObj, node);
    return;
  }
  // Walking a pointer to the link lets an insert at the head need no special case. The `<=` places
  // the node after any equal tags. Example: for a deleted list of 0x00100010 and 0x00100030,
  // inserting 0x00100020 stops at 0x00100030 and links between the two.
  TagObj** link = &object->deletedAttributes;
  TagObj* previous = nullptr;
  while (*link != nullptr && (*link)->tag <= node->tag) {
    previous = *link;
    link = &(*link)->next;
  }
  node->next = *link;
  node->prev = previous;
  if (*link != nullptr) (*link)->prev = node;
  *link = node;
}

}  // namespace

int QVI_AllowInvalidPrivateAttributes() {
  return qv::core::boolSetting(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES) ? 1 : 0;
}

// For VRs that isOtherVR accepts, the value is reported as one value, whatever `count` holds.
int QVI_ReportedValueCount(const TagObj* node) {
  return isOtherVR(node->vr) ? 1 : node->count;
}

// The list is sorted by ascending tag. The search walks back or forward from the cursor, so a run
// of nearby tags costs a few steps each. Example: list 10, 20, 30 with the cursor on 30; searching
// 25 walks back to 20, returns NULL and leaves the cursor on 20.
TagObj* QVI_FindAttribute(MsgObj* object, uint32_t tag) {
  qv::core::LockGuard guard(object->lock);
  // Clearing the cursor of an empty list sends QVI_InsertAttribute down its path that starts the
  // list.
  if (object->attributes == nullptr) {
    object->cursor = nullptr;
    return nullptr;
  }
  TagObj* node = object->cursor != nullptr ? object->cursor : object->attributes;
  if (tag < node->tag) {
    while (node->prev != nullptr && node->tag > tag) node = node->prev;
  } else {
    while (node->next != nullptr && node->tag < tag) node = node->next;
  }
  // The cursor stays on the nearest node even when the tag is absent, and QVI_InsertAttribute
  // relies on that position.
  object->cursor = node;
  return node->tag == tag ? node : nullptr;
}

// No lock is taken here. The node goes beside the cursor that the QVI_FindAttribute just before
// left, which keeps the list sorted. Without a cursor it is appended after the last node, and
// since only `prev` is set on that path, the node must come in with `next` NULL.
void QVI_InsertAttribute(MsgObj* object, TagObj* node) {
  TagObj* cursor = object->cursor;
  if (cursor == nullptr) {
    if (object->attributes == nullptr) {
      object->attributes = node;
    } else {
      TagObj* last = object->attributes;
      while (last->next != nullptr) last = last->next;
      last->next = node;
      node->prev = last;
    }
  } else if (cursor->tag > node->tag) {
    node->next = cursor;
    node->prev = cursor->prev;
    if (cursor->prev != nullptr) {
      cursor->prev->next = node;
    } else {
      object->attributes = node;
    }
    cursor->prev = node;
  } else {
    node->prev = cursor;
    node->next = cursor->next;
    if (cursor->next != nullptr) cursor->next->prev = node;
    cursor->next = node;
  }
  // Leaving the cursor on the new node lets a following search or insert start next to it.
  object->cursor = node;
}

// This form allows NULL outputs. On failure *node is NULL, while *object may still be set, for
// instance when decoding failed after the object was found.
int QVI_GetMessageAttribute(int id, uint32_t tag, MsgObj** object, TagObj** node) {
  MsgObj* foundObject = nullptr;
  TagObj* foundNode = nullptr;
  const int status = lookUp(id, tag, &foundObject, &foundNode);
  if (object != nullptr) *object = foundObject;
  if (node != nullptr) *node = foundNode;
  return status;
}

// Steps, in this order: decode up to `tag`, return an existing node, clone a repeating-group tag
// from its base attribute, refuse on template-bound objects, then create the attribute from the
// dictionary entry found for `tag` and `creator`. *nodeOut stays NULL on every failure.
int QVI_FindOrCreateAttribute(MsgObj* object, uint32_t tag, const char* creator, TagObj** nodeOut) {
  *nodeOut = nullptr;
  const int decoded = QVI_DecodeSavedStream(object, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  if (TagObj* found = QVI_FindAttribute(object, tag)) {
    *nodeOut = found;
    return QV_NORMAL_COMPLETION;
  }
  if (isRepeatingGroup(tag)) {
    // The second byte of the tag is cleared. Example: 0x60020010 & 0xFF00FFFF = 0x60000010.
    const uint32_t baseTag = (tag & 0xFF00FFFF);
    if (TagObj* base = QVI_FindAttribute(object, baseTag)) {
      TagObj* created = nullptr;
      // The copy takes VR and VM bounds from the base attribute and, below, shares its template
      // information. A QVI_newTag failure is logged and reported as QV_SYSTEM_ERROR.
      const int status = QVI_newTag(object, tag, base->vr, base->vmLow, base->vmHigh, &created);
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "QVI_newTag failed: %s", QV_Error_Message(status));
        return QV_SYSTEM_ERROR;
      }
      created->valTag = base->valTag;
      *nodeOut = created;
      return QV_NORMAL_COMPLETION;
    }
  }
  // On a template-bound object only existing attributes and repeating-group copies are allowed;
  // any other absent tag is QV_INVALID_TAG.
  if (object->templateBound) return QV_INVALID_TAG;
  int vr = 0;
  if (QVI_LookupTag(tag, creator, &vr, nullptr, nullptr, nullptr, 0) != QV_NORMAL_COMPLETION) {
    return QV_INVALID_TAG;
  }
  TagObj* created = nullptr;
  // Only the VR comes from the dictionary. VM is created as 1 to unbounded.
  if (QVI_newTag(object, tag, vr, 1, kUnboundedMultiplicity, &created) != QV_NORMAL_COMPLETION) {
    return QV_SYSTEM_ERROR;
  }
  *nodeOut = created;
  return QV_NORMAL_COMPLETION;
}

// The head pointer moves when the node was first. Cursor and iterator fall back to the head, so a
// QV_Get_Next_Attribute whose pending node was deleted restarts from the first attribute.
void QVI_UnlinkAttribute(MsgObj* object, TagObj* node) {
  QVI_FreeAttributeValues(object, node, 0, 1);
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    object->attributes = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  if (object->cursor == node) object->cursor = object->attributes;
  if (object->iterator == node) object->iterator = object->attributes;
  // Cleared links let deleteAttribute relink the node into the deleted list, or free it, without
  // stale neighbours.
  node->next = node->prev = nullptr;
}

// The item name is the text of the first valid value in the attribute's template information. Any
// missing step gives NULL.
const char* QVI_GetSequenceItemName(const TagObj* node) {
  if (node == nullptr || node->valTag == nullptr || node->valTag->validValues == nullptr) {
    return nullptr;
  }
  const CNode* first = node->valTag->validValues->head;
  if (first == nullptr) return nullptr;
  return reinterpret_cast<const char*>(static_cast<const ValidValueObj*>(first->data)->value);
}

const char* QVI_UnknownVRName() {
  // The setting's text may be replaced by another thread at any time: it is
  // read under its lock and answered by one of the two texts it may hold.
  qv::core::LockGuard guard(S.charParamSemaphore);
  return std::strcmp(qv::core::stringSetting(qv::core::StringSetting::UNKNOWN_VR_CODE), "OB") == 0
             ? "OB"
             : "UN";
}

// The cast to unsigned sends negative codes to the unknown name too. Example: -1 becomes
// 0xFFFFFFFF, which is above 30. Only codes 0 to 30, other than UN, index kVRCodeNames.
const char* QVI_VRCodeToName(int vr) {
  if (vr == UN || static_cast<unsigned>(vr) > 30u) return QVI_UnknownVRName();
  return kVRCodeNames[vr];
}

uint32_t QVI_GetEncodedValueLength(StreamWriteContext* context, TagObj* node, char* padByte,
                                   int /*exportGroupLengths*/, int /*exportPrivate*/,
                                   int /*exportUN*/, int withDelimiters) {
  if (padByte != nullptr) *padByte = 0;
  if (node->length == 0xFFFFFFFF) return 0xFFFFFFFF;
  // The sum is kept in 64 bits while separators and padding are added. The result is cut to 32
  // bits on return.
  uint64_t length = node->length;
  if (node->vr == SQ) {
    uint32_t sequenceLength = 0;
    if (QVI_ComputeSequenceLength(context, node, withDelimiters, &sequenceLength) !=
        QV_NORMAL_COMPLETION) {
      // When the sequence length cannot be computed, the undefined-length value is returned.
      return 0xFFFFFFFF;
    }
    return sequenceLength;
  }
  if ((node->vr >= AE && node->vr <= UC) || node->vr == UI) {
    // One byte is added per gap between values, and an odd total gets a pad. Example: UI "1.2.3"
    // (length 5, count 1) gives 6 with pad '\0'. Two CS values of 3 bytes in total give 3 + 1 = 4,
    // with no pad.
    if (node->count > 1) length += static_cast<uint64_t>(node->count - 1);
    if (length % 2 != 0) {
      ++length;
      if (padByte != nullptr) *padByte = node->vr == UI ? '\0' : ' ';
    }
  } else if (node->vr >= UN && node->vr <= OF && length % 2 != 0) {
    // UN and OB..OF values read with an odd length (other writers leave
    // them so) go out with a zero pad byte: *padByte stays 0.
    ++length;
  } else if ((node->vr == UR || node->vr == UT) && length % 2 != 0) {
    ++length;
    if (padByte != nullptr) *padByte = ' ';
  }
  return static_cast<uint32_t>(length);
}

// ---- exports ------------------------------------------------------------

extern "C" QV_EXPORT StatusCode QV_Add_Standard_Attribute(int messageId, uint32_t tag) try {
  // The library-call guard must have started, or nothing is touched. Decoding up to `tag` comes
  // before the dictionary lookup, so the attribute is made against the decoded list.
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int decoded = QVI_DecodeSavedStream(object, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  int vr = 0;
  // With an empty creator the tag must be a dictionary tag. Its dictionary VR is used, with VM 1
  // to unbounded, and no node is handed back.
  if (QVI_LookupTag(tag, "", &vr, nullptr, nullptr, nullptr, 0) != QV_NORMAL_COMPLETION) {
    return QV_INVALID_TAG;
  }
  return QVI_newTag(object, tag, vr, 1, kUnboundedMultiplicity, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Add_Nonstandard_Attribute(int messageId, uint32_t tag,
                                                             int vr) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int decoded = QVI_DecodeSavedStream(object, tag);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  int known = 0;
  // This is the reverse of the standard case: a tag the dictionary knows is refused, and the
  // caller's `vr` is passed to QVI_newTag without a check here.
  if (QVI_LookupTag(tag, "", &known, nullptr, nullptr, nullptr, 0) == QV_NORMAL_COMPLETION) {
    return QV_INVALID_TAG;
  }
  return QVI_newTag(object, tag, vr, 1, kUnboundedMultiplicity, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Delete_Attribute(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = lookUp(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The table lock is taken before the object's lock. QVI_CheckTreeItemRemoval may refuse, and
  // then the attribute stays in place.
  qv::core::LockGuard table(S.msgObjSemaphore);  // items released may need it
  qv::core::LockGuard guard(object->lock);
  const int allowed = QVI_CheckTreeItemRemoval(object, node, nullptr);
  if (allowed != QV_NORMAL_COMPLETION) return allowed;
  deleteAttribute(object, node);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Delete_Range(int messageId, uint32_t first, uint32_t last) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // The two passes make the range go in full or not at all. The first pass checks every tag in
  // [first, last] and returns on the first refusal before anything is deleted. With first > last
  // nothing is removed.
  const int decoded = QVI_DecodeSavedStream(object, 0);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  qv::core::LockGuard table(S.msgObjSemaphore);
  qv::core::LockGuard guard(object->lock);
  for (TagObj* node = object->attributes; node != nullptr && node->tag <= last; node = node->next) {
    if (node->tag < first) continue;
    const int allowed = QVI_CheckTreeItemRemoval(object, node, nullptr);
    if (allowed != QV_NORMAL_COMPLETION) return allowed;
  }
  TagObj* node = object->attributes;
  while (node != nullptr && node->tag <= last) {
    // `next` is saved first because deleteAttribute unlinks the node and may relink it into the
    // deleted list.
    TagObj* next = node->next;
    if (node->tag >= first) deleteAttribute(object, node);
    node = next;
  }
  // The cursor is reset to the head, since the nodes it may have pointed at are gone.
  object->cursor = object->attributes;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Delete_Current_Value(int messageId, uint32_t tag) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = lookUp(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  qv::core::LockGuard table(S.msgObjSemaphore);
  qv::core::LockGuard guard(object->lock);  // the reference sweep reads sequences under it
  // Only the value at the attribute's value cursor is deleted. The RELEASE_SQ_ITEMS setting is
  // passed as 0 or 1.
  return QVI_DeleteValue(object, node, &node->valueCursor,
                         qv::core::boolSetting(qv::core::BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Next_Attribute(int messageId, uint32_t* tag, int* vr,
                                                      int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int decoded = QVI_DecodeSavedStream(object, 0);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  // An object with no attributes answers QV_MESSAGE_EMPTY before the iterator is looked at, so an
  // empty message is told apart from the end of the list.
  if (object->attributes == nullptr) return QV_MESSAGE_EMPTY;
  TagObj* node = object->iterator;
  if (node == nullptr) return QV_NO_MORE_ATTRIBUTES;
  reportNode(node, tag, vr, count);
  // The iterator moves past the node it reports, ready for the next call.
  object->iterator = node->next;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_First_Attribute(int messageId, uint32_t* tag, int* vr,
                                                       int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  const int decoded = QVI_DecodeSavedStream(object, 0);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  // Resetting the iterator to the head and delegating makes first and next share one reporting
  // path.
  object->iterator = object->attributes;
  return QV_Get_Next_Attribute(messageId, tag, vr, count);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Attribute_Info(int messageId, uint32_t tag, int* vr,
                                                      int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = lookUp(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  {
    qv::core::LockGuard guard(object->lock);
    // The iterator is set to the found node, and QV_Get_Next_Attribute reports it and advances. A
    // later QV_Get_Next_Attribute therefore continues with the attribute after `tag`.
    object->iterator = node;
  }
  return QV_Get_Next_Attribute(messageId, nullptr, vr, count);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Value_Representation(int messageId, uint32_t tag,
                                                            int vr) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = lookUp(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // Codes above 30, and negative ones through the unsigned cast, are refused. This check runs
  // after the lookup, so a missing tag reports its own error first.
  if (static_cast<unsigned>(vr) > 30u) return QV_INVALID_VR_CODE;
  const int current = node->vr;
  // A VR in OB..OF may become any code. OW to US or SS gives one value per two bytes; for example,
  // 10 bytes become count 5.
  if (current >= OB && current <= OF) {
    node->vr = vr;
    if (current == OW && (vr == US || vr == SS)) node->count = static_cast<int>(node->length / 2);
    return QV_NORMAL_COMPLETION;
  }
  // US and SS may swap with each other or become OW, and OW holds one value (count 1).
  if ((current == US && (vr == OW || vr == SS)) || (current == SS && (vr == OW || vr == US))) {
    node->vr = vr;
    if (vr == OW) node->count = 1;
    return QV_NORMAL_COMPLETION;
  }
  // Any other established VR stays fixed. An empty UN value is simply retagged, and a UN value
  // with data is reinterpreted in the new VR.
  if (current != UN) return QV_VR_ALREADY_VALID;
  if (node->length == 0) {
    node->vr = vr;
    return QV_NORMAL_COMPLETION;
  }
  return QVI_ReinterpretUnknownValue(object, node, vr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

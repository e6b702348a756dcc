// The exports that reserve private blocks and add, describe and delete
// private attributes.  Each resolves (creator, group, element byte) to a
// tag and hands the rest to the ordinary attribute operations.
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// Builds the data element's tag (gggg,xxee) from three parts: the group, the low byte of the
// creator element's tag, and the element byte. Example: group 0x0029, creator tag 0x00290011 and
// element byte 0x05 give 0x00291105. The group half of creatorTag is dropped, so only its element
// byte xx counts.
uint32_t blockTag(uint16_t group, uint32_t creatorTag, uint32_t elementByte) {
  return static_cast<uint32_t>(group) << 16 | (creatorTag & 0xFF) << 8 | elementByte;
}

// The creator's block in the object named by `id`: the status of
// QVI_FindPrivateBlock, or 4037.
int findBlock(int id, const char* creator, uint16_t group, uint32_t* creatorTag) {
  // The object is looked up by id first, so an unknown id ends as QV_INVALID_MESSAGE_ID before any
  // block is searched.
  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  return QVI_FindPrivateBlock(object, creator, group, creatorTag);
}

}  // namespace

// Reserving is idempotent: a creator that already has a block in the group returns
// QV_NORMAL_COMPLETION and no second creator element is made. On QV_NOT_FOUND the search leaves
// the first free creator element's tag in creatorTag, and that is the tag created. Any other
// search status, such as a full group, a group that is not private or a decoding failure, is
// returned unchanged.
extern "C" QV_EXPORT StatusCode QV_Add_Private_Block(int messageId, const char* creator,
                                                     uint16_t group) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  // Held across search and creation, so two threads cannot take one element.
  qv::core::LockGuard guard(object->lock);
  uint32_t creatorTag = 0;
  const int status = QVI_FindPrivateBlock(object, creator, group, &creatorTag);
  if (status == QV_FOUND) return QV_NORMAL_COMPLETION;
  if (status != QV_NOT_FOUND) return status;
  const int added = QVI_AddPrivateBlockTag(object, creator, creatorTag);
  if (added != QV_NORMAL_COMPLETION) {
    // The logged tag is the creator element, split into its group (high 16 bits) and element (low
    // 16 bits). The failure status is still returned after logging.
    QVlog_Function("QV_Add_Private_Block", QV_LOG_ERROR,
                   "Msg ID (%d): Tag (%.4X,%.4X) Failed to add Private Block. Error %d (%s)",
                   messageId, creatorTag >> 16, creatorTag & 0xFFFF, added,
                   QV_Error_Message(added));
  }
  return added;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The dictionary is tried first, and the caller's VR is used only when that fails. An element that
// already exists in the creator's block stops the call with QV_TAG_ALREADY_EXISTS. A missing or
// full block also takes the dictionary route, which can reserve the block itself.
extern "C" QV_EXPORT StatusCode QV_Add_Private_Attribute(int messageId, const char* creator,
                                                         uint16_t group, uint8_t elementByte,
                                                         int vr) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;

  uint32_t creatorTag = 0;
  const int found = QVI_FindPrivateBlock(object, creator, group, &creatorTag);
  // Any other search status, such as a group that is not private, skips the dictionary and meets
  // the same status again at the second search below.
  bool dictionaryRoute = found == QV_NOT_FOUND || found == QV_TOO_MANY_BLOCKS;
  if (found == QV_FOUND) {
    if (QVI_FindAttribute(object, blockTag(group, creatorTag, elementByte)) != nullptr) {
      return QV_TAG_ALREADY_EXISTS;
    }
    dictionaryRoute = true;
  }
  if (dictionaryRoute) {
    uint32_t tag = 0;
    // The dictionary route looks the object up again by messageId. Its failure status is not
    // returned; it only leads to the fallback below.
    if (QVI_AddPrivateAttributeFromDictionary(messageId, creator, group, elementByte, &tag) ==
        QV_NORMAL_COMPLETION) {
      return QV_NORMAL_COMPLETION;
    }
  }

  // Outside the dictionary the block must have been reserved first.
  if (static_cast<unsigned>(vr) > static_cast<unsigned>(SQ)) return QV_INVALID_VR_CODE;
  qv::core::LockGuard guard(object->lock);
  // The block is searched again because the dictionary route may have reserved it in the meantime.
  // Doing this under the lock also keeps creatorTag from changing before QVI_newTag runs. A block
  // that is still missing returns the search status, for example QV_NOT_FOUND.
  const int status = QVI_FindPrivateBlock(object, creator, group, &creatorTag);
  if (status != QV_FOUND) return status;
  // The element is created with the caller's VR and a multiplicity of 1 to unbounded.
  return QVI_newTag(object, blockTag(group, creatorTag, elementByte), vr, 1, kUnboundedMultiplicity,
                    nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_pAttribute_Info(int messageId, const char* creator,
                                                       uint16_t group, uint8_t elementByte, int* vr,
                                                       int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr || vr == nullptr || count == nullptr) return QV_NULL_POINTER_PARAMETER;
  uint32_t creatorTag = 0;
  const int status = findBlock(messageId, creator, group, &creatorTag);
  if (status == QV_FOUND) {
    return QV_Get_Attribute_Info(messageId, blockTag(group, creatorTag, elementByte), vr, count);
  }
  // A block that is missing, or that cannot be found because the group is full, is reported as
  // QV_INVALID_PRIVATE_CODE. Other statuses, such as QV_INVALID_MESSAGE_ID or a decoding status,
  // pass through.
  if (status == QV_NOT_FOUND || status == QV_TOO_MANY_BLOCKS) return QV_INVALID_PRIVATE_CODE;
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_pValue_Representation(int messageId, const char* creator,
                                                             uint16_t group, uint8_t elementByte,
                                                             int vr) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  uint32_t creatorTag = 0;
  const int status = findBlock(messageId, creator, group, &creatorTag);
  if (status == QV_FOUND) {
    return QV_Set_Value_Representation(messageId, blockTag(group, creatorTag, elementByte), vr);
  }
  // Statuses are mapped the same way as in QV_Get_pAttribute_Info.
  if (status == QV_NOT_FOUND || status == QV_TOO_MANY_BLOCKS) return QV_INVALID_PRIVATE_CODE;
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Delete_Private_Attribute(int messageId, const char* creator,
                                                            uint16_t group,
                                                            uint8_t elementByte) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  uint32_t creatorTag = 0;
  const int status = findBlock(messageId, creator, group, &creatorTag);
  // Unlike the info and VR exports, a missing block is returned here as the raw search status,
  // QV_NOT_FOUND included.
  if (status != QV_FOUND) return status;
  return QV_Delete_Attribute(messageId, blockTag(group, creatorTag, elementByte));
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Delete_Private_Block(int messageId, const char* creator,
                                                        uint16_t group) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  uint32_t creatorTag = 0;
  const int status = findBlock(messageId, creator, group, &creatorTag);
  if (status != QV_FOUND) return status;
  (void)QV_Delete_Attribute(messageId, creatorTag);
  // The range covers element bytes 0x00 to 0xFF of the creator's block. For creator tag 0x00290011
  // it runs from (0029,1100) to (0029,11FF).
  return QV_Delete_Range(messageId, blockTag(group, creatorTag, 0x00),
                         blockTag(group, creatorTag, 0xFF));
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

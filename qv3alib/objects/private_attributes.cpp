// Private blocks: finding a creator's block, reserving one, resolving the
// tag of a private data element, and whether a block is in use.
#include "objects/private_attributes.h"

#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// The element is OR-ed in unmasked, so callers pass values of 16 bits or less: groupTag(0x0029,
// 0x10) is 0x00290010.
uint32_t groupTag(uint16_t group, uint32_t element) {
  return static_cast<uint32_t>(group) << 16 | element;
}

// The first value of a creator element as a creator code (at most 512
// characters, without trailing blanks), or false when the node holds no
// such text.  Only values held in memory are read: reading one leaves the
// node's value cursor where it was.
bool creatorCodeOf(const TagObj* node, char* code, std::size_t* length) {
  // Values in file or other storage are not read, so such a creator element never matches any
  // code.
  if (node->storage != kStoredInMemory || !(isTextVR(node->vr) || node->vr == UN)) return false;
  const ValueChunk* first = node->head;
  std::size_t size = 0;
  // A creator element with no value yields an empty code and so matches an empty creator.
  if (first != nullptr && first->data != nullptr) {
    size = static_cast<std::size_t>(first->length < qv::dictionary::kCreatorMaxChars
                                        ? first->length
                                        : qv::dictionary::kCreatorMaxChars);
    std::memcpy(code, first->data, size);
  }
  while (size > 0 && code[size - 1] == ' ') --size;
  code[size] = '\0';
  *length = size;
  return true;
}

bool creatorMatches(const TagObj* node, const char* code, std::size_t codeLength) {
  char stored[qv::dictionary::kCreatorMaxChars + 1];
  std::size_t storedLength = 0;
  if (!creatorCodeOf(node, stored, &storedLength)) return false;
  return storedLength == codeLength && std::memcmp(stored, code, codeLength) == 0;
}

// The lowest attribute at or above `first`, found from the search cursor.
TagObj* lowestFrom(MsgObj* object, uint32_t first) {
  // The caller must make sure the list is not empty; starting from the cursor lets the many
  // lookups of one group walk only a few nodes.
  TagObj* node = object->cursor != nullptr ? object->cursor : object->attributes;
  // From a cursor at or below `first` the walk goes forward (and may end at NULL); from a cursor
  // above it, it goes back while the previous tag is still at or above `first`.
  if (node->tag <= first) {
    while (node != nullptr && node->tag < first) node = node->next;
  } else {
    while (node->prev != nullptr && node->prev->tag >= first) node = node->prev;
  }
  return node;
}

}  // namespace

namespace qv::dictionary {

// `code` must hold kCreatorMaxChars + 1 characters: the creator is cut to that many characters and
// trailing blanks are dropped; a null creator gives an empty code.
void trimCreatorCode(const char* creator, char* code) {
  std::size_t length = 0;
  if (creator != nullptr) {
    while (length < kCreatorMaxChars && creator[length] != '\0') ++length;
    std::memcpy(code, creator, length);
  }
  while (length > 0 && code[length - 1] == ' ') --length;
  code[length] = '\0';
}

bool isCreatorElement(uint32_t tag) {
  const uint32_t element = tag & 0xFFFF;
  return isPrivateTag(tag) && element >= kFirstCreatorElement && element <= kLastCreatorElement;
}

int setCreatorValue(MsgObj* object, uint32_t creatorTag, const char* code) {
  return QVI_SetAttributeValue(1, object, creatorTag, String, code);
}

}  // namespace qv::dictionary

// Returns QV_FOUND with the matching creator's tag, or QV_NOT_FOUND with the tag a new block
// should take: the first gap among the held creator elements, else the one after the last held.
int QVI_FindPrivateBlock(MsgObj* object, const char* creator, uint16_t group, uint32_t* tag) {
  const uint32_t first = groupTag(group, qv::dictionary::kFirstCreatorElement);
  const uint32_t last = groupTag(group, qv::dictionary::kLastCreatorElement);
  // The saved stream is decoded through the last creator element first, so the walk sees every
  // creator of the group.
  const int decoded = QVI_DecodeSavedStream(object, last);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  char code[qv::dictionary::kCreatorMaxChars + 1];
  qv::dictionary::trimCreatorCode(creator, code);
  const std::size_t codeLength = std::strlen(code);
  if (!qv::dictionary::isPrivateGroup(group)) return QV_INVALID_GROUP;

  // Example: with first and first + 1 held and first + 3 held, candidate reaches first + 2, and
  // the gap is noted when first + 3 is seen; later tags no longer move candidate forward past the
  // gap.
  uint32_t candidate = first;  // the lowest creator element not held so far
  qv::core::LockGuard guard(object->lock);
  if (object->attributes == nullptr) {
    *tag = candidate;
    return QV_NOT_FOUND;
  }
  bool freeNoted = false;
  uint32_t freeElement = 0;
  for (TagObj* node = lowestFrom(object, first); node != nullptr && node->tag <= last;
       node = node->next) {
    if (node->tag == candidate) {
      ++candidate;
    } else if (node->tag > candidate && !freeNoted) {
      freeNoted = true;
      freeElement = candidate;
    }
    // The cursor is left at the last node looked at, so the next lookup in this group starts
    // nearby.
    object->cursor = node;
    if (creatorMatches(node, code, codeLength)) {
      *tag = node->tag;
      return QV_FOUND;
    }
  }
  // A gap wins over the element after the last held one, so freed block numbers are reused first.
  if (freeNoted) {
    *tag = freeElement;
    return QV_NOT_FOUND;
  }
  if (candidate <= last) {
    *tag = candidate;
    return QV_NOT_FOUND;
  }
  // Every creator element from first to last is held and none matches.
  return QV_TOO_MANY_BLOCKS;
}

int QVI_AddPrivateBlockTag(MsgObj* object, const char* creator, uint32_t creatorTag) {
  const int status = QVI_AddPrivateCreator(object, creator, creatorTag);
  // For this caller a code the value setter refuses counts as a system error.
  return status == QV_INVALID_PRIVATE_CODE ? QV_SYSTEM_ERROR : status;
}

int QVI_AddPrivateCreator(MsgObj* object, const char* creator, uint32_t creatorTag) {
  if (creator == nullptr) return QV_NULL_POINTER_PARAMETER;
  TagObj* node = nullptr;
  // The creator element is made as LO, with multiplicity 1 to unbounded, before its value is set.
  const int created = QVI_newTag(object, creatorTag, LO, 1, kUnboundedMultiplicity, &node);
  if (created != QV_NORMAL_COMPLETION) return created;
  char code[qv::dictionary::kCreatorMaxChars + 1];
  qv::dictionary::trimCreatorCode(creator, code);
  const int status = qv::dictionary::setCreatorValue(object, creatorTag, code);
  if (status == QV_NORMAL_COMPLETION) return QV_NORMAL_COMPLETION;
  // On any failure other than memory the element stays in the list; with
  // ALLOW_INVALID_PRIVATE_CREATOR_CODES, invalid characters are only logged and the call succeeds.
  if (status == QV_SYSTEM_ERROR) {
    // Out of memory: no creator element without its code is left behind.
    QVI_UnlinkAttribute(object, node);
    qv::core::poolDelete(qv::core::PoolId::TagObj, node);
    return QV_SYSTEM_ERROR;
  }
  const auto id = static_cast<int>(object->id);
  if (status == QV_INVALID_CHARS_IN_VALUE &&
      qv::core::boolSetting(qv::core::BoolSetting::ALLOW_INVALID_PRIVATE_CREATOR_CODES)) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%4.4X,%4.4X) is added regardless of finding invalid characters.", id,
          creatorTag >> 16, creatorTag & 0xFFFF);
    return QV_NORMAL_COMPLETION;
  }
  QVlog_Function("QVI_AddPrivateBlockTag", QV_LOG_ERROR,
                 "Msg ID (%d): Tag (%.4X,%.4X) Failed to set Private Group value. Error %d (%s)",
                 id, creatorTag >> 16, creatorTag & 0xFFFF, status, QV_Error_Message(status));
  return QV_INVALID_PRIVATE_CODE;
}

int QVI_ResolvePrivateTag(int id, const char* creator, uint16_t group, uint8_t elementByte,
                          MsgObj** objectOut, uint32_t* tag) {
  MsgObj* object = QVI_FindMsgObj(id);
  if (objectOut != nullptr) *objectOut = object;
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  uint32_t creatorTag = 0;
  const int status = QVI_FindPrivateBlock(object, creator, group, &creatorTag);
  if (status == QV_FOUND) {
    *tag = groupTag(group, (creatorTag & 0xFF) << 8 | elementByte);
    return QV_FOUND;
  }
  // A full group is reported as not found, like a missing creator; other statuses such as
  // QV_INVALID_GROUP pass through.
  if (status == QV_NOT_FOUND || status == QV_TOO_MANY_BLOCKS) return QV_NOT_FOUND;
  return status;
}

int QVI_FindPrivateAttribute(int id, const char* creator, uint16_t group, uint8_t elementByte,
                             MsgObj** objectOut, uint32_t* tag) {
  MsgObj* object = nullptr;
  const int status = QVI_ResolvePrivateTag(id, creator, group, elementByte, &object, tag);
  if (objectOut != nullptr) *objectOut = object;
  if (status != QV_FOUND) return status;
  return QVI_FindAttribute(object, *tag) != nullptr ? QV_FOUND : QV_NOT_FOUND;
}

int QVI_AddPrivateAttributeFromDictionary(int id, const char* creator, uint16_t group,
                                          uint8_t elementByte, uint32_t* tag) {
  int vr = UN;
  uint16_t vmLow = 1;
  uint16_t vmHigh = kUnboundedMultiplicity;
  // The dictionary must know the element for this creator; the VR and multiplicity it gives are
  // what the new attribute is made with.
  if (QVI_LookupTag(groupTag(group, 0x1000 | elementByte), creator, &vr, &vmLow, &vmHigh, nullptr,
                    0) != QV_NORMAL_COMPLETION) {
    return QV_INVALID_PRIVATE_CODE;
  }
  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  int status = QVI_ResolvePrivateTag(id, creator, group, elementByte, nullptr, tag);
  // A missing block is reserved with QV_Add_Private_Block and the tag resolved again; any failure
  // to reserve becomes QV_SYSTEM_ERROR after a log entry.
  if (status == QV_NOT_FOUND) {
    const int reserved = QV_Add_Private_Block(id, creator, group);
    if (reserved == QV_NORMAL_COMPLETION) {
      status = QVI_ResolvePrivateTag(id, creator, group, elementByte, nullptr, tag);
    } else {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to add Private Block from dictionary. Error %d "
            "(%s)",
            id, group, 0, reserved, QV_Error_Message(reserved));
      return QV_SYSTEM_ERROR;
    }
  }
  if (status != QV_FOUND) return status;
  const int created = QVI_newTag(object, *tag, vr, vmLow, vmHigh, nullptr);
  if (created != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to add Private Attribute from dictionary. Error %d "
          "(%s)",
          id, *tag >> 16, *tag & 0xFFFF, created, QV_Error_Message(created));
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_PrivateBlockInUse(MsgObj* object, const char* creator, uint16_t group) {
  if (object == nullptr || creator == nullptr || !qv::dictionary::isPrivateGroup(group)) return 0;
  // A creator longer than an LO value could hold can never have been stored, so the block is
  // reported as not in use.
  if (std::strlen(creator) > qv::dictionary::kCreatorMaxChars) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Private Code length exceeds VR_LO_LENGTH max",
          static_cast<int>(object->id));
    return 0;
  }
  char code[qv::dictionary::kCreatorMaxChars + 1];
  qv::dictionary::trimCreatorCode(creator, code);
  const std::size_t codeLength = std::strlen(code);

  // Only the creator's own block counts: the creator elements of other
  // creators (and the group length) say nothing about this block.
  uint32_t rangeEnd = groupTag(group, qv::dictionary::kLastCreatorElement);
  // The walk first searches the group's creator elements; once the creator is found, rangeEnd
  // narrows to its block, so creator 0x00290012 gives 0x00291200 to 0x002912FF.
  uint32_t blockFirst = 0;
  bool blockFound = false;
  qv::core::LockGuard guard(object->lock);
  for (const TagObj* node = object->attributes; node != nullptr; node = node->next) {
    // Tags between the creator elements and blockFirst, such as other creators, are skipped by the
    // blockFirst test below.
    if (node->tag < groupTag(group, 0)) continue;
    if (node->tag > rangeEnd) break;
    if (!blockFound) {
      if (qv::dictionary::isCreatorElement(node->tag) && creatorMatches(node, code, codeLength)) {
        blockFound = true;
        blockFirst = groupTag(group, (node->tag & 0xFF) << 8);
        rangeEnd = blockFirst | 0xFF;
      }
      continue;
    }
    // An element counts as used only when it holds values or a length; an empty element of the
    // block leaves it unused.
    if (node->tag >= blockFirst && (node->count > 0 || node->length > 0)) return 1;
  }
  return 0;
}

// Attributes as the readers create them and the writers read them: the
// standard and private setters behind one target, creation from a reader's
// record, private creators, binary values gathered whole.
#include "conversions/reader_attributes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "core/platform.h"
#include "core/sync.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/private_attributes.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/streams.h"

namespace qv::conversions {
namespace {

uint8_t elementByte(uint32_t tag) {
  return static_cast<uint8_t>(tag & 0xFF);
}

// The two VRs the dictionary gives as alternatives for one attribute; a
// document that names the other one is followed.
bool areAlternatives(int a, int b) {
  auto pair = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
  return pair(US, SS) || pair(OB, OW);
}

int currentVR(const AttributeTarget& target, int* vr) {
  int count = 0;
  if (target.creator.empty()) return QV_Get_Attribute_Info(target.objectId, target.tag, vr, &count);
  return QV_Get_pAttribute_Info(target.objectId, target.creator.c_str(), groupOf(target.tag),
                                elementByte(target.tag), vr, &count);
}

// The node the target names in the object; nullptr when there is none.
TagObj* targetNode(MsgObj* object, const AttributeTarget& target) {
  uint32_t tag = target.tag;
  if (!target.creator.empty()) {
    MsgObj* owner = nullptr;
    if (QVI_ResolvePrivateTag(target.objectId, target.creator.c_str(), groupOf(target.tag),
                              elementByte(target.tag), &owner, &tag) != QV_FOUND) {
      return nullptr;
    }
  }
  return QVI_FindAttribute(object, tag);
}

// Follows the VR the document names, as an explicit VR stream is followed:
// the other member of a pair the dictionary offers (US/SS, OB/OW), or any
// other VR for an attribute that holds no value yet (a private dictionary
// or a writer's may differ from ours).  UN names no VR and is not followed.
void followDocumentVR(MsgObj* object, const AttributeTarget& target, int documentVR) {
  int vr = -1;
  if (documentVR == UN || currentVR(target, &vr) != QV_NORMAL_COMPLETION || vr == documentVR) {
    return;
  }
  if (!areAlternatives(vr, documentVR)) {
    TagObj* node = targetNode(object, target);
    if (node == nullptr || node->count != 0 || node->storage != kStoredInMemory) return;
    qv::core::LockGuard guard(object->lock);
    node->vr = documentVR;
    return;
  }
  if (target.creator.empty()) {
    (void)QV_Set_Value_Representation(target.objectId, target.tag, documentVR);
  } else {
    (void)QV_Set_pValue_Representation(target.objectId, target.creator.c_str(), groupOf(target.tag),
                                       elementByte(target.tag), documentVR);
  }
}

int createStandard(MsgObj* object, const ReaderAttributeRecord& record) {
  const int id = static_cast<int>(object->id);
  TagObj* node = nullptr;
  int status = QVI_FindOrCreateAttribute(object, record.tag, nullptr, &node);
  if (status != QV_NORMAL_COMPLETION) {
    status = QV_Add_Standard_Attribute(id, record.tag);
    if (status == QV_INVALID_TAG) status = QV_Add_Nonstandard_Attribute(id, record.tag, record.vr);
    if (status == QV_TAG_ALREADY_EXISTS) status = QV_NORMAL_COMPLETION;
  }
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to add attribute. Error %d (%s)", id,
          groupOf(record.tag), elementOf(record.tag), status, QV_Error_Message(status));
    return status;
  }
  followDocumentVR(object, {id, record.tag, record.creator}, record.vr);
  return QV_NORMAL_COMPLETION;
}

int createPrivate(MsgObj* object, ReaderAttributeRecord& record) {
  const int id = static_cast<int>(object->id);
  const uint16_t group = groupOf(record.tag);
  if (record.creator.empty()) {
    const uint32_t creatorTag = static_cast<uint32_t>(group) << 16 | (elementOf(record.tag) >> 8);
    char code[kCreatorCodeBytes] = {};
    const int status = QV_Get_Value_To_String(id, creatorTag, sizeof(code), code);
    if (status == QV_INVALID_TAG || (status == QV_NORMAL_COMPLETION && code[0] == '\0')) {
      // No creator reserves the block: the element is kept under its own
      // tag with the document's VR, as the stream decoder keeps it.
      record.creator.clear();
      const int added = QV_Add_Nonstandard_Attribute(id, record.tag, record.vr);
      return added == QV_TAG_ALREADY_EXISTS ? QV_NORMAL_COMPLETION : added;
    }
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to get private attribute. Error %d (%s)", id,
            group, elementOf(record.tag), status, QV_Error_Message(status));
      return status;
    }
    record.creator = code;
  } else {
    const int reserved = QV_Add_Private_Block(id, record.creator.c_str(), group);
    if (reserved != QV_NORMAL_COMPLETION) return reserved;
  }
  int status = QV_Add_Private_Attribute(id, record.creator.c_str(), group, elementByte(record.tag),
                                        record.vr);
  if (status == QV_TAG_ALREADY_EXISTS) status = QV_NORMAL_COMPLETION;
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to add private attribute '%s', ignoring. Error "
          "%d (%s)",
          id, group, elementOf(record.tag), record.creator.c_str(), status,
          QV_Error_Message(status));
    return status;
  }
  followDocumentVR(object, {id, record.tag, record.creator}, record.vr);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int setTypedValue(const AttributeTarget& target, int dataType, const void* value, bool first) {
  if (target.creator.empty()) {
    return first ? QV_Set_Value(target.objectId, target.tag, dataType, value)
                 : QV_Set_Next_Value(target.objectId, target.tag, dataType, value);
  }
  const char* creator = target.creator.c_str();
  return first ? QV_Set_pValue(target.objectId, creator, groupOf(target.tag),
                               elementByte(target.tag), dataType, value)
               : QV_Set_Next_pValue(target.objectId, creator, groupOf(target.tag),
                                    elementByte(target.tag), dataType, value);
}

int setNullValue(const AttributeTarget& target, bool first) {
  if (target.creator.empty()) {
    return first ? QV_Set_Value_To_NULL(target.objectId, target.tag)
                 : QV_Set_Next_Value_To_NULL(target.objectId, target.tag);
  }
  const char* creator = target.creator.c_str();
  return first ? QV_Set_pValue_To_NULL(target.objectId, creator, groupOf(target.tag),
                                       elementByte(target.tag))
               : QV_Set_Next_pValue_To_NULL(target.objectId, creator, groupOf(target.tag),
                                            elementByte(target.tag));
}

int setBufferValue(const AttributeTarget& target, const void* data, uint32_t length) {
  // Other programs write binary values of odd length, and we write them out
  // as read; the setters take them whole (OB aside), so such a value gets
  // the zero byte that pads it in a file.
  std::vector<unsigned char> padded;
  int vr = -1;
  if (length % 2 != 0 && length < std::numeric_limits<uint32_t>::max() &&
      currentVR(target, &vr) == QV_NORMAL_COMPLETION && vr != OB) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    padded.reserve(length + 1);
    padded.assign(bytes, bytes + length);
    padded.push_back(0);
    data = padded.data();
    ++length;
  }
  if (target.creator.empty()) {
    return QV_Set_Value_From_Buffer(target.objectId, target.tag, data, length);
  }
  return QV_Set_pValue_From_Buffer(target.objectId, target.creator.c_str(), groupOf(target.tag),
                                   elementByte(target.tag), data, length);
}

namespace {

bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

}  // namespace

int setDocumentBinaryValue(MsgObj* object, const AttributeTarget& target, int documentVR,
                           std::vector<unsigned char>& bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return QV_VALUE_TOO_LARGE;
  int vr = documentVR;
  if (currentVR(target, &vr) != QV_NORMAL_COMPLETION) vr = documentVR;
  completeEncapsulatedValue(target.tag, vr, bytes);
  const auto length = static_cast<uint32_t>(bytes.size());
  if (documentVR != UN || isBinaryVR(vr)) {
    return setBufferValue(target, bytes.data(), length);
  }
  // The document did not know the attribute (UN) where we do: its bytes are
  // set as UN and then read under our VR, as an implicit VR stream gives
  // them; what cannot be read so stays UN, never lost.
  TagObj* node = targetNode(object, target);
  if (node == nullptr) return setBufferValue(target, bytes.data(), length);
  // Numbers must come whole; bytes that cannot be read so stay UN.
  const bool readable = !isPackedBinaryVR(vr) || length % packedValueSize(vr) == 0;
  QVI_ChangeValues(object, node, 1, [object, node](int releaseItems) {
    qv::core::LockGuard guard(object->lock);
    QVI_FreeAttributeValues(object, node, 0, releaseItems);
    node->vr = UN;
    return QV_NORMAL_COMPLETION;
  });
  int status = setBufferValue(target, bytes.data(), length);
  if (status != QV_NORMAL_COMPLETION || length == 0) return status;
  status = readable ? QVI_ReinterpretUnknownValue(object, node, vr) : QV_INVALID_LENGTH_FOR_VR;
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%4.4X,%4.4X) UN value cannot be read as %s, kept as UN (%s)",
          target.objectId, groupOf(node->tag), elementOf(node->tag), QVI_VRCodeToName(vr),
          QV_Error_Message(status));
  }
  return QV_NORMAL_COMPLETION;
}

int setWideValue(MsgObj* object, const AttributeTarget& target, char letter,
                 std::vector<unsigned char>& bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return QV_VALUE_TOO_LARGE;
  swapForByteOrder(object, OD, target.tag, bytes);
  const int status =
      bytes.empty() ? setNullValue(target, true)
                    : setBufferValue(target, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (status != QV_NORMAL_COMPLETION) return status;
  TagObj* node = targetNode(object, target);
  if (node != nullptr && node->vr == UN) {
    qv::core::LockGuard guard(object->lock);
    node->wideVR = letter;
  }
  return QV_NORMAL_COMPLETION;
}

bool isPrivateTag(uint32_t tag) {
  const uint16_t group = groupOf(tag);
  if ((group & 1) == 0) return false;
  if (group <= 0x0007 || group == 0xFFFF) return QVI_AllowInvalidPrivateAttributes() != 0;
  return true;
}

bool isCreatorElement(uint32_t tag) {
  return isPrivateTag(tag) && elementOf(tag) >= 0x0010 && elementOf(tag) <= 0x00FF;
}

bool isPrivateBlockElement(uint32_t tag) {
  return isPrivateTag(tag) && elementOf(tag) >= 0x1000;
}

int createReaderAttribute(MsgObj* object, ReaderAttributeRecord& record) {
  if (!isPrivateTag(record.tag)) {
    record.creator.clear();
    return createStandard(object, record);
  }
  if (isPrivateBlockElement(record.tag)) return createPrivate(object, record);
  // Outside any block: kept as the document describes it, with the
  // standard setters.
  record.creator.clear();
  const int status =
      QV_Add_Nonstandard_Attribute(static_cast<int>(object->id), record.tag, record.vr);
  return status == QV_TAG_ALREADY_EXISTS ? QV_NORMAL_COMPLETION : status;
}

int addPrivateCreator(MsgObj* object, const ReaderAttributeRecord& record,
                      const std::string& code) {
  uint32_t found = 0;
  const int block = QVI_FindPrivateBlock(object, code.c_str(), groupOf(record.tag), &found);
  if (block != QV_NOT_FOUND) return QV_NORMAL_COMPLETION;
  const int status = QVI_AddPrivateBlockTag(object, code.c_str(), record.tag);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Failed to add private creator (%4.4X,%4.4X) \"%s\": %s (ignoring)",
          groupOf(record.tag), elementOf(record.tag), code.c_str(), QV_Error_Message(status));
  }
  return status;
}

namespace {

// The byte count of a binary value: its stored length, or what its callback
// announces.  4006 (logged) for a callback that cannot be asked.
int binaryValueLength(MsgObj* object, TagObj* node, uint64_t* length) {
  *length = node->length;
  if (node->storage != kStoredByCallback) return QV_NORMAL_COMPLETION;
  if (QVI_FindAttributeCallback(node->tag, object, nullptr) == nullptr) {
    QVlog(QV_LOG_ERROR, "Invalid callback object for attribute (%4.4X,%4.4X)", groupOf(node->tag),
          elementOf(node->tag));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  uint32_t announced = 0;
  const int status =
      QVI_GetDataLengthFromCallback(static_cast<int>(object->id), node->tag, &announced);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "QVI_GetDataLengthFromCallback failed with status %s",
          QV_Error_Message(status));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  *length = announced;
  return QV_NORMAL_COMPLETION;
}

// Checks what reading a binary value gave: the store's status, then that
// every announced byte came (4006 otherwise); logs a failure.
int checkBinaryValueRead(TagObj* node, int status, uint64_t copied, uint64_t length) {
  if (status != QV_NORMAL_COMPLETION && status != QV_BUFFER_TOO_SMALL) {
    QVlog(QV_LOG_ERROR, "Failed to get the value of attribute (%4.4X,%4.4X), error \"%s\"",
          groupOf(node->tag), elementOf(node->tag), QV_Error_Message(status));
    return status;
  }
  if (copied < length) {
    QVlog(QV_LOG_ERROR, "Attribute (%4.4X,%4.4X): the value holds %llu bytes of the %llu announced",
          groupOf(node->tag), elementOf(node->tag), static_cast<unsigned long long>(copied),
          static_cast<unsigned long long>(length));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr unsigned char kItemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
constexpr unsigned char kSequenceDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};

// Passes a value's bytes on, holding back the last eight of an OB pixel
// data value that starts with an item, which finish() drops when they are
// the sequence delimiter.
class EncapsulatedEnd {
 public:
  EncapsulatedEnd(const TagObj* node, uint64_t length)
      : holding_(node->tag == kPixelDataTag && node->vr == OB && length >= 16) {}

  template <class Encode>
  int pass(const unsigned char* data, uint64_t length, Encode& encode) {
    if (!holding_) return encode(data, length);
    for (uint64_t i = 0; headCount_ < sizeof(head_) && i < length; ++i) {
      head_[headCount_++] = data[i];
    }
    if (length >= sizeof(held_)) {
      int status = encode(held_, heldCount_);
      if (status == QV_NORMAL_COMPLETION) status = encode(data, length - sizeof(held_));
      std::memcpy(held_, data + length - sizeof(held_), sizeof(held_));
      heldCount_ = sizeof(held_);
      return status;
    }
    unsigned char joined[2 * sizeof(held_)];
    std::memcpy(joined, held_, heldCount_);
    std::memcpy(joined + heldCount_, data, length);
    const std::size_t total = heldCount_ + static_cast<std::size_t>(length);
    const std::size_t sent = total > sizeof(held_) ? total - sizeof(held_) : 0;
    const int status = encode(joined, sent);
    std::memcpy(held_, joined + sent, total - sent);
    heldCount_ = total - sent;
    return status;
  }

  template <class Encode>
  int finish(Encode& encode) {
    const bool delimiterAfterItems =
        holding_ && heldCount_ == sizeof(held_) && headCount_ == sizeof(head_) &&
        std::memcmp(head_, kItemTag, sizeof(kItemTag)) == 0 &&
        std::memcmp(held_, kSequenceDelimiter, sizeof(kSequenceDelimiter)) == 0;
    return delimiterAfterItems ? QV_NORMAL_COMPLETION : encode(held_, heldCount_);
  }

 private:
  bool holding_;
  unsigned char head_[4] = {};
  std::size_t headCount_ = 0;
  unsigned char held_[8] = {};
  std::size_t heldCount_ = 0;
};

bool needsByteSwap(const MsgObj* object, int vr) {
  return (vr == OW || vr == OL || vr == OD || vr == OF) &&
         (object->transferSyntax == EXPLICIT_BIG_ENDIAN ||
          object->transferSyntax == IMPLICIT_BIG_ENDIAN);
}

}  // namespace

int gatherBinaryValue(MsgObj* object, TagObj* node, std::vector<unsigned char>& out) {
  out.clear();
  uint64_t length = 0;
  int status = binaryValueLength(object, node, &length);
  if (status != QV_NORMAL_COMPLETION || length == 0) return status;
  out.resize(length);
  uint64_t copied = 0;
  status = qv::dictionary::copyWholeValue(object, node, out.data(), length, &copied, true);
  status = checkBinaryValueRead(node, status, copied, length);
  if (status != QV_NORMAL_COMPLETION) {
    out.clear();
    return status;
  }
  swapForByteOrder(object, byteOrderVR(node), node->tag, out);
  return QV_NORMAL_COMPLETION;
}

int encodeBinaryValue(MsgObj* object, TagObj* node, const Base64Sink& sink) {
  // Base64 text goes to the sink in slices of at most kSliceText characters.
  constexpr std::size_t kSliceBytes = 12 * 1024;
  constexpr std::size_t kSliceText = kSliceBytes / 3 * 4;
  char text[kSliceText];
  auto encodeGroups = [&](const unsigned char* data, std::size_t count) -> int {
    while (count > 0) {
      const std::size_t slice = std::min(count, kSliceBytes);
      const int status = sink(text, QVI_Base64Encode(data, slice, text, 0));
      if (status != QV_NORMAL_COMPLETION) return status;
      data += slice;
      count -= slice;
    }
    return QV_NORMAL_COMPLETION;
  };
  if (needsByteSwap(object, byteOrderVR(node))) {
    // Swapping needs whole elements: the value is gathered first.
    std::vector<unsigned char> bytes;
    const int status = gatherBinaryValue(object, node, bytes);
    return status == QV_NORMAL_COMPLETION ? encodeGroups(bytes.data(), bytes.size()) : status;
  }
  uint64_t length = 0;
  int status = binaryValueLength(object, node, &length);
  if (status != QV_NORMAL_COMPLETION || length == 0) return status;
  // Each piece is encoded where it lies; the one or two bytes that end a
  // piece short of a group of three wait for the next piece.
  unsigned char carried[3];
  std::size_t carriedCount = 0;
  auto encodePiece = [&](const unsigned char* data, uint64_t pieceLength) -> int {
    while (carriedCount > 0 && carriedCount < 3 && pieceLength > 0) {
      carried[carriedCount++] = *data++;
      --pieceLength;
    }
    if (carriedCount == 3) {
      const int sent = encodeGroups(carried, 3);
      if (sent != QV_NORMAL_COMPLETION) return sent;
      carriedCount = 0;
    }
    const uint64_t whole = pieceLength / 3 * 3;
    const int sent = encodeGroups(data, whole);
    if (sent != QV_NORMAL_COMPLETION) return sent;
    for (uint64_t i = whole; i < pieceLength; ++i) carried[carriedCount++] = data[i];
    return QV_NORMAL_COMPLETION;
  };
  // Encapsulated pixel data is written as other programs write it, without
  // its sequence delimiter: the value's last eight bytes wait until the end
  // shows whether they are the delimiter after the items.
  EncapsulatedEnd end(node, length);
  uint64_t taken = 0;
  status = qv::dictionary::forEachValuePiece(
      object, node, [&](const unsigned char* data, uint64_t pieceLength) -> int {
        pieceLength = std::min(pieceLength, length - taken);
        if (data == nullptr || pieceLength == 0) return QV_NORMAL_COMPLETION;
        taken += pieceLength;
        return end.pass(data, pieceLength, encodePiece);
      });
  status = checkBinaryValueRead(node, status, taken, length);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = end.finish(encodePiece);
  if (status != QV_NORMAL_COMPLETION) return status;
  return encodeGroups(carried, carriedCount);
}

void completeEncapsulatedValue(uint32_t tag, int vr, std::vector<unsigned char>& bytes) {
  if (tag != kPixelDataTag || vr != OB || bytes.size() < 8 ||
      std::memcmp(bytes.data(), kItemTag, sizeof(kItemTag)) != 0) {
    return;
  }
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    if (std::memcmp(bytes.data() + at, kItemTag, sizeof(kItemTag)) != 0) return;
    const uint32_t itemLength =
        static_cast<uint32_t>(bytes[at + 4]) | static_cast<uint32_t>(bytes[at + 5]) << 8 |
        static_cast<uint32_t>(bytes[at + 6]) << 16 | static_cast<uint32_t>(bytes[at + 7]) << 24;
    if (itemLength > bytes.size() - at - 8) return;
    at += 8 + itemLength;
  }
  if (at == bytes.size()) {
    bytes.insert(bytes.end(), std::begin(kSequenceDelimiter), std::end(kSequenceDelimiter));
  }
}

int encodeBinaryValue(MsgObj* object, TagObj* node, std::string& out) {
  out.clear();
  uint64_t length = 0;
  if (binaryValueLength(object, node, &length) == QV_NORMAL_COMPLETION && length > 0) {
    out.reserve(QVI_Base64EncodedSize(length));
  }
  const int status =
      encodeBinaryValue(object, node, [&out](const char* text, std::size_t length) -> int {
        out.append(text, length);
        return QV_NORMAL_COMPLETION;
      });
  if (status != QV_NORMAL_COMPLETION) out.clear();
  return status;
}

bool binaryValueHeldWhole(MsgObj* object, TagObj* node) {
  if (node->storage != kStoredInMemory || node->length == 0 ||
      needsByteSwap(object, byteOrderVR(node))) {
    return false;
  }
  uint64_t held = 0;
  qv::dictionary::forEachValuePiece(object, node,
                                    [&held](const unsigned char* data, uint64_t pieceLength) {
                                      if (data != nullptr) held += pieceLength;
                                      return QV_NORMAL_COMPLETION;
                                    });
  return held >= node->length;
}

void swapForByteOrder(MsgObj* object, int vr, uint32_t tag, std::vector<unsigned char>& bytes) {
  if (!needsByteSwap(object, vr)) return;
  const int status = QVI_ByteSwapInPlace(vr, bytes.data(), bytes.size(), 100);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Failed to convert Big Endian value for attribute (%4.4X,%4.4X), error \"%s\"",
          groupOf(tag), elementOf(tag), QV_Error_Message(status));
  }
}

}  // namespace qv::conversions

// The plan of one element: whether the encoder writes an attribute, with
// which VR and header form, and how long its value field is.  The encoder,
// the group length values and every length export take their decisions
// here, so the lengths they report are the lengths the encoder writes.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/dictionary.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "objects/value_store.h"
#include "objects/vr_resolution.h"
#include "qv3msg.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"
#include "streams/value_marks.h"

namespace qv::streams {

using qv::core::BoolSetting;
using qv::core::boolSetting;

namespace {

bool exportsUN(int destination) {
  if (destination == kDestinationMedia) return boolSetting(BoolSetting::EXPORT_UN_VR_TO_MEDIA);
  if (destination == kDestinationNetwork) return boolSetting(BoolSetting::EXPORT_UN_VR_TO_NETWORK);
  return true;
}

bool exportsPrivate(int destination) {
  if (destination == kDestinationMedia) {
    return boolSetting(BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA);
  }
  if (destination == kDestinationNetwork) {
    return boolSetting(BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK);
  }
  return true;
}

bool exportsGroupLengths(int destination) {
  return destination == kDestinationMedia
             ? boolSetting(BoolSetting::EXPORT_GROUP_LENGTHS_TO_MEDIA)
             : boolSetting(BoolSetting::EXPORT_GROUP_LENGTHS_TO_NETWORK);
}

// Whether the block of a creator element holds a value: the creator is the
// element's first value.
bool privateBlockInUse(MsgObj* object, const TagObj* creator) {
  if (creator->head == nullptr || creator->head->data == nullptr) return false;
  std::string code(reinterpret_cast<const char*>(creator->head->data),
                   static_cast<std::size_t>(creator->head->length));
  return QVI_PrivateBlockInUse(object, code.c_str(), static_cast<uint16_t>(creator->tag >> 16)) !=
         0;
}

// Bytes of the stored values before the pad byte.
uint64_t contentBytesOf(const TagObj* node) {
  uint64_t bytes = node->length;
  if (isTextVR(node->vr) && node->vr != UR && node->vr != UT && node->count > 1) {
    bytes += static_cast<uint64_t>(node->count - 1);
  }
  return bytes;
}

// Reads the bytes of a value held in memory chunk after chunk.
class ChunkReader {
 public:
  explicit ChunkReader(const ValueChunk* chunk) : chunk_(chunk) {}
  // Copies the next `count` bytes; false when the value ends first.
  bool read(unsigned char* out, uint64_t count) {
    while (count > 0) {
      if (chunk_ == nullptr) return false;
      if (chunk_->data == nullptr || at_ >= chunk_->length) {
        chunk_ = chunk_->next;
        at_ = 0;
        continue;
      }
      const uint64_t take = std::min<uint64_t>(count, chunk_->length - at_);
      std::memcpy(out, chunk_->data + at_, take);
      out += take;
      at_ += take;
      count -= take;
    }
    return true;
  }
  // Passes over the next `count` bytes; false when the value ends first.
  bool skip(uint64_t count) {
    while (count > 0) {
      if (chunk_ == nullptr) return false;
      const uint64_t left = chunk_->data != nullptr ? chunk_->length - at_ : 0;
      if (count < left) {
        at_ += count;
        return true;
      }
      count -= left;
      chunk_ = chunk_->next;
      at_ = 0;
    }
    return true;
  }

 private:
  const ValueChunk* chunk_;
  uint64_t at_ = 0;
};

// Whether a pixel data value holds encapsulated data: a value the decoder
// read with undefined length, one held by a callback or a temporary file,
// or stored bytes that are whole items ending with the sequence delimiter.
// Native pixels that merely begin like an item are not taken for items.
bool holdsItems(const TagObj* node) {
  if (node->storage != kStoredInMemory) return true;
  if (node->decoderMark == kUndefinedLengthValueMark) return true;
  ChunkReader reader(node->head);
  uint64_t left = node->length;
  while (left >= 8) {
    unsigned char header[8];
    if (!reader.read(header, 8)) return false;
    left -= 8;
    const uint32_t tag = (uint32_t{header[1]} << 24) | (uint32_t{header[0]} << 16) |
                         (uint32_t{header[3]} << 8) | header[2];
    const uint32_t length = uint32_t{header[4]} | (uint32_t{header[5]} << 8) |
                            (uint32_t{header[6]} << 16) | (uint32_t{header[7]} << 24);
    if (tag == 0xFFFEE0DD) return length == 0 && left == 0;
    if (tag != 0xFFFEE000 || length > left || !reader.skip(length)) return false;
    left -= length;
  }
  return false;
}

// Whether a pixel data value holds encapsulated data for certain: read with
// an undefined length, built from fragments, held by a callback that gives
// no length, or whole items in memory.
bool holdsEncapsulatedData(const TagObj* node) {
  if (node->decoderMark == kUndefinedLengthValueMark || node->encapsulation != nullptr) {
    return true;
  }
  if (node->storage == kStoredByCallback) return node->length == kUndefinedLength;
  return node->storage == kStoredInMemory && holdsItems(node);
}

// Whether a reader of implicit VR finds this tag as a sequence in its
// dictionary: not so for private elements and for elements the dictionary
// does not give VR SQ.
bool readersKnowAsSequence(uint32_t tag) {
  if (isPrivateTag(tag)) return false;
  int vr = 0;
  return QVI_LookupTag(tag, "", &vr, nullptr, nullptr, nullptr, 0) == QV_NORMAL_COMPLETION &&
         vr == SQ;
}

void logTag(int level, const MsgObj* object, const TagObj* node, const char* text, int status) {
  QVlog(level, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)", static_cast<int>(object->id),
        node->tag >> 16, node->tag & 0xFFFF, text, status, QV_Error_Message(status));
}

// A group length is a UL; one that arrived as something else (a sequence
// made of an unknown element of undefined length) becomes one.
int setGroupLengthValue(MsgObj* object, TagObj* node, uint32_t value) {
  if (node->vr != UL || node->storage != kStoredInMemory) {
    // Items a wrong value held lose that reference but stay the
    // application's: the writer holds the object's lock and frees nothing.
    QVI_FreeAttributeValues(object, node, 0, 0);
    node->vr = UL;
    node->decoderMark = 0;
  }
  return QVI_ReplaceAllValues(object, node, &value, sizeof(value), 0, kHostByteOrder, 0, nullptr);
}

}  // namespace

bool passesExportRules(int destination, const TagObj* node) {
  // SV, UV and OV are held as UN but are no unknown VR.
  if (node->vr == UN && node->wideVR == 0 && !exportsUN(destination)) return false;
  return !isPrivateTag(node->tag) || exportsPrivate(destination);
}

bool isPrivateTag(uint32_t tag) {
  const uint32_t group = tag >> 16;
  if ((group & 1) == 0) return false;
  if (group == 0x0001 || group == 0x0003 || group == 0x0005 || group == 0x0007 || group == 0xFFFF) {
    return QVI_AllowInvalidPrivateAttributes() != 0;
  }
  return true;
}

bool objectSyntaxEncapsulated(const MsgObj* object) {
  if (object->transferSyntax == 0) return false;
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  const int status =
      QVI_GetSyntaxParmsForEnum(object->transferSyntax, &explicitVR, &byteOrder, &encapsulated);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_INFO, "QVI_GetSyntaxParmsForEnum returned an error [%s]",
          QV_Error_Message(status));
    return false;
  }
  return encapsulated != 0;
}

EncodingRules rulesOf(const StreamWriteContext& c) {
  EncodingRules rules;
  rules.application = c.application;
  rules.syntax = c.syntax;
  rules.explicitVR = c.explicitVR;
  rules.byteOrder = c.byteOrder;
  rules.encapsulated = c.encapsulated;
  rules.destination = c.destination;
  rules.undefinedLengthSQ = c.undefinedLengthSQ;
  rules.noGroupLengths = c.noGroupLengths;
  rules.unknownVRText = c.unknownVRText;
  return rules;
}

int makeRules(int syntax, int destination, int undefinedLengthSQ, AppObj* application,
              EncodingRules* rules) {
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  if (QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) !=
      QV_NORMAL_COMPLETION) {
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  *rules = EncodingRules{};
  rules->application = application;
  rules->syntax = syntax;
  rules->explicitVR = explicitVR;
  rules->byteOrder = byteOrder;
  rules->encapsulated = encapsulated;
  rules->destination = destination;
  rules->undefinedLengthSQ = undefinedLengthSQ;
  if (explicitVR) rules->unknownVRText = QVI_UnknownVRName();
  return QV_NORMAL_COMPLETION;
}

int planElement(const EncodingRules& rules, MsgObj* object, TagObj* node, bool nested,
                bool objectEncapsulated, PlanPurpose purpose, int depth, ElementPlan* plan) {
  *plan = ElementPlan{};
  const bool writing = purpose == PlanPurpose::kWrite;
  const uint32_t tag = node->tag;
  const uint32_t group = tag >> 16;
  const uint32_t element = tag & 0xFFFF;
  const bool privateTag = isPrivateTag(tag);

  if (!passesExportRules(rules.destination, node)) {
    plan->skip = true;
    return QV_NORMAL_COMPLETION;
  }

  // Group lengths: those of groups 0000 and 0002 are always written.
  if (element == 0) {
    if (group != 0x0000 && group != 0x0002 &&
        (rules.noGroupLengths || !exportsGroupLengths(rules.destination))) {
      plan->skip = true;
      return QV_NORMAL_COMPLETION;
    }
    if (writing) {
      uint32_t value = 0;
      const int status = measureRange(rules, object, tag + 1, tag | 0xFFFF, nested, depth, &value);
      if (status != QV_NORMAL_COMPLETION) return status;
      if (setGroupLengthValue(object, node, value) != QV_NORMAL_COMPLETION) {
        logTag(QV_LOG_ERROR, object, node, "Error setting Group Length", QV_SYSTEM_ERROR);
        return QV_SYSTEM_ERROR;
      }
    } else if ((node->count == 0 || node->vr != UL) &&
               setGroupLengthValue(object, node, 0) != QV_NORMAL_COMPLETION) {
      logTag(QV_LOG_ERROR, object, node, "Error setting Group Length", QV_SYSTEM_ERROR);
      return QV_SYSTEM_ERROR;
    }
  }

  // Encapsulated pixel data is OB of undefined length.  In an item, a value
  // that holds no items (native pixels read with a defined length after an
  // encapsulated one, or nothing) keeps its defined length: written with an
  // undefined length it could not be read back.
  const bool encapsulatedPixelData =
      tag == kPixelDataTag &&
      (nested ? objectEncapsulated && holdsItems(node) : rules.encapsulated != 0);
  int vr = node->vr;
  if (encapsulatedPixelData) {
    vr = OB;
    if (writing) node->vr = OB;
  }

  if (rules.application != nullptr && vr >= OB && vr <= OF &&
      (writing || node->storage != kStoredByCallback)) {
    QVI_ApplyCallbacksToAttribute(rules.application, object, node);
  }

  // A callback-held value without a length asks its callback for it.
  if (node->storage == kStoredByCallback && node->count == 0) {
    uint32_t length = 0;
    if (QVI_GetCallbackLength(object, node, &length) != QV_NORMAL_COMPLETION) {
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (length == kUndefinedLength && !rules.encapsulated) {
      logTag(QV_LOG_ERROR, object, node, "Callback returned undefined length for pixel data",
             QV_CALLBACK_CANNOT_COMPLY);
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (length != kUndefinedLength && (length & 1) != 0) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Callback returned odd-numbered value length (%lu). "
            "Error %d (%s)",
            static_cast<int>(object->id), tag >> 16, element, static_cast<unsigned long>(length),
            QV_CALLBACK_CANNOT_COMPLY, QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    node->length = length;
    node->count = 1;
  }

  // Encapsulated pixel data has no form in a native syntax: written there it
  // would contradict the syntax the stream names.  It stays refused until
  // it can be decompressed on the way.
  if (tag == kPixelDataTag && !rules.encapsulated && node->count > 0 && node->length > 0 &&
      holdsEncapsulatedData(node)) {
    logTag(QV_LOG_ERROR, object, node,
           "Encapsulated pixel data cannot be written in a native transfer syntax",
           QV_DECOMPRESSOR_REQUIRED);
    return QV_DECOMPRESSOR_REQUIRED;
  }

  // Native pixels (bytes that are not items, or an empty value) have no form
  // in an encapsulated syntax: written as OB of undefined length they could
  // not be read back, so the write is refused instead.
  if (encapsulatedPixelData && !nested && node->count > 0 && !holdsItems(node)) {
    logTag(QV_LOG_ERROR, object, node,
           "Native pixel data cannot be written in an encapsulated transfer syntax",
           QV_INVALID_VALUE_FOR_VR);
    return QV_INVALID_VALUE_FOR_VR;
  }

  // Attributes without value are left out, and so are creator elements of
  // empty blocks when those are not exported.
  if (node->count == 0) {
    plan->skip = true;
    return QV_NORMAL_COMPLETION;
  }
  if (privateTag && element >= 0x0010 && element <= 0x00FF &&
      !boolSetting(BoolSetting::EXPORT_EMPTY_PRIVATE_CREATOR_CODES) &&
      !privateBlockInUse(object, node)) {
    plan->skip = true;
    return QV_NORMAL_COMPLETION;
  }

  // A VR the standard leaves to the data set, as the data set decides it.
  if (rules.explicitVR && vr != SQ) {
    vr = qv::dictionary::vrForExplicitWrite(object, node, contentBytesOf(node),
                                            encapsulatedPixelData);
  }
  plan->vr = vr;
  plan->byteOrderVR = vr == UN && node->wideVR != 0 ? OD : vr;
  if (encapsulatedPixelData || (node->decoderMark == kUndefinedLengthValueMark && vr != SQ) ||
      (node->storage == kStoredByCallback && node->length == kUndefinedLength)) {
    plan->lengthField = kUndefinedLength;
    plan->valueBytes = kUnknownBytes;
    plan->contentBytes = kUnknownBytes;
  } else if (vr == SQ) {
    if (writing && rules.undefinedLengthSQ) {
      plan->lengthField = kUndefinedLength;
      plan->valueBytes = kUnknownBytes;
    } else {
      uint32_t length = 0;
      const int status = measureSequence(rules, node, depth + 1, &length);
      if (status != QV_NORMAL_COMPLETION) return status;
      plan->lengthField = rules.undefinedLengthSQ ? kUndefinedLength : length;
      plan->valueBytes = length == kUndefinedLength ? kUnknownBytes : length;
      // Without VRs in the stream a reader knows a sequence by its
      // dictionary, or by an undefined length followed by items: a sequence
      // its dictionary cannot name (a private one, or one that came as UN)
      // goes out with an undefined length and the delimiter.
      if (!rules.explicitVR && !rules.undefinedLengthSQ && length != kUndefinedLength &&
          !readersKnowAsSequence(node->tag)) {
        plan->lengthField = kUndefinedLength;
        plan->valueBytes = uint64_t{length} + kShortHeaderBytes;
      }
    }
    plan->contentBytes = plan->valueBytes;
  } else {
    const uint64_t content = contentBytesOf(node);
    if (content >= kUndefinedLength - 1) {
      logTag(QV_LOG_ERROR, object, node, "Value too long for a 32-bit length", QV_VALUE_TOO_LARGE);
      return QV_VALUE_TOO_LARGE;
    }
    const int elementSize = QVI_OtherElementSize(plan->byteOrderVR);
    if (elementSize != 0 && rules.byteOrder != kHostByteOrder &&
        content % static_cast<uint64_t>(elementSize) != 0) {
      if (writing) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Value length (%lu) is not a multiple of the element "
              "size (%d) and cannot be byte swapped. Error %d (%s)",
              static_cast<int>(object->id), tag >> 16, element, static_cast<unsigned long>(content),
              elementSize, QV_INVALID_LENGTH_FOR_VR, QV_Error_Message(QV_INVALID_LENGTH_FOR_VR));
      }
      return QV_INVALID_LENGTH_FOR_VR;
    }
    char pad = 0;
    const uint32_t length = QVI_GetEncodedValueLength(nullptr, node, &pad, 1, 1, 1, 0);
    plan->lengthField = length;
    plan->valueBytes = length;
    plan->contentBytes = content;
    plan->padDue = length == content + 1;
    plan->padByte = plan->padDue ? pad : 0;
  }

  // The header.
  if (!rules.explicitVR) {
    plan->headerBytes = kShortHeaderBytes;
    return QV_NORMAL_COMPLETION;
  }
  plan->vrText =
      vr == UN || static_cast<unsigned>(vr) > 30u ? rules.unknownVRText : QVI_VRCodeToName(vr);
  // SV, UV and OV are held as UN and go out under their own VR.
  if (vr == UN && node->wideVR != 0) plan->vrText = wideVRName(node->wideVR);
  if (isLongFormVR(vr)) {
    plan->longForm = true;
  } else if (plan->lengthField == kUndefinedLength) {
    // Only a value the decoder kept with undefined length can get here.
    plan->longForm = true;
    plan->vrText = "UN";
  } else if (plan->lengthField > 0xFFFF) {
    if (!boolSetting(BoolSetting::EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K)) {
      if (writing) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) has a value length (%lu) that exceeds the space "
              "available to an EXPLICIT value length. Error %d (%s)",
              static_cast<int>(object->id), tag >> 16, element,
              static_cast<unsigned long>(plan->lengthField), QV_INVALID_LENGTH_FOR_VR,
              QV_Error_Message(QV_INVALID_LENGTH_FOR_VR));
      }
      return QV_INVALID_LENGTH_FOR_VR;
    }
    plan->longForm = true;
    plan->vrText = "UN";
  }
  plan->headerBytes = plan->longForm ? kLongHeaderBytes : kShortHeaderBytes;
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::streams

bool QVI_HoldsEncapsulatedPixelData(MsgObj* object) {
  const TagObj* node = QVI_FindAttribute(object, qv::streams::kPixelDataTag);
  return node != nullptr && node->count > 0 && node->length > 0 &&
         qv::streams::holdsEncapsulatedData(node);
}

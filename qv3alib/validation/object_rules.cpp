// The checks of an attribute against the dictionary, its object or its
// service.
#include "validation/object_rules.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/memory.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "dictionary/vr_choices.h"
#include "objects/encapsulated_info.h"
#include "objects/image_geometry.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_memo.h"
#include "validation/condition_support.h"
#include "validation/engine.h"

namespace {

// Objects whose command is one of these are not stored instances for the SOP class check, which
// leaves them unjudged.
constexpr uint16_t kRetrievalCommands[] = {0x0010, 0x8010, 0x0020, 0x8020, 0x0021, 0x8021, 0x0FFF};
// Room for 64 bytes of UID plus a terminating zero; a longer stored value is cut to 64 bytes
// before it is compared.
constexpr std::size_t kUidBytes = 65;
// A length of all ones is read as undefined, and pixel data with it is not judged.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint32_t kSamplesPerPixelTag = 0x00280002;
constexpr uint32_t kPhotometricTag = 0x00280004;
constexpr uint32_t kNumberOfFramesTag = 0x00280008;
constexpr uint32_t kRowsTag = 0x00280010;
constexpr uint32_t kColumnsTag = 0x00280011;
constexpr uint32_t kBitsAllocatedTag = 0x00280100;

// True only for a message or file object whose command is not one of kRetrievalCommands; items and
// any other kind give false.
bool isStoredInstance(const MsgObj* object) {
  if (object->kind != kMessageObject && object->kind != kFileObject) return false;
  for (const uint16_t command : kRetrievalCommands) {
    if (object->command == command) return false;
  }
  return true;
}

// The UID without the padding a stored value may carry.
std::string_view trimmedUid(const char* text) {
  // Only trailing spaces and zero bytes are stripped, so "1.2 " and "1.2" compare equal while
  // leading padding still counts.
  std::string_view uid(text);
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.remove_suffix(1);
  return uid;
}

// Reports a difference only when the tag has no VR choice, the lookup succeeds, and the dictionary
// VR is neither UN nor the attribute's VR; a failed lookup counts as agreement.
bool differsFromDictionaryVR(const TagObj* node) {
  if (qv::dictionary::vrChoiceOf(node->tag) != qv::dictionary::VrChoice::kNone) return false;
  // Starts as UN, so a lookup that leaves it untouched counts as no answer rather than a mismatch.
  int dictionaryVR = UN;
  if (QVI_LookupTag(node->tag, "", &dictionaryVR, nullptr, nullptr, nullptr, 0) !=
      QV_NORMAL_COMPLETION) {
    return false;
  }
  return dictionaryVR != UN && dictionaryVR != node->vr;
}

// The first value of a US attribute held in memory.
bool firstUnsignedShort(const TagObj* node, uint32_t* value) {
  // A null attribute, another VR, a value stored by callback or a first chunk shorter than two
  // bytes gives false, which makes readGeometry give up.
  if (node == nullptr || node->vr != US || node->storage != kStoredInMemory ||
      node->head == nullptr || node->head->data == nullptr || node->head->length < 2) {
    return false;
  }
  uint16_t number = 0;
  // memcpy reads the two bytes with no alignment needed, in host byte order.
  std::memcpy(&number, node->head->data, sizeof number);
  *value = number;
  return true;
}

// A field stays null when its attribute is not found.
struct ImageAttributes {
  TagObj* samples = nullptr;
  TagObj* photometric = nullptr;
  TagObj* frames = nullptr;
  TagObj* rows = nullptr;
  TagObj* columns = nullptr;
  TagObj* bitsAllocated = nullptr;
};

// The image attributes of the object: from the attribute index of the
// validation under way, or found in one pass over its sorted attribute list
// (the check runs once per validated image, on the hot path of validation).
ImageAttributes findImageAttributes(MsgObj* object) {
  ImageAttributes found;
  // With an index for this object id, each tag is looked up there and the attribute list is not
  // walked.
  if (const auto* index = qv::validation::memoIndex(static_cast<int>(object->id))) {
    found.samples = index->find(kSamplesPerPixelTag);
    found.photometric = index->find(kPhotometricTag);
    found.frames = index->find(kNumberOfFramesTag);
    found.rows = index->find(kRowsTag);
    found.columns = index->find(kColumnsTag);
    found.bitsAllocated = index->find(kBitsAllocatedTag);
    return found;
  }
  // The list is sorted by tag, so the loop stops at the first tag past Bits Allocated, the highest
  // one sought, and never reaches Pixel Data.
  for (TagObj* n = object->attributes; n != nullptr && n->tag <= kBitsAllocatedTag; n = n->next) {
    switch (n->tag) {
      case kSamplesPerPixelTag:
        found.samples = n;
        break;
      case kPhotometricTag:
        found.photometric = n;
        break;
      case kNumberOfFramesTag:
        found.frames = n;
        break;
      case kRowsTag:
        found.rows = n;
        break;
      case kColumnsTag:
        found.columns = n;
        break;
      case kBitsAllocatedTag:
        found.bitsAllocated = n;
        break;
      default:
        break;
    }
  }
  return found;
}

// The image geometry of the object.  False when one of Rows, Columns,
// Samples per Pixel and Bits Allocated cannot be had as a US value; Number
// of Frames is 1 when absent or not a positive number (read with its value
// cursor kept where the application left it).
bool readGeometry(MsgObj* object, qv::objects::ImageGeometry* geometry) {
  const ImageAttributes found = findImageAttributes(object);
  *geometry = qv::objects::ImageGeometry{};
  if (!firstUnsignedShort(found.rows, &geometry->rows) ||
      !firstUnsignedShort(found.columns, &geometry->columns) ||
      !firstUnsignedShort(found.samples, &geometry->samplesPerPixel) ||
      !firstUnsignedShort(found.bitsAllocated, &geometry->bitsAllocated)) {
    return false;
  }
  int count = 0;
  if (found.frames != nullptr) {
    // The keeper puts the frames attribute's cursor back when this block ends, after the typed
    // read has moved it.
    const qv::validation::CursorKeeper keep(found.frames);
    if (QVI_GetNodeTypedValue(1, object, found.frames, Int, sizeof count, &count) ==
            QV_NORMAL_COMPLETION &&
        count > 0) {
      geometry->numberOfFrames = static_cast<uint32_t>(count);
    }
  }
  const TagObj* photometric = found.photometric;
  if (photometric != nullptr && photometric->storage == kStoredInMemory &&
      photometric->head != nullptr && photometric->head->data != nullptr) {
    // The view covers the whole first chunk, so padded "YBR_FULL_422 " matches the prefix while
    // "YBR_FULL" does not.
    const std::string_view text(reinterpret_cast<const char*>(photometric->head->data),
                                photometric->head->length);
    geometry->ybrFull422 = text.starts_with("YBR_FULL_422");
  }
  return true;
}

}  // namespace

int QVI_CompareVRWithDictionary(MsgObj* object, TagObj* node, CObList* errors, int level,
                                int depth) {
  if (!differsFromDictionaryVR(node)) return QV_NORMAL_COMPLETION;
  return QVI_AddValidateError(errors, node, object, 0, level, qv::validation::kError, depth,
                              QV_INVALID_VR_CODE);
}

int QVI_CheckSopClassOfService(MsgObj* object, TagObj* node, CObList* errors, int level,
                               int depth) {
  // Items, retrieval commands, nameless objects and attributes with no values are not judged.
  if (!isStoredInstance(object) || object->name == nullptr || node->count == 0) {
    return QV_NORMAL_COMPLETION;
  }
  const SopObj* service = QVI_FindServiceByName(object->name);
  // An unknown service, one of another type, or one whose UID is missing or empty is not judged.
  if (service == nullptr || service->type != kServiceBase || service->uid == nullptr ||
      service->uid[0] == '\0') {
    return QV_NORMAL_COMPLETION;
  }
  // Read with a cursor of the check's own: the application's stays put.
  char value[kUidBytes] = {};
  // A fresh cursor, started at the first value, leaves node->valueCursor untouched.
  ValueCursor cursor{};
  if (QVI_SetFirstAccessed(node, &cursor) != QV_NORMAL_COMPLETION) return QV_NORMAL_COMPLETION;
  ValueChunk* chunk = nullptr;
  int freeFlag = 0;
  const int fetched = QVI_GetValue(object, node, &chunk, &freeFlag, &cursor);
  if (fetched == QV_NORMAL_COMPLETION && chunk != nullptr && chunk->data != nullptr) {
    // At most 64 bytes are copied; the zeroed array keeps the text terminated.
    std::memcpy(value, chunk->data, std::min<uint64_t>(chunk->length, kUidBytes - 1));
  }
  // The chunk is released only when QVI_GetValue set freeFlag.
  if (freeFlag) QVI_Free(chunk);
  // A failed read or an empty value makes no record.
  if (fetched != QV_NORMAL_COMPLETION || value[0] == '\0') return QV_NORMAL_COMPLETION;
  if (trimmedUid(value) == trimmedUid(service->uid)) return QV_NORMAL_COMPLETION;
  // Value number 1 points the record at the first value, the one compared.
  return QVI_AddValidateError(errors, node, object, 1, level, qv::validation::kError, depth,
                              QV_NOT_ONE_OF_ENUMERATED_VALUES);
}

int QVI_CheckPixelDataLength(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  if (object->kind != kMessageObject && object->kind != kFileObject) return QV_NORMAL_COMPLETION;
  // Empty, zero-length or undefined-length data, and any VR but OB or OW, pass unjudged.
  if (node->count == 0 || node->length == 0 || node->length == kUndefinedLength ||
      (node->vr != OB && node->vr != OW)) {
    return QV_NORMAL_COMPLETION;
  }
  qv::objects::ImageGeometry geometry;
  if (!readGeometry(object, &geometry)) return QV_NORMAL_COMPLETION;
  // Single bits are packed across frame boundaries.
  const bool packed = geometry.bitsAllocated == 1;
  // A frame size of 0 or UINT64_MAX is taken as unusable and nothing is recorded.
  const uint64_t frameBytes = qv::objects::frameSizeBytes(geometry, packed);
  if (frameBytes == 0 || frameBytes == UINT64_MAX) return QV_NORMAL_COMPLETION;
  uint64_t needed = 0;
  if (packed) {
    // Example: 512 x 512, 1 sample, 3 frames gives 262144 pixels a frame and 786432 in all, so
    // 98304 bytes are needed; YBR_FULL_422 counts two samples a pixel whatever Samples per Pixel
    // says.
    const uint64_t framePixels = static_cast<uint64_t>(geometry.rows) * geometry.columns *
                                 (geometry.ybrFull422 ? 2 : geometry.samplesPerPixel);
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(framePixels, geometry.numberOfFrames, &pixels)) {
      return QV_NORMAL_COMPLETION;
    }
    // Rounds up to whole bytes: 10 single-bit pixels need 2 bytes.
    needed = pixels / 8 + (pixels % 8 != 0 ? 1 : 0);
  } else if (__builtin_mul_overflow(frameBytes, geometry.numberOfFrames, &needed)) {
    return QV_NORMAL_COMPLETION;
  }
  // Data longer than needed passes; only a shortfall goes on to the syntax query.
  if (node->length >= needed) return QV_NORMAL_COMPLETION;
  // Encapsulated data holds no such length; asked only of a length that
  // falls short, since few do.
  int syntax = 0;
  // A result of 1 from the encapsulated-syntax query skips the record.
  if (QVI_GetEncapsulatedSyntax(object, &syntax) == 1) return QV_NORMAL_COMPLETION;
  return QVI_AddValidateError(errors, node, object, 0, level, qv::validation::kError, depth,
                              QV_INVALID_LENGTH_FOR_VR);
}

// The checks of an attribute against its object or its service.
#include "validation/object_rules.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/memory.h"
#include "core/services.h"
#include "objects/encapsulated_info.h"
#include "objects/image_geometry.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/engine.h"

namespace {

constexpr uint16_t kRetrievalCommands[] = {0x0010, 0x8010, 0x0020, 0x8020, 0x0021, 0x8021, 0x0FFF};
constexpr std::size_t kUidBytes = 65;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

bool isStoredInstance(const MsgObj* object) {
  if (object->kind != kMessageObject && object->kind != kFileObject) return false;
  for (const uint16_t command : kRetrievalCommands) {
    if (object->command == command) return false;
  }
  return true;
}

// The UID without the padding a stored value may carry.
std::string_view trimmedUid(const char* text) {
  std::string_view uid(text);
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.remove_suffix(1);
  return uid;
}

}  // namespace

int QVI_CheckSopClassOfService(MsgObj* object, TagObj* node, CObList* errors, int level,
                               int depth) {
  if (!isStoredInstance(object) || object->name == nullptr || node->count == 0) {
    return QV_NORMAL_COMPLETION;
  }
  const SopObj* service = QVI_FindServiceByName(object->name);
  if (service == nullptr || service->type != kServiceBase || service->uid == nullptr ||
      service->uid[0] == '\0') {
    return QV_NORMAL_COMPLETION;
  }
  // Read with a cursor of the check's own: the application's stays put.
  char value[kUidBytes] = {};
  ValueCursor cursor{};
  if (QVI_SetFirstAccessed(node, &cursor) != QV_NORMAL_COMPLETION) return QV_NORMAL_COMPLETION;
  ValueChunk* chunk = nullptr;
  int freeFlag = 0;
  const int fetched = QVI_GetValue(object, node, &chunk, &freeFlag, &cursor);
  if (fetched == QV_NORMAL_COMPLETION && chunk != nullptr && chunk->data != nullptr) {
    std::memcpy(value, chunk->data, std::min<uint64_t>(chunk->length, kUidBytes - 1));
  }
  if (freeFlag) QVI_Free(chunk);
  if (fetched != QV_NORMAL_COMPLETION || value[0] == '\0') return QV_NORMAL_COMPLETION;
  if (trimmedUid(value) == trimmedUid(service->uid)) return QV_NORMAL_COMPLETION;
  return QVI_AddValidateError(errors, node, object, 1, level, qv::validation::kError, depth,
                              QV_NOT_ONE_OF_ENUMERATED_VALUES);
}

int QVI_CheckPixelDataLength(MsgObj* object, TagObj* node, CObList* errors, int level, int depth) {
  if (object->kind != kMessageObject && object->kind != kFileObject) return QV_NORMAL_COMPLETION;
  if (node->count == 0 || node->length == 0 || node->length == kUndefinedLength ||
      (node->vr != OB && node->vr != OW)) {
    return QV_NORMAL_COMPLETION;
  }
  int syntax = 0;
  if (QVI_GetEncapsulatedSyntax(object, &syntax) == 1) return QV_NORMAL_COMPLETION;
  qv::objects::ImageGeometry geometry;
  qv::objects::readImageGeometry(object, &geometry);
  // Single bits are packed across frame boundaries.
  const bool packed = geometry.bitsAllocated == 1;
  const uint64_t frameBytes = qv::objects::frameSizeBytes(geometry, packed);
  if (frameBytes == 0 || frameBytes == UINT64_MAX) return QV_NORMAL_COMPLETION;
  uint64_t needed = 0;
  if (packed) {
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(frameBytes * 8, geometry.numberOfFrames, &pixels)) {
      return QV_NORMAL_COMPLETION;
    }
    // frameBytes * 8 rounds each frame up; the pixels themselves decide.
    const uint64_t framePixels = static_cast<uint64_t>(geometry.rows) * geometry.columns *
                                 (geometry.ybrFull422 ? 2 : geometry.samplesPerPixel);
    needed = (framePixels * geometry.numberOfFrames + 7) / 8;
  } else if (__builtin_mul_overflow(frameBytes, geometry.numberOfFrames, &needed)) {
    return QV_NORMAL_COMPLETION;
  }
  if (node->length >= needed) return QV_NORMAL_COMPLETION;
  return QVI_AddValidateError(errors, node, object, 0, level, qv::validation::kError, depth,
                              QV_INVALID_LENGTH_FOR_VR);
}

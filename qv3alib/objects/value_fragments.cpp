// The framing of encapsulated pixel data in a stored value: the basic
// offset table item, fragment items and their headers.
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "objects/callbacks.h"
#include "objects/encapsulated_info.h"
#include "objects/temp_file_store.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

// These four bytes open every item header that itemHeader builds, and they fill the first word of
// the offset table that QVI_BuildOffsetTable creates.
constexpr unsigned char kItemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
// A callback-held node whose length equals this value is counted from 0, so that its first framing
// bytes are reported to the callback as "first".
constexpr uint64_t kUnknownCallbackLength = 0xFFFFFFFF;

bool createOffsetTable() {
  return qv::core::boolSetting(qv::core::BoolSetting::CREATE_OFFSET_TABLE);
}

// An item header: FE FF 00 E0 and the length, little endian.
void itemHeader(uint32_t length, unsigned char header[8]) {
  std::memcpy(header, kItemTag, 4);
  // The length is written low byte first, so a length of 0x1234 gives the header bytes 34 12 00
  // 00.
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
}

// Stores framing bytes (an item header) by the attribute's storage kind.  A
// callback hears "first" only with the value's very first bytes.
int storeFraming(MsgObj* object, TagObj* node, const unsigned char* bytes, uint32_t length,
                 int last) {
  switch (node->storage) {
    case kStoredByCallback: {
      node->count = 1;
      if (node->length == kUnknownCallbackLength) node->length = 0;
      // callbackFirst is 1 only while nothing has been counted yet, so only the value's very first
      // framing bytes are marked first.
      const int callbackFirst = node->length == 0 ? 1 : 0;
      node->length += length;
      if (qv::core::boolSetting(qv::core::BoolSetting::CALCULATE_DEFINED_LENGTH_FOR_CB)) {
        node->callbackLength += length;
      }
      return QVI_SendDataToCallback(object, node, bytes, length, callbackFirst, last);
    }
    case kStoredInTempFile:
      return QVI_PutToFile(object, node, bytes, length, 0, last, 1);
    default:
      return QVI_AppendValue(object, node, bytes, length, 0, 100, 0, nullptr);
  }
}

// Writes the offset table item into the value: the whole value for the
// first frame; afterwards the item grows by the new entry where it is held,
// or (held by a callback, or not as it was written) is replaced whole.
int writeOffsetTable(MsgObj* object, TagObj* node, bool firstFrame) {
  EncapsulatedInfo* info = node->encapsulation;
  if (!firstFrame && node->storage != kStoredByCallback) {
    // Table layout: word 1 holds the byte length of the entries, and the entries start at word 2.
    // QVI_BuildOffsetTable has already added this frame's entry, so with word 1 at 8 there are 2
    // entries and word 3 is the new one.
    const uint32_t entries = info->offsetTable[1] / 4;
    bool extended = false;
    const int status = QVI_ExtendFirstItem(object, node, &info->offsetTable[1 + entries], 4,
                                           info->offsetTable[1], &extended);
    // A failure, or an item that was grown in place, ends the write here. Otherwise the whole item
    // is replaced below.
    if (status != QV_NORMAL_COMPLETION || extended) return status;
  }
  // The flag is raised only for the replacement call and is cleared whatever status it returns.
  info->rebuilding = 1;
  const int status = QVI_ReplaceValueData(object, node, firstFrame ? 0 : 1, firstFrame ? 1 : 0, 0,
                                          info->offsetTable, QVI_OffsetTableItemLength(info));
  info->rebuilding = 0;
  return status;
}

}  // namespace

int QVI_AppendSequenceDelimiter(MsgObj* object, TagObj* node) {
  const unsigned char delimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
  // last is 1 because the delimiter is the final framing of the value.
  return storeFraming(object, node, delimiter, sizeof(delimiter), 1);
}

uint32_t QVI_OffsetTableItemLength(const EncapsulatedInfo* info) {
  // The item is the 8-byte header plus the entries, so two entries (word 1 = 8) give 16 bytes.
  return info->offsetTable == nullptr ? 0 : info->offsetTable[1] + 8;
}

void QVI_FreeEncapsulatedInfo(TagObj* node) {
  EncapsulatedInfo* info = node->encapsulation;
  if (info == nullptr) return;
  QVI_Free(info->offsetTable);
  QVI_Free(info->auxiliaryOffsetTable);
  QVI_Free(info);
  node->encapsulation = nullptr;
}

int QVI_BuildOffsetTable(TagObj* node, int extend) {
  if (!extend) {
    // Frame 0 discards any earlier table so that each value starts from a single entry.
    QVI_FreeEncapsulatedInfo(node);
    auto* info = static_cast<EncapsulatedInfo*>(QVI_Malloc(sizeof(EncapsulatedInfo)));
    auto* table = static_cast<uint32_t*>(QVI_Malloc(3 * sizeof(uint32_t)));
    if (info == nullptr || table == nullptr) {
      QVI_Free(info);
      QVI_Free(table);
      return QV_SYSTEM_ERROR;
    }
    std::memset(info, 0, sizeof(EncapsulatedInfo));
    std::memcpy(table, kItemTag, 4);
    // Frame 0's entry is offset 0, so a new table holds one entry and reports 4 bytes.
    table[1] = 4;
    table[2] = 0;
    info->offsetTable = table;
    info->offsetTableCapacity = 1;
    node->encapsulation = info;
    return QV_NORMAL_COMPLETION;
  }
  EncapsulatedInfo* info = node->encapsulation;
  if (info == nullptr || info->offsetTable == nullptr) return QV_INVALID_TAG;
  // A table without entries gets frame 0's first.
  const bool empty = info->offsetTable[1] < 4;
  // entries is both the count of existing entries and the index of the new one. An empty table is
  // refilled with entry 0 first, so the new entry lands at index 1.
  const uint32_t entries = empty ? 1 : info->offsetTable[1] / 4;
  if (info->offsetTableCapacity < entries + 1) {
    // Doubling keeps a table grown by one entry per frame linear in all.
    const std::size_t capacity = std::max<std::size_t>(std::size_t{entries} * 2, 16);
    auto* grown =
        static_cast<uint32_t*>(QVI_Realloc((capacity + 2) * sizeof(uint32_t), info->offsetTable));
    if (grown == nullptr) return QV_SYSTEM_ERROR;
    info->offsetTable = grown;
    info->offsetTableCapacity = static_cast<uint32_t>(capacity);
  }
  if (empty) {
    info->offsetTable[1] = 4;
    info->offsetTable[2] = 0;
  }
  // runningOffset is the byte count of every fragment item stored since frame 0, so it is where
  // this frame's first item begins.
  info->offsetTable[2 + entries] = info->runningOffset;
  info->offsetTable[1] += 4;
  return QV_NORMAL_COMPLETION;
}

int QVI_AppendEmptyOffsetTable(MsgObj* object, TagObj* node, uint32_t frameIndex) {
  // Without a built table, only frame 0 writes the empty item; later frames add nothing.
  if (frameIndex != 0) return QV_NORMAL_COMPLETION;
  unsigned char header[8];
  itemHeader(0, header);
  return storeFraming(object, node, header, sizeof(header), 0);
}

namespace {

// Starts a frame: the offset table item (built or empty) comes first.
int startFrame(MsgObj* object, TagObj* node, uint32_t frameIndex) {
  if (!createOffsetTable()) return QVI_AppendEmptyOffsetTable(object, node, frameIndex);
  // extend is 0 only for frame 0, which gets a new table; every later frame appends one entry.
  const int built = QVI_BuildOffsetTable(node, frameIndex == 0 ? 0 : 1);
  if (built != QV_NORMAL_COMPLETION) return built;
  return writeOffsetTable(object, node, frameIndex == 0);
}

}  // namespace

int QVI_AppendFragment(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                       int frameStart, int last, uint32_t frameIndex) {
  if (frameStart) {
    if (frameIndex == 0) node->count = 0;
    const int started = startFrame(object, node, frameIndex);
    if (started != QV_NORMAL_COMPLETION) return started;
  }
  unsigned char header[8];
  itemHeader(length, header);
  int status = storeFraming(object, node, header, sizeof(header), 0);
  if (status != QV_NORMAL_COMPLETION) return status;
  status = QVI_StoreValueData(object, node, data, length, 0, last, 0, 100, 1);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (createOffsetTable() && node->encapsulation != nullptr)
    node->encapsulation->runningOffset += length + 8;
  return QV_NORMAL_COMPLETION;
}

int QVI_AppendFragmentPiece(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                            int start, int last, uint32_t totalLength) {
  if (start) {
    node->count = 0;
    const int started = startFrame(object, node, 0);
    if (started != QV_NORMAL_COMPLETION) return started;
    unsigned char header[8];
    itemHeader(length, header);
    // The header first carries the first piece's length. Once the last piece is stored, the code
    // below rewrites it with totalLength.
    const int status = storeFraming(object, node, header, sizeof(header), 0);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (createOffsetTable() && node->encapsulation != nullptr)
      node->encapsulation->runningOffset += 8;
  }
  int status = QVI_StoreValueData(object, node, data, length, 0, last, 0, 100, 1);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (createOffsetTable() && node->encapsulation != nullptr)
    node->encapsulation->runningOffset += length;
  if (!last) return QV_NORMAL_COMPLETION;
  // The fragment's item length becomes the total of its pieces.
  switch (node->storage) {
    case kStoredByCallback:
      return QVI_NotifyCallbackItemLength(object, node, totalLength);
    case kStoredInTempFile:
      return QVI_PatchTempItemLength(object, node, totalLength);
    default: {
      // The fragment's item header is taken from the value's second chunk, and fewer than 8 bytes
      // there is treated as an error.
      ValueChunk* header = node->head != nullptr ? node->head->next : nullptr;
      if (header == nullptr || header->length < 8) return QV_SYSTEM_ERROR;
      for (int i = 0; i < 4; ++i)
        header->data[4 + i] = static_cast<unsigned char>(totalLength >> (8 * i));
      return QV_NORMAL_COMPLETION;
    }
  }
}

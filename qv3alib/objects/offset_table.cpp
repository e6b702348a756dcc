// The basic offset table of an encapsulated value: read back (checked),
// copied out for the application, and handed to its receive function.
#include <cstring>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/encapsulated_info.h"
#include "objects/frame_reader.h"
#include "objects/item_parser.h"
#include "objects/value_source.h"
#include "qv3msg.h"

namespace {

constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr uint32_t kItemTagWord = 0xFFFEE000;

// The block is laid out as an item header followed by the offsets: word 0 the item tag word, word
// 1 the byte length, then one word per offset; 3 offsets give 5 words with block[1] = 12.
uint32_t* newTableBlock(const std::vector<uint32_t>& offsets) {
  const std::size_t words = offsets.size() + 2;
  auto* block = static_cast<uint32_t*>(QVI_Malloc(words * sizeof(uint32_t)));
  if (block == nullptr) return nullptr;
  block[0] = kItemTagWord;
  block[1] = static_cast<uint32_t>(offsets.size() * 4);
  if (!offsets.empty()) std::memcpy(block + 2, offsets.data(), offsets.size() * sizeof(uint32_t));
  return block;
}

}  // namespace

namespace qv::objects {

// Feeds the value to the item parser piece by piece until the parser yields its table token; the
// parser asks for input by returning any other token.
int readOffsetTable(MsgObj* object, TagObj* node, OffsetTable* table) {
  ValueSource source(object, node);
  int status = source.open();
  if (status != QV_NORMAL_COMPLETION) return status;
  source.seek(0, nullptr);
  ItemParser parser(static_cast<int>(object->id), node->tag, source.length());
  parser.startAtValue();
  for (;;) {
    ItemParser::Token token = ItemParser::Token::NeedInput;
    status = parser.next(&token);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (token == ItemParser::Token::Table) {
      *table = parser.table();
      return QV_NORMAL_COMPLETION;
    }
    const unsigned char* data = nullptr;
    uint64_t length = 0;
    bool last = false;
    status = source.next(&data, &length, &last);
    // The value running out before the table is complete is reported as a short table rather than
    // as the end of values.
    if (status == QV_NO_MORE_VALUES) return QV_OFFSET_TABLE_TOO_SHORT;
    if (status != QV_NORMAL_COMPLETION) return status;
    parser.feed(data, length);
  }
}

}  // namespace qv::objects

// *block is NULL on every failure; on success it is allocated with QVI_Malloc and the caller frees
// it with QVI_Free.
int QVI_ReadOffsetTable(MsgObj* object, TagObj* node, uint32_t** block) {
  *block = nullptr;
  qv::objects::OffsetTable table;
  const int status = qv::objects::readOffsetTable(object, node, &table);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A table item of length 0 gives no block at all, only QV_EMPTY_VALUE.
  if (table.itemLength == 0) return QV_EMPTY_VALUE;
  *block = newTableBlock(table.offsets);
  return *block != nullptr ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
}

// The buffer is the table's byte length as 4 little-endian bytes followed by the offsets, so a
// 12-byte table becomes 16 bytes starting 0C 00 00 00; the caller frees it with QVI_Free.
int QVI_CopyOffsetTableOut(const uint32_t* table, uint32_t* length, unsigned char** buffer,
                           int swap) {
  *buffer = nullptr;
  *length = 0;
  const uint32_t tableLength = table[1];
  const uint64_t total = uint64_t{tableLength} + 4;
  auto* out = static_cast<unsigned char*>(QVI_Malloc(total));
  if (out == nullptr) return QV_SYSTEM_ERROR;
  auto putLittle = [&](unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
  };
  putLittle(out, tableLength);
  // Offsets are held in host order; the buffer is little endian.
  (void)swap;
  // Only whole words are copied: tableLength / 4 offsets, taken from word 2 of the block onward.
  for (uint32_t i = 0; i < tableLength / 4; ++i) putLittle(out + 4 + 4 * i, table[2 + i]);
  *buffer = out;
  *length = static_cast<uint32_t>(total);
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Get_Offset_Table_To_Function(int messageId, void* userInfo,
                                                                ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, kPixelDataTag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  if (function == nullptr) return QV_NULL_POINTER_PARAMETER;
  // Native pixel data has no offset table, so it is reported as empty rather than as an error.
  if (!QVI_GetEncapsulatedSyntax(object, nullptr)) return QV_EMPTY_VALUE;
  uint32_t* owned = nullptr;
  const uint32_t* table = nullptr;
  // A table already held with the value is used as it is and not freed here; only one read from
  // the value (owned) is freed after copying.
  if (node->encapsulation != nullptr && node->encapsulation->offsetTable != nullptr &&
      node->encapsulation->offsetTable[1] > 0) {
    table = node->encapsulation->offsetTable;
  } else if (node->encapsulation != nullptr && node->encapsulation->offsetTable != nullptr) {
    return QV_EMPTY_VALUE;
  } else {
    const int status = QVI_ReadOffsetTable(object, node, &owned);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (owned[1] == 0) {
      QVI_Free(owned);
      return QV_EMPTY_VALUE;
    }
    table = owned;
  }
  unsigned char* buffer = nullptr;
  uint32_t length = 0;
  int status = QVI_CopyOffsetTableOut(table, &length, &buffer, 0);
  QVI_Free(owned);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The whole table goes to the function in one call with first = 1; the closing call with last =
  // 1 follows only when that call succeeded.
  status = function(messageId, kPixelDataTag, userInfo, length, buffer, 1, 0);
  QVI_Free(buffer);
  if (status != QV_NORMAL_COMPLETION) return status;
  return function(messageId, kPixelDataTag, userInfo, 0, nullptr, 0, 1);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Reading a value field from the stream into its attribute: text values
// split into their values, binary values in host byte order, OB..OF and UN
// values into chunks that grow as their bytes arrive (one frame or at most
// 100 x PIXEL_BUFFER_SIZE each), values of undefined length item by item,
// and values that are skipped or only kept as raw bytes.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/reserved_memory.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_checks.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/element_codec.h"
#include "streams/value_marks.h"

namespace qv::streams {

using qv::core::BoolSetting;

bool keepingRaw(const StreamReadContext* c) {
  return c->keepRaw != 0 && c->keepRawPending == 0;
}

namespace {

constexpr uint64_t kFirstChunkBytes = 64 * 1024;
// Values of this size and more are read into chunks that share one mapping.
constexpr uint64_t kGroupedValueBytes = 2 * 1024 * 1024;

uint64_t pixelBufferSize() {
  const uint64_t size = qv::core::pixelBufferSize();
  return size >= 131072 ? size : 131072;
}

// Element size of a value whose bytes are reversed in this byte order (0:
// taken as they are).
int swapSize(int vr, int byteOrder) {
  return byteOrder == kHostByteOrder ? 0 : QVI_OtherElementSize(vr);
}

uint64_t absoluteOffset(const StreamReadContext* c) {
  return c->streamOffset;
}

void logAt(int level, const StreamReadContext* c, const TagObj* node, const char* text,
           int status) {
  QVlog(level, "Msg ID (%d): Tag (%.4X,%.4X) %s at byte offset (0x%X). Error %d (%s)",
        static_cast<int>(c->msgID), node != nullptr ? node->tag >> 16 : 0,
        node != nullptr ? node->tag & 0xFFFF : 0, text, static_cast<unsigned>(absoluteOffset(c)),
        status, QV_Error_Message(status));
}

// Bytes that can be read now without asking the provider.
uint64_t bytesAtHand(const StreamReadContext* c) {
  const uint64_t inBlock = c->position < c->blockLength ? c->blockLength - c->position : 0;
  return inBlock + (c->givenBackLength - c->givenBackPosition);
}

// Number of Frames (0028,0008) of the object, 1 when missing or 0.
uint64_t numberOfFrames(MsgObj* object) {
  TagObj* node = QVI_FindAttribute(object, 0x00280008);
  if (node == nullptr || node->head == nullptr || node->head->data == nullptr) return 1;
  const char* text = reinterpret_cast<const char*>(node->head->data);
  const char* end = text + node->head->length;
  while (text < end && *text == ' ') ++text;
  uint64_t frames = 0;
  const auto result = std::from_chars(text, end, frames);
  if (result.ec != std::errc() || frames == 0) return 1;
  return frames;
}

// A chunk grown in place as its bytes arrive: a larger block replaces the
// tail chunk and takes its place in the chain.
ValueChunk* growTailChunk(TagObj* node, ValueChunk* chunk, uint64_t capacity) {
  ValueChunk* grown = QVI_NewValueChunk(capacity);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown->data, chunk->data, chunk->length);
  grown->length = chunk->length;
  grown->next = nullptr;
  ValueChunk* previous = nullptr;
  for (ValueChunk* c = node->head; c != nullptr && c != chunk; c = c->next) previous = c;
  if (previous == nullptr) {
    node->head = grown;
  } else {
    previous->next = grown;
  }
  node->tail = grown;
  QVI_Free(chunk);
  return grown;
}

// Fills new chunks of the attribute with `length` bytes, `chunkLength` at a
// time, carving them from `group` when there is one.  Memory follows what
// arrives: a large chunk is reserved whole and takes
// pages as it is filled; a small one starts small and doubles up to its
// length.
int fillChunks(StreamReadContext* c, TagObj* node, uint64_t length, uint64_t chunkLength,
               int elementSize, const unsigned char* head, uint32_t headLength,
               qv::core::MappedGroup* group) {
  uint64_t remaining = length;
  while (remaining > 0 || headLength > 0) {
    const uint64_t wanted = std::min<uint64_t>(chunkLength, remaining) + headLength;
    // A large chunk is reserved at its full size, its memory taken as the
    // bytes are written.  Otherwise start with what has arrived (the rest
    // of the current block), at least a small chunk, and grow as more
    // arrives.
    ValueChunk* chunk = QVI_NewReservedValueChunk(wanted, group);
    if (chunk == nullptr) {
      chunk = QVI_NewValueChunk(
          std::min<uint64_t>(wanted, std::max<uint64_t>(kFirstChunkBytes, bytesAtHand(c))));
    }
    if (chunk == nullptr) return QV_SYSTEM_ERROR;
    chunk->length = 0;
    QVI_AppendChunk(node, chunk);
    if (node->count == 0) node->count = 1;
    if (headLength > 0) {
      std::memcpy(chunk->data, head, headLength);
      chunk->length = headLength;
      node->length += headLength;
      headLength = 0;
    }
    while (chunk->length < wanted) {
      if (chunk->length == chunk->capacity) {
        const uint64_t grown =
            std::max<uint64_t>(2 * chunk->capacity, chunk->capacity + bytesAtHand(c));
        chunk = growTailChunk(node, chunk, std::min<uint64_t>(wanted, grown));
        if (chunk == nullptr) return QV_SYSTEM_ERROR;
      }
      const unsigned char* bytes = nullptr;
      uint32_t got = 0;
      const int status = readAvailable(
          c, std::min<uint64_t>(chunk->capacity, wanted) - chunk->length, &bytes, &got);
      if (status != QV_NORMAL_COMPLETION) return status;
      // The provider's block is the application's memory (guarded copy).
      const int copied = QVI_GuardedCopy(chunk->data + chunk->length, bytes, got);
      if (copied != QV_NORMAL_COMPLETION) return copied;
      chunk->length += got;
      node->length += got;
      remaining -= got;
    }
    if (elementSize > 0) {
      const int status =
          QVI_ByteSwapInPlace(byteOrderVR(node), chunk->data, chunk->length, c->byteOrder);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// Reads `length` bytes into new chunks of the attribute, `chunkLength` at a
// time (the last may be shorter), swapping elements of `elementSize` bytes.
// The chunks of a large value are carved from one reserved mapping, so that
// they share huge pages.
int readIntoChunks(StreamReadContext* c, TagObj* node, uint64_t length, uint64_t chunkLength,
                   int elementSize, const unsigned char* head, uint32_t headLength) {
  qv::core::MappedGroup* group = nullptr;
  if (length >= kGroupedValueBytes && chunkLength > 0) {
    const uint64_t chunks = (length + chunkLength - 1) / chunkLength;
    group = QVI_ReserveGroup(length + headLength + chunks * sizeof(ValueChunk), chunks);
  }
  const int status = fillChunks(c, node, length, chunkLength, elementSize, head, headLength, group);
  QVI_ReleaseGroup(group);
  return status;
}

// Reads a value piece by piece into a store that is not memory (callback or
// temporary file): pieces of whole elements, each handed to the value store.
int readIntoStore(StreamReadContext* c, MsgObj* object, TagObj* node, uint64_t length,
                  int elementSize) {
  uint64_t remaining = length;
  int first = 1;
  const uint64_t pieceLimit = pixelBufferSize();
  while (remaining > 0) {
    uint64_t piece = std::min(remaining, pieceLimit);
    if (elementSize > 0) piece -= piece % static_cast<uint64_t>(elementSize);
    ValueBytes bytes;
    int status = bytes.read(c, piece);
    if (status != QV_NORMAL_COMPLETION) return status;
    remaining -= piece;
    status = QVI_StoreValueData(object, node, bytes.data(), piece, first, remaining == 0 ? 1 : 0,
                                elementSize > 0 ? 1 : 0, c->byteOrder, 0);
    if (status != QV_NORMAL_COMPLETION) return status;
    first = 0;
  }
  return QV_NORMAL_COMPLETION;
}

// An item (or the sequence delimiter) of a value of undefined length handed
// to a store that is not memory: its header, then its bytes in pieces; the
// delimiter is the value's last piece.
int storeItem(StreamReadContext* c, MsgObj* object, TagObj* node, const unsigned char* header,
              uint32_t length, bool delimiter, int* first) {
  int status =
      QVI_StoreValueData(object, node, header, 8, *first, delimiter ? 1 : 0, 0, kHostByteOrder, 0);
  *first = 0;
  uint64_t remaining = length;
  const uint64_t pieceLimit = pixelBufferSize();
  while (status == QV_NORMAL_COMPLETION && remaining > 0) {
    const uint64_t piece = std::min(remaining, pieceLimit);
    ValueBytes bytes;
    status = bytes.read(c, piece);
    if (status != QV_NORMAL_COMPLETION) return status;
    remaining -= piece;
    status = QVI_StoreValueData(object, node, bytes.data(), piece, 0, 0, 0, kHostByteOrder, 0);
  }
  return status;
}

int readDefinedValue(StreamReadContext* c, MsgObj* object, TagObj* node, int vr, int bypass,
                     uint32_t length) {
  if (node != nullptr && node->tag == kPixelDataTag && !c->nested && c->encapsulated && !bypass) {
    logAt(QV_LOG_ERROR, c, node,
          "Defined length pixel data encountered in encapsulated transfer syntax",
          QV_INVALID_VALUE_FOR_VR);
    return QV_INVALID_VALUE_FOR_VR;
  }
  const int elementSize = swapSize(node != nullptr ? byteOrderVR(node) : vr, c->byteOrder);
  if (elementSize > 0 && length % static_cast<uint32_t>(elementSize) != 0) {
    return QV_INVALID_LENGTH_FOR_VR;
  }
  if (bypass || node == nullptr) return skipBytes(c, length);
  if (node->storage != kStoredByCallback && static_cast<int64_t>(length) >= object->largeDataSize) {
    QVI_SetStorageKind(node, object);
  }
  if (node->storage != kStoredInMemory) {
    return readIntoStore(c, object, node, length, elementSize);
  }
  QVI_FreeAttributeValues(object, node, 0, 0);
  uint64_t chunkLength = std::min<uint64_t>(100 * pixelBufferSize(), length);
  if (node->tag == kPixelDataTag) {
    // One frame per chunk when the frames divide the value evenly.
    const uint64_t frames = numberOfFrames(object);
    // (A frame larger than the chunk cap is split like any large value.)
    if (length % frames == 0 && length / frames < length && length / frames <= chunkLength) {
      chunkLength = length / frames;
    }
  }
  if (elementSize > 0) chunkLength -= chunkLength % static_cast<uint64_t>(elementSize);
  if (chunkLength == 0) chunkLength = length;
  return readIntoChunks(c, node, length, chunkLength, elementSize, nullptr, 0);
}

// Values of undefined length other than sequences (encapsulated pixel data):
// each item, header included, becomes a chunk of the value, and the
// sequence delimiter the last one.
int readUndefinedValue(StreamReadContext* c, MsgObj* object, TagObj* node, int bypass) {
  if (!c->encapsulated) {
    QVlog(QV_LOG_WARNING,
          "Undefined length pixel data encountered in non-encapsulated transfer syntax");
  }
  const bool storing = !bypass && node != nullptr;
  if (node != nullptr && node->tag != kPixelDataTag && !bypass) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%.4X,%.4X) Undefined attribute length encountered in message that "
          "should not be undefined",
          static_cast<int>(c->msgID), node->tag >> 16, node->tag & 0xFFFF);
  }
  if (c->nested && storing) {
    // The item carries encapsulated data: it follows the stream's syntax.
    object->transferSyntax = c->syntax;
    MsgObj* top = QVI_FindMsgObj(static_cast<int>(c->msgID));
    if (top == nullptr) return QV_INVALID_MESSAGE_ID;
    if (top->encapsulatedItems == nullptr) top->encapsulatedItems = QVI_ListNew();
    if (top->encapsulatedItems == nullptr ||
        QVI_ListAddTail(top->encapsulatedItems,
                        reinterpret_cast<void*>(static_cast<intptr_t>(object->id))) == nullptr) {
      return QV_SYSTEM_ERROR;
    }
  }
  // Memory keeps each item as a chunk; a callback or the temporary-file
  // store takes the items piece by piece (an undefined length counts as a
  // large value).
  bool toStore = false;
  int firstPiece = 1;
  if (storing) {
    const bool callbackHeld = node->storage == kStoredByCallback;
    QVI_FreeAttributeValues(object, node, callbackHeld ? 1 : 0, 0);
    if (!callbackHeld && object->largeDataStore != kStoredInMemory) {
      QVI_SetStorageKind(node, object);
    }
    toStore = node->storage != kStoredInMemory;
    node->decoderMark = kUndefinedLengthValueMark;
  }
  const SyntaxCodec& codec = codecFor(0, c->byteOrder);
  for (;;) {
    const unsigned char* bytes = nullptr;
    // The data may end between items (the delimiter missing: a warning); an
    // item header cut short is a value cut short, as inside a native value.
    int status = c->limit > c->streamOffset ? ensureData(c) : QV_NORMAL_COMPLETION;
    if (status == QV_NORMAL_COMPLETION) {
      status = QVI_GetStreamBytes(8, &bytes, c);
      if (status == QV_END_OF_DATA) status = QV_UNEXPECTED_END_OF_DATA;
    }
    if (status == QV_END_OF_DATA) {
      QVlog(QV_LOG_WARNING,
            "Msg ID (%d): Tag (%.4X,%.4X) End of file encountered before Sequence Delimiter "
            "encountered",
            static_cast<int>(c->msgID), node != nullptr ? node->tag >> 16 : 0,
            node != nullptr ? node->tag & 0xFFFF : 0);
      // The store hears that the value has ended.
      if (toStore) {
        return QVI_StoreValueData(object, node, nullptr, 0, firstPiece, 1, 0, kHostByteOrder, 0);
      }
      return QV_NORMAL_COMPLETION;
    }
    if (status != QV_NORMAL_COMPLETION) return status;
    unsigned char header[8];
    std::memcpy(header, bytes, 8);
    if (keepingRaw(c)) {
      status = QVI_KeepRawBytes(c, header, 8);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    const uint32_t tag = codec.readTag(header);
    const uint32_t length = codec.readU32(header + 4);
    if (tag == kSequenceDelimiterTag) {
      c->sequenceEnded = 1;
      if (!storing) return QV_NORMAL_COMPLETION;
      if (toStore) return storeItem(c, object, node, header, 0, true, &firstPiece);
      return readIntoChunks(c, node, 0, 1, 0, header, 8);
    }
    if (tag != kItemTag || length == kUndefinedLength) {
      QVlog(QV_LOG_ERROR,
            "Expecting Item Tag (FFFE,E000) or Sequence Delimiter (FFFE,E0DD) in stream, "
            "encountered Tag (%.4X,%.4X) at byte offset (0x%X). Error %d (%s)",
            tag >> 16, tag & 0xFFFF, static_cast<unsigned>(c->streamOffset - 8),
            QV_MISSING_DELIMITER, QV_Error_Message(QV_MISSING_DELIMITER));
      return QV_MISSING_DELIMITER;
    }
    if (!storing) {
      status = skipBytes(c, length);
    } else if (toStore) {
      status = storeItem(c, object, node, header, length, false, &firstPiece);
    } else {
      status = readIntoChunks(c, node, length, length, 0, header, 8);
    }
    if (status != QV_NORMAL_COMPLETION) return status;
  }
}

bool allBlanks(const unsigned char* text, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

// The text values of an attribute kept in memory go straight from the
// stream into their chunks, as QVI_ConvertToVR would store them: the first
// value replaces the old ones (one value only for UR and UT), an empty
// text is a NULL value, padding is removed as REMOVE_PADDING_CHARS says
// (leading blanks kept for LT, ST and UT) and the VR's check runs.  False
// (nothing done) for the values that setter keeps elsewhere: a value held
// by a callback or in the temporary files, or one that would go there.
bool storeTextInPlace(MsgObj* object, TagObj* node, int first, const unsigned char* text,
                      uint64_t length, int* status) {
  const int vr = node->vr;
  const bool oneValue = vr == UR || vr == UT;
  if (node->count == 0 || (node->length == 0 && (oneValue || vr == LT || vr == ST))) first = 1;
  if (node->storage != kStoredInMemory ||
      (first && static_cast<int64_t>(length) >= object->largeDataSize)) {
    return false;
  }
  if (oneValue && !first) {
    *status = QV_TOO_MANY_VALUES;
    return true;
  }
  if (first) QVI_FreeAttributeValues(object, node, 0, 0);
  if (length == 0) {
    ValueChunk* chunk = QVI_NewValueChunk(0);
    if (chunk == nullptr) {
      *status = QV_SYSTEM_ERROR;
      return true;
    }
    QVI_AppendChunk(node, chunk);
    node->count += 1;
    *status = QV_NORMAL_COMPLETION;
    return true;
  }
  const unsigned char* begin = text;
  const unsigned char* end = text + length;
  if (qv::core::boolSetting(BoolSetting::REMOVE_PADDING_CHARS) && !allBlanks(text, length)) {
    if (vr != LT && vr != ST && vr != UT) {
      while (*begin == ' ') ++begin;
    }
    while (end > begin && end[-1] == ' ') --end;
  }
  const auto kept = static_cast<uint64_t>(end - begin);
  const int check = QVI_ValidateValue(object, node, begin, static_cast<uint32_t>(kept));
  const int stored = QVI_AppendValue(object, node, begin, kept, 0, kHostByteOrder, 0, nullptr);
  *status = stored != QV_NORMAL_COMPLETION ? stored : check;
  return true;
}

// Stores one text value: the text ends at a NUL, an empty text is a NULL
// value.  The check's status (4027, 4035, 4045, 4094) comes back with the
// value stored.  Values kept elsewhere than memory take the set road.
int storeTextValue(MsgObj* object, TagObj* node, int first, const unsigned char* text,
                   uint64_t length) {
  if (const void* nul = std::memchr(text, 0, static_cast<std::size_t>(length))) {
    length = static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - text);
  }
  int status = QV_NORMAL_COMPLETION;
  if (storeTextInPlace(object, node, first, text, length, &status)) return status;
  // A value of the short kinds fits the stack: no heap block per value.
  constexpr uint64_t kStackText = 256;
  if (length < kStackText) {
    char value[kStackText];
    std::memcpy(value, text, static_cast<std::size_t>(length));
    value[length] = '\0';
    return QVI_ConvertToVR(first, object, node, String, value);
  }
  std::string value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  return QVI_ConvertToVR(first, object, node, String, value.c_str());
}

int storeText(StreamReadContext* c, MsgObj* object, TagObj* node, const unsigned char* text,
              uint64_t length) {
  const bool trimOne = qv::core::boolSetting(BoolSetting::REMOVE_SINGLE_TRAILING_SPACE);
  auto trimmed = [&](uint64_t n, const unsigned char* t) {
    return trimOne && n > 0 && t[n - 1] == ' ' && !allBlanks(t, n) ? n - 1 : n;
  };
  const int vr = node->vr;
  if (vr == LT || vr == ST || vr == UR || vr == UT) {
    return storeTextValue(object, node, 1, text, trimmed(length, text));
  }
  bool codeExtensions = false;
  if (vr == LO || vr == PN || vr == SH || vr == UC) {
    uint32_t sets = 0;
    if (QVI_GetCharacterSets(object, &sets, nullptr) == QV_NORMAL_COMPLETION) {
      codeExtensions = (sets & 0x10000) != 0 && sets != 0x90001;
    }
  }
  // Every value is stored, whatever its check says: a check's status
  // (4027, 4035, 4045, or 4094 when the character sets cannot be read)
  // comes back with the value stored, and the values after it follow.
  // The first status that is not a check's stops the run.
  int status = QV_NORMAL_COMPLETION;
  int first = 1;
  bool stopped = false;
  splitTextValues(text, length, codeExtensions, [&](const unsigned char* value, uint64_t n) {
    if (stopped) return;
    const int stored = storeTextValue(object, node, first, value, trimmed(n, value));
    first = 0;
    const bool checkStatus = stored == QV_INVALID_CHARS_IN_VALUE ||
                             stored == QV_INVALID_LENGTH_FOR_VR ||
                             stored == QV_INVALID_VALUE_FOR_VR || stored == QV_VALUE_TOO_LARGE;
    if (stored != QV_NORMAL_COMPLETION && (status == QV_NORMAL_COMPLETION || !checkStatus)) {
      status = stored;
    }
    if (stored != QV_NORMAL_COMPLETION && !checkStatus) stopped = true;
  });
  (void)c;
  return status;
}

}  // namespace

bool returnsToSingleByteSet(const unsigned char* text, uint64_t remaining,
                            uint64_t* sequenceLength) {
  // ESC ( B, ESC ( J, ESC ) I, ESC - A .. ESC - M, ESC - T: single-byte sets.
  *sequenceLength = 1;
  if (remaining < 3) return true;
  const unsigned char a = text[1], b = text[2];
  const bool single = (a == '(' && (b == 'B' || b == 'J')) || (a == ')' && b == 'I') ||
                      (a == '-' && (b == 'A' || b == 'B' || b == 'C' || b == 'D' || b == 'F' ||
                                    b == 'G' || b == 'H' || b == 'L' || b == 'M' || b == 'T'));
  if (single) *sequenceLength = 3;
  return single;
}

}  // namespace qv::streams

int QVI_KeepRawBytes(StreamReadContext* c, const void* data, uint64_t length) {
  if (length == 0) return QV_NORMAL_COMPLETION;
  if (c->rawCapacity - c->rawLength < length) {
    const uint64_t capacity = 2 * std::max(length, c->rawCapacity);
    void* grown = QVI_Realloc(capacity, c->rawBuffer);
    if (grown == nullptr) return QV_SYSTEM_ERROR;
    c->rawBuffer = static_cast<unsigned char*>(grown);
    c->rawCapacity = capacity;
  }
  std::memcpy(c->rawBuffer + c->rawLength, data, length);
  c->rawLength += length;
  return QV_NORMAL_COMPLETION;
}

int QVI_ReadValuePiece(MsgObj* object, TagObj* node, int vr, int first, StreamReadContext* c,
                       int* done, int bypass, uint32_t length, uint32_t* remaining) {
  using namespace qv::streams;
  if (first) {
    *remaining = length;
    c->sequenceEnded = 0;
  }
  int status;
  if (vr == SQ) {
    const int byteOrder = c->byteOrder, explicitVR = c->explicitVR;
    const int elementSyntax = c->elementSyntax;
    status = SQroutine(object, node, c, done, bypass, length, remaining);
    c->byteOrder = byteOrder;
    c->explicitVR = explicitVR;
    c->elementSyntax = elementSyntax;
    return status;
  }
  status = length == kUndefinedLength ? readUndefinedValue(c, object, node, bypass)
                                      : readDefinedValue(c, object, node, vr, bypass, length);
  if (status == QV_NORMAL_COMPLETION) {
    *remaining = 0;
    *done = 1;
  }
  return status;
}

int QVI_SkipValue(MsgObj* object, int vr, StreamReadContext* c, uint32_t length) {
  using namespace qv::streams;
  if (length == 0) return QV_NORMAL_COMPLETION;
  if (vr >= UN) {
    int done = 0;
    uint32_t remaining = 0;
    return QVI_ReadValuePiece(object, nullptr, vr, 1, c, &done, 1, length, &remaining);
  }
  if (length > static_cast<uint32_t>(INT_MAX)) return QV_VALUE_TOO_LARGE;
  return skipBytes(c, length);
}

int QVI_DecodeValue(MsgObj* object, TagObj* node, uint32_t length, uint32_t* unread,
                    StreamReadContext* c) {
  using namespace qv::streams;
  *unread = length;
  const bool raw = keepingRaw(c);
  const bool stopValue = c->stopBeforeStopValue && node->tag == c->stopTag;
  if (length == 0) {
    *unread = 0;
    if (raw) return QV_NORMAL_COMPLETION;
    return QVI_SetNullValue(object, node->tag, 1);
  }
  const int vr = node->vr;
  if (vr < UN) {
    // Pixel data of defined length is refused in an encapsulated syntax
    // whatever VR the stream gives it, as for OB and OW.
    if (node->tag == kPixelDataTag && !c->nested && c->encapsulated && !raw) {
      logAt(QV_LOG_ERROR, c, node,
            "Defined length pixel data encountered in encapsulated transfer syntax",
            QV_INVALID_VALUE_FOR_VR);
      return QV_INVALID_VALUE_FOR_VR;
    }
    if (length > static_cast<uint32_t>(INT_MAX)) return QV_VALUE_TOO_LARGE;
    ValueBytes bytes;
    const int status = bytes.read(c, length);
    if (status != QV_NORMAL_COMPLETION) return status;
    *unread = 0;
    if (raw || stopValue) return QV_NORMAL_COMPLETION;
    if (isTextVR(vr)) return storeText(c, object, node, bytes.data(), bytes.length());
    // Binary values go to the host's byte order; AT always has its halves
    // put in place.
    const int swap = vr == AT || c->byteOrder != kHostByteOrder ? 1 : 0;
    const int stored =
        QVI_StoreValueData(object, node, bytes.data(), bytes.length(), 1, 1, swap, c->byteOrder, 0);
    return stored == QV_SYSTEM_ERROR ? QV_SYSTEM_ERROR : QV_NORMAL_COMPLETION;
  }

  if (c->application != nullptr) QVI_ApplyCallbacksToAttribute(c->application, object, node);
  const uint32_t minimum = qv::core::longSetting(qv::core::LongSetting::CALLBACK_MIN_DATA_SIZE);
  if (node->storage == kStoredByCallback && length < minimum) node->storage = kStoredInMemory;
  const bool callbackHeld = node->storage == kStoredByCallback;
  const bool calculate = qv::core::boolSetting(BoolSetting::CALCULATE_DEFINED_LENGTH_FOR_CB);
  const bool bypassed = c->bypassCallbackValues != 0 || stopValue;
  if (callbackHeld && !raw && !(calculate && length == kUndefinedLength)) {
    uint64_t offset = c->valueOffset;
    node->readerOffset = static_cast<uint32_t>(offset);
    const int status = QVI_CallCallbackOf(
        object, node, bypassed ? QV_CALLBACK_VALUE_POSITION_IN_PLACE : QV_CALLBACK_VALUE_POSITION,
        &offset, length);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  const int bypass = raw || (callbackHeld && c->bypassCallbackValues) ? 1 : 0;
  if (!c->nested && stopValue) {
    node->count = 1;
    node->length = length;
    return QV_NORMAL_COMPLETION;
  }
  int done = 0;
  uint32_t remaining = length;
  const uint64_t start = c->streamOffset;
  const int status = QVI_ReadValuePiece(object, node, vr, 1, c, &done, bypass, length, &remaining);
  const uint64_t read = c->streamOffset - start;
  if (status != QV_NORMAL_COMPLETION) {
    // A value read in pieces that fails leaves the stream position unsound
    // (whatever the count says): the run cannot go on after it.
    *unread =
        length != kUndefinedLength && read < length ? length - static_cast<uint32_t>(read) : 1;
    return status;
  }
  *unread = 0;
  if (callbackHeld && calculate && length == kUndefinedLength && !raw) {
    uint64_t offset = c->valueOffset;
    const int notice = QVI_CallCallbackOf(
        object, node, bypassed ? QV_CALLBACK_VALUE_POSITION_IN_PLACE : QV_CALLBACK_VALUE_POSITION,
        &offset, static_cast<uint32_t>(read));
    if (notice != QV_NORMAL_COMPLETION) return notice;
  }
  if (bypass && callbackHeld) {
    node->count = 1;
    node->length = length;
  }
  return QV_NORMAL_COMPLETION;
}

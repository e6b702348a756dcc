// Value fields: text values with their separators and pad, binary values in
// the stream's byte order, OB..OF and UN values piece by piece (large pieces
// passed straight through unless they need a byte swap), and values that an
// application callback supplies, checked against their announced length.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/memory.h"
#include "dicomdir/dicomdir.h"
#include "objects/byte_order.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/temp_file_store.h"
#include "qv3msg.h"
#include "streams/encoder_internal.h"
#include "streams/streams.h"

namespace qv::streams {

namespace {

// Element size of a value whose bytes are reversed in this byte order (0:
// taken as they are).
int swapSize(int vr, int byteOrder) {
  return byteOrder == kHostByteOrder ? 0 : QVI_OtherElementSize(vr);
}

uint32_t largeDataSize() {
  const int size = qv::core::intSetting(qv::core::IntSetting::LARGE_DATA_SIZE);
  return size > 0 ? static_cast<uint32_t>(size) : 200;
}

// Writes whole elements converted to the stream's byte order into the
// buffer (QVI_ByteSwapCopy also rearranges AT in little endian).  The bytes
// of an element begun in an earlier piece wait in `partial`.
int writeElements(StreamWriteContext* c, int vr, uint32_t size, const unsigned char* data,
                  uint64_t length, PartialElement* partial) {
  if (partial->count > 0) {
    const uint64_t take = std::min<uint64_t>(size - partial->count, length);
    std::memcpy(partial->bytes + partial->count, data, take);
    partial->count += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    if (partial->count < size) return QV_NORMAL_COMPLETION;
    int status = ensureFree(c, size);
    if (status != QV_NORMAL_COMPLETION) return status;
    status = QVI_ByteSwapCopy(vr, partial->bytes, c->outBuffer + c->fill, size, c->byteOrder);
    if (status != QV_NORMAL_COMPLETION) return status;
    c->fill += size;
    c->bytesWritten += size;
    partial->count = 0;
  }
  while (length >= size) {
    if (c->capacity - c->fill < 2 * size) {
      const int status = QVI_FlushStreamBuffer(c, nullptr, 0, 0, 0);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    const uint64_t room = (c->capacity - c->fill) / size;
    const uint64_t elements = std::min<uint64_t>(room, length / size);
    const uint64_t bytes = elements * size;
    const int status = QVI_ByteSwapCopy(vr, data, c->outBuffer + c->fill, bytes, c->byteOrder);
    if (status != QV_NORMAL_COMPLETION) return status;
    c->fill += static_cast<uint32_t>(bytes);
    c->bytesWritten += bytes;
    data += bytes;
    length -= bytes;
  }
  if (length > 0) {
    std::memcpy(partial->bytes, data, length);
    partial->count = static_cast<uint32_t>(length);
  }
  return QV_NORMAL_COMPLETION;
}

void logTagFailure(const MsgObj* object, const TagObj* node, const char* text, int status) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)",
        static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF, text, status,
        QV_Error_Message(status));
}

// Walks the values of an attribute: memory chunks in place, file-stored
// values read back one at a time.  `visit` gets (data, length, index).
template <class Visit>
int forEachValue(MsgObj* object, TagObj* node, Visit visit) {
  if (node->storage == kStoredInTempFile) {
    for (int number = 1;; ++number) {
      ValueChunk* chunk = nullptr;
      const int read = QVI_ReadTempValue(object, node, &chunk, number);
      if (read == QV_NO_MORE_VALUES) return QV_NORMAL_COMPLETION;
      if (read != QV_NORMAL_COMPLETION) return read;
      const int status = visit(chunk != nullptr ? chunk->data : nullptr,
                               chunk != nullptr ? chunk->length : 0, number - 1);
      QVI_Free(chunk);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  int index = 0;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next, ++index) {
    const int status = visit(chunk->data, chunk->length, index);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

bool isDirectoryOffsetTag(uint32_t tag) {
  return tag == 0x00041200 || tag == 0x00041202 || tag == 0x00041400 || tag == 0x00041420 ||
         tag == 0x00041504;
}

}  // namespace

int writeTextValue(StreamWriteContext* c, MsgObj* object, TagObj* node, const ElementPlan& plan) {
  const bool separated = node->vr != UR && node->vr != UT;
  int status =
      forEachValue(object, node, [&](const unsigned char* data, uint64_t length, int index) -> int {
        if (index > 0 && separated) {
          const char backslash = '\\';
          const int put = putBytes(c, &backslash, 1);
          if (put != QV_NORMAL_COMPLETION) return put;
        }
        return data != nullptr && length > 0 ? putBytes(c, data, length) : QV_NORMAL_COMPLETION;
      });
  if (status == QV_NORMAL_COMPLETION && plan.padDue) status = putBytes(c, &plan.padByte, 1);
  return status;
}

int writeBinaryValue(StreamWriteContext* c, MsgObj* object, TagObj* node) {
  const int vr = node->vr;
  const int size = QVI_ElementSize(vr);
  if (size <= 0) return QV_SYSTEM_ERROR;
  PartialElement partial;
  const bool offsets =
      c->offsetTable != nullptr && (vr == UL || vr == SL) && isDirectoryOffsetTag(node->tag);
  int status =
      forEachValue(object, node, [&](const unsigned char* data, uint64_t length, int) -> int {
        if (data == nullptr || length == 0) return QV_NORMAL_COMPLETION;
        if (!offsets) {
          return writeElements(c, vr, static_cast<uint32_t>(size), data, length, &partial);
        }
        // DICOMDIR record offsets: item identifiers become byte offsets.
        for (uint64_t at = 0; at + 4 <= length; at += 4) {
          uint32_t value = 0;
          std::memcpy(&value, data + at, 4);
          // An ID that names no record of the directory has no offset to
          // write: the write fails rather than leave a link to nowhere.
          uint32_t offset = 0;
          const int found = FindOffset(c, value, &offset);
          if (found != QV_NORMAL_COMPLETION) {
            logTagFailure(object, node, "Record link names no directory record", found);
            return found;
          }
          value = offset;
          const int put =
              writeElements(c, vr, 4, reinterpret_cast<unsigned char*>(&value), 4, &partial);
          if (put != QV_NORMAL_COMPLETION) return put;
        }
        return QV_NORMAL_COMPLETION;
      });
  // A stored length that is no whole number of elements: its last bytes go
  // out as they are, so that the field keeps the length announced.
  if (status == QV_NORMAL_COMPLETION && partial.count > 0) {
    status = putBytes(c, partial.bytes, partial.count);
  }
  return status;
}

}  // namespace qv::streams

int QVI_WriteValuePiece(StreamWriteContext* c, MsgObj* object, TagObj* node, const void* data,
                        uint32_t length, uint64_t* remaining, PartialElement* partial) {
  using namespace qv::streams;
  if (length > *remaining) {
    logTagFailure(object, node, "Value piece runs past the value's length", QV_SYSTEM_ERROR);
    return QV_SYSTEM_ERROR;
  }
  *remaining -= length;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const int size = swapSize(c->valueVR, c->byteOrder);
  if (size != 0) {
    // Swapped values never pass straight through.
    return writeElements(c, c->valueVR, static_cast<uint32_t>(size), bytes, length, partial);
  }
  if (length >= largeDataSize() || length > c->capacity - c->fill) {
    const uint32_t pending =
        *remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(*remaining);
    return QVI_FlushStreamBuffer(c, bytes, length, pending, 0);
  }
  std::memcpy(c->outBuffer + c->fill, bytes, length);
  c->fill += length;
  c->bytesWritten += length;
  if (c->fill == c->capacity) return QVI_FlushStreamBuffer(c, nullptr, 0, 0, 0);
  return QV_NORMAL_COMPLETION;
}

int QVI_WriteStoredValuePieces(StreamWriteContext* c, MsgObj* object, TagObj* node) {
  using namespace qv::streams;
  uint64_t remaining = node->length;
  PartialElement partial;
  const int status =
      forEachValue(object, node, [&](const unsigned char* data, uint64_t length, int) -> int {
        // A NULL value ends the value.
        if (data == nullptr || length == 0) return QV_NULL_VALUE;
        while (length > 0) {
          const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, 0x7FFFFFFFu));
          const int written =
              QVI_WriteValuePiece(c, object, node, data, piece, &remaining, &partial);
          if (written != QV_NORMAL_COMPLETION) return written;
          data += piece;
          length -= piece;
        }
        return QV_NORMAL_COMPLETION;
      });
  if (status != QV_NORMAL_COMPLETION && status != QV_NULL_VALUE) return status;
  if (remaining != 0 || partial.count != 0) {
    logTagFailure(object, node, "Stored value pieces do not add up to the value's length",
                  QV_SYSTEM_ERROR);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_WriteCallbackValue(StreamWriteContext* c, MsgObj* object, TagObj* node) {
  using namespace qv::streams;
  // Undefined length: encapsulated pixel data, whose items the callback
  // supplies; every other length is checked against what arrives.
  const bool undefinedLength = node->length == kUndefinedLength;
  uint64_t remaining = undefinedLength ? 0 : node->length;
  PartialElement partial;
  int first = 1;
  int last = 0;
  while (!last) {
    uint32_t length = 0;
    void* data = nullptr;
    int lastFlag = 0;
    const int result = QVI_CallValueCallback(object, node, QV_CALLBACK_GIVE_DATA, &length, &data,
                                             first, &lastFlag);
    first = 0;
    if (result != QV_NORMAL_COMPLETION) {
      logTagFailure(object, node, "Registered Callback failed", QV_CALLBACK_CANNOT_COMPLY);
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (length > static_cast<uint32_t>(INT_MAX)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback returned length (%lu) > INT_MAX. "
            "Error %d (%s)",
            static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
            static_cast<unsigned long>(length), QV_CALLBACK_CANNOT_COMPLY,
            QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (length > 0) {
      if (data == nullptr) {
        logTagFailure(object, node, "Registered Callback returned no data",
                      QV_CALLBACK_CANNOT_COMPLY);
        return QV_CALLBACK_CANNOT_COMPLY;
      }
      if (undefinedLength) {
        remaining = length;
      } else if (length > remaining) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback supplying more data than its "
              "length (%lu), %lu bytes too many. Error %d (%s)",
              static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
              static_cast<unsigned long>(node->length),
              static_cast<unsigned long>(length - remaining), QV_CALLBACK_CANNOT_COMPLY,
              QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
        return QV_CALLBACK_CANNOT_COMPLY;
      }
      const int written = QVI_WriteValuePiece(c, object, node, data, length, &remaining, &partial);
      if (written != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Failed to write data (%lu bytes). Error %d (%s)",
              static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
              static_cast<unsigned long>(length), written, QV_Error_Message(written));
        return written;
      }
    }
    last = lastFlag;
  }
  if (!undefinedLength && remaining != 0) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback not supplying enough data, still "
          "need %lu bytes. Error %d (%s)",
          static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
          static_cast<unsigned long>(remaining), QV_TOO_FEW_VALUES,
          QV_Error_Message(QV_TOO_FEW_VALUES));
    return QV_TOO_FEW_VALUES;
  }
  if (partial.count != 0) {
    // An element left incomplete: the length was checked to be a whole
    // number of elements, so this cannot be reached with a defined length.
    return QVI_FlushStreamBuffer(c, partial.bytes, partial.count, 0, 0);
  }
  return QV_NORMAL_COMPLETION;
}

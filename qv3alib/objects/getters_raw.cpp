// The getters of counts, lengths and raw values: QV_Get_Value_Count,
// QV_Get_Value_Length, QV_Get_Value_To_Buffer and QV_Get_Value_To_Function.
// They walk cursors of their own and leave the attribute's cursor alone.
#include <algorithm>
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/temp_file_store.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace {

using qv::dictionary::isWholeValueVR;

// Receivers take lengths as int, so no single piece handed on may exceed this.
constexpr uint64_t kLargestPieceBytes = 2147483647;  // INT_MAX
// The largest length a uint32_t result can report.
constexpr uint64_t kLargestLength = 0xFFFFFFFF;

// A piece of a value handed on to a receiver: (data, length, first, last)
// -> 1 to go on.
template <class Receiver>
int deliverCallbackValue(MsgObj* object, TagObj* node, Receiver receive) {
  const auto id = static_cast<int>(object->id);
  uint32_t total = 0;
  // The callback's total length bounds everything it hands over; a zero total is an empty value.
  if (QVI_GetCallbackLength(object, node, &total) != QV_NORMAL_COMPLETION) {
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  if (total == 0) return QV_EMPTY_VALUE;
  uint64_t delivered = 0;
  for (bool first = true;; first = false) {
    uint32_t length = 0;
    void* data = nullptr;
    int last = 0;
    const int status = QVI_CallValueCallback(object, node, QV_CALLBACK_GIVE_DATA, &length, &data,
                                             first ? 1 : 0, &last);
    // A piece of bytes without a place to read them from is a failure too.
    if (status != QV_NORMAL_COMPLETION || (data == nullptr && length > 0)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback function failed. Error %d (%s)", id,
            node->tag >> 16, node->tag & 0xFFFF, QV_CALLBACK_CANNOT_COMPLY,
            QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (length > kLargestPieceBytes) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to pass length to Registered Callback, callback "
            "returned length (%lu) > INT_MAX. Error %d (%s)",
            id, node->tag >> 16, node->tag & 0xFFFF, static_cast<unsigned long>(length),
            QV_CALLBACK_CANNOT_COMPLY, QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    // The value ends at the length the callback gave, whatever it hands over.
    bool isLast = last != 0;
    // With a total of 10, 6 bytes delivered and a piece of 8, only 4 bytes go on and that piece is
    // marked last.
    const uint64_t remaining = total - delivered;
    if (length >= remaining) {
      length = static_cast<uint32_t>(remaining);
      isLast = true;
    }
    delivered += length;
    if (receive(data, length, first, isLast) != QV_NORMAL_COMPLETION) {
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (isLast) return QV_NORMAL_COMPLETION;
  }
}

// Every piece of a stored value, one after another, whatever the count
// says: memory chunks in order (the decoder keeps one value in as many
// chunks as its frames or items), or the records of the temporary-file
// store.  A piece with NULL data is a NULL value.
class PieceWalk {
 public:
  PieceWalk(MsgObj* object, TagObj* node) : object_(object), node_(node) {
    // For the temporary-file store, the record count is taken once, when the walk is made;
    // atLast() compares against it.
    if (node->storage == kStoredInTempFile) records_ = QVI_TempValueCount(node, object);
  }
  PieceWalk(const PieceWalk&) = delete;
  PieceWalk& operator=(const PieceWalk&) = delete;
  // Frees any piece a temporary-file read handed over.
  ~PieceWalk() { QVI_Free(owned_); }

  // Moves to the next piece.  QV_NO_MORE_VALUES after the last one; the
  // store's status for a failed read.
  int next(const unsigned char** data, uint64_t* length) {
    // Pieces are numbered from 1, as the temporary-file store reads them.
    ++number_;
    if (node_->storage == kStoredInTempFile) {
      return QVI_ReadTempPiece(object_, node_, number_, &owned_, data, length);
    }
    // A piece owned from an earlier read is freed before walking the memory chunks.
    QVI_Free(owned_);
    owned_ = nullptr;
    *data = nullptr;
    *length = 0;
    // The first call starts at the head; each later call follows next, and stays at the end once
    // it is reached.
    chunk_ = number_ == 1 ? node_->head : (chunk_ != nullptr ? chunk_->next : nullptr);
    if (chunk_ == nullptr) return QV_NO_MORE_VALUES;
    *data = chunk_->data;
    *length = chunk_->length;
    return QV_NORMAL_COMPLETION;
  }
  // Whether the piece last reached is the value's last one.
  bool atLast() const {
    if (node_->storage == kStoredInTempFile) return number_ >= records_;
    return chunk_ == nullptr || chunk_->next == nullptr;
  }

 private:
  MsgObj* object_;
  TagObj* node_;
  int number_ = 0;
  int records_ = 0;
  ValueChunk* chunk_ = nullptr;
  ValueChunk* owned_ = nullptr;
};

void logIncompatibleVR(const MsgObj* object, const TagObj* node) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Incompatible VR. Error %d (%s)",
        static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF, QV_INCOMPATIBLE_VR,
        QV_Error_Message(QV_INCOMPATIBLE_VR));
}

void warnLengthTooLarge() {
  QVlog(QV_LOG_WARNING,
        "Length of attribute is larger than what can be contained in unsigned long!");
}

}  // namespace

namespace qv::dictionary {

// Copies the value's pieces into buffer one after another, with *length as the running total. With
// cutToFit, a piece is copied as far as it fits; capacity 5 and pieces of 3 and 4 copy 5 bytes and
// return QV_BUFFER_TOO_SMALL. Without it, a piece that does not fit is not copied, and *length is
// set to that piece's length.
int copyWholeValue(MsgObj* object, TagObj* node, unsigned char* buffer, uint64_t capacity,
                   uint64_t* length, bool cutToFit) {
  *length = 0;
  uint64_t left = capacity;
  // Appends one piece: all of it, or with cutToFit what fits.
  auto append = [&](const unsigned char* data, uint64_t pieceLength) -> int {
    if (data == nullptr || pieceLength == 0) return QV_NORMAL_COMPLETION;
    if (cutToFit) {
      const uint64_t taken = std::min(pieceLength, left);
      std::memcpy(buffer + *length, data, taken);
      *length += taken;
      left -= taken;
      return taken == pieceLength ? QV_NORMAL_COMPLETION : QV_BUFFER_TOO_SMALL;
    }
    if (pieceLength > kLargestPieceBytes || pieceLength > left) {
      if (pieceLength <= kLargestPieceBytes) *length = pieceLength;
      return QV_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer + *length, data, pieceLength);
    *length += pieceLength;
    left -= pieceLength;
    return QV_NORMAL_COMPLETION;
  };

  return forEachValuePiece(object, node, append);
}

int forEachValuePiece(MsgObj* object, TagObj* node, const ValuePieceReceiver& receive) {
  if (node->storage == kStoredByCallback) {
    // The receiver's own failure takes precedence over the status from the callback delivery.
    int received = QV_NORMAL_COMPLETION;
    const int status =
        deliverCallbackValue(object, node, [&](const void* data, uint32_t n, bool, bool) {
          received = receive(static_cast<const unsigned char*>(data), n);
          return received;
        });
    return received != QV_NORMAL_COMPLETION ? received : status;
  }
  PieceWalk walk(object, node);
  for (;;) {
    const unsigned char* data = nullptr;
    uint64_t pieceLength = 0;
    const int read = walk.next(&data, &pieceLength);
    if (read == QV_NO_MORE_VALUES) return QV_NORMAL_COMPLETION;
    // A record that cannot be read is skipped and the walk goes on to the next one.
    if (read != QV_NORMAL_COMPLETION) continue;  // a record that cannot be read adds nothing
    const int status = receive(data, pieceLength);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
}

}  // namespace qv::dictionary

extern "C" QV_EXPORT StatusCode QV_Get_Value_Count(int messageId, uint32_t tag, int* count) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (count == nullptr) return QV_NULL_POINTER_PARAMETER;
  *count = 0;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  return QVI_GetValueCount(node, count);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Value_Length(int messageId, uint32_t tag, int valueNumber,
                                                    uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (length == nullptr) return QV_NULL_POINTER_PARAMETER;
  *length = 0;
  if (valueNumber < 1) return QV_INVALID_VALUE_NUMBER;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;

  // A callback-supplied value reports its one total length, whatever the value number.
  if (node->storage == kStoredByCallback) {
    uint32_t told = 0;
    if (QVI_GetCallbackLength(object, node, &told) != QV_NORMAL_COMPLETION) {
      return QV_CALLBACK_CANNOT_COMPLY;
    }
    if (told == 0) return QV_EMPTY_VALUE;
    *length = told;
    return QV_NORMAL_COMPLETION;
  }

  int count = 0;
  const int counted = QVI_GetValueCount(node, &count);
  if (counted != QV_NORMAL_COMPLETION) return counted;
  if (valueNumber > count) return QV_INVALID_VALUE_NUMBER;
  if (node->length == 0) return QV_NULL_VALUE;  // several values, all NULL

  // These VRs form one value, so the value number is checked only against the count and the total
  // length is reported.
  if (isWholeValueVR(node->vr)) {
    if (node->length > kLargestLength) {
      warnLengthTooLarge();
      return QV_VALUE_OUT_OF_RANGE;
    }
    *length = static_cast<uint32_t>(node->length);
    return QV_NORMAL_COMPLETION;
  }

  // A cursor of its own, so the attribute's cursor is not moved.
  ValueCursor cursor{};
  if (QVI_SetNthAccessed(node, &cursor, valueNumber) != QV_NORMAL_COMPLETION) {
    return QV_INVALID_VALUE_NUMBER;
  }
  ValueChunk* chunk = nullptr;
  int freeFlag = 0;
  const int fetched = isPackedBinaryVR(node->vr)
                          ? QVI_GetBinaryElement(object, node, &chunk, &freeFlag, &cursor)
                          : QVI_GetValue(object, node, &chunk, &freeFlag, &cursor);
  if (fetched != QV_NORMAL_COMPLETION) {
    if (freeFlag) QVI_Free(chunk);
    // Running out of values means the number asked for does not exist.
    return fetched == QV_NO_MORE_VALUES ? QV_INVALID_VALUE_NUMBER : fetched;
  }
  // For SQ, the node's count is reported instead of a chunk length.
  const uint64_t pieceLength =
      node->vr == SQ ? static_cast<uint64_t>(node->count) : (chunk != nullptr ? chunk->length : 0);
  if (freeFlag) QVI_Free(chunk);
  if (pieceLength > kLargestLength) {
    warnLengthTooLarge();
    return QV_VALUE_OUT_OF_RANGE;
  }
  *length = static_cast<uint32_t>(pieceLength);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Value_To_Buffer(int messageId, uint32_t tag,
                                                       size_t bufferSize, void* buffer,
                                                       uint32_t* length) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr || length == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // Only whole-value VRs can be copied to a buffer; other VRs are refused before any output is
  // written.
  if (!isWholeValueVR(node->vr)) {
    logIncompatibleVR(object, node);
    return QV_INCOMPATIBLE_VR;
  }
  *length = 0;
  // A zero length that is not from a callback is empty with no values, or NULL otherwise; a NULL
  // value leaves a zero first byte when the buffer has room.
  if (node->length == 0 && node->storage != kStoredByCallback) {
    if (node->count == 0) return QV_EMPTY_VALUE;
    if (bufferSize > 0) static_cast<unsigned char*>(buffer)[0] = 0;
    return QV_NULL_VALUE;
  }
  uint64_t written = 0;
  // Whole pieces only: a piece that does not fit stops the copy and returns QV_BUFFER_TOO_SMALL.
  const int status = qv::dictionary::copyWholeValue(
      object, node, static_cast<unsigned char*>(buffer), bufferSize, &written, false);
  if (written > kLargestLength) return QV_VALUE_OUT_OF_RANGE;
  *length = static_cast<uint32_t>(written);
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Value_To_Function(int messageId, uint32_t tag,
                                                         void* userInfo,
                                                         ValueReceiveFunction function) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  const int found = QVI_GetMessageAttribute(messageId, tag, &object, &node);
  if (found != QV_NORMAL_COMPLETION) return found;
  // The lookup is checked first, so a bad message or tag is reported before a NULL function.
  if (function == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!isWholeValueVR(node->vr) && !isPackedBinaryVR(node->vr)) return QV_INCOMPATIBLE_VR;

  auto send = [&](const void* data, uint64_t pieceLength, bool first, bool last) {
    return function(messageId, tag, userInfo, static_cast<uint32_t>(pieceLength),
                    const_cast<void*>(data), first ? 1 : 0, last ? 1 : 0);
  };
  if (node->storage == kStoredByCallback) {
    return deliverCallbackValue(object, node, [&](const void* data, uint32_t n, bool f, bool l) {
      return send(data, n, f, l);
    });
  }
  if (node->length == 0) return node->count == 0 ? QV_EMPTY_VALUE : QV_NULL_VALUE;

  // Packed runs go over as they lie; other values piece by piece.  A piece
  // too long for the receiver's length is handed over in slices.
  uint64_t delivered = 0;
  bool first = true;
  bool lastSent = false;
  // Hands a piece on in slices of at most INT_MAX bytes, with last only on the slice that ends the
  // piece. A piece of 3,000,000,000 bytes goes as 2,147,483,647 then 852,516,353, and only the
  // second can be last, when the piece is last or the total reaches the node's length.
  auto deliverPiece = [&](const unsigned char* data, uint64_t pieceLength, bool lastPiece) {
    uint64_t offset = 0;
    do {
      const uint64_t slice = std::min(pieceLength - offset, kLargestPieceBytes);
      offset += slice;
      delivered += slice;
      const bool last = offset == pieceLength && (lastPiece || delivered >= node->length);
      if (send(data != nullptr ? data + offset - slice : nullptr, slice, first, last) !=
          QV_NORMAL_COMPLETION) {
        return QV_CALLBACK_CANNOT_COMPLY;
      }
      first = false;
      lastSent = last;
    } while (offset < pieceLength);
    return QV_NORMAL_COMPLETION;
  };
  if (isPackedBinaryVR(node->vr)) {
    // Packed chunks go straight from the memory list, in order; the last chunk's last slice ends
    // the value.
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
      const int status = deliverPiece(chunk->data, chunk->length, chunk->next == nullptr);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    return QV_NORMAL_COMPLETION;
  }
  PieceWalk walk(object, node);
  for (;;) {
    const unsigned char* data = nullptr;
    uint64_t pieceLength = 0;
    const int read = walk.next(&data, &pieceLength);
    if (read == QV_NO_MORE_VALUES) break;
    // A record that cannot be read ends the delivery as an empty value.
    if (read != QV_NORMAL_COMPLETION) return QV_EMPTY_VALUE;
    // NULL pieces (between the pieces of a value) carry nothing.
    if (data == nullptr || pieceLength == 0) continue;
    const int status = deliverPiece(data, pieceLength, walk.atLast());
    if (status != QV_NORMAL_COMPLETION) return status;
    // Once the last flag went out, any pieces left are not sent.
    if (lastSent) return QV_NORMAL_COMPLETION;
  }
  // No piece carried data, so nothing reached the receiver.
  if (first) return QV_EMPTY_VALUE;
  // The receiver always hears of the end.
  if (!lastSent && send(nullptr, 0, false, true) != QV_NORMAL_COMPLETION) {
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

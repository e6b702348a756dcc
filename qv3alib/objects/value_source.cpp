// Pieces of a value from a position on, from memory, the temporary-file
// store or a value callback.
#include "objects/value_source.h"

#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/callbacks.h"
#include "objects/temp_file_store.h"
#include "qv3msg.h"

namespace qv::objects {

namespace {

// The largest piece one value callback reply may hand over. nextFromCallback refuses any larger
// reply with QV_CALLBACK_CANNOT_COMPLY.
constexpr uint64_t kLargestPieceBytes = 2147483647;  // INT_MAX

// Logs QV_CALLBACK_CANNOT_COMPLY for the attribute. The tag is printed as its high 16 bits and its
// low 16 bits, so 0x00100020 shows as (0010,0020).
void logCallbackFailure(const MsgObj* object, const TagObj* node) {
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback function failed. Error %d (%s)",
        static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF,
        QV_CALLBACK_CANNOT_COMPLY, QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
}

}  // namespace

// Frees the last piece that QVI_ReadTempPiece read back into owned_. Memory pieces are handed out
// in place and are never held here.
ValueSource::~ValueSource() {
  QVI_Free(owned_);
}

// A callback-held value takes its length from the callback, asked with first = 1. A stored value
// takes the node's total. With no bytes, a stored value is QV_EMPTY_VALUE when it has no values at
// all, and QV_NULL_VALUE when it has values of zero length (count 1, length 0).
int ValueSource::open() {
  if (node_->storage == kStoredByCallback) {
    uint32_t told = 0;
    int last = 1;
    const int status =
        QVI_CallValueCallback(object_, node_, QV_CALLBACK_GIVE_LENGTH, &told, nullptr, 1, &last);
    if (status == QV_NO_CALLBACK) return QV_NO_CALLBACK;
    if (status != QV_NORMAL_COMPLETION) return QV_CALLBACK_CANNOT_COMPLY;
    if (told == 0) return QV_EMPTY_VALUE;
    length_ = told;
    return QV_NORMAL_COMPLETION;
  }
  if (node_->length == 0) return node_->count == 0 ? QV_EMPTY_VALUE : QV_NULL_VALUE;
  length_ = node_->length;
  return QV_NORMAL_COMPLETION;
}

// Only the temporary-file store is counted here; memory storage gives 0, and nextStored asks for
// the count only for the temporary-file store.
int ValueSource::pieceCount() const {
  if (node_->storage != kStoredInTempFile) return 0;
  return QVI_TempValueCount(node_, object_);
}

// Looks up the length recorded for piece `number` in the file's value list, which counts from 0,
// so piece 1 is entry 0. Gives 0 when there is no file, no list or no such entry.
uint64_t ValueSource::pieceLengthWithoutReading(int number) {
  const FileObj* file = QVI_FindFileObj(node_, object_);
  if (file == nullptr || file->values == nullptr) return 0;
  const CNode* position = QVI_ListFindIndex(file->values, number - 1);
  return position != nullptr ? static_cast<const FileValueObj*>(position->data)->length : 0;
}

// Clears all read state. The hint is used only when it names a piece (number above 0) that starts
// at or before the offset. For example, a hint at 4096 is kept for offset 10000 but ignored for
// offset 100, which then walks from piece 1.
int ValueSource::seek(uint64_t offset, const PiecePosition* hint) {
  offset_ = offset;
  started_ = false;
  callbackEnded_ = false;
  position_ = PiecePosition{};
  if (hint != nullptr && hint->pieceNumber > 0 && hint->pieceStart <= offset) position_ = *hint;
  return QV_NORMAL_COMPLETION;
}

// A temporary-file piece is read back into owned_, replacing the one read before. A memory piece
// is found from the cached position: piece 1 is the head, then the cached chunk itself, then the
// chunk after it. Only other numbers walk from the head, so reading in order costs one step per
// piece.
int ValueSource::readPiece(int number, const unsigned char** data, uint64_t* length) {
  if (node_->storage == kStoredInTempFile) {
    return QVI_ReadTempPiece(object_, node_, number, &owned_, data, length);
  }
  QVI_Free(owned_);
  owned_ = nullptr;
  *data = nullptr;
  *length = 0;
  ValueChunk* chunk = nullptr;
  if (number == 1) {
    chunk = node_->head;
  } else if (position_.chunk != nullptr && position_.pieceNumber == number) {
    chunk = position_.chunk;
  } else if (position_.chunk != nullptr && position_.pieceNumber == number - 1) {
    chunk = position_.chunk->next;
  } else {
    chunk = node_->head;
    for (int i = 1; i < number && chunk != nullptr; ++i) chunk = chunk->next;
  }
  // The chunk list ended before piece `number`.
  if (chunk == nullptr) return QV_NO_MORE_VALUES;
  position_.chunk = chunk;
  *data = chunk->data;
  *length = chunk->length;
  return QV_NORMAL_COMPLETION;
}

int ValueSource::nextStored(const unsigned char** data, uint64_t* length, bool* last) {
  // The first call walks from the hint (or the first piece) to the piece
  // that holds the position; pieces of the temporary-file store are skipped
  // by their recorded lengths without reading them back.
  int number = position_.pieceNumber;
  // Without a hint or an earlier piece, the walk starts at piece 1, byte 0.
  uint64_t start = position_.pieceStart;
  if (number == 0) {
    number = 1;
    start = 0;
  } else if (started_) {
    // The piece handed out last ended where the position now stands.
    ++number;
    start = offset_;
  }
  for (;;) {
    // Before the first piece is handed out, temporary-file pieces that end at or before the
    // position are skipped by length alone. The second test keeps the piece that reaches the end
    // of the value from being skipped. For example, with pieces of 40 and 60 bytes and offset 40,
    // piece 1 is skipped and piece 2 is read.
    if (node_->storage == kStoredInTempFile && !started_) {
      if (number > pieceCount()) return QV_NO_MORE_VALUES;
      const uint64_t pieceLength = pieceLengthWithoutReading(number);
      if (start + pieceLength <= offset_ && start + pieceLength < length_) {
        start += pieceLength;
        ++number;
        continue;
      }
    }
    const unsigned char* bytes = nullptr;
    uint64_t pieceLength = 0;
    const int status = readPiece(number, &bytes, &pieceLength);
    if (status != QV_NORMAL_COMPLETION) return status;
    position_.pieceNumber = number;
    position_.pieceStart = start;
    // A memory piece, or a piece after the hint, that still ends before the position is passed
    // over. Reaching the value's length means the position lies past the end.
    if (start + pieceLength <= offset_) {
      start += pieceLength;
      ++number;
      if (start >= length_) return QV_NO_MORE_VALUES;
      continue;
    }
    started_ = true;
    // The position may fall inside the piece. For example, a piece starting at 4096 with 4096
    // bytes and offset 5000 gives skip 904, hands out 3192 bytes, and leaves offset_ at 8192.
    const uint64_t skip = offset_ - start;
    *data = bytes != nullptr ? bytes + skip : nullptr;
    *length = pieceLength - skip;
    // offset_ moves to the piece's end, so the next call starts at the following piece with start
    // = offset_.
    offset_ = start + pieceLength;
    *last = offset_ >= length_;
    return QV_NORMAL_COMPLETION;
  }
}

int ValueSource::nextFromCallback(const unsigned char** data, uint64_t* length, bool* last) {
  // Ends once the callback has flagged its last piece or the whole told length has been handed
  // out.
  if (callbackEnded_ || offset_ >= length_) return QV_NO_MORE_VALUES;
  // The first request carries the stream position to read from.
  uint32_t slot = 0;
  // The slot is 32 bits wide, so the start is clamped to 0xFFFFFFFF. For example, readerOffset 132
  // and offset 1000 ask from 1132. Later requests carry slot 0 and first = 0.
  if (!started_) {
    const uint64_t from = uint64_t{node_->readerOffset} + offset_;
    slot = from > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(from);
  }
  void* bytes = nullptr;
  int callbackLast = 0;
  const int status = QVI_CallValueCallback(object_, node_, QV_CALLBACK_GIVE_DATA_FROM, &slot,
                                           &bytes, started_ ? 0 : 1, &callbackLast);
  // Set before the status is checked, so no later request is sent as a first one, even after a
  // failure.
  started_ = true;
  // A reply that names bytes but gives no pointer to them counts as a failure.
  if (status != QV_NORMAL_COMPLETION || (bytes == nullptr && slot > 0)) {
    logCallbackFailure(object_, node_);
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  if (slot > kLargestPieceBytes) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Registered Callback function returned length (%lu) > "
          "INT_MAX. Error %d (%s)",
          static_cast<int>(object_->id), node_->tag >> 16, node_->tag & 0xFFFF,
          static_cast<unsigned long>(slot), QV_CALLBACK_CANNOT_COMPLY,
          QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  // The value ends at the length the callback gave, whatever it hands over.
  uint64_t pieceLength = slot;
  // For example, with length_ 1000 and offset_ 900, a reply of 300 bytes is cut to 100 and treated
  // as the last piece.
  if (pieceLength >= length_ - offset_) {
    pieceLength = length_ - offset_;
    callbackLast = 1;
  }
  offset_ += pieceLength;
  callbackEnded_ = callbackLast != 0;
  *data = static_cast<const unsigned char*>(bytes);
  *length = pieceLength;
  *last = callbackEnded_;
  return QV_NORMAL_COMPLETION;
}

// Outputs are cleared first, so every failure and end leaves null data, length 0 and last false.
int ValueSource::next(const unsigned char** data, uint64_t* length, bool* last) {
  *data = nullptr;
  *length = 0;
  *last = false;
  if (node_->storage == kStoredByCallback) return nextFromCallback(data, length, last);
  // A stored value ends when the offset reaches the length found by open.
  if (offset_ >= length_) return QV_NO_MORE_VALUES;
  return nextStored(data, length, last);
}

}  // namespace qv::objects

// The bytes of a value from a chosen position on, piece by piece, whatever
// keeps them: memory chunks, the temporary-file store, or the application's
// value callback (asked with request 307 from the position).  The frame
// readers of encapsulated and native pixel data are built on it.
#pragma once

#include <cstdint>

#include "objects/records.h"

namespace qv::objects {

// A place in a stored value that a later read can start from without
// walking the pieces before it: the piece's number (from 1), its chunk for
// memory storage, and the value offset of its first byte.
struct PiecePosition {
  int pieceNumber = 0;
  ValueChunk* chunk = nullptr;
  uint64_t pieceStart = 0;
};

class ValueSource {
 public:
  ValueSource(MsgObj* object, TagObj* node) : object_(object), node_(node) {}
  ValueSource(const ValueSource&) = delete;
  ValueSource& operator=(const ValueSource&) = delete;
  ~ValueSource();

  // Learns the value's length: stored values their total (QV_EMPTY_VALUE
  // without values, QV_NULL_VALUE for a NULL value); callback-held ones ask
  // request 301 (QV_NO_CALLBACK without a registration,
  // QV_CALLBACK_CANNOT_COMPLY when it fails, QV_EMPTY_VALUE for 0).
  int open();
  uint64_t length() const { return length_; }
  bool callbackHeld() const { return node_->storage == kStoredByCallback; }

  // Positions the source at byte `offset` of the value; `hint` (may be
  // NULL) is a position saved earlier at or before it.
  int seek(uint64_t offset, const PiecePosition* hint);

  // The next piece from the position on.  QV_NO_MORE_VALUES at the end of
  // the value; *last is set on the value's last piece.  Callback failures
  // are logged and give QV_CALLBACK_CANNOT_COMPLY.  The bytes stay valid
  // until the next call.
  int next(const unsigned char** data, uint64_t* length, bool* last);

  // Where the piece last handed out starts (stored values).
  const PiecePosition& position() const { return position_; }

 private:
  int nextStored(const unsigned char** data, uint64_t* length, bool* last);
  int nextFromCallback(const unsigned char** data, uint64_t* length, bool* last);
  int readPiece(int number, const unsigned char** data, uint64_t* length);
  uint64_t pieceLengthWithoutReading(int number);
  int pieceCount() const;

  MsgObj* object_;
  TagObj* node_;
  uint64_t length_ = 0;
  uint64_t offset_ = 0;       // value offset of the next byte handed out
  PiecePosition position_{};  // the piece last handed out
  bool started_ = false;
  bool callbackEnded_ = false;
  ValueChunk* owned_ = nullptr;
};

}  // namespace qv::objects

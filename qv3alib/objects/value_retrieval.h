// Reading values back out of an attribute: counting them, fetching the value
// at a cursor whatever its storage, and converting it to a caller's data
// type.  The exported getters, the encoder, the private-attribute getters,
// listing, duplication and the DICOMDIR code are built on these.
//
// A fetch hands out a chunk and a free flag: 0 when the chunk is one of the
// attribute's own (the caller must not keep it past a change of the values),
// 1 when it is a new chunk (an element copied out of a packed run, a value
// read back from the temporary-file store) that the caller frees with
// QVI_Free.  A fetched chunk never claims more bytes than it holds: an
// element cut short by the end of its run comes out shorter than the VR's
// element size, and the converters refuse it with QV_INCOMPATIBLE_VALUE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "objects/records.h"

// Number of values: 1 for the whole-value VRs (UN, OB..OF, UR, UT) and for
// callback storage, else the stored count.  QV_NULL_VALUE when the one value
// is NULL, QV_EMPTY_VALUE when there is none; *count is 0 on failure.
int QVI_GetValueCount(const TagObj* node, int* count);

// The element at the cursor's value number of an SS..FD attribute, as a new
// chunk (free flag 1).  A run's last chunk of length 0 comes back as it is
// (free flag 0): a NULL value.  QV_NO_MORE_VALUES past the last element;
// QV_SYSTEM_ERROR without memory.
int QVI_GetBinaryElement(MsgObj* object, TagObj* node, ValueChunk** chunk, int* freeFlag,
                         ValueCursor* cursor);

// The chunk at the cursor: the cursor's chunk in memory, or the value read
// back from the temporary-file store (free flag 1).  QV_NO_MORE_VALUES when
// the cursor holds no chunk (always so for SS..FD: use
// QVI_GetBinaryElement).
int QVI_GetValue(MsgObj* object, TagObj* node, ValueChunk** chunk, int* freeFlag,
                 ValueCursor* cursor);

// The value at the attribute's own cursor as text, cut to bufferSize - 1
// characters and terminated (QV_BUFFER_TOO_SMALL when cut).
int QVI_ValueToString(MsgObj* object, TagObj* node, char* buffer, uint64_t bufferSize);

// The value at the attribute's own cursor as a number.  On 1 and on
// QV_VALUE_OUT_OF_RANGE both outputs are written: the double, and the
// integer (32 bits; for DS, FL and FD the double cut toward zero).
int QVI_ValueToNumber(MsgObj* object, TagObj* node, double* number, int32_t* integer, double low,
                      double high);

// The first (first = 1) or next value of an attribute converted to a data
// type (0 String .. 8 Double) into `buffer` (bufferSize bytes; the number
// types write their own width, QV_BUFFER_TOO_SMALL when it is larger).
// *node receives the attribute when found.
int QVI_GetTypedValue(int first, MsgObj* object, uint32_t tag, int dataType, uint64_t bufferSize,
                      void* buffer, TagObj** node);
// The same for an attribute of the object already found (and decoded).
int QVI_GetNodeTypedValue(int first, MsgObj* object, TagObj* node, int dataType,
                          uint64_t bufferSize, void* buffer);

// QVI_GetTypedValue by object identifier, with the string rules of the
// exported getters: the decimal comma for DS, FL and FD when
// RETURN_COMMA_IN_DS_FL_FD_STRINGS is on, and UR and UT read whole.
int QVI_GetMessageValue(int first, int id, uint32_t tag, int dataType, uint64_t bufferSize,
                        void* buffer);
// The same for an attribute of the object already found (and decoded).
int QVI_GetNodeMessageValue(int first, MsgObj* object, TagObj* node, int dataType,
                            uint64_t bufferSize, void* buffer);

namespace qv::dictionary {

// UN, OB, OW, OL, OD, OF, UR and UT: one value however many chunks hold it.
inline bool isWholeValueVR(int vr) {
  return isOtherVR(vr) || vr == UR || vr == UT;
}

// Copies every chunk of a whole value into `buffer` (capacity bytes).
// With cutToFit the bytes that fit are copied and QV_BUFFER_TOO_SMALL
// reports the rest; without it a chunk that does not fit is not copied and
// *length is set to that chunk's length.  Callback-held values are asked of
// their callback.
int copyWholeValue(MsgObj* object, TagObj* node, unsigned char* buffer, uint64_t capacity,
                   uint64_t* length, bool cutToFit);

// Hands every piece of a whole value, in order, to `receive` (data, length
// -> 1 to go on): memory chunks, temporary-file records or what the
// value's callback gives.  Pieces without data (NULL values) come as
// (nullptr, 0).  The first status other than 1 from `receive` is returned.
using ValuePieceReceiver = std::function<int(const unsigned char*, uint64_t)>;
int forEachValuePiece(MsgObj* object, TagObj* node, const ValuePieceReceiver& receive);

}  // namespace qv::dictionary

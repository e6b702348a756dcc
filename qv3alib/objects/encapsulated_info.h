// The record an encapsulated pixel data attribute (7FE0,0010) carries while
// its items are built or read: offset tables, running offset, reading state;
// and the operations on encapsulated values that other parts of the library
// call (the setters' fragment appends, the readers, duplication).
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "qv3msg.h"

struct EncapsulatedInfo {
  // {tag word, item length, offsets...}: set side FE FF 00 E0 as bytes,
  // read side the word FFFEE000; offsets in host order.  On the read side
  // the table holds only offsets found valid (length 0 otherwise).
  uint32_t* offsetTable;
  uint32_t offsetTableCapacity;  // entries `offsetTable` has room for
  // Frame starts found while reading, counted like the basic table's
  // offsets; survives a new reading of the value.
  uint32_t* auxiliaryOffsetTable;
  uint32_t runningOffset;  // set side: the offset of the next item
  uint32_t frameCounter;   // read side: the frame the next read starts
  int decompressorFirstCall;
  int endReached;  // the last frame was read: a further next read gives 4063
  int rebuilding;  // the offset table item is being written back into the value
  // Read side: bytes of the stored table item's data, and where the next
  // read of the fragment getters starts (an item header), with the piece
  // that holds it.
  int tableRead;  // the table above was read from (or built with) the value
  uint32_t tableItemLength;
  uint64_t resumeOffset;
  ValueCursor savedCursor;  // valueNumber: the piece; current: its chunk (memory)
  uint64_t savedPieceStart;
};

// Starts the basic offset table (extend 0: a fresh record with the offsets
// [0]) or adds the running offset as the next frame's entry (extend 1).
int QVI_BuildOffsetTable(TagObj* node, int extend);
// Bytes of the offset-table item as stored: header and entries, little endian.
uint32_t QVI_OffsetTableItemLength(const EncapsulatedInfo* info);
// Frees the node's record, with its tables.
void QVI_FreeEncapsulatedInfo(TagObj* node);

int QVI_AppendEmptyOffsetTable(MsgObj* object, TagObj* node, uint32_t frameIndex);
int QVI_AppendFragment(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                       int frameStart, int last, uint32_t frameIndex);
int QVI_AppendFragmentPiece(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                            int start, int last, uint32_t totalLength);
// Stores the sequence delimiter item by the attribute's storage kind.
int QVI_AppendSequenceDelimiter(MsgObj* object, TagObj* node);

// 1 and the syntax when the object's data is encapsulated (its own syntax,
// or for a file object the one its (0002,0010) names), else 0.
int QVI_GetEncapsulatedSyntax(MsgObj* object, int* syntax);

// Reads the basic offset table of a value into a new block {FFFEE000,
// length, offsets in host order} that the caller frees with QVI_Free; the
// block's length is 0 when the table is empty or its offsets are not valid.
// QV_EMPTY_VALUE (no value, or an empty table), QV_NULL_VALUE,
// QV_OFFSET_TABLE_TOO_SHORT, QV_MISSING_DELIMITER,
// QV_CALLBACK_CANNOT_COMPLY, QV_SYSTEM_ERROR.
int QVI_ReadOffsetTable(MsgObj* object, TagObj* node, uint32_t** block);
// A table block as {item length, offsets} little endian (length + 4 bytes)
// in a new buffer the caller frees with QVI_Free.
int QVI_CopyOffsetTableOut(const uint32_t* table, uint32_t* length, unsigned char** buffer,
                           int swap);

// The fragment getters' reader: the first (next = 0) or next frame of an
// encapsulated value, decompressed by the object's decompressor when it has
// one, to `receive`; with a destination, after each frame the destination's
// photometric interpretation follows the decompressed data.  4131 after a
// frame with more to come, 1 at the end, else a failure.
int QVI_GetEncapValueToFunction(int messageId, uint32_t tag, MsgObj* destination, void* userInfo,
                                ValueReceiveFunction receive, int next, int fragmentsAreFrames);
// One frame (from 0) of (7FE0,0010), encapsulated or native.
int QVI_GetFrameToFunction(int messageId, uint32_t tag, int frame, void* userInfo,
                           ValueReceiveFunction receive);
int QVI_GetNativeFrame(int messageId, uint32_t tag, int frame, void* userInfo,
                       ValueReceiveFunction receive);
// Records where frame n starts (1 <= n <= entries).  QV_NULL_POINTER_PARAMETER,
// QV_SYSTEM_ERROR, QV_INVALID_VALUE_NUMBER.
int QVI_SetAuxOffsetEntry(EncapsulatedInfo* info, uint32_t frame, uint32_t offset);
// Forgets where the fragment getters stand (the tables stay).
void QVI_ResetEncapsulatedRead(EncapsulatedInfo* info);

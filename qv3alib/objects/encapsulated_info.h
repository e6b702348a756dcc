// The record an encapsulated pixel data attribute (7FE0,0010) carries while
// its items are built or read: offset tables, running offset, reading state.
#pragma once

#include <cstdint>

#include "objects/records.h"

struct EncapsulatedInfo {
  // {tag word, item length, offsets...}: set side FE FF 00 E0 as bytes,
  // read side the word FFFEE000; offsets in host order.
  uint32_t* offsetTable;
  uint32_t* auxiliaryOffsetTable;
  uint32_t runningOffset;
  uint32_t frameCounter;
  unsigned char* pending;
  uint32_t pendingLength;
  uint32_t pendingPosition;
  uint32_t parserState;
  uint32_t itemRemainder;
  int decompressorFirstCall;
  int endReached;
  int rebuilding;  // the offset table item is being written back into the value
  ValueCursor savedCursor;
};

// Starts the basic offset table (extend 0: a fresh record with the offsets
// [0]) or adds the running offset as the next frame's entry (extend 1).
int QVI_BuildOffsetTable(TagObj* node, int extend);
// Bytes of the offset-table item as stored: header and entries, little endian.
uint32_t QVI_OffsetTableItemLength(const EncapsulatedInfo* info);

int QVI_AppendEmptyOffsetTable(MsgObj* object, TagObj* node, uint32_t frameIndex);
int QVI_AppendFragment(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                       int frameStart, int last, uint32_t frameIndex);
int QVI_AppendFragmentPiece(MsgObj* object, TagObj* node, const void* data, uint32_t length,
                            int start, int last, uint32_t totalLength);
// Bytes 4-7 of a fragment item header in the temporary-file store (value_seams.h).

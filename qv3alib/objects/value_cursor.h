// The value cursor of an attribute: which value the first/next getters and
// setters are on.
//
// A cursor holds the value number (from 1; 0 when never positioned) and, for
// values kept one per chunk, the chunk that holds it and the one before.
// Packed binary values (SS..FD) and values in the temporary-file store are
// addressed by number only: both chunk fields stay NULL for them.  Every
// attribute keeps one cursor of its own (TagObj::valueCursor); readers that
// must not move it walk a cursor of their own.
#pragma once

#include "objects/records.h"

// The cursor on value 1 (its chunk is the first chunk, NULL for packed or
// file-stored values).  Always 1.
int QVI_SetFirstAccessed(TagObj* node, ValueCursor* cursor);
// The cursor on the next value.  A cursor never positioned moves to value 1;
// one that ran off the end gives QV_NO_MORE_VALUES.
int QVI_SetNextAccessed(TagObj* node, ValueCursor* cursor);
// The cursor on value n (from 1); QV_NO_MORE_VALUES when no chunk holds it.
int QVI_SetNthAccessed(TagObj* node, ValueCursor* cursor, int n);

// The same moves on the attribute's own cursor.
int QVI_SetFirstAccessed(TagObj* node);
int QVI_SetNextAccessed(TagObj* node);
int QVI_SetNthAccessed(TagObj* node, int n);
// Clears the attribute's cursor (never positioned).
void QVI_ClearValueCursor(TagObj* node);

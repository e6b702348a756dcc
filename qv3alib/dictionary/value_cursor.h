// Positioning an attribute's value cursor on a value number.
#pragma once

#include "dictionary/records.h"

// The cursor on value 1; QV_EMPTY_VALUE when there is none.
int QVI_SetFirstAccessed(TagObj* node);
// The cursor on value n (from 1); QV_NO_MORE_VALUES past the last value.
int QVI_SetNthAccessed(TagObj* node, int n);
// Clears the cursor (never positioned).
void QVI_ClearValueCursor(TagObj* node);

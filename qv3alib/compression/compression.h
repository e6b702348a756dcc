// What the pixel data compression subsystem offers the rest of the library:
// the header query that learns an encapsulated image's true size.
#pragma once

#include "objects/records.h"

// Reads the start of an encapsulated pixel data value and asks the loaded
// codec library for the image's columns and rows; on 1 the result (two u32,
// columns then rows) is kept as the attribute's reader buffer.
int QVI_QueryEncapsulatedData(MsgObj* object, TagObj* node);

// The road of every set call: find or create the attribute, convert the
// caller's value to its VR, check it and store it.
#pragma once

#include <cstdint>

#include "objects/records.h"

int QVI_SetValue(int first, int messageId, uint32_t tag, int dataType, const void* value);
int QVI_SetAttributeValue(int first, MsgObj* object, uint32_t tag, int dataType, const void* value);
int QVI_ConvertToVR(int first, MsgObj* object, TagObj* node, int dataType, const void* value);

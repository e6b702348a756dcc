// What the object code asks of the stream encoder and decoder.
#pragma once

#include <cstdint>

#include "dictionary/records.h"

struct StreamWriteContext;

// The encoded length of a whole object (an item of a sequence).
int QVI_ComputeStreamLength(StreamWriteContext* context, MsgObj* object, int exportGroupLengths,
                            int exportPrivate, int exportUN, uint64_t* length);
// Re-reads the bytes of a UN attribute as a value of `vr` (implicit VR
// little endian); on failure the bytes stay as they were, as UN.
int QVI_ReinterpretUnknownValue(MsgObj* object, TagObj* node, int vr);

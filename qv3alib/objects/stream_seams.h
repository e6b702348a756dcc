// What the object code asks of the stream encoder and decoder.
#pragma once

#include <cstdint>

#include "objects/records.h"

struct StreamWriteContext;

// The encoded length of a sequence value: its items with their headers, and
// delimiters when `withDelimiters` is set, by the rules of the encoding run
// `context` (NULL: explicit VR little endian, plain stream).  1 with
// 0xFFFFFFFF when an item holds a value of undefined length; a failure
// status when an item's length cannot be computed.
int QVI_ComputeSequenceLength(StreamWriteContext* context, TagObj* node, int withDelimiters,
                              uint32_t* length);
// Re-reads the bytes of a UN attribute as a value of `vr` (implicit VR
// little endian); on failure the bytes stay as they were, as UN.
int QVI_ReinterpretUnknownValue(MsgObj* object, TagObj* node, int vr);

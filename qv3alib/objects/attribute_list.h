// The sorted attribute list of an object: search with a cursor, insertion,
// find-or-create for setters, and what the attribute exports share.
#pragma once

#include <cstdint>

#include "objects/records.h"

// Searches from the object's cursor (the object's lock is taken inside).
TagObj* QVI_FindAttribute(MsgObj* object, uint32_t tag);
// Links a new node next to the cursor the search before it left.
void QVI_InsertAttribute(MsgObj* object, TagObj* node);
// 1 found; QV_INVALID_MESSAGE_ID; QV_INVALID_TAG absent; a lazy-decoding status.
int QVI_GetMessageAttribute(int id, uint32_t tag, MsgObj** object, TagObj** node);
// The attribute a setter names, created from the dictionary (or a repeating
// group's base attribute) when absent.  `creator` is the private creator.
int QVI_FindOrCreateAttribute(MsgObj* object, uint32_t tag, const char* creator, TagObj** node);
// Frees the node's values, unlinks it and moves cursor and iterator off it.
// The caller holds the object's lock and frees the node.
void QVI_UnlinkAttribute(MsgObj* object, TagObj* node);
// The item name the template gives a sequence attribute, or NULL.
const char* QVI_GetSequenceItemName(const TagObj* node);
// The two letters of a VR; UNKNOWN_VR_CODE for UN and codes above 30.
// The text is a constant: it stays valid whatever the settings become.
const char* QVI_VRCodeToName(int vr);
// UNKNOWN_VR_CODE: "OB" or "UN".  Takes the settings lock: a run that
// writes many elements reads it once.
const char* QVI_UnknownVRName();
int QVI_AllowInvalidPrivateAttributes();
// The value count the attribute exports report.
int QVI_ReportedValueCount(const TagObj* node);

// Lets an object that keeps an undecoded stream decode up to `tag`
// (1 when there is nothing to decode).
int QVI_DecodeSavedStream(MsgObj* object, uint32_t tag);

// Length of the value field the encoder writes, and its pad byte (0 when
// none).  `padByte` is set to the pad character or 0.
struct StreamWriteContext;
uint32_t QVI_GetEncodedValueLength(StreamWriteContext* context, TagObj* node, char* padByte,
                                   int exportGroupLengths, int exportPrivate, int exportUN,
                                   int withDelimiters);

// Checks of a text value against the rules of its VR: length, allowed
// characters, the form of dates, times, numbers, names, URIs and UIDs, and
// the repertoire of the object's Specific Character Set.  A check only
// informs: the setters store the value whatever the check says and return
// its status; the validation engine runs the same check on stored values.
#pragma once

#include <cstdint>

#include "qv3msg.h"

struct MsgObj;
struct TagObj;

// Checks one value of `length` bytes (no terminator needed; nothing past
// `length` is read).  1 when it passes; 4027 invalid characters for the VR or
// the character set, 4035 too long, 4045 malformed; a failure to read the
// object's character sets is returned as it is.  Binary VRs, SQ and empty
// values pass at once.  The object (may be NULL: default repertoire) gives
// the character sets, the node the tag and VR.
StatusCode QVI_ValidateValue(MsgObj* object, TagObj* node, const unsigned char* value,
                             uint32_t length);

// 1 when count <= limit; otherwise logs "Attribute %s (%04X,%04X): value
// exceeds %d characters" at warning level and gives 4035.
StatusCode QVI_CheckCharacterCount(int count, int limit, uint32_t tag);

// 1, unless the current set has the default-repertoire bit and the byte is
// 0xA0 or above: then a warning is logged and the result is 1 when
// TOLERATE_INVALID_IN_DEFAULT_CHARSET is on, else 4027.
StatusCode QVI_CheckDefaultRepertoire(uint32_t currentSets, uint32_t tag, unsigned char byte);

// The stricter form of a value held in a stored object, which the
// validation engine asks of a value that passed QVI_ValidateValue (the
// setters and the reader do not: values of real files often break these
// rules, and they are read as they are).  A UID is made of components
// separated by '.', none empty and none with a leading zero (a component
// "0" is fine); a date is one date, the '-' of a range belongs to query
// keys only (`queryKey`).  1, or 4045; other VRs pass.
StatusCode QVI_CheckStoredValueForm(int vr, const unsigned char* value, uint32_t length,
                                    bool queryKey);

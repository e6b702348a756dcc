// Conversion of a caller's value, given as one of the nine data types, into
// the bytes that an attribute's VR holds: text for the string VRs, host-order
// binary for SS to FD, and an item object for SQ.  The setters call these
// before the value is checked and stored; the message-information loader
// converts default values with QVI_StringToValue.
//
// Each conversion hands back a data pointer and a length: for text VRs into
// the caller's text (or its trimmed part) or into the work area, for binary
// VRs into the work area, for SQ the item's MsgObj with length 1 (the item
// is only looked up: storing the value takes its reference and makes the
// object its parent).  Statuses: 4045 text empty or not wholly a number, or an item ID
// naming no item; 4093 number out of range or not exact; 4022 a VR and type
// pair that is not converted (the binary VRs UN, OB, OW, OL, OD, OF are never
// converted: they are set from a buffer or a function); 4029 a data type code
// the function does not take; 4071 a NULL argument.  Nothing is logged here:
// the caller logs the failure.  Numbers are read and printed the same way
// whatever the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv3msg.h"

struct MsgObj;
struct TagObj;

namespace qv::dictionary {
// The work area the setters convert into; it holds every formatted number.
constexpr std::size_t kConversionWorkAreaBytes = 200;
}  // namespace qv::dictionary

// text: NUL-terminated.  workArea: at least kConversionWorkAreaBytes bytes.
StatusCode QVI_StringToValue(MsgObj* object, TagObj* node, const char* text,
                             unsigned char* workArea, void** data, uint64_t* length);

// The same for the default and valid values of the message-information
// file, whose numbers for SS, US, AT, SL and UL are read as the 32-bit
// unsigned longs they were generated as (an SS -1 stands there as 65535),
// cut to 16 bits for SS and US, never refused for their range.
StatusCode QVI_TemplateTextToValue(TagObj* node, const char* text, unsigned char* workArea,
                                   void** data, uint64_t* length);

// value points to a 32-bit int; dataType 1 (Int) or 2 (UInt).
StatusCode QVI_IntToVR(MsgObj* object, TagObj* node, const void* value, int dataType,
                       std::size_t workSize, unsigned char* workArea, uint64_t* length,
                       void** data);
// value points to a 16-bit short; dataType 3 (ShortInt) or 4 (UShortInt).
StatusCode QVI_ShortToVR(MsgObj* object, TagObj* node, const void* value, int dataType,
                         std::size_t workSize, unsigned char* workArea, uint64_t* length,
                         void** data);
// value points to a 32-bit long; dataType 5 (LongInt) or 6 (ULongInt).
StatusCode QVI_LongToVR(MsgObj* object, TagObj* node, const void* value, int dataType,
                        std::size_t workSize, unsigned char* workArea, uint64_t* length,
                        void** data);
// value points to a float (dataType 7) or a double (dataType 8).
StatusCode QVI_FloatToVR(MsgObj* object, TagObj* node, const void* value, int dataType,
                         std::size_t workSize, unsigned char* workArea, uint64_t* length,
                         void** data);

// The VR of an element that the standard gives as a choice ("US or SS",
// "OB or OW", "US or OW"), taken from the data set it lies in as pydicom
// and dcmtk take it: when a value arrives without a VR (implicit VR, or an
// explicit UN of a known element), and when an attribute that still has the
// dictionary's first choice is written with explicit VRs.
#pragma once

#include <cstdint>

#include "objects/records.h"

namespace qv::dictionary {

// The VR a value read without a VR takes: Pixel Representation decides
// "US or SS" (looked for in the object, then in the items and objects that
// hold it); pixel data is OW, or OB when encapsulated (undefined length);
// other "OB or OW" elements are OW; LUT Data is US when LUT Descriptor
// announces one entry, else OW.  `vr` is returned for other tags.
int vrForValueWithoutVR(MsgObj* object, uint32_t tag, int vr, bool undefinedLength);

// The VR an attribute is written with in an explicit VR syntax: the
// dictionary's first choice is corrected where the data set says otherwise
// (US becomes SS under Pixel Representation 1; native pixel data of more
// than 8 bits allocated, and waveform data of more than 8 waveform bits
// allocated, become OW; LUT data too long for a US header becomes OW).  A
// VR that is not the first choice was chosen by the stream or the
// application and is kept.  `contentBytes` is the value's length.
int vrForExplicitWrite(MsgObj* object, const TagObj* node, uint64_t contentBytes,
                       bool encapsulatedPixelData);

}  // namespace qv::dictionary

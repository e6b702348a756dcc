// The standard data elements whose VR the dictionary cannot give as one VR
// code: those the standard lists with a choice ("US or SS", "OB or OW",
// "US or OW", "US or SS or OW"), resolved from the object they lie in, and
// those of the 64-bit VRs SV, UV and OV, which have no VR code and are held
// as UN.  The table is generated with the dictionary (vr_choices.inc).
#pragma once

#include <cstdint>

namespace qv::dictionary {

enum class VrChoice : uint8_t {
  kNone,
  kUsOrSs,      // by Pixel Representation
  kObOrOw,      // pixel data by Bits Allocated, waveform data by Waveform Bits Allocated
  kUsOrOw,      // LUT Data: by the first value of LUT Descriptor
  kUsOrSsOrOw,  // retired gray LUT data
  kSV,
  kUV,
  kOV,
};

// The choice a standard tag carries (kNone for private and other tags).
VrChoice vrChoiceOf(uint32_t tag);

// The 64-bit VR of a choice as its first letter ('S', 'U', 'O'), or 0.
char wideVRLetter(VrChoice choice);

}  // namespace qv::dictionary

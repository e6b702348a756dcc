// Conversions of binary values between a stream's byte order and the
// host's (little endian), in place and while copying.
#pragma once

#include <cstdint>

// Byte order codes: 100 little endian (the host's), 101 big endian.
constexpr int kHostByteOrder = 100;

int QVI_ByteSwapInPlace(int vr, void* buffer, uint64_t length, int byteOrder);
int QVI_ByteSwapCopy(int vr, const void* source, void* destination, uint64_t length, int byteOrder);
// Bytes of one element of a binary VR (AT: 4), 0 for VRs without a fixed size.
int QVI_ElementSize(int vr);
// Element size of the OW, OL, OF and OD values, whose bytes a change of byte
// order reverses element by element; 0 for every other VR.
int QVI_OtherElementSize(int vr);

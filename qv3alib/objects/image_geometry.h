// The geometry of an object's pixel data as the frame readers, the codecs
// and duplication see it: rows, columns, samples, bits allocated, Number of
// Frames, and the bytes of one native frame.  Every size is worked out in
// 64 bits here, in one place.
#pragma once

#include <cstdint>

#include "objects/records.h"
#include "qv3msg.h"

namespace qv::objects {

// The largest frame the library hands around: frame lengths travel as u32.
constexpr uint64_t kLargestFrameBytes = 0xFFFFFFFE;

struct ImageGeometry {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t samplesPerPixel = 0;
  uint32_t bitsAllocated = 0;
  uint32_t numberOfFrames = 1;  // 1 when absent or 0
  bool ybrFull422 = false;      // Photometric Interpretation begins "YBR_FULL_422"
};

// Bytes of one native frame: ((bits allocated + 7) / 8) x rows x columns x
// samples, where samples is 2 for YBR_FULL_422; with bits allocated 1 and
// `packedBits`, ceil(rows x columns x samples / 8).  0 when a factor is 0;
// UINT64_MAX when the product does not fit 64 bits.
uint64_t frameSizeBytes(uint64_t rows, uint64_t columns, uint64_t samples, uint64_t bitsAllocated,
                        bool ybrFull422, bool packedBits);
uint64_t frameSizeBytes(const ImageGeometry& geometry, bool packedBits);

// True when Photometric Interpretation text begins with "YBR_FULL_422"
// (compared without case).
bool isYbrFull422(const char* photometric);

// Whether the library's decompressor gives a frame of this geometry as
// YBR_FULL, three samples a pixel: a compressed YBR_FULL_422 frame of an
// odd number of columns, whose pairs of pixels would otherwise run across
// row ends.  Its native frame size is then that of 3 samples.
bool decompressesToYbrFull(const ImageGeometry& geometry, CompressionCallback decompressor);

// Reads the geometry of an object; a missing or unreadable attribute counts
// as 0 (Number of Frames as 1; 0 logs and counts as 1).
void readImageGeometry(MsgObj* object, ImageGeometry* geometry);

// An unsigned attribute of the object as a 32-bit value; false when absent,
// empty or not a number.
bool readUnsigned(MsgObj* object, uint32_t tag, uint32_t* value);

}  // namespace qv::objects

// What duplication into a compressed syntax changes in the image's groups
// 0028 and 0008: the image's size and syntax (GetImageInfo), which labels
// a destination syntax earns (lossy or not, method, description, the
// photometric the codec produces, the ratio), and writing them.
#pragma once

#include <cstdint>
#include <string>

namespace qv::objects {

struct ImageInfo {
  char photometric[20] = {};
  int syntax = 0;
  uint64_t imageSize = 0;  // all frames, in 64 bits
};

// Reads the destination's image attributes: Bits Allocated 8 or 16, Rows,
// Columns, Photometric Interpretation and Samples per Pixel must be
// readable (else logged, QV_CALLBACK_CANNOT_COMPLY); Number of Frames is 1
// when unreadable; the syntax is the object's, or (0002,0010) converted.
int getImageInfo(int id, ImageInfo* info);

struct LossyLabels {
  bool lossy = false;
  const char* method = nullptr;       // Lossy Image Compression Method
  std::string description;            // Derivation Description ("" none)
  const char* photometric = nullptr;  // the codec's output photometric, or none
  double ratio = 1;
};

// The photometric interpretation of the codestream the standard compressor
// makes of an image labelled `photometric` in `syntax`, or none when the
// label holds: RGB becomes YBR_FULL_422 for 106 and 107 (transform
// "YBR_FULL_422", or the JPEG 2000 library), YBR_RCT for 124 and lossless
// 125, YBR_ICT for lossy 125.  Duplication and the pixel data setters label
// their compressed values by it.
const char* compressedPhotometric(int syntax, const char* photometric);

// The labels of a copy compressed into `syntax` from an image whose
// photometric is `photometric`, `imageSize` native bytes and a first pixel
// data value of `compressedLength` bytes.  The JPEG 2000 library
// (COMPRESSION_LIBRARY_TO_USE "ASTRA") always compresses 125 irreversibly
// and turns RGB into YBR_FULL_422 for 106 and 107; the labels follow it.
LossyLabels lossyLabelsFor(int syntax, const char* photometric, uint64_t imageSize,
                           uint64_t compressedLength);

}  // namespace qv::objects

// Writes the labels: the new photometric, and for a lossy copy (0028,2110)
// "01", the method, the description, the ratio ("%5.2f") and "DERIVED" as
// the first value of Image Type.  Failures are logged as warnings and do
// not stop the update; returns 1.
int QVI_UpdateLossyAttributes(int id, int lossy, const char* method, const char* description,
                              const char* photometric, float ratio);

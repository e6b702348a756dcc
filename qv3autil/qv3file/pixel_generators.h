// Synthetic pixel, overlay and curve data for qv3file, handed to the library
// one row (one row of one colour plane) per call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qv::qv3file {

// The user info of a generator: the image's size and the object it fills.
struct PixelPatternInfo {
  int columns;
  int rows;
  int messageId;
};

// The Pixel Representation (0028,0103) the last generator read: set until
// a generator of an unsigned image starts.
int PixelRepresentationFlag();

// The generators (ValueSupplyFunction).  Band rows (the top and bottom
// eighths) run down from left to right, the other rows are ramps.
int GrayPattern16Provider(int messageId, uint32_t tag, int first, void* userInfo, int* length,
                          void** data, int* last);
int GrayPattern8Provider(int messageId, uint32_t tag, int first, void* userInfo, int* length,
                         void** data, int* last);
int PlanarColorProvider(int messageId, uint32_t tag, int first, void* userInfo, int* length,
                        void** data, int* last);
int InterleavedColorProvider(int messageId, uint32_t tag, int first, void* userInfo, int* length,
                             void** data, int* last);
// 1-bit data packed from a mask file of one byte (0 or 1) per pixel.
int BitMaskProvider(int messageId, uint32_t tag, int first, void* userInfo, int* length,
                    void** data, int* last);

// The mask the 1-bit generator packs.
struct BitMaskSource {
  std::string path;
  int rows = 0;
  int columns = 0;
};
void SetBitMaskSource(const BitMaskSource& source);

// (7FE0,0010) from the image attributes of the object (the 1-bit case asks
// for its mask on standard input); (6000,3000) and (5000,3000).  They say
// whether the tag was handled.
bool GeneratePixelData(int objectId, uint32_t tag, std::FILE* input = stdin);
bool GenerateOverlayData(int objectId, uint32_t tag);
bool GenerateCurveData(int objectId, uint32_t tag);

}  // namespace qv::qv3file

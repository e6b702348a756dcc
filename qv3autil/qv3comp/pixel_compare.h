// Statistics of two pixel data values that differ: how many pixels vary,
// by how much on average, and within the stored bits.
#pragma once

#include <cstddef>

namespace qv::qv3comp {

// The image attributes come from `objectId` (the first object).
void comparePixelData(int objectId, const unsigned char* first, const unsigned char* second,
                      std::size_t length);

}  // namespace qv::qv3comp

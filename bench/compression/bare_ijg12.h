// The bare IJG 12-bit JPEG build (the one GDCM ships) for the codec
// benchmark: 12-bit grey frames, little-endian 16-bit samples, coded as
// extended (process 4, at a quality) or lossless (process 14, first
// predictor).  Its own translation unit: its jpeglib.h cannot share one
// with libjpeg-turbo's.
#pragma once

#include <cstdint>
#include <vector>

namespace bench_ijg12 {

std::vector<uint8_t> encode(const std::vector<uint8_t>& frame, int side, bool lossless,
                            int quality);
std::vector<uint8_t> decode(const std::vector<uint8_t>& encoded, int side);

}  // namespace bench_ijg12

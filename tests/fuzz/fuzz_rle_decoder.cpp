// libFuzzer target: encoded RLE frames decoded for a frame shape taken from
// the input, fed in pieces.  Every frame must be refused or decoded without
// a byte written outside the frame; a decoded frame must encode again to
// one that decodes to the same bytes.
//
// Input: byte 0 rows (1-16), byte 1 columns (1-16), byte 2 the layout
// (bit 0: 3 samples, bit 1: 2 bytes per sample, bit 2: planar, bits 3-7
// the piece size - 1), then the encoded frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/rle_format.h"

using qv::compression::rle::FrameDecoder;
using qv::compression::rle::FrameShape;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FrameShape shape;
  shape.rows = 1 + data[0] % 16;
  shape.columns = 1 + data[1] % 16;
  shape.samplesPerPixel = (data[2] & 1) != 0 ? 3 : 1;
  shape.bytesPerSample = (data[2] & 2) != 0 ? 2 : 1;
  shape.planarConfiguration = (data[2] & 4) != 0 ? 1 : 0;
  const std::size_t piece = 1 + (data[2] >> 3);
  data += 3;
  size -= 3;

  std::vector<unsigned char> frame(shape.frameBytes());
  FrameDecoder decoder(shape, frame.data());
  FrameDecoder::Result result = FrameDecoder::Result::NeedMore;
  for (std::size_t at = 0; at < size && result == FrameDecoder::Result::NeedMore; at += piece) {
    result = decoder.feed(data + at, std::min(piece, size - at));
  }
  if (result == FrameDecoder::Result::NeedMore) result = decoder.finish();
  if (result != FrameDecoder::Result::Complete) return 0;

  std::vector<unsigned char> encoded;
  qv::compression::rle::encodeFrame(shape, frame.data(), encoded);
  std::vector<unsigned char> again(frame.size());
  FrameDecoder check(shape, again.data());
  if (check.feed(encoded.data(), encoded.size()) != FrameDecoder::Result::Complete ||
      again != frame) {
    std::abort();
  }
  return 0;
}

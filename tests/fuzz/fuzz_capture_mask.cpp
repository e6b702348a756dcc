// libFuzzer target: captured bytes passed through the identity mask in
// pieces.  Whatever the bytes, every byte comes out once, in order, either
// as it went in or as '*', and the result does not depend on where the
// bytes were cut.
//
// Input: byte 0 the piece size - 1, then the bytes of one direction.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "network/capture_mask.h"

namespace {

void collect(void* context, const uint8_t* data, std::size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> masked(const uint8_t* data, std::size_t size, std::size_t piece) {
  qv::network::IdentityMask mask;
  std::vector<uint8_t> out;
  for (std::size_t at = 0; at < size; at += piece) {
    mask.feed(data + at, size - at < piece ? size - at : piece, collect, &out);
  }
  mask.finish(collect, &out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0];
  ++data;
  --size;
  const std::vector<uint8_t> whole = masked(data, size, size == 0 ? 1 : size);
  const std::vector<uint8_t> cut = masked(data, size, piece);
  if (whole.size() != size || cut != whole) std::abort();
  for (std::size_t i = 0; i < size; ++i) {
    if (whole[i] != data[i] && whole[i] != '*') std::abort();
  }
  return 0;
}

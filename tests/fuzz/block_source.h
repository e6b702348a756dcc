// What the document-reading fuzz targets share: the input handed to a
// ConversionReadFunction in blocks of a chosen size, each block a copy of
// its own so that a read past it is caught, and an output function that
// touches every byte it is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::fuzz {

struct BlockSource {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::size_t block;  // 0: the whole text at once
  std::string copy;   // the current block alone
};

inline int provideBlock(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* source = static_cast<BlockSource*>(user);
  if (first) source->at = 0;
  const std::size_t left = source->size - source->at;
  const std::size_t n = source->block == 0 ? left : std::min(left, source->block);
  source->copy.assign(reinterpret_cast<const char*>(source->data + source->at), n);
  source->copy.shrink_to_fit();
  *data = source->copy.data();
  *length = static_cast<uint32_t>(n);
  source->at += n;
  *last = source->at == source->size ? 1 : 0;
  return 1;
}

inline int discardOutput(int, void*, uint32_t length, void* data, int, int) {
  volatile unsigned char sum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    sum = static_cast<unsigned char>(sum + static_cast<unsigned char*>(data)[i]);
  }
  return 1;
}

}  // namespace qv::fuzz

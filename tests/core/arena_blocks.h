// Small blocks taken from the pools inside one object-arena scope, as a
// read takes its values, and freed again: the arena and memory tests' way
// to fill more than one arena chunk.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/object_arena.h"

namespace qv::test {

// Enough small blocks for an arena to start and fill more than one chunk,
// and a pool block of each kind before it.
constexpr int kArenaBlocks = 60000;
constexpr std::size_t kArenaBlockBytes = 40;

// `kArenaBlocks` blocks taken within one arena scope, each filled with
// `fill` (fewer when an allocation fails).
inline std::vector<unsigned char*> takeInScope(unsigned char fill) {
  std::vector<unsigned char*> blocks;
  qv::core::ObjectArenaScope arena;
  for (int i = 0; i < kArenaBlocks; ++i) {
    auto* block = static_cast<unsigned char*>(QVI_Malloc(kArenaBlockBytes));
    if (block == nullptr) break;
    std::memset(block, fill, kArenaBlockBytes);
    blocks.push_back(block);
  }
  return blocks;
}

inline void freeAll(const std::vector<unsigned char*>& blocks) {
  for (unsigned char* block : blocks) QVI_Free(block);
}

}  // namespace qv::test

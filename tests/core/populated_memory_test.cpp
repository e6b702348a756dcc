// Populated mappings: blocks on a chain go back together, and an arena
// carries on from the heap once its mapping is used up.
#include "core/populated_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Whether the page at `address` is mapped: msync fails with ENOMEM where
// nothing is.
bool mapped(const void* address) {
  auto* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t{4095});
  return msync(page, 4096, MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(PopulatedMemory, ChainedBlocksAreZeroAlignedAndGoBackTogether) {
  void* first = nullptr;
  void* second = nullptr;
  std::vector<unsigned char*> blocks;
  for (const std::size_t bytes : {1u, 4096u, 70000u}) {
    auto* block = static_cast<unsigned char*>(QVI_MapPopulatedOnChain(bytes, &first));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << bytes << " at " << i;
    std::memset(block, 0xA5, bytes);
    blocks.push_back(block);
  }
  blocks.push_back(static_cast<unsigned char*>(QVI_MapPopulatedOnChain(100, &second)));
  ASSERT_NE(blocks.back(), nullptr);

  QVI_MovePopulatedChain(&first, &second);
  EXPECT_EQ(first, nullptr);
  QVI_MovePopulatedChain(&first, &second);  // an empty chain moves nothing
  for (const unsigned char* block : blocks) EXPECT_TRUE(mapped(block));
  QVI_UnmapPopulatedChain(&second);
  EXPECT_EQ(second, nullptr);
  for (const unsigned char* block : blocks) EXPECT_FALSE(mapped(block));
  QVI_UnmapPopulatedChain(&second);  // nothing left
}

TEST(PopulatedMemory, ArenaCarriesOnFromTheHeapWhenFull) {
  qv::core::PopulatedArena arena(4096);
  std::pmr::vector<uint64_t> numbers(arena.resource());
  for (uint64_t i = 0; i < 100000; ++i) numbers.push_back(i);  // far past the mapping
  for (uint64_t i = 0; i < 100000; i += 9999) EXPECT_EQ(numbers[i], i);
  auto* bytes = static_cast<unsigned char*>(arena.allocate(10));
  std::memset(bytes, 1, 10);
}

}  // namespace

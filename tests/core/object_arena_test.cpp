// Object arenas: the elements a scope takes once it has taken many, their
// memory handed out clean again after it is freed, elements freed on other
// threads and after their scope ended, a second free, and cleanup.
#include <cstring>
#include <thread>
#include <vector>

#include "core/arena_blocks.h"
#include "core/memory.h"
#include "core/object_arena.h"
#include "qv3msg.h"
#include "support/state_fixture.h"

namespace {

using qv::core::keptArenaBytes;
using qv::core::objectArenaBytes;

using qv::test::freeAll;
using qv::test::takeInScope;
constexpr int kBlocks = qv::test::kArenaBlocks;
constexpr std::size_t kBlockBytes = qv::test::kArenaBlockBytes;

uint64_t arenaBytesInUse() {
  return objectArenaBytes() - keptArenaBytes();
}

class ObjectArena : public qv::test::StateFixture {};

TEST_F(ObjectArena, FreedChunksAreReusedCleanAndCleanupGivesThemBack) {
  const uint64_t before = objectArenaBytes();
  const std::vector<unsigned char*> first = takeInScope(0xAB);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kBlocks));
  // The scope has ended; its blocks live on.
  EXPECT_GT(arenaBytesInUse(), 60000u * kBlockBytes / 2);
  freeAll(first);
  EXPECT_EQ(arenaBytesInUse(), 0u);
  const uint64_t mapped = objectArenaBytes();
  EXPECT_GT(mapped, before);
  // The next scope takes the kept chunks again: every block reads as zero
  // before anything is written to it.
  {
    qv::core::ObjectArenaScope arena;
    std::vector<unsigned char*> second;
    for (int i = 0; i < kBlocks; ++i) {
      auto* block = static_cast<unsigned char*>(QVI_Malloc(kBlockBytes));
      ASSERT_NE(block, nullptr);
      for (std::size_t b = 0; b < kBlockBytes; ++b) ASSERT_EQ(block[b], 0) << i;
      std::memset(block, 0xCD, kBlockBytes);
      second.push_back(block);
    }
    EXPECT_EQ(objectArenaBytes(), mapped);
    freeAll(second);
  }
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  EXPECT_EQ(objectArenaBytes(), before);
}

TEST_F(ObjectArena, ElementsFreedTwiceAreCountedOnce) {
  std::vector<unsigned char*> blocks = takeInScope(0x11);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks));
  // Two neighbours cut from one chunk (the first blocks of a scope come
  // from the pools).
  unsigned char* twice = blocks[5000];
  unsigned char* last = blocks[5001];
  blocks.erase(blocks.begin() + 5000, blocks.begin() + 5002);
  QVI_Free(twice);
  QVI_Free(twice);  // reported, not counted again
  freeAll(blocks);
  // The last block still holds its chunk, and its bytes are intact.
  EXPECT_GT(arenaBytesInUse(), 0u);
  for (std::size_t b = 0; b < kBlockBytes; ++b) ASSERT_EQ(last[b], 0x11) << b;
  QVI_Free(last);
  EXPECT_EQ(arenaBytesInUse(), 0u);
}

TEST_F(ObjectArena, ThreadsFreeWhatOtherThreadsTook) {
  constexpr int kThreads = 4;
  std::vector<std::vector<unsigned char*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      taken[static_cast<std::size_t>(t)] = takeInScope(static_cast<unsigned char>(t + 1));
    });
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Each thread frees the next one's blocks while it takes new ones.
  std::vector<std::vector<unsigned char*>> again(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, &again, t] {
      const auto& theirs = taken[static_cast<std::size_t>((t + 1) % kThreads)];
      for (unsigned char* block : theirs) {
        ASSERT_EQ(block[0], static_cast<unsigned char>((t + 1) % kThreads + 1));
      }
      freeAll(theirs);
      again[static_cast<std::size_t>(t)] = takeInScope(0x5A);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& blocks : again) freeAll(blocks);
  EXPECT_EQ(arenaBytesInUse(), 0u);
}

// A few blocks of each chunk kept, the rest freed on other threads while
// cleanup gives back the pages nothing lies on any more: the kept blocks
// stay intact and usable, and once they are freed too nothing is held.
TEST_F(ObjectArena, ConcurrentFreesWhileEmptyPagesGoBack) {
  constexpr int kThreads = 4;
  constexpr int kKeepEvery = 5000;
  std::vector<unsigned char*> blocks = takeInScope(0x77);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks));
  std::vector<unsigned char*> kept;
  std::vector<std::vector<unsigned char*>> toFree(kThreads);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % kKeepEvery == kKeepEvery - 1) {
      kept.push_back(blocks[i]);
    } else {
      toFree[i % kThreads].push_back(blocks[i]);
    }
  }
  const uint64_t held = arenaBytesInUse();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&toFree, t] { freeAll(toFree[static_cast<std::size_t>(t)]); });
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  // A dozen blocks hold a page each (and their chunks' first pages).
  EXPECT_LT(arenaBytesInUse(), held / 8);
  for (unsigned char* block : kept) {
    for (std::size_t b = 0; b < kBlockBytes; ++b) ASSERT_EQ(block[b], 0x77) << b;
    std::memset(block, 0x78, kBlockBytes);
  }
  freeAll(kept);
  EXPECT_EQ(arenaBytesInUse(), 0u);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
}

}  // namespace

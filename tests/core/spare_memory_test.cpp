// What the allocator keeps free, given back when memory runs short: the
// kept arena chunks and the empty pool blocks go, freed chunks are not kept
// again until QV_Cleanup_Memory or a quiet period, a call whose allocation
// failed gives back as it ends, and all of it while other threads allocate
// and free.  (Running out for real, under an address-space limit, is in
// out_of_memory_test.cpp.)
#include <cstring>
#include <thread>
#include <vector>

#include "core/arena_blocks.h"
#include "core/failing_allocations.h"
#include "core/library_calls.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/object_arena.h"
#include "qv3msg.h"
#include "support/state_fixture.h"

namespace {

using qv::core::keptArenaBytes;
using qv::core::memory::giveBackSpareMemory;
using qv::core::memory::memoryShort;

using qv::test::freeAll;
using qv::test::takeInScope;
constexpr int kBlocks = qv::test::kArenaBlocks;
constexpr std::size_t kBlockBytes = qv::test::kArenaBlockBytes;

// Blocks taken and freed: what the arena and the pools keep of them.
void takeAndFree() {
  const std::vector<unsigned char*> blocks = takeInScope(0x3C);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks));
  freeAll(blocks);
}

// Bytes the reports count allocated but not in use.
uint64_t keptBytes() {
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse);
  return allocated - inUse;
}

uint64_t gPinnedClockMs = 0;
uint64_t pinnedClock() {
  return gPinnedClockMs;
}

class SpareMemory : public qv::test::StateFixture {
 protected:
  void TearDown() override {
    qv::core::failAllocationForTests(0);
    qv::core::setProcessClockForTests(nullptr);
    QV_Cleanup_Memory(0);  // memory is no longer short for the tests after
    StateFixture::TearDown();
  }
};

TEST_F(SpareMemory, GivenBackFreedMemoryIsNotKeptUntilCleanupOrAQuietPeriod) {
  takeAndFree();
  ASSERT_GT(keptArenaBytes(), 0u);
  ASSERT_GT(keptBytes(), 0u);
  giveBackSpareMemory();
  EXPECT_TRUE(memoryShort());
  EXPECT_EQ(keptArenaBytes(), 0u);
  EXPECT_EQ(keptBytes(), 0u);  // no empty pool block either
  // While memory is short, the chunks of the next reads go as they are freed.
  takeAndFree();
  EXPECT_EQ(keptArenaBytes(), 0u);
  // A cleanup gave everything back: chunks are kept again.
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  EXPECT_FALSE(memoryShort());
  takeAndFree();
  EXPECT_GT(keptArenaBytes(), 0u);
  // So they are once ten seconds have passed without another refusal.
  gPinnedClockMs = 1000000;
  qv::core::setProcessClockForTests(pinnedClock);
  giveBackSpareMemory();
  gPinnedClockMs += 9999;
  takeAndFree();
  EXPECT_EQ(keptArenaBytes(), 0u);
  gPinnedClockMs += 1;
  takeAndFree();
  EXPECT_GT(keptArenaBytes(), 0u);
}

// The call in which an allocation failed leaves nothing kept when it ends,
// and the blocks it still holds are intact.
TEST_F(SpareMemory, ACallWhoseAllocationFailedGivesBackAsItEnds) {
  const std::vector<unsigned char*> held = takeInScope(0x5E);
  takeAndFree();
  ASSERT_GT(keptArenaBytes(), 0u);
  {
    const qv::core::LibraryCall call;
    qv::core::failAllocationForTests(1);
    EXPECT_EQ(QVI_Malloc(100), nullptr);
    // Nothing goes back before the call has freed what it made.
    EXPECT_GT(keptArenaBytes(), 0u);
  }
  EXPECT_EQ(keptArenaBytes(), 0u);
  EXPECT_EQ(keptBytes(), 0u);
  for (unsigned char* block : held) ASSERT_EQ(block[kBlockBytes - 1], 0x5E);
  freeAll(held);
}

// Spare memory given back again and again while threads take, check and
// free blocks of their own and of each other: every block stays intact, and
// at the end nothing is held.
TEST_F(SpareMemory, ConcurrentAllocationsWhileSpareMemoryGoesBack) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::vector<unsigned char*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      const auto fill = static_cast<unsigned char>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        std::vector<unsigned char*> blocks = takeInScope(fill);
        for (int i = 0; i < 200; ++i) {
          auto* block = static_cast<unsigned char*>(QVI_Malloc(300 + 50 * i));
          if (block == nullptr) continue;
          std::memset(block, fill, 300);
          blocks.push_back(block);
        }
        for (unsigned char* block : blocks) ASSERT_EQ(block[0], fill);
        if (round + 1 < kRounds) {
          freeAll(blocks);
        } else {
          taken[static_cast<std::size_t>(t)] = std::move(blocks);
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) giveBackSpareMemory();
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (unsigned char* block : taken[static_cast<std::size_t>(t)]) {
      ASSERT_EQ(block[0], static_cast<unsigned char>(t + 1));
    }
    freeAll(taken[static_cast<std::size_t>(t)]);
  }
  giveBackSpareMemory();
  EXPECT_EQ(qv::core::objectArenaBytes(), 0u);
  EXPECT_EQ(keptBytes(), 0u);
}

}  // namespace

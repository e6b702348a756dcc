// Pools, size classes, direct chunks, cleanup and reports.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/carved_memory.h"
#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/thread_caches.h"
#include "support/state_fixture.h"

namespace {

using qv::core::PoolId;
using qv::core::S;

// The pool that served a QVI_Malloc block: the one whose CPlex holds it.
const char* servingPool(void* block) {
  const auto* raw = static_cast<unsigned char*>(block) - 8;
  for (int p = 0; p < qv::core::kPoolCount; ++p) {
    const PoolBlock& pool = S.pools[p];
    for (void* plex = pool.plexChain; plex != nullptr; plex = *static_cast<void**>(plex)) {
      const auto* begin = static_cast<unsigned char*>(plex) + 8;
      const auto* end = begin + pool.elementsPerPlex * pool.elementSize;
      if (raw >= begin && raw < end) return qv::core::kPoolSpecs[p].name;
    }
  }
  return "direct";
}

class Memory : public qv::test::StateFixture {};

struct SizeCase {
  std::size_t bytes;
  const char* pool;
};

TEST_F(Memory, SizeClassBoundaries) {
  const SizeCase cases[] = {
      {0, "b4"},       {4, "b4"},       {5, "b8"},         {8, "b8"},          {9, "b12"},
      {12, "b12"},     {13, "b16"},     {16, "b16"},       {17, "b20"},        {21, "b24"},
      {25, "b32"},     {33, "b40"},     {41, "b64"},       {64, "b64"},        {65, "b256"},
      {256, "b256"},   {257, "b512"},   {513, "b2K"},      {2048, "b2K"},      {2049, "b4K"},
      {4097, "b8K"},   {8193, "b12K"},  {12289, "b16K"},   {16385, "b20K"},    {20481, "b24K"},
      {24577, "b28K"}, {28672, "b28K"}, {28673, "direct"}, {131096, "bPixel"}, {131095, "direct"},
  };
  for (const SizeCase& c : cases) {
    void* block = QVI_Malloc(c.bytes);
    ASSERT_NE(block, nullptr) << c.bytes;
    EXPECT_STREQ(servingPool(block), c.pool) << "bytes " << c.bytes;
    EXPECT_EQ(QVI_BlockSize(block), c.bytes);
    QVI_Free(block);
  }
}

TEST_F(Memory, ReusedBlocksReadAsZero) {
  auto* first = static_cast<unsigned char*>(QVI_Malloc(40));
  std::memset(first, 0xAB, 40);
  QVI_Free(first);
  auto* second = static_cast<unsigned char*>(QVI_Malloc(40));
  EXPECT_EQ(second, first);  // the head of the free list comes back
  for (int i = 0; i < 40; ++i) ASSERT_EQ(second[i], 0) << i;
  QVI_Free(second);
}

// A new CPlex is not cleared: its elements are zeroed as they are handed
// out.  The heap is first filled with freed dirty blocks, which the CPlexes
// of this fresh state are then made of; every element of every size class
// (taken through a thread's cache or, for the largest, alone) and every
// typed record reads as zero, first use and reuse alike.
TEST_F(Memory, ElementsOfCPlexesMadeFromDirtyHeapReadAsZero) {
  {
    std::vector<void*> dirty;
    for (int i = 0; i < 300; ++i) {
      void* block = std::malloc(static_cast<std::size_t>(4096 + 997 * i));
      ASSERT_NE(block, nullptr);
      std::memset(block, 0xA5, static_cast<std::size_t>(4096 + 997 * i));
      dirty.push_back(block);
    }
    for (void* block : dirty) std::free(block);
  }
  const std::size_t sizes[] = {4,   8,    12,   16,   20,    24,    32,    40,    64,    256,
                               512, 2048, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 131096};
  for (const std::size_t bytes : sizes) {
    for (int round = 0; round < 2; ++round) {
      std::vector<unsigned char*> blocks;
      for (int i = 0; i < 40; ++i) {
        auto* block = static_cast<unsigned char*>(QVI_Malloc(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        ASSERT_TRUE(std::all_of(block, block + bytes, [](unsigned char b) { return b == 0; }))
            << bytes << " bytes, block " << i << ", round " << round;
        std::memset(block, 0x5A, bytes);
        blocks.push_back(block);
      }
      for (unsigned char* block : blocks) QVI_Free(block);
    }
  }
  for (const PoolId id : {PoolId::TagObj, PoolId::MsgObj, PoolId::HashObj, PoolId::CNode}) {
    PoolBlock& pool = qv::core::pool(id);
    // A pool serves the element size its first request fixed.
    const std::size_t bytes = pool.initialised ? pool.elementSize - 16 : 96;
    std::vector<unsigned char*> records;
    for (int i = 0; i < 300; ++i) {
      void* payload = nullptr;
      QVI_PoolGet(&pool, &payload, bytes);
      auto* record = static_cast<unsigned char*>(payload);
      ASSERT_NE(record, nullptr);
      ASSERT_TRUE(std::all_of(record, record + bytes, [](unsigned char b) { return b == 0; }))
          << static_cast<int>(id) << " record " << i;
      records.push_back(record);
    }
    for (unsigned char* record : records) QVI_PoolFree(&pool, record);
  }
}

TEST_F(Memory, ReallocWithinAndAcrossClasses) {
  auto* block = static_cast<char*>(QVI_Malloc(10));
  std::memcpy(block, "abcdefghij", 10);
  EXPECT_EQ(QVI_Realloc(12, block), block);  // same class b12
  block[10] = 'k';
  block[11] = 'l';
  auto* moved = static_cast<char*>(QVI_Realloc(13, block));  // into b16
  ASSERT_NE(moved, block);
  EXPECT_EQ(std::memcmp(moved, "abcdefghijkl", 12), 0);
  EXPECT_EQ(QVI_BlockSize(moved), 13u);

  const std::size_t pixel = qv::core::pixelBufferSize() + 24;
  void* pixelBlock = QVI_Malloc(pixel);
  void* pixelMoved = QVI_Realloc(pixel, pixelBlock);
  EXPECT_NE(pixelMoved, pixelBlock);  // pixel and direct blocks always move
  QVI_Free(pixelMoved);
  QVI_Free(moved);
}

TEST_F(Memory, PixelBlocksSurviveAChangeOfThePixelSetting) {
  const std::size_t oldPixel = qv::core::pixelBufferSize() + 24;
  void* block = QVI_Malloc(oldPixel);
  ASSERT_STREQ(servingPool(block), "bPixel");
  config_->A6[PIXEL_BUFFER_SIZE] = 262144;
  // A request of the new pixel size must not get a block of the old size.
  auto* bigger = static_cast<unsigned char*>(QVI_Malloc(262144 + 24));
  ASSERT_STREQ(servingPool(bigger), "direct");
  std::memset(bigger, 1, 262144 + 24);
  QVI_Free(block);  // back to its own pool, not to the chunk chain
  config_->A6[PIXEL_BUFFER_SIZE] = oldPixel - 24;
  void* again = QVI_Malloc(oldPixel);
  EXPECT_EQ(again, block);
  QVI_Free(again);
  QVI_Free(bigger);
}

TEST_F(Memory, OverflowingRequestsAreRefused) {
  EXPECT_EQ(QVI_Malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(QVI_Malloc(SIZE_MAX - 16), nullptr);
  void* payload = nullptr;
  EXPECT_EQ(QVI_ChunkAlloc(SIZE_MAX - 8, &payload), nullptr);
  EXPECT_EQ(payload, nullptr);
}

TEST_F(Memory, DoubleFreeIsIgnored) {
  // Free the same element twice, also when it is the last one of the free
  // list; the free list must not form a cycle that hands a block out twice.
  PoolBlock& pool = qv::core::pool(PoolId::HashObj);
  std::vector<void*> all;
  for (uint64_t i = 0; i < pool.elementsPerPlex || all.empty(); ++i) {
    void* element = nullptr;
    QVI_PoolGet(&pool, &element, 24);
    all.push_back(element);
  }
  for (void* element : all) QVI_PoolFree(&pool, element);
  QVI_PoolFree(&pool, all.front());  // first freed: the end of the free list
  QVI_PoolFree(&pool, all.back());   // last freed: the head of the free list
  std::set<void*> handedOut;
  for (std::size_t i = 0; i < all.size() + 4; ++i) {
    void* element = nullptr;
    QVI_PoolGet(&pool, &element, 24);
    ASSERT_TRUE(handedOut.insert(element).second) << "element handed out twice";
  }
}

TEST_F(Memory, TypedRecordsComeZeroed) {
  struct Record {
    int a;
    double b;
    char text[20];
  };
  Record* record = qv::core::poolNew<Record>(PoolId::ValTagObj);
  ASSERT_NE(record, nullptr);
  record->a = 7;
  qv::core::poolDelete(PoolId::ValTagObj, record);
  Record* again = qv::core::poolNew<Record>(PoolId::ValTagObj);
  EXPECT_EQ(again->a, 0);
  qv::core::poolDelete(PoolId::ValTagObj, again);
}

TEST_F(Memory, CleanupGivesBackEmptyBlocks) {
  std::vector<void*> blocks;
  for (int i = 0; i < 2000; ++i) blocks.push_back(QVI_Malloc(100));  // b256: 32 per CPlex
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  const uint64_t before = allocated;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 500 != 0) QVI_Free(blocks[i]);  // keep a few blocks busy
  }
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_LT(allocated, before);
  EXPECT_EQ(allocated, inUse);  // every block left holds a busy element
  // The survivors are intact and the pool still works.
  for (std::size_t i = 0; i < blocks.size(); i += 500) QVI_Free(blocks[i]);
  void* fresh = QVI_Malloc(100);
  EXPECT_NE(fresh, nullptr);
  QVI_Free(fresh);
}

// The first CPlex blocks are carved from the state's reserve on huge pages
// (where the system has them), later ones come from the heap; both kinds
// hand out zeroed elements, and cleanup and release give each kind back its
// own way (a reserved block is never given to free()).
TEST_F(Memory, CPlexBlocksComeFromTheReserveThenTheHeap) {
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t before = 0, inUse = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&before, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  std::vector<void*> blocks;
  for (int i = 0; i < 1200; ++i) {  // 1,200 CPlex blocks of b4K: about 5 MB
    auto* block = static_cast<unsigned char*>(QVI_Malloc(3000));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(std::all_of(block, block + 3000, [](unsigned char b) { return b == 0; }));
    std::memset(block, 0xA5, 3000);
    blocks.push_back(block);
  }
  const auto* reserve = static_cast<unsigned char*>(S.plexReserve);
  const auto reserved = std::count_if(blocks.begin(), blocks.end(), [&](void* block) {
    const auto* at = static_cast<unsigned char*>(block);
    return reserve != nullptr && at >= reserve && at < reserve + S.plexReserveBytes;
  });
  if (reserve != nullptr) {
    EXPECT_GT(reserved, 100);
    EXPECT_LT(reserved, 1200);
  } else {
    EXPECT_EQ(reserved, 0);
  }
  for (void* block : blocks) QVI_Free(block);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocated = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(allocated, before);
  // Emptied reserved blocks are not handed out again; new ones still are
  // zeroed and usable.
  void* again = QVI_Malloc(3000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(again)[2999], 0);
  QVI_Free(again);
}

uint64_t gFakeClock = 0;
uint64_t fakeClock() {
  return gFakeClock += 300;
}  // every reading is 0.3 s later

TEST_F(Memory, CleanupStopsOnItsBudgetAndResumes) {
  EXPECT_EQ(QV_Cleanup_Memory(-1), QV_VALUE_OUT_OF_RANGE);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);  // a complete run
  EXPECT_EQ(qv::core::cleanupResumePosition(), qv::core::kPoolCount);
  qv::core::setProcessClockForTests(fakeClock);
  struct RealClockAgain {
    ~RealClockAgain() { qv::core::setProcessClockForTests(nullptr); }
  } realClockAgain;  // also when an assertion ends the test early
  ASSERT_EQ(QV_Cleanup_Memory(1), QV_NORMAL_COMPLETION);
  const int stoppedAt = qv::core::cleanupResumePosition();
  EXPECT_GT(stoppedAt, 0);
  EXPECT_LT(stoppedAt, qv::core::kPoolCount);
  ASSERT_EQ(QV_Cleanup_Memory(1), QV_NORMAL_COMPLETION);
  EXPECT_GT(qv::core::cleanupResumePosition(), stoppedAt);  // went on from there
  qv::core::setProcessClockForTests(nullptr);
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::core::cleanupResumePosition(), qv::core::kPoolCount);
}

TEST_F(Memory, HeapBypassUsesChunksOnly) {
  uint64_t before = 0, inUse = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&before, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  S.heapBypass = 1;
  void* small = QVI_Malloc(10);
  void* record = nullptr;
  QVI_PoolGet(&qv::core::pool(PoolId::TagObj), &record, 64);
  uint64_t allocated = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(allocated - before, (10u + 24u) + (64u + 24u));
  EXPECT_EQ(qv::core::pool(PoolId::TagObj).plexChain, nullptr);
  EXPECT_EQ(S.chunkCount, 2);
  QVI_Free(small);
  QVI_PoolFree(&qv::core::pool(PoolId::TagObj), record);
  EXPECT_EQ(S.chunkCount, 0);
  S.heapBypass = 0;
}

TEST_F(Memory, ReportNeedsItsOutputs) {
  uint64_t a = 0, b = 0;
  EXPECT_EQ(QV_Report_Memory(nullptr, &b), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Report_Memory_Ex(&a, &b, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Report_Memory(&a, &b), QV_NORMAL_COMPLETION);
}

TEST_F(Memory, EightThreadsAllocateAndFree) {
  // Each thread starts with a block of the pixel class, whose element size
  // the first of them fixes while the others ask whether it serves them.
  const std::size_t pixelBytes = qv::core::pixelBufferSize() + 24;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, pixelBytes] {
      std::vector<unsigned char*> mine;
      auto* pixels = static_cast<unsigned char*>(QVI_Malloc(pixelBytes));
      ASSERT_NE(pixels, nullptr);
      std::memset(pixels, t, pixelBytes);
      mine.push_back(pixels);
      for (int round = 0; round < 2000; ++round) {
        const std::size_t bytes = static_cast<std::size_t>((round * 37 + t * 11) % 3000);
        auto* block = static_cast<unsigned char*>(QVI_Malloc(bytes));
        ASSERT_NE(block, nullptr);
        std::memset(block, t, bytes);
        mine.push_back(block);
        if (mine.size() > 50) {
          unsigned char* old = mine.front();
          const std::size_t oldBytes = QVI_BlockSize(old);
          for (std::size_t i = 0; i < oldBytes; ++i) ASSERT_EQ(old[i], t);
          QVI_Free(old);
          mine.erase(mine.begin());
        }
      }
      for (unsigned char* block : mine) QVI_Free(block);
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(Memory, ThreadsFillingANewPoolAtOnceGetZeroedElements) {
  // Eight threads start on pools nobody used yet, so that several of them
  // make a CPlex at the same moment and all but one give the rest of theirs
  // to the pool.  Every element handed out reads as zero, however it
  // reached the pool, and the pools balance after the frees.
  struct Row {
    PoolId pool;
    std::size_t bytes;
  };
  const Row rows[] = {{PoolId::TagObj, 160}, {PoolId::CNode, 24}, {PoolId::CObList, 40}};
  uint64_t allocatedBefore = 0, inUseBefore = 0, trueInUseBefore = 0;
  QVI_MemoryStatistics(&allocatedBefore, &inUseBefore, &trueInUseBefore);
  for (const Row& row : rows) {
    std::barrier start(8);
    std::atomic<int> nonZero{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&start, &nonZero, row, t] {
        PoolBlock* pool = &qv::core::pool(row.pool);
        std::vector<unsigned char*> mine;
        start.arrive_and_wait();
        for (int round = 0; round < 3; ++round) {
          for (int i = 0; i < 1500; ++i) {
            void* payload = nullptr;
            QVI_PoolGet(pool, &payload, row.bytes);
            auto* element = static_cast<unsigned char*>(payload);
            if (element == nullptr ||
                std::any_of(element, element + row.bytes, [](unsigned char b) { return b != 0; })) {
              ++nonZero;
            }
            if (element == nullptr) continue;
            std::memset(element, t + 1, row.bytes);
            mine.push_back(element);
          }
          for (unsigned char* element : mine) QVI_PoolFree(pool, element);
          mine.clear();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(nonZero.load(), 0) << static_cast<int>(row.pool);
  }
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
  EXPECT_EQ(inUse, inUseBefore);
}

TEST_F(Memory, ReallocGrowingInPlaceReadsZero) {
  // A block is cleared only as far as it was asked for when handed out; the
  // bytes a growth in place adds must read as zero too.
  auto* first = static_cast<unsigned char*>(QVI_Malloc(12));
  std::memset(first, 0xAB, 12);
  QVI_Free(first);
  auto* small = static_cast<unsigned char*>(QVI_Malloc(9));
  ASSERT_EQ(small, first);  // the same b12 element
  auto* grown = static_cast<unsigned char*>(QVI_Realloc(12, small));
  ASSERT_EQ(grown, small);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(grown[i], 0) << i;
  QVI_Free(grown);
}

TEST_F(Memory, ThreadCachedElementsCountAsFreeAndGoBackWhenTheThreadEnds) {
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t baseAllocated = 0, baseInUse = 0, baseTrue = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&baseAllocated, &baseInUse, &baseTrue), QV_NORMAL_COMPLETION);
  std::atomic<int> stage{0};
  std::thread worker([&stage] {
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(QVI_Malloc(100));  // b256
    for (void* block : blocks) QVI_Free(block);  // most stay in this thread's cache
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(trueInUse, baseTrue);  // cached elements are free
  stage = 2;
  worker.join();  // the thread's cache goes back to the pools
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(allocated, baseAllocated);
  EXPECT_EQ(trueInUse, baseTrue);
}

}  // namespace

// A thread that ends while the state is released (a caller that learns of
// the thread's end before its exit handlers have run, as Python's join does)
// must not give its cached elements back into pools being freed.  The
// AddressSanitizer and ThreadSanitizer builds see it when it does.
TEST_F(Memory, AThreadEndingWhileTheStateIsReleasedLeavesItsPoolsAlone) {
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> done{false};
    std::thread worker([&done] {
      std::vector<void*> blocks;
      for (int i = 0; i < 40; ++i) blocks.push_back(QVI_Malloc(100));
      for (void* block : blocks) QVI_Free(block);  // most stay in this thread's cache
      done.store(true, std::memory_order_release);
    });  // its exit handler runs after `done` is seen
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
    TearDown();
    worker.join();
    SetUp();
  }
  EXPECT_LE(qv::core::threadCacheCount(), 1);  // at most this thread's
}

// A thread's cache is made when it first uses a pool and goes when the
// thread ends; rebuilding the pools takes every cache away, and a thread
// that held one goes on with a new one (its old one is never touched again:
// the AddressSanitizer build would see it).
TEST_F(Memory, ThreadCachesComeWithFirstUseAndGoWithTheirThreadOrTheState) {
  void* mine = QVI_Malloc(40);  // this thread's cache exists from here on
  const int base = qv::core::threadCacheCount();
  std::atomic<int> stage{0};
  std::thread worker([&stage] {
    while (stage.load() != 1) std::this_thread::yield();
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(QVI_Malloc(24));
    for (void* block : blocks) QVI_Free(block);
    stage = 2;
    while (stage.load() != 3) std::this_thread::yield();
    // The pools were rebuilt meanwhile: the old cache is gone.
    for (int i = 0; i < 300; ++i) QVI_Free(QVI_Malloc(24));
    stage = 4;
    while (stage.load() != 5) std::this_thread::yield();
  });
  EXPECT_EQ(qv::core::threadCacheCount(), base);  // not before its first use
  stage = 1;
  while (stage.load() != 2) std::this_thread::yield();
  EXPECT_EQ(qv::core::threadCacheCount(), base + 1);
  QVI_Free(mine);
  TearDown();
  EXPECT_EQ(qv::core::threadCacheCount(), 0);
  SetUp();
  const int afterSetUp = qv::core::threadCacheCount();  // this thread's, for the set-up's record
  uint64_t allocated = 0, inUse = 0, baseTrue = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &baseTrue), QV_NORMAL_COMPLETION);
  stage = 3;
  while (stage.load() != 4) std::this_thread::yield();
  EXPECT_EQ(qv::core::threadCacheCount(), afterSetUp + 1);  // the worker's new one
  stage = 5;
  worker.join();
  EXPECT_EQ(qv::core::threadCacheCount(), afterSetUp);
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(trueInUse, baseTrue);
}

TEST_F(Memory, CarvedBlocksShareCarriersAndFreeInAnyOrder) {
  uint64_t allocated = 0, before = 0, inUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &before, &inUse), QV_NORMAL_COMPLETION);
  // A run of small blocks, each placed beside the one before it: the first
  // is a plain block, the others are carved, several to a carrier.
  std::vector<unsigned char*> run{static_cast<unsigned char*>(QVI_Malloc(40))};
  std::set<const void*> carriers;
  for (int i = 1; i < 600; ++i) {
    const std::size_t bytes = 1 + static_cast<std::size_t>(i * 7) % 256;
    auto* block = static_cast<unsigned char*>(QVI_MallocBeside(run.back(), bytes));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(QVI_BlockSize(block), bytes);
    for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(block[k], 0) << i;
    std::memset(block, i & 0xFF, bytes);
    run.push_back(block);
  }
  // Neighbours in one carrier lie next to each other.
  int adjacent = 0;
  for (std::size_t i = 2; i < run.size(); ++i) {
    const std::size_t step = (8 + QVI_BlockSize(run[i - 1]) + 7) & ~std::size_t{7};
    if (run[i] == run[i - 1] + step) ++adjacent;
  }
  EXPECT_GT(adjacent, 500);
  // A carved block grown by realloc moves with its bytes; one too large to
  // carve is a plain block.
  const std::size_t carvedBytes = QVI_BlockSize(run[300]);
  auto* grown = static_cast<unsigned char*>(QVI_Realloc(1000, run[300]));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(QVI_BlockSize(grown), 1000u);
  for (std::size_t k = 0; k < carvedBytes; ++k) ASSERT_EQ(grown[k], 300 & 0xFF);
  run[300] = grown;
  void* large = QVI_MallocBeside(run.back(), 4000);
  EXPECT_STREQ(servingPool(large), "b4K");
  QVI_Free(large);
  // Freed in an order unlike the making, the bytes of the others stay.
  for (std::size_t i = 1; i < run.size(); i += 2) QVI_Free(run[i]);
  for (std::size_t i = 2; i < run.size(); i += 2) {
    if (i == 300) continue;
    for (std::size_t k = 0; k < QVI_BlockSize(run[i]); ++k) ASSERT_EQ(run[i][k], i & 0xFF);
  }
  for (std::size_t i = 0; i < run.size(); i += 2) QVI_Free(run[i]);
  uint64_t after = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &after, &inUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(after, before);  // every carrier went back with its last block
}

// The pool element that holds `address`: [begin, end), or {NULL, NULL}.
std::pair<const unsigned char*, const unsigned char*> poolElementOf(const void* address) {
  const auto* at = static_cast<const unsigned char*>(address);
  for (int p = 0; p < qv::core::kPoolCount; ++p) {
    const PoolBlock& pool = S.pools[p];
    for (void* plex = pool.plexChain; plex != nullptr; plex = *static_cast<void**>(plex)) {
      const auto* begin = static_cast<unsigned char*>(plex) + 8;
      const auto* end = begin + pool.elementsPerPlex * pool.elementSize;
      if (at < begin || at >= end) continue;
      const auto* element = begin + (at - begin) / pool.elementSize * pool.elementSize;
      return {element, element + pool.elementSize};
    }
  }
  return {nullptr, nullptr};
}

// A block placed beside a plain block starts a carrier that holds it whole,
// up to the largest carved size (a 256-byte first carrier had no room for
// blocks above 232 bytes after its header, and their last bytes landed on
// the next pool element's header).
TEST_F(Memory, CarvedBlockLiesWithinItsNewCarrier) {
  for (const std::size_t bytes : {1u, 232u, 233u, 250u, 256u}) {
    SCOPED_TRACE(bytes);
    void* neighbour = QVI_Malloc(16);
    auto* block = static_cast<unsigned char*>(QVI_MallocBeside(neighbour, bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QVI_BlockSize(block), bytes);
    // And once more beside it, where the carrier may be too full.
    auto* next = static_cast<unsigned char*>(QVI_MallocBeside(block, 256));
    ASSERT_NE(next, nullptr);
    for (const auto& [start, size] : {std::pair{block, bytes}, std::pair{next, std::size_t{256}}}) {
      const auto [begin, end] = poolElementOf(start - 8);
      ASSERT_NE(begin, nullptr);
      EXPECT_LE(start + size, end);
      std::memset(start, 0xA5, size);
    }
    QVI_Free(next);
    QVI_Free(block);
    QVI_Free(neighbour);
  }
}

TEST_F(Memory, CarvedBlocksAreChunksWithoutPools) {
  S.heapBypass = 1;
  void* first = QVI_Malloc(10);
  void* second = QVI_MallocBeside(first, 10);
  void* third = QVI_MallocBeside(second, 10);
  EXPECT_EQ(S.chunkCount, 3);
  QVI_Free(second);
  QVI_Free(first);
  QVI_Free(third);
  EXPECT_EQ(S.chunkCount, 0);
  S.heapBypass = 0;
}

// A carve run: blocks asked for while it is open lie one after the other in
// the run's carriers, are freed in any order, outlive the run, and the last
// carrier goes back once the run has ended and its blocks are freed.  A
// block placed beside a run's block after the run never lands in the run's
// carrier (other threads may own its neighbours).
TEST_F(Memory, CarveRunsPackSmallBlocksOfAnyOwner) {
  uint64_t allocated = 0, before = 0, inUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &before, &inUse), QV_NORMAL_COMPLETION);
  auto* outside = static_cast<unsigned char*>(QVI_MallocInRun(24));
  EXPECT_STREQ(servingPool(outside), "b24");  // no run open: a plain block
  std::vector<unsigned char*> blocks;
  {
    qv::core::CarveRunScope run;
    qv::core::CarveRunScope nested;  // runs nest: one run
    for (int i = 0; i < 400; ++i) {
      const std::size_t bytes = 1 + static_cast<std::size_t>(i * 13) % 256;
      auto* block = static_cast<unsigned char*>(QVI_MallocInRun(bytes));
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(QVI_BlockSize(block), bytes);
      for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(block[k], 0) << i;
      std::memset(block, i & 0xFF, bytes);
      blocks.push_back(block);
    }
    void* large = QVI_MallocInRun(300);  // too large to carve: a plain block
    EXPECT_STREQ(servingPool(large), "b512");
    QVI_Free(large);
  }
  int adjacent = 0;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    const std::size_t step = (8 + QVI_BlockSize(blocks[i - 1]) + 7) & ~std::size_t{7};
    if (blocks[i] == blocks[i - 1] + step) ++adjacent;
  }
  EXPECT_GT(adjacent, 380);
  // Beside the run's last block, after the run: a carrier of its own.
  auto* beside = static_cast<unsigned char*>(QVI_MallocBeside(blocks.back(), 16));
  EXPECT_NE(beside, blocks.back() + ((8 + QVI_BlockSize(blocks.back()) + 7) & ~std::size_t{7}));
  QVI_Free(beside);
  for (std::size_t i = 0; i < blocks.size(); i += 2) QVI_Free(blocks[i]);
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    for (std::size_t k = 0; k < QVI_BlockSize(blocks[i]); ++k) ASSERT_EQ(blocks[i][k], i & 0xFF);
  }
  for (std::size_t i = 1; i < blocks.size(); i += 2) QVI_Free(blocks[i]);
  QVI_Free(outside);
  uint64_t after = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &after, &inUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(after, before);
}

// Blocks and records made on some threads and freed on others travel in the
// freeing threads' caches and the pools' batches; once those threads have
// ended, a cleanup gives back every CPlex they made and the reports are back
// where they started.  Nothing is handed out twice meanwhile, and what is
// handed out again reads as zero.
TEST_F(Memory, ConcurrentFreesOnOtherThreadsBalanceToZero) {
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t baseAllocated = 0, baseInUse = 0, baseTrue = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&baseAllocated, &baseInUse, &baseTrue), QV_NORMAL_COMPLETION);
  constexpr int kThreads = 4;
  constexpr int kBlocks = 3000;
  struct Made {
    std::vector<unsigned char*> blocks;  // QVI_Malloc, several classes
    std::vector<void*> tags;             // TagObj records: 1024 to a CPlex
  };
  std::vector<Made> made(kThreads);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t) {
      makers.emplace_back([t, &made] {
        Made& mine = made[static_cast<std::size_t>(t)];
        for (int i = 0; i < kBlocks; ++i) {
          const std::size_t bytes = 8 + static_cast<std::size_t>((i * 13 + t) % 300);
          auto* block = static_cast<unsigned char*>(QVI_Malloc(bytes));
          ASSERT_NE(block, nullptr);
          for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(block[k], 0);
          std::memset(block, t + 1, bytes);
          mine.blocks.push_back(block);
          void* tag = nullptr;
          QVI_PoolGet(&qv::core::pool(PoolId::TagObj), &tag, 64);
          ASSERT_NE(tag, nullptr);
          std::memset(tag, t + 1, 64);
          mine.tags.push_back(tag);
        }
      });
    }
    for (std::thread& maker : makers) maker.join();
    std::set<const void*> distinct;
    for (const Made& m : made) {
      distinct.insert(m.blocks.begin(), m.blocks.end());
      distinct.insert(m.tags.begin(), m.tags.end());
    }
    ASSERT_EQ(distinct.size(), std::size_t{2} * kThreads * kBlocks);
    // Each thread frees what the next one made.
    std::vector<std::thread> freers;
    for (int t = 0; t < kThreads; ++t) {
      freers.emplace_back([t, &made] {
        const int owner = (t + 1) % kThreads;
        Made& theirs = made[static_cast<std::size_t>(owner)];
        for (unsigned char* block : theirs.blocks) {
          ASSERT_EQ(block[0], owner + 1);
          QVI_Free(block);
        }
        for (void* tag : theirs.tags) QVI_PoolFree(&qv::core::pool(PoolId::TagObj), tag);
        theirs.blocks.clear();
        theirs.tags.clear();
      });
    }
    for (std::thread& freer : freers) freer.join();
  }
  ASSERT_EQ(QV_Cleanup_Memory(0), QV_NORMAL_COMPLETION);
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &inUse, &trueInUse), QV_NORMAL_COMPLETION);
  EXPECT_EQ(allocated, baseAllocated);
  EXPECT_EQ(inUse, baseInUse);
  EXPECT_EQ(trueInUse, baseTrue);
}

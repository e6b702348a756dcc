// Heap blocks, direct chunks, pools and the size-class allocator.
#include "core/memory.h"
#include "core/carved_memory.h"
#include "core/reserved_memory.h"
#include "core/thread_caches.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include <sys/mman.h>

// In the AddressSanitizer build the bytes of a carrier that are not handed
// out (its tail, the padding after each block, the blocks freed) are
// poisoned, so that a read past a carved value into its neighbour is
// reported as it would be for a heap block of its own.
#if defined(__SANITIZE_ADDRESS__)
#define QV_POISON_CARVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_POISON_CARVED 1
#endif
#endif
#ifdef QV_POISON_CARVED
#include <sanitizer/asan_interface.h>
#endif

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

// Header of every pool element, ahead of the payload.
struct PoolElementHeader {
  PoolElementHeader* link;  // next free element while on the free list
  uint64_t mark;            // kOnFreeList / kCleanupMark / kInThreadCache / kDirty bits
};

// Header of a direct chunk, ahead of the payload.
namespace qv::core {
struct DirectChunk {
  DirectChunk* next;      // made after this one
  DirectChunk* previous;  // made before this one
  uint64_t size;          // caller's bytes, with kMappedChunk or kGroupedChunk
};

// One mapping that large blocks of a single value are carved from, so that
// they can share huge pages.  The mapping goes back to the system when its
// maker and every block carved from it have let go.
struct MappedGroup {
  std::atomic<uint64_t> references;  // the maker's and one per live block
  uint64_t mappingBytes;
  uint64_t used;  // bytes carved so far (only the maker carves)
};
}  // namespace qv::core

using qv::core::DirectChunk;
using qv::core::kPoolCount;
using qv::core::MappedGroup;
using qv::core::PoolId;
using qv::core::S;

namespace {

constexpr uint64_t kOnFreeList = 1;     // the element is free (on the free list or in a cache)
constexpr uint64_t kCleanupMark = 2;    // the element's CPlex is being given back
constexpr uint64_t kInThreadCache = 4;  // free, but held by one thread's cache
constexpr uint64_t kDirty = 8;          // not known to be zero: zeroed when handed out
constexpr std::size_t kElementHeaderBytes = sizeof(PoolElementHeader);
constexpr std::size_t kPlexHeaderBytes = 8;
constexpr std::size_t kSizeWordBytes = 8;

// The size word ahead of a QVI_Malloc block: the requested size in the low
// 56 bits and, in the top byte, the pool class that served it (1-20) or
// kDirectClass.  Freeing by the recorded class keeps blocks in their pool
// even when PIXEL_BUFFER_SIZE changes while they are out.
constexpr uint64_t kSizeMask = (uint64_t{1} << 56) - 1;
constexpr uint64_t kDirectClass = 0xFF;
// A block carved from a carrier (QVI_MallocBeside): the low 16 bits of its
// size word hold its size, the bits above them the distance from its
// carrier's start to the size word.
constexpr uint64_t kCarvedClass = 0xFE;
constexpr uint64_t kCarvedSizeMask = 0xFFFF;
constexpr int kCarvedOffsetShift = 16;
constexpr std::size_t kLargestCarvedBytes = 256;

struct SizeClass {
  std::size_t maxRequest;
  std::size_t poolPayload;
};
// Requested sizes up to maxRequest are served by the class's pool.
constexpr SizeClass kSizeClasses[qv::core::kSizeClassCount - 1] = {
    {4, 16},        {8, 16},        {12, 24},       {16, 24},       {20, 32},
    {24, 32},       {32, 40},       {40, 48},       {64, 72},       {256, 264},
    {512, 520},     {2048, 2056},   {4096, 4104},   {8192, 8200},   {12288, 12296},
    {16384, 16392}, {20480, 20488}, {24576, 24584}, {28672, 28680},
};
constexpr int kPixelClass = qv::core::kSizeClassCount - 1;

// Direct chunks of this size and more are mapped from the system: their
// pages read as zero without a memset, are committed only when first
// written, and go back to the system at once when freed.  Mappings of
// 2 MiB and more ask for huge pages (quietly ignored where unsupported).
constexpr std::size_t kMappedChunkBytes = 256 * 1024;
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
constexpr uint64_t kMappedChunk = uint64_t{1} << 63;
constexpr uint64_t kGroupedChunk = uint64_t{1} << 62;
// A block carved from a group: the group's address, padded to 16 bytes, then
// the chunk header; each block starts on a cache line.
constexpr std::size_t kGroupLinkBytes = 16;
constexpr std::size_t kGroupAlign = 64;
constexpr std::size_t kGroupHeaderBytes = 64;
static_assert(sizeof(MappedGroup) <= kGroupHeaderBytes);

uint64_t chunkBytes(const DirectChunk* chunk) {
  return chunk->size & ~(kMappedChunk | kGroupedChunk);
}

// A zero-filled mapping of `bytes`, or NULL.  With `reserveOnly` the
// mapping takes no commit charge: its pages exist once they are written.
// Large mappings start on a huge-page boundary so that all of them can be
// backed by huge pages.
void* mapChunk(std::size_t bytes, bool reserveOnly) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserveOnly ? MAP_NORESERVE : 0);
  const bool huge = bytes >= kHugePageBytes && bytes <= SIZE_MAX - kHugePageBytes;
  const std::size_t asked = huge ? bytes + kHugePageBytes : bytes;
  void* raw = mmap(nullptr, asked, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  if (!huge) return raw;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + asked;
  const uintptr_t used = aligned + ((bytes + 4095) & ~std::size_t{4095});
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void dropGroupReference(MappedGroup* group) {
  if (group->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const uint64_t bytes = group->mappingBytes;
    group->~MappedGroup();
    munmap(group, bytes);
  }
}

void poisonBytes([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef QV_POISON_CARVED
  ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

void unpoisonBytes([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef QV_POISON_CARVED
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
}

void releaseChunkMemory(DirectChunk* chunk) {
  if (chunk->size & kGroupedChunk) {
    auto* link = reinterpret_cast<unsigned char*>(chunk) - kGroupLinkBytes;
    MappedGroup* group = nullptr;
    std::memcpy(&group, link, sizeof(group));
    dropGroupReference(group);
  } else if (chunk->size & kMappedChunk) {
    // A carrier freed with the rest at release may still hold poisoned bytes.
    unpoisonBytes(chunk, chunkBytes(chunk) + sizeof(DirectChunk));
    munmap(chunk, chunkBytes(chunk) + sizeof(DirectChunk));
  } else {
    QVI_TrackedFree(chunk);
  }
}

uint64_t groupBlockBytes(uint64_t payloadBytes) {
  return (kGroupLinkBytes + sizeof(DirectChunk) + payloadBytes + kGroupAlign - 1) / kGroupAlign *
         kGroupAlign;
}

// Position and running mark of QV_Cleanup_Memory; outside S so that a
// library reset does not restart a budgeted cleanup.
int gCleanupResumePosition = 0;
int gCleanupRunning = 0;

// The mark word is read under the pool's lock by reports and cleanup while
// the thread that holds the element (handed out or cached) changes it.
uint64_t markOf(PoolElementHeader* element) {
  return std::atomic_ref<uint64_t>(element->mark).load(std::memory_order_relaxed);
}
void setMark(PoolElementHeader* element, uint64_t mark) {
  std::atomic_ref<uint64_t>(element->mark).store(mark, std::memory_order_relaxed);
}

PoolElementHeader* headerOf(void* payload) {
  return reinterpret_cast<PoolElementHeader*>(static_cast<unsigned char*>(payload) -
                                              kElementHeaderBytes);
}
void* payloadOf(PoolElementHeader* element) {
  return reinterpret_cast<unsigned char*>(element) + kElementHeaderBytes;
}
PoolElementHeader* elementAt(void* plex, uint64_t elementSize, uint64_t index) {
  return reinterpret_cast<PoolElementHeader*>(static_cast<unsigned char*>(plex) + kPlexHeaderBytes +
                                              index * elementSize);
}
void*& plexNext(void* plex) {
  return *static_cast<void**>(plex);
}

void logOutOfMemoryOnce(const char* format, unsigned long bytes) {
  if (S.outOfMemoryLogged) return;
  S.outOfMemoryLogged = 1;
  QVlog(QV_LOG_ERROR, format, bytes);
}

int sizeClassFor(std::size_t bytes) {
  for (int c = 0; c < qv::core::kSizeClassCount - 1; ++c) {
    if (bytes <= kSizeClasses[c].maxRequest) return c;
  }
  return -1;
}

// The pixel class serves requests of exactly PIXEL_BUFFER_SIZE + 24 bytes.
// Its element size is fixed by the first block it hands out; a request of
// another pixel size (the setting changed since) is not served by it.
bool pixelClassServes(std::size_t bytes, std::size_t* payload) {
  const uint64_t pixelBytes = qv::core::pixelBufferSize();
  if (bytes != pixelBytes + 24) return false;
  *payload = pixelBytes + 32;
  const PoolBlock& pixelPool = S.pools[static_cast<int>(PoolId::BPixel)];
  // The first block the pool hands out sets these words under the lock.
  qv::core::LockGuard guard(pixelPool.lock);
  return !pixelPool.initialised || pixelPool.elementSize == *payload + kElementHeaderBytes;
}

void* tagBlock(void* raw, std::size_t bytes, uint64_t classTag) {
  auto* word = static_cast<uint64_t*>(raw);
  *word = (classTag << 56) | (bytes & kSizeMask);
  return word + 1;
}

uint64_t sizeWordOf(const void* block) {
  return *(static_cast<const uint64_t*>(block) - 1);
}

// The header of a carrier, ahead of the blocks carved from it.
struct Carrier {
  std::atomic<uint32_t> live;  // carved blocks not freed yet, and the run's hold
  uint32_t used;               // bytes taken, this header included
  uint32_t capacity;           // bytes of the carrier
  uint32_t ofRun;              // 1: carved only by the run that made it
};
constexpr std::size_t kCarrierHeaderBytes = (sizeof(Carrier) + 7) & ~std::size_t{7};
// Carrier sizes in turn, each a size class of its own.
constexpr uint32_t kCarrierSizes[] = {256, 512, 2048, 4096, 8192};

Carrier* carrierOf(const void* block) {
  const uint64_t offset = (sizeWordOf(block) & kSizeMask) >> kCarvedOffsetShift;
  return reinterpret_cast<Carrier*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) - kSizeWordBytes -
      offset);
}

// The size that follows a carrier of `capacity` bytes (0: none before).
uint32_t nextCarrierSize(uint32_t capacity) {
  for (const uint32_t size : kCarrierSizes) {
    if (size > capacity) return size;
  }
  return kCarrierSizes[std::size(kCarrierSizes) - 1];
}

// The largest carriers of growing runs, freed and kept for the next run as
// a pool keeps its elements: they count as allocated, not in use, and go
// back to the system with QV_Cleanup_Memory or the library's release.  A
// kept carrier is cleared when it is taken again (cheaper than the fresh
// pages of a new mapping).  Guarded by S.mallocSemaphore.
constexpr uint32_t kLargestRunCarrierBytes = 2 * 1024 * 1024;
constexpr int kKeptCarrierLimit = 64;  // 128 MiB
struct KeptCarriers {
  Carrier* carriers[kKeptCarrierLimit];
  int count;
};
KeptCarriers gKept{};

bool keepCarrier(Carrier* carrier) {
  if (carrier->capacity != kLargestRunCarrierBytes) return false;
  qv::core::LockGuard guard(S.mallocSemaphore);
  if (gKept.count == kKeptCarrierLimit) return false;
  gKept.carriers[gKept.count++] = carrier;
  return true;
}

Carrier* takeKeptCarrier() {
  Carrier* carrier = nullptr;
  {
    qv::core::LockGuard guard(S.mallocSemaphore);
    if (gKept.count > 0) carrier = gKept.carriers[--gKept.count];
  }
  if (carrier != nullptr) std::memset(static_cast<void*>(carrier), 0, kLargestRunCarrierBytes);
  return carrier;
}

uint64_t keptCarrierBytes();

// Gives every kept carrier back to the system; the bytes freed.
uint64_t releaseKeptCarriers() {
  KeptCarriers taken{};
  uint64_t bytes = 0;
  {
    qv::core::LockGuard guard(S.mallocSemaphore);
    taken = gKept;
    bytes = keptCarrierBytes();
    gKept.count = 0;
  }
  for (int i = 0; i < taken.count; ++i) QVI_Free(taken.carriers[i]);
  return bytes;
}

// Bytes of the kept carriers' chunks; S.mallocSemaphore is held.
uint64_t keptCarrierBytes() {
  return static_cast<uint64_t>(gKept.count) *
         (kLargestRunCarrierBytes + kSizeWordBytes + sizeof(DirectChunk));
}

uint32_t carvedNeed(std::size_t bytes) {
  return static_cast<uint32_t>((kSizeWordBytes + bytes + 7) & ~std::size_t{7});
}

void dropCarrier(Carrier* carrier) {
  if (carrier->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    unpoisonBytes(carrier, carrier->capacity);
    if (!keepCarrier(carrier)) QVI_Free(carrier);
  }
}

void freeCarved(void* block) {
  Carrier* carrier = carrierOf(block);
  poisonBytes(static_cast<uint64_t*>(block) - 1, carvedNeed(sizeWordOf(block) & kCarvedSizeMask));
  dropCarrier(carrier);
}

// A new carrier: its header, and the rest poisoned until it is carved.
Carrier* startCarrier(void* block, uint32_t capacity, uint32_t runHold) {
  auto* carrier =
      new (block) Carrier{{runHold}, static_cast<uint32_t>(kCarrierHeaderBytes), capacity, runHold};
  poisonBytes(reinterpret_cast<unsigned char*>(carrier) + kCarrierHeaderBytes,
              capacity - kCarrierHeaderBytes);
  return carrier;
}

// Hands out `need` bytes of `carrier` (which has room) as a carved block of `bytes`.
void* carveFrom(Carrier* carrier, uint32_t need, std::size_t bytes) {
  const uint64_t offset = carrier->used;
  carrier->used += need;
  carrier->live.fetch_add(1, std::memory_order_relaxed);
  unpoisonBytes(reinterpret_cast<unsigned char*>(carrier) + offset, kSizeWordBytes + bytes);
  // The carrier came zero-filled and its bytes are handed out only once.
  return tagBlock(reinterpret_cast<unsigned char*>(carrier) + offset,
                  (offset << kCarvedOffsetShift) | bytes, kCarvedClass);
}

// The carve run open on this thread: its carrier (held once by the run),
// the size of its next carrier, whether its carriers grow, and how many
// scopes opened it.  A growing run's carriers double from 8 KiB up to
// 2 MiB: a run that has filled a few is making many values, and a large
// carrier is one mapping whose pages are zero without a memset and come
// as huge pages where the system has them.
constexpr uint32_t kRunCarrierBytes = 8192;
struct CarveRunState {
  Carrier* carrier = nullptr;
  uint32_t nextCarrierBytes = kRunCarrierBytes;
  bool growing = false;
  int depth = 0;
};
thread_local CarveRunState tRun;

}  // namespace

void* QVI_TrackedCalloc(std::size_t bytes) {
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) std::fputs("\n\nOut of Memory!\n", stdout);
  return block;
}

void QVI_TrackedFree(void* block) {
  std::free(block);
}

namespace {

// Direct chunks are kept in chains, one per stripe, so that release can free
// them all; a chunk's stripe follows from its address, and the stripe's lock
// is held for one link or unlink, so threads making and freeing chunks (all
// their blocks, with QV3_MALLOC) seldom meet.  A walk over every chain holds
// S.mallocSemaphore first (no run carrier is kept meanwhile), then one
// stripe at a time.
constexpr int kChunkStripes = 64;
struct alignas(64) ChunkStripe {
  std::mutex mutex;
  DirectChunk* newest = nullptr;
};
ChunkStripe gChunkStripes[kChunkStripes];

ChunkStripe& stripeOf(const DirectChunk* chunk) {
  const auto address = reinterpret_cast<uintptr_t>(chunk);
  return gChunkStripes[(address * uint64_t{0x9E3779B97F4A7C15}) >> 58];
}
static_assert(kChunkStripes == 64);

void countChunks(int change) {
  std::atomic_ref<int>(S.chunkCount).fetch_add(change, std::memory_order_relaxed);
}

// Links a new chunk of `bytes` into its chain and hands out its payload.
void* linkChunk(DirectChunk* chunk, std::size_t bytes, uint64_t kind, void** payload) {
  chunk->size = bytes | kind;
  chunk->next = nullptr;
  {
    ChunkStripe& stripe = stripeOf(chunk);
    std::lock_guard<std::mutex> guard(stripe.mutex);
    chunk->previous = stripe.newest;
    if (stripe.newest != nullptr) stripe.newest->next = chunk;
    stripe.newest = chunk;
  }
  countChunks(1);
  *payload = chunk + 1;
  return chunk;
}

void* allocateChunk(std::size_t bytes, void** payload, bool reserveOnly) {
  *payload = nullptr;
  if (bytes > SIZE_MAX - sizeof(DirectChunk) || bytes >= kGroupedChunk) {
    logOutOfMemoryOnce("OUT OF MEMORY when allocating %lu chunk!",
                       static_cast<unsigned long>(bytes));
    return nullptr;
  }
  const std::size_t total = bytes + sizeof(DirectChunk);
  if (total >= kMappedChunkBytes) {
    if (void* mapped = mapChunk(total, reserveOnly)) {
      return linkChunk(static_cast<DirectChunk*>(mapped), bytes, kMappedChunk, payload);
    }
    if (reserveOnly) return nullptr;
  }
  auto* chunk = static_cast<DirectChunk*>(QVI_TrackedCalloc(total));
  if (chunk == nullptr) {
    logOutOfMemoryOnce("OUT OF MEMORY when allocating %lu chunk!",
                       static_cast<unsigned long>(bytes));
    return nullptr;
  }
  return linkChunk(chunk, bytes, 0, payload);
}

}  // namespace

void* QVI_ChunkAlloc(std::size_t bytes, void** payload) {
  return allocateChunk(bytes, payload, false);
}

void QVI_ChunkFree(void* payload) {
  if (payload == nullptr) return;
  DirectChunk* chunk = static_cast<DirectChunk*>(payload) - 1;
  {
    ChunkStripe& stripe = stripeOf(chunk);
    std::lock_guard<std::mutex> guard(stripe.mutex);
    if (chunk->next != nullptr) chunk->next->previous = chunk->previous;
    if (chunk->previous != nullptr) chunk->previous->next = chunk->next;
    if (stripe.newest == chunk) stripe.newest = chunk->previous;
  }
  countChunks(-1);
  releaseChunkMemory(chunk);
}

void QVI_ChunkFreeAll() {
  gKept.count = 0;  // their chunks are in the chains
  for (ChunkStripe& stripe : gChunkStripes) {
    DirectChunk* chunk = stripe.newest;
    while (chunk != nullptr) {
      DirectChunk* previous = chunk->previous;
      releaseChunkMemory(chunk);
      chunk = previous;
    }
    stripe.newest = nullptr;
  }
  S.chunkCount = 0;
}

void* QVI_DirectAlloc(std::size_t bytes) {
  void* payload = nullptr;
  if (QVI_ChunkAlloc(bytes, &payload) == nullptr) {
    QVlog(QV_LOG_ERROR, "Unable to allocate memory");
    return nullptr;
  }
  return payload;
}

void QVI_DirectFree(void* payload) {
  QVI_ChunkFree(payload);
}

namespace {

// Each thread keeps a few free elements of every pool it uses, so that most
// gets and frees take no lock and a thread keeps reusing its own memory.
// Elements move between a cache and its pool half a cache at a time, and the
// pool's lock is held for a few pointer moves only: a thread links the
// elements it gives back into one batch before it takes the lock, and an
// empty cache takes one batch whole, or a run of elements of the pool's
// fresh CPlex that nobody has touched yet (a new CPlex is made without the
// lock).  Cached elements, in a thread's cache or in one of the pool's
// batches, are marked free and in a cache: the reports count them as free,
// and cleanup spreads the pool's batches on its free list, takes back the
// calling thread's cache and keeps the CPlex of elements other threads still
// cache until they give them back (when they end).
constexpr int kCacheCapacity = 256;
constexpr uint64_t kCacheBytes = 64 * 1024;  // at most, per pool and thread
// CPlex blocks made at once for one refill, at most.
constexpr uint64_t kPlexesPerRefill = 64;
// Moves on whenever the state is built or released: a cache filled before
// holds elements of CPlex blocks that are gone.
std::atomic<uint64_t> gPoolGeneration{1};

// A thread's cached elements of one pool: a stack, and the rest of the
// batch it took last (handed out from its head, so that taking a batch
// touches none of its elements).
struct CacheSlot {
  int count;
  PoolElementHeader* elements[kCacheCapacity];
  PoolElementHeader* chain;
};

void returnToPool(PoolBlock* pool, CacheSlot& slot, int count);
void returnChain(PoolBlock* pool, CacheSlot& slot);

struct ThreadPoolCache {
  uint64_t generation = 0;
  CacheSlot slots[kPoolCount] = {};
  ~ThreadPoolCache() {
    if (generation != gPoolGeneration.load(std::memory_order_acquire)) return;
    for (int p = 0; p < kPoolCount; ++p) {
      if (slots[p].count > 0) returnToPool(&S.pools[p], slots[p], slots[p].count);
      returnChain(&S.pools[p], slots[p]);
    }
  }
  // The slot of `pool`, or NULL for a pool outside the state record.
  CacheSlot* slotOf(const PoolBlock* pool) {
    const std::ptrdiff_t index = pool - S.pools;
    if (index < 0 || index >= kPoolCount) return nullptr;
    const uint64_t now = gPoolGeneration.load(std::memory_order_acquire);
    if (generation != now) {
      for (CacheSlot& slot : slots) {
        slot.count = 0;
        slot.chain = nullptr;
      }
      generation = now;
    }
    return &slots[index];
  }
};
thread_local ThreadPoolCache tCache;

// Elements a thread may cache for a pool whose element size is fixed.
int cacheCapacity(uint64_t elementSize) {
  const uint64_t byBytes = kCacheBytes / elementSize;
  return byBytes < kCacheCapacity ? static_cast<int>(byBytes) : kCacheCapacity;
}

// A batch is a chain of cached elements through their link words; the pool
// chains its batches through the first payload word of each batch's first
// element (which is then dirty).
PoolElementHeader* nextBatch(PoolElementHeader* head) {
  PoolElementHeader* next = nullptr;
  std::memcpy(&next, payloadOf(head), sizeof(next));
  return next;
}
void pushBatch(PoolBlock* pool, PoolElementHeader* head) {
  setMark(head, markOf(head) | kDirty);
  std::memcpy(payloadOf(head), &pool->batches, sizeof(pool->batches));
  pool->batches = head;
}

// Pushes an element on the pool's free list; the pool's lock is held.
void pushFree(PoolBlock* pool, PoolElementHeader* element) {
  setMark(element, kOnFreeList | (markOf(element) & kDirty));
  element->link = pool->freeList;
  pool->freeList = element;
}

// Moves every element of the pool's batches to its free list, no longer
// cached; the pool's lock is held.
void spreadBatches(PoolBlock* pool) {
  for (PoolElementHeader* head = pool->batches; head != nullptr;) {
    PoolElementHeader* next = nextBatch(head);
    for (PoolElementHeader* element = head; element != nullptr;) {
      PoolElementHeader* following = element->link;
      pushFree(pool, element);
      element = following;
    }
    head = next;
  }
  pool->batches = nullptr;
}

// Gives the oldest `count` elements of the slot back to the pool as one batch.
void returnToPool(PoolBlock* pool, CacheSlot& slot, int count) {
  if (count <= 0) return;
  for (int i = 0; i + 1 < count; ++i) slot.elements[i]->link = slot.elements[i + 1];
  slot.elements[count - 1]->link = nullptr;
  {
    qv::core::LockGuard guard(pool->lock);
    pushBatch(pool, slot.elements[0]);
  }
  slot.count -= count;
  std::memmove(slot.elements, slot.elements + count,
               static_cast<std::size_t>(slot.count) * sizeof(slot.elements[0]));
}

// Gives the rest of the slot's batch back to the pool.
void returnChain(PoolBlock* pool, CacheSlot& slot) {
  if (slot.chain == nullptr) return;
  qv::core::LockGuard guard(pool->lock);
  pushBatch(pool, slot.chain);
  slot.chain = nullptr;
}

// Unlinks the first element of the free list; the pool's lock is held.
PoolElementHeader* popFree(PoolBlock* pool) {
  PoolElementHeader* element = pool->freeList;
  pool->freeList = element->link;
  element->link = nullptr;
  return element;
}

// Elements of `plex` from `first` to before `last`, never used, into the slot.
// A CPlex is not cleared when made: each element is as it came from the
// heap, and is zeroed when handed out.
void cacheFresh(CacheSlot* slot, void* plex, uint64_t elementSize, uint64_t first, uint64_t last) {
  for (uint64_t i = last; i-- > first;) {
    PoolElementHeader* element = elementAt(plex, elementSize, i);
    element->link = nullptr;
    setMark(element, kOnFreeList | kInThreadCache | kDirty);
    slot->elements[slot->count++] = element;
  }
}

// The one never-used element of `plex` at `index`, for a caller that takes
// a single element.
PoolElementHeader* freshElement(void* plex, uint64_t elementSize, uint64_t index) {
  PoolElementHeader* element = elementAt(plex, elementSize, index);
  element->link = nullptr;
  setMark(element, kDirty);
  return element;
}

// Batches of never-used elements, chained as thread caches give them back
// (see pushBatch): `first` leads, `last` is the last batch's head.
struct Batches {
  PoolElementHeader* first = nullptr;
  PoolElementHeader* last = nullptr;
};

// Chains the elements of `plex` from `first` to before `last` into batches
// of up to `batchSize`; the caller links the result into the pool.
Batches chainIntoBatches(void* plex, uint64_t elementSize, uint64_t first, uint64_t last,
                         int batchSize) {
  Batches batches;
  for (uint64_t start = first; start < last; start += static_cast<uint64_t>(batchSize)) {
    const uint64_t end = std::min(last, start + static_cast<uint64_t>(batchSize));
    PoolElementHeader* head = elementAt(plex, elementSize, start);
    for (uint64_t i = start; i < end; ++i) {
      PoolElementHeader* element = elementAt(plex, elementSize, i);
      setMark(element, kOnFreeList | kInThreadCache | kDirty);
      element->link = i + 1 < end ? elementAt(plex, elementSize, i + 1) : nullptr;
    }
    // The head's first payload word links the batches.
    if (batches.last != nullptr) {
      std::memcpy(payloadOf(batches.last), &head, sizeof(head));
    } else {
      batches.first = head;
    }
    batches.last = head;
  }
  return batches;
}

// What one refill took under the pool's lock.
struct Taken {
  uint64_t size = 0;                   // the pool's element size
  bool toSlot = false;                 // into the slot; else one element through `single`
  int wanted = 0;                      // elements asked for
  int count = 0;                       // elements in the slot or `single` so far
  PoolElementHeader* batch = nullptr;  // a whole batch for the slot
  void* plex = nullptr;                // a run of the fresh CPlex
  uint64_t first = 0, last = 0;
};

// Takes, under the pool's lock, a batch, free elements, or a run of the
// fresh CPlex; false when the request is refused.
bool takeUnderLock(PoolBlock* pool, CacheSlot* slot, uint64_t elementSize, std::size_t payloadBytes,
                   PoolElementHeader** single, Taken* taken) {
  qv::core::LockGuard guard(pool->lock);
  if (pool->initialised && elementSize > pool->elementSize) {
    // A pool serves one element size; a larger request is our own bug.
    QVlog(QV_LOG_ERROR, "Invalid %s request of %lu bytes", QVI_PoolName(pool),
          static_cast<unsigned long>(payloadBytes));
    return false;
  }
  if (!pool->initialised) {
    // The first request fixes the size of every CPlex of the pool.
    pool->elementSize = elementSize;
    pool->initialised = 1;
  }
  taken->size = pool->elementSize;
  const int capacity = slot != nullptr ? cacheCapacity(pool->elementSize) : 0;
  taken->toSlot = capacity >= 2;
  taken->wanted = taken->toSlot ? capacity / 2 : 1;
  if (pool->batches != nullptr) {
    PoolElementHeader* head = pool->batches;
    pool->batches = nextBatch(head);
    if (taken->toSlot) {
      taken->batch = head;
      return true;
    }
    // Only one element is wanted: the rest of the batch stays a batch.
    if (head->link != nullptr) pushBatch(pool, head->link);
    head->link = nullptr;
    *single = head;
    taken->count = 1;
    return true;
  }
  if (!taken->toSlot && pool->freeList != nullptr) {
    *single = popFree(pool);
    taken->count = 1;
    return true;
  }
  // The slot is a stack: the free list's first element ends on top.
  PoolElementHeader* popped[kCacheCapacity / 2];
  int count = 0;
  while (count < taken->wanted && pool->freeList != nullptr) popped[count++] = popFree(pool);
  for (int i = count; i-- > 0;) {
    setMark(popped[i], markOf(popped[i]) | kInThreadCache);
    slot->elements[slot->count++] = popped[i];
  }
  taken->count = count;
  if (count < taken->wanted && pool->freshPlex != nullptr &&
      pool->freshNext < pool->elementsPerPlex) {
    const uint64_t room = pool->elementsPerPlex - pool->freshNext;
    const uint64_t more = static_cast<uint64_t>(taken->wanted - count);
    taken->plex = pool->freshPlex;
    taken->first = pool->freshNext;
    taken->last = taken->first + (room < more ? room : more);
    pool->freshNext = taken->last;
  }
  return true;
}

// Makes CPlex blocks for the elements still wanted, without the pool's
// lock, puts them in the slot (or `single`), and links the blocks in: the
// last one becomes the pool's fresh CPlex when the pool has none with room.
// False when the heap is exhausted.
bool takeNewPlexes(PoolBlock* pool, CacheSlot* slot, PoolElementHeader** single, Taken* taken) {
  const uint64_t perPlex = pool->elementsPerPlex;
  const uint64_t bytes = perPlex * taken->size + kPlexHeaderBytes;
  const uint64_t wanted = static_cast<uint64_t>(taken->wanted - taken->count);
  uint64_t plexes = (wanted + perPlex - 1) / perPlex;
  if (plexes > kPlexesPerRefill) plexes = kPlexesPerRefill;
  void* newest = nullptr;
  void* oldest = nullptr;
  uint64_t usedOfNewest = 0;
  for (uint64_t p = 0; p < plexes; ++p) {
    // Not cleared: only the elements handed out are (and only their pages
    // are touched), instead of the whole CPlex at once.
    void* plex = std::malloc(bytes);
    if (plex == nullptr) {
      std::fputs("\n\nOut of Memory!\n", stdout);
      break;
    }
    const uint64_t still = static_cast<uint64_t>(taken->wanted - taken->count);
    const uint64_t use = still < perPlex ? still : perPlex;
    if (taken->toSlot) {
      cacheFresh(slot, plex, taken->size, 0, use);
    } else {
      *single = freshElement(plex, taken->size, 0);
    }
    taken->count += static_cast<int>(use);
    plexNext(plex) = newest;
    if (oldest == nullptr) oldest = plex;
    newest = plex;
    usedOfNewest = use;
  }
  if (newest == nullptr) {
    logOutOfMemoryOnce("OUT OF MEMORY!", 0);
    return false;
  }
  {
    qv::core::LockGuard guard(pool->lock);
    plexNext(oldest) = pool->plexChain;
    pool->plexChain = newest;
    if (usedOfNewest == perPlex) return true;
    if (pool->freshPlex == nullptr || pool->freshNext == perPlex) {
      pool->freshPlex = newest;
      pool->freshNext = usedOfNewest;
      return true;
    }
  }
  // Another thread made a fresh CPlex meanwhile: the rest of this one goes
  // to the pool as batches, chained before the lock is taken again (the
  // first touch of fresh memory may fault).
  const int batchSize = taken->wanted > 0 ? taken->wanted : 1;
  Batches rest = chainIntoBatches(newest, taken->size, usedOfNewest, perPlex, batchSize);
  qv::core::LockGuard guard(pool->lock);
  std::memcpy(payloadOf(rest.last), &pool->batches, sizeof(pool->batches));
  pool->batches = rest.first;
  return true;
}

// Fills an empty slot with up to half a cache of free elements and returns
// the pool's element size, or 0 when the request is refused or the heap is
// exhausted.  With no room to cache, the one element taken is returned
// through `single`.
uint64_t refill(PoolBlock* pool, CacheSlot* slot, uint64_t elementSize, std::size_t payloadBytes,
                PoolElementHeader** single) {
  Taken taken;
  if (!takeUnderLock(pool, slot, elementSize, payloadBytes, single, &taken)) return 0;
  if (taken.batch != nullptr) {
    slot->chain = taken.batch;
    return taken.size;
  }
  if (taken.plex != nullptr) {
    if (taken.toSlot) {
      cacheFresh(slot, taken.plex, taken.size, taken.first, taken.last);
    } else {
      *single = freshElement(taken.plex, taken.size, taken.first);
    }
    return taken.size;
  }
  if (taken.count > 0) return taken.size;
  return takeNewPlexes(pool, slot, single, &taken) ? taken.size : 0;
}

// Elements of `plex` that were ever handed out: those of the fresh CPlex
// from freshNext on are free and untouched.  The pool's lock is held.
uint64_t usedElements(const PoolBlock& pool, const void* plex) {
  return plex == pool.freshPlex ? pool.freshNext : pool.elementsPerPlex;
}

// Hands out an element whose first `zeroBytes` payload bytes read as zero
// (the rest of a fresh element is zero too).
void* getElement(PoolBlock* pool, std::size_t payloadBytes, std::size_t zeroBytes) {
  // Elements sit back to back in a plex, so each is rounded up to keep the
  // next one's header (and any payload of pointers) aligned.
  constexpr uint64_t kAlign = alignof(std::max_align_t);
  const uint64_t elementSize = (payloadBytes + kElementHeaderBytes + kAlign - 1) / kAlign * kAlign;
  CacheSlot* slot = tCache.slotOf(pool);
  PoolElementHeader* element = nullptr;
  if (slot != nullptr && (slot->count > 0 || slot->chain != nullptr)) {
    // Filled by this thread under the pool's lock: the element size is settled.
    if (elementSize > pool->elementSize) {
      QVlog(QV_LOG_ERROR, "Invalid %s request of %lu bytes", QVI_PoolName(pool),
            static_cast<unsigned long>(payloadBytes));
      return nullptr;
    }
  } else if (refill(pool, slot, elementSize, payloadBytes, &element) == 0) {
    return nullptr;
  }
  if (element == nullptr && slot->count > 0) {
    element = slot->elements[--slot->count];
  } else if (element == nullptr) {
    element = slot->chain;
    slot->chain = element->link;
    element->link = nullptr;
  }
  const uint64_t mark = markOf(element);
  setMark(element, 0);
  void* payload = payloadOf(element);
  if (mark & kDirty) std::memset(payload, 0, zeroBytes);
  return payload;
}

void freeElement(PoolBlock* pool, void* payload) {
  PoolElementHeader* element = headerOf(payload);
  if (markOf(element) & kOnFreeList) {
    QVlog(QV_LOG_ERROR, "Invalid %s free", QVI_PoolName(pool));
    return;
  }
  CacheSlot* slot = tCache.slotOf(pool);
  // The element came from this pool, so its element size is settled.
  const int capacity = slot != nullptr ? cacheCapacity(pool->elementSize) : 0;
  if (capacity < 2) {
    setMark(element, kDirty);
    qv::core::LockGuard guard(pool->lock);
    pushFree(pool, element);
    return;
  }
  if (slot->count >= capacity) returnToPool(pool, *slot, capacity / 2);
  setMark(element, kOnFreeList | kInThreadCache | kDirty);
  slot->elements[slot->count++] = element;
}

// Gives the calling thread's cached elements of `pool` back to it.
void returnCachedElements(PoolBlock* pool) {
  CacheSlot* slot = tCache.slotOf(pool);
  if (slot == nullptr) return;
  if (slot->count > 0) returnToPool(pool, *slot, slot->count);
  returnChain(pool, *slot);
}

}  // namespace

void QVI_PoolGet(PoolBlock* pool, void** out, std::size_t payloadBytes) {
  *out = nullptr;
  if (S.heapBypass) {
    *out = QVI_DirectAlloc(payloadBytes);
    return;
  }
  *out = getElement(pool, payloadBytes, payloadBytes);
}

void QVI_PoolFree(PoolBlock* pool, void* payload) {
  if (pool == nullptr || payload == nullptr) return;
  if (S.heapBypass) {
    QVI_DirectFree(payload);
    return;
  }
  freeElement(pool, payload);
}

void QVI_FreePlexChain(void** chain) {
  void* plex = *chain;
  while (plex != nullptr) {
    void* next = plexNext(plex);
    QVI_TrackedFree(plex);
    plex = next;
  }
  *chain = nullptr;
}

void* QVI_Malloc(std::size_t bytes) {
  if (bytes > kSizeMask - 64) {
    QVlog(QV_LOG_ERROR, "Unable to allocate memory");
    return nullptr;
  }
  if (S.heapBypass) {
    void* payload = nullptr;
    if (QVI_ChunkAlloc(bytes, &payload) == nullptr) {
      QVlog(QV_LOG_ERROR, "Unable to allocate memory");
      return nullptr;
    }
    return payload;
  }
  int sizeClass = sizeClassFor(bytes);
  std::size_t payloadBytes = 0;
  if (sizeClass >= 0) {
    payloadBytes = kSizeClasses[sizeClass].poolPayload;
  } else if (pixelClassServes(bytes, &payloadBytes)) {
    sizeClass = kPixelClass;
  }
  if (sizeClass < 0) {
    void* raw = QVI_DirectAlloc(bytes + kSizeWordBytes);
    if (raw == nullptr) return nullptr;
    return tagBlock(raw, bytes, kDirectClass);
  }
  // Only the size word and the bytes asked for need to read as zero.
  void* raw = getElement(&S.pools[sizeClass], payloadBytes, bytes + kSizeWordBytes);
  if (raw == nullptr) {
    QVlog(QV_LOG_ERROR, "Unable to allocate memory");
    return nullptr;
  }
  return tagBlock(raw, bytes, static_cast<uint64_t>(sizeClass) + 1);
}

void* QVI_MallocReserved(std::size_t bytes) {
  if (bytes > kSizeMask - 64) return nullptr;
  const std::size_t header = S.heapBypass ? 0 : kSizeWordBytes;
  if (bytes + header + sizeof(DirectChunk) < kMappedChunkBytes) return nullptr;
  void* payload = nullptr;
  if (allocateChunk(bytes + header, &payload, true) == nullptr) return nullptr;
  return S.heapBypass ? payload : tagBlock(payload, bytes, kDirectClass);
}

MappedGroup* QVI_ReserveGroup(uint64_t payloadBytes, uint64_t blocks) {
  // Each block's headers, plus what rounding it up to a cache line may add.
  const uint64_t perBlock = groupBlockBytes(S.heapBypass ? 0 : kSizeWordBytes) + kGroupAlign;
  if (blocks == 0 || blocks > (kSizeMask - kGroupHeaderBytes) / perBlock ||
      payloadBytes > kSizeMask - kGroupHeaderBytes - blocks * perBlock) {
    return nullptr;
  }
  const uint64_t bytes = kGroupHeaderBytes + blocks * perBlock + payloadBytes;
  void* mapping = mapChunk(bytes, true);
  if (mapping == nullptr) return nullptr;
  auto* group = new (mapping) MappedGroup;
  group->references.store(1, std::memory_order_relaxed);
  group->mappingBytes = (bytes + 4095) & ~uint64_t{4095};
  group->used = kGroupHeaderBytes;
  return group;
}

void* QVI_GroupMalloc(MappedGroup* group, std::size_t bytes) {
  if (group == nullptr || bytes > kSizeMask - 64) return nullptr;
  const std::size_t header = S.heapBypass ? 0 : kSizeWordBytes;
  const uint64_t need = groupBlockBytes(bytes + header);
  if (need > group->mappingBytes - group->used) return nullptr;
  unsigned char* at = reinterpret_cast<unsigned char*>(group) + group->used;
  group->used += need;
  std::memcpy(at, &group, sizeof(group));
  group->references.fetch_add(1, std::memory_order_relaxed);
  void* payload = nullptr;
  linkChunk(reinterpret_cast<DirectChunk*>(at + kGroupLinkBytes), bytes + header, kGroupedChunk,
            &payload);
  return S.heapBypass ? payload : tagBlock(payload, bytes, kDirectClass);
}

void QVI_ReleaseGroup(MappedGroup* group) {
  if (group != nullptr) dropGroupReference(group);
}

void* QVI_MallocBeside(const void* neighbour, std::size_t bytes) {
  if (S.heapBypass || neighbour == nullptr || bytes > kLargestCarvedBytes) return QVI_Malloc(bytes);
  const uint32_t need = carvedNeed(bytes);
  Carrier* carrier = nullptr;
  uint32_t previousCapacity = 0;
  if (sizeWordOf(neighbour) >> 56 == kCarvedClass) {
    carrier = carrierOf(neighbour);
    if (carrier->ofRun) {
      // A run's carrier is carved by its run only: the blocks beside it
      // belong to other objects, which other threads may be changing.
      if (tRun.depth > 0) return QVI_MallocInRun(bytes);
      carrier = nullptr;
    } else {
      previousCapacity = carrier->capacity;
      if (carrier->capacity - carrier->used < need) carrier = nullptr;
    }
  }
  if (carrier == nullptr) {
    // The block must fit the new carrier whole: a 256-byte carrier has no
    // room for the largest carved blocks after its header.
    uint32_t capacity = nextCarrierSize(previousCapacity);
    while (capacity - kCarrierHeaderBytes < need) capacity = nextCarrierSize(capacity);
    void* block = QVI_Malloc(capacity);
    if (block == nullptr) return nullptr;
    carrier = startCarrier(block, capacity, 0);
  }
  return carveFrom(carrier, need, bytes);
}

void QVI_BeginCarveRun(bool growingCarriers) {
  if (tRun.depth++ == 0) tRun.growing = growingCarriers;
}

void QVI_EndCarveRun() {
  if (tRun.depth <= 0 || --tRun.depth > 0) return;
  if (tRun.carrier != nullptr) dropCarrier(tRun.carrier);
  tRun.carrier = nullptr;
  tRun.nextCarrierBytes = kRunCarrierBytes;
  tRun.growing = false;
}

void* QVI_MallocInRun(std::size_t bytes) {
  if (tRun.depth == 0 || S.heapBypass || bytes > kLargestCarvedBytes) return QVI_Malloc(bytes);
  const uint32_t need = carvedNeed(bytes);
  Carrier* carrier = tRun.carrier;
  if (carrier == nullptr || carrier->capacity - carrier->used < need) {
    const uint32_t capacity = tRun.nextCarrierBytes;
    void* block = capacity == kLargestRunCarrierBytes ? takeKeptCarrier() : nullptr;
    if (block == nullptr) block = QVI_Malloc(capacity);
    if (block == nullptr) return nullptr;
    if (tRun.growing && capacity < kLargestRunCarrierBytes) tRun.nextCarrierBytes = capacity * 2;
    // The run holds its carrier until it moves on to the next one.
    Carrier* fresh = startCarrier(block, capacity, 1);
    if (carrier != nullptr) dropCarrier(carrier);
    tRun.carrier = carrier = fresh;
  }
  return carveFrom(carrier, need, bytes);
}

void QVI_Free(void* block) {
  if (block == nullptr) return;
  if (S.heapBypass) {
    QVI_ChunkFree(block);
    return;
  }
  const uint64_t classTag = sizeWordOf(block) >> 56;
  void* raw = static_cast<uint64_t*>(block) - 1;
  if (classTag == kCarvedClass) {
    freeCarved(block);
  } else if (classTag == kDirectClass) {
    QVI_DirectFree(raw);
  } else if (classTag >= 1 && classTag <= static_cast<uint64_t>(qv::core::kSizeClassCount)) {
    QVI_PoolFree(&S.pools[classTag - 1], raw);
  } else {
    QVlog(QV_LOG_ERROR, "Invalid block free");
  }
}

void QVI_FreeMemory(void* block) {
  QVI_Free(block);
}

std::size_t QVI_BlockSize(const void* block) {
  if (block == nullptr) return 0;
  if (S.heapBypass) return chunkBytes(static_cast<const DirectChunk*>(block) - 1);
  const uint64_t word = sizeWordOf(block);
  if (word >> 56 == kCarvedClass) return word & kCarvedSizeMask;
  return word & kSizeMask;
}

void* QVI_Realloc(std::size_t bytes, void* block) {
  if (block == nullptr) return QVI_Malloc(bytes);
  const std::size_t oldBytes = QVI_BlockSize(block);
  if (!S.heapBypass) {
    const uint64_t classTag = sizeWordOf(block) >> 56;
    const int oldClass = static_cast<int>(classTag) - 1;
    if (oldClass >= 0 && oldClass < kPixelClass && sizeClassFor(bytes) == oldClass) {
      // Bytes past the old size were not cleared when the block was handed out.
      if (bytes > oldBytes) std::memset(static_cast<char*>(block) + oldBytes, 0, bytes - oldBytes);
      *(static_cast<uint64_t*>(block) - 1) = (classTag << 56) | bytes;
      return block;
    }
  }
  void* moved = QVI_Malloc(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, bytes < oldBytes ? bytes : oldBytes);
  QVI_Free(block);
  return moved;
}

int CleanupEmptyBlocks(PoolBlock* pool, uint64_t deadlineMs, uint64_t* totalBytes) {
  int visited = 0;
  int found = 0;
  uint64_t freedBytes = 0;
  bool timedOut = false;
  void* collected = nullptr;
  returnCachedElements(pool);
  {
    qv::core::LockGuard guard(pool->lock);
    spreadBatches(pool);
    void** link = &pool->plexChain;
    while (*link != nullptr) {
      void* plex = *link;
      const uint64_t used = usedElements(*pool, plex);
      bool empty = true;
      for (uint64_t i = 0; i < used && empty; ++i) {
        const uint64_t mark = markOf(elementAt(plex, pool->elementSize, i));
        empty = (mark & (kOnFreeList | kInThreadCache)) == kOnFreeList;
      }
      if (empty) {
        for (uint64_t i = 0; i < used; ++i) {
          PoolElementHeader* element = elementAt(plex, pool->elementSize, i);
          setMark(element, markOf(element) | kCleanupMark);
        }
        if (plex == pool->freshPlex) {
          pool->freshPlex = nullptr;
          pool->freshNext = 0;
        }
        *link = plexNext(plex);
        plexNext(plex) = collected;
        collected = plex;
        freedBytes += pool->elementsPerPlex * pool->elementSize;
        ++found;
      } else {
        link = &plexNext(plex);
      }
      if (visited % 100 == 0 && deadlineMs != 0 && qv::core::processClockMs() >= deadlineMs) {
        ++visited;
        timedOut = true;
        break;
      }
      ++visited;
    }
    if (found > 0) {
      PoolElementHeader** freeLink = &pool->freeList;
      while (*freeLink != nullptr) {
        if (markOf(*freeLink) & kCleanupMark) {
          *freeLink = (*freeLink)->link;
        } else {
          freeLink = &(*freeLink)->link;
        }
      }
      QVI_FreePlexChain(&collected);
    }
  }
  if (found > 0) {
    QVlog(QV_LOG_INFO, "CleanupEmptyBlocks: %d CPlex handled", visited);
    QVlog(QV_LOG_INFO, "                    %d free CPlex found", found);
    QVlog(QV_LOG_INFO, "                    %lu bytes freed",
          static_cast<unsigned long>(freedBytes));
    *totalBytes += freedBytes;
  }
  return timedOut ? QV_TIMEOUT : QV_NORMAL_COMPLETION;
}

PoolBlock* QVI_ListPoolBlocks(int index) {
  if (index < 0 || index >= kPoolCount) return nullptr;
  return &S.pools[index];
}

const char* QVI_PoolName(const PoolBlock* pool) {
  for (int i = 0; i < kPoolCount; ++i) {
    if (pool == &S.pools[i]) return qv::core::kPoolSpecs[i].name;
  }
  return "Unknown";
}

int QVI_MemoryStatistics(uint64_t* bytesAllocated, uint64_t* bytesInUse, uint64_t* trueBytesInUse) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  for (int p = 0; p < kPoolCount; ++p) {
    PoolBlock& pool = S.pools[p];
    uint64_t blocks = 0, busyBlocks = 0, handedOut = 0;
    {
      qv::core::LockGuard guard(pool.lock);
      for (void* plex = pool.plexChain; plex != nullptr; plex = plexNext(plex)) {
        ++blocks;
        uint64_t busy = 0;
        const uint64_t used = usedElements(pool, plex);
        for (uint64_t i = 0; i < used; ++i) {
          if (!(markOf(elementAt(plex, pool.elementSize, i)) & kOnFreeList)) ++busy;
        }
        if (busy > 0) ++busyBlocks;
        handedOut += busy;
      }
    }
    const uint64_t plexBytes = pool.elementSize * pool.elementsPerPlex + kPlexHeaderBytes;
    allocated += blocks * plexBytes;
    inUse += busyBlocks * plexBytes;
    if (trueBytesInUse != nullptr) {
      trueInUse += handedOut * pool.elementSize;
      QVlog(QV_LOG_T1, "%.5d : %6d : (%5luK) : %s", static_cast<int>(handedOut),
            static_cast<int>(pool.elementSize),
            static_cast<unsigned long>(handedOut * pool.elementSize / 1024),
            qv::core::kPoolSpecs[p].name);
    }
  }
  uint64_t directBytes = 0;
  uint64_t keptBytes = 0;
  int chunks = 0;
  {
    qv::core::LockGuard guard(S.mallocSemaphore);
    for (ChunkStripe& stripe : gChunkStripes) {
      std::lock_guard<std::mutex> stripeGuard(stripe.mutex);
      for (DirectChunk* c = stripe.newest; c != nullptr; c = c->previous) {
        directBytes += chunkBytes(c) + sizeof(DirectChunk);
        ++chunks;
      }
    }
    keptBytes = keptCarrierBytes();
  }
  allocated += directBytes;
  inUse += directBytes - keptBytes;
  trueInUse += directBytes - keptBytes;
  if (trueBytesInUse != nullptr) {
    QVlog(QV_LOG_T1, "%6d bytes in %d direct buffers", static_cast<int>(directBytes), chunks);
  }
  if (bytesAllocated != nullptr) *bytesAllocated = allocated;
  if (bytesInUse != nullptr) *bytesInUse = inUse;
  if (trueBytesInUse != nullptr) *trueBytesInUse = trueInUse;
  return QV_NORMAL_COMPLETION;
}

namespace qv::core {

void forgetThreadCaches() {
  gPoolGeneration.fetch_add(1, std::memory_order_acq_rel);
}

PoolBlock& pool(PoolId id) {
  return S.pools[static_cast<int>(id)];
}

namespace {
uint64_t (*gProcessClockOverride)() = nullptr;
}  // namespace

void setProcessClockForTests(uint64_t (*clock)()) {
  gProcessClockOverride = clock;
}
int cleanupResumePosition() {
  return gCleanupResumePosition;
}

uint64_t processClockMs() {
  if (gProcessClockOverride != nullptr) return gProcessClockOverride();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace qv::core

extern "C" QV_EXPORT StatusCode QV_Cleanup_Memory(int seconds) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (seconds < 0) return QV_VALUE_OUT_OF_RANGE;
  {
    qv::core::LockGuard guard(S.cleanupSemaphore);
    if (gCleanupRunning) return QV_NORMAL_COMPLETION;
    gCleanupRunning = 1;
  }
  if (gCleanupResumePosition >= kPoolCount - 1) gCleanupResumePosition = 0;
  const uint64_t start = qv::core::processClockMs();
  const uint64_t budgetMs = static_cast<uint64_t>(seconds) * 1000u;
  const uint64_t deadline = seconds == 0 ? 0 : start + budgetMs;
  uint64_t freed = 0;
  bool completed = true;
  while (gCleanupResumePosition < kPoolCount) {
    if (CleanupEmptyBlocks(&S.pools[gCleanupResumePosition], deadline, &freed) !=
        QV_NORMAL_COMPLETION) {
      completed = false;
      break;
    }
    if (seconds != 0 && qv::core::processClockMs() - start > budgetMs) {
      QVlog(QV_LOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(freed));
      completed = false;
      break;
    }
    ++gCleanupResumePosition;
  }
  if (completed) {
    QVI_FreeSyncObjectPool();
    freed += releaseKeptCarriers();
  }
  {
    qv::core::LockGuard guard(S.cleanupSemaphore);
    gCleanupRunning = 0;
  }
  QVlog(QV_LOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(freed));
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Report_Memory(uint64_t* bytesAllocated, uint64_t* bytesInUse) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (bytesAllocated == nullptr || bytesInUse == nullptr) return QV_NULL_POINTER_PARAMETER;
  *bytesAllocated = 0;
  *bytesInUse = 0;
  if (qv::core::logLevelActive(QV_LOG_T1)) {
    uint64_t trueBytes = 0;
    QVI_MemoryStatistics(bytesAllocated, bytesInUse, &trueBytes);
    QVlog(QV_LOG_T1, "True bytes in use: %luK", static_cast<unsigned long>(trueBytes / 1024));
  } else {
    QVI_MemoryStatistics(bytesAllocated, bytesInUse, nullptr);
  }
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Report_Memory_Ex(uint64_t* bytesAllocated, uint64_t* bytesInUse,
                                                    uint64_t* trueBytesInUse) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (bytesAllocated == nullptr || bytesInUse == nullptr || trueBytesInUse == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return QVI_MemoryStatistics(bytesAllocated, bytesInUse, trueBytesInUse);
}

// What the allocator's files share: the layout of pool elements, of the
// size word ahead of every QVI_Malloc block and of direct chunks, and the
// few functions one file of the allocator offers another.  Included only by
// core/memory.cpp, pools.cpp, thread_caches.cpp, chunks.cpp,
// carved_memory.cpp, object_arena.cpp and spare_memory.cpp (and the
// allocation-failure seam).
//
//   memory.cpp         QVI_Malloc and its size classes, the reports
//   pools.cpp          CPlex chains, cleanup, pool names
//   thread_caches.cpp  each thread's cache of free elements (the pools' front)
//   chunks.cpp         direct chunks, reserved chunks, mapped groups
//   carved_memory.cpp  carriers and carve runs
//   object_arena.cpp   the arenas of one read
//   spare_memory.cpp   what is kept, given back when memory runs short
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory.h"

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

// Header of every pool element, ahead of the payload.
struct PoolElementHeader {
  PoolElementHeader* link;  // next free element while on the free list
  uint64_t mark;            // kOnFreeList / kCleanupMark / kInThreadCache / kDirty bits
};

namespace qv::core {

// Header of a direct chunk, ahead of the payload.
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

namespace memory {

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

// Direct chunks of this size and more are mapped from the system: their
// pages read as zero without a memset, are committed only when first
// written, and go back to the system at once when freed.  Mappings of
// 2 MiB and more ask for huge pages (quietly ignored where unsupported).
constexpr std::size_t kMappedChunkBytes = 256 * 1024;
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

// The mark word is read under the pool's lock by reports and cleanup while
// the thread that holds the element (handed out or cached) changes it.
inline uint64_t markOf(PoolElementHeader* element) {
  return std::atomic_ref<uint64_t>(element->mark).load(std::memory_order_relaxed);
}
inline void setMark(PoolElementHeader* element, uint64_t mark) {
  std::atomic_ref<uint64_t>(element->mark).store(mark, std::memory_order_relaxed);
}

inline PoolElementHeader* headerOf(void* payload) {
  return reinterpret_cast<PoolElementHeader*>(static_cast<unsigned char*>(payload) -
                                              kElementHeaderBytes);
}
inline void* payloadOf(PoolElementHeader* element) {
  return reinterpret_cast<unsigned char*>(element) + kElementHeaderBytes;
}
inline PoolElementHeader* elementAt(void* plex, uint64_t elementSize, uint64_t index) {
  return reinterpret_cast<PoolElementHeader*>(static_cast<unsigned char*>(plex) + kPlexHeaderBytes +
                                              index * elementSize);
}
inline void*& plexNext(void* plex) {
  return *static_cast<void**>(plex);
}

// Elements of `plex` that were ever handed out: those of the fresh CPlex
// from freshNext on are free and untouched.  The pool's lock is held.
inline uint64_t usedElements(const PoolBlock& pool, const void* plex) {
  return plex == pool.freshPlex ? pool.freshNext : pool.elementsPerPlex;
}

// Pushes an element on the pool's free list; the pool's lock is held.
inline void pushFree(PoolBlock* pool, PoolElementHeader* element) {
  setMark(element, kOnFreeList | (markOf(element) & kDirty));
  element->link = pool->freeList;
  pool->freeList = element;
}

// A batch is a chain of cached elements through their link words; the pool
// chains its batches through the first payload word of each batch's first
// element (which is then dirty).
PoolElementHeader* nextBatch(PoolElementHeader* head);
// A pool's bytes per CPlex, its CPlex blocks, those with elements handed
// out, and the elements handed out (cached elements count as free).
void poolTotals(int index, uint64_t* plexBytes, uint64_t* blocks, uint64_t* busyBlocks,
                uint64_t* handedOut);
// Moves every element of the pool's batches to its free list, no longer
// cached; the pool's lock is held.
void spreadBatches(PoolBlock* pool);

inline void* tagBlock(void* raw, std::size_t bytes, uint64_t classTag) {
  auto* word = static_cast<uint64_t*>(raw);
  *word = (classTag << 56) | (bytes & kSizeMask);
  return word + 1;
}
inline uint64_t sizeWordOf(const void* block) {
  return *(static_cast<const uint64_t*>(block) - 1);
}

inline void poisonBytes([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef QV_POISON_CARVED
  ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}
inline void unpoisonBytes([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef QV_POISON_CARVED
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
}

// Logs the first allocation failure of the state only (memory.cpp).
void logOutOfMemoryOnce(const char* format, unsigned long bytes);

// Thread caches (thread_caches.cpp): an element whose first `zeroBytes`
// payload bytes read as zero (the rest of a fresh element is zero too), or
// NULL; an element handed back; the calling thread's cached elements of
// `pool` given back to it.
void* takeElement(PoolBlock* pool, std::size_t payloadBytes, std::size_t zeroBytes);
void giveElement(PoolBlock* pool, void* payload);
void returnCachedElements(PoolBlock* pool);

// A zero-filled mapping of `bytes` (chunks.cpp), or NULL; with `reserveOnly`
// it takes no commit charge.  From 2 MiB on it starts on a huge-page
// boundary and asks for huge pages.
void* mapChunk(std::size_t bytes, bool reserveOnly);
// Direct chunks (chunks.cpp): a new chunk of `bytes`, mapped where large,
// with `reserveOnly` taking no commit charge; NULL on failure.
void* allocateChunk(std::size_t bytes, void** payload, bool reserveOnly);
// The bytes and the number of all direct chunks; S.mallocSemaphore is held.
void directChunkTotals(uint64_t* bytes, int* chunks);
// The caller's bytes of the direct chunk whose payload is `payload`.
uint64_t directChunkBytes(const void* payload);

// Carriers (carved_memory.cpp): a carved block freed; the carriers kept for
// growing runs, their bytes (S.mallocSemaphore held), given back to the
// system (the bytes freed), or forgotten when every chunk is freed at once.
void freeCarved(void* block);
uint64_t keptCarrierBytes();
uint64_t releaseKeptCarriers();
void forgetKeptCarriers();

// Memory running short (spare_memory.cpp).  The system refused one of the
// library's allocations: what the allocator keeps that no other thread
// holds goes back to the system (the calling thread must hold none of the
// allocator's locks), and memory counts as short for a while.
void giveBackSpareMemory();
// An allocation failed even after that: memory counts as short, and the
// calling thread's call gives back once more when it ends.
void noteAllocationFailed();
// While memory is short, freed chunks and carriers are not kept.  One
// relaxed load while it is not.
bool memoryShort();
// The calling thread's call gives back what the allocator keeps when it
// ends (it frees much while memory is short).
void trimWhenCallEnds();
// QV_Cleanup_Memory gave everything back: freed memory may be kept again.
void endShortOfMemory();

// The result of `attempt` (a pointer, NULL when the system refused); when
// it is NULL, the spare memory is given back and `attempt` made once more.
template <class Attempt>
[[gnu::noinline, gnu::cold]] auto attemptAfterGivingBack(Attempt& attempt) {
  giveBackSpareMemory();
  auto result = attempt();
  if (result == nullptr) noteAllocationFailed();
  return result;
}
template <class Attempt>
inline auto allocateOrGiveBack(Attempt attempt) {
  auto result = attempt();
  if (result != nullptr) return result;
  return attemptAfterGivingBack(attempt);
}

}  // namespace memory
}  // namespace qv::core

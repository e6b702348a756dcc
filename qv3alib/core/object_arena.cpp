// Arenas for the records of one object read at once (see object_arena.h).
#include "core/object_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "core/memory_internal.h"

using namespace qv::core::memory;

namespace {

// The header of a chunk, ahead of the elements cut from it.
struct ArenaChunk {
  std::atomic<uint64_t> live;  // elements not freed yet, and the open arena's hold
  uint64_t bytes;              // of the mapping
  uint64_t used;               // bytes cut so far, this header included (the arena's thread only)
  uint64_t dirty;              // 1: used before and kept, its elements cleared as they are cut
  ArenaChunk* previous;        // the chunks in use, or the kept ones, under gChunksLock
  ArenaChunk* next;
};
constexpr uint64_t kElementAlign = 16;
constexpr uint64_t kChunkHeaderBytes =
    (sizeof(ArenaChunk) + kElementAlign - 1) / kElementAlign * kElementAlign;
// Chunks are whole huge pages: one 2 MiB chunk first, then as large as
// what the read has mapped so far, up to 8 MiB.
constexpr uint64_t kFirstChunkBytes = kHugePageBytes;
constexpr uint64_t kLargestChunkBytes = 4 * kHugePageBytes;
// Chunks whose elements are all freed are kept for the next reads, up to
// this many bytes, as the pools keep their elements: reused memory costs
// no mapping and no fresh pages.  QV_Cleanup_Memory gives them back.
constexpr uint64_t kKeptChunkLimit = 128 * 1024 * 1024;
// madvise's MADV_POPULATE_WRITE (Linux 5.14), which older headers lack; an
// older kernel refuses it and the pages come on first touch.
constexpr int kPopulateWrite = 23;
// Elements larger than this come from their pools: the arena is for the
// many small records of a read, not for its large values.
constexpr uint64_t kLargestArenaElement = 8192 + 64;
// Pool elements a read takes before its arena starts: a read of a few
// hundred attributes keeps reusing the pools' warm elements, and one that
// makes many records maps memory in proportion.
constexpr uint64_t kElementsBeforeArena = 1024;

// An arena element's mark holds its size above its bits.
constexpr int kArenaSizeShift = 32;

// The arena open on this thread.
struct OpenArena {
  int depth;
  uint64_t taken;        // elements asked for before the first chunk
  uint64_t mappedBytes;  // of the chunks this arena took
  ArenaChunk* chunk;     // the chunk elements are cut from, held once by the arena
};
thread_local OpenArena tArena{};

struct ChunkList {
  ArenaChunk* newest = nullptr;
  uint64_t bytes = 0;
};
std::mutex gChunksLock;
ChunkList gInUse;  // chunks with elements out
ChunkList gKept;   // chunks kept for reuse
std::atomic<uint64_t> gMappedBytes{0};
std::atomic<uint64_t> gKeptBytes{0};

void link(ChunkList& list, ArenaChunk* chunk) {
  chunk->previous = nullptr;
  chunk->next = list.newest;
  if (list.newest != nullptr) list.newest->previous = chunk;
  list.newest = chunk;
  list.bytes += chunk->bytes;
}

void unlink(ChunkList& list, ArenaChunk* chunk) {
  if (chunk->previous != nullptr) chunk->previous->next = chunk->next;
  if (chunk->next != nullptr) chunk->next->previous = chunk->previous;
  if (list.newest == chunk) list.newest = chunk->next;
  list.bytes -= chunk->bytes;
}

void unmapChunk(ArenaChunk* chunk) {
  const uint64_t bytes = chunk->bytes;
  unpoisonBytes(chunk, bytes);
  gMappedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  munmap(chunk, bytes);
}

void unmapChain(ArenaChunk* chunk) {
  while (chunk != nullptr) {
    ArenaChunk* next = chunk->next;
    unmapChunk(chunk);
    chunk = next;
  }
}

// The last element of `chunk` is freed and the arena has moved on: the
// chunk is kept for reuse, or unmapped when enough are kept.
void dropChunk(ArenaChunk* chunk) {
  if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    unlink(gInUse, chunk);
    if (gKept.bytes + chunk->bytes <= kKeptChunkLimit) {
      poisonBytes(reinterpret_cast<unsigned char*>(chunk) + kChunkHeaderBytes,
                  chunk->bytes - kChunkHeaderBytes);
      chunk->used = kChunkHeaderBytes;
      chunk->dirty = 1;
      link(gKept, chunk);
      gKeptBytes.store(gKept.bytes, std::memory_order_relaxed);
      return;
    }
  }
  unmapChunk(chunk);
}

// A kept chunk, or a new one of `bytes` with its pages present; NULL when
// the system has none.
ArenaChunk* takeChunk(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    if (ArenaChunk* kept = gKept.newest) {
      unlink(gKept, kept);
      gKeptBytes.store(gKept.bytes, std::memory_order_relaxed);
      kept->live.store(1, std::memory_order_relaxed);
      link(gInUse, kept);
      return kept;
    }
  }
  void* mapping = mapChunk(bytes, false);
  if (mapping == nullptr) return nullptr;
  // One call makes every page present (a huge page where the system has
  // them): far cheaper than a fault per page on the machines we run on.
  madvise(mapping, bytes, kPopulateWrite);
  auto* chunk = new (mapping) ArenaChunk{{1}, bytes, kChunkHeaderBytes, 0, nullptr, nullptr};
  poisonBytes(static_cast<unsigned char*>(mapping) + kChunkHeaderBytes, bytes - kChunkHeaderBytes);
  gMappedBytes.fetch_add(bytes, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(gChunksLock);
  link(gInUse, chunk);
  return chunk;
}

}  // namespace

namespace qv::core {

void beginObjectArena() {
  ++tArena.depth;
}

void endObjectArena() {
  OpenArena& arena = tArena;
  if (arena.depth <= 0 || --arena.depth > 0) return;
  ArenaChunk* chunk = arena.chunk;
  arena = OpenArena{};
  if (chunk != nullptr) dropChunk(chunk);
}

void releaseObjectArenas() {
  ArenaChunk* inUse = nullptr;
  ArenaChunk* kept = nullptr;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    inUse = gInUse.newest;
    kept = gKept.newest;
    gInUse = ChunkList{};
    gKept = ChunkList{};
    gKeptBytes.store(0, std::memory_order_relaxed);
  }
  unmapChain(inUse);
  unmapChain(kept);
}

uint64_t releaseKeptArenaChunks() {
  ArenaChunk* kept = nullptr;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    kept = gKept.newest;
    bytes = gKept.bytes;
    gKept = ChunkList{};
    gKeptBytes.store(0, std::memory_order_relaxed);
  }
  unmapChain(kept);
  return bytes;
}

uint64_t objectArenaBytes() {
  return gMappedBytes.load(std::memory_order_relaxed);
}

uint64_t keptArenaBytes() {
  return gKeptBytes.load(std::memory_order_relaxed);
}

}  // namespace qv::core

namespace qv::core::memory {

PoolElementHeader* takeArenaElement(uint64_t elementSize, std::size_t zeroBytes) {
  OpenArena& arena = tArena;
  if (arena.depth == 0 || elementSize > kLargestArenaElement) return nullptr;
  const uint64_t need = (elementSize + kElementAlign - 1) / kElementAlign * kElementAlign;
  ArenaChunk* chunk = arena.chunk;
  if (chunk == nullptr || chunk->bytes - chunk->used < need) {
    if (chunk == nullptr && ++arena.taken <= kElementsBeforeArena) return nullptr;
    uint64_t bytes = arena.mappedBytes;
    if (bytes < kFirstChunkBytes) bytes = kFirstChunkBytes;
    if (bytes > kLargestChunkBytes) bytes = kLargestChunkBytes;
    ArenaChunk* fresh = takeChunk(bytes);
    if (fresh == nullptr) return nullptr;
    arena.mappedBytes += fresh->bytes;
    arena.chunk = fresh;
    if (chunk != nullptr) dropChunk(chunk);
    chunk = fresh;
  }
  auto* element =
      reinterpret_cast<PoolElementHeader*>(reinterpret_cast<unsigned char*>(chunk) + chunk->used);
  chunk->used += need;
  chunk->live.fetch_add(1, std::memory_order_relaxed);
  unpoisonBytes(element, elementSize);
  // A new chunk came zero-filled; a kept one is cleared as it is cut again.
  if (chunk->dirty) std::memset(payloadOf(element), 0, zeroBytes);
  element->link = reinterpret_cast<PoolElementHeader*>(chunk);
  setMark(element, (elementSize << kArenaSizeShift) | kArenaElement);
  return element;
}

void giveArenaElement(PoolElementHeader* element) {
  auto* chunk = reinterpret_cast<ArenaChunk*>(element->link);
  const uint64_t mark = markOf(element);
  // The header stays readable while the chunk lives: a second free is
  // reported, not counted.
  setMark(element, mark | kOnFreeList);
  // So does the size word of a QVI_Malloc block, which a second QVI_Free reads.
  poisonBytes(static_cast<unsigned char*>(payloadOf(element)) + kSizeWordBytes,
              (mark >> kArenaSizeShift) - kElementHeaderBytes - kSizeWordBytes);
  dropChunk(chunk);
}

}  // namespace qv::core::memory

// Arenas for the records of one object read at once (see object_arena.h).
#include "core/object_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/memory_internal.h"

using namespace qv::core::memory;

namespace {

struct ChunkList;

// The header of a chunk, ahead of the elements cut from it.
struct ArenaChunk {
  std::atomic<uint64_t> live;  // elements not freed yet, and the holds on it
  uint64_t bytes;              // of the mapping
  uint64_t used;               // bytes cut so far, header included (the arena's thread only)
  uint64_t dirty;              // 1: used before and kept, its elements cleared as they are cut
  ArenaChunk* previous;        // the neighbours on its list, under gChunksLock
  ArenaChunk* next;
  ChunkList* list;                 // the list that holds it, under gChunksLock
  std::atomic<int64_t> retiredMs;  // 0 while an arena cuts from it; then when it moved on
  uint64_t cutElements;            // elements cut from it (the arena's thread only)
  uint64_t lookedLive;             // what it held when last looked at, under gChunksLock
  int64_t lookedMs;                // and when
  uint64_t releasedBytes;          // of its pages given back to the system, under gTrimLock
  uint64_t trimPass;               // the cleanup pass that last gave its pages back
  uint8_t* counts;                 // per page: the elements cut across it, then those freed
};
constexpr uint64_t kElementAlign = 16;
constexpr uint64_t kPageBytes = 4096;
// Each page of a chunk counts the elements cut across it and those of
// them freed since, a byte each (an element takes 32 bytes at least, so a
// page meets at most 129), kept beside the chunk so that a chunk holding
// little holds no page of counts.  A page of a chunk the arena has moved on
// from whose counts are equal holds nothing any more, and may be given
// back to the system; a given-back page's cut count reads kReleasedPage.
constexpr uint8_t kReleasedPage = 0xFF;
// Chunks are whole huge pages: one 2 MiB chunk first, then as large as
// what the read has mapped so far, up to 8 MiB.
constexpr uint64_t kFirstChunkBytes = kHugePageBytes;
constexpr uint64_t kLargestChunkBytes = 4 * kHugePageBytes;
// Chunks whose elements are all freed are kept for the next reads, as the
// pools keep their elements: reused memory costs no mapping and no fresh
// pages (a chunk unmapped and mapped again costs a TLB flush of every
// thread and the zeroing of its pages).  Kept are up to this many bytes, or
// as many as were in use at once since the last cleanup when that is more
// (threads reading at once need a chunk set each; keeping what they used
// together raises no peak), at most kKeptChunkCeiling.  QV_Cleanup_Memory
// gives them back and starts the count of bytes in use at once anew.
constexpr uint64_t kKeptChunkLimit = 128 * 1024 * 1024;
constexpr uint64_t kKeptChunkCeiling = 1024 * 1024 * 1024;
// A chunk the arena has moved on from that still holds a few of its
// elements (at most one in kSettledShare) and whose element count has not
// changed for this long holds what outlived its read (items the caller
// keeps): its empty pages go back to the system, so that a small item kept
// from a large read holds a page or two rather than the chunk.  Chunks of
// objects still open, and chunks whose elements are being freed, are left
// alone (they are kept whole for the next reads once free).
constexpr int64_t kSettledMs = 50;
constexpr uint64_t kSettledShare = 8;
// How many of the oldest chunks in use taking a chunk looks at.
constexpr int kChunksLookedAt = 8;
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

uint64_t pagesOf(uint64_t bytes) {
  return bytes / kPageBytes;
}
uint8_t* cutCounts(ArenaChunk* chunk) {
  return chunk->counts;
}
uint8_t* freedCounts(ArenaChunk* chunk) {
  return chunk->counts + pagesOf(chunk->bytes);
}
uint64_t countBytes(uint64_t bytes) {
  return 2 * pagesOf(bytes);
}
// Where the elements of a chunk start.
constexpr uint64_t kFirstElementOffset =
    (sizeof(ArenaChunk) + kElementAlign - 1) / kElementAlign * kElementAlign;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The arena open on this thread.
struct OpenArena {
  int depth;
  uint64_t taken;        // elements asked for before the first chunk
  uint64_t mappedBytes;  // of the chunks this arena took
  ArenaChunk* chunk;     // the chunk elements are cut from, held once by the arena
  bool refused;          // the system had no chunk: the rest come from the pools
};
thread_local OpenArena tArena{};

struct ChunkList {
  ArenaChunk* newest = nullptr;
  ArenaChunk* oldest = nullptr;
  uint64_t bytes = 0;
};
std::mutex gChunksLock;
ChunkList gInUse;    // chunks with elements out
ChunkList gSettled;  // chunks with elements out whose empty pages went back
ChunkList gKept;     // chunks kept for reuse
// Held while pages of a chunk go back to the system; taken before gChunksLock.
std::mutex gTrimLock;
uint64_t gTrimPass = 0;  // under gTrimLock
std::atomic<uint64_t> gMappedBytes{0};
std::atomic<uint64_t> gReleasedBytes{0};
std::atomic<uint64_t> gKeptBytes{0};
uint64_t gPeakInUseBytes = 0;  // of gInUse at once, under gChunksLock

// Notes the bytes of chunks with elements out; gChunksLock is held.
void notePeakInUse() {
  const uint64_t inUse = gInUse.bytes;
  if (inUse > gPeakInUseBytes) gPeakInUseBytes = inUse;
}

// How many bytes of free chunks may be kept (none while memory is short:
// they go back to the system as they are freed); gChunksLock is held.
uint64_t keptChunkLimit() {
  if (memoryShort()) return 0;
  return std::min(std::max(kKeptChunkLimit, gPeakInUseBytes), kKeptChunkCeiling);
}

void link(ChunkList& list, ArenaChunk* chunk) {
  chunk->previous = nullptr;
  chunk->next = list.newest;
  if (list.newest != nullptr) list.newest->previous = chunk;
  list.newest = chunk;
  if (list.oldest == nullptr) list.oldest = chunk;
  list.bytes += chunk->bytes;
  chunk->list = &list;
}

void unlink(ArenaChunk* chunk) {
  ChunkList& list = *chunk->list;
  if (chunk->previous != nullptr) chunk->previous->next = chunk->next;
  if (chunk->next != nullptr) chunk->next->previous = chunk->previous;
  if (list.newest == chunk) list.newest = chunk->next;
  if (list.oldest == chunk) list.oldest = chunk->previous;
  list.bytes -= chunk->bytes;
  chunk->list = nullptr;
}

void unmapChunk(ArenaChunk* chunk) {
  const uint64_t bytes = chunk->bytes;
  gReleasedBytes.fetch_sub(chunk->releasedBytes, std::memory_order_relaxed);
  unpoisonBytes(chunk, bytes);
  std::free(chunk->counts);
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

// The last element of `chunk` is freed and nothing holds it: the chunk is
// kept for reuse, or unmapped when enough are kept or some of its pages
// went back (a kept chunk has every page present).
void dropChunk(ArenaChunk* chunk) {
  if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    unlink(chunk);
    if (chunk->releasedBytes == 0 && gKept.bytes + chunk->bytes <= keptChunkLimit()) {
      std::memset(chunk->counts, 0, countBytes(chunk->bytes));
      poisonBytes(reinterpret_cast<unsigned char*>(chunk) + kFirstElementOffset,
                  chunk->bytes - kFirstElementOffset);
      chunk->used = kFirstElementOffset;
      chunk->dirty = 1;
      chunk->retiredMs.store(0, std::memory_order_relaxed);
      chunk->cutElements = 0;
      chunk->lookedLive = 0;
      chunk->lookedMs = 0;
      link(gKept, chunk);
      gKeptBytes.store(gKept.bytes, std::memory_order_relaxed);
      return;
    }
  }
  // Memory is short: the call that frees it (the caller's free of what a
  // failed read made) gives the rest of what it frees back as it ends.
  if (memoryShort()) trimWhenCallEnds();
  unmapChunk(chunk);
}

// The arena has cut its last element from `chunk`.
void retireChunk(ArenaChunk* chunk) {
  chunk->retiredMs.store(nowMs(), std::memory_order_release);
  dropChunk(chunk);
}

// A hold on a chunk with elements out, so that it stays mapped and is not
// reused; false when its last element is being freed.  gChunksLock is held.
bool holdChunk(ArenaChunk* chunk) {
  uint64_t live = chunk->live.load(std::memory_order_acquire);
  while (live > 0) {
    if (chunk->live.compare_exchange_weak(live, live + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

// Gives back the pages of a held chunk the arena has moved on from that no
// element lies on any more; their bytes.  gTrimLock is held.
uint64_t releaseEmptyPages(ArenaChunk* chunk) {
  uint8_t* cut = cutCounts(chunk);
  uint8_t* freed = freedCounts(chunk);
  const uint64_t pages = pagesOf(chunk->bytes);
  uint64_t released = 0;
  uint64_t runStart = 0;
  uint64_t runPages = 0;
  const auto giveBackRun = [&] {
    if (runPages == 0) return;
    auto* at = reinterpret_cast<unsigned char*>(chunk) + runStart * kPageBytes;
    if (madvise(at, runPages * kPageBytes, MADV_DONTNEED) == 0) {
      for (uint64_t p = runStart; p < runStart + runPages; ++p) cut[p] = kReleasedPage;
      released += runPages * kPageBytes;
    }
    runPages = 0;
  };
  const uint64_t firstPage = (kFirstElementOffset + kPageBytes - 1) / kPageBytes;
  for (uint64_t p = firstPage; p < pages; ++p) {
    const bool empty = cut[p] != kReleasedPage &&
                       std::atomic_ref<uint8_t>(freed[p]).load(std::memory_order_acquire) == cut[p];
    if (!empty) {
      giveBackRun();
      continue;
    }
    if (runPages == 0) runStart = p;
    ++runPages;
  }
  giveBackRun();
  chunk->releasedBytes += released;
  gReleasedBytes.fetch_add(released, std::memory_order_relaxed);
  return released;
}

// One of the oldest chunks in use that holds what outlived its read, held
// and moved to the settled ones; NULL when none is.  gChunksLock is held.
ArenaChunk* settledChunk() {
  const int64_t now = nowMs();
  ArenaChunk* chunk = gInUse.oldest;
  for (int looked = 0; chunk != nullptr && looked < kChunksLookedAt; ++looked) {
    ArenaChunk* newer = chunk->previous;
    if (chunk->retiredMs.load(std::memory_order_acquire) != 0) {
      const uint64_t live = chunk->live.load(std::memory_order_acquire);
      if (chunk->lookedMs == 0 || live != chunk->lookedLive) {
        chunk->lookedLive = live;
        chunk->lookedMs = now;
      } else if (now - chunk->lookedMs >= kSettledMs) {
        if (live * kSettledShare <= chunk->cutElements && holdChunk(chunk)) {
          unlink(chunk);
          link(gSettled, chunk);
          return chunk;
        }
        // The chunk of an object left open: it goes to the newest end, so
        // that the chunks behind it are looked at too.
        unlink(chunk);
        link(gInUse, chunk);
        chunk->lookedMs = now;
      }
    }
    chunk = newer;
  }
  return nullptr;
}

// A new chunk of `bytes` with its pages present, on no list yet; NULL when
// the system has none.
ArenaChunk* mapNewChunk(uint64_t bytes) {
  auto* counts = static_cast<uint8_t*>(std::calloc(countBytes(bytes), 1));
  if (counts == nullptr) return nullptr;
  void* mapping = mapChunk(bytes, false);
  if (mapping == nullptr) {
    std::free(counts);
    return nullptr;
  }
  // One call makes every page present (a huge page where the system has
  // them): far cheaper than a fault per page on the machines we run on.
  madvise(mapping, bytes, kPopulateWrite);
  auto* chunk = new (mapping) ArenaChunk{
      {1}, bytes, kFirstElementOffset, 0, nullptr, nullptr, nullptr, {0}, 0, 0, 0, 0, 0, counts};
  poisonBytes(static_cast<unsigned char*>(mapping) + kFirstElementOffset,
              bytes - kFirstElementOffset);
  gMappedBytes.fetch_add(bytes, std::memory_order_relaxed);
  return chunk;
}

// A kept chunk, or a new one of `bytes` with its pages present; NULL when
// the system has none, even once the library has given its spare memory
// back.  On the way, the empty pages of a chunk that holds what outlived
// its read go back to the system.
ArenaChunk* takeChunk(uint64_t bytes) {
  ArenaChunk* settled = nullptr;
  ArenaChunk* kept = nullptr;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    settled = settledChunk();
    if ((kept = gKept.newest) != nullptr) {
      unlink(kept);
      gKeptBytes.store(gKept.bytes, std::memory_order_relaxed);
      kept->live.store(1, std::memory_order_relaxed);
      link(gInUse, kept);
      notePeakInUse();
    }
  }
  if (settled != nullptr) {
    {
      std::lock_guard<std::mutex> trim(gTrimLock);
      releaseEmptyPages(settled);
    }
    dropChunk(settled);
  }
  if (kept != nullptr) return kept;
  ArenaChunk* chunk = allocateOrGiveBack([bytes] { return mapNewChunk(bytes); });
  if (chunk == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(gChunksLock);
  link(gInUse, chunk);
  notePeakInUse();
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
  if (chunk != nullptr) retireChunk(chunk);
}

void releaseObjectArenas() {
  ArenaChunk* inUse = nullptr;
  ArenaChunk* settled = nullptr;
  ArenaChunk* kept = nullptr;
  {
    std::lock_guard<std::mutex> guard(gChunksLock);
    inUse = gInUse.newest;
    settled = gSettled.newest;
    kept = gKept.newest;
    gInUse = ChunkList{};
    gSettled = ChunkList{};
    gKept = ChunkList{};
    gKeptBytes.store(0, std::memory_order_relaxed);
    gPeakInUseBytes = 0;
  }
  unmapChain(inUse);
  unmapChain(settled);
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
    gPeakInUseBytes = gInUse.bytes;
  }
  unmapChain(kept);
  return bytes;
}

uint64_t releaseEmptyArenaPages() {
  std::lock_guard<std::mutex> trim(gTrimLock);
  const uint64_t pass = ++gTrimPass;
  uint64_t released = 0;
  for (;;) {
    ArenaChunk* chunk = nullptr;
    {
      std::lock_guard<std::mutex> guard(gChunksLock);
      for (ChunkList* list : {&gInUse, &gSettled}) {
        for (ArenaChunk* c = list->newest; c != nullptr && chunk == nullptr; c = c->next) {
          if (c->trimPass == pass || c->retiredMs.load(std::memory_order_acquire) == 0) continue;
          c->trimPass = pass;
          if (!holdChunk(c)) continue;
          unlink(c);
          link(gSettled, c);
          chunk = c;
        }
        if (chunk != nullptr) break;
      }
    }
    if (chunk == nullptr) return released;
    released += releaseEmptyPages(chunk);
    dropChunk(chunk);
  }
}

uint64_t objectArenaBytes() {
  return gMappedBytes.load(std::memory_order_relaxed) -
         gReleasedBytes.load(std::memory_order_relaxed);
}

uint64_t keptArenaBytes() {
  return gKeptBytes.load(std::memory_order_relaxed);
}

}  // namespace qv::core

namespace qv::core::memory {

PoolElementHeader* takeArenaElement(uint64_t elementSize, std::size_t zeroBytes) {
  OpenArena& arena = tArena;
  if (arena.depth == 0 || elementSize > kLargestArenaElement || arena.refused) return nullptr;
  const uint64_t need = (elementSize + kElementAlign - 1) / kElementAlign * kElementAlign;
  ArenaChunk* chunk = arena.chunk;
  if (chunk == nullptr || chunk->bytes - chunk->used < need) {
    if (chunk == nullptr && ++arena.taken <= kElementsBeforeArena) return nullptr;
    uint64_t bytes = arena.mappedBytes;
    if (bytes < kFirstChunkBytes) bytes = kFirstChunkBytes;
    if (bytes > kLargestChunkBytes) bytes = kLargestChunkBytes;
    ArenaChunk* fresh = takeChunk(bytes);
    if (fresh == nullptr) {
      // Not asked again for each element of this read.
      arena.refused = true;
      return nullptr;
    }
    arena.mappedBytes += fresh->bytes;
    arena.chunk = fresh;
    if (chunk != nullptr) retireChunk(chunk);
    chunk = fresh;
  }
  const uint64_t offset = chunk->used;
  auto* element =
      reinterpret_cast<PoolElementHeader*>(reinterpret_cast<unsigned char*>(chunk) + offset);
  chunk->used += need;
  ++chunk->cutElements;
  uint8_t* cut = cutCounts(chunk);
  for (uint64_t p = offset / kPageBytes; p <= (offset + elementSize - 1) / kPageBytes; ++p)
    ++cut[p];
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
  const uint64_t elementSize = mark >> kArenaSizeShift;
  // The header stays readable while the chunk lives: a second free is
  // reported, not counted.
  setMark(element, mark | kOnFreeList);
  // So does the size word of a QVI_Malloc block, which a second QVI_Free reads.
  poisonBytes(static_cast<unsigned char*>(payloadOf(element)) + kSizeWordBytes,
              elementSize - kElementHeaderBytes - kSizeWordBytes);
  const uint64_t offset = static_cast<uint64_t>(reinterpret_cast<unsigned char*>(element) -
                                                reinterpret_cast<unsigned char*>(chunk));
  uint8_t* freed = freedCounts(chunk);
  for (uint64_t p = offset / kPageBytes; p <= (offset + elementSize - 1) / kPageBytes; ++p) {
    std::atomic_ref<uint8_t>(freed[p]).fetch_add(1, std::memory_order_release);
  }
  dropChunk(chunk);
}

}  // namespace qv::core::memory

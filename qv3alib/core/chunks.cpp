// Direct chunks: blocks too large for the pools (and every block with
// QV3_MALLOC), kept in chains that library release frees as a whole; the
// reserved chunks a large value is read into, and the mapped groups the
// chunks of one very large value are carved from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "core/failing_allocations.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/populated_memory.h"
#include "core/reserved_memory.h"
#include "core/state.h"
#include "qv3msg.h"

using qv::core::DirectChunk;
using qv::core::MappedGroup;
using qv::core::S;
using namespace qv::core::memory;

namespace {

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

void dropGroupReference(MappedGroup* group) {
  if (group->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const uint64_t bytes = group->mappingBytes;
    group->~MappedGroup();
    unpoisonBytes(group, bytes);  // its carriers may still hold poisoned bytes
    munmap(group, bytes);
  }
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

}  // namespace

namespace qv::core::memory {

// The direct chunks' and the object arenas' mappings (QVI_MapAnonymous):
// large ones start on a huge-page boundary.
void* mapChunk(std::size_t bytes, bool reserveOnly) {
  return QVI_MapAnonymous(bytes, reserveOnly);
}

void* allocateChunk(std::size_t bytes, void** payload, bool reserveOnly) {
  *payload = nullptr;
  if (qv::core::allocationFailsForTests()) return nullptr;
  if (bytes > SIZE_MAX - sizeof(DirectChunk) || bytes >= kGroupedChunk) {
    logOutOfMemoryOnce("OUT OF MEMORY when allocating %lu chunk!",
                       static_cast<unsigned long>(bytes));
    return nullptr;
  }
  const std::size_t total = bytes + sizeof(DirectChunk);
  if (total >= kMappedChunkBytes) {
    // A reservation has no heap block to fall back on; the heap asks again itself.
    void* mapped = reserveOnly
                       ? allocateOrGiveBack([total] { return QVI_MapAnonymous(total, true); })
                       : QVI_MapAnonymous(total, false);
    if (mapped != nullptr) {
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

uint64_t directChunkBytes(const void* payload) {
  return chunkBytes(static_cast<const DirectChunk*>(payload) - 1);
}

void directChunkTotals(uint64_t* bytes, int* chunks) {
  *bytes = 0;
  *chunks = 0;
  for (ChunkStripe& stripe : gChunkStripes) {
    std::lock_guard<std::mutex> stripeGuard(stripe.mutex);
    for (DirectChunk* c = stripe.newest; c != nullptr; c = c->previous) {
      *bytes += chunkBytes(c) + sizeof(DirectChunk);
      ++*chunks;
    }
  }
}

}  // namespace qv::core::memory

void* QVI_TrackedCalloc(std::size_t bytes) {
  void* block = allocateOrGiveBack([bytes] { return std::calloc(1, bytes == 0 ? 1 : bytes); });
  if (block == nullptr) std::fputs("\n\nOut of Memory!\n", stdout);
  return block;
}

void QVI_TrackedFree(void* block) {
  std::free(block);
}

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
  forgetKeptCarriers();  // their chunks are in the chains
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
  if (qv::core::allocationFailsForTests()) return nullptr;
  void* mapping = allocateOrGiveBack([bytes] { return QVI_MapAnonymous(bytes, true); });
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
  if (need > group->mappingBytes - group->used || qv::core::allocationFailsForTests())
    return nullptr;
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

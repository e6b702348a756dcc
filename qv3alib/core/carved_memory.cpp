// Carved blocks: the small values of one attribute, or of one decode, cut
// one after the other from carrier blocks instead of each taking a pool
// element of its own (see carved_memory.h).
#include "core/carved_memory.h"

#include <cstring>
#include <iterator>
#include <new>

#include "core/failing_allocations.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/state.h"
#include "core/sync.h"

using qv::core::DirectChunk;
using qv::core::S;
using namespace qv::core::memory;

namespace {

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
// back to the system with QV_Cleanup_Memory or the library's release (and
// are not kept while memory is short).  A kept carrier is cleared when it
// is taken again (cheaper than the fresh pages of a new mapping).  Guarded
// by S.mallocSemaphore.
constexpr uint32_t kLargestRunCarrierBytes = 2 * 1024 * 1024;
constexpr int kKeptCarrierLimit = 64;  // 128 MiB
struct KeptCarriers {
  Carrier* carriers[kKeptCarrierLimit];
  int count;
};
KeptCarriers gKept{};

bool keepCarrier(Carrier* carrier) {
  if (carrier->capacity != kLargestRunCarrierBytes || memoryShort()) return false;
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

uint32_t carvedNeed(std::size_t bytes) {
  return static_cast<uint32_t>((kSizeWordBytes + bytes + 7) & ~std::size_t{7});
}

void dropCarrier(Carrier* carrier) {
  if (carrier->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    unpoisonBytes(carrier, carrier->capacity);
    if (!keepCarrier(carrier)) QVI_Free(carrier);
  }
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

namespace qv::core::memory {

void freeCarved(void* block) {
  Carrier* carrier = carrierOf(block);
  poisonBytes(static_cast<uint64_t*>(block) - 1, carvedNeed(sizeWordOf(block) & kCarvedSizeMask));
  dropCarrier(carrier);
}

uint64_t keptCarrierBytes() {
  return static_cast<uint64_t>(gKept.count) *
         (kLargestRunCarrierBytes + kSizeWordBytes + sizeof(DirectChunk));
}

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

void forgetKeptCarriers() {
  gKept.count = 0;
}

}  // namespace qv::core::memory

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
  if (carrier != nullptr && qv::core::allocationFailsForTests()) return nullptr;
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
  } else if (qv::core::allocationFailsForTests()) {
    return nullptr;
  }
  return carveFrom(carrier, need, bytes);
}

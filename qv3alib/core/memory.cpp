// The library's variable-size blocks (QVI_Malloc and its family): twenty
// size-class pools for small requests, direct chunks for the rest, and the
// memory reports.  The pools themselves are in pools.cpp and
// thread_caches.cpp, the chunks in chunks.cpp, carved blocks in
// carved_memory.cpp.
#include "core/memory.h"
#include "core/library_calls.h"

#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory_internal.h"
#include "core/object_arena.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

using qv::core::kPoolCount;
using qv::core::PoolId;
using qv::core::S;
using namespace qv::core::memory;

namespace {

// One size class: requests up to maxRequest bytes go to a pool whose payload is the request plus
// the 8-byte size word, rounded up to a multiple of 8 with 16 at least (20 + 8 = 28 gives 32).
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
// The pixel class is the last of the kSizeClassCount pool classes, just after the 19 fixed classes
// in kSizeClasses.
constexpr int kPixelClass = qv::core::kSizeClassCount - 1;

// Returns the first class whose maxRequest holds the request, so 33 bytes go to the 64-byte class
// (index 8, payload 72); -1 above 28672 bytes, where the pixel class or a direct chunk may take
// it.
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
  // The payload is the request plus the 8-byte size word; the pool's element size adds the 16-byte
  // element header on top of that.
  const uint64_t pixelBytes = qv::core::pixelBufferSize();
  if (bytes != pixelBytes + 24) return false;
  *payload = pixelBytes + 32;
  const PoolBlock& pixelPool = S.pools[static_cast<int>(PoolId::BPixel)];
  // The first block the pool hands out sets these words under the lock.
  qv::core::LockGuard guard(pixelPool.lock);
  // A pool that has not been initialised serves any pixel size, since its first block fixes the
  // element size.
  return !pixelPool.initialised || pixelPool.elementSize == *payload + kElementHeaderBytes;
}

}  // namespace

namespace qv::core::memory {

// S.outOfMemoryLogged stays set until the state is rebuilt, so each state logs one failure only.
void logOutOfMemoryOnce(const char* format, unsigned long bytes) {
  if (S.outOfMemoryLogged) return;
  S.outOfMemoryLogged = 1;
  QVlog(QV_LOG_ERROR, format, bytes);
}

}  // namespace qv::core::memory

void* QVI_Malloc(std::size_t bytes) {
  // The ceiling keeps bytes plus the size word within the 56 bits of the size word, so the header
  // sums below cannot overflow.
  if (bytes > kSizeMask - 64) {
    QVlog(QV_LOG_ERROR, "Unable to allocate memory");
    return nullptr;
  }
  // With the heap bypass a block carries no size word; QVI_Free, QVI_BlockSize and QVI_Realloc
  // take the same branch on S.heapBypass.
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
    // A direct block gets the size word ahead of its payload and the tag kDirectClass.
    void* raw = QVI_DirectAlloc(bytes + kSizeWordBytes);
    if (raw == nullptr) return nullptr;
    return tagBlock(raw, bytes, kDirectClass);
  }
  // Only the size word and the bytes asked for need to read as zero.
  void* raw = takeElement(&S.pools[sizeClass], payloadBytes, bytes + kSizeWordBytes);
  if (raw == nullptr) {
    QVlog(QV_LOG_ERROR, "Unable to allocate memory");
    return nullptr;
  }
  // Tags run from 1 to 20 (pool index plus one), so QVI_Free can tell a pool block from a direct
  // or carved one by the top byte alone.
  return tagBlock(raw, bytes, static_cast<uint64_t>(sizeClass) + 1);
}

void QVI_Free(void* block) {
  if (block == nullptr) return;
  if (S.heapBypass) {
    QVI_ChunkFree(block);
    return;
  }
  // The top byte of the size word chooses where the block goes back; raw is the size word, the
  // address the pool or chunk handed out.
  const uint64_t classTag = sizeWordOf(block) >> 56;
  void* raw = static_cast<uint64_t*>(block) - 1;
  if (classTag == kCarvedClass) {
    freeCarved(block);
  } else if (classTag == kDirectClass) {
    QVI_DirectFree(raw);
  } else if (classTag >= 1 && classTag <= static_cast<uint64_t>(qv::core::kSizeClassCount)) {
    QVI_PoolFree(&S.pools[classTag - 1], raw);
  } else {
    // Any other tag means the pointer was not handed out by QVI_Malloc; it is left alone.
    QVlog(QV_LOG_ERROR, "Invalid block free");
  }
}

void QVI_FreeMemory(void* block) {
  QVI_Free(block);
}

std::size_t QVI_BlockSize(const void* block) {
  if (block == nullptr) return 0;
  if (S.heapBypass) return directChunkBytes(block);
  const uint64_t word = sizeWordOf(block);
  // A carved size word keeps its carrier offset above bit 16, so only the low 16 bits are the
  // size.
  if (word >> 56 == kCarvedClass) return word & kCarvedSizeMask;
  return word & kSizeMask;
}

void* QVI_Realloc(std::size_t bytes, void* block) {
  if (block == nullptr) return QVI_Malloc(bytes);
  const std::size_t oldBytes = QVI_BlockSize(block);
  if (!S.heapBypass) {
    const uint64_t classTag = sizeWordOf(block) >> 56;
    const int oldClass = static_cast<int>(classTag) - 1;
    // In place only within the same fixed class: growing a 10-byte block to 12 keeps it in the
    // 24-byte-payload class; carved (0xFE) and direct (0xFF) tags give classes past kPixelClass,
    // and pixel blocks always move.
    if (oldClass >= 0 && oldClass < kPixelClass && sizeClassFor(bytes) == oldClass) {
      // Bytes past the old size were not cleared when the block was handed out.
      if (bytes > oldBytes) std::memset(static_cast<char*>(block) + oldBytes, 0, bytes - oldBytes);
      *(static_cast<uint64_t*>(block) - 1) = (classTag << 56) | bytes;
      return block;
    }
  }
  void* moved = QVI_Malloc(bytes);
  // On failure the old block stays untouched and still belongs to the caller.
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, bytes < oldBytes ? bytes : oldBytes);
  QVI_Free(block);
  return moved;
}

int QVI_MemoryStatistics(uint64_t* bytesAllocated, uint64_t* bytesInUse, uint64_t* trueBytesInUse) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  for (int p = 0; p < kPoolCount; ++p) {
    uint64_t plexBytes = 0, blocks = 0, busyBlocks = 0, handedOut = 0;
    poolTotals(p, &plexBytes, &blocks, &busyBlocks, &handedOut);
    // A CPlex counts as in use as a whole once any one of its elements is handed out, so inUse can
    // be far above the bytes actually asked for.
    allocated += blocks * plexBytes;
    inUse += busyBlocks * plexBytes;
    // The true count and its per-pool log lines are made only when the caller asks for them.
    if (trueBytesInUse != nullptr) {
      const uint64_t elementSize = S.pools[p].elementSize;
      trueInUse += handedOut * elementSize;
      QVlog(QV_LOG_T1, "%.5d : %6d : (%5luK) : %s", static_cast<int>(handedOut),
            static_cast<int>(elementSize),
            static_cast<unsigned long>(handedOut * elementSize / 1024),
            qv::core::kPoolSpecs[p].name);
    }
  }
  uint64_t directBytes = 0;
  uint64_t keptBytes = 0;
  int chunks = 0;
  {
    // The chunk chain and the kept carriers are read under S.mallocSemaphore so that both totals
    // come from one moment.
    qv::core::LockGuard guard(S.mallocSemaphore);
    directChunkTotals(&directBytes, &chunks);
    keptBytes = keptCarrierBytes();
  }
  const uint64_t arenaBytes = qv::core::objectArenaBytes();
  const uint64_t keptArenaBytes = qv::core::keptArenaBytes();
  allocated += directBytes + arenaBytes;
  // Kept carriers and kept arena bytes are held for reuse, not by callers, so they count as
  // allocated but not as in use.
  inUse += directBytes - keptBytes + arenaBytes - keptArenaBytes;
  trueInUse += directBytes - keptBytes + arenaBytes - keptArenaBytes;
  if (trueBytesInUse != nullptr) {
    QVlog(QV_LOG_T1, "%6d bytes in %d direct buffers", static_cast<int>(directBytes), chunks);
  }
  if (bytesAllocated != nullptr) *bytesAllocated = allocated;
  if (bytesInUse != nullptr) *bytesInUse = inUse;
  if (trueBytesInUse != nullptr) *trueBytesInUse = trueInUse;
  return QV_NORMAL_COMPLETION;
}

extern "C" QV_EXPORT StatusCode QV_Report_Memory(uint64_t* bytesAllocated,
                                                 uint64_t* bytesInUse) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (bytesAllocated == nullptr || bytesInUse == nullptr) return QV_NULL_POINTER_PARAMETER;
  *bytesAllocated = 0;
  *bytesInUse = 0;
  // The true byte count logs one T1 line per pool, so it is worked out only when T1 lines would be
  // written.
  if (qv::core::logLevelActive(QV_LOG_T1)) {
    uint64_t trueBytes = 0;
    QVI_MemoryStatistics(bytesAllocated, bytesInUse, &trueBytes);
    QVlog(QV_LOG_T1, "True bytes in use: %luK", static_cast<unsigned long>(trueBytes / 1024));
  } else {
    QVI_MemoryStatistics(bytesAllocated, bytesInUse, nullptr);
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // Every exception is turned into a status here so that none crosses the exported C boundary.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Report_Memory_Ex(uint64_t* bytesAllocated, uint64_t* bytesInUse,
                                                    uint64_t* trueBytesInUse) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // Unlike QV_Report_Memory, all three outputs are required here and are filled without being
  // zeroed first.
  if (bytesAllocated == nullptr || bytesInUse == nullptr || trueBytesInUse == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  return QVI_MemoryStatistics(bytesAllocated, bytesInUse, trueBytesInUse);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

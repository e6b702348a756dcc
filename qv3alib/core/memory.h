// The library's memory: heap blocks, direct chunks and pools.
//
// Every record and variable-length buffer of the library comes from here.
// Pools hand out fixed-size, zero-filled elements carved from large blocks
// (CPlex) and keep freed elements for reuse; QVI_Malloc serves variable sizes
// from twenty size-class pools, and larger requests from direct chunks that
// are kept in one chain so that library release can free them all.  With
// QV3_MALLOC set at start-up, everything goes straight to the heap instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

struct SyncObject;

namespace qv::core {

// The pools in the one fixed order used by reports and cleanup.
enum class PoolId : int {
  B4,
  B8,
  B12,
  B16,
  B20,
  B24,
  B32,
  B40,
  B64,
  B256,
  B512,
  B2K,
  B4K,
  B8K,
  B12K,
  B16K,
  B20K,
  B24K,
  B28K,
  BPixel,
  ValErrObj,
  TagObj,
  ValidValueObj,
  FileValueObj,
  FileObj,
  CBObj,
  MsgObj,
  HashObj,
  SopObj,
  ItemObj,
  CreatorObj,
  CObList,
  CNode,
  AssocParmsObj,
  AssocReqObj,
  AssocObj,
  AppObj,
  ExtInfoObj,
  SesObj,
  RemAppObj,
  ServListObj,
  SyntaxListObj,
  ContextObj,
  UidObj,
  EntityObj,
  TCPObj,
  SentRcvMsgObj,
  ValTagObj,
  ValFuncObj,
  Count
};
constexpr int kPoolCount = static_cast<int>(PoolId::Count);
constexpr int kSizeClassCount = 20;  // B4 .. BPixel
constexpr std::size_t kLargestClassBytes = 28672;

}  // namespace qv::core

// One pool: fixed-size elements carved from CPlex blocks, with a free list.
// A new CPlex is not threaded onto the free list: its elements are handed
// out in turn from freshNext on (those past it are free and untouched), and
// thread caches give back and take their elements as whole batches, so the
// pool's lock is held for a few pointer moves only.
struct PoolElementHeader;
struct PoolBlock {
  int initialised;              // 0 until the first CPlex fixes the element size
  PoolElementHeader* freeList;  // newest free element first
  void* plexChain;              // newest CPlex first, chained through its first word
  uint64_t elementsPerPlex;
  uint64_t elementSize;  // payload + 16-byte element header
  SyncObject* lock;
  PoolElementHeader* batches;  // chains given back by thread caches, newest first
  void* freshPlex;             // the CPlex whose elements from freshNext on were never used
  uint64_t freshNext;
};

// Zero-filled heap block; prints "\n\nOut of Memory!\n" and returns NULL on failure.
void* QVI_TrackedCalloc(std::size_t bytes);
void QVI_TrackedFree(void* block);

// A block of the process heap for an outside library's own state (zlib's),
// freed with free(): when the heap has none, the library gives back what it
// keeps free and asks once more.  NULL when there is still none.
void* QVI_HeapMalloc(std::size_t bytes);

// Direct chunks: heap blocks kept in one chain that release frees as a whole.
void* QVI_ChunkAlloc(std::size_t bytes, void** payload);
void QVI_ChunkFree(void* payload);
void QVI_ChunkFreeAll();
void* QVI_DirectAlloc(std::size_t bytes);
void QVI_DirectFree(void* payload);

// Pool elements.  Every payload handed out reads as zero bytes.
void QVI_PoolGet(PoolBlock* pool, void** out, std::size_t payloadBytes);
void QVI_PoolFree(PoolBlock* pool, void* payload);
void QVI_FreePlexChain(void** chain);
// Memory for a new CPlex block of `bytes` (not cleared), or NULL.  While it
// lasts, from the state's reserve: one mapping on huge pages, made when the
// state is built and given back whole when it is released, since a CPlex
// of start-up's per small page of the heap cost a page fault each (tens of
// microseconds on our virtual machines); then from the heap.
void* QVI_NewPlex(std::size_t bytes);
void QVI_OpenPlexReserve();
void QVI_ClosePlexReserve();

// Variable-size blocks.  QVI_Malloc returns zero-filled memory from a size
// class or a direct chunk; requests whose header arithmetic would overflow
// are refused with NULL.
void* QVI_Malloc(std::size_t bytes);
void QVI_Free(void* block);
void QVI_FreeMemory(void* block);
void* QVI_Realloc(std::size_t bytes, void* block);
// The byte count a QVI_Malloc block was asked for.
std::size_t QVI_BlockSize(const void* block);

// Frees the empty CPlex blocks of one pool.  deadlineMs is on the process
// clock (0: none); the freed bytes are added to *totalBytes.  Returns 1, or
// QV_TIMEOUT when the deadline stopped the walk.
int CleanupEmptyBlocks(PoolBlock* pool, uint64_t deadlineMs, uint64_t* totalBytes);
int QVI_MemoryStatistics(uint64_t* bytesAllocated, uint64_t* bytesInUse, uint64_t* trueBytesInUse);
// The pools in report order, and their names ("Unknown" for anything else).
PoolBlock* QVI_ListPoolBlocks(int index);
const char* QVI_PoolName(const PoolBlock* pool);

namespace qv::core {

PoolBlock& pool(PoolId id);
// Milliseconds on the monotonic process clock.
uint64_t processClockMs();
// Test seams: a pinned process clock (NULL restores the real one) and the
// pool where the next QV_Cleanup_Memory starts.
void setProcessClockForTests(uint64_t (*clock)());
int cleanupResumePosition();

// Typed pool records.  T must be default-constructible; the payload is zero
// when handed out, then T is constructed in it.  Records that live in pools
// are reclaimed wholesale when the library is released, so whatever they own
// must itself live in pool memory.
template <class T>
T* poolNew(PoolId id) {
  void* payload = nullptr;
  QVI_PoolGet(&pool(id), &payload, sizeof(T));
  if (payload == nullptr) return nullptr;
  return new (payload) T();
}

template <class T>
void poolDelete(PoolId id, T* record) {
  if (record == nullptr) return;
  record->~T();
  QVI_PoolFree(&pool(id), record);
}

// Standard allocator over QVI_Malloc, for containers inside library records.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = QVI_Malloc(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { QVI_Free(block); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qv::core

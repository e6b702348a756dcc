// Arenas for the records of one object read at once: while a decode has an
// arena open on its thread and has made many records, the pool elements it
// asks for (items, attributes, table entries, value carriers) are cut one
// after the other from chunks of memory mapped with their pages present,
// instead of coming from the pools' CPlex blocks page fault by page fault.
// The chunks are huge pages made present at once, and grow with what the
// read has mapped so far (2 MiB, doubling up to 8 MiB), so their size
// follows the object's.
//
// An arena element is freed like any other (poolDelete, QVI_Free, in any
// order, on any thread): freeing it only counts it off its chunk, which is
// free whole once its last element is freed and the arena has moved on.
// Its memory is not handed out again before that.  Free chunks are kept for
// the next reads (128 MiB, or as many bytes as were in use at once since
// the last cleanup, up to 1 GiB: threads reading at once find theirs; the
// reports count them allocated, not in use) until QV_Cleanup_Memory; the
// library's release unmaps every chunk.
// Each chunk counts, page by page, the elements cut across a page and
// those of them freed: a chunk the arena has moved on from that still
// holds elements (items kept beyond their read) gives its empty pages back
// to the system once its count has stayed put for a while (looked at when
// a chunk is taken) and at QV_Cleanup_Memory, so that what it holds costs
// about its own pages, not the chunk's; such a chunk is unmapped, not
// kept, once its last element goes.
#pragma once

#include <cstddef>
#include <cstdint>

struct PoolElementHeader;

namespace qv::core {

void beginObjectArena();
void endObjectArena();

// Opens an arena on the calling thread for a scope; arenas nest, the
// outermost scope's end lets its last chunk go once its elements are freed.
class ObjectArenaScope {
 public:
  ObjectArenaScope() { beginObjectArena(); }
  ~ObjectArenaScope() { endObjectArena(); }
  ObjectArenaScope(const ObjectArenaScope&) = delete;
  ObjectArenaScope& operator=(const ObjectArenaScope&) = delete;
};

// Every chunk unmapped (the library's state is released: no element is in use).
void releaseObjectArenas();
// The kept chunks unmapped; their bytes.
uint64_t releaseKeptArenaChunks();
// The pages of chunks with elements out that no element lies on any more
// given back to the system; their bytes.
uint64_t releaseEmptyArenaPages();
// The bytes of the chunks mapped now (less their pages given back), and of
// those kept for reuse.
uint64_t objectArenaBytes();
uint64_t keptArenaBytes();

}  // namespace qv::core

namespace qv::core::memory {

// Marks an element cut from an arena chunk (its link word names the chunk).
constexpr uint64_t kArenaElement = 16;

// An element of `elementSize` bytes (header included) from the arena open on
// the calling thread, the first `zeroBytes` of its payload zero; NULL when no
// arena is open, the element is too large for one, or the arena has not
// started yet.
PoolElementHeader* takeArenaElement(uint64_t elementSize, std::size_t zeroBytes);
// An arena element freed.
void giveArenaElement(PoolElementHeader* element);

}  // namespace qv::core::memory

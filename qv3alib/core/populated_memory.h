// Memory that start-up fills at once, taken from the system with every page
// made present by the one call that maps it (MAP_POPULATE): on the virtual
// machines the library runs on, a page fault per page costs many times what
// that call does per page.  For the dictionary's entries and the working
// memory of reading the configuration files; values and objects keep using
// the pools.
#pragma once

#include <cstddef>
#include <memory_resource>

// A zero-filled mapping of at least `bytes` (whole pages), present at once;
// NULL when the system has none.  Given back with QVI_UnmapPopulated and the
// same byte count.
void* QVI_MapPopulated(std::size_t bytes);
void QVI_UnmapPopulated(void* block, std::size_t bytes);

// The same for blocks kept on a chain until they all go back together:
// `bytes` of zero-filled payload, 16-byte aligned, linked at the head of
// *chain; NULL (nothing linked) when the system has none.
void* QVI_MapPopulatedOnChain(std::size_t bytes, void** chain);
// Moves every block of *chain to the head of *onto; *chain is left empty.
void QVI_MovePopulatedChain(void** chain, void** onto);
// Unmaps every block of the chain and empties it.
void QVI_UnmapPopulatedChain(void** chain);

namespace qv::core {

// The temporaries of one parse, carved in turn from one populated mapping
// sized by the caller's estimate; past it, from the heap.  Everything goes
// back when the arena ends.
class PopulatedArena {
 public:
  explicit PopulatedArena(std::size_t bytes);
  ~PopulatedArena();
  PopulatedArena(const PopulatedArena&) = delete;
  PopulatedArena& operator=(const PopulatedArena&) = delete;

  std::pmr::memory_resource* resource() { return &carver_; }
  // `bytes` of uninitialised memory; throws std::bad_alloc when none is left.
  void* allocate(std::size_t bytes) { return carver_.allocate(bytes, alignof(std::max_align_t)); }

 private:
  std::size_t bytes_;
  void* mapping_;
  alignas(std::max_align_t) unsigned char spare_[64];  // the start when nothing was mapped
  std::pmr::monotonic_buffer_resource carver_;
};

}  // namespace qv::core

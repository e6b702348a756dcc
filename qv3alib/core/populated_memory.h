// Mappings taken straight from the system.  Memory that start-up fills at
// once is taken with every page made present by the one call that maps it
// (MAP_POPULATE): on the virtual machines the library runs on, a page fault
// per page costs many times what that call does per page.  For the
// dictionary's entries and the working memory of reading the configuration
// files; values and objects keep using the pools.
#pragma once

#include <cstddef>
#include <memory_resource>

// A zero-filled mapping of `bytes` (whole pages), or NULL.  With
// `reserveOnly` the mapping takes no commit charge: its pages exist once
// they are written.  Mappings of 2 MiB and more start on a huge-page
// boundary and are asked to be backed by huge pages, so that all of them
// can be.  Given back with munmap and the same byte count.
void* QVI_MapAnonymous(std::size_t bytes, bool reserveOnly);

// True when the system backs mappings asked for it with transparent huge
// pages (switched on "always" or "madvise").  A page of 2 MiB is made
// present by one fault, and its first touches cost no page walk each: a
// large image read whole into such pages is cheaper than one mapped page by
// page, whose every page costs a walk (with nested paging, microseconds)
// the first time it is read.
bool QVI_HugePagesAvailable();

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
// sized by the caller's estimate (on huge pages from 128 KiB on, where the
// system has them); past it, from the heap.  Everything goes back when the
// arena ends.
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

// Small blocks carved in turn from a larger carrier block, for owners that
// make many of them one after the other (the values of one attribute):
// a run of blocks costs one allocation per carrier instead of one each.
//
// A carved block is a QVI_Malloc block in every other way: zero-filled,
// freed with QVI_Free in any order, QVI_BlockSize gives its size.  Its
// carrier goes back to its pool when the last block carved from it is
// freed.
#pragma once

#include <cstddef>

// A block of `bytes` carved from the carrier of `neighbour` when that is a
// carved block whose carrier has room, or from a new carrier that later
// blocks placed beside this one share.  Large requests, a NULL neighbour
// and a heap without pools (QV3_MALLOC) get a plain QVI_Malloc block.
void* QVI_MallocBeside(const void* neighbour, std::size_t bytes);

// A carve run: while one is open on a thread, QVI_MallocInRun carves the
// small blocks the thread asks for one after the other from carriers of the
// run, whatever object they belong to (a decode making many small values
// and items).  Runs nest; the outermost end lets the last carrier go once
// its blocks are freed.  Without an open run QVI_MallocInRun is QVI_Malloc.
// The carriers of a run are 8 KiB; those of a growing run (chosen by the
// outermost scope) double up to 2 MiB, for work that makes a great many
// values at once (a document read whole): fewer, larger blocks, mapped
// zero and taken page by page, at the price of mapping them again on the
// next such read instead of reusing pooled ones.
void QVI_BeginCarveRun(bool growingCarriers = false);
void QVI_EndCarveRun();
void* QVI_MallocInRun(std::size_t bytes);

namespace qv::core {
// Opens a carve run for a scope.
class CarveRunScope {
 public:
  explicit CarveRunScope(bool growingCarriers = false) { QVI_BeginCarveRun(growingCarriers); }
  ~CarveRunScope() { QVI_EndCarveRun(); }
  CarveRunScope(const CarveRunScope&) = delete;
  CarveRunScope& operator=(const CarveRunScope&) = delete;
};
}  // namespace qv::core

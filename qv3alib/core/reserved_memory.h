// Memory for values whose size comes from outside input: reserved at the
// size declared, taken from the system only as the bytes are written, so
// that a declared length never commits memory for bytes that have not
// arrived.  Blocks from here are freed with QVI_Free like any other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::core {
struct MappedGroup;
}

// A large QVI_Malloc block whose pages take memory only once written.  NULL
// when `bytes` is too small for that or the system cannot reserve it.
void* QVI_MallocReserved(std::size_t bytes);

// A reserved mapping that the large blocks of one value are carved from in
// turn, so that they share huge pages: room for `blocks` QVI_GroupMalloc
// blocks of `payloadBytes` in all.  The mapping goes back to the system once
// its maker has released it and every block is freed.  NULL when the system
// cannot reserve it.
qv::core::MappedGroup* QVI_ReserveGroup(uint64_t payloadBytes, uint64_t blocks);
// The next block of `bytes` from the group, or NULL when it has no room.
void* QVI_GroupMalloc(qv::core::MappedGroup* group, std::size_t bytes);
void QVI_ReleaseGroup(qv::core::MappedGroup* group);

// Each thread's cache of free pool elements (thread_caches.cpp).
#pragma once

#include <cstdint>

namespace qv::core {

// Drops every thread's cached pool elements without touching them and
// gives the caches' own memory back: called when the pools are built or
// freed as a whole.  A thread makes a new cache when it next uses a pool.
void forgetThreadCaches();

// Gives the emptied caches kept for new threads back to the system (memory
// runs short).
void releaseKeptThreadCaches();

// The caches that exist now, one per thread that used a pool since the
// pools were last built or freed (for tests).
int threadCacheCount();

}  // namespace qv::core

// Each thread's cache of free pool elements (see memory.cpp).
#pragma once

namespace qv::core {

// Drops every thread's cached pool elements without touching them: called
// when the pools are built or freed as a whole.
void forgetThreadCaches();

}  // namespace qv::core

// zlib, which only the deflated transfer syntax needs, opened by its Debian
// soname on first use: a program that never reads or writes a deflated
// stream never loads it.  Its header gives the types only; every call goes
// through the table below.
#pragma once

#include <zlib.h>

namespace qv::streams {

struct ZlibFunctions {
  decltype(&::deflateInit2_) deflateStart = nullptr;
  decltype(&::deflate) deflateStep = nullptr;
  decltype(&::deflateEnd) deflateFinish = nullptr;
  decltype(&::inflateInit2_) inflateStart = nullptr;
  decltype(&::inflate) inflateStep = nullptr;
  decltype(&::inflateEnd) inflateFinish = nullptr;
  decltype(&::zError) errorText = nullptr;
};

// The bound entry points, the library opened on the first call; nullptr
// when it cannot be opened or lacks an entry point, after the log lines
// that say so.  Safe on any thread.
const ZlibFunctions* zlib();

// Makes zlib take the memory of `stream` (its state and window) through the
// library, which gives back what it keeps free when the heap runs out.  Set
// before the stream is initialised.
void useLibraryHeap(z_stream& stream);

// Tests point the library at another file (nullptr: Debian's again; the
// text must outlive the use) and make the next call open it anew.
void setZlibFileForTests(const char* fileName);

}  // namespace qv::streams

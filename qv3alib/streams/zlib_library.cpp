// Opening zlib on first use and binding its entry points.
#include "streams/zlib_library.h"

#include <cstdint>
#include <cstdlib>

#include "core/memory.h"
#include "core/outside_library.h"

#ifndef QV_ZLIB_SONAME
// The default soname can be replaced at build time by defining QV_ZLIB_SONAME.
#define QV_ZLIB_SONAME "libz.so.1"
#endif

namespace qv::streams {
namespace {

// Constant-initialised: nothing runs when the library is loaded.
qv::core::OutsideLibrarySlot<ZlibFunctions> gZlib{QV_ZLIB_SONAME, nullptr, {}, {}, {}};

// Looks up all seven entry points by their exported names; deflateInit2_ and inflateInit2_ are the
// real symbols behind zlib's deflateInit2 and inflateInit2 macros.
bool bindZlib(void* handle, ZlibFunctions& f) {
  qv::core::OutsideBinder bind(handle);
  bind("deflateInit2_", &f.deflateStart)("deflate", &f.deflateStep)("deflateEnd", &f.deflateFinish)(
      "inflateInit2_", &f.inflateStart)("inflate", &f.inflateStep)("inflateEnd", &f.inflateFinish)(
      "zError", &f.errorText);
  return bind.complete();
}

voidpf allocateForZlib(voidpf, uInt items, uInt size) {
  // If items times size would pass SIZE_MAX, Z_NULL is returned, which zlib reads as out of
  // memory; a size of 0 skips the division.
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return QVI_HeapMalloc(static_cast<std::size_t>(items) * size);
}

void freeForZlib(voidpf, voidpf block) {
  std::free(block);
}

}  // namespace

// Neither callback reads opaque, so it stays Z_NULL.
void useLibraryHeap(z_stream& stream) {
  stream.zalloc = allocateForZlib;
  stream.zfree = freeForZlib;
  stream.opaque = Z_NULL;
}

const ZlibFunctions* zlib() {
  return qv::core::openOutsideLibrary(gZlib, bindZlib);
}

void setZlibFileForTests(const char* fileName) {
  qv::core::pointOutsideLibraryAt(gZlib, fileName);
}

}  // namespace qv::streams

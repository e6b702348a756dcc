// Outside libraries loaded while the library runs: the codec dispatcher
// (id 0), the JPEG 2000 library (id 1) and ICU (id 4).  Each is loaded by
// file name once per process, bound entry point by entry point by the code
// that uses it, and stays loaded after library release.
#pragma once

enum RuntimeLibraryId { kCodecDispatcherLibrary = 0, kJpeg2000Library = 1, kIcuLibrary = 4 };

// Binds the entry points of a loaded library; 1 when all were found.
using LibraryBinder = int (*)(void* handle);

// The binders of the three libraries, kept by the subsystems that use them.
int QVI_BindPicturaFunctions(void* handle);
int QVI_BindJ2kFunctions(void* handle);
int QVI_BindIcuFunctions(void* handle);

int QVI_LoadDynamicLibraries();
int QVI_LoadLibrary(int id);
int QVI_MapLibrary(int id);
int QVI_UnloadLibrary(int id);
int QVI_LibraryLoaded(int id);
int QVI_LoadLibraryByPath(const char* path, void** handle);
int QVI_UnloadCodecLibraries();
// The handle of a loaded library, for its binder's users; NULL when not loaded.
void* QVI_LibraryHandle(int id);

namespace qv::core {

// Installs the binder of a library id; the subsystems that use a library
// register theirs.  Test programs may also point an id at another file.
void setLibraryBinder(int id, LibraryBinder binder);
void setLibraryFileForTests(int id, const char* fileName);
// The file an id is loaded from ("" for an id without one), so that a test
// can put back what it changed.
const char* libraryFileForTests(int id);

}  // namespace qv::core

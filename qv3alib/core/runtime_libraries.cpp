// Loading, binding and unloading the outside libraries.
#include "core/runtime_libraries.h"

#include <dlfcn.h>
#include <strings.h>
#include <unicode/uvernum.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/platform.h"
#include "qv3msg.h"

namespace {

// The two-level macro expands its argument first, so the file name gets ICU's major version number
// rather than the macro's name.
#define QV_STRINGIFY_INNER(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY_INNER(x)

// A null binder means QVI_MapLibrary picks the default for the id; a null handle means the library
// is not loaded.
struct LibrarySlot {
  const char* kindName;  // name in the exclude list; NULL when not excludable
  const char* fileName;
  LibraryBinder binder;
  void* handle;
};

// Lives outside the process state: a library once loaded stays loaded for
// the life of the process.  Constant data: loading the library runs no code
// of ours.
constinit LibrarySlot gLibraries[5] = {
    {"PICTURA", "libpicx20.so", nullptr, nullptr},
    {"ASTRA", "libasj2k.so", nullptr, nullptr},
    {nullptr, "", nullptr, nullptr},
    {nullptr, "", nullptr, nullptr},
    {nullptr, "libicuuc.so." QV_STRINGIFY(U_ICU_VERSION_MAJOR_NUM), nullptr, nullptr},
};

// Only ids 0, 1 and 4 have a slot; slots 2 and 3 are never reached. Callers treat a null result
// differently: loading and unloading report success, while mapping reports an error.
LibrarySlot* slotOf(int id) {
  if (id != kCodecDispatcherLibrary && id != kJpeg2000Library && id != kIcuLibrary) return nullptr;
  return &gLibraries[id];
}

// The folder of libqv3adv64.so (or of the program it is linked into).
std::string ownFolder() {
  Dl_info info{};
  // dladdr on one of this object's own functions gives the path of the file this code was loaded
  // from.
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  // The folder keeps its trailing slash so a file name can be appended directly; the result is ""
  // when the path has no slash.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Our own stand-in libraries are looked for next to the library first, then
// along the loader's search path.  A file name with a '/' is used as given.
void* openLibrary(const std::string& fileName) {
  if (fileName.find('/') == std::string::npos) {
    const std::string folder = ownFolder();
    if (!folder.empty()) {
      // RTLD_NOW resolves every symbol at load time, so a library with missing symbols fails here.
      // RTLD_LOCAL keeps its symbols out of the global namespace.
      if (void* handle = dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void logLoadFailure(const char* name) {
  const char* text = dlerror();
  // The error number logged is always 0; the loader's text carries the reason.
  QVlog(QV_LOG_ERROR, "Failed to load '%s' library, error %d: %s", name, 0,
        text != nullptr ? text : "unknown error");
}

}  // namespace

int QVI_LoadLibrary(int id) {
  LibrarySlot* slot = slotOf(id);
  if (slot == nullptr) return QV_NORMAL_COMPLETION;
  // An already loaded library is not bound again.
  if (slot->handle != nullptr) return QV_NORMAL_COMPLETION;
  void* handle = openLibrary(slot->fileName);
  if (handle == nullptr) {
    logLoadFailure(slot->fileName);
    return QV_SYSTEM_ERROR;
  }
  slot->handle = handle;
  const int status = QVI_MapLibrary(id);
  // If binding fails, the library is closed and its handle cleared, so the slot reads as not
  // loaded.
  if (status != QV_NORMAL_COMPLETION) QVI_UnloadLibrary(id);
  return status;
}

int QVI_MapLibrary(int id) {
  LibrarySlot* slot = slotOf(id);
  if (slot == nullptr) {
    QVlog(QV_LOG_ERROR, "Failed to map library, invalid dynamic library ID '%d'", id);
    return QV_SYSTEM_ERROR;
  }
  if (slot->handle == nullptr) return QV_SYSTEM_ERROR;
  LibraryBinder binder = slot->binder;
  if (binder == nullptr) {
    switch (id) {
      case kCodecDispatcherLibrary:
        binder = QVI_BindPicturaFunctions;
        break;
      case kJpeg2000Library:
        binder = QVI_BindJ2kFunctions;
        break;
      default:
        // Id 4, the only other id that gets past slotOf, takes the ICU binder.
        binder = QVI_BindIcuFunctions;
        break;
    }
  }
  // A binder returns 0 when an entry point was missing.
  return binder(slot->handle) != 0 ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
}

int QVI_UnloadLibrary(int id) {
  LibrarySlot* slot = slotOf(id);
  if (slot == nullptr || slot->handle == nullptr) return QV_NORMAL_COMPLETION;
  // A failed dlclose is only logged; the slot is cleared and success reported either way.
  if (dlclose(slot->handle) != 0) {
    const char* text = dlerror();
    QVlog(QV_LOG_ERROR, "Failed to release library, error %d: %s", 0,
          text != nullptr ? text : "unknown error");
  }
  slot->handle = nullptr;
  return QV_NORMAL_COMPLETION;
}

int QVI_LibraryLoaded(int id) {
  const LibrarySlot* slot = slotOf(id);
  return slot != nullptr && slot->handle != nullptr ? 1 : 0;
}

void* QVI_LibraryHandle(int id) {
  const LibrarySlot* slot = slotOf(id);
  return slot != nullptr ? slot->handle : nullptr;
}

int QVI_LoadLibraryByPath(const char* path, void** handle) {
  *handle = path != nullptr ? openLibrary(path) : nullptr;
  if (*handle == nullptr) {
    logLoadFailure(path != nullptr ? path : "");
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

int QVI_UnloadCodecLibraries() {
  QVI_UnloadLibrary(kCodecDispatcherLibrary);
  // ICU is not unloaded here.
  QVI_UnloadLibrary(kJpeg2000Library);
  return QV_NORMAL_COMPLETION;
}

int QVI_LoadDynamicLibraries() {
  using qv::core::StringSetting;
  char** excluded =
      QVI_SplitNameList(qv::core::stringSetting(StringSetting::QUORRA_3_EXCLUDE_LIBRARY));
  auto isExcluded = [excluded](const char* kind) {
    // Names in the exclude list match kind names without regard to case.
    for (char** name = excluded; name != nullptr && *name != nullptr; ++name) {
      if (strcasecmp(*name, kind) == 0) return true;
    }
    return false;
  };
  bool failed = false;
  for (int id : {kCodecDispatcherLibrary, kJpeg2000Library}) {
    const char* kind = gLibraries[id].kindName;
    if (isExcluded(kind)) continue;
    // The JPEG 2000 library is loaded only when the setting is exactly "ASTRA", case included.
    if (id == kJpeg2000Library &&
        std::strcmp(qv::core::stringSetting(StringSetting::COMPRESSION_LIBRARY_TO_USE), "ASTRA") !=
            0) {
      continue;
    }
    if (QVI_LoadLibrary(id) != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Failed to load %s dynamic library", kind);
      // A failure is noted and the loop goes on, so one library failing does not keep the other
      // from loading.
      failed = true;
    }
  }
  QVI_FreeStringArray(excluded);
  return failed ? QV_SYSTEM_ERROR : QV_NORMAL_COMPLETION;
}

namespace qv::core {

void setLibraryBinder(int id, LibraryBinder binder) {
  if (LibrarySlot* slot = slotOf(id)) slot->binder = binder;
}

void setLibraryFileForTests(int id, const char* fileName) {
  // A copy per slot, so that the caller's text may go (or be the copy).
  static char names[5][PATH_MAX];
  LibrarySlot* slot = slotOf(id);
  if (slot == nullptr) return;
  // A longer name is cut to PATH_MAX - 1 bytes.
  const std::size_t length = strnlen(fileName, PATH_MAX - 1);
  // memmove, not memcpy, because the source may be this slot's own buffer.
  std::memmove(names[id], fileName, length);
  names[id][length] = '\0';
  slot->fileName = names[id];
}

const char* libraryFileForTests(int id) {
  const LibrarySlot* slot = slotOf(id);
  // An id without a slot reads as "".
  return slot != nullptr ? slot->fileName : "";
}

}  // namespace qv::core

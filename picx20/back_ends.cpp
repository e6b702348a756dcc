// Loading the back-end module on first use.
#include "back_ends.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace picx {
namespace {

// Both are touched only inside load, under the once flag; gLoaded stays nullptr when loading
// fails, and a failure is not retried.
std::once_flag gLoadOnce;
const BackEnds* gLoaded = nullptr;

// The folder of libpicx20.so, with its '/', or "" when it cannot be told.
std::string ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void load() {
  void* module = nullptr;
  // The module beside this library is tried first, then the bare name through the loader's own
  // search.
  if (const std::string folder = ownFolder(); !folder.empty()) {
    module = dlopen((folder + kBackEndsFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) module = dlopen(kBackEndsFile, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return;
  using Entry = const BackEnds* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(module, kBackEndsEntry));
  const BackEnds* table = entry != nullptr ? entry() : nullptr;
  // A table lacking any of the four entries is refused and its module closed, so callers get
  // nullptr instead of a partial table.
  if (table == nullptr || table->encodeJpeg == nullptr || table->decodeJpeg == nullptr ||
      table->encodeJ2k == nullptr || table->decodeJ2k == nullptr) {
    dlclose(module);
    return;
  }
  gLoaded = table;
}

}  // namespace

const BackEnds* backEnds() {
  // Concurrent first callers wait for the one load.
  std::call_once(gLoadOnce, load);
  return gLoaded;
}

}  // namespace picx

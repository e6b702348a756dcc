// The two process words that say whether the library runs.
#include <atomic>

#include "core/lifecycle.h"

namespace qv::core {
namespace {
// Zero until started; only the exact kLibraryMagic reads as started.
std::atomic<uint32_t> gLibraryMagic{0};
std::atomic<uint32_t> gConfigurationMagic{0};
}  // namespace

bool libraryStarted() {
  return gLibraryMagic.load(std::memory_order_acquire) == kLibraryMagic;
}
bool configurationInForce() {
  return gConfigurationMagic.load(std::memory_order_acquire) == kConfigurationMagic;
}
// The release store pairs with the acquire loads above, so writes made before marking the library
// started are visible to any reader that sees true.
void setLibraryStarted(bool started) {
  gLibraryMagic.store(started ? kLibraryMagic : 0, std::memory_order_release);
}
void setConfigurationInForce(bool inForce) {
  gConfigurationMagic.store(inForce ? kConfigurationMagic : 0, std::memory_order_release);
}

}  // namespace qv::core

// Binding ICU's entry points by their versioned names, and the two
// conversion wrappers that serialise ICU calls and log what went wrong.
#include "conversions/icu_library.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/runtime_libraries.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// Two macro levels let U_ICU_VERSION_SUFFIX expand before # turns it into text, so a suffix of _72
// gives "_72" rather than the macro's own name.
#define QV_ICU_STRINGIFY_INNER(x) #x
#define QV_ICU_STRINGIFY(x) QV_ICU_STRINGIFY_INNER(x)
constexpr const char* kVersionSuffix = QV_ICU_STRINGIFY(U_ICU_VERSION_SUFFIX);

// Replaced as a whole only when all nine entry points have been bound; otherwise it keeps its
// previous contents.
IcuFunctions gIcu;
// The release store in setUnicodeEnabled pairs with the acquire load in unicodeEnabled, so a
// thread that sees true also sees whatever was written before the flag was set.
std::atomic<bool> gEnabled{false};

template <class Function>
bool bindOne(void* handle, const char* baseName, Function* slot) {
  const std::string name = std::string(baseName) + kVersionSuffix;
  // Clears any earlier dlerror text, so the text read after a failed dlsym describes this lookup
  // only.
  dlerror();
  void* address = dlsym(handle, name.c_str());
  if (address == nullptr) {
    const char* text = dlerror();
    QVlog(QV_LOG_ERROR, "Failed to map '%s' call, error %d: %s", name.c_str(), 0,
          text != nullptr ? text : "symbol not found");
    return false;
  }
  *slot = reinterpret_cast<Function>(address);
  return true;
}

// "%04x " per unit; "..." once the text reaches 250 characters.
std::string dumpUnits(const UChar* units, int32_t count) {
  std::string text;
  char piece[8];
  for (int32_t i = 0; units != nullptr && i < count; ++i) {
    if (text.size() >= 250) {
      text += "...";
      break;
    }
    std::snprintf(piece, sizeof(piece), "%04x ", static_cast<unsigned>(units[i]));
    text += piece;
  }
  return text;
}

// "%02x " per byte; "..." once the text passes 251 characters.
std::string dumpBytes(const char* bytes, int32_t count) {
  std::string text;
  char piece[8];
  for (int32_t i = 0; bytes != nullptr && i < count; ++i) {
    if (text.size() > 251) {
      text += "...";
      break;
    }
    std::snprintf(piece, sizeof(piece), "%02x ", static_cast<unsigned char>(bytes[i]));
    text += piece;
  }
  return text;
}

// ICU can report a needed length above the capacity when the buffer is too small, so the dump
// reads at most capacity elements, and a negative result reads none.
int32_t written(int32_t result, int32_t capacity) {
  if (result < 0) return 0;
  return result < capacity ? result : capacity;
}

}  // namespace

const IcuFunctions& icu() {
  return gIcu;
}

bool unicodeEnabled() {
  return gEnabled.load(std::memory_order_acquire);
}

void setUnicodeEnabled(bool enabled) {
  gEnabled.store(enabled, std::memory_order_release);
}

void forgetIcuFunctions() {
  gIcu = IcuFunctions{};
}

// u_cleanup is not among the bound entry points, so it is looked up here directly; if the symbol
// is missing, nothing is done.
void releaseIcuCaches(void* handle) {
  if (handle == nullptr) return;
  const std::string name = std::string("u_cleanup") + kVersionSuffix;
  if (auto cleanup = reinterpret_cast<void (*)()>(dlsym(handle, name.c_str()))) cleanup();
}

const char* icuErrorName(UErrorCode status) {
  return gIcu.errorName != nullptr ? gIcu.errorName(status) : "?";
}

// The text must be non-null and zero-terminated.
int32_t unitLength(const UChar* text) {
  int32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace qv::conversions

// Binds into a local copy, and && stops at the first name that fails, so gIcu is left untouched
// unless all nine resolve; returns 1 on success and 0 otherwise.
int QVI_BindIcuFunctions(void* handle) {
  using qv::conversions::bindOne;
  using qv::conversions::IcuFunctions;
  IcuFunctions bound;
  const bool all =
      bindOne(handle, "ucnv_open", &bound.open) && bindOne(handle, "ucnv_close", &bound.close) &&
      bindOne(handle, "ucnv_toUChars", &bound.toUChars) &&
      bindOne(handle, "ucnv_fromUChars", &bound.fromUChars) &&
      bindOne(handle, "u_strlen", &bound.strlen) && bindOne(handle, "u_strcat", &bound.strcat) &&
      bindOne(handle, "u_errorName", &bound.errorName) &&
      bindOne(handle, "ucnv_getSubstChars", &bound.getSubstChars) &&
      bindOne(handle, "ucnv_setSubstChars", &bound.setSubstChars);
  if (!all) return 0;
  qv::conversions::gIcu = bound;
  return 1;
}

int32_t QVI_IcuFromUChars(UConverter* converter, char* destination, int32_t capacity,
                          const UChar* source, int32_t sourceLength, UErrorCode* status) {
  using namespace qv::conversions;
  int32_t result = 0;
  {
    // The lock covers only the ICU call, so the logging and dumps below run without holding it.
    qv::core::LockGuard guard(qv::core::S.icu4cSemaphore);
    result = gIcu.fromUChars(converter, destination, capacity, source, sourceLength, status);
  }
  // Any non-zero status is logged, including ICU's negative warning codes as well as errors.
  if (*status != U_ZERO_ERROR && qv::core::logLevelActive(QV_LOG_INFO)) {
    QVlog(QV_LOG_INFO, "(unicode_1) u_fromUChars: length %d, error status %d (%s)", sourceLength,
          static_cast<int>(*status), icuErrorName(*status));
    QVlog(QV_LOG_INFO, "Input: %s", dumpUnits(source, sourceLength).c_str());
    QVlog(QV_LOG_INFO, "Output: %s", dumpBytes(destination, written(result, capacity)).c_str());
  }
  return result;
}

int32_t QVI_IcuToUChars(UConverter* converter, UChar* destination, int32_t capacity,
                        const char* source, int32_t sourceLength, UErrorCode* status) {
  using namespace qv::conversions;
  int32_t result = 0;
  {
    qv::core::LockGuard guard(qv::core::S.icu4cSemaphore);
    result = gIcu.toUChars(converter, destination, capacity, source, sourceLength, status);
  }
  if (*status != U_ZERO_ERROR && qv::core::logLevelActive(QV_LOG_INFO)) {
    QVlog(QV_LOG_INFO, "(unicode_2) u_toUChars: length %d, error status %d (%s)", sourceLength,
          static_cast<int>(*status), icuErrorName(*status));
    QVlog(QV_LOG_INFO, "Input: %s", dumpBytes(source, sourceLength).c_str());
    QVlog(QV_LOG_INFO, "Output: %s", dumpUnits(destination, written(result, capacity)).c_str());
  }
  return result;
}

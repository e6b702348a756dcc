// The library's version texts.
#include <cstdio>
#include <cstring>

#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "qv3msg.h"

namespace {
constexpr const char* kProductName = "Quorra Suite";
constexpr const char* kVersion = QV_VERSION_TEXT;  // the project version, set by the build
constexpr const char* kReleaseDate = "Apr 08, 2020";
}  // namespace

const char* QVI_VersionText() {
  // Each call rewrites this one static buffer and returns it, so a later call overwrites the text
  // an earlier caller still holds; snprintf cuts a version longer than 15 characters.
  static char text[16];
  std::snprintf(text, sizeof(text), "%s", kVersion);
  return text;
}

const char* QVI_ReleaseDateText() {
  static char text[16];
  std::snprintf(text, sizeof(text), "%s", kReleaseDate);
  return text;
}

const char* QVI_VersionBanner() {
  static char text[80];
  // The product name, version and release date are joined into one line, and snprintf cuts the
  // result to 79 characters plus the terminator.
  std::snprintf(text, sizeof(text), "%s, Version %s, %s", kProductName, kVersion, kReleaseDate);
  return text;
}

const char* QVI_PlatformBanner() {
  static char text[258];
  std::snprintf(text, sizeof(text),
                "%s for Linux x86-64, built with GCC-compatible C++20 (QV3-LX64)", kProductName);
  return text;
}

extern "C" QV_EXPORT int QV_Get_Version_String(int bufferLength, char* buffer) try {
  // A null buffer is reported before its length is looked at.
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (bufferLength < 7) return QV_BUFFER_TOO_SMALL;
  std::memcpy(buffer, kVersion, std::strlen(kVersion) + 1);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // Any exception from the body ends here as a status code, so none crosses the C boundary.
  return qv::core::statusOfEscapedException(__func__);
}

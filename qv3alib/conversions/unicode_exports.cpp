// The character-set exports: enabling and disabling conversion, converting
// byte strings to UTF-16 and back, and the substitution characters of a set.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "conversions/conversions.h"
#include "conversions/dicom_charset.h"
#include "conversions/icu_library.h"
#include "conversions/unicode_codec.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/runtime_libraries.h"
#include "qv3msg.h"

namespace {

using namespace qv::conversions;

// The conversion exports take S.icu4cSemaphore, which lives between start-up
// and release; outside them they answer QV_LIBRARY_NOT_INITIALIZED.
int conversionAllowed() {
  // The library must be started before the Unicode switch is consulted; the two answer with
  // different statuses.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!unicodeEnabled()) {
    QVlog(QV_LOG_ERROR, "Unicode library not initialized");
    return QV_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

// A zero or negative buffer size gives a limit of 0, so any non-empty result is
// QV_BUFFER_TOO_SMALL.
std::size_t byteLimitOf(int bufferSize) {
  return bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 0;
}

}  // namespace

int QVI_IsUnicodeEnabled() {
  return unicodeEnabled() ? 1 : 0;
}

// Converters are closed and the switch cleared before ICU's caches are released and its image
// unloaded; the bound functions are forgotten last.
void QVI_DisableUnicode() {
  if (!unicodeEnabled()) {
    QVlog(QV_LOG_ERROR, "ICU4C library not initialized");
    return;
  }
  closeAllConverters();
  setUnicodeEnabled(false);
  // ICU keeps caches of converter data for the life of its image; they are
  // freed before the image goes, or every enable and disable would lose them.
  releaseIcuCaches(QVI_LibraryHandle(kIcuLibrary));
  QVI_UnloadLibrary(kIcuLibrary);
  forgetIcuFunctions();
}

extern "C" QV_EXPORT StatusCode QV_Enable_Unicode_Conversion(int enable) try {
  const qv::core::LibraryCall libraryCall;
  // Enabling loads ICU and binds its functions, disabling unloads it: one
  // thread at a time switches (conversions read the switch, not the lock).
  static std::mutex switching;
  const std::lock_guard<std::mutex> guard(switching);
  if (enable == 0) {
    QVI_DisableUnicode();
    return QV_NORMAL_COMPLETION;
  }
  // Enabling twice loads ICU only once.
  if (unicodeEnabled()) return QV_NORMAL_COMPLETION;
  if (QVI_LoadLibrary(kIcuLibrary) != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Failed to load ICU4C library");
    QVlog(QV_LOG_ERROR, "Can't initialize Unicode library, check dependencies path");
    return QV_CANNOT_COMPLY;
  }
  // The switch is set only after the load succeeded, so a failed load leaves conversion disabled.
  setUnicodeEnabled(true);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Byte_To_Unicode(const char* charset, const char* bytes,
                                                   int byteLength, int bufferSize, int* unitCount,
                                                   char16_t* buffer) try {
  const qv::core::LibraryCall libraryCall;
  const int allowed = conversionAllowed();
  if (allowed != QV_NORMAL_COMPLETION) return allowed;
  if (unitCount == nullptr || buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  *unitCount = 0;
  // The buffer is emptied before the length checks, so even a zero-length call leaves an empty
  // string.
  buffer[0] = 0;
  if (byteLength == 0) return QV_NORMAL_COMPLETION;
  // A length of -1 means the bytes end at their zero byte, and anything below -1 is refused. A
  // zero length is accepted with null bytes, because it returns above.
  if (bytes == nullptr || byteLength < -1) return QV_NULL_POINTER_PARAMETER;
  const std::size_t length =
      byteLength == -1 ? std::strlen(bytes) : static_cast<std::size_t>(byteLength);
  std::u16string text;
  // The limit is `bufferSize` in bytes, so a size of 10 admits 5 units.
  const int status = decodeText(charset, reinterpret_cast<const unsigned char*>(bytes), length,
                                byteLimitOf(bufferSize), text);
  // What was decoded before a failure stays in the buffer.
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  // On QV_BUFFER_TOO_SMALL the buffer holds the segments that fitted, but `*unitCount` stays 0.
  if (status == QV_NORMAL_COMPLETION) *unitCount = static_cast<int>(text.size());
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Unicode_To_Byte(const char** charsets, int charsetCount,
                                                   const char16_t* text, int unitCount,
                                                   int bufferSize, int* byteCount,
                                                   char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  const int allowed = conversionAllowed();
  if (allowed != QV_NORMAL_COMPLETION) return allowed;
  if (byteCount == nullptr || buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  buffer[0] = '\0';
  *byteCount = 0;
  if (unitCount == 0) return QV_NORMAL_COMPLETION;
  if (text == nullptr || unitCount < -1) return QV_NULL_POINTER_PARAMETER;
  // A count of -1 means the text ends at its zero unit, measured by unitLength.
  const std::size_t units = unitCount == -1 ? static_cast<std::size_t>(unitLength(text))
                                            : static_cast<std::size_t>(unitCount);
  std::string encoded;
  // Null `charsets` counts as no terms, which encodes in ISO_IR 6.
  const int status = encodeText(charsets, charsets != nullptr ? charsetCount : 0, text, units,
                                byteLimitOf(bufferSize), encoded);
  // Unlike QV_Byte_To_Unicode, a failure leaves the buffer holding only the empty string.
  if (status != QV_NORMAL_COMPLETION) return status;
  std::memcpy(buffer, encoded.data(), encoded.size());
  buffer[encoded.size()] = '\0';
  *byteCount = static_cast<int>(encoded.size());
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Unicode_Get_Substitution_Characters(const char* charset,
                                                                       char* buffer,
                                                                       int* size) try {
  const qv::core::LibraryCall libraryCall;
  const int allowed = conversionAllowed();
  if (allowed != QV_NORMAL_COMPLETION) return allowed;
  if (buffer == nullptr || size == nullptr) return QV_NULL_POINTER_PARAMETER;
  // A null or empty term means ISO_IR 6.
  const char* term = charset == nullptr || charset[0] == '\0' ? "ISO_IR 6" : charset;
  const DicomCharset* set = DicomCharset_find(term);
  if (set == nullptr) {
    QVlog(QV_LOG_ERROR, "(unicode_50) Unsupported character set %s", term);
    return QV_CANNOT_COMPLY;
  }
  if (!DicomCharset_getSubstChars(set)) return QV_CANNOT_COMPLY;
  const std::string_view substitution = substitutionChars(set);
  // `*size` is the capacity on entry and the length on return. The check keeps one byte of the
  // capacity unused, so a capacity of 3 takes at most 2 bytes; the 64-bit arithmetic keeps `*size
  // - 1` from overflowing.
  if (static_cast<long long>(substitution.size()) > static_cast<long long>(*size) - 1) {
    return QV_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, substitution.data(), substitution.size());
  *size = static_cast<int>(substitution.size());
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The ICU common library as the character-set converters use it: the nine
// entry points bound by name once the library is loaded, the enabled flag,
// and the two wrappers through which every conversion call passes.
//
// ICU is never linked: its headers give the types only, and the entry points
// are found with dlsym under their versioned names (ucnv_open_72 ...).
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace qv::conversions {

// The bound entry points; valid while unicodeEnabled() is true.
struct IcuFunctions {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_toUChars) toUChars = nullptr;
  decltype(&ucnv_fromUChars) fromUChars = nullptr;
  decltype(&u_strlen) strlen = nullptr;
  decltype(&u_strcat) strcat = nullptr;
  decltype(&u_errorName) errorName = nullptr;
  decltype(&ucnv_getSubstChars) getSubstChars = nullptr;
  decltype(&ucnv_setSubstChars) setSubstChars = nullptr;
};

const IcuFunctions& icu();

// True once QV_Enable_Unicode_Conversion(1) has loaded and bound ICU.
bool unicodeEnabled();
void setUnicodeEnabled(bool enabled);
// Forgets the bound entry points (after the library is unloaded).
void forgetIcuFunctions();

// Frees ICU's process-wide caches (u_cleanup) before the library is
// unloaded; every converter must be closed.
void releaseIcuCaches(void* handle);

// ICU's name of a status; "?" when the entry point is missing.
const char* icuErrorName(UErrorCode status);

// Length of a zero-terminated UTF-16 text (no ICU call needed).
int32_t unitLength(const UChar* text);

}  // namespace qv::conversions

// ucnv_fromUChars / ucnv_toUChars under S.icu4cSemaphore, held for the call
// only (a converter keeps state and is shared by every thread).  A non-zero
// status is logged with dumps of the input and the output.
int32_t QVI_IcuFromUChars(UConverter* converter, char* destination, int32_t capacity,
                          const UChar* source, int32_t sourceLength, UErrorCode* status);
int32_t QVI_IcuToUChars(UConverter* converter, UChar* destination, int32_t capacity,
                        const char* source, int32_t sourceLength, UErrorCode* status);

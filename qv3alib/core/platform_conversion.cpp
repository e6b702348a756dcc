// Wide/narrow conversion: the byte-for-character copies the library uses for
// ASCII names, and UTF-8 for wide paths that reach the file system.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "core/platform.h"

int QVI_WideToNarrow(const wchar_t* wide, char* narrow, std::size_t n) {
  if (wide == nullptr || narrow == nullptr) return 0;
  const std::size_t length = std::wcslen(wide);
  // n counts bytes with the terminator, so "abc" needs n of at least 4; when it is smaller nothing
  // at all is written to narrow.
  if (n < length + 1) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = wide[i];
    // wchar_t may be signed, so negative values also become '?'; QVI_FileOpenWide refuses any
    // converted mode containing '?'.
    narrow[i] = (c >= 0 && c < 128) ? static_cast<char>(c) : '?';
  }
  narrow[length] = 0;
  return 1;
}

int QVI_NarrowToWide(const char* narrow, wchar_t* wide, std::size_t n) {
  if (narrow == nullptr || wide == nullptr) return 0;
  const std::size_t length = std::strlen(narrow);
  // n is in bytes; a wide character takes sizeof(wchar_t) of them.
  if (length >= SIZE_MAX / sizeof(wchar_t) || n / sizeof(wchar_t) < length + 1) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
  }
  wide[length] = 0;
  return 1;
}

namespace qv::core {

bool wideToUtf8(const wchar_t* wide, std::string& out) {
  out.clear();
  if (wide == nullptr) return false;
  for (const wchar_t* p = wide; *p != 0; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    // Values past U+10FFFF and lone surrogate halves have no UTF-8 form; out is cleared so no
    // partial encoding is returned.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.clear();
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool utf8ToWide(const char* utf8, std::wstring& out) {
  out.clear();
  if (utf8 == nullptr) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    const unsigned char lead = *p;
    uint32_t c = 0;
    int continuation = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F;
      continuation = 1;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F;
      continuation = 2;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07;
      continuation = 3;
      smallest = 0x10000;
    } else {
      out.clear();
      return false;
    }
    ++p;
    for (int i = 0; i < continuation; ++i, ++p) {
      // A NUL ends the text here and fails this test too.
      if ((*p & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      c = (c << 6) | (*p & 0x3F);
    }
    // smallest catches overlong forms the lead test lets through: E0 80 80 decodes to 0, below
    // 0x800; F4 90 80 80 gives 0x110000, above the limit.
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

std::wstring widenPath(const char* narrow) {
  std::wstring wide;
  // A refused text leaves wide cleared, so the fallback starts empty and takes each byte as its
  // Latin-1 code point, e.g. a lone byte 0xE9 becomes U+00E9.
  if (narrow == nullptr || utf8ToWide(narrow, wide)) return wide;
  for (const char* c = narrow; *c != '\0'; ++c) {
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  }
  return wide;
}

}  // namespace qv::core

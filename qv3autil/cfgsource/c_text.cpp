// Escaping of configuration texts for C string literals.
#include "c_text.h"

#include <cstdio>

namespace qv::cfgsource {

namespace {

bool isPrintableAscii(unsigned long c) {
  return c >= 0x20 && c < 0x7F;
}

void appendPrintable(std::string& out, char c) {
  if (c == '\\' || c == '"' || c == '\'' || c == '?') out += '\\';
  out += c;
}

// A hexadecimal escape takes every hex digit that follows it, so the
// literal is closed and continued ("\xE9" "abc"): adjacent literals join.
void appendHexEscape(std::string& out, unsigned long c, const char* continuation) {
  char escape[24];
  std::snprintf(escape, sizeof(escape), "\\x%lX%s", c, continuation);
  out += escape;
}

}  // namespace

std::string escapeNarrow(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      appendHexEscape(out, c, "\" \"");
    } else if (!isPrintableAscii(c)) {
      continue;
    } else if (c == '#' && out.empty()) {
      break;
    } else {
      appendPrintable(out, static_cast<char>(c));
    }
  }
  return out;
}

std::string escapeWide(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    const auto c = static_cast<unsigned long>(*p);
    if (isPrintableAscii(c))
      appendPrintable(out, static_cast<char>(c));
    else
      appendHexEscape(out, c, "\" L\"");
  }
  return out;
}

}  // namespace qv::cfgsource

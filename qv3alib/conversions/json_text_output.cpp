// Layout and string escapes of the JSON text output.
#include "conversions/json_text_output.h"

#include <cstdio>

namespace qv::conversions {

// members_ holds one count per open container. The first member goes on a new line and each later
// one after a comma, so commas fall only between members.
void JsonTextOutput::separate() {
  if (members_.empty()) return;
  if (members_.back()++ == 0) {
    newLine(members_.size(), false);
  } else {
    put(',');
    newLine(members_.size(), true);
  }
}

// An empty container closes at once as {} or []; otherwise the bracket goes on its own line at the
// parent's depth.
void JsonTextOutput::close(char bracket) {
  if (members_.empty()) return;
  const bool empty = members_.back() == 0;
  members_.pop_back();
  if (!empty) newLine(members_.size(), false);
  put(bracket);
}

void JsonTextOutput::newLine(std::size_t depth, bool blank) {
  // With no indentation the output stays on one line, and only a separator after a comma gets a
  // space.
  if (indentation_ <= 0) {
    if (blank) put(' ');
    return;
  }
  static constexpr char kBlanks[] = "                                ";
  put('\n');
  // Depth 2 at indentation 4 writes 8 blanks, in pieces no longer than kBlanks.
  for (std::size_t left = depth * static_cast<std::size_t>(indentation_); left > 0;) {
    const std::size_t run = left < sizeof(kBlanks) - 1 ? left : sizeof(kBlanks) - 1;
    put(kBlanks, run);
    left -= run;
  }
}

void JsonTextOutput::stringPart(std::string_view text) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, other than quote and backslash and including UTF-8, are copied in runs.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    put(text.data() + runStart, i - runStart);
    runStart = i + 1;
    switch (byte) {
      case '"':
        put("\\\"", 2);
        break;
      case '\\':
        put("\\\\", 2);
        break;
      case '\b':
        put("\\b", 2);
        break;
      case '\f':
        put("\\f", 2);
        break;
      case '\n':
        put("\\n", 2);
        break;
      case '\r':
        put("\\r", 2);
        break;
      case '\t':
        put("\\t", 2);
        break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\u%04X", byte);
        put(escape, 6);
      }
    }
  }
  put(text.data() + runStart, text.size() - runStart);
}

}  // namespace qv::conversions

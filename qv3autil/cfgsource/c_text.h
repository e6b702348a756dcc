// Texts written as C string literals.
#pragma once

#include <string>

namespace qv::cfgsource {

// The body of a narrow literal: printable characters copied, a backslash,
// quote, apostrophe or question mark escaped, other ASCII characters
// dropped, bytes above 127 kept as hexadecimal escapes; a '#' before
// anything was written ends the text.
std::string escapeNarrow(const char* text);

// The body of a wide literal (L"..."): every character of the path kept,
// printable ASCII as above and everything else as hexadecimal escapes.
std::string escapeWide(const wchar_t* text);

}  // namespace qv::cfgsource

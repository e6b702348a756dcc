// Copying a text into a fixed character field: at most `limit` characters
// (never more than the field holds, less its terminator), always
// terminated; NULL copies as empty.
#pragma once

#include <cstddef>
#include <cstring>

namespace qv::network {

template <std::size_t N>
void copyBoundedText(char (&target)[N], const char* text, std::size_t limit = N - 1) {
  if (text == nullptr) text = "";
  const std::size_t length = strnlen(text, limit < N - 1 ? limit : N - 1);
  std::memcpy(target, text, length);
  target[length] = '\0';
}

}  // namespace qv::network

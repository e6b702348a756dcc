// Splitting of delimited texts and of the name lists read from the settings.
#include <cstring>

#include "core/memory.h"
#include "core/platform.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The number of pieces a text can give: one per delimiter, plus one when the
// text goes on after its last delimiter (or has none).  Every token the
// tokenizer finds is followed by a delimiter or by the end of that tail, so
// the tokens never outnumber the pieces.
std::size_t pieceCount(const char* text, const char* delimiters) {
  std::size_t count = 0;
  bool textAfterLast = false;
  for (const char* c = text; *c != 0; ++c) {
    if (std::strchr(delimiters, *c) != nullptr) {
      ++count;
      textAfterLast = false;
    } else {
      textAfterLast = true;
    }
  }
  return textAfterLast ? count + 1 : count;
}

char* trimmedCopy(const char* token) {
  while (isBlank(*token)) ++token;
  std::size_t length = std::strlen(token);
  while (length > 0 && isBlank(token[length - 1])) --length;
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, token, length);
  copy[length] = 0;
  return copy;
}

}  // namespace

char** QVI_SplitString(char* text, const char* delimiters) {
  if (text == nullptr || *text == 0) return nullptr;
  if (delimiters == nullptr) delimiters = "";
  const std::size_t pieces = pieceCount(text, delimiters);
  if (pieces >= SIZE_MAX / sizeof(char*)) return nullptr;
  // Every slot after the last stored string reads NULL.
  auto** array = static_cast<char**>(QVI_Malloc((pieces + 1) * sizeof(char*)));
  if (array == nullptr) return nullptr;
  std::memset(array, 0, (pieces + 1) * sizeof(char*));
  std::size_t stored = 0;
  char* context = nullptr;
  for (char* token = QVI_Tokenize(text, delimiters, &context); token != nullptr && stored < pieces;
       token = QVI_Tokenize(nullptr, delimiters, &context)) {
    char* copy = trimmedCopy(token);
    if (copy == nullptr) break;
    array[stored++] = copy;
  }
  return array;
}

char** QVI_SplitNameList(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  QVI_StripComment(copy);
  char* start = copy;
  while (isBlank(*start)) ++start;
  std::size_t remaining = std::strlen(start);
  while (remaining > 0 && isBlank(start[remaining - 1])) start[--remaining] = 0;
  char** names = nullptr;
  if (remaining > 0) names = QVI_SplitString(start, " ,;/\\");
  QVI_Free(copy);
  return names;
}

void QVI_FreeStringArray(char** array) {
  if (array == nullptr) return;
  for (char** slot = array; *slot != nullptr; ++slot) QVI_Free(*slot);
  QVI_Free(array);
}

// Finding a section in the applications file's list of texts.
#include "network/application_sections.h"

#include <cstring>

#include "core/config.h"

namespace qv::network {

bool findApplicationSection(const char* name, ApplicationSection* section) {
  const ConfigStructure* config = qv::core::activeConfig();
  if (config == nullptr || config->P10 == nullptr || name == nullptr) return false;
  const std::size_t nameLength = std::strlen(name);
  char* const* texts = config->P10;
  for (std::size_t i = 0; texts[i] != nullptr; ++i) {
    const char* text = texts[i];
    // A text matches only when it is exactly "[" + name + "]"; the length test comes first so that
    // text[nameLength + 1] lies inside the text, e.g. "ECHO" needs a 6-character text with ']' at
    // index 5.
    if (text[0] != '[' || std::strlen(text) != nameLength + 2 || text[nameLength + 1] != ']' ||
        std::strncmp(text + 1, name, nameLength) != 0) {
      continue;
    }
    std::size_t end = i + 1;
    while (texts[end] != nullptr && texts[end][0] != '[') ++end;
    section->begin = texts + i + 1;
    section->end = texts + end;
    return true;
  }
  return false;
}

}  // namespace qv::network

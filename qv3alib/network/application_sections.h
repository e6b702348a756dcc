// Sections of the applications file as the configuration keeps them: one
// list of texts, "[name]" for each section followed by its keys and values
// (the lines of a syntax list keep their values alone).
#pragma once

#include <cstddef>

namespace qv::network {

// The texts of one section, after its "[name]" and up to the next section
// or the end of the list.
struct ApplicationSection {
  char* const* begin = nullptr;
  char* const* end = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(end - begin); }
  bool empty() const { return begin == end; }
};

// The first section named exactly `name`; false when there is none (or no
// applications file was read).
bool findApplicationSection(const char* name, ApplicationSection* section);

}  // namespace qv::network

// The sequences that hold a single item wherever the standard's tables use
// them (written by tools/gen_msginfo.py in sequence_limits.cpp).
#pragma once

#include <cstdint>

namespace qv::validation {

bool isSingleItemSequence(uint32_t tag);

}  // namespace qv::validation

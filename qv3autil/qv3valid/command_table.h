// The DIMSE commands qv3valid knows, in the order of the bits of a
// configured service's command set.
#pragma once

#include <cstdint>
#include <string>

namespace qv::qv3valid {

struct CommandRow {
  const char* name;
  uint16_t field;
};
constexpr int kCommandRows = 26;
extern const CommandRow kCommandTable[kCommandRows];

// The first row of that name (exact spelling, or without regard to case),
// or none.
const CommandRow* commandByName(const std::string& name, bool ignoreCase);
// The first row with that command field ("C_CANCEL_RQ" for 0x0FFF), or none.
const char* commandNameOf(uint16_t field);

}  // namespace qv::qv3valid

// The C source that hands a configuration record to the library at start-up.
#pragma once

#include <cstdio>

#include "qv3util.h"

namespace qv::cfgsource {

// Writes the whole record as C source; the caller checks the stream.
void writeConfigurationSource(std::FILE* out, const ConfigStructure& config);

}  // namespace qv::cfgsource

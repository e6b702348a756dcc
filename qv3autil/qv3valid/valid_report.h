// Validating a loaded object and printing its report.
#pragma once

#include <string>

#include "valid_load.h"

namespace qv::qv3valid {

// Prints the report of one file; true when it validated without a record.
bool validateAndReport(const std::string& path, const LoadedObject& loaded, int level);

}  // namespace qv::qv3valid

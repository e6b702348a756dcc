// The four ways of comparing: Part 10 file or raw stream on either side.
#pragma once

#include "comp_options.h"

namespace qv::qv3comp {

// kCompareEqual, kCompareDifferent or kCompareError.
int compareInputs(const CompOptions& options, int applicationId);

}  // namespace qv::qv3comp

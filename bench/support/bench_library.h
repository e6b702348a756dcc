// Starts the library once for a benchmark program, with the test programs'
// compiled-in configuration and the built data dictionary.
#pragma once

#include "qv3msg.h"
#include "support/compiled_config.h"

namespace qv::bench {

// Starts the library on first use; it stays started for the program.
inline void startLibrary() {
  static const int status =
      QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  (void)status;
}

}  // namespace qv::bench

// The configuration the DICOMDIR fuzz targets start the library with: the
// test programs' compiled-in record and the built data dictionary.
#pragma once

#include "core/config.h"
#include "support/compiled_config.h"

namespace qv::fuzz {

inline void* configuration() {
  static qv::test::CompiledConfig config = [] {
    qv::test::CompiledConfig c;
#ifdef QV_FUZZ_DICTIONARY_FILE
    c.setString(static_cast<int>(qv::core::StringSetting::DICTIONARY_FILE),
                QV_FUZZ_DICTIONARY_FILE);
#endif
    return c;
  }();
  return &config.record;
}

}  // namespace qv::fuzz

// What the fuzz targets start the library with: the test programs'
// compiled-in configuration, with the built data dictionary or with an empty
// one.
#pragma once

#include "core/config.h"
#include "core/lifecycle.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace qv::fuzz {

// The compiled-in configuration naming the built dictionary file.
inline void* configurationWithDictionary() {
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

// The compiled-in configuration as it is, for use with emptyDictionary.
inline void* plainConfiguration() {
  static qv::test::CompiledConfig config;
  return &config.record;
}

// A dictionary record without entries.
inline void* emptyDictionary() {
  static DictEntry* buckets[QV_DICTIONARY_BUCKETS] = {};
  static DictionaryRecord record{nullptr, buckets};
  return &record;
}

}  // namespace qv::fuzz

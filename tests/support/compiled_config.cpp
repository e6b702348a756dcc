/*
 * Keeps one shared configuration, built on first use, and hands out its record's address.
 */
#include "support/compiled_config.h"

namespace qv::test {

CompiledConfig& compiledConfiguration() {
  static CompiledConfig config;
  return config;
}

void* compiledConfigurationCallback() {
  return &compiledConfiguration().record;
}

}  // namespace qv::test

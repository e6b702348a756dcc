// libFuzzer target: the readers of the configuration files on any text held
// in memory.  The first byte picks the reader (tarn.ini, profile, services
// file, applications file), the rest is the file.  What a reader stores must
// be sound: every service with a name of at most 63 characters, a UID, a
// BASE or META type and, for META, its members; every item named; the
// applications file's list ended by NULL; reading the same text again gives
// the same result.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/config.h"
#include "core/config_files.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"

namespace {

constexpr qv::core::ConfigTextReader kReaders[] = {qv::core::readIniText, qv::core::readProfileText,
                                                   qv::core::readServicesText,
                                                   qv::core::readApplicationsText};

ConfigStructure* freshRecord() {
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  if (config == nullptr) __builtin_trap();
  QVI_SetConfigDefaults(config);
  return config;
}

void checkServices(const ConfigStructure& config) {
  if (config.I01 < 0 || config.I02 < 0) __builtin_trap();
  for (int i = 0; i < config.I01; ++i) {
    if (config.P01[i] == nullptr || std::strlen(config.P01[i]) > 63) __builtin_trap();
    if (config.P02[i] == nullptr) __builtin_trap();
    if (config.P05[i] != kServiceBase && config.P05[i] != kServiceMeta) __builtin_trap();
    if (config.P05[i] == kServiceMeta && config.P06[i] > 0 && config.P07[i] == nullptr) {
      __builtin_trap();
    }
  }
  for (int i = 0; i < config.I02; ++i) {
    if (config.P08[i] == nullptr) __builtin_trap();
  }
}

void checkApplications(const ConfigStructure& config) {
  if (config.P10 == nullptr) __builtin_trap();
  for (char** text = config.P10; *text != nullptr; ++text) (void)std::strlen(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  QVI_InitState();
  qv::core::setActiveConfig(nullptr);
  const std::size_t which = data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  ConfigStructure* first = freshRecord();
  qv::core::setActiveConfig(first);
  const int read = kReaders[which](first, text);
  if (read != kConfigDone && read != kConfigInvalidValue && read != kConfigKeyMissing &&
      read != kConfigReadError && read != kConfigNoMemory) {
    __builtin_trap();
  }
  if (read == kConfigDone && which == 2) checkServices(*first);
  if (read == kConfigDone && which == 3) checkApplications(*first);

  ConfigStructure* second = freshRecord();
  qv::core::setActiveConfig(second);
  if (kReaders[which](second, text) != read) __builtin_trap();
  if (read == kConfigDone && which == 2 &&
      (second->I01 != first->I01 || second->I02 != first->I02)) {
    __builtin_trap();
  }

  qv::core::setActiveConfig(nullptr);
  QVI_ReleaseState();
  return 0;
}

// A copy of a string setting, taken under the lock its setters hold.
#pragma once

#include <string>

#include "core/config.h"
#include "core/state.h"
#include "core/sync.h"

namespace qv::network {

inline std::string settingText(qv::core::StringSetting id) {
  qv::core::LockGuard guard(qv::core::S.charParamSemaphore);
  return qv::core::stringSetting(id);
}

}  // namespace qv::network

// A process state built without configuration files, for tests of the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"

namespace qv::test {

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QVI_InitState();
    config_ = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
    qv::core::setActiveConfig(nullptr);
    QVI_SetConfigDefaults(config_);
    // The log goes to the tests' temporary folder, not where they run.
    if (const char* folder = std::getenv("QV_TEST_TMP")) {
      QVI_SetStringParameter(config_, static_cast<int>(qv::core::StringSetting::LOG_FILE),
                             (std::string(folder) + "/tarn.log").c_str());
    }
    qv::core::setConfigurationInForce(true);
    qv::core::setLibraryStarted(true);
  }
  void TearDown() override {
    qv::core::setLibraryStarted(false);
    qv::core::setActiveConfig(nullptr);
    QVI_ReleaseState();
  }
  ConfigStructure* config_ = nullptr;
};

}  // namespace qv::test

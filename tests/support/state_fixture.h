// A process state built without configuration files, for tests of the core.
#pragma once

#include <gtest/gtest.h>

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

// A started library with the compiled-in test configuration and the built
// data dictionary.
#pragma once

#include <gtest/gtest.h>

#include "qv3msg.h"
#include "support/compiled_config.h"

namespace qv::test {

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const int status = QV_Library_Initialization(compiledConfigurationCallback, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
  }
  void TearDown() override { QV_Library_Release(); }
};

}  // namespace qv::test

// The requester tests' library: the shipped services, the applications
// file a test gives, short network timers, and an application registered
// as "REQUESTER".  Errors and warnings are collected.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "network/shipped_library_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace qv::test {

class RequesterFixture : public ShippedLibrary {
 protected:
  // The applications file of the tests.
  virtual const char* applications() const = 0;

  void SetUp() override {
    ShippedLibrary::SetUp();
    for (qv::core::IntSetting timer :
         {qv::core::IntSetting::ARTIM_TIMEOUT, qv::core::IntSetting::ASSOC_REPLY_TIMEOUT,
          qv::core::IntSetting::RELEASE_TIMEOUT, qv::core::IntSetting::CONNECT_TIMEOUT}) {
      qv::core::activeConfig()->A3[static_cast<int>(timer)] = 3;
    }
    useApplications(applications());
    ASSERT_EQ(QV_Register_Application(&app_, "REQUESTER"), 1);
  }
  void TearDown() override {
    if (app_ != -1) {
      EXPECT_EQ(QV_Release_Application(&app_), 1);
    }
    ShippedLibrary::TearDown();
  }

  int app_ = -1;
  TempFolder folder_;
};

}  // namespace qv::test

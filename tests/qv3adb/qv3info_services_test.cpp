// The sample services file of the qv3info tests, read by the library's own
// services-file reader: the numbers, names and commands that the sample
// message information is compiled against.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config_files.h"
#include "support/state_fixture.h"

namespace {

class Qv3infoSampleServices : public qv::test::StateFixture {};

struct ExpectedService {
  int number;
  const char* name;
  uint32_t commandMask;
  int type;  // 30 BASE, 20 META
};

TEST_F(Qv3infoSampleServices, LibraryReadsTheNumbersTheSampleIsCompiledWith) {
  const std::string path = std::string(QV_TEST_SOURCE_DIR) + "/qv3adb/data/qv3info_sample.srv";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(QVI_ReadServicesFile(config_, file.get()), 1);

  const std::vector<ExpectedService> services = {
      {1, "STANDARD_CT", 0x1 | 0x2, 30},                      // C_STORE RQ, RSP
      {2, "PATIENT_ROOT_QR_FIND", 0x100 | 0x200 | 0x10, 30},  // C_FIND RQ, RSP, cancel
      {3, "BASIC_FILM_SESSION", 0x400000 | 0x800000 | 0x40000 | 0x1000000, 30},
      {4, "STORAGE_COMMITMENT_PUSH", 0x100000 | 0x4000, 30},  // N_ACTION, N_EVENT_REPORT
      {5, "VERIFICATION", 0x1000 | 0x2000, 30},               // C_ECHO RQ, RSP
      {6, "BASIC_GRAYSCALE_PRINT_MANAGEMENT", 0, 20},
  };
  ASSERT_EQ(config_->I01, static_cast<int>(services.size()));
  for (std::size_t i = 0; i < services.size(); ++i) {
    SCOPED_TRACE(services[i].name);
    EXPECT_EQ(config_->P04[i], services[i].number);
    EXPECT_STREQ(config_->P01[i], services[i].name);
    EXPECT_EQ(config_->P03[i], services[i].commandMask);
    EXPECT_EQ(config_->P05[i], services[i].type);
  }
  ASSERT_EQ(config_->P06[5], 1);
  EXPECT_EQ(config_->P07[5][0], 3);

  const std::vector<std::string> items = {"CODE_SEQUENCE_MACRO", "REF_SOP", "REF_SERIES",
                                          "ACQUISITION_PRIVATE"};
  ASSERT_EQ(config_->I02, static_cast<int>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(config_->P08[i], items[i]);
    EXPECT_EQ(config_->P09[i], static_cast<int>(i) + 1);
  }
}

}  // namespace

// The library loads the built dictionary at start-up from the shipped
// configuration (DICTIONARY_FILE = $(QV3INIDIR)/qvbase3.dct) and answers
// from it until release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/lifecycle.h"
#include "qv3msg.h"

namespace {

// Runs each test from QV_TEST_DATA_DIR with TARN_INI unset, so initialisation with no arguments
// meets the shipped configuration there; the earlier working folder is restored in TearDown so
// later tests start where they expect.
class InShippedDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
    unsetenv("TARN_INI");
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }
  char cwd_[4096];
};

// Walks the whole life cycle: queries fail with QV_LIBRARY_NOT_INITIALIZED before initialisation,
// answer from the file after it, still answer after QV_Library_Reset, and fail again once
// QV_Library_Release has run.
TEST_F(InShippedDataFolder, ShippedConfigurationLoadsTheDictionary) {
  char name[64];
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, sizeof(name)), QV_LIBRARY_NOT_INITIALIZED);
  const int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, sizeof(name)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "Patient's Name");
  EXPECT_EQ(QV_Get_Tag_Keyword(0x00181153, name, sizeof(name)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "ExposureInuAs");
  EXPECT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_pTag_Info("SIEMENS CSA HEADER", 0x0029, 0x20, name, sizeof(name)),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "CSA Series Header Info");
  QV_Library_Release();
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, sizeof(name)), QV_LIBRARY_NOT_INITIALIZED);
}

// A table built by the application, laid out as qv3msg.h describes it.
DictEntry gSiteEntry = {nullptr, 0x00090042, LO, 1, 2, "Site Element", "SITE"};
DictEntry gNameEntry = {nullptr, 0x00100010, PN, 1, 1, "Name Of The Patient", nullptr};
// Each entry's next link is null, so every bucket holds only the one entry siteDictionary places
// in it.
DictEntry* gBuckets[QV_DICTIONARY_BUCKETS];
DictionaryRecord gRecord = {nullptr, gBuckets};

// Handed to QV_Library_Initialization as the dictionary source: it puts each entry in bucket tag %
// QV_DICTIONARY_BUCKETS and returns the record that points at those buckets.
void* siteDictionary() {
  gBuckets[gSiteEntry.tag % QV_DICTIONARY_BUCKETS] = &gSiteEntry;
  gBuckets[gNameEntry.tag % QV_DICTIONARY_BUCKETS] = &gNameEntry;
  return &gRecord;
}

// Only the two application entries are known: (0010,0010) gets the table's name, (0008,0005) is
// unknown, and the private entry is found for the creator asked as "SITE " although the entry
// holds "SITE".
TEST_F(InShippedDataFolder, ApplicationTableReplacesTheFile) {
  ASSERT_EQ(QV_Library_Initialization(nullptr, siteDictionary, nullptr), QV_NORMAL_COMPLETION);
  char name[64];
  EXPECT_EQ(QV_Get_Tag_Info(0x00100010, name, sizeof(name)), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "Name Of The Patient");
  int vr = -1;
  short low = 0;
  short high = 0;
  EXPECT_EQ(QV_Get_pTags_Dict_Info("SITE ", 0x0009, 0x42, name, sizeof(name), &vr, &low, &high),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "Site Element");
  EXPECT_EQ(vr, LO);
  EXPECT_EQ(high, 2);
  EXPECT_EQ(QV_Get_Tag_Info(0x00080005, name, sizeof(name)), QV_INVALID_TAG);  // not in the file
  QV_Library_Release();
}

}  // namespace

// String settings that objects and streams read while they work may be
// replaced by another thread at any time: the transfer-syntax UIDs (every
// UID lookup), LARGE_DATA_STORE (every new object) and UNKNOWN_VR_CODE (the
// VR written for UN) are read under the settings lock, never from a text
// that a setter is freeing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

using qv::core::StringSetting;

class SettingsThreads : public qv::test::LibraryFixture {};

TEST_F(SettingsThreads, StringSettingsChangeWhileOtherThreadsReadThem) {
  const char* explicitUid = "1.2.840.10008.1.2.1";
  const auto set = [](StringSetting id, const char* text) {
    return QV_Set_String_Config_Value(static_cast<int>(id), text);
  };
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> running{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      char uid[65];
      ++running;
      while (!done.load()) {
        std::string given = explicitUid;
        int syntax = 0;
        if (QV_Get_Enum_From_Transfer_Syntax(given.data(), &syntax) != QV_NORMAL_COMPLETION ||
            syntax != EXPLICIT_LITTLE_ENDIAN) {
          ++wrong;
        }
        if (QV_Get_Transfer_Syntax_From_Enum(EXPLICIT_LITTLE_ENDIAN, uid, sizeof(uid)) !=
                QV_NORMAL_COMPLETION ||
            std::strcmp(uid, explicitUid) != 0) {
          ++wrong;
        }
        int id = -1;
        if (QV_Open_Empty_Message(&id) != QV_NORMAL_COMPLETION) ++wrong;
        QV_Free_Message(&id);
        if (std::strcmp(QVI_VRCodeToName(UN), "UN") != 0) ++wrong;
      }
    });
  }
  while (running.load() < 4) std::this_thread::yield();
  // Each store replaces the text with a new copy and frees the old one.
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(set(StringSetting::EXPLICIT_LITTLE_ENDIAN_SYNTAX, explicitUid), QV_NORMAL_COMPLETION);
    ASSERT_EQ(set(StringSetting::LARGE_DATA_STORE, "MEM"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(set(StringSetting::UNKNOWN_VR_CODE, "UN"), QV_NORMAL_COMPLETION);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

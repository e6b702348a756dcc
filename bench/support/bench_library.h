// Starts the library once for a benchmark program, with the built data
// dictionary and no configuration files.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"

namespace qv::bench {

inline void* benchConfiguration() {
  static ConfigStructure record{};
  static std::vector<std::string> narrow;
  static std::vector<std::wstring> wide;
  static bool built = false;
  if (!built) {
    narrow.reserve(200);
    wide.reserve(20);
    auto set = [](int id, const char* text) {
      if (text == nullptr) return;
      if (QVI_IsPathParameter(id)) {
        wide.emplace_back(text, text + std::char_traits<char>::length(text));
        record.A1[id] = reinterpret_cast<char*>(wide.back().data());
      } else {
        narrow.emplace_back(text);
        record.A1[id] = narrow.back().data();
      }
    };
    for (int id = 0; id < qv::core::kDefaultedStringSettings; ++id) {
      set(id, qv::core::kStringSettings[id].defaultText);
    }
    set(static_cast<int>(qv::core::StringSetting::QUORRA_3_EXCLUDE_LIBRARY), "PICTURA ASTRA");
    set(static_cast<int>(qv::core::StringSetting::DICTIONARY_FILE), QV_DATA_DIR "/qvbase3.dct");
    set(static_cast<int>(qv::core::StringSetting::MSG_INFO_FILE), QV_DATA_DIR "/qvbase3.msg");
    for (int i = 0; i < qv::core::kIntSettingCount; ++i) {
      record.A3[i] = static_cast<int>(qv::core::kIntSettings[i].defaultValue);
    }
    for (int i = 0; i < qv::core::kLongSettingCount; ++i) {
      record.A6[i] = static_cast<uint32_t>(qv::core::kLongSettings[i].defaultValue);
    }
    for (int i = 0; i < qv::core::kBoolSettingCount; ++i) {
      record.A5[i] = qv::core::kBoolSettings[i].defaultValue ? 1 : 0;
    }
    for (int c = 0; c < qv::core::kLogClassCount; ++c) record.A4[c] = QV_LOG_OFF;
    static char echoName[] = "STANDARD_ECHO";
    static char echoUid[] = "1.2.840.10008.1.1";
    static char* names[] = {echoName};
    static char* uids[] = {echoUid};
    static uint32_t masks[] = {0x3000};
    static int numbers[] = {1}, types[] = {30}, counts[] = {1};
    static int* members[] = {nullptr};
    record.I01 = 1;
    record.P01 = names;
    record.P02 = uids;
    record.P03 = masks;
    record.P04 = numbers;
    record.P05 = types;
    record.P06 = counts;
    record.P07 = members;
    built = true;
  }
  return &record;
}

// Starts the library on first use; it stays started for the program.
inline void startLibrary() {
  static const int status = QV_Library_Initialization(benchConfiguration, nullptr, nullptr);
  (void)status;
}

}  // namespace qv::bench

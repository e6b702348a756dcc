// A configuration record compiled into the test program, as an application
// would hand it over through the configuration callback: static storage only,
// built without calling the library.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"

namespace qv::test {

struct CompiledConfig {
  ConfigStructure record{};
  std::vector<std::string> narrow;  // storage of the narrow texts
  std::vector<std::wstring> wide;   // storage of the path texts
  std::vector<char*> serviceNames, serviceUids, itemNames;
  std::vector<uint32_t> masks;
  std::vector<int> numbers, types, memberCounts, itemNumbers;
  std::vector<int*> members;

  CompiledConfig() {
    narrow.reserve(200);
    wide.reserve(20);
    for (int id = 0; id < qv::core::kStringSettingCount; ++id) {
      const char* text = id < qv::core::kDefaultedStringSettings
                             ? qv::core::kStringSettings[id].defaultText
                             : nullptr;
      setString(id, text);
    }
    setString(QUORRA_3_EXCLUDE_LIBRARY, "PICTURA ASTRA");
    // The log goes to the tests' temporary folder, not where they run.
    if (const char* folder = std::getenv("QV_TEST_TMP")) {
      setString(LOG_FILE, (std::string(folder) + "/tarn.log").c_str());
    }
#ifdef QV_TEST_DATA_DIR
    setString(DICTIONARY_FILE,
              QV_TEST_DATA_DIR "/qvbase3.dct");
    setString(MSG_INFO_FILE,
              QV_TEST_DATA_DIR "/qvbase3.msg");
#endif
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
    // Numbered as in the shipped services file, which the built qvbase3.msg
    // (MSG_INFO_FILE above) is indexed by.
    addService(161, "STANDARD_ECHO", "1.2.840.10008.1.1", 0x1000 | 0x2000);
    addService(157, "STANDARD_CT", "1.2.840.10008.5.1.4.1.1.2", 0x1 | 0x2);
    refresh();
  }

  void setString(int id, const char* text) {
    if (text == nullptr) {
      record.A1[id] = nullptr;
    } else if (QVI_IsPathParameter(id)) {
      wide.emplace_back(text, text + std::char_traits<char>::length(text));
      record.A1[id] = reinterpret_cast<char*>(wide.back().data());
    } else {
      narrow.emplace_back(text);
      record.A1[id] = narrow.back().data();
    }
  }

  void addService(int number, const char* name, const char* uid, uint32_t mask) {
    narrow.emplace_back(name);
    serviceNames.push_back(narrow.back().data());
    narrow.emplace_back(uid);
    serviceUids.push_back(narrow.back().data());
    masks.push_back(mask);
    numbers.push_back(number);
    types.push_back(30);
    memberCounts.push_back(1);
    members.push_back(nullptr);
  }

  // An item of the services file's item table (by its number there).
  void addItem(int number, const char* name) {
    narrow.emplace_back(name);
    itemNames.push_back(narrow.back().data());
    itemNumbers.push_back(number);
  }
  void removeItems() {
    itemNames.clear();
    itemNumbers.clear();
  }

  // Points the record's arrays at the vectors (call after changing them).
  void refresh() {
    record.I01 = static_cast<int>(serviceNames.size());
    record.P01 = serviceNames.data();
    record.P02 = serviceUids.data();
    record.P03 = masks.data();
    record.P04 = numbers.data();
    record.P05 = types.data();
    record.P06 = memberCounts.data();
    record.P07 = members.data();
    record.I02 = static_cast<int>(itemNames.size());
    record.P08 = itemNames.data();
    record.P09 = itemNumbers.data();
  }
};

// The record handed out by compiledConfigurationCallback.
CompiledConfig& compiledConfiguration();
void* compiledConfigurationCallback();

}  // namespace qv::test

// Fixtures of the dictionary tests: a process state with DICTIONARY_FILE
// pointing at the built qvbase3.dct or at a file a test writes, and a
// builder of dictionary files byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "dictionary/dictionary.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {

// A dictionary file in the on-disk layout, written record by record.
class DictionaryBytes {
 public:
  DictionaryBytes& signature(uint32_t tag = 0xF006F006) { return record(tag, 0, 0, 0, ""); }
  // tag, VR index, VM low, VM high, then the name and its NUL.
  DictionaryBytes& record(uint32_t tag, uint16_t vr, uint8_t vmLow, uint8_t vmHigh,
                          std::string_view name) {
    bytes_.insert(bytes_.end(),
                  {static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
                   static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag),
                   static_cast<uint8_t>(vr >> 8), static_cast<uint8_t>(vr), vmLow, vmHigh});
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
    return *this;
  }
  // The 513-byte creator block after a record of an odd group.
  DictionaryBytes& creator(std::string_view code) {
    std::vector<uint8_t> block(513, 0);
    std::copy(code.begin(), code.end(), block.begin());
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return *this;
  }
  DictionaryBytes& raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  DictionaryBytes& cut(std::size_t dropBytes) {
    bytes_.resize(bytes_.size() - dropBytes);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class DictionaryFixture : public StateFixture {
 protected:
  void setDictionaryFile(const std::string& path) {
    ASSERT_EQ(QVI_SetStringParameter(
                  config_, static_cast<int>(core::StringSetting::DICTIONARY_FILE), path.c_str()),
              1);
  }

  void useBuiltDictionary() { setDictionaryFile(QV_TEST_DATA_DIR "/qvbase3.dct"); }

  // Writes the bytes to a file of its own and points DICTIONARY_FILE at it.
  void useBytes(const std::vector<uint8_t>& bytes) {
    const std::string path = folder_.file("case" + std::to_string(files_.size()) + ".dct");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
    files_.push_back(path);
    setDictionaryFile(path);
  }

  void setBool(core::BoolSetting setting, bool on) {
    config_->A5[static_cast<int>(setting)] = on ? 1 : 0;
  }

  // Entries of the loaded table.
  std::size_t entryCount() const {
    std::size_t count = 0;
    if (core::S.dictionaryBuckets == nullptr) return 0;
    for (int b = 0; b < dictionary::kBucketCount; ++b) {
      for (const DictEntry* e = core::S.dictionaryBuckets[b]; e != nullptr; e = e->next) ++count;
    }
    return count;
  }

  TempFolder folder_;
  std::vector<std::string> files_;
};

}  // namespace qv::test

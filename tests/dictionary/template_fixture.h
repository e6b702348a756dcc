// Fixtures of the template and private-attribute tests: a message-information
// file compiled from the sample source with the built qv3info, a builder of
// message-information files byte by byte for damaged and unusual files, and
// a started library configured with the sample's services and items whose
// error and warning lines are collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"
#include "support/compiled_config.h"
#include "support/temp_folder.h"

namespace qv::test {

// ---------------------------------------------------------------------------
// Message-information files written byte by byte (all numbers big-endian).

struct InfoRecord {
  uint32_t tag;
  // Record kind: in these tests 9500 carries the VR, 9999 the type, 9600 a default, 9700 a private
  // creator, and a small number such as 1 a valid value for that value number.
  uint16_t parmId;
  // Written as-is after its 16-bit length.
  std::string data;
};
using InfoSection = std::vector<InfoRecord>;

// The two records every attribute needs: its VR and its type.
inline InfoSection attribute(uint32_t tag, const char* vr, const char* type) {
  return {{tag, 9500, vr}, {tag, 9999, type}};
}
// Joins sections in order; order matters because the loader refuses records that are not in
// ascending tag/parm sequence.
inline InfoSection operator+(InfoSection first, const InfoSection& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Collects sections, services and items in any order, then build lays them out and patches every
// offset once all positions are known.
class InfoFileBuilder {
 public:
  // Sections are numbered in the order they are added.
  int addSection(InfoSection records) {
    sections_.push_back(std::move(records));
    // The returned index is what addService and addItem take to point a command or an item at this
    // section.
    return static_cast<int>(sections_.size()) - 1;
  }
  // The next service (numbered from 1) with its commands and their sections.
  void addService(std::vector<std::pair<uint16_t, int>> commands) {
    services_.push_back(std::move(commands));
  }
  // The next item (numbered from 1) and its section.
  void addItem(int section) { items_.push_back(section); }

  // Layout: 8-byte header, 20-byte preamble, message index and item index (6 bytes per entry:
  // 16-bit number, 32-bit offset), command table, then the sections. With one service and two
  // items the message index sits at 28, the item index at 34 and the command table at 46.
  std::vector<uint8_t> build() {
    bytes_.clear();
    put32(0xF003F003);
    put16(0);
    put16(0);
    // The preamble starts at byte 8 and is reserved as zeros here, to be filled in once every
    // position is known.
    const std::size_t preamble = bytes_.size();
    bytes_.resize(bytes_.size() + 20);
    messageIndex = static_cast<uint32_t>(bytes_.size());
    for (std::size_t s = 0; s < services_.size(); ++s) {
      put16(static_cast<uint16_t>(s + 1));
      put32(0);  // patched below
    }
    itemIndex = static_cast<uint32_t>(bytes_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      put16(static_cast<uint16_t>(i + 1));
      put32(0);
    }
    commandTable = static_cast<uint32_t>(bytes_.size());
    std::vector<std::size_t> sectionRefs;  // where each command entry's offset goes
    std::vector<int> sectionOfRef;
    for (std::size_t s = 0; s < services_.size(); ++s) {
      // Each service's index entry points at its command list, counted from the start of the
      // command table.
      set32(messageIndex + s * 6 + 2, static_cast<uint32_t>(bytes_.size() - commandTable));
      for (const auto& [command, section] : services_[s]) {
        put16(command);
        sectionRefs.push_back(bytes_.size());
        sectionOfRef.push_back(section);
        put32(0);
      }
      // A zero command with offset 0 ends one service's list; the 0xFFFF entry below ends the
      // whole table.
      put16(0);
      put32(0);
    }
    put16(0xFFFF);
    put32(0);
    infoData = static_cast<uint32_t>(bytes_.size());
    sectionStart.clear();
    for (const InfoSection& section : sections_) {
      sectionStart.push_back(static_cast<uint32_t>(bytes_.size()));
      // Every section opens with a marker record (tag 0xF002F002, parm 0, no data), 8 bytes long.
      putRecord({0xF002F002, 0, ""});
      for (const InfoRecord& record : section) putRecord(record);
    }
    // Section offsets in command entries and item index entries count from infoData, while the
    // preamble holds absolute positions.
    for (std::size_t r = 0; r < sectionRefs.size(); ++r) {
      set32(sectionRefs[r], sectionStart[static_cast<std::size_t>(sectionOfRef[r])] - infoData);
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      set32(itemIndex + i * 6 + 2, sectionStart[static_cast<std::size_t>(items_[i])] - infoData);
    }
    // Preamble fields, absolute: message index at byte 8, service count at 12, command table at
    // 14, item index at 18, item count at 22, info data at 24; an empty list leaves its index
    // offset 0.
    set32(preamble, services_.empty() ? 0 : messageIndex);
    set16(preamble + 4, static_cast<uint16_t>(services_.size()));
    set32(preamble + 6, commandTable);
    set32(preamble + 10, items_.empty() ? 0 : itemIndex);
    set16(preamble + 14, static_cast<uint16_t>(items_.size()));
    set32(preamble + 16, infoData);
    return bytes_;
  }

  // Positions of the last build.
  uint32_t messageIndex = 0;
  uint32_t itemIndex = 0;
  uint32_t commandTable = 0;
  uint32_t infoData = 0;
  // Absolute start of each section's marker record, in addSection order.
  std::vector<uint32_t> sectionStart;

  // Public so a test can damage a built file in place; both write big-endian like the builder.
  static void set16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
  }
  static void set32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    set16(bytes, at, static_cast<uint16_t>(value >> 16));
    set16(bytes, at + 2, static_cast<uint16_t>(value));
  }

 private:
  void put16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    bytes_.push_back(static_cast<uint8_t>(value));
  }
  void put32(uint32_t value) {
    put16(static_cast<uint16_t>(value >> 16));
    put16(static_cast<uint16_t>(value));
  }
  void set16(std::size_t at, uint16_t value) { set16(bytes_, at, value); }
  void set32(std::size_t at, uint32_t value) { set32(bytes_, at, value); }
  // Record layout: tag (4 bytes), parm ID (2), data length (2), data.
  void putRecord(const InfoRecord& record) {
    put32(record.tag);
    put16(record.parmId);
    put16(static_cast<uint16_t>(record.data.size()));
    bytes_.insert(bytes_.end(), record.data.begin(), record.data.end());
  }

  std::vector<InfoSection> sections_;
  std::vector<std::vector<std::pair<uint16_t, int>>> services_;
  std::vector<int> items_;
  std::vector<uint8_t> bytes_;
};

// Returns the path so the call can feed start directly.
inline std::string writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Compiles a message-information source with the built qv3info in `folder`;
// returns the path of the qvbase3.msg it wrote, or "" when it failed.
inline std::string compileInfoSource(const std::string& folder, const std::string& source) {
  // qv3info runs inside folder and writes qvbase3.msg there, its console output going to
  // qv3info.out; only the exit status is checked, not whether the file appeared.
  std::ofstream(folder + "/info.pfl", std::ios::binary) << source;
  const std::string command =
      "cd '" + folder + "' && '" QV_QV3INFO_PATH "' info.pfl > qv3info.out 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return folder + "/qvbase3.msg";
}

inline std::string sampleSource() {
  std::ifstream in(QV_TEST_SOURCE_DIR "/qv3adb/data/qv3info_sample.pfl", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// A started library for the sample's services and items.

struct LogCollector {
  // collect is registered as a plain function, so it reaches the lines through the one
  // process-wide instance; the mutex guards lines in every reader and writer.
  std::mutex mutex;
  std::vector<std::string> lines;  // "<level> <function>: <text>"

  static LogCollector& instance() {
    static LogCollector collector;
    return collector;
  }
  static void collect(const EnhancedLogRecord* record) {
    LogCollector& self = instance();
    std::lock_guard<std::mutex> guard(self.mutex);
    self.lines.push_back(std::string(record->levelText) + " " + record->functionName + ": " +
                         record->message);
  }
  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string all() {
    std::lock_guard<std::mutex> guard(mutex);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

class SampleLibrary : public ::testing::Test {
 protected:
  // The sample compiled once for the whole test program.
  static const std::string& sampleFile() {
    // Function-local statics compile the sample once for the whole program; the folder is built
    // before the path that points into it, and a failed compile leaves the path empty for SetUp to
    // report.
    static TempFolder folder;
    static const std::string path = compileInfoSource(folder.path(), sampleSource());
    return path;
  }

  void SetUp() override { ASSERT_FALSE(sampleFile().empty()) << "qv3info failed on the sample"; }
  // Release only after a start that succeeded, so a test that fails before or inside start leaves
  // the library untouched.
  void TearDown() override {
    if (started_) QV_Library_Release();
  }

  // Starts the library with MSG_INFO_FILE set to `messageInfoFile`; items
  // are numbered as in the sample unless given.
  void start(const std::string& messageInfoFile,
             std::vector<std::pair<const char*, int>> items = {{"CODE_SEQUENCE_MACRO", 1},
                                                               {"REF_SOP", 2},
                                                               {"REF_SERIES", 3},
                                                               {"ACQUISITION_PRIVATE", 4}}) {
    // A fresh configuration per start: the service, item and member lists are emptied and refilled
    // with five services and the given items, so each test sees only what it asked for.
    config_ = std::make_unique<CompiledConfig>();
    CompiledConfig& c = *config_;
    c.serviceNames.clear();
    c.serviceUids.clear();
    c.masks.clear();
    c.numbers.clear();
    c.types.clear();
    c.memberCounts.clear();
    c.members.clear();
    c.addService(1, "STANDARD_CT", "1.2.840.10008.5.1.4.1.1.2", 0x1 | 0x2);
    c.addService(2, "PATIENT_ROOT_QR_FIND", "1.2.840.10008.5.1.4.1.2.1.1", 0x100 | 0x200 | 0x10);
    c.addService(3, "BASIC_FILM_SESSION", "1.2.840.10008.5.1.1.1", 0x400000 | 0x800000);
    c.addService(4, "STORAGE_COMMITMENT_PUSH", "1.2.840.10008.1.20.1", 0x100000 | 0x4000);
    c.addService(5, "VERIFICATION", "1.2.840.10008.1.1", 0x1000 | 0x2000);
    for (const auto& [name, number] : items) {
      c.narrow.emplace_back(name);
      c.itemNames.push_back(c.narrow.back().data());
      c.itemNumbers.push_back(number);
    }
    c.refresh();
    c.setString(static_cast<int>(core::StringSetting::MSG_INFO_FILE), messageInfoFile.c_str());
    c.setString(static_cast<int>(core::StringSetting::LOG_FILE),
                logFolder_.file("tarn.log").c_str());
    // Errors and warnings go to the memory log, which reaches collect once it is registered below.
    c.record.A4[static_cast<int>(core::LogClass::ERROR_MESSAGE)] = QV_LOG_TO_MEMORY;
    c.record.A4[static_cast<int>(core::LogClass::WARNING_MESSAGE)] = QV_LOG_TO_MEMORY;
    // The start-up callback must convert to a plain function pointer, so it cannot capture c and
    // reads it through current instead; current is therefore set before initialisation.
    current() = &c;
    const int status = QV_Library_Initialization(
        [] { return static_cast<void*>(&current()->record); }, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
    started_ = true;
    {
      // Lines from an earlier test are dropped so logged and log see only this test's messages.
      std::lock_guard<std::mutex> guard(LogCollector::instance().mutex);
      LogCollector::instance().lines.clear();
    }
    QV_Register_Enhanced_MemoryLog_Function(LogCollector::collect);
  }

  static bool logged(const std::string& text) { return LogCollector::instance().contains(text); }
  static std::string log() { return LogCollector::instance().all(); }

  // One pointer shared by every fixture; each start overwrites it with its own configuration.
  static CompiledConfig*& current() {
    static CompiledConfig* config = nullptr;
    return config;
  }

  std::unique_ptr<CompiledConfig> config_;
  TempFolder logFolder_;
  TempFolder files_;
  bool started_ = false;
};

}  // namespace qv::test

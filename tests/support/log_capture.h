// Collects the texts of the log lines of a started library through the
// enhanced log callback: switches the error and warning classes on (to the
// memory ring) and registers the collector; the registration ends with the
// next reset or release.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"

namespace qv::test {

class LogCapture {
 public:
  // Call after start-up (and again after a reset).  The error and warning
  // classes are collected, and `extra` besides.
  static void start(std::initializer_list<qv::core::LogClass> extra = {}) {
    ConfigStructure* config = qv::core::activeConfig();
    config->A4[static_cast<int>(qv::core::LogClass::ERROR_MESSAGE)] = QV_LOG_TO_MEMORY;
    config->A4[static_cast<int>(qv::core::LogClass::WARNING_MESSAGE)] = QV_LOG_TO_MEMORY;
    for (qv::core::LogClass logClass : extra) {
      config->A4[static_cast<int>(logClass)] = QV_LOG_TO_MEMORY;
    }
    clear();
    QV_Register_Enhanced_MemoryLog_Function(collect);
  }
  static void clear() {
    std::lock_guard<std::mutex> guard(store().mutex);
    store().messages.clear();
    store().errors.clear();
  }
  static std::vector<std::string> messages() {
    std::lock_guard<std::mutex> guard(store().mutex);
    return store().messages;
  }
  // The texts of the error lines alone (function name first).
  static std::vector<std::string> errors() {
    std::lock_guard<std::mutex> guard(store().mutex);
    return store().errors;
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
  };
  static Store& store() {
    static Store instance;
    return instance;
  }
  static void collect(const EnhancedLogRecord* record) {
    std::lock_guard<std::mutex> guard(store().mutex);
    store().messages.emplace_back(record->message);
    if (record->levelIndex == 1) {
      store().errors.push_back(std::string(record->functionName) + ": " + record->message);
    }
  }
};

}  // namespace qv::test

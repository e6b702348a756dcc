// Helpers of the value conversion, value check and character set tests:
// message objects and attribute nodes built by hand in the library's pools,
// values laid into memory chunks, settings, and a process locale with a
// decimal comma.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/records.h"
#include "support/state_fixture.h"

namespace qv::test {

// Log lines seen by the enhanced log callback: level text, function, message.
struct LoggedLine {
  std::string level;
  std::string function;
  std::string message;
};
inline std::vector<LoggedLine>& loggedLines() {
  static std::vector<LoggedLine> lines;
  return lines;
}
inline void collectLogLine(const EnhancedLogRecord* record) {
  loggedLines().push_back({record->levelText, record->functionName, record->message});
}

class ValueFixture : public StateFixture {
 protected:
  void TearDown() override {
    QV_Register_Enhanced_MemoryLog_Function(nullptr);
    StateFixture::TearDown();
  }

  // Sends error and warning lines to the memory log only, and collects them.
  void captureLog() {
    config_->A4[static_cast<int>(qv::core::LogClass::ERROR_MESSAGE)] = QV_LOG_TO_MEMORY;
    config_->A4[static_cast<int>(qv::core::LogClass::WARNING_MESSAGE)] = QV_LOG_TO_MEMORY;
    QV_Register_Enhanced_MemoryLog_Function(collectLogLine);
    loggedLines().clear();
  }
  // True when a line of this level ("E", "W") and message was logged.
  static bool logged(const std::string& level, const std::string& message) {
    for (const LoggedLine& line : loggedLines()) {
      if (line.level == level && line.message == message) return true;
    }
    return false;
  }
  static std::string allLogged() {
    std::string text;
    for (const LoggedLine& line : loggedLines()) {
      text += line.level + " " + line.function + ": " + line.message + "\n";
    }
    return text;
  }

  // A new object of this kind, entered in the identifier table.
  MsgObj* newObject(int kind = kMessageObject) {
    auto* object = qv::core::poolNew<MsgObj>(qv::core::PoolId::MsgObj);
    EXPECT_NE(object, nullptr);
    object->kind = kind;
    object->parentId = -1;
    object->largeDataStore = 'M';
    object->id = static_cast<uint32_t>(qv::core::insertObject(object));
    return object;
  }

  // A node that belongs to no object.
  TagObj* newNode(uint32_t tag, int vr) {
    auto* node = qv::core::poolNew<TagObj>(qv::core::PoolId::TagObj);
    EXPECT_NE(node, nullptr);
    node->tag = tag;
    node->vr = vr;
    node->storage = kStoredInMemory;
    return node;
  }

  // A node linked into the object's sorted attribute list.
  TagObj* addAttribute(MsgObj* object, uint32_t tag, int vr) {
    TagObj* node = newNode(tag, vr);
    TagObj** link = &object->attributes;
    TagObj* previous = nullptr;
    while (*link != nullptr && (*link)->tag < tag) {
      previous = *link;
      link = &(*link)->next;
    }
    node->next = *link;
    node->prev = previous;
    if (*link != nullptr) (*link)->prev = node;
    *link = node;
    return node;
  }

  // Appends one text value; a null view appends a NULL value.
  static void appendValue(TagObj* node, const char* bytes, std::size_t length) {
    auto* chunk = static_cast<ValueChunk*>(QVI_Malloc(sizeof(ValueChunk) + length));
    ASSERT_NE(chunk, nullptr);
    chunk->length = bytes != nullptr ? length : 0;
    chunk->capacity = length;
    chunk->data = nullptr;
    if (bytes != nullptr && length > 0) {
      chunk->data = reinterpret_cast<unsigned char*>(chunk + 1);
      std::memcpy(chunk->data, bytes, length);
    }
    if (node->tail != nullptr) {
      node->tail->next = chunk;
    } else {
      node->head = chunk;
    }
    node->tail = chunk;
    node->count += 1;
    node->length += chunk->length;
  }

  // Gives the object a Specific Character Set with these terms.
  TagObj* setCharacterSets(MsgObj* object, const std::vector<std::string>& terms) {
    TagObj* node = addAttribute(object, 0x00080005, CS);
    for (const std::string& term : terms) {
      appendValue(node, term.empty() ? nullptr : term.data(), term.size());
    }
    return node;
  }

  void setBool(qv::core::BoolSetting id, bool on) {
    config_->A5[static_cast<int>(id)] = on ? 1 : 0;
  }
};

// Makes a locale whose decimal separator is a comma the locale of the whole
// process (LC_ALL) for its lifetime.  The locale is built once per process
// with localedef in a temporary folder, since the machine may have none
// installed.
class CommaLocale {
 public:
  CommaLocale() {
    const Built& built = builtLocale();
    if (!built.reason.empty()) {
      reason_ = built.reason;
      return;
    }
    const char* previous = std::setlocale(LC_ALL, nullptr);
    saved_ = previous != nullptr ? previous : "C";
    setenv("LOCPATH", built.folder.c_str(), 1);
    setenv("LC_ALL", "qvcomma.UTF-8", 1);
    if (std::setlocale(LC_ALL, "qvcomma.UTF-8") == nullptr) {
      reason_ = "the comma locale could not be built";
      return;
    }
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    active_ = std::strcmp(check, "0,5") == 0 && std::strtod("1.5", nullptr) == 1.0;
    if (!active_) reason_ = "the comma locale is not in force";
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }
  const std::string& reason() const { return reason_; }

 private:
  struct Built {
    std::string folder;
    std::string reason;  // empty when built
    ~Built() {
      if (!folder.empty()) std::filesystem::remove_all(folder);
    }
  };
  static const Built& builtLocale() {
    static const Built built = [] {
      Built b;
      if (access("/usr/bin/localedef", X_OK) != 0) {
        b.reason = "no localedef";
        return b;
      }
      const char* base = std::getenv("QV_TEST_TMP");
      std::string pattern =
          std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/comma_locale_XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        b.reason = "no temporary folder";
        return b;
      }
      b.folder = pattern;
      {
        std::ofstream source(b.folder + "/comma.src");
        for (const char* category :
             {"LC_CTYPE", "LC_COLLATE", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
              "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
          source << category << "\ncopy \"POSIX\"\nEND " << category << "\n";
        }
        source << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                  "grouping 3;3\nEND LC_NUMERIC\n";
      }
      // localedef warns about the categories that POSIX leaves empty and exits with 1.
      const std::string command = "/usr/bin/localedef -c -i '" + b.folder +
                                  "/comma.src' -f UTF-8 '" + b.folder +
                                  "/qvcomma.UTF-8' >/dev/null 2>&1";
      (void)std::system(command.c_str());
      return b;
    }();
    return built;
  }

  std::string saved_ = "C";
  std::string reason_;
  bool active_ = false;
};

// The bytes of a value in a heap block of exactly their length, so that the
// address sanitizer sees any read past the end.
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view bytes) : block_(bytes.begin(), bytes.end()) {
    block_.shrink_to_fit();
  }
  const unsigned char* data() const { return block_.empty() ? nullptr : block_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(block_.size()); }

 private:
  std::vector<unsigned char> block_;
};

}  // namespace qv::test

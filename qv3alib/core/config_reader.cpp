// The line syntax shared by the four configuration files, read from a file
// held whole in memory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config_files.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/populated_memory.h"
#include "qv3msg.h"

namespace {

constexpr std::size_t kLineChars = 298;  // characters and the line end per read

bool isKeyDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '=' || c == ',';
}

bool isPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Whether every byte is printable, eight at a time: a word has a byte below
// 0x20 when subtracting 0x20 from each byte borrows into a byte whose top bit
// was clear, and one above 0x7E when adding 1 sets a top bit.
bool allPrintable(const char* text, std::size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  uint64_t outside = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    outside |= ((word - kOnes * 0x20) & ~word) | ((word + kOnes) | word);
  }
  if ((outside & kHighBits) != 0) return false;
  for (; i < length; ++i) {
    if (!isPrintable(text[i])) return false;
  }
  return true;
}

// Skips whole words of blanks from `at` on (tables pad their keys with runs
// of blanks).
std::size_t skipBlankRun(std::string_view line, std::size_t at) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  while (at + 8 <= line.size()) {
    uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    if (word != kBlanks) break;
    at += 8;
  }
  return at;
}

}  // namespace

namespace qv::core {

namespace {

// Where the reading of the configuration file ended on this thread, for
// the message that names the file when its reading fails.
thread_local ConfigReadPlace tLastReadPlace = {0, 0};

// The bytes a read of what is left of `file` should expect.
std::size_t expectedBytes(std::FILE* file) {
  struct stat status {};
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    return static_cast<std::size_t>(status.st_size) + 1;  // one more byte sees the end
  }
  return 16 * 1024;
}

// What is left of `file` into memory of `arena` (nothing cleared first: the
// bytes read are all that is kept), or kConfigReadError after the error is
// logged.  `expected` sizes the first read; a file that grew is read on in
// larger pieces.
int readConfigText(std::FILE* file, std::size_t expected, PopulatedArena* arena,
                   std::string_view* text) {
  auto* bytes = static_cast<char*>(arena->allocate(expected));
  std::size_t size = 0;
  std::size_t room = expected;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(bytes + size, 1, room - size, file);
    size += got;
    if (size < room) break;
    auto* larger = static_cast<char*>(arena->allocate(room * 2));
    std::memcpy(larger, bytes, size);
    bytes = larger;
    room *= 2;
  }
  if (std::ferror(file)) {
    const int error = errno;
    QVlog(QV_LOG_ERROR, "Error reading config files: %d", error);
    tLastReadPlace.error = error != 0 ? error : EIO;
    return kConfigReadError;
  }
  *text = std::string_view(bytes, size);
  return kConfigDone;
}

}  // namespace

ConfigReadPlace lastConfigReadPlace() {
  return tLastReadPlace;
}

int readConfigFile(ConfigStructure* config, std::FILE* file, ConfigTextReader reader) {
  tLastReadPlace = {0, 0};
  const std::size_t expected = expectedBytes(file);
  PopulatedArena arena(expected);
  std::string_view text;
  const int read = readConfigText(file, expected, &arena, &text);
  return read == kConfigDone ? reader(config, text) : read;
}

ConfigLines::ConfigLines(std::string_view text) : text_(text) {}

namespace {

// What the reader takes of a line: the text before a NUL byte or a '#',
// without the line end.
std::string_view lineContent(std::string_view raw) {
  std::size_t length = raw.size();
  if (const void* nul = std::memchr(raw.data(), '\0', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(nul) - raw.data());
  }
  if (const void* hash = std::memchr(raw.data(), '#', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(hash) - raw.data());
  }
  while (length > 0 && (raw[length - 1] == '\n' || raw[length - 1] == '\r')) --length;
  return raw.substr(0, length);
}

// The printable characters of `content` into *cleaned.
void keepPrintable(std::string_view content, std::string* cleaned) {
  cleaned->clear();
  for (const char c : content) {
    if (isPrintable(c)) *cleaned += c;
  }
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = 0;
  std::size_t length = text.size();
  while (first < length && text[first] == ' ') ++first;
  while (length > first && text[length - 1] == ' ') --length;
  return text.substr(first, length - first);
}

}  // namespace

std::string_view cleanConfigLine(std::string_view raw, std::string* scratch) {
  std::string_view content = lineContent(raw);
  if (!allPrintable(content.data(), content.size())) {
    keepPrintable(content, scratch);
    content = *scratch;
  }
  return trimBlanks(content);
}

int firstUnreadableByte(std::string_view raw) {
  std::size_t end = raw.find('#');
  if (end == std::string_view::npos) {
    end = raw.size();
    while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == '\r')) --end;
  }
  for (std::size_t i = 0; i < end; ++i) {
    const char c = raw[i];
    if (c != '\t' && !isPrintable(c)) return static_cast<unsigned char>(c);
  }
  return -1;
}

// One read takes at most kLineChars characters, up to and including the line
// end; a longer line goes on as the next read.  A NUL byte ends what the read
// gives, non-printable characters are dropped, a '#' starts a comment, and
// blanks around what is left are trimmed.  The result is in the text itself
// or, when characters had to be dropped, in a copy kept in cleanedLines_.
std::string_view ConfigLines::takeLine() {
  const std::size_t left = text_.size() - at_;
  const std::size_t window = left < kLineChars ? left : kLineChars;
  const char* kept = text_.data() + at_;
  const auto* end = static_cast<const char*>(std::memchr(kept, '\n', window));
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - kept) + 1 : window;
  at_ += length;
  tLastReadPlace.line = nextLine_;
  if (end != nullptr) ++nextLine_;
  std::string_view content = lineContent({kept, length});
  if (!allPrintable(content.data(), content.size())) {
    std::string& cleaned = cleanedLines_.emplace_back();
    keepPrintable(content, &cleaned);
    content = cleaned;
  }
  return trimBlanks(content);
}

int ConfigLines::next(ConfigSetting* setting, int valueLimit) {
  setting->sectionChanged = false;
  while (at_ < text_.size()) {
    const std::string_view line = takeLine();
    if (line.empty()) continue;
    if (line[0] == '[') {
      // The first and last characters are dropped: "[NAME]" gives NAME.
      std::size_t nameLength = line.size() >= 2 ? line.size() - 2 : 0;
      if (nameLength > kConfigNameLimit - 1) nameLength = kConfigNameLimit - 1;
      section_ = line.substr(1, nameLength);
      setting->sectionChanged = true;
      continue;
    }
    setting->section = section_;
    std::size_t keyLength = 0;
    while (keyLength < line.size() && !isKeyDelimiter(line[keyLength])) ++keyLength;
    setting->key = line.substr(0, keyLength < kConfigNameLimit ? keyLength : kConfigNameLimit - 1);
    std::size_t valueStart = skipBlankRun(line, keyLength);
    while (valueStart < line.size() && isKeyDelimiter(line[valueStart])) ++valueStart;
    setting->value = line.substr(valueStart);
    if (setting->value.size() >= static_cast<std::size_t>(valueLimit)) {
      const std::string key(setting->key);
      QVlog(QV_LOG_ERROR, "Value for %s (%d characters) exceeds %d character limit", key.c_str(),
            static_cast<int>(setting->value.size()), valueLimit);
      return kConfigReadError;
    }
    return kConfigDone;
  }
  setting->section = section_;
  return kConfigEndOfFile;
}

int ConfigLines::next(char* sectionBuffer, char* keyBuffer, char* valueBuffer, int valueLimit,
                      int* sectionChanged) {
  ConfigSetting setting;
  const int read = next(&setting, valueLimit);
  if (sectionChanged != nullptr) *sectionChanged = setting.sectionChanged ? 1 : 0;
  auto copy = [](char* buffer, std::string_view text) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
  };
  if (setting.sectionChanged) copy(sectionBuffer, setting.section);
  if (read == kConfigEndOfFile) return read;
  copy(keyBuffer, setting.key);
  if (read == kConfigDone) copy(valueBuffer, setting.value);
  return read;
}

}  // namespace qv::core

int QVI_ReadConfigLine(qv::core::ConfigLines* lines, char* sectionBuffer, char* keyBuffer,
                       char* valueBuffer, int valueLimit, int* sectionChanged) {
  return lines->next(sectionBuffer, keyBuffer, valueBuffer, valueLimit, sectionChanged);
}

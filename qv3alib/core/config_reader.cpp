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

// What is left of `file`, or kConfigReadError after the error is logged.
int readConfigText(std::FILE* file, std::string* text) {
  struct stat status {};
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    text->reserve(static_cast<std::size_t>(status.st_size));
  }
  char block[16 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block, 1, sizeof(block), file);
    text->append(block, got);
    if (got < sizeof(block)) break;
  }
  if (std::ferror(file)) {
    QVlog(QV_LOG_ERROR, "Error reading config files: %d", errno);
    return kConfigReadError;
  }
  return kConfigDone;
}

}  // namespace

int readConfigFile(ConfigStructure* config, std::FILE* file, ConfigTextReader reader) {
  std::string text;
  const int read = readConfigText(file, &text);
  return read == kConfigDone ? reader(config, text) : read;
}

ConfigLines::ConfigLines(std::string_view text) : text_(text) {}

// One read takes at most kLineChars characters, up to and including the line
// end; a longer line goes on as the next read.  A NUL byte ends what the read
// gives, non-printable characters are dropped, a '#' starts a comment, and
// blanks around what is left are trimmed.  The result is in the text itself
// or, when characters had to be dropped, in `buffer`.
std::string_view ConfigLines::takeLine(char* buffer) {
  const std::size_t left = text_.size() - at_;
  const std::size_t window = left < kLineChars ? left : kLineChars;
  const char* start = text_.data() + at_;
  const auto* end = static_cast<const char*>(std::memchr(start, '\n', window));
  std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) + 1 : window;
  at_ += length;
  if (const void* nul = std::memchr(start, '\0', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  }
  if (const void* hash = std::memchr(start, '#', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(hash) - start);
  }
  while (length > 0 && (start[length - 1] == '\n' || start[length - 1] == '\r')) --length;
  const char* kept = start;
  if (!allPrintable(start, length)) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (isPrintable(start[i])) buffer[count++] = start[i];
    }
    kept = buffer;
    length = count;
  }
  std::size_t first = 0;
  while (first < length && kept[first] == ' ') ++first;
  while (length > first && kept[length - 1] == ' ') --length;
  return {kept + first, length - first};
}

int ConfigLines::next(char* sectionBuffer, char* keyBuffer, char* valueBuffer, int valueLimit,
                      int* sectionChanged) {
  char buffer[kLineChars];
  if (sectionChanged != nullptr) *sectionChanged = 0;
  while (at_ < text_.size()) {
    const std::string_view line = takeLine(buffer);
    if (line.empty()) continue;
    if (line[0] == '[') {
      // The first and last characters are dropped: "[NAME]" gives NAME.
      std::size_t nameLength = line.size() >= 2 ? line.size() - 2 : 0;
      if (nameLength > kConfigNameLimit - 1) nameLength = kConfigNameLimit - 1;
      std::memcpy(sectionBuffer, line.data() + 1, nameLength);
      sectionBuffer[nameLength] = '\0';
      if (sectionChanged != nullptr) *sectionChanged = 1;
      continue;
    }
    std::size_t keyLength = 0;
    while (keyLength < line.size() && !isKeyDelimiter(line[keyLength])) ++keyLength;
    const std::size_t keptKey = keyLength < kConfigNameLimit ? keyLength : kConfigNameLimit - 1;
    std::memcpy(keyBuffer, line.data(), keptKey);
    keyBuffer[keptKey] = '\0';
    std::size_t valueStart = skipBlankRun(line, keyLength);
    while (valueStart < line.size() && isKeyDelimiter(line[valueStart])) ++valueStart;
    const std::size_t valueLength = line.size() - valueStart;
    if (valueLength >= static_cast<std::size_t>(valueLimit)) {
      QVlog(QV_LOG_ERROR, "Value for %s (%d characters) exceeds %d character limit", keyBuffer,
            static_cast<int>(valueLength), valueLimit);
      return kConfigReadError;
    }
    std::memcpy(valueBuffer, line.data() + valueStart, valueLength);
    valueBuffer[valueLength] = '\0';
    return kConfigDone;
  }
  return kConfigEndOfFile;
}

}  // namespace qv::core

int QVI_ReadConfigLine(qv::core::ConfigLines* lines, char* sectionBuffer, char* keyBuffer,
                       char* valueBuffer, int valueLimit, int* sectionChanged) {
  return lines->next(sectionBuffer, keyBuffer, valueBuffer, valueLimit, sectionChanged);
}

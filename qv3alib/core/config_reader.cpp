// The line syntax shared by the four configuration files.
#include <cerrno>
#include <cstring>

#include "core/config_files.h"
#include "core/log.h"
#include "core/platform.h"
#include "qv3msg.h"

namespace {

constexpr int kLineBuffer = 299;  // 298 characters and the line end per read

void trimBlanks(char* text) {
  char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  std::size_t length = std::strlen(start);
  while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t')) --length;
  std::memmove(text, start, length);
  text[length] = '\0';
}

bool isKeyDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '=' || c == ',';
}

}  // namespace

int QVI_ReadConfigLine(std::FILE* file, char* sectionBuffer, char* keyBuffer, char* valueBuffer,
                       int valueLimit, int* sectionChanged) {
  char line[kLineBuffer];
  if (sectionChanged != nullptr) *sectionChanged = 0;
  for (;;) {
    errno = 0;
    if (std::fgets(line, sizeof(line), file) == nullptr) {
      if (std::ferror(file)) {
        QVlog(QV_LOG_ERROR, "Error reading config files: %d", errno);
        return kConfigReadError;
      }
      return kConfigEndOfFile;
    }
    QVI_StripComment(line);  // non-printable characters out, cut at '#'
    trimBlanks(line);
    if (line[0] == '\0') continue;
    if (line[0] == '[') {
      std::size_t length = std::strlen(line);
      // The first and last characters are dropped: "[NAME]" gives NAME.
      std::size_t nameLength = length >= 2 ? length - 2 : 0;
      if (nameLength > kConfigNameLimit - 1) nameLength = kConfigNameLimit - 1;
      std::memcpy(sectionBuffer, line + 1, nameLength);
      sectionBuffer[nameLength] = '\0';
      if (sectionChanged != nullptr) *sectionChanged = 1;
      continue;
    }
    const char* cursor = line;
    std::size_t keyLength = 0;
    while (cursor[keyLength] != '\0' && !isKeyDelimiter(cursor[keyLength])) ++keyLength;
    const std::size_t keptKey = keyLength < kConfigNameLimit ? keyLength : kConfigNameLimit - 1;
    std::memcpy(keyBuffer, cursor, keptKey);
    keyBuffer[keptKey] = '\0';
    cursor += keyLength;
    while (*cursor != '\0' && isKeyDelimiter(*cursor)) ++cursor;
    const std::size_t valueLength = std::strlen(cursor);
    if (valueLength >= static_cast<std::size_t>(valueLimit)) {
      QVlog(QV_LOG_ERROR, "Value for %s (%d characters) exceeds %d character limit", keyBuffer,
            static_cast<int>(valueLength), valueLimit);
      return kConfigReadError;
    }
    std::memcpy(valueBuffer, cursor, valueLength + 1);
    return kConfigDone;
  }
}

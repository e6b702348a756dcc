// Value parsing and key lookup for the configuration readers.
#include "core/config_parse.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>

#include "core/config_files.h"
#include "core/platform.h"

namespace qv::core {

bool parseConfigInt(const char* text, int* value) {
  if (text == nullptr || text[0] == '\0') return false;
  // A single leading '-' is allowed; everything after it must be digits, so "+5", " 5" and "1.0"
  // fail.
  const char* digits = text[0] == '-' ? text + 1 : text;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  if (*digits == '\0') {  // "-" alone reads as 0
    *value = 0;
    return true;
  }
  int parsed = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, parsed);
  // from_chars reports an out-of-range value such as "3000000000" as an error, so it fails rather
  // than wraps.
  if (result.ec != std::errc() || result.ptr != end) return false;
  // Zero is taken only as exactly "0" (or "-" above), so "00" and "-0" fail while "007" gives 7.
  if (parsed == 0 && std::strcmp(text, "0") != 0) return false;
  *value = parsed;
  return true;
}

bool parseConfigLong(const char* text, uint32_t* value) {
  if (text == nullptr) return false;
  // An empty value reads as 0 here, unlike in parseConfigInt.
  if (text[0] == '\0') {
    *value = 0;
    return true;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  uint32_t parsed = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, parsed);
  if (result.ec != std::errc() || result.ptr != end) return false;
  *value = parsed;
  return true;
}

bool parseConfigBool(const char* text, bool* value) {
  if (text == nullptr) return false;
  // Words compare without regard to case and digits exactly, so "Yes" is true and "2" fails.
  if (strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "ON") == 0 ||
      strcasecmp(text, "YES") == 0 || std::strcmp(text, "1") == 0) {
    *value = true;
    return true;
  }
  if (strcasecmp(text, "FALSE") == 0 || strcasecmp(text, "OFF") == 0 ||
      strcasecmp(text, "NO") == 0 || std::strcmp(text, "0") == 0) {
    *value = false;
    return true;
  }
  return false;
}

int parseLogDestinations(const char* text) {
  // Tokenizing writes into the text, so it works on a copy.
  std::string copy = text != nullptr ? text : "";
  int bits = 0;
  char* context = nullptr;
  for (char* word = QVI_Tokenize(copy.data(), " ,\t", &context); word != nullptr;
       word = QVI_Tokenize(nullptr, " ,\t", &context)) {
    // FILE=1, MEMORY=2, SCREEN=4 and OFF=8 are or-ed together, so "file, screen" gives 5; unknown
    // words are skipped and duplicates change nothing.
    if (strcasecmp(word, "MEMORY") == 0)
      bits |= 2;
    else if (strcasecmp(word, "FILE") == 0)
      bits |= 1;
    else if (strcasecmp(word, "SCREEN") == 0)
      bits |= 4;
    else if (strcasecmp(word, "OFF") == 0)
      bits |= 8;
  }
  return bits;
}

namespace {
template <class Row, std::size_t N>
int findKey(const Row (&rows)[N], const char* key) {
  for (std::size_t i = 0; i < N; ++i) {
    // The index is the row's place in the table, which the readers use directly as the setting's
    // slot in the record; rows without a key never match.
    if (rows[i].key != nullptr && strcasecmp(rows[i].key, key) == 0) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

int findStringSetting(const char* key) {
  return findKey(kStringSettings, key);
}
int findIntSetting(const char* key) {
  return findKey(kIntSettings, key);
}
int findLongSetting(const char* key) {
  return findKey(kLongSettings, key);
}
int findBoolSetting(const char* key) {
  return findKey(kBoolSettings, key);
}

int findLogClass(const char* key) {
  for (int i = 0; i < kLogClassCount; ++i) {
    if (strcasecmp(kLogClassKeys[i], key) == 0) return i;
  }
  return -1;
}

bool storeExpandedPath(ConfigStructure* config, int id, const char* value, int* status) {
  std::wstring wide;
  for (const char* c = value; *c != '\0'; ++c) {
    // Each byte is widened on its own, so a byte above 0x7F becomes the wide character of the same
    // value.
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  }
  // Expansion runs only when a '%' or "$(" appears; other paths are stored as widened.
  if (std::strchr(value, '%') != nullptr || std::strstr(value, "$(") != nullptr) {
    wchar_t expanded[kConfigPathChars + 1];
    // The expanded text is capped at kConfigPathChars characters plus its NUL.
    if (!QVI_ExpandEnvironment(wide.c_str(), expanded, kConfigPathChars + 1)) return false;
    wide = expanded;
  }
  *status =
      QVI_SetWideStringParameter(config, id, wide.c_str()) == 1 ? kConfigDone : kConfigNoMemory;
  // True even when storing failed; that failure is passed back through *status.
  return true;
}

}  // namespace qv::core

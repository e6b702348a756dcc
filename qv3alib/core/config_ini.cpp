// Reading tarn.ini: the section "Quorra3" with the log settings and the names
// of the other configuration files.
#include <strings.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/config_files.h"
#include "core/config_parse.h"
#include "core/log.h"
#include "qv3msg.h"

using namespace qv::core;

namespace {

// Only these four size and count settings pass through limitIntSetting, with its warnings; every
// other int setting from tarn.ini is stored exactly as parsed.
bool isLogLimited(IntSetting id) {
  return id == IntSetting::LOG_FILE_SIZE || id == IntSetting::LOG_MEMORY_SIZE ||
         id == IntSetting::LOG_FILE_LINE_LENGTH || id == IntSetting::NUM_HISTORICAL_LOG_FILES;
}

bool isIniSetting(std::string_view key) {
  // The key is copied because a string_view need not end in a NUL, while the find functions take C
  // strings.
  const std::string name(key);
  // A key counts as a tarn.ini setting when any of the four tables knows it.
  return findStringSetting(name.c_str()) >= 0 || findIntSetting(name.c_str()) >= 0 ||
         findLogClass(name.c_str()) >= 0 || findBoolSetting(name.c_str()) >= 0;
}

std::string byteText(int byte) {
  char text[48];
  // For byte 31 the text reads "unreadable byte 0x1F".
  std::snprintf(text, sizeof(text), "unreadable byte 0x%02X", static_cast<unsigned>(byte));
  return text;
}

std::string shownLine(std::string_view line) {
  // Caps the echoed line at 80 characters, so a long garbage line keeps the message short.
  return std::string(line.substr(0, 80));
}

// What a tarn.ini that lacks a setting it needs holds instead: its first
// line in a [Quorra3] section that cannot be read whole (a byte the reader
// drops or stops at) or whose key is no tarn.ini setting; and, when no
// setting stands in such a section, also its first line outside one
// (garbage, most likely).  "line N: why", or a text without a line.
std::string missingSettingHint(std::string_view text, bool sectionSeen) {
  int lineNumber = 0;
  bool inQuorra3 = false;
  std::string scratch;
  std::size_t at = 0;
  while (at < text.size()) {
    // Lines are split on '\n' only and counted from 1, so the numbers match the file's own lines.
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Bytes are checked only inside a [Quorra3] section, or on every line when no setting ever
    // stood in one. The check uses the state before this line, so a header's own bytes are judged
    // by the section it closes.
    if (inQuorra3 || !sectionSeen) {
      if (const int unreadable = firstUnreadableByte(raw); unreadable >= 0) {
        return where + byteText(unreadable);
      }
    }
    const std::string_view line = cleanConfigLine(raw, &scratch);
    if (!line.empty() && line.front() == '[') {
      // Strips the first and last character, so "[Quorra3]" gives "Quorra3"; a lone "[" gives an
      // empty name.
      const std::string_view name = line.substr(1, line.size() >= 2 ? line.size() - 2 : 0);
      inQuorra3 = name.size() == 7 && strncasecmp(name.data(), "Quorra3", 7) == 0;
      continue;
    }
    if (line.empty()) continue;
    if (inQuorra3) {
      // The key runs to the first blank, tab, '=' or ','; for example, "LogFile = x" gives
      // "LogFile".
      const std::string_view key = line.substr(0, line.find_first_of(" \t=,"));
      if (!isIniSetting(key)) return where + "not a tarn.ini setting: " + shownLine(line);
    } else if (!sectionSeen) {
      return where + "not in a [Quorra3] section: " + shownLine(line);
    }
  }
  // With a section seen and nothing wrong found, the hint is empty; without one, the file held no
  // usable setting at all.
  return sectionSeen ? std::string() : "no setting in a [Quorra3] section";
}

std::string& storedIniProblem() {
  // One text for the whole process, replaced on each tarn.ini read.
  static std::string problem;
  return problem;
}

// Whether tarn.ini named the three files it must name.
bool holdsFileSettings(const ConfigStructure* config) {
  for (const StringSetting id : {StringSetting::QUORRA_3_PROFILE, StringSetting::QUORRA_3_SERVICES,
                                 StringSetting::QUORRA_3_APPLICATIONS}) {
    // Path settings hold wide text in these char* slots, hence the cast; an empty path counts as
    // missing.
    const auto* path = reinterpret_cast<const wchar_t*>(config->A1[static_cast<int>(id)]);
    if (path == nullptr || path[0] == L'\0') return false;
  }
  return true;
}

}  // namespace

const std::string& qv::core::iniProblem() {
  return storedIniProblem();
}

int QVI_ReadIniFile(ConfigStructure* config, std::FILE* file) {
  return readConfigFile(config, file, readIniText);
}

int qv::core::readIniText(ConfigStructure* config, std::string_view text) {
  // Cleared first, so a problem from an earlier read never outlives a good one.
  storedIniProblem().clear();
  ConfigLines lines(text);
  // Starts empty, so settings before any header fall outside "Quorra3" and are skipped.
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kIniValueLimit];
  int sectionChanged = 0;
  bool sectionSeen = false;
  for (;;) {
    const int read =
        QVI_ReadConfigLine(&lines, section, key, value, kIniValueLimit, &sectionChanged);
    if (read == kConfigEndOfFile) {
      // A missing file setting does not fail the read here; only the hint is kept, for iniProblem
      // to report.
      if (!holdsFileSettings(config)) storedIniProblem() = missingSettingHint(text, sectionSeen);
      return kConfigDone;
    }
    if (read != kConfigDone) return read;
    if (strcasecmp(section, "Quorra3") != 0) continue;
    // Set only once a setting is read in the section, so a bare [Quorra3] header with nothing
    // under it still counts as no section for the hint.
    sectionSeen = true;

    // Lookups go string, then int, then log class, then bool; the first table that knows the key
    // decides, and unknown keys are skipped silently.
    const int stringId = findStringSetting(key);
    // This string setting is stored as given, without the expansion the path settings get.
    if (stringId == static_cast<int>(StringSetting::QUORRA_3_EXCLUDE_LIBRARY)) {
      if (QVI_SetStringParameter(config, stringId, value) != 1) return kConfigNoMemory;
      continue;
    }
    if (stringId == static_cast<int>(StringSetting::QUORRA_3_PROFILE) ||
        stringId == static_cast<int>(StringSetting::QUORRA_3_SERVICES) ||
        stringId == static_cast<int>(StringSetting::QUORRA_3_APPLICATIONS) ||
        stringId == static_cast<int>(StringSetting::LOG_FILE)) {
      int status = kConfigDone;
      if (!storeExpandedPath(config, stringId, value, &status)) {
        QVlog(QV_LOG_ERROR, "Invalid value for %s = %s", key, value);
        // A path that cannot be expanded stops the whole read, while bad ints and bools below only
        // warn and keep the current value.
        return kConfigInvalidValue;
      }
      if (status != kConfigDone) return status;
      continue;
    }
    if (const int intId = findIntSetting(key); intId >= 0) {
      int parsed = 0;
      if (!parseConfigInt(value, &parsed)) {
        QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
        continue;
      }
      const auto id = static_cast<IntSetting>(intId);
      config->A3[intId] =
          isLogLimited(id) ? limitIntSetting(id, parsed, config->A3[intId], value, true) : parsed;
      continue;
    }
    if (const int logClass = findLogClass(key); logClass >= 0) {
      const int bits = parseLogDestinations(value);
      // Zero bits means no known word was given; "OFF" alone gives 8 and is stored.
      if (bits == 0) {
        QVlog(QV_LOG_WARNING, "Ignoring unknown value[s]: %s = %s", key, value);
      } else {
        config->A4[logClass] = bits;
      }
      continue;
    }
    if (const int boolId = findBoolSetting(key); boolId >= 0) {
      bool parsed = false;
      if (!parseConfigBool(value, &parsed)) {
        QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
      } else {
        config->A5[boolId] = parsed ? ZUV_TRUE : ZUV_FALSE;
      }
    }
  }
}

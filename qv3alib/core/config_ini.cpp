// Reading tarn.ini: the section "Quorra3" with the log settings and the names
// of the other configuration files.
#include <strings.h>

#include <string>
#include <string_view>

#include "core/config_files.h"
#include "core/config_parse.h"
#include "core/log.h"
#include "qv3msg.h"

using namespace qv::core;

namespace {

bool isLogLimited(IntSetting id) {
  return id == IntSetting::LOG_FILE_SIZE || id == IntSetting::LOG_MEMORY_SIZE ||
         id == IntSetting::LOG_FILE_LINE_LENGTH || id == IntSetting::NUM_HISTORICAL_LOG_FILES;
}

// What a tarn.ini without a setting in a [Quorra3] section holds instead:
// its first line that is neither blank, a comment nor a section header
// (garbage, most likely), for the error the missing file names then give.
std::string strayLineOf(std::string_view text) {
  int lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.front() == '[') continue;
    return "line " + std::to_string(lineNumber) +
           ": not in a [Quorra3] section: " + std::string(line.substr(0, 80));
  }
  return "no setting in a [Quorra3] section";
}

std::string& iniProblem() {
  static std::string problem;
  return problem;
}

}  // namespace

const std::string& qv::core::iniWithoutQuorra3() {
  return iniProblem();
}

int QVI_ReadIniFile(ConfigStructure* config, std::FILE* file) {
  return readConfigFile(config, file, readIniText);
}

int qv::core::readIniText(ConfigStructure* config, std::string_view text) {
  ConfigLines lines(text);
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kIniValueLimit];
  int sectionChanged = 0;
  bool sectionSeen = false;
  for (;;) {
    const int read =
        QVI_ReadConfigLine(&lines, section, key, value, kIniValueLimit, &sectionChanged);
    if (read == kConfigEndOfFile) {
      iniProblem() = sectionSeen ? std::string() : strayLineOf(text);
      return kConfigDone;
    }
    if (read != kConfigDone) return read;
    if (strcasecmp(section, "Quorra3") != 0) continue;
    sectionSeen = true;

    const int stringId = findStringSetting(key);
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

// Reading tarn.ini: the section "Quorra3" with the log settings and the names
// of the other configuration files.
#include <strings.h>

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

}  // namespace

int QVI_ReadIniFile(ConfigStructure* config, std::FILE* file) {
  return readConfigFile(config, file, readIniText);
}

int qv::core::readIniText(ConfigStructure* config, std::string_view text) {
  ConfigLines lines(text);
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kIniValueLimit];
  int sectionChanged = 0;
  for (;;) {
    const int read =
        QVI_ReadConfigLine(&lines, section, key, value, kIniValueLimit, &sectionChanged);
    if (read == kConfigEndOfFile) return kConfigDone;
    if (read != kConfigDone) return read;
    if (strcasecmp(section, "Quorra3") != 0) continue;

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

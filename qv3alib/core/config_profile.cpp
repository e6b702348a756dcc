// Reading the application profile (quorra.pro): settings by section, each
// with its own checks.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/config_files.h"
#include "core/config_parse.h"
#include "core/log.h"
#include "qv3msg.h"

using namespace qv::core;

namespace {

// Parses the profile text line by line and stores each setting it recognises into the
// ConfigStructure record. readProfileText takes lines through QVI_ReadConfigLine and keeps track
// of the current section. It looks each key up in the string, int, long and boolean tables, in
// that order, using only the rows of that section, and the first table that matches decides how
// the value is checked. String values go through readStringSetting, which sends path settings to
// expansion and checks the fixed choices, falling back to the table default with a warning.
// Numbers are parsed and passed through the shared limit functions; a failed store or read stops
// everything with its status.
template <class Row, std::size_t N>
int findInSection(const Row (&rows)[N], const char* key, Section section) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].key != nullptr && rows[i].section == section && strcasecmp(rows[i].key, key) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Matches kSectionNames ignoring case; a name matching none gives Section::End, so later lookups
// only match rows whose section is End.
Section sectionNamed(const char* name) {
  for (int s = 0; s < static_cast<int>(Section::End); ++s) {
    if (strcasecmp(kSectionNames[s], name) == 0) return static_cast<Section>(s);
  }
  return Section::End;
}

// Four ids are paths in every section; the other four are paths only in Quorra3 and, elsewhere,
// reach the default branch of readStringSetting and are stored as given.
bool isPathSetting(StringSetting id, Section section) {
  switch (id) {
    case StringSetting::DICTIONARY_FILE:
    case StringSetting::MSG_INFO_FILE:
    case StringSetting::PICTURA_OPCODE_PATH:
    case StringSetting::TEMP_FILE_DIRECTORY:
      return true;
    case StringSetting::LOG_FILE:
    case StringSetting::QUORRA_3_APPLICATIONS:
    case StringSetting::QUORRA_3_PROFILE:
    case StringSetting::QUORRA_3_SERVICES:
      return section == Section::Quorra3;
    default:
      return false;
  }
}

bool isEmptyWord(const char* text) {
  return text[0] == '\0' || strcasecmp(text, "<none>") == 0 || strcasecmp(text, "none") == 0 ||
         strcasecmp(text, "na") == 0 || strcasecmp(text, "n/a") == 0;
}

// QVI_SetStringParameter signals success with 1; every other result becomes kConfigNoMemory, which
// readProfileText returns at once, ending the read.
int store(ConfigStructure* config, StringSetting id, const char* text) {
  return QVI_SetStringParameter(config, static_cast<int>(id), text) == 1 ? kConfigDone
                                                                         : kConfigNoMemory;
}

// A null default in the table is stored as an empty string; defaultText below applies the same
// rule for messages.
int storeDefault(ConfigStructure* config, StringSetting id) {
  const char* fallback = kStringSettings[static_cast<int>(id)].defaultText;
  return store(config, id, fallback != nullptr ? fallback : "");
}

const char* defaultText(StringSetting id) {
  const char* fallback = kStringSettings[static_cast<int>(id)].defaultText;
  return fallback != nullptr ? fallback : "";
}

int readPathSetting(ConfigStructure* config, StringSetting id, const char* key, const char* value) {
  // An empty value falls back to the default, except for PICTURA_OPCODE_PATH, whose empty value
  // goes on to expansion like any other.
  if (value[0] == '\0' && id != StringSetting::PICTURA_OPCODE_PATH) {
    QVlog(QV_LOG_WARNING, "%s parameter value missing.", key);
    QVlog(QV_LOG_WARNING, "  Defaulting to %s.", defaultText(id));
    return storeDefault(config, id);
  }
  int status = kConfigDone;
  // storeExpandedPath can write its own status, which is what a successful call returns; a false
  // return is only logged, and reading continues with kConfigDone.
  if (!storeExpandedPath(config, static_cast<int>(id), value, &status)) {
    QVlog(QV_LOG_ERROR, "Invalid value for %s = %s.", key, value);
    QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
    return kConfigDone;
  }
  return status;
}

int storeCut(ConfigStructure* config, StringSetting id, const char* key, const char* value,
             std::size_t limit) {
  // A value of up to limit characters is kept whole; a longer one keeps its first limit
  // characters, e.g. a 70-character IMPLEMENTATION_CLASS_UID is stored as its first 64.
  if (std::strlen(value) <= limit) return store(config, id, value);
  const std::string cut(value, limit);
  QVlog(QV_LOG_WARNING, "%s too long. Truncated to %s.", key, cut.c_str());
  return store(config, id, cut.c_str());
}

int readStringSetting(ConfigStructure* config, StringSetting id, Section section, const char* key,
                      const char* value) {
  if (isPathSetting(id, section)) return readPathSetting(config, id, key, value);
  // The upper-cased first character (NUL for an empty value) lets the one-letter choices below
  // accept any case and any ending, e.g. "memory", "Mx" and "m" all select MEM.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  switch (id) {
    case StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT:
      // Exact, case-sensitive comparison, unlike the letter tests further down.
      if (std::strcmp(value, "YBR_FULL") == 0 || std::strcmp(value, "YBR_FULL_422") == 0) {
        return store(config, id, value);
      }
      QVlog(QV_LOG_WARNING, "Invalid %s value: %s.", key, value);
      QVlog(QV_LOG_WARNING, "  Defaulting to color transform format of %s.", defaultText(id));
      return storeDefault(config, id);
    case StringSetting::DECODER_TAG_FILTER:
      return QVI_ParseTagFilter(config, key, value);
    case StringSetting::DICTIONARY_ACCESS:
      // Anything beginning with F stores FILE; everything else stores MEM, with a warning unless
      // it began with M, so an empty value also warns.
      if (first == 'F') return store(config, id, "FILE");
      if (first != 'M') {
        QVlog(QV_LOG_WARNING, "Invalid %s value: %s.", key, value);
        QVlog(QV_LOG_WARNING, "  Defaulting to reading Data Dictionary from MEMory.");
      }
      return store(config, id, "MEM");
    case StringSetting::IMPLEMENTATION_CLASS_UID:
      return storeCut(config, id, key, value, 64);
    case StringSetting::IMPLEMENTATION_VERSION:
      return storeCut(config, id, key, value, 16);
    case StringSetting::IMPLICIT_LITTLE_ENDIAN_SYNTAX:
      if (isEmptyWord(value)) {
        QVlog(QV_LOG_WARNING, "<none> invalid for %s.", key);
        QVlog(QV_LOG_WARNING, "  Defaulting %s to %s.", key, defaultText(id));
        return storeDefault(config, id);
      }
      return store(config, id, value);
    case StringSetting::IP_TYPE:
      // IPV4 and IPV6 match in any case and are stored upper-case; AVAILABLE and any unknown word
      // both store the default, and only the unknown word warns.
      if (strcasecmp(value, "IPV4") == 0) return store(config, id, "IPV4");
      if (strcasecmp(value, "IPV6") == 0) return store(config, id, "IPV6");
      if (strcasecmp(value, "AVAILABLE") != 0) {
        QVlog(QV_LOG_WARNING, "Invalid %s value: %s.", key, value);
        QVlog(QV_LOG_WARNING, "  Defaulting to value of %s.", defaultText(id));
      }
      return storeDefault(config, id);
    case StringSetting::LARGE_DATA_STORE:
      if (first == 'F') return store(config, id, "FILE");
      if (first != 'M') {
        QVlog(QV_LOG_WARNING, "Invalid %s value: %s.", key, value);
        QVlog(QV_LOG_WARNING, "  Defaulting to storing large data in MEMory.");
      }
      return store(config, id, "MEM");
    case StringSetting::NULL_TYPE3_VALIDATION:
      if (first == 'I') return store(config, id, "INFO");
      if (first == 'W') return store(config, id, "WARN");
      return store(config, id, "ERR");
    case StringSetting::UNKNOWN_VR_CODE:
      if (std::strcmp(value, "OB") == 0 || std::strcmp(value, "UN") == 0) {
        return store(config, id, value);
      }
      QVlog(QV_LOG_WARNING, "Invalid %s value: %s, must be OB or UN.", key, value);
      QVlog(QV_LOG_WARNING, "  Defaulting to value of %s.", defaultText(id));
      return storeDefault(config, id);
    default:
      return store(config, id, value);
  }
}

}  // namespace

int QVI_ReadProfile(ConfigStructure* config, std::FILE* file) {
  return readConfigFile(config, file, readProfileText);
}

int qv::core::readProfileText(ConfigStructure* config, std::string_view text) {
  ConfigLines lines(text);
  // sectionName keeps its text between calls, because the reader writes it only when a new header
  // is read; section starts as End, so keys before any header match End rows only.
  char sectionName[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kProfileValueLimit];
  int sectionChanged = 0;
  Section section = Section::End;
  for (;;) {
    const int read =
        QVI_ReadConfigLine(&lines, sectionName, key, value, kProfileValueLimit, &sectionChanged);
    // End of input counts as success; any other status, such as an over-long value, is returned as
    // it is.
    if (read == kConfigEndOfFile) return kConfigDone;
    if (read != kConfigDone) return read;
    if (sectionChanged) section = sectionNamed(sectionName);

    // A key found in more than one table for the same section is handled by the first table tried.
    if (const int id = findInSection(kStringSettings, key, section); id >= 0) {
      const int status =
          readStringSetting(config, static_cast<StringSetting>(id), section, key, value);
      if (status != kConfigDone) return status;
      continue;
    }
    if (const int id = findInSection(kIntSettings, key, section); id >= 0) {
      int parsed = 0;
      if (!parseConfigInt(value, &parsed)) {
        QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
        continue;
      }
      // On a parse failure the slot keeps its earlier value; otherwise the limited value replaces
      // it.
      config->A3[id] =
          limitIntSetting(static_cast<IntSetting>(id), parsed, config->A3[id], value, true);
      continue;
    }
    if (const int id = findInSection(kLongSettings, key, section); id >= 0) {
      uint32_t parsed = 0;
      if (!parseConfigLong(value, &parsed)) {
        QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
        continue;
      }
      // Unsigned settings are limited without the earlier value.
      config->A6[id] = limitLongSetting(static_cast<LongSetting>(id), parsed, value, true);
      continue;
    }
    if (const int id = findInSection(kBoolSettings, key, section); id >= 0) {
      bool parsed = false;
      if (!parseConfigBool(value, &parsed)) {
        QVlog(QV_LOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key, value);
      } else {
        // A boolean that fails to parse leaves its slot as it was.
        config->A5[id] = parsed ? ZUV_TRUE : ZUV_FALSE;
      }
      continue;
    }
    // Keys that match no table in the current section, including every key under an unknown
    // section name, are skipped with this warning, and reading goes on.
    QVlog(QV_LOG_WARNING, "Ignoring invalid option %s in [%s] section of quorra.pro file", key,
          sectionName);
  }
}

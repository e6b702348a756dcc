// Reading the services file: the service table, one section per service
// (name, UID, BASE or META type, commands, member services) and the item
// table.
#include <strings.h>

#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_files.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/services.h"
#include "qv3msg.h"

namespace {

constexpr std::size_t kServiceNameChars = 63;

// The usual decimal rule: leading blanks, an optional sign, the digits that
// follow; anything after them is ignored and no digits read as 0.
int decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  int value = 0;
  const char* end = text + std::strlen(text);
  const char* start = *text == '+' ? text + 1 : text;
  std::from_chars(start, end, value);
  return value;
}

bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A section name that is a service number: digits only.
bool sectionNumber(const char* name, int* number) {
  if (name[0] == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  *number = decimal(name);
  return true;
}

struct ServiceEntry {
  int number = 0;
  std::string_view name;  // texts of the file's settings
  std::string_view uid;
  int type = kServiceBase;
  int memberCount = 1;
  uint32_t commandMask = 0;
  int declaredMembers = -1;  // SOP_CLASSES_INCLUDED, -1 until given
  std::vector<int> members;
};

char* poolCopy(std::string_view text) {
  auto* copy = static_cast<char*>(QVI_Malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

template <class T>
T* poolArray(std::size_t count) {
  return static_cast<T*>(QVI_Malloc((count == 0 ? 1 : count) * sizeof(T)));
}

// Copies the entries and items into the record's arrays (pool memory).
int storeTables(ConfigStructure* config, const std::vector<ServiceEntry>& services,
                const std::vector<std::pair<std::string_view, int>>& items) {
  const std::size_t n = services.size();
  config->P01 = poolArray<char*>(n);
  config->P02 = poolArray<char*>(n);
  config->P03 = poolArray<uint32_t>(n);
  config->P04 = poolArray<int>(n);
  config->P05 = poolArray<int>(n);
  config->P06 = poolArray<int>(n);
  config->P07 = poolArray<int*>(n);
  if (!config->P01 || !config->P02 || !config->P03 || !config->P04 || !config->P05 ||
      !config->P06 || !config->P07) {
    return kConfigNoMemory;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ServiceEntry& entry = services[i];
    config->P01[i] = poolCopy(entry.name);
    config->P02[i] = poolCopy(entry.uid);
    if (!config->P01[i] || !config->P02[i]) return kConfigNoMemory;
    config->P03[i] = entry.commandMask;
    config->P04[i] = entry.number;
    config->P05[i] = entry.type;
    config->P07[i] = nullptr;
    if (entry.type == kServiceMeta) {
      config->P06[i] = static_cast<int>(entry.members.size());
      config->P07[i] = poolArray<int>(entry.members.size());
      if (config->P07[i] == nullptr) return kConfigNoMemory;
      if (!entry.members.empty()) {
        std::memcpy(config->P07[i], entry.members.data(), entry.members.size() * sizeof(int));
      }
    } else {
      config->P06[i] = 1;
    }
  }
  config->I01 = static_cast<int>(n);
  config->P08 = poolArray<char*>(items.size());
  config->P09 = poolArray<int>(items.size());
  if (!config->P08 || !config->P09) return kConfigNoMemory;
  for (std::size_t i = 0; i < items.size(); ++i) {
    config->P08[i] = poolCopy(items[i].first);
    if (!config->P08[i]) return kConfigNoMemory;
    config->P09[i] = items[i].second;
  }
  config->I02 = static_cast<int>(items.size());
  return kConfigDone;
}

// The settings of the file, read once: each with its section and whether a
// section header came before it.
struct Setting {
  std::size_t section;  // offset of the section name in `texts`
  std::size_t key;      // offsets of the key and the value
  std::size_t value;
  bool sectionChanged;
};

struct Settings {
  std::string texts;  // NUL-ended names, keys and values
  std::vector<Setting> list;

  const char* text(std::size_t offset) const { return texts.c_str() + offset; }
};

std::size_t keep(std::string* texts, const char* text) {
  const std::size_t offset = texts->size();
  texts->append(text, std::strlen(text) + 1);
  return offset;
}

int readSettings(std::string_view text, Settings* settings) {
  qv::core::ConfigLines lines(text);
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kServicesValueLimit];
  int sectionChanged = 0;
  std::size_t sectionOffset = keep(&settings->texts, section);
  settings->texts.reserve(text.size());
  int read = kConfigDone;
  while ((read = QVI_ReadConfigLine(&lines, section, key, value, kServicesValueLimit,
                                    &sectionChanged)) == kConfigDone) {
    if (sectionChanged) sectionOffset = keep(&settings->texts, section);
    const std::size_t keyOffset = keep(&settings->texts, key);
    settings->list.push_back(
        {sectionOffset, keyOffset, keep(&settings->texts, value), sectionChanged != 0});
  }
  return read == kConfigEndOfFile ? kConfigDone : read;
}

}  // namespace

int QVI_ReadServicesFile(ConfigStructure* config, std::FILE* file) {
  return qv::core::readConfigFile(config, file, qv::core::readServicesText);
}

int qv::core::readServicesText(ConfigStructure* config, std::string_view text) {
  Settings settings;
  const int read = readSettings(text, &settings);
  if (read != kConfigDone) return read;

  // Pass 1: the service numbers listed in [SERVICE_TABLE].
  std::set<int> numbers;
  bool inTable = false;
  for (const Setting& setting : settings.list) {
    const char* section = settings.text(setting.section);
    if (setting.sectionChanged) {
      if (inTable) break;
      inTable = strcasecmp(section, "SERVICE_TABLE") == 0;
    }
    if (inTable && strcasecmp(settings.text(setting.key), "NUMBER_OF_SERVICES_SUPPORTED") != 0) {
      numbers.insert(decimal(settings.text(setting.value)));
    }
  }

  // Pass 2: members of META services are services too.
  for (const Setting& setting : settings.list) {
    int number = 0;
    if (startsWithNoCase(settings.text(setting.key), "SOP_CLASS_") &&
        sectionNumber(settings.text(setting.section), &number) && numbers.count(number) != 0) {
      numbers.insert(decimal(settings.text(setting.value)));
    }
  }

  // Pass 3: the entries, in the order of their sections, and the items.
  std::vector<ServiceEntry> services;
  std::vector<std::pair<std::string_view, int>> items;
  std::set<int> seen;
  enum class Place { Other, ServiceTable, ItemTable, Service, SkippedService } place = Place::Other;
  for (const Setting& setting : settings.list) {
    const char* section = settings.text(setting.section);
    const char* key = settings.text(setting.key);
    const char* value = settings.text(setting.value);
    if (setting.sectionChanged) {
      int number = 0;
      if (strcasecmp(section, "SERVICE_TABLE") == 0) {
        place = Place::ServiceTable;
      } else if (strcasecmp(section, "ITEM_TABLE") == 0) {
        place = Place::ItemTable;
      } else if (sectionNumber(section, &number) && numbers.count(number) != 0) {
        if (!seen.insert(number).second) {
          QVlog(QV_LOG_WARNING, "Service number %s repeated; section ignored", section);
          place = Place::SkippedService;
        } else {
          place = Place::Service;
          services.emplace_back();
          services.back().number = number;
        }
      } else {
        place = Place::Other;
      }
    }
    if (place == Place::ItemTable) {
      if (strcasecmp(key, "NUMBER_OF_ITEMS_SUPPORTED") != 0)
        items.emplace_back(key, decimal(value));
      continue;
    }
    if (place != Place::Service) continue;
    ServiceEntry& entry = services.back();
    if (strcasecmp(key, "NAME") == 0) {
      entry.name = value;
      if (entry.name.size() > kServiceNameChars) {
        entry.name = entry.name.substr(0, kServiceNameChars);
        QVlog(QV_LOG_WARNING, "Service name:  %s is too big.  Truncating to:  %.*s", value,
              static_cast<int>(kServiceNameChars), value);
      }
    } else if (strcasecmp(key, "UID") == 0) {
      entry.uid = value;
    } else if (strcasecmp(key, "TYPE") == 0) {
      if (strcasecmp(value, "META") == 0) {
        entry.type = kServiceMeta;
      } else {
        if (strcasecmp(value, "BASE") != 0) {
          QVlog(QV_LOG_WARNING, "Invalid type code \"%s\" in [%s] section, using BASE.", value,
                section);
        }
        entry.type = kServiceBase;
        entry.memberCount = 1;
      }
    } else if (startsWithNoCase(key, "COMMAND_")) {
      const int bit = QVI_CommandBit(value);
      if (bit < 0) {
        QVlog(QV_LOG_WARNING, "Invalid command (%s) ignored in [%s] section", value, section);
      } else {
        entry.commandMask |= static_cast<uint32_t>(bit);
      }
    } else if (strcasecmp(key, "SOP_CLASSES_INCLUDED") == 0) {
      const int count = decimal(value);
      if (count < 0) {
        QVlog(QV_LOG_ERROR, "Invalid Placement of \"%s = %s\"", key, value);
        return kConfigInvalidValue;
      }
      entry.declaredMembers = count;
      entry.members.clear();
    } else if (startsWithNoCase(key, "SOP_CLASS_")) {
      if (entry.declaredMembers < 0) {
        QVlog(QV_LOG_ERROR, "Invalid Placement of \"%s = %s\"", key, value);
        return kConfigInvalidValue;
      }
      if (static_cast<int>(entry.members.size()) >= entry.declaredMembers) {
        QVlog(QV_LOG_WARNING,
              "More SOP classes than SOP_CLASSES_INCLUDED in [%s]; \"%s = %s\" ignored", section,
              key, value);
        continue;
      }
      entry.members.push_back(decimal(value));
    }
  }
  return storeTables(config, services, items);
}

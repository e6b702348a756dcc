// Reading the services file: the service table, one section per service
// (name, UID, BASE or META type, commands, member services) and the item
// table.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_files.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/populated_memory.h"
#include "core/services.h"
#include "qv3msg.h"

namespace {

// Longest service name kept; a longer NAME is cut to its first 63 characters and a warning shows
// both forms.
constexpr std::size_t kServiceNameChars = 63;

// Only 'A' to 'Z' are folded, so every other byte, including non-ASCII, must match exactly in the
// comparisons below.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

// The size check comes first, so the prefix comparison then covers the whole word.
bool equalsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && startsWithNoCase(text, word);
}

// The usual decimal rule: leading blanks, an optional sign, the digits that
// follow; anything after them is ignored and no digits read as 0.
int decimal(std::string_view text) {
  // Example: "  +12abc" skips two blanks and the '+', then reads 12; a '-' is left for from_chars,
  // which accepts it.
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  int value = 0;
  // When there are no digits or the number overflows int, from_chars leaves value untouched, so
  // the result is 0.
  std::from_chars(text.data() + at, text.data() + text.size(), value);
  return value;
}

// A section name that is a service number: digits only.
bool sectionNumber(std::string_view name, int* number) {
  // The digits-only rule rejects signs and blanks; a digit run too long for int still passes but
  // reads as service 0.
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  *number = decimal(name);
  return true;
}

// The service numbers found so far, sorted.
class NumberSet {
 public:
  explicit NumberSet(std::pmr::memory_resource* memory) : numbers_(memory) {}
  bool contains(int number) const {
    return std::binary_search(numbers_.begin(), numbers_.end(), number);
  }
  // False when the number was there already.
  bool insert(int number) {
    const auto at = std::lower_bound(numbers_.begin(), numbers_.end(), number);
    if (at != numbers_.end() && *at == number) return false;
    numbers_.insert(at, number);
    return true;
  }
  std::size_t size() const { return numbers_.size(); }

 private:
  std::pmr::vector<int> numbers_;
};

struct ServiceEntry {
  int number = 0;
  // Views into the settings' texts; storeTables copies them into pool memory, so they must stay
  // valid until then.
  std::string_view name;  // texts of the file's settings
  std::string_view uid;
  // An entry whose section has no TYPE key stays BASE.
  int type = kServiceBase;
  int memberCount = 1;
  uint32_t commandMask = 0;
  // A SOP_CLASS_ key seen while this is still -1 aborts the whole read.
  int declaredMembers = -1;  // SOP_CLASSES_INCLUDED, -1 until given
  std::vector<int> members;
};

// The bit of a command name; the names of a file repeat, so each distinct
// spelling is looked up once.
class CommandBits {
 public:
  // Known spellings are compared exactly, case included; a negative bit, meaning an unknown
  // command, is cached like any other.
  int bit(std::string_view name) {
    for (const auto& [known, bit] : known_) {
      if (known == name) return bit;
    }
    // QVI_CommandBit takes a NUL-ended string, which a string_view cannot supply.
    const std::string text(name);
    const int bit = QVI_CommandBit(text.c_str());
    known_.emplace_back(name, bit);
    return bit;
  }

 private:
  std::vector<std::pair<std::string_view, int>> known_;
};

template <class T>
T* poolArray(std::size_t count) {
  // A zero count still asks for one element, so a null result means only that memory ran out.
  return static_cast<T*>(QVI_Malloc((count == 0 ? 1 : count) * sizeof(T)));
}

// The names, UIDs and item names, NUL-ended one after the other in one
// block of pool memory that lives as long as the record.
class TextBlock {
 public:
  bool allocate(std::size_t bytes) {
    next_ = static_cast<char*>(QVI_Malloc(bytes == 0 ? 1 : bytes));
    return next_ != nullptr;
  }
  // The caller must have counted text.size() + 1 bytes for this copy into the block; nothing here
  // checks the room left.
  char* copy(std::string_view text) {
    char* copy = next_;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    next_ += text.size() + 1;
    return copy;
  }

 private:
  char* next_ = nullptr;
};

// Copies the entries and items into the record's arrays (pool memory).
using ServiceEntries = std::pmr::vector<ServiceEntry>;
using ItemEntries = std::pmr::vector<std::pair<std::string_view, int>>;
using Settings = std::pmr::vector<qv::core::ConfigSetting>;

int storeTables(ConfigStructure* config, const ServiceEntries& services, const ItemEntries& items) {
  std::size_t textBytes = 0;
  // Each service needs its name, its UID and two NULs; for example, name "ECHO" and a 5-character
  // UID take 11 bytes.
  for (const ServiceEntry& entry : services) textBytes += entry.name.size() + entry.uid.size() + 2;
  for (const auto& item : items) textBytes += item.first.size() + 1;
  TextBlock texts;
  const std::size_t n = services.size();
  config->P01 = poolArray<char*>(n);
  config->P02 = poolArray<char*>(n);
  config->P03 = poolArray<uint32_t>(n);
  config->P04 = poolArray<int>(n);
  config->P05 = poolArray<int>(n);
  config->P06 = poolArray<int>(n);
  config->P07 = poolArray<int*>(n);
  if (!config->P01 || !config->P02 || !config->P03 || !config->P04 || !config->P05 ||
      !config->P06 || !config->P07 || !texts.allocate(textBytes)) {
    return kConfigNoMemory;
  }
  // Entry i of every array describes services[i], in the order the sections appeared in the file.
  for (std::size_t i = 0; i < n; ++i) {
    const ServiceEntry& entry = services[i];
    config->P01[i] = texts.copy(entry.name);
    config->P02[i] = texts.copy(entry.uid);
    config->P03[i] = entry.commandMask;
    config->P04[i] = entry.number;
    config->P05[i] = entry.type;
    // Only META entries get a member array; BASE entries keep null here and a count of 1.
    config->P07[i] = nullptr;
    if (entry.type == kServiceMeta) {
      // The count is the members actually collected, which may be fewer than SOP_CLASSES_INCLUDED
      // declared.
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
  // The service count is set only after every service has been stored; a memory failure before
  // this returns without it.
  config->I01 = static_cast<int>(n);
  config->P08 = poolArray<char*>(items.size());
  config->P09 = poolArray<int>(items.size());
  if (!config->P08 || !config->P09) return kConfigNoMemory;
  for (std::size_t i = 0; i < items.size(); ++i) {
    config->P08[i] = texts.copy(items[i].first);
    config->P09[i] = items[i].second;
  }
  config->I02 = static_cast<int>(items.size());
  return kConfigDone;
}

// How many lines `text` has at most.
std::size_t lineCount(std::string_view text) {
  // The count is newlines plus one, so "a\nb\n" gives 3; since a setting takes at least one line,
  // this bounds the number of settings.
  std::size_t lines = 1;
  for (const char* at = text.data();
       const void* end =
           std::memchr(at, '\n', static_cast<std::size_t>(text.data() + text.size() - at));
       at = static_cast<const char*>(end) + 1) {
    ++lines;
  }
  return lines;
}

// The settings of the file, read once for the three passes; their texts
// stay in the file's text (or in the reader's copies of cleaned lines).
int readSettings(qv::core::ConfigLines* lines, std::size_t settingsAtMost, Settings* settings) {
  settings->reserve(settingsAtMost);
  qv::core::ConfigSetting setting;
  int read = kConfigDone;
  // Any status other than the end of the file ends the read and becomes its result.
  while ((read = lines->next(&setting, kServicesValueLimit)) == kConfigDone) {
    settings->push_back(setting);
  }
  return read == kConfigEndOfFile ? kConfigDone : read;
}

}  // namespace

// readConfigFile gets readServicesText to parse the file's text.
int QVI_ReadServicesFile(ConfigStructure* config, std::FILE* file) {
  return qv::core::readConfigFile(config, file, qv::core::readServicesText);
}

int qv::core::readServicesText(ConfigStructure* config, std::string_view text) {
  // The working memory of the read, present from the start: the settings,
  // and about as much again for the entries.
  const std::size_t settingsAtMost = lineCount(text);
  // For example, 100 lines reserve room for 200 settings plus 16 KiB, covering the settings, both
  // number sets and the entries.
  PopulatedArena arena(settingsAtMost * sizeof(ConfigSetting) * 2 + 16 * 1024);
  std::pmr::memory_resource* memory = arena.resource();
  qv::core::ConfigLines lines(text);
  Settings settings(memory);
  const int read = readSettings(&lines, settingsAtMost, &settings);
  if (read != kConfigDone) return read;

  // Pass 1: the service numbers listed in [SERVICE_TABLE].
  NumberSet numbers(memory);
  // Reading stops at the first section after [SERVICE_TABLE], so only the first such section
  // counts.
  bool inTable = false;
  for (const qv::core::ConfigSetting& setting : settings) {
    if (setting.sectionChanged) {
      if (inTable) break;
      inTable = equalsNoCase(setting.section, "SERVICE_TABLE");
    }
    // Every other key of the table carries a service number in its value; a number listed twice is
    // kept once.
    if (inTable && !equalsNoCase(setting.key, "NUMBER_OF_SERVICES_SUPPORTED")) {
      numbers.insert(decimal(setting.value));
    }
  }

  // Pass 2: members of META services are services too.
  for (const qv::core::ConfigSetting& setting : settings) {
    int number = 0;
    // "SOP_CLASSES_INCLUDED" does not match the "SOP_CLASS_" prefix, since it has 'E' where the
    // prefix has '_'. The sweep runs once, so a member's own SOP_CLASS_ keys count only if its
    // section comes after the section that named it.
    if (startsWithNoCase(setting.key, "SOP_CLASS_") && sectionNumber(setting.section, &number) &&
        numbers.contains(number)) {
      numbers.insert(decimal(setting.value));
    }
  }

  // Pass 3: the entries, in the order of their sections, and the items.
  ServiceEntries services(memory);
  // The seen set rejects repeats, so there is at most one entry per number.
  services.reserve(numbers.size());
  ItemEntries items(memory);
  NumberSet seen(memory);
  CommandBits commands;
  enum class Place { Other, ServiceTable, ItemTable, Service, SkippedService } place = Place::Other;
  for (const qv::core::ConfigSetting& setting : settings) {
    const std::string_view key = setting.key;
    const std::string_view value = setting.value;
    if (setting.sectionChanged) {
      int number = 0;
      if (equalsNoCase(setting.section, "SERVICE_TABLE")) {
        place = Place::ServiceTable;
      } else if (equalsNoCase(setting.section, "ITEM_TABLE")) {
        place = Place::ItemTable;
      } else if (sectionNumber(setting.section, &number) && numbers.contains(number)) {
        // The first section with a given number wins; a later one is skipped entirely, settings
        // included.
        if (!seen.insert(number)) {
          const std::string section(setting.section);
          QVlog(QV_LOG_WARNING, "Service number %s repeated; section ignored", section.c_str());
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
      // Every other key is an item name paired with its number; repeated names are all kept.
      if (!equalsNoCase(key, "NUMBER_OF_ITEMS_SUPPORTED")) items.emplace_back(key, decimal(value));
      continue;
    }
    if (place != Place::Service) continue;
    // Place::Service is set only right after an emplace_back, so back() is this section's entry.
    ServiceEntry& entry = services.back();
    if (equalsNoCase(key, "NAME")) {
      entry.name = value;
      if (entry.name.size() > kServiceNameChars) {
        entry.name = entry.name.substr(0, kServiceNameChars);
        const std::string name(value);
        QVlog(QV_LOG_WARNING, "Service name:  %s is too big.  Truncating to:  %.*s", name.c_str(),
              static_cast<int>(kServiceNameChars), name.c_str());
      }
    } else if (equalsNoCase(key, "UID")) {
      entry.uid = value;
    } else if (equalsNoCase(key, "TYPE")) {
      // A later TYPE key overrides an earlier one; anything other than META counts as BASE.
      if (equalsNoCase(value, "META")) {
        entry.type = kServiceMeta;
      } else {
        if (!equalsNoCase(value, "BASE")) {
          const std::string type(value);
          const std::string section(setting.section);
          QVlog(QV_LOG_WARNING, "Invalid type code \"%s\" in [%s] section, using BASE.",
                type.c_str(), section.c_str());
        }
        entry.type = kServiceBase;
        entry.memberCount = 1;
      }
    } else if (startsWithNoCase(key, "COMMAND_")) {
      // Any key starting with COMMAND_ names a command in its value; the bits are ORed, so naming
      // a command twice changes nothing.
      const int bit = commands.bit(value);
      if (bit < 0) {
        const std::string command(value);
        const std::string section(setting.section);
        QVlog(QV_LOG_WARNING, "Invalid command (%s) ignored in [%s] section", command.c_str(),
              section.c_str());
      } else {
        entry.commandMask |= static_cast<uint32_t>(bit);
      }
    } else if (equalsNoCase(key, "SOP_CLASSES_INCLUDED")) {
      // A negative count aborts the whole read. Repeating the key starts the member list again.
      const int count = decimal(value);
      if (count < 0) {
        const std::string keyText(key), valueText(value);
        QVlog(QV_LOG_ERROR, "Invalid Placement of \"%s = %s\"", keyText.c_str(), valueText.c_str());
        return kConfigInvalidValue;
      }
      entry.declaredMembers = count;
      entry.members.clear();
    } else if (startsWithNoCase(key, "SOP_CLASS_")) {
      const std::string keyText(key), valueText(value);
      if (entry.declaredMembers < 0) {
        QVlog(QV_LOG_ERROR, "Invalid Placement of \"%s = %s\"", keyText.c_str(), valueText.c_str());
        return kConfigInvalidValue;
      }
      // For example, with SOP_CLASSES_INCLUDED = 2, a third SOP_CLASS_ key is logged and dropped;
      // a BASE entry collects members too, but storeTables does not store them.
      if (static_cast<int>(entry.members.size()) >= entry.declaredMembers) {
        const std::string section(setting.section);
        QVlog(QV_LOG_WARNING,
              "More SOP classes than SOP_CLASSES_INCLUDED in [%s]; \"%s = %s\" ignored",
              section.c_str(), keyText.c_str(), valueText.c_str());
        continue;
      }
      entry.members.push_back(decimal(value));
    }
  }
  // Reached only when all three passes finished without an error.
  return storeTables(config, services, items);
}

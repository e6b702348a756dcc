// Reading the applications file into the record's list of texts: "[name]"
// for each section, then key and value for each setting.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config_files.h"
#include "core/log.h"
#include "core/memory.h"
#include "qv3msg.h"

namespace {

std::string trimmed(const char* text) {
  // Spaces and tabs are removed from both ends, and a text made only of them yields "".
  std::string out = text;
  const std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::size_t last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

// Keys that name a syntax of a syntax list are kept as the value alone.
bool storesValueOnly(const char* key) {
  // For example, "SYNTAX_1" keeps only its value, while "SYNTAX_LIST_A" keeps its key as well.
  // Both tests ignore letter case.
  return strncasecmp(key, "SYNTAX_", 7) == 0 && strncasecmp(key, "SYNTAX_LIST_", 12) != 0;
}

}  // namespace

int QVI_ReadApplicationsFile(ConfigStructure* config, std::FILE* file) {
  return qv::core::readConfigFile(config, file, qv::core::readApplicationsText);
}

int qv::core::readApplicationsText(ConfigStructure* config, std::string_view text) {
  // Texts are gathered in a vector while reading. Any read result other than end-of-file is
  // returned unchanged, and nothing is stored in the record.
  qv::core::ConfigLines lines(text);
  char section[kConfigNameLimit] = "";
  char key[kConfigNameLimit];
  char value[kApplicationsValueLimit];
  int sectionChanged = 0;
  std::vector<std::string> texts;
  int read = kConfigDone;
  while ((read = QVI_ReadConfigLine(&lines, section, key, value, kApplicationsValueLimit,
                                    &sectionChanged)) == kConfigDone) {
    if (sectionChanged) {
      std::string name = trimmed(section);
      // A section name that is blank after trimming is logged and then kept raw, cut to 80
      // characters.
      if (name.empty()) {
        QVlog(QV_LOG_WARNING, "Invalid section in application configuration: %s", section);
        name = std::string(section).substr(0, 80);
      }
      texts.push_back("[" + name + "]");
    }
    if (!storesValueOnly(key)) texts.emplace_back(key);
    texts.emplace_back(value);
  }
  if (read != kConfigEndOfFile) return read;
  auto** list = static_cast<char**>(QVI_Malloc((texts.size() + 1) * sizeof(char*)));
  if (list == nullptr) return kConfigNoMemory;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    list[i] = static_cast<char*>(QVI_Malloc(texts[i].size() + 1));
    if (list[i] == nullptr) return kConfigNoMemory;
    std::memcpy(list[i], texts[i].c_str(), texts[i].size() + 1);
  }
  // The NULL entry ends the list; dumpApplications stops on it.
  list[texts.size()] = nullptr;
  config->P10 = list;
  return kConfigDone;
}

// Loading the whole configuration from the files, and copying a record that
// an application compiled in.
#include <cstring>
#include <cwchar>

#include "core/config_files.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"

namespace {

// Reads one of the files tarn.ini names with its reader; a failure names
// the file and the line where the reading stopped.
int readNamedFile(ConfigStructure* config, qv::core::StringSetting setting, const char* label,
                  int (*reader)(ConfigStructure*, std::FILE*)) {
  const int stringId = static_cast<int>(setting);
  std::FILE* file = nullptr;
  // An open failure is returned as is, without the file-problem log below.
  int status = QVI_OpenConfigFile(config, stringId, &file);
  if (status != kConfigDone) return status;
  status = reader(config, file);
  // Closed before logging, so the file is released whatever the reader returned.
  std::fclose(file);
  if (status != kConfigDone) {
    // The message names the file's path and the line where its reader stopped, for example
    // "Profile file <path>, line <n>: <why>".
    qv::core::logConfigFileProblem(label, qv::core::configFilePath(config, stringId), status);
  }
  return status;
}

}  // namespace

int QVI_LoadConfiguration(ConfigStructure* config) {
  using qv::core::StringSetting;
  // Defaults come first, so any setting the files leave out keeps its default value.
  QVI_SetConfigDefaults(config);
  std::FILE* ini = QVI_FindIniFile();
  // Nothing is read when no tarn.ini is found; the caller sees kConfigIniNotFound.
  if (ini == nullptr) return kConfigIniNotFound;
  int status = QVI_ReadIniFile(config, ini);
  // Marked in force even when the read failed, and before the file is closed.
  qv::core::setConfigurationInForce(true);
  std::fclose(ini);
  if (status != kConfigDone) {
    qv::core::logConfigFileProblem("Tarn Ini", qv::core::openedIniPath(), status);
    return status;
  }
  // The three files are read in this order, and the first failure ends the load.
  status = readNamedFile(config, StringSetting::QUORRA_3_PROFILE, "Profile", QVI_ReadProfile);
  if (status != kConfigDone) return status;
  status =
      readNamedFile(config, StringSetting::QUORRA_3_SERVICES, "Services", QVI_ReadServicesFile);
  if (status != kConfigDone) return status;
  // Without a service the library cannot start: say which file holds none.
  if (config->I01 <= 0) {
    // Only logged: the load goes on, and the result is that of the applications file.
    QVlog(QV_LOG_ERROR, "Services file %s holds no service",
          qv::core::configFilePath(config, static_cast<int>(StringSetting::QUORRA_3_SERVICES))
              .c_str());
  }
  return readNamedFile(config, StringSetting::QUORRA_3_APPLICATIONS, "Applications",
                       QVI_ReadApplicationsFile);
}

namespace qv::core {
namespace {

char* copyText(const char* text) {
  // A null text gives null, and so does a failed allocation.
  if (text == nullptr) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(QVI_Malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

char* copyWideText(const char* text) {
  if (text == nullptr) return nullptr;
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  // The size in bytes includes the terminating wide NUL.
  const std::size_t size = (std::wcslen(wide) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<char*>(QVI_Malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

template <class T>
T* copyArray(const T* source, int count) {
  // A count of zero or below gives null, so an empty array and a missing one look alike.
  if (source == nullptr || count <= 0) return nullptr;
  auto* copy = static_cast<T*>(QVI_Malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (copy != nullptr) std::memcpy(copy, source, static_cast<std::size_t>(count) * sizeof(T));
  return copy;
}

char** copyTextArray(char* const* source, int count) {
  if (source == nullptr || count <= 0) return nullptr;
  auto** copy = static_cast<char**>(QVI_Malloc(static_cast<std::size_t>(count) * sizeof(char*)));
  if (copy == nullptr) return nullptr;
  // Null entries stay null; each text gets its own allocation.
  for (int i = 0; i < count; ++i) copy[i] = copyText(source[i]);
  return copy;
}

}  // namespace

ConfigStructure* copyConfiguration(const ConfigStructure& source) {
  auto* copy = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  if (copy == nullptr) return nullptr;
  // A flat copy comes first; the pointer members handled below are then replaced by copies of what
  // they point to.
  std::memcpy(copy, &source, sizeof(ConfigStructure));
  copy->Version = copyText(source.Version);
  for (int id = 0; id < kStringSettingCount; ++id) {
    // Path settings hold wide text and are copied by wchar_t length; the others are copied as
    // narrow text.
    copy->A1[id] = QVI_IsPathParameter(id) ? copyWideText(source.A1[id]) : copyText(source.A1[id]);
    // The set flag follows the copy, so a failed allocation reads as an unset setting.
    copy->A2[id] = copy->A1[id] != nullptr ? ZUV_TRUE : ZUV_FALSE;
  }
  // A negative service count is treated as zero for every per-service array.
  const int services = source.I01 > 0 ? source.I01 : 0;
  copy->I01 = services;
  copy->P01 = copyTextArray(source.P01, services);
  copy->P02 = copyTextArray(source.P02, services);
  copy->P03 = copyArray(source.P03, services);
  copy->P04 = copyArray(source.P04, services);
  copy->P05 = copyArray(source.P05, services);
  copy->P06 = copyArray(source.P06, services);
  copy->P07 = nullptr;
  if (services > 0 && source.P07 != nullptr) {
    copy->P07 = static_cast<int**>(QVI_Malloc(static_cast<std::size_t>(services) * sizeof(int*)));
    if (copy->P07 == nullptr) return nullptr;
    for (int i = 0; i < services; ++i) {
      // Each service's member list is P06[i] entries long; without P06, every list copies as null.
      const int members = source.P06 != nullptr ? source.P06[i] : 0;
      copy->P07[i] = copyArray(source.P07[i], members);
    }
  }
  const int items = source.I02 > 0 ? source.I02 : 0;
  copy->I02 = items;
  copy->P08 = copyTextArray(source.P08, items);
  copy->P09 = copyArray(source.P09, items);
  copy->P10 = nullptr;
  if (source.P10 != nullptr) {
    // P10 is a null-terminated list; three names, for example, are copied into four slots, the
    // last one null.
    int count = 0;
    while (source.P10[count] != nullptr) ++count;
    copy->P10 =
        static_cast<char**>(QVI_Malloc((static_cast<std::size_t>(count) + 1) * sizeof(char*)));
    if (copy->P10 == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) copy->P10[i] = copyText(source.P10[i]);
    copy->P10[count] = nullptr;
  }
  // With services present, a failed copy of any of the six per-service arrays makes the whole copy
  // fail with nullptr.
  if (services > 0 &&
      (!copy->P01 || !copy->P02 || !copy->P03 || !copy->P04 || !copy->P05 || !copy->P06)) {
    return nullptr;
  }
  return copy;
}

}  // namespace qv::core

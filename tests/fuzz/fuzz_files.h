// Where the fuzz targets put files: the library's log, and the bytes a
// target keeps for a look (QV_FUZZ_VERBOSE), go to the temporary folder,
// never to the folder the target runs in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/lifecycle.h"
#include "qv3msg.h"

namespace qv::fuzz {

inline std::string inTemporaryFolder(const char* name) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::string(name) : (folder / name).string();
}

inline void dumpToTemporaryFolder(const char* name, const uint8_t* data, std::size_t size) {
  const std::string path = inTemporaryFolder(name);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::fprintf(stderr, "kept %s\n", path.c_str());
  }
}

// The log of the active configuration goes to the temporary folder.
inline void logToTemporaryFolder() {
  static const std::string path = inTemporaryFolder("qv-fuzz-tarn.log");
  if (qv::core::libraryStarted()) {
    QV_Set_String_Config_Value(static_cast<int>(qv::core::StringSetting::LOG_FILE), path.c_str());
  } else if (ConfigStructure* config = qv::core::activeConfig()) {
    QVI_SetStringParameter(config, static_cast<int>(qv::core::StringSetting::LOG_FILE),
                           path.c_str());
  }
}

}  // namespace qv::fuzz

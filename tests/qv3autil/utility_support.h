// Running the utilities in a temporary folder against the built
// configuration, and the outside files and tools the tests compare with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_runner.h"

namespace qv::test {

inline const std::string kPydicomTestFiles =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files";

inline std::string pydicomFile(const std::string& name) {
  return kPydicomTestFiles + "/" + name;
}

inline std::string utilityPath(const std::string& name) {
  return std::string(QV_BINARY_DIR) + "/qv3autil/" + name + "/" + name;
}

inline std::string builtTarnIni() {
  return std::string(QV_TEST_DATA_DIR) + "/tarn.ini";
}

// Runs a utility with the built tarn.ini.
inline ProgramRun runUtility(const std::string& folder, const std::string& name,
                             const std::vector<std::string>& arguments,
                             const std::string& input = "") {
  RunSettings settings;
  settings.environment = {{"TARN_INI", builtTarnIni()}};
  settings.input = input;
  return runProgram(folder, utilityPath(name), arguments, settings);
}

// Runs a shell command line; its exit status.
inline int runShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw stream of a Part 10 file in one of dcmconv's syntaxes (+ti, +te, +tb).
inline std::string makeRawStream(const TempFolder& folder, const std::string& source,
                                 const std::string& syntaxOption, const std::string& name) {
  const std::string out = folder.file(name);
  const int status = runShell("dcmconv -F " + syntaxOption + " " + shellQuoted(source) + " " +
                              shellQuoted(out) + " >/dev/null 2>&1");
  return status == 0 ? out : std::string();
}

inline std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

}  // namespace qv::test

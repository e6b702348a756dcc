// Runs a build tool or utility in a folder of its own and collects what it
// printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace qv::test {

struct ToolRun {
  int exitCode;
  std::string output;  // standard output and standard error
};

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line, collecting its standard output; its exit
// status, or -1 when it could not start or ended by a signal.
inline int runCommand(const std::string& command, std::string* output) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ToolRun runTool(const std::string& folder, const std::string& program,
                       const std::vector<std::string>& arguments) {
  std::string command = "cd " + shellQuoted(folder) + " && " + shellQuoted(program);
  for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
  command += " 2>&1";
  ToolRun run{-1, ""};
  run.exitCode = runCommand(command, &run.output);
  return run;
}

struct ProgramRun {
  int exitCode;        // -1 when the program ended by a signal
  std::string output;  // standard output
  std::string errors;  // standard error
};

struct RunSettings {
  std::vector<std::pair<std::string, std::string>> environment;  // added to the caller's
  std::string input;       // standard input (empty: end of input at once)
  std::string stdoutPath;  // where standard output goes, when not collected
};

inline std::string readFile(const std::string& path);

// Runs program in folder with standard output and standard error apart.
inline ProgramRun runProgram(const std::string& folder, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const RunSettings& settings = {}) {
  const std::string inputPath = folder + "/.run-input";
  const std::string errorPath = folder + "/.run-errors";
  {
    std::ofstream input(inputPath, std::ios::binary);
    input << settings.input;
  }
  std::string command = "cd " + shellQuoted(folder) + " && env";
  for (const auto& [name, value] : settings.environment)
    command += " " + shellQuoted(name + "=" + value);
  command += " " + shellQuoted(program);
  for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
  command += " < " + shellQuoted(inputPath) + " 2> " + shellQuoted(errorPath);
  if (!settings.stdoutPath.empty()) command += " > " + shellQuoted(settings.stdoutPath);
  ProgramRun run{-1, "", ""};
  run.exitCode = runCommand(command, &run.output);
  run.errors = readFile(errorPath);
  std::remove(inputPath.c_str());
  std::remove(errorPath.c_str());
  return run;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder for each test, where the tool runs.
class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  std::string path(const std::string& name) const { return temp_.file(name); }

  TempFolder temp_;
  const std::string& folder_ = temp_.path();
};

}  // namespace qv::test

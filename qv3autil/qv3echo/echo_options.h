// qv3echo's command line.
#pragma once

#include <optional>
#include <string>

namespace qv::qv3echo {

// exit(-1) of a bad command line, as the shell sees it.
constexpr int kBadCommandLine = 255;

struct EchoOptions {
  int count = 1;
  std::optional<std::string> remoteHost;  // none: the applications file's
  std::optional<int> remotePort;          // none: the applications file's
  std::string localTitle = "TARN_ECHO_SCU";
  std::string remoteTitle;
};

// The options, or the exit status when the command line ends the program
// (0 after -h, --help or --version; 255 for a bad command line).
std::optional<EchoOptions> parseArguments(int argc, char** argv, int* exitStatus);

}  // namespace qv::qv3echo

// qv3valid's command line and the service-command pair of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv3msg.h"

namespace qv::qv3valid {

struct ValidOptions {
  bool fromTemplate = false;            // -p
  bool noPrompt = false;                // -q
  std::string service;                  // -s, or chosen at the prompt
  std::string command;                  // -c, or chosen at the prompt
  int level = 2;                        // -e 1, -w 2, -i 3
  int syntax = IMPLICIT_LITTLE_ENDIAN;  // -t, for raw streams
  bool syntaxGiven = false;
  std::vector<std::string> files;  // the files that can be read, in order

  bool pairGiven() const { return !service.empty() && !command.empty(); }
};

void printUsage();

// The options with the run's pair settled (typed, tested and respelled, or
// chosen at the prompt), or the exit status when the command line ends the
// program: 0 after --help or --version, 1 otherwise.  Needs the library
// started (the configured services).
std::optional<ValidOptions> parseArguments(int argc, char** argv, int* exitStatus);

}  // namespace qv::qv3valid

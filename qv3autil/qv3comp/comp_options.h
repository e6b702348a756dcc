// qv3comp's command line.
#pragma once

#include <optional>
#include <string>

#include "qv3msg.h"

namespace qv::qv3comp {

struct CompOptions {
  bool binary = false;                                               // -o
  bool media[2] = {false, false};                                    // Part 10 file or stream
  bool explicitMedia[2] = {false, false};                            // -m1, -m2
  int syntax[2] = {IMPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN};  // -t1, -t2
  bool syntaxGiven[2] = {false, false};
  std::string files[2];
};

void printUsage();

// The options, or the exit status when the command line ends the program:
// 0 after --help or --version, 1 otherwise (a line end printed after the
// messages).
std::optional<CompOptions> parseArguments(int argc, char** argv, int* exitStatus);

}  // namespace qv::qv3comp

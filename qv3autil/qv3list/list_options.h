// qv3list's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv3msg.h"

namespace qv::qv3list {

struct ListOptions {
  bool mediaFormat = false;             // the current file is read as a Part 10 file
  bool mediaForced = false;             // -m
  int syntax = IMPLICIT_LITTLE_ENDIAN;  // for raw streams
  bool syntaxGiven = false;             // -t
  std::vector<std::string> files;       // the files that exist, in order
};

void printUsage();

// The options, or the exit status when the command line ends the program
// (0 after --help or --version, 1 for a bad command line or no file).
std::optional<ListOptions> parseArguments(int argc, char** argv, int* exitStatus);

}  // namespace qv::qv3list

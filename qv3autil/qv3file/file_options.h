// The run settings of qv3file and the reading of its command line: the
// service-command pair, the message count, the output kind and names, and
// the template options; the usage text and the paged pair list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qv::qv3file {

constexpr int kImplicitLittle = 100;
constexpr int kExplicitLittle = 101;
constexpr int kExplicitBig = 102;
constexpr int kImplicitBig = 103;

struct RunSettings {
  std::string service;
  std::string command;
  uint16_t commandCode = 0;
  bool pairKnown = false;
  int count = 0;
  int syntax = kImplicitLittle;
  bool syntaxGiven = false;
  std::string templatePath;
  bool readTemplate = false;
  bool writeTemplate = false;
  bool list = false;
  bool quiet = false;
  bool prune = false;
  bool part10 = false;
  std::string streamBase = "message";
  std::string fileBase = "file";
};

// What ParseArgs decided: go on, or end with the exit status.
struct ParseResult {
  bool proceed = false;
  int exitStatus = 1;
};

ParseResult ParseArgs(int argc, char** argv, RunSettings& settings);
void Usage();
// Upper-cases both texts and looks the command up; on success the command
// takes the table's spelling and `code` its code.
bool FindCommand(std::string& service, std::string& command, uint16_t* code);
// The pair list; with prompts (a count or -g was given) a pair can be
// picked: true when one was.  Prompts read `input`; its end counts as "q".
bool SelectServiceCommand(RunSettings& settings, bool withPrompts, std::FILE* input = stdin);

}  // namespace qv::qv3file

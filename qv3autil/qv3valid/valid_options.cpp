// qv3valid's command line: file names and options in any order, options
// told by their first two characters without regard to case.
#include "valid_options.h"

#include <cerrno>
#include <cstdio>

#include "command_line.h"
#include "command_table.h"
#include "helpers.h"
#include "pair_choice.h"
#include "standard_output.h"

namespace qv::qv3valid {

namespace {

constexpr const char* kProgram = "qv3valid";

// Only the first two characters are compared, without regard to case, so "-s", "-S" and "-service"
// all select the service option, and any argument beginning "-e" counts as -e.
bool isOption(const char* argument, const char* option) {
  return util::startsWithIgnoringCase(argument, option, 2);
}

// Accepts a file that can be read; says why another cannot, and names it
// with the system's reason on standard error.
void acceptFile(ValidOptions& options, const char* name) {
  // A zero result means the file can be read and it is queued in command-line order; any other
  // value is an errno code, so the file is reported and left out while parsing goes on with the
  // next argument.
  const int error = programs::inputFileError(name);
  if (error == 0) {
    options.files.emplace_back(name);
    return;
  }
  // Missing paths, including a path through a non-directory, get the "not found" line, and
  // permission failures get the "access denied" line; every other errno gets the generic line, and
  // each case is then also reported to standard error with the system's reason.
  if (error == ENOENT || error == ENOTDIR) {
    std::printf("    Input file: %s not found\n", name);
  } else if (error == EACCES || error == EPERM) {
    std::printf("    Read access denied to input file: %s.\n", name);
  } else {
    std::printf("    Error accessing input file: %s.\n", name);
  }
  programs::reportFileError(kProgram, name, error);
}

void takeSyntax(ValidOptions& options, const char* code) {
  // A negative result marks a code that is not known; in that case only syntaxGiven is cleared and
  // options.syntax is not written.
  const int syntax = TransferSyntaxOfCode(code);
  if (syntax >= 0) {
    options.syntax = syntax;
    options.syntaxGiven = true;
    return;
  }
  std::printf("    Invalid transfer syntax selection, defaulting to implicit little endian.\n");
  options.syntaxGiven = false;
}

// Both names set: the service must be configured and the command one of the
// table's, each matched without regard to case and then spelt as there.
bool settlePair(ValidOptions& options) {
  // A pair with either name empty is reached only after -q and is passed through unchecked, with
  // the names kept as typed.
  if (!options.pairGiven()) return true;
  const std::optional<std::string> service = configuredService(options.service);
  const CommandRow* command = commandByName(options.command, true);
  if (!service || command == nullptr) {
    std::printf("    Error: Unknown service-command pair (%s, %s).\n", options.service.c_str(),
                options.command.c_str());
    return false;
  }
  // Both names are replaced with their spelling in the configuration and the table, so
  // "standard_mr" typed in lower case is stored as the configuration spells it.
  options.service = *service;
  options.command = command->name;
  return true;
}

}  // namespace

void printUsage() {
  std::printf(
      "\n"
      "Usage: qv3valid <filenames]> [-s <serv> -c <cmd>] [-e] [-w] [-i] [-t <syntax>] [-q] [-p]\n"
      "where:\n"
      "    <filenames> = Name of file containing the message (mandatory, one or more\n"
      "                  files may be specified for the same service-command pair)\n"
      "    -s <serv>   = Service name for message(s) streamed in (optional)\n"
      "    -c <cmd>    = Command name for message(s) streamed in (optional)\n"
      "    -e          = Display only error messages (optional)\n"
      "    -w          = Display error and warning messages (optional, default)\n"
      "    -i          = Display error, warning and info messages (optional)\n"
      "    -t <syntax> = Specify transfer syntax of message (optional)\n"
      "                  where:\n"
      "                      <syntax> = il for implicit little endian (default)\n"
      "                               = el for explicit little endian\n"
      "                               = eb for explicit big endian\n"
      "    -q          = Disable prompting for correct service-command pair (optional)\n"
      "    -p          = Use message template to validate message against (optional,\n"
      "                  maintained for backward compatibility only)\n"
      "    -h, -?      = print this usage instructions\n"
      "\n"
      "Example: qv3valid message.001 -s standard_mr -c c_store_rq -t el\n"
      "\n");
}

std::optional<ValidOptions> parseArguments(int argc, char** argv, int* exitStatus) {
  ValidOptions options;
  *exitStatus = 1;
  if (argc < 2) {
    printUsage();
    return std::nullopt;
  }
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // The classifier can end the run with success, consume the argument itself, or mark it a file
    // name; optionsEnded keeps its state from one argument to the next.
    const util::ArgumentRole role = util::classifyArgument(argument, &optionsEnded, printUsage);
    if (role == util::ArgumentRole::ExitSuccess) {
      *exitStatus = 0;
      return std::nullopt;
    }
    if (role == util::ArgumentRole::Handled) continue;
    if (role == util::ArgumentRole::FileName) {
      acceptFile(options, argument);
      continue;
    }
    // The check runs before any argv[++i], so a trailing "-t" with no value stops the run instead
    // of reading past argv.
    const bool needsValue =
        isOption(argument, "-c") || isOption(argument, "-s") || isOption(argument, "-t");
    if (needsValue && i + 1 >= argc) {
      std::printf("    Error: Not enough arguments in command line.\n");
      printUsage();
      util::reportMissingValue(kProgram, argument);
      return std::nullopt;
    }
    if (isOption(argument, "-p")) {
      options.fromTemplate = true;
    } else if (isOption(argument, "-q")) {
      options.noPrompt = true;
    } else if (isOption(argument, "-c")) {
      // The value is consumed by advancing i, so in "-c c_store_rq" the word "c_store_rq" is never
      // taken for a file name.
      options.command = argv[++i];
    } else if (isOption(argument, "-s")) {
      options.service = argv[++i];
    } else if (isOption(argument, "-t")) {
      takeSyntax(options, argv[++i]);
    } else if (util::isHelpArgument(argument)) {
      printUsage();
      return std::nullopt;
    } else if (isOption(argument, "-e")) {
      options.level = 1;
    } else if (isOption(argument, "-w")) {
      options.level = 2;
    } else if (isOption(argument, "-i")) {
      options.level = 3;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      util::reportUnknownOption(kProgram, argument);
      return std::nullopt;
    } else {
      acceptFile(options, argument);
    }
  }
  // This is reached both when no file was named and when every named file failed the access check.
  if (options.files.empty()) {
    std::printf("    Error: No valid file specified in command line.\n");
    return std::nullopt;
  }
  // The prompt appears only when the pair is incomplete and -q was not given; a cancelled choice
  // ends the run with status 1.
  if (!options.noPrompt && !options.pairGiven()) {
    const std::optional<ServiceCommand> chosen = choosePair();
    if (!chosen) return std::nullopt;
    options.service = chosen->service;
    options.command = chosen->command;
  }
  // Typed pairs and prompted pairs are both checked and respelled here.
  if (!settlePair(options)) return std::nullopt;
  return options;
}

}  // namespace qv::qv3valid

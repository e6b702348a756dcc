// qv3list's command line: file names, -t <syntax>, -m and the help
// arguments, matched without regard to case, in any order.
#include "list_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace qv::qv3list {

namespace {

constexpr const char* kProgram = "qv3list";

// Accepts a file that can be read; says why another cannot, and names it
// with the system's reason on standard error.
void acceptFile(ListOptions& options, const char* name) {
  // Zero means the file can be read; otherwise an errno value such as ENOENT. A rejected file is
  // reported but does not stop the parse.
  const int error = qv::programs::inputFileError(name);
  if (error == 0) {
    options.files.emplace_back(name);
    return;
  }
  // ENOTDIR is reported as "not found", as when a path component is a regular file.
  if (error == ENOENT || error == ENOTDIR) {
    std::printf("ERROR: Input file: %s not found\n", name);
  } else if (error == EACCES || error == EPERM) {
    std::printf("ERROR: Read access denied to input file: %s.\n", name);
  } else {
    std::printf("ERROR: Error accessing input file: %s.\n", name);
  }
  qv::programs::reportFileError(kProgram, name, error);
}

}  // namespace

void printUsage() {
  std::printf("\nUsage: qv3list <filename> [-t <syntax>] [-m]\n\n");
  std::printf("\t<filename> = binary file containing a DICOM-3 message.\n");
  std::printf("\t-t         = Optional transfer syntax of message, where\n");
  std::printf("\t             <syntax> = 'il' for implicit little endian (default)\n");
  std::printf("\t                        'el' for explicit little endian\n");
  std::printf("\t                        'eb' for explicit big endian\n\n");
  std::printf("\t-m         = list file in DICOM-3 file format.\n");
  std::printf("Example: qv3list message.001 -t eb\n\n");
}

std::optional<ListOptions> parseArguments(int argc, char** argv, int* exitStatus) {
  // The exit status starts at 1, so every early return except ExitSuccess signals failure.
  ListOptions options;
  *exitStatus = 1;
  if (argc < 2) {
    printUsage();
    return std::nullopt;
  }
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Arguments shared with the other programs are classified first; optionsEnded carries state
    // from one call to the next.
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
    // Only the first two characters are compared, without regard to case, so "-T" and "-tx" both
    // act as -t.
    if (util::startsWithIgnoringCase(argument, "-t", 2)) {
      if (i + 1 >= argc) {
        util::reportMissingValue(kProgram, argument);
        return std::nullopt;
      }
      // The value is the next argument, consumed here so that it is not also taken as a file name.
      const int syntax = TransferSyntaxOfCode(argv[++i]);
      // An unknown code leaves the syntax as it was but still counts as given. For example, "-t
      // zz" keeps implicit little endian and stops a probed syntax from replacing it.
      if (syntax >= 0) options.syntax = syntax;
      options.syntaxGiven = true;
    } else if (util::startsWithIgnoringCase(argument, "-m", 2)) {
      options.mediaFormat = true;
      // mediaForced separates -m from a Part 10 format detected for one file.
      options.mediaForced = true;
    } else if (util::isHelpArgument(argument)) {
      // Unlike --help handled by classifyArgument, this prints the usage and lets parsing go on.
      printUsage();
    } else if (argument[0] == '-' && argument[1] != '\0') {
      util::reportUnknownOption(kProgram, argument);
      return std::nullopt;
    } else {
      acceptFile(options, argument);
    }
  }
  // Also reached when every named file was rejected; *exitStatus is still 1.
  if (options.files.empty()) return std::nullopt;
  return options;
}

}  // namespace qv::qv3list

// qv3comp's command line: options and the two file names in any order; the
// character after the dash decides, and for -m and -t the digit after it.
#include "comp_options.h"

#include <cerrno>
#include <cstdio>

#include "command_line.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace qv::qv3comp {

namespace {

constexpr const char* kProgram = "qv3comp";

// 0 or 1 for the digit "1" or "2" after the option letter, else -1.
int fileIndex(const char* argument) {
  // Only the third character is checked: "-m1" gives 0 and "-t2" gives 1. A bare "-m" has its
  // terminator there and gives -1, while "-m1x" still gives 0.
  if (argument[2] == '1') return 0;
  if (argument[2] == '2') return 1;
  return -1;
}

// An unknown code prints a message but does not stop parsing. syntax[file] keeps its earlier value
// (implicit little endian unless an earlier -t set it), and syntaxGiven[file] is cleared.
void takeSyntax(CompOptions& options, int file, const char* code) {
  const int syntax = TransferSyntaxOfCode(code);
  if (syntax >= 0) {
    options.syntax[file] = syntax;
    options.syntaxGiven[file] = true;
    return;
  }
  std::printf("Unknown specified Endian for file%d\n", file + 1);
  options.syntaxGiven[file] = false;
}

// Next moves on to the following argument. Stop ends with status 1 without the usage text. Help
// prints the usage and then ends with status 1.
enum class Step { Next, Stop, Help };

// Dispatches only on the character after the dash, so "-oxyz" acts as -o. Options that take a
// value move *i past that value.
Step takeOption(CompOptions& options, int argc, char** argv, int* i) {
  const char* argument = argv[*i];
  switch (argument[1]) {
    case 'e': {
      if (*i + 1 >= argc) {
        util::reportMissingValue(kProgram, argument);
        return Step::Help;
      }
      const char* name = argv[++*i];
      // The exception file is only checked for existence and never read. If it exists, parsing
      // goes on.
      if (!QVI_FileExists(name)) {
        std::printf("\tException file %s does not exist.\n", name);
        return Step::Stop;
      }
      std::printf("\tException files NOT YET SUPPORTED - sorry.\n");
      return Step::Next;
    }
    case 'm': {
      const int file = fileIndex(argument);
      if (file < 0) {
        util::reportInvalidValue(kProgram, argument, argument + 2);
        return Step::Help;
      }
      // media decides the mode compareInputs chooses; explicitMedia records that the option was
      // given.
      options.media[file] = true;
      options.explicitMedia[file] = true;
      return Step::Next;
    }
    case 'o':
      options.binary = true;
      return Step::Next;
    case 't': {
      const int file = fileIndex(argument);
      if (file < 0) {
        util::reportUnknownOption(kProgram, argument);
        return Step::Help;
      }
      // The digit is checked before the value, so a "-t" with no digit reports an unknown option
      // even as the last argument.
      if (*i + 1 >= argc) {
        util::reportMissingValue(kProgram, argument);
        return Step::Help;
      }
      takeSyntax(options, file, argv[++*i]);
      return Step::Next;
    }
    case 'h':
      // -h ends with status 1 through Step::Stop, while a --help that classifyArgument recognises
      // ends with 0.
      printUsage();
      return Step::Stop;
    default:
      util::reportUnknownOption(kProgram, argument);
      return Step::Help;
  }
}

// The first two file names; a file that does not exist stops the program.
bool takeFile(CompOptions& options, int* fileCount, const char* name) {
  // Names after the second are accepted and ignored, without any existence check.
  if (*fileCount >= 2) return true;
  if (const int error = programs::inputFileError(name); error != 0) {
    // ENOENT and ENOTDIR are reported as a missing file, and any other error as a file that cannot
    // be opened; either way parsing stops.
    if (error == ENOENT || error == ENOTDIR) {
      std::printf("ERROR: DICOM Input file %s does not exist.\n", name);
    } else {
      std::printf("ERROR: Unable to open input file: %s\n", name);
    }
    programs::reportFileError(kProgram, name, error);
    return false;
  }
  options.files[(*fileCount)++] = name;
  return true;
}

// Every early end prints a blank line and returns no options.
std::optional<CompOptions> stop(int* exitStatus, int status) {
  std::printf("\n");
  *exitStatus = status;
  return std::nullopt;
}

}  // namespace

void printUsage() {
  const char* syntaxLines =
      "\t            <syntax> = 'il' for implicit little endian (default)\n"
      "\t                       'el' for explicit little endian\n"
      "\t                       'eb' for explicit big endian\n";
  std::printf("Usage: qv3comp [-t1 <syntax> -t2 <syntax>] [-e efile] [-o -m1 -m2] file1 file2\n");
  std::printf("\t-t1       = Optional specify transfer syntax of 'file1' message, where\n%s",
              syntaxLines);
  std::printf("\t-t2       = Optional specify transfer syntax of 'file2' message, where\n%s",
              syntaxLines);
  std::printf(
      "\t-e <file> = Optional exception file of all tags to ignore in comparison\n"
      "\t-o        = Compare OB/OW (e.g. binary pixel) data\n"
      "\t-m1       = Compare 'file1' in DICOM-3 file format.\n"
      "\t-m2       = Compare 'file2' in DICOM-3 file format.\n"
      "\tfile1     = DICOM SOP Instance (message) file\n"
      "\tfile2     = another DICOM SOP Instance (message) file\n"
      "\t-h        = get help - print this usage description\n"
      "\n"
      "Example: qv3comp -t1 eb -m2 ct1.img ct2.img\n"
      "\n");
}

std::optional<CompOptions> parseArguments(int argc, char** argv, int* exitStatus) {
  CompOptions options;
  *exitStatus = 1;
  // With one argument, only a standard option that classifyArgument-style handling marks as
  // ExitSuccess can succeed. For example, "qv3comp -x" reports -x as unknown, prints the usage and
  // ends with 1.
  if (argc < 3) {
    const util::StandardAction standard = argc == 2 ? util::takeStandardOption(argv[1], printUsage)
                                                    : util::StandardAction::NotStandard;
    if (standard == util::StandardAction::ExitSuccess) return stop(exitStatus, 0);
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
      util::reportUnknownOption(kProgram, argv[1]);
    printUsage();
    return stop(exitStatus, 1);
  }
  int fileCount = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // classifyArgument may handle an argument itself or end the program with 0. Only an Other
    // starting with a dash is parsed here as an option, and every remaining argument is taken as a
    // file name.
    const util::ArgumentRole role = util::classifyArgument(argument, &optionsEnded, printUsage);
    if (role == util::ArgumentRole::ExitSuccess) return stop(exitStatus, 0);
    if (role == util::ArgumentRole::Handled) continue;
    if (role == util::ArgumentRole::Other && argument[0] == '-') {
      const Step step = takeOption(options, argc, argv, &i);
      if (step == Step::Help) printUsage();
      if (step != Step::Next) return stop(exitStatus, 1);
      continue;
    }
    if (!takeFile(options, &fileCount, argument)) return stop(exitStatus, 1);
  }
  // Both files must be named. For example, "qv3comp -o a.dcm" names one file and ends with status
  // 1.
  if (fileCount < 2) {
    std::printf("ERROR: number of files specified is incorrect\n");
    printUsage();
    return stop(exitStatus, 1);
  }
  return options;
}

}  // namespace qv::qv3comp

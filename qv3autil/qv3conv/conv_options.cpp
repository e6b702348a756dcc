// qv3conv's command line.  An option is told by the character after its
// dash ("-mx" is "-m"), except "-tag", which must be exactly that; "-t",
// "-s" and "-tag" take the following words.  Paths are kept whole.
#include "conv_options.h"

#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "command_line.h"
#include "helpers.h"
#include "standard_output.h"

namespace qv::qv3conv {

namespace {

constexpr int kRleSyntax = 105;
constexpr int kImplicitBigEndian = 103;

// The TransferSyntax of a syntax word, or -1.
int syntaxOfWord(const char* word) {
  // Checked before TransferSyntaxOfCode, so an RLE word never reaches it; a negative result from
  // either means the word is unknown.
  if (util::startsWithIgnoringCase(word, "rle", 3)) return kRleSyntax;
  return TransferSyntaxOfCode(word);
}

// A stat success of any kind counts, a directory included; any stat failure, such as a permission
// error, counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

void printUsage() {
  std::printf(
      "Usage: qv3conv input_file output_file [-t <syntax>] [-p] [-m] [-x] [-s <syntax>] "
      "[-tag <tag> <\"newvalue\">] [-f]\n"
      "\tinput_file  = DICOM SOP Instance (message) file\n"
      "\toutput_file = Output DICOM SOP Instance (message)/XML file\n"
      "\t-t          = Specify transfer syntax for 'output_file', where\n"
      "\t              <syntax> = 'il' for implicit little endian (default)\n"
      "\t                         'el' for explicit little endian\n"
      "\t                         'eb' for explicit big endian\n"
      "\t                         'ib' for implicit big endian\n"
      "\t                         'rle' for rle\n"
      "\t-m          = Specify format of 'output_file' to be DICOM-3 format\n"
      "\t-s          = Specify transfer syntax for 'input_file'\n"
      "\t-p          = Just extract the pixel data from 'input_file' into\n"
      "\t              'output_file'.  If multiframe and encapsulated,\n"
      "\t              '_x' is appended to 'output_file' for each frame\n"
      "\t-tag        = Change value for this tag in 'output_file', where\n"
      "\t              <tag> = the tag that is to be changed in hex 0x...\n"
      "\t              <newvalue> = the value for the tag in quotes \"\"\n"
      "\t              allow multi values separated as \"xxx\\xxx\" \n"
      "\t-x          = Specify format of 'output_file' to be XML format\n"
      "\t-f          = Overwrite an existing 'output_file', and convert even\n"
      "\t              when 'input_file' already has the output's syntax\n"
      "\t              (without -f such a file is left alone: \"File is\n"
      "\t              already in that format\", exit status 0)\n"
      "\t-h          = Get help - print this usage description\n"
      "\n"
      "Example: qv3conv ct1.img file.001 -t eb -m\n"
      "\n");
}

// The status is set to 1 first, so every empty return except help or version reports failure.
std::optional<ConvOptions> parseOptions(int argc, char** argv, int* exitStatus) {
  *exitStatus = 1;
  bool optionsEnded = false;
  // --help and --version stand alone.
  if (argc == 2 && util::classifyArgument(argv[1], &optionsEnded, printUsage) ==
                       util::ArgumentRole::ExitSuccess) {
    *exitStatus = 0;
    return std::nullopt;
  }
  // Cleared again because the lone-argument check above may have set it.
  optionsEnded = false;
  // Fewer than two words: a lone word that starts with a dash is reported as unknown before the
  // usage text, so "qv3conv -x" prints both.
  if (argc < 3) {
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
      util::reportUnknownOption("qv3conv", argv[1]);
    printUsage();
    return std::nullopt;
  }
  ConvOptions options;
  bool haveInput = false;
  bool haveOutput = false;
  // Each word is first offered to classifyArgument. ExitSuccess ends parsing with status 0,
  // Handled words are skipped, and the rest are options or paths.
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const util::ArgumentRole role = util::classifyArgument(argument, &optionsEnded, printUsage);
    if (role == util::ArgumentRole::ExitSuccess) {
      *exitStatus = 0;
      return std::nullopt;
    }
    if (role == util::ArgumentRole::Handled) continue;
    if (role == util::ArgumentRole::Other && argument[0] == '-') {
      // The exact "-tag" test comes before the letter test. Otherwise "-tag" would be read as
      // "-t"; "-Tag" or "-tagx" still is read that way and takes the next word as a syntax.
      if (std::string_view(argument) == "-tag") {
        // Both the tag and the value must follow: with argc 5 and "-tag" at index 3, 3+2 reaches
        // argc and the usage is printed.
        if (i + 2 >= argc) {
          printUsage();
          return std::nullopt;
        }
        options.tagChanges.push_back({argv[i + 1], argv[i + 2]});
        i += 2;
        continue;
      }
      // Case is folded, so "-M" acts as "-m". A lone "-" has '\0' as its letter and is reported as
      // unknown.
      const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
      if (letter == 't' || letter == 's') {
        if (i + 1 >= argc) {
          printUsage();
          return std::nullopt;
        }
        // The syntax word is consumed here; a later -t or -s replaces an earlier one.
        const int syntax = syntaxOfWord(argv[++i]);
        if (syntax < 0) {
          std::printf(letter == 't' ? "Unknown transfer syntax specified for output file\n"
                                    : "Unknown transfer syntax specified for input_file\n");
          return std::nullopt;
        }
        if (letter == 't') {
          options.outputSyntax = syntax;
        } else {
          options.inputSyntax = syntax;
          // Only the input records that a syntax was given; the output syntax keeps its default
          // unless -t sets it.
          options.inputSyntaxGiven = true;
        }
      } else if (letter == 'm') {
        options.toPart10 = true;
      } else if (letter == 'f') {
        options.force = true;
      } else if (letter == 'p') {
        options.extractPixels = true;
      } else if (letter == 'x') {
        options.toXml = true;
      } else {
        util::reportUnknownOption("qv3conv", argument);
        printUsage();
        return std::nullopt;
      }
      continue;
    }
    // The first plain word is the input, and it must open now; the second is the output; any
    // further plain word is ignored without a message.
    if (!haveInput) {
      if (const int error = programs::inputFileError(argument); error != 0) {
        // A missing path or missing directory gets the "does not exist" text; any other error gets
        // "Unable to open".
        if (error == ENOENT || error == ENOTDIR) {
          std::printf("ERROR: Input file %s does not exist.\n", argument);
        } else {
          std::printf("ERROR: Unable to open input file: %s\n", argument);
        }
        programs::reportFileError("qv3conv", argument, error);
        return std::nullopt;
      }
      options.inputPath = argument;
      haveInput = true;
    } else if (!haveOutput) {
      options.outputPath = argument;
      haveOutput = true;
    }
  }
  // An output is only ever set after an input, so this one check covers both paths.
  if (!haveOutput) {
    std::printf("ERROR: number of files specified is incorrect\n");
    printUsage();
    return std::nullopt;
  }
  // A Part 10 file names its syntax by UID, and implicit VR big endian has
  // none: refused before anything is read or written.
  if (options.toPart10 && options.outputSyntax == kImplicitBigEndian) {
    std::printf(
        "ERROR: Implicit big endian has no transfer syntax UID, so no DICOM-3 file can be "
        "written in it; write a raw stream (without -m) or choose another syntax.\n");
    return std::nullopt;
  }
  // Tested only after every word is read, so a -f anywhere on the line allows the overwrite.
  if (!options.force && exists(options.outputPath)) {
    std::printf("ERROR: Output file %s already exists.\n", options.outputPath.c_str());
    programs::reportFileError("qv3conv", options.outputPath.c_str(),
                              "already exists (-f overwrites it)");
    return std::nullopt;
  }
  return options;
}

}  // namespace qv::qv3conv

// The command line of qv3file: words in any order, options matched on their
// first two characters ignoring case.
#include "file_options.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "command_line.h"
#include "file_tables.h"
#include "qv3util.h"
#include "standard_output.h"
#include "template_file.h"

namespace qv::qv3file {
namespace {

// The -f value is cut to this many characters for both base names: "longfilename" becomes
// "longfile".
constexpr std::size_t kBaseNameLength = 8;
// Number of the last pair, the highest the listing prints and the page prompt accepts.
constexpr int kLastPair = kPairCount - 1;
// A prompt follows pairs 15, 30, 45 and so on, and the last pair, so the first page shows 000 to
// 015.
constexpr int kPageLength = 15;
// Service names are padded to this width so the command names line up; a longer name gets no
// padding.
constexpr int kNameColumn = 33;

const char* const kUsageLines[] = {
    "Usage: qv3file <serv> <cmd> <num> [-g <file>] [-c <file>] [-f <file>]\n",
    "               [-l] [-q] [-v] [-t <syntax>][-m <file>]\n\n",
    "    <serv>    = Service name for message\n",
    "    <cmd>     = Command name for message\n",
    "    <num>     = Number of message files to generate\n",
    "    -g <file> = Optional generate config file for a service-command pair\n",
    "    -c <file> = Optional read in a config file\n",
    "    -f        = Optional change filename of the message file being generated\n",
    "    -l        = Optional list and select possible service-command pairs\n",
    "    -q        = Optional disable prompting for correct service-command pairs\n",
    "    -v        = Optional ignore conflicting conditional attributes in order to create a "
    "valid message\n",
    "    -t        = Optional specify transfer syntax of message, where\n",
    "                 <syntax> = 'il' for implicit little endian (default)\n",
    "                            'el' for explicit little endian\n",
    "                            'eb' for explicit big endian\n",
    "    -m <file> = Optional generate file in DICOM-3 file format\n\n",
};

const char* const kUsageTail[] = {
    "\n",
    "In order to generate color pixel data: \n",
    "\t(a) Use the -g option to create an ASCII template file.\n",
    "\t [e.g., qv3file STANDARD_MR C_STORE_RQ -g myoutfile] \n\n",
    "\t(b) In this ASCII file, manually modify default values for tags: \n",
    "\t\t(28,2) Samples Per Pixel -> 3 \n",
    "\t\t(28,4) Photometric Interpretation -> RGB \n",
    "\t\t(28,6) Planar -> 0 or 1 (1 for planes mode, 0 for interleaved).\n",
    "\t(c) Use the -c option to generate message.* file, the DICOM image.\n",
    "\t [e.g., qv3file  -c myoutfile 1 -m] \n",
    "To generate single-bit (MONOCHROME ONLY) pixel data \n",
    "(bit-packing of single bit pixels into a byte):\n",
    "\t(a) Use the -g option to create an ASCII template file.\n",
    "\t [e.g., qv3file STANDARD_SEC_CAPTURE C_STORE_RQ -g myoutfile] \n\n",
    "\t(b) In this ASCII file, manually modify default values for tags: \n",
    "\t\t(28,2) Samples Per Pixel -> 1 \n",
    "\t\t(28,4) Photometric Interpretation -> MONOCHROME2\n",
    "\t\t(28,6) Planar Configuration: DELETE this tag from ASCII template. \n",
    "\t\t(28,100) Bits Allocated-> 1 \n",
    "\t\t(28,101) Bits Stored-> 1 \n",
    "\t\t(28,102) High Bit -> 0 \n",
    "\t\t(28,103) Pixel Representation -> 0 \n",
    "\t NOTE: Assumed row, column dimensions should be that of \n",
    "\t the desired output file to be specified (i.e, 512x512 is good).\n\n",
    "\t(c) Modify the rest of Group 28 tags to reflect 8-bit data. \n",
    "\t(d) Use the -c option to generate file.* file, the DICOM image with media tags.\n",
    "\t [e.g., qv3file -c myoutfile 1 -m] \n",
};

void upperCase(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// False for an empty word; "12" is true, "-1" and "1a" are false, so signed or mixed words are not
// counts.
bool allDigits(const char* word) {
  if (*word == '\0') return false;
  for (const char* p = word; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Whole word ignoring case, so "/H" counts but "-hx" does not.
bool isHelpWord(const char* word) {
  for (const char* help : {"-h", "-?", "/h", "/?"})
    if (util::equalsIgnoringCase(word, help)) return true;
  return false;
}

// Only the first two characters count, ignoring case: "EL" and "elx" both give explicit little
// endian. An unknown word keeps the syntax set so far; "ib" is accepted though the usage does not
// list it.
int syntaxOfWord(const char* word, int current) {
  if (util::startsWithIgnoringCase(word, "il", 2)) return kImplicitLittle;
  if (util::startsWithIgnoringCase(word, "ib", 2)) return kImplicitBig;
  if (util::startsWithIgnoringCase(word, "el", 2)) return kExplicitLittle;
  if (util::startsWithIgnoringCase(word, "eb", 2)) return kExplicitBig;
  return current;
}

// "%.3d" prints 7 as 007; a 20-character service gets 13 blanks, so every command name starts 33
// characters after the start of its service name.
void printPair(int index) {
  const ServiceCommandPair& pair = kServiceCommandPairs[index];
  const char* service = kServiceUidTable[pair.service].service;
  const int length = static_cast<int>(std::strlen(service));
  std::printf("%.3d:  %s%*s%s\n", index, service, length < kNameColumn ? kNameColumn - length : 0,
              "", kCommandTable[pair.command].name);
}

// Reads the answer at a page end: -1 continue, -2 quit, or a pair number
// (a number past the list quits too).
int readPageAnswer(std::FILE* input) {
  // Any other character, such as a blank, is skipped. Digits are read up to the first non-digit,
  // which is consumed too; once the number passes kLastPair no more digits are added, so it cannot
  // overflow and the answer quits. "12\n" gives 12.
  for (;;) {
    const int c = std::fgetc(input);
    if (c == EOF || c == 'q' || c == 'Q') return -2;
    if (c == '\n') return -1;
    if (std::isdigit(c)) {
      long number = c - '0';
      int next;
      while ((next = std::fgetc(input)) != EOF && std::isdigit(next))
        if (number <= kLastPair) number = number * 10 + (next - '0');
      return number > kLastPair ? -2 : static_cast<int>(number);
    }
  }
}

// Always true; pairKnown holds what FindCommand found.
bool takePair(RunSettings& settings, int index) {
  const ServiceCommandPair& pair = kServiceCommandPairs[index];
  settings.service = kServiceUidTable[pair.service].service;
  settings.command = kCommandTable[pair.command].name;
  settings.pairKnown = FindCommand(settings.service, settings.command, &settings.commandCode);
  return true;
}

}  // namespace

void Usage() {
  for (const char* line : kUsageLines) std::fputs(line, stdout);
  // The example shows pair 9 of the table.
  const ServiceCommandPair& example = kServiceCommandPairs[9];
  std::printf("Example: qv3file %s %s 1 -t eb\n\n", kServiceUidTable[example.service].service,
              kCommandTable[example.command].name);
  for (const char* line : kUsageTail) std::fputs(line, stdout);
}

bool FindCommand(std::string& service, std::string& command, uint16_t* code) {
  // Both are uppercased in place, but only the command is looked up; the service is not checked.
  // On a match the command takes the table's spelling and *code is set; otherwise *code is left
  // alone.
  upperCase(service);
  upperCase(command);
  for (const CommandEntry& entry : kCommandTable) {
    if (util::equalsIgnoringCase(entry.name, command.c_str())) {
      command = entry.name;
      *code = entry.code;
      return true;
    }
  }
  return false;
}

bool SelectServiceCommand(RunSettings& settings, bool withPrompts, std::FILE* input) {
  std::printf("\n      Service Name:                    Command Name:\n");
  // Without prompts every pair is listed and false returned; with them, true only when a pair
  // number is entered.
  for (int i = 0; i <= kLastPair; ++i) {
    printPair(i);
    if (!withPrompts || !((i % kPageLength == 0 && i != 0) || i == kLastPair)) continue;
    std::printf(
        "\nPress <cr> to continue, <q>/<cr> to quit, or <###>/<cr> to select message type.\n");
    std::fflush(stdout);
    const int answer = readPageAnswer(input);
    if (answer == -2) return false;
    if (answer >= 0) return takePair(settings, answer);
  }
  return false;
}

ParseResult ParseArgs(int argc, char** argv, RunSettings& settings) {
  // Returned to stop: false with 1; the standard options' success returns false with 0.
  ParseResult stop{false, 1};
  if (argc < 2) {
    Usage();
    return stop;
  }
  bool countGiven = false;
  bool serviceGiven = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // Standard options and the help words are looked for only before the options end; a help word
    // prints the usage but still returns stop's 1.
    if (!optionsEnded) {
      switch (util::takeStandardOption(word, Usage)) {
        case util::StandardAction::ExitSuccess:
          return {false, 0};
        case util::StandardAction::OptionsEnded:
          optionsEnded = true;
          continue;
        case util::StandardAction::NotStandard:
          break;
      }
      if (isHelpWord(word)) {
        Usage();
        return stop;
      }
    }
    // Only the second character is looked at, ignoring case: "-list" acts as -l, "-M" as -m.
    if (!optionsEnded && word[0] == '-') {
      const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
      const bool takesValue = option == 'c' || option == 'g' || option == 't' || option == 'f';
      const char* value = nullptr;
      if (takesValue) {
        // A following word that starts with '-' counts as no value, so a value cannot begin with
        // '-'.
        if (i + 1 >= argc || argv[i + 1][0] == '-') {
          std::printf("\tNot enough arguments in command line.\n");
          util::reportMissingValue("qv3file", word);
          Usage();
          return stop;
        }
        value = argv[++i];
      }
      switch (option) {
        case 'l':
          settings.list = true;
          break;
        case 'q':
          settings.quiet = true;
          break;
        case 'v':
          settings.prune = true;
          break;
        case 'm':
          settings.part10 = true;
          // -m picks explicit little endian only until -t is seen: "-t eb -m" keeps big endian,
          // and "-m -t il" ends implicit.
          if (!settings.syntaxGiven) settings.syntax = kExplicitLittle;
          break;
        case 't':
          settings.syntaxGiven = true;
          settings.syntax = syntaxOfWord(value, settings.syntax);
          break;
        case 'f':
          settings.streamBase = std::string(value).substr(0, kBaseNameLength);
          settings.fileBase = settings.streamBase;
          break;
        case 'g':
          settings.writeTemplate = true;
          settings.templatePath = value;
          break;
        case 'c':
          // A config file that cannot be used stops here; a missing file or path part is reported
          // as not existing.
          if (const int error = programs::inputFileError(value); error != 0) {
            if (error == ENOENT || error == ENOTDIR) {
              std::printf("\tFile %s does not exist.\n", value);
            } else {
              std::printf("\tError: Invalid config file: %s\n", value);
            }
            programs::reportFileError("qv3file", value, error);
            return stop;
          }
          settings.readTemplate = true;
          settings.templatePath = value;
          // -c makes the count 1 only if no number came first; a number after -c still replaces
          // it.
          if (!countGiven) settings.count = 1;
          break;
        default:
          util::reportUnknownOption("qv3file", word);
          Usage();
          return stop;
      }
      continue;
    }
    // Any all-digit word is the count, wherever it stands, and the last one wins; 0 and a word
    // util::parseInteger refuses for the range 0 to 1000000 give the same error.
    if (allDigits(word)) {
      const std::optional<long> count = util::parseInteger(word, 0, 1000000);
      if (!count || *count < 1) {
        std::printf("\tError: Must select at least 1 image.\n");
        Usage();
        return stop;
      }
      settings.count = static_cast<int>(*count);
      countGiven = true;
      continue;
    }
    // The first other word is the service; each later one replaces the command and runs
    // FindCommand again, which also uppercases the service.
    if (!serviceGiven) {
      settings.service = word;
      serviceGiven = true;
      continue;
    }
    settings.command = word;
    settings.pairKnown = FindCommand(settings.service, settings.command, &settings.commandCode);
    // The error is not printed once -c has been seen, since the template's header is read after
    // the loop.
    if (!settings.pairKnown && !settings.readTemplate)
      std::printf("\tError: Invalid command:  %s.\n", word);
  }

  bool result = true;
  if (settings.readTemplate) result = TemplateHeaderReader(settings);
  // A count, -g or -c goes on: straight on when the pair is known or -q is given, unless -l asked
  // for the list; otherwise through the prompted list, which goes on only when a pair is chosen.
  if (countGiven || settings.writeTemplate || settings.readTemplate) {
    // The template header's result decides; without -c it is true.
    if (!settings.list && (settings.pairKnown || settings.quiet)) return {result, 1};
    return {SelectServiceCommand(settings, true), 1};
  }
  // Without a count or template only -l is allowed.
  if (!settings.list) {
    std::printf("\tError: Number of images must be specified.\n");
    return stop;
  }
  // -l alone lists every pair without prompts and stops with 1.
  SelectServiceCommand(settings, false);
  return stop;
}

}  // namespace qv::qv3file

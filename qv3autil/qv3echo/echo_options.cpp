// qv3echo's command line: -h, -c count, -r host, -l local title, -p port
// and the remote title, options matched exactly.
#include "echo_options.h"

#include <cstdio>
#include <cstring>

#include "command_line.h"

namespace qv::qv3echo {

namespace {

constexpr const char* kProgram = "qv3echo";
constexpr const char* kExampleHost = "dicom.example.org";
// Bounds handed to util::parseInteger for -c and -p; 65535 is the highest TCP port number.
constexpr long kMaximumCount = 1000000;
constexpr long kMaximumPort = 65535;

// Shown after every command-line error, and at the head of the help page.
void printUsage() {
  std::printf("\nUsage:   qv3echo [-h] [-c count] [-r remote_host]\n");
  std::printf("                   [-l local_app_title] [-p remote_port]\n");
  std::printf("                   remote_app_title\n\n");
}

void printHelp() {
  printUsage();
  std::printf("where [options] are:\n\n");
  std::printf("-h                   Print this help page.\n\n");
  std::printf("-c count             Integer number specifying the number of\n");
  std::printf("                     echos to send to the remote host.  If -c\n");
  std::printf("                     is not specified, one echo will be\n");
  std::printf("                     performed\n\n");
  std::printf("-r remote_host       Host name of the remote computer  If -r\n");
  std::printf("                     is not specified, the default value for\n");
  std::printf("                     remote_host is configured in the Appli-\n");
  std::printf("                     cation Profile.\n\n");
  std::printf("-l local_app_title   Application title of this program.  If\n");
  std::printf("                     -l is not specified, the default value\n");
  std::printf("                     for local_app_title is TARN_ECHO_SCU\n\n");
  std::printf("-p remote_port       Port number the remote computer is\n");
  std::printf("                     listening on.  If -p is not specified,\n");
  std::printf("                     the default value for remote_port is\n");
  std::printf("                     configured in the Application Profile.\n\n");
  std::printf("Example: qv3echo -c 25 -r %s -p 1234 STORE_PROVIDER\n", kExampleHost);
  std::printf("This command will send 25 C_ECHO requests to STORE_PROVIDER\n");
  std::printf("who is on the remote host \"%s\" and is listening on port\n", kExampleHost);
  std::printf("1234.\n\n");
}

// Matched whole and with case, so "-c5" or "-C" is not a value option and ends parsing as an
// unknown option.
bool isValueOption(const char* argument) {
  for (const char* option : {"-c", "-r", "-l", "-p"}) {
    if (std::strcmp(argument, option) == 0) return true;
  }
  return false;
}

// Stores one option's value; false for a value the option cannot take.
bool storeValue(EchoOptions& options, const char* option, const char* value) {
  // Only reached for the four names isValueOption accepts, so the last branch is -l; -r and -l
  // take any text, even an empty one. The int casts cannot overflow, as the ranges end at 1000000
  // and 65535.
  if (std::strcmp(option, "-c") == 0) {
    const std::optional<long> count = util::parseInteger(value, 1, kMaximumCount);
    if (!count) return false;
    options.count = static_cast<int>(*count);
  } else if (std::strcmp(option, "-p") == 0) {
    const std::optional<long> port = util::parseInteger(value, 1, kMaximumPort);
    if (!port) return false;
    options.remotePort = static_cast<int>(*port);
  } else if (std::strcmp(option, "-r") == 0) {
    options.remoteHost = value;
  } else {
    options.localTitle = value;
  }
  return true;
}

}  // namespace

// The status starts as kBadCommandLine, so every early return below reports a bad command line
// unless it sets 0 itself.
std::optional<EchoOptions> parseArguments(int argc, char** argv, int* exitStatus) {
  *exitStatus = kBadCommandLine;
  if (argc < 2) {
    std::printf("qv3echo: Not enough arguments.\n");
    printUsage();
    return std::nullopt;
  }
  EchoOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Once takeStandardOption has reported the options ended, every later argument, even one
    // starting with '-', is taken as the remote title.
    if (!optionsEnded && argument[0] == '-') {
      const util::StandardAction standard = util::takeStandardOption(argument, printHelp);
      if (standard == util::StandardAction::ExitSuccess) {
        *exitStatus = 0;
        return std::nullopt;
      }
      if (standard == util::StandardAction::OptionsEnded) {
        optionsEnded = true;
        continue;
      }
      // Checked after the standard options, so -h exits with 0 just as takeStandardOption's
      // success does.
      if (std::strcmp(argument, "-h") == 0) {
        printHelp();
        *exitStatus = 0;
        return std::nullopt;
      }
      if (!isValueOption(argument)) {
        util::reportUnknownOption(kProgram, argument);
        std::printf("Unknown option.\n");
        printUsage();
        return std::nullopt;
      }
      // A value option as the last word has nothing to take.
      if (i + 1 >= argc) {
        util::reportMissingValue(kProgram, argument);
        printUsage();
        return std::nullopt;
      }
      // The next word is taken as the value whatever it is: "-l -c" sets the local title to "-c".
      const char* value = argv[++i];
      if (!storeValue(options, argument, value)) {
        util::reportInvalidValue(kProgram, argument, value);
        printUsage();
        return std::nullopt;
      }
      continue;
    }
    options.remoteTitle = argument;  // the last one counts
  }
  // Empty when no plain word was given, or when the last one was an empty string, which does not
  // start with '-' and so is taken as the title.
  if (options.remoteTitle.empty()) {
    std::printf("qv3echo: Not enough arguments.\n");
    printUsage();
    return std::nullopt;
  }
  return options;
}

}  // namespace qv::qv3echo

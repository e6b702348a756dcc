// cfgsource: reads the configuration as start-up would (tarn.ini and the
// profile, services and applications files it names) and writes it as C
// source whose QV_Config_Values hands it to QV_Library_Initialization.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "config_source_writer.h"
#include "helpers.h"
#include "qv3util.h"
#include "replacement_file.h"
#include "standard_output.h"

namespace {

constexpr const char* kDefaultOutput = "qv3cfg.c";

const char* programPath = "cfgsource";  // argv[0], for the usage text

void printUsage() {
  char name[256] = "";
  if (!QVI_SplitPath(programPath, nullptr, nullptr, name, nullptr)) name[0] = '\0';
  std::printf("\nUsage: \t%s [<output file>]\n", name);
  std::printf("\t <output file> is name of output file (Def: %s)\n", kDefaultOutput);
  std::printf("\nNOTE: Input files are specified in the tarn.ini file\n");
  std::printf("      <output file> begins with a letter; it replaces an earlier file of\n");
  std::printf("      that name only once it is complete\n");
  std::printf("      The log file tarn.ini names starts anew at each run\n");
}

// The one line on standard error that names the file and the reason.
void reportFileError(const std::string& file, int error) {
  std::fflush(stdout);
  std::fprintf(stderr, "cfgsource: %s: %s\n", file.c_str(), std::strerror(error));
}

void printAborted(const char* what, const std::string& file, int error) {
  std::printf("\n%s \"%s\"\n", what, file.c_str());
  std::printf("\t%s\n", std::strerror(error));
  std::printf("Program aborted\n");
}

bool isHelpWord(const char* argument) {
  return qv::util::equalsIgnoringCase(argument, "h") ||
         qv::util::equalsIgnoringCase(argument, "help");
}

// The output file name, or the exit status when the command line ends the
// program.
bool outputFileOf(int argc, char** argv, std::string* output, int* exitStatus) {
  int first = 1;
  if (argc > 1) {
    const qv::util::StandardAction standard = qv::util::takeStandardOption(argv[1], printUsage);
    if (standard == qv::util::StandardAction::ExitSuccess) {
      *exitStatus = 0;
      return false;
    }
    if (standard == qv::util::StandardAction::OptionsEnded) first = 2;
  }
  *exitStatus = 1;
  const int count = argc - first;
  if (count > 1) {
    printUsage();
    return false;
  }
  if (count == 0) {
    *output = kDefaultOutput;
    return true;
  }
  const char* argument = argv[first];
  if (first == 1 &&
      (!std::isalpha(static_cast<unsigned char>(argument[0])) || isHelpWord(argument))) {
    if (argument[0] == '-' && argument[1] != '\0')
      qv::util::reportUnknownOption("cfgsource", argument);
    printUsage();
    return false;
  }
  *output = argument;
  return true;
}

int run(int argc, char** argv) {
  std::printf("\nTarn DICOM Configuration Source Generator, Version %s\n", QVI_VersionText());
  if (argc > 0) programPath = argv[0];
  std::string output;
  int exitStatus = 1;
  if (!outputFileOf(argc, argv, &output, &exitStatus)) return exitStatus;

  // The configuration is read before the output is touched: a run that
  // cannot read it leaves an earlier output as it was.
  QVI_InitState();
  auto config = std::make_unique<ConfigStructure>();
  if (QVI_LoadConfiguration(config.get()) != 1) {
    PrintStartupErrors("cfgsource");
    std::printf("Unable to process input files: check log file\n");
    std::printf("Program aborted\n");
    return 1;
  }
  // Written beside the output and renamed over it once complete.
  qv::dictionary_tools::ReplacementFile out;
  if (!out.open(output, "w")) {
    const int error = errno;
    printAborted("Unable to open output file", output, error);
    reportFileError(output, error);
    return 1;
  }
  qv::cfgsource::writeConfigurationSource(out.file(), *config);
  if (out.commit() != qv::dictionary_tools::ReplacementFile::Commit::Done) {
    const int error = errno != 0 ? errno : EIO;
    printAborted("Unable to write output file", output, error);
    reportFileError(output, error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("cfgsource", run(argc, argv));
}

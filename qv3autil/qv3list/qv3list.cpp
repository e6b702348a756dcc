// qv3list: prints the attributes of DICOM objects stored in files, Part 10
// files and raw message streams, one after the other.
#include <cstdio>

#include "command_line.h"
#include "helpers.h"
#include "list_file.h"
#include "list_options.h"
#include "qv3util.h"
#include "standard_output.h"

namespace {

using qv::qv3list::ListOptions;

constexpr const char* kSyntaxWarnings[] = {
    nullptr, "Warning: %s seems to be in implicit little endian syntax\n",
    "Warning: %s seems to be in implicit big endian syntax\n",
    "Warning: %s seems to be in explicit little endian syntax\n",
    "Warning: %s seems to be in explicit big endian syntax\n"};

// Part 10 file or raw stream: with -m every file is read as a Part 10 file,
// otherwise each file is judged on its own.
void decideFormat(ListOptions& options, const char* name) {
  const bool part10 = CheckMediaFile(name) == 1;
  if (options.mediaFormat && !part10) {
    if (options.mediaForced)
      std::printf("Warning: %s does not seem to be a media file\n", name);
    else
      options.mediaFormat = false;
  } else if (!options.mediaFormat && part10) {
    options.mediaFormat = true;
  }
}

// The syntax of a raw stream: the probe's, unless -t gave one.
void decideSyntax(ListOptions& options, const char* name) {
  const int guess = ProbeStreamSyntax(name);
  if (guess == kSyntaxUnknown) {
    std::printf("cannot determine transfer syntax of %s, defaulting to implicit little endian\n",
                name);
    if (!options.syntaxGiven) options.syntax = IMPLICIT_LITTLE_ENDIAN;
    return;
  }
  const int probed = TransferSyntaxOfGuess(guess);
  if (!options.syntaxGiven)
    options.syntax = probed;
  else if (probed != options.syntax)
    std::printf(kSyntaxWarnings[guess], name);
}

// Standard output is checked once, where main ends.
int finish(int status) {
  return status;
}

}  // namespace

static int run(int argc, char** argv) {
  std::printf("QV3List: DICOM Message Display Utility, Version %s\n", QVI_VersionText());
  int exitStatus = 1;
  std::optional<ListOptions> parsed = qv::qv3list::parseArguments(argc, argv, &exitStatus);
  if (!parsed) return finish(exitStatus);
  ListOptions& options = *parsed;

  int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to initialize library", status);
    PrintStartupErrors("qv3list");
    return finish(1);
  }
  int applicationId = -1;
  status = QV_Register_Application(&applicationId, "qv3list");
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to register application \"qv3list\" with toolkit", status);
    return finish(1);
  }

  bool readFailed = false;
  for (const std::string& file : options.files) {
    decideFormat(options, file.c_str());
    if (!options.mediaFormat) decideSyntax(options, file.c_str());
    const qv::qv3list::ListResult result = options.mediaFormat
                                               ? qv::qv3list::listPart10File(applicationId, file)
                                               : qv::qv3list::listRawStream(file, options.syntax);
    if (result.fatal) {
      QV_Release_Application(&applicationId);
      return finish(1);
    }
    if (result.status != QV_NORMAL_COMPLETION) {
      PrintError("Unable to read file from media", result.status);
      return finish(1);
    }
    readFailed = readFailed || result.readFailed;
  }
  QV_Release_Application(&applicationId);
  return finish(readFailed ? 1 : 0);
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3list", run(argc, argv));
}

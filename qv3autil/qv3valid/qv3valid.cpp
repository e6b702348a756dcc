// qv3valid: validates raw message streams and Part 10 files against the
// message information of one service-command pair and prints, per file,
// the problems found.
#include <cstdio>
#include <string>

#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"
#include "valid_load.h"
#include "valid_options.h"
#include "valid_report.h"

namespace {

using qv::qv3valid::ValidOptions;

// Indexed by the probe's guess and printed with the file name.
constexpr const char* kSyntaxWarnings[] = {
    nullptr, "    Warning: %s seems to be in implicit little endian syntax\n",
    "    Warning: %s seems to be in implicit big endian syntax\n",
    "    Warning: %s seems to be in explicit little  endian syntax\n",
    "    Warning: %s seems to be in explicit big endian syntax\n"};

// The syntax of one raw stream: the probe's, unless -t gave one.
int streamSyntax(const ValidOptions& options, const std::string& path) {
  const int guess = ProbeStreamSyntax(path.c_str());
  if (guess == kSyntaxUnknown) {
    std::printf(
        "    Warning: cannot determine transfer syntax of %s, defaulting to implicit little "
        "endian\n",
        path.c_str());
    // An unknown guess still lets -t win; otherwise the stream is read as implicit little endian.
    // The warning prints either way.
    return options.syntaxGiven ? options.syntax : IMPLICIT_LITTLE_ENDIAN;
  }
  const int probed = TransferSyntaxOfGuess(guess);
  // Without -t the probed syntax is used as it is.
  if (!options.syntaxGiven) return probed;
  // A mismatch with -t only warns; the -t syntax is kept.
  if (probed != options.syntax) std::printf(kSyntaxWarnings[guess], path.c_str());
  return options.syntax;
}

// Standard output is checked once, where main ends.
int finish(int status) {
  // Returns the status unchanged; exitStatusAfterOutput in main does the standard output check.
  return status;
}

}  // namespace

static int run(int argc, char** argv) {
  std::printf("%s\n", std::string(63, '=').c_str());
  std::printf("QV3Valid: Message Validation Utility, Version %s\n", QVI_VersionText());
  int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to initialize library", status);
    PrintStartupErrors("qv3valid");
    return finish(1);
  }
  int exitStatus = 1;
  const std::optional<ValidOptions> parsed = qv::qv3valid::parseArguments(argc, argv, &exitStatus);
  if (!parsed) return finish(exitStatus);
  const ValidOptions& options = *parsed;

  int applicationId = -1;
  status = QV_Register_Application(&applicationId, "qv3valid");
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to register application \"qv3valid\"", status);
    return finish(1);
  }
  bool allValidated = true;
  for (const std::string& path : options.files) {
    qv::qv3valid::LoadedObject loaded;
    // CheckMediaFile decides each file on its own, and streamSyntax runs only for raw streams, so
    // Part 10 files never print syntax warnings.
    status = CheckMediaFile(path.c_str()) == 1
                 ? qv::qv3valid::loadPart10File(options, applicationId, path, &loaded)
                 : qv::qv3valid::loadRawStream(options, path, streamSyntax(options, path), &loaded);
    // A load failure ends the whole run; the loader has already freed the object, and only the
    // application is released here.
    if (status != QV_NORMAL_COMPLETION) {
      const std::string text = "Unable to validate file " + path;
      PrintError(text.c_str(), status);
      QV_Release_Application(&applicationId);
      return finish(1);
    }
    // validateAndReport is evaluated before the &&, so every file is still validated after an
    // earlier one failed.
    allValidated = qv::qv3valid::validateAndReport(path, loaded, options.level) && allValidated;
    // Each object is freed before the next file is loaded.
    qv::qv3valid::freeLoaded(&loaded);
  }
  QV_Release_Application(&applicationId);
  return finish(allValidated ? 0 : 1);
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3valid", run(argc, argv));
}

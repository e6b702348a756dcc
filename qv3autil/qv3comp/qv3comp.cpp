// qv3comp: compares two DICOM objects, each a Part 10 file or a raw stream,
// attribute by attribute, and prints what only one holds or what differs.
#include <cstdio>

#include "comp_modes.h"
#include "comp_options.h"
#include "comparer.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace {

using qv::qv3comp::CompOptions;

// The warning for each probe result, indexed by the guess itself. It is printed only when a syntax
// the user gave disagrees with the probed one; the first entry holds no text.
constexpr const char* kSyntaxWarnings[] = {
    nullptr, "Warning: %s seems to be in implicit little endian syntax\n",
    "Warning: %s seems to be in implicit big endian syntax\n",
    "Warning: %s seems to be in explicit little endian syntax\n",
    "Warning: %s seems to be in explicit big endian syntax\n"};

// An explicit media choice for a side is kept and is only warned about when the file does not look
// like a Part 10 file; otherwise the check alone decides.
void decideMedia(CompOptions& options, int side) {
  const char* path = options.files[side].c_str();
  const bool part10 = CheckMediaFile(path) == 1;
  if (options.explicitMedia[side]) {
    if (!part10) std::printf("Warning: %s does not seem to be a media file\n", path);
    return;
  }
  options.media[side] = part10;
}

// An unknown guess leaves options.syntax unchanged. A probed syntax fills in only a side with no
// given syntax. A given syntax is never replaced, only warned about when it differs.
void decideSyntax(CompOptions& options, int side) {
  const char* path = options.files[side].c_str();
  const int guess = ProbeStreamSyntax(path);
  if (guess == kSyntaxUnknown) {
    std::printf("cannot determine transfer syntax of %s, defaulting to implicit little endian\n",
                path);
    return;
  }
  const int probed = TransferSyntaxOfGuess(guess);
  if (!options.syntaxGiven[side])
    options.syntax[side] = probed;
  else if (probed != options.syntax[side])
    std::printf(kSyntaxWarnings[guess], path);
}

// Picks the message from the two media flags as decideMedia left them, first side first.
const char* modeErrorText(const CompOptions& options) {
  if (options.media[0])
    return options.media[1] ? "Error comparing media and media files.\n"
                            : "Error comparing media and stream files.\n";
  return options.media[1] ? "Error comparing stream and media files.\n"
                          : "Error comparing stream and stream files.\n";
}

// Standard output is checked once, where main ends.
int finish(int status) {
  return status;
}

}  // namespace

// Library initialization and registration must succeed before any file is looked at. Each failure
// exits with 1, and every return passes through finish.
static int run(int argc, char** argv) {
  std::printf("QV3Comp: DICOM Message File Comparison Utility, Version %s\n", QVI_VersionText());
  int exitStatus = 1;
  std::optional<CompOptions> parsed = qv::qv3comp::parseArguments(argc, argv, &exitStatus);
  if (!parsed) return finish(exitStatus);
  CompOptions& options = *parsed;

  int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to initialize library", status);
    PrintStartupErrors("qv3comp");
    return finish(1);
  }
  int applicationId = -1;
  status = QV_Register_Application(&applicationId, "qv3comp");
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to register \"qv3comp\"", status);
    return finish(1);
  }
  // The media decision comes first because only a side that is not a Part 10 file has its stream
  // syntax probed.
  for (int side = 0; side < 2; ++side) {
    decideMedia(options, side);
    if (!options.media[side]) decideSyntax(options, side);
  }
  int result = qv::qv3comp::kCompareError;
  try {
    result = qv::qv3comp::compareInputs(options, applicationId);
  } catch (const qv::qv3comp::ComparisonAborted&) {
    return finish(1);
  }
  if (result == qv::qv3comp::kCompareEqual) {
    std::printf("File comparison finished.\n\n");
    return finish(0);
  }
  if (result == qv::qv3comp::kCompareDifferent) {
    std::printf("Files are different.\n");
    return finish(1);
  }
  // Any result other than equal or different is reported by the kind of the two inputs.
  std::printf("%s", modeErrorText(options));
  return finish(1);
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3comp", run(argc, argv));
}

// qv3conv: reads one DICOM object from a disk file and writes it again as a
// raw stream or a Part 10 file in another transfer syntax, in the toolkit's
// XML format, or as its bare pixel data; "-tag" replaces values on the way.
#include <cstdio>
#include <string>

#include "conv_options.h"
#include "conv_work.h"
#include "helpers.h"
#include "qv3util.h"
#include "standard_output.h"

namespace {

using qv::qv3conv::ConvOptions;

// Standard output is checked once, where main ends.
int finish(int status) {
  return status;
}

// The raw stream's syntax as its first element suggests, unless "-s" gave it.
void detectStreamSyntax(ConvOptions& options) {
  const int guess = ProbeStreamSyntax(options.inputPath.c_str());
  const int syntax = TransferSyntaxOfGuess(guess);
  if (syntax < 0) {
    std::printf("cannot determine transfer syntax of %s, defaulting to implicit little endian\n",
                options.inputPath.c_str());
    options.inputSyntax = IMPLICIT_LITTLE_ENDIAN;
    return;
  }
  options.inputSyntax = syntax;
}

// The work the options ask for; false after its failure line.
bool runWork(int applicationId, ConvOptions& options) {
  using namespace qv::qv3conv;
  if (options.extractPixels) {
    if (ExtractPixelData(applicationId, options)) return true;
    std::printf("ERROR: Unable to write pixel data to file.\n");
    return false;
  }
  bool converted = true;
  if (options.toPart10) {
    converted = options.inputIsPart10 ? ConvertMediaToMedia(applicationId, options)
                                      : ConvertStreamToMedia(options);
  } else if (options.inputIsPart10 && options.toXml) {
    converted = ConvertMediaToXml(applicationId, options);
  } else if (options.inputIsPart10) {
    converted = ConvertMediaToStream(applicationId, options);
  } else if (options.force || options.inputSyntax != options.outputSyntax) {
    converted = ConvertStreamToStream(options);
  } else {
    std::printf("Stream to Stream: File is already in that format\n");
  }
  if (!converted) std::printf("ERROR: Unable to successfully convert file.\n");
  return converted;
}

}  // namespace

static int run(int argc, char** argv) {
  std::printf("QV3Conv: DICOM Message File Conversion Utility, Version %s\n", QVI_VersionText());
  int exitStatus = 1;
  std::optional<ConvOptions> parsed = qv::qv3conv::parseOptions(argc, argv, &exitStatus);
  if (!parsed) {
    if (exitStatus != 0) std::printf("\n");
    return finish(exitStatus);
  }
  ConvOptions& options = *parsed;

  int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to initialize library", status);
    PrintStartupErrors("qv3conv");
    return finish(1);
  }
  status = QV_Set_Bool_Config_Value(UPDATE_GROUP_0028_ON_DUPLICATE, 1);
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to set boolean config option to update group 0028 elements", status);
    return finish(1);
  }
  int applicationId = -1;
  status = QV_Register_Application(&applicationId, "qv3conv");
  if (status != QV_NORMAL_COMPLETION) {
    PrintError("Unable to register \"qv3conv\"", status);
    return finish(1);
  }

  options.inputIsPart10 = CheckMediaFile(options.inputPath.c_str()) == 1;
  if (!options.inputIsPart10 && !options.inputSyntaxGiven) detectStreamSyntax(options);
  if (!runWork(applicationId, options)) return finish(1);

  QV_Release_Application(&applicationId);
  QV_Library_Release();
  std::printf("File conversion finished.\n\n");
  return finish(0);
}

int main(int argc, char** argv) {
  return qv::programs::exitStatusAfterOutput("qv3conv", run(argc, argv));
}

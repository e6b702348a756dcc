// qv3conv's command line: two file names and the options of the converter,
// in any order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::qv3conv {

// A "-tag" option: the tag text and the value text as typed.
struct TagChange {
  std::string tag;
  std::string value;
};

struct ConvOptions {
  std::string inputPath;
  std::string outputPath;
  bool inputIsPart10 = false;
  bool toPart10 = false;
  bool force = false;
  bool extractPixels = false;
  bool toXml = false;
  int outputSyntax = 100;
  int inputSyntax = 100;
  bool inputSyntaxGiven = false;
  std::vector<TagChange> tagChanges;
};

void printUsage();

// The options, or none after the failure was printed; *exitStatus is then
// the program's status (0 after --help or --version).
std::optional<ConvOptions> parseOptions(int argc, char** argv, int* exitStatus);

}  // namespace qv::qv3conv

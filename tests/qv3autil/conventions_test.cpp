// The command-line conventions every utility keeps: --help and --version
// exit 0, an unknown option and an option without its value are named on
// standard error with the utility's bad-command-line status.  Later
// utilities add their rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "utility_support.h"

namespace {

struct ConventionCase {
  const char* name;
  const char* utility;
  std::vector<std::string> arguments;
  int exitCode;
  const char* output;  // appears in standard output ("" for none required)
  const char* errors;  // standard error, exactly
  friend void PrintTo(const ConventionCase& c, std::ostream* os) { *os << c.name; }
};

class Conventions : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(Conventions, Hold) {
  const ConventionCase& c = GetParam();
  if (!std::filesystem::exists(qv::test::utilityPath(c.utility)))
    GTEST_SKIP() << c.utility << " is not built in this build";
  qv::test::TempFolder folder;
  const qv::test::ProgramRun run = qv::test::runUtility(folder.path(), c.utility, c.arguments);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
  EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Utilities, Conventions,
    ::testing::Values(
        ConventionCase{"Qv3listHelp", "qv3list", {"--help"}, 0, "Usage: qv3list <filename>", ""},
        ConventionCase{"Qv3listVersion",
                       "qv3list",
                       {"--version"},
                       0,
                       "QV3List: DICOM Message Display Utility, Version 5.11.0\n",
                       ""},
        ConventionCase{"Qv3listUnknownOption",
                       "qv3list",
                       {"-x", "a.dcm"},
                       1,
                       "",
                       "qv3list: unknown option '-x'\n"},
        ConventionCase{"Qv3listMissingValue",
                       "qv3list",
                       {"a.dcm", "-t"},
                       1,
                       "",
                       "qv3list: option '-t' needs a value\n"},
        ConventionCase{"CfgsourceHelp", "cfgsource", {"--help"}, 0, "Usage: \tcfgsource", ""},
        ConventionCase{"CfgsourceVersion",
                       "cfgsource",
                       {"--version"},
                       0,
                       "Tarn DICOM Configuration Source Generator, Version 5.11.0\n",
                       ""},
        ConventionCase{"CfgsourceUnknownOption",
                       "cfgsource",
                       {"-x"},
                       1,
                       "Usage: \tcfgsource",
                       "cfgsource: unknown option '-x'\n"},
        ConventionCase{"Qv3echoHelp", "qv3echo", {"--help"}, 0, "where [options] are:", ""},
        ConventionCase{"Qv3echoVersion",
                       "qv3echo",
                       {"--version"},
                       0,
                       "Tarn DICOM Echo Check Facility, Version 5.11.0\n",
                       ""},
        ConventionCase{"Qv3echoUnknownOption",
                       "qv3echo",
                       {"-x", "PEER"},
                       255,
                       "Unknown option.\n",
                       "qv3echo: unknown option '-x'\n"},
        ConventionCase{"Qv3echoMissingValue",
                       "qv3echo",
                       {"PEER", "-c"},
                       255,
                       "",
                       "qv3echo: option '-c' needs a value\n"},
        ConventionCase{"Qv3fileHelp", "qv3file", {"--help"}, 0, "Usage: qv3file <serv>", ""},
        ConventionCase{"Qv3fileVersion",
                       "qv3file",
                       {"--version"},
                       0,
                       "QV3File: Message File Creation Utility, Version 5.11.0\n",
                       ""},
        ConventionCase{"Qv3fileUnknownOption",
                       "qv3file",
                       {"STANDARD_CT", "C_STORE_RQ", "1", "-x"},
                       1,
                       "Usage: qv3file",
                       "qv3file: unknown option '-x'\n"},
        ConventionCase{"Qv3fileMissingValue",
                       "qv3file",
                       {"STANDARD_CT", "C_STORE_RQ", "1", "-f"},
                       1,
                       "Not enough arguments in command line.",
                       "qv3file: option '-f' needs a value\n"},
        ConventionCase{
            "Qv3validHelp", "qv3valid", {"--help"}, 0, "Usage: qv3valid <filenames]>", ""},
        ConventionCase{"Qv3validVersion",
                       "qv3valid",
                       {"--version"},
                       0,
                       "QV3Valid: Message Validation Utility, Version 5.11.0\n",
                       ""},
        ConventionCase{"Qv3validUnknownOption",
                       "qv3valid",
                       {"a.dcm", "-x"},
                       1,
                       "",
                       "qv3valid: unknown option '-x'\n"},
        ConventionCase{"Qv3validMissingValue",
                       "qv3valid",
                       {"a.dcm", "-t"},
                       1,
                       "    Error: Not enough arguments in command line.\n",
                       "qv3valid: option '-t' needs a value\n"},
        ConventionCase{"Qv3compHelp", "qv3comp", {"--help"}, 0, "Usage: qv3comp [-t1", ""},
        ConventionCase{"Qv3compVersion",
                       "qv3comp",
                       {"--version"},
                       0,
                       "QV3Comp: DICOM Message File Comparison Utility, Version 5.11.0\n",
                       ""},
        ConventionCase{"Qv3compUnknownOption",
                       "qv3comp",
                       {"-x", "a.dcm", "b.dcm"},
                       1,
                       "Usage: qv3comp",
                       "qv3comp: unknown option '-x'\n"},
        ConventionCase{"Qv3compMissingValue",
                       "qv3comp",
                       {"-o", "-t1"},
                       1,
                       "Usage: qv3comp",
                       "qv3comp: option '-t1' needs a value\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

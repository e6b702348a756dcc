// The command-line conventions every program keeps: --help and --version
// exit 0, an unknown option and an option without its value are named on
// standard error with the utility's bad-command-line status.  The data-file
// tools (qv3adb) keep --help and --version.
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
  // Checked with find, so an empty string always matches.
  const char* output;               // appears in standard output ("" for none required)
  // Compared exactly, so "" requires standard error to stay empty.
  const char* errors;               // standard error, exactly
  // The program is looked up at QV_BINARY_DIR/<folder>/<utility>/<utility>; the qv3adb tools set
  // this field.
  const char* folder = "qv3autil";  // of the build, where the program's own folder lies
  // Makes gtest print a case by its name rather than dumping the struct's bytes.
  friend void PrintTo(const ConventionCase& c, std::ostream* os) { *os << c.name; }
};

class Conventions : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(Conventions, Hold) {
  const ConventionCase& c = GetParam();
  const std::string program =
      std::string(QV_BINARY_DIR) + "/" + c.folder + "/" + c.utility + "/" + c.utility;
  // A missing program fails the case instead of skipping it.
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: every program is built";
  qv::test::TempFolder folder;
  qv::test::RunSettings settings;
  // Points start-up at the built configuration, so a failure here comes from option handling and
  // not from a missing tarn.ini.
  settings.environment = {{"TARN_INI", qv::test::builtTarnIni()}};
  const qv::test::ProgramRun run =
      qv::test::runProgram(folder.path(), program, c.arguments, settings);
  // Both streams are printed, since a wrong exit code is often explained on either one.
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
  EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, c.errors);
}

// The lambda turns each case's name into the test name, so names must be unique and use only
// letters, digits and underscores. qv3echo reports a bad command line with 255 where the others
// use 1. Where a file argument comes before a bad option (qv3list, qv3valid), the file's error is
// expected first on standard error, then the option's.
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
                       "qv3list: a.dcm: No such file or directory\n"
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
                       "qv3valid: a.dcm: No such file or directory\n"
                       "qv3valid: unknown option '-x'\n"},
        ConventionCase{"Qv3validMissingValue",
                       "qv3valid",
                       {"a.dcm", "-t"},
                       1,
                       "    Error: Not enough arguments in command line.\n",
                       "qv3valid: a.dcm: No such file or directory\n"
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
                       "qv3comp: option '-t1' needs a value\n"},
        ConventionCase{"Qv3convHelp", "qv3conv", {"--help"}, 0, "Usage: qv3conv input_file", ""},
        ConventionCase{"Qv3convVersion",
                       "qv3conv",
                       {"--version"},
                       0,
                       "QV3Conv: DICOM Message File Conversion Utility, Version 5.11.0\n",
                       ""},
        ConventionCase{
            "Qv3dictHelp", "qv3dict", {"--help"}, 0, "Usage:\n        qv3dict <dict", "", "qv3adb"},
        ConventionCase{"Qv3dictVersion",
                       "qv3dict",
                       {"--version"},
                       0,
                       "qv3dict - Generate Tarn DICOM Binary Dictionary File\nVersion 5.11.0\n",
                       "",
                       "qv3adb"},
        ConventionCase{
            "Qv3infoHelp", "qv3info", {"--help"}, 0, "Usage:\n        qv3info <info", "", "qv3adb"},
        ConventionCase{"Qv3infoVersion",
                       "qv3info",
                       {"--version"},
                       0,
                       "Tarn DICOM Binary Message Object Files\nVersion 5.11.0\n",
                       "",
                       "qv3adb"},
        ConventionCase{
            "Qv3dcombHelp", "qv3dcomb", {"--help"}, 0, "    qv3dcomb <dictionary", "", "qv3adb"},
        ConventionCase{"Qv3dcombVersion",
                       "qv3dcomb",
                       {"--version"},
                       0,
                       "qv3dcomb - Tarn DICOM Dictionary Combine utility\nVersion ",
                       "",
                       "qv3adb"},
        ConventionCase{
            "Qv3icombHelp", "qv3icomb", {"--help"}, 0, "  qv3icomb <quorra.srv>", "", "qv3adb"},
        ConventionCase{"Qv3icombVersion",
                       "qv3icomb",
                       {"--version"},
                       0,
                       "and quorra.srv Combine utility\nVersion 5.11.0\n",
                       "",
                       "qv3adb"}),
    [](const auto& info) { return std::string(info.param.name); });

// A start-up that fails names the reason the library logged on standard
// error, since the log file lies elsewhere (or, without a configuration,
// does not exist): here tarn.ini cannot be found.
struct StartupCase {
  // A utility and arguments that get it far enough to start the library.
  const char* utility;
  std::vector<std::string> arguments;
  // Prints the case by utility name in gtest messages.
  friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.utility; }
};

class StartupFailure : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailure, NamesTheLoggedReasonOnStandardError) {
  const StartupCase& c = GetParam();
  qv::test::TempFolder folder;
  qv::test::RunSettings settings;
  // The "missing" folder is never created, so tarn.ini cannot be found at start-up.
  settings.environment = {{"TARN_INI", folder.path() + "/missing/tarn.ini"}};
  const qv::test::ProgramRun run =
      qv::test::runProgram(folder.path(), qv::test::utilityPath(c.utility), c.arguments, settings);
  // Any nonzero exit passes, since the utilities use different failure codes.
  EXPECT_NE(run.exitCode, 0) << run.output << run.errors;
  // The logged reason must appear on standard error, prefixed with the utility's name.
  EXPECT_NE(run.errors.find(std::string(c.utility) + ": Unable to access Tarn Ini file.\n"),
            std::string::npos)
      << run.output << run.errors;
}

// Path of a sample DICOM file from pydicom's test data, giving the utilities that read input a
// real file, so the failure comes from start-up.
const std::string kSample = qv::test::pydicomFile("CT_small.dcm");

// One row per utility; each row's arguments are a command line that the utility accepts, so that
// it goes on to start the library.
INSTANTIATE_TEST_SUITE_P(
    Utilities, StartupFailure,
    ::testing::Values(StartupCase{"qv3list", {kSample}},
                      StartupCase{"qv3valid", {"x.dcm", "-s", "STANDARD_CT", "-c", "C_STORE_RQ"}},
                      StartupCase{"qv3comp", {"-m1", "-m2", kSample, kSample}},
                      StartupCase{"qv3conv", {kSample, "out.dcm"}},
                      StartupCase{"qv3file", {"STANDARD_CT", "C_STORE_RQ", "1"}},
                      StartupCase{"qv3echo", {"PEER"}}, StartupCase{"cfgsource", {"out.c"}}),
    [](const auto& info) { return std::string(info.param.utility); });

}  // namespace

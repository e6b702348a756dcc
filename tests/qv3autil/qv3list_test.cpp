// qv3list run as a program: what it lists against dcmdump, its command
// line and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "utility_support.h"

namespace {

using qv::test::pydicomFile;
using qv::test::runUtility;
using qv::test::TempFolder;

// The tags a qv3list listing shows, in order, items' attributes included.
std::vector<std::string> listedTags(const std::string& listing) {
  // Listing lines begin with an uppercase "GGGG,EEEE" and a space; leading spaces let nested item
  // attributes match too. Headers and rules do not match and are skipped.
  static const std::regex kLine(R"(^ *([0-9A-F]{4}),([0-9A-F]{4}) )");
  std::vector<std::string> tags;
  std::istringstream in(listing);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, kLine))
      tags.push_back(match[1].str() + "," + match[2].str());
  }
  return tags;
}

// The tags dcmdump shows, items and delimiters left out.
std::vector<std::string> dcmdumpTags(const std::string& folder,
                                     const std::vector<std::string>& args) {
  // dcmdump prints tags in lowercase inside parentheses. Group fffe (items and delimiters) is
  // skipped because qv3list does not list those lines. The rest are uppercased to compare with
  // listedTags.
  static const std::regex kLine(R"(^ *\(([0-9a-f]{4}),([0-9a-f]{4})\) )");
  const qv::test::ToolRun dump = qv::test::runTool(folder, "dcmdump", args);
  std::vector<std::string> tags;
  std::istringstream in(dump.output);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, match, kLine) || match[1].str() == "fffe") continue;
    std::string tag = match[1].str() + "," + match[2].str();
    // The cast to unsigned char keeps toupper defined for any byte value.
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tags.push_back(tag);
  }
  return tags;
}

// For three Part 10 files, and for raw streams of CT_small.dcm in three syntaxes, the tags qv3list
// lists must match dcmdump's in the same order.
TEST(Qv3list, ListsTheTagsDcmdumpShows) {
  TempFolder folder;
  const struct {
    const char* source;
    const char* streamOption;  // nullptr: the Part 10 file itself
  } rows[] = {{"CT_small.dcm", nullptr}, {"MR_small.dcm", nullptr}, {"rtplan.dcm", nullptr},
              {"CT_small.dcm", "ti"},    {"CT_small.dcm", "te"},    {"CT_small.dcm", "tb"}};
  for (const auto& row : rows) {
    std::string input = pydicomFile(row.source);
    // A raw stream has no meta header, so dcmdump is told with -f to read it as a dataset and
    // given the syntax, as in -ti.
    std::vector<std::string> dumpArguments = {input};
    if (row.streamOption != nullptr) {
      input = qv::test::makeRawStream(folder, input, std::string("+") + row.streamOption,
                                      std::string("stream.") + row.streamOption);
      ASSERT_FALSE(input.empty());
      dumpArguments = {"-f", std::string("-") + row.streamOption, input};
    }
    const qv::test::ProgramRun run = runUtility(folder.path(), "qv3list", {input});
    EXPECT_EQ(run.exitCode, 0) << row.source << " " << run.output;
    const std::vector<std::string> expected = dcmdumpTags(folder.path(), dumpArguments);
    // Requiring more than 50 tags keeps two empty or cut-short listings from matching each other.
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(listedTags(run.output), expected)
        << row.source << " " << (row.streamOption ? row.streamOption : "");
  }
}

struct ListCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::vector<std::string> printed;     // each appears in standard output
  std::vector<std::string> notPrinted;  // none appears
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

// Each case runs in a folder holding ct.dcm (Part 10), ct.il (implicit
// little endian stream) and ct.el (explicit little endian stream).
class Qv3listCases : public ::testing::TestWithParam<ListCase> {
 protected:
  // "-dash.dcm" is a copy whose name looks like an option, for the "--" case. A failed dcmconv
  // stops the test before it runs.
  void SetUp() override {
    std::filesystem::copy_file(pydicomFile("CT_small.dcm"), folder_.file("ct.dcm"));
    ASSERT_FALSE(
        qv::test::makeRawStream(folder_, pydicomFile("CT_small.dcm"), "+ti", "ct.il").empty());
    ASSERT_FALSE(
        qv::test::makeRawStream(folder_, pydicomFile("CT_small.dcm"), "+te", "ct.el").empty());
    std::filesystem::copy_file(pydicomFile("CT_small.dcm"), folder_.file("-dash.dcm"));
  }
  TempFolder folder_;
};

// The printed strings are searched for anywhere in standard output; a notPrinted string must not
// appear at all.
TEST_P(Qv3listCases, PrintsAndExits) {
  const ListCase& c = GetParam();
  const qv::test::ProgramRun run = runUtility(folder_.path(), "qv3list", c.arguments);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
  for (const std::string& text : c.printed)
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  for (const std::string& text : c.notPrinted)
    EXPECT_EQ(run.output.find(text), std::string::npos) << text;
}

// kUsage is the exact usage block. kRule is the row of 78 '=' that follows a listing.
const std::string kUsage = "\nUsage: qv3list <filename> [-t <syntax>] [-m]\n\n";
const std::string kRule = std::string(78, '=');

// The cases cover: no file named, which prints the usage and exits 1. "-m" forced on a stream, and
// a "-t" that disagrees with the probe, both warn and then fail. An unknown "-t" word leaves
// implicit little endian, which disagrees with the explicit stream. "/?" and "-H" print the usage
// and go on listing. An unknown option, or a trailing "-t" with no value, lists nothing.
INSTANTIATE_TEST_SUITE_P(
    Utilities, Qv3listCases,
    ::testing::Values(
        ListCase{"NoArguments",
                 {},
                 1,
                 {"QV3List: DICOM Message Display Utility, Version 5.11.0\n", kUsage},
                 {}},
        ListCase{"MissingFile",
                 {"missing.dcm"},
                 1,
                 {"ERROR: Input file: missing.dcm not found\n"},
                 {"File being listed"}},
        ListCase{"FileAndStream",
                 {"ct.dcm", "ct.il"},
                 0,
                 {"\nFile being listed: ct.dcm.\n", "\nFile being listed: ct.il.\n",
                  // a file object is not named by the fallback; a stream without
                  // a command group is
                  "    Warning: Service Name not found in message (Message ID parameter invalid)\n",
                  "    Warning: Command not found in message (Tag parameter invalid)\n",
                  "Service Supported: STANDARD_CT", kRule + "\n\n"},
                 {"seems to be"}},
        ListCase{"ForcedMediaOnAStream",
                 {"-m", "ct.il"},
                 1,
                 {"Warning: ct.il does not seem to be a media file\n",
                  "    Error: Failed to read file from media ("},
                 {}},
        ListCase{"GivenSyntaxDiffersFromTheProbe",
                 {"-t", "el", "ct.il"},
                 1,
                 {"Warning: ct.il seems to be in implicit little endian syntax\n",
                  "    Error: Stream to message failed ("},
                 {}},
        ListCase{"UnknownSyntaxWordKeepsImplicit",
                 {"-t", "xx", "ct.el"},
                 1,
                 {"Warning: ct.el seems to be in explicit little endian syntax\n"},
                 {}},
        ListCase{"OptionsIgnoreCase",
                 {"-T", "EL", "ct.el"},
                 0,
                 {"File being listed: ct.el."},
                 {"seems to be", "Error:"}},
        ListCase{"ProbeChoosesWithoutT",
                 {"ct.el", "ct.il"},
                 0,
                 {"File being listed: ct.il."},
                 {"seems to be", "Error:"}},
        ListCase{"HelpArgumentsGoOn",
                 {"/?", "ct.dcm", "-H"},
                 0,
                 {kUsage, "File being listed: ct.dcm."},
                 {}},
        ListCase{
            "DoubleDashEndsOptions", {"--", "-dash.dcm"}, 0, {"File being listed: -dash.dcm."}, {}},
        ListCase{"UnknownOption", {"-x", "ct.dcm"}, 1, {}, {"File being listed"}},
        ListCase{"TLastWithoutValue", {"ct.dcm", "-t"}, 1, {}, {"File being listed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sixty names in one command line must each be listed, the last one included.
TEST(Qv3list, ListsSixtyFilesInOneCall) {
  TempFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back("f" + std::to_string(i) + ".dcm");
    std::filesystem::copy_file(pydicomFile("CT_small.dcm"), folder.file(names.back()));
  }
  const qv::test::ProgramRun run = runUtility(folder.path(), "qv3list", names);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(qv::test::countOf(run.output, "\nFile being listed: "), 60u);
  EXPECT_NE(run.output.find("File being listed: f59.dcm."), std::string::npos);
}

// A file cut short is listed as far as it was read, and the run fails.
TEST(Qv3list, TruncatedFileGivesItsPartialListingAndFails) {
  // The first 2000 bytes are kept, so the header and some elements are readable before the end.
  // The file is named twice to show that the first failure does not stop the second listing. The
  // run still exits with 1.
  TempFolder folder;
  const std::string whole = qv::test::readFile(pydicomFile("CT_small.dcm"));
  folder.write("cut.dcm", whole.substr(0, 2000));
  const qv::test::ProgramRun run = runUtility(folder.path(), "qv3list", {"cut.dcm", "cut.dcm"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(qv::test::countOf(
                run.output,
                "    Error: Failed to read file from media (Unexpected end of stream data)\n"),
            2u);
  EXPECT_EQ(qv::test::countOf(run.output, "File being listed: cut.dcm."), 2u);
  EXPECT_NE(run.output.find("0008,0016 SOP Class UID"), std::string::npos) << run.output;
}

// Every write of the listing counts: a full disk is a failure.
TEST(Qv3list, FullOutputFails) {
  // Standard output goes to /dev/full, so every write of the listing fails with ENOSPC. runProgram
  // is called directly only to set stdoutPath, with the same TARN_INI that runUtility sets.
  TempFolder folder;
  qv::test::RunSettings settings;
  settings.environment = {{"TARN_INI", qv::test::builtTarnIni()}};
  settings.stdoutPath = "/dev/full";
  const qv::test::ProgramRun run = qv::test::runProgram(
      folder.path(), qv::test::utilityPath("qv3list"), {pydicomFile("CT_small.dcm")}, settings);
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace

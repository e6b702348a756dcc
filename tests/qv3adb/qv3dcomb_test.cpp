// qv3dcomb: merging additions into a text dictionary, and the merged
// shipped dictionary still compiles and reads back.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/tool_runner.h"

namespace {

using qv::test::readFile;
using qv::test::ToolRun;
using qv::test::writeFile;

// Fixture for qv3dcomb runs. Each test writes its inputs under fixed names in `folder_` and runs
// the tool there, so paths stay relative. A test that reuses `combine` overwrites both inputs, and
// `combined.txt` from the earlier run until the tool writes it again.
class Qv3dcomb : public qv::test::ToolFixture {
 protected:
  // Writes both inputs, then runs the tool with three arguments in this order: dictionary,
  // additions, output. The result carries the exit code and all the tool's output, which the tests
  // search for messages.
  ToolRun combine(const std::string& dictionary, const std::string& additions) {
    writeFile(path("dictionary.txt"), dictionary);
    writeFile(path("additions.txt"), additions);
    return qv::test::runTool(folder_, QV3DCOMB_PATH,
                             {"dictionary.txt", "additions.txt", "combined.txt"});
  }
  std::string combined() const { return readFile(path("combined.txt")); }
};

// Additions are merged by key. A standard line sorts by group, then element. A private line sorts
// by group, creator, then element byte. For example, 0008,0005 lands between 0008,0000 and
// 0008,0008, and the four 0009 lines order as X/10, X/11, Y/10, Z/10. Group 7FE1 comes last. Blank
// lines of both inputs and the '#' line of the additions are not copied.
TEST_F(Qv3dcomb, MergesInOrder) {
  const ToolRun run = combine(
      "Group 0008 Length,0008,0000,UL,1\n"
      "Image Type,0008,0008,CS,2-n\n"
      "\n"
      "X Element,0009,X,10,LO,1\n"
      "Z Element,0009,Z,10,LO,1\n"
      "Patient's Name,0010,0010,PN,1\n",
      "# additions\n"
      "Specific Character Set,0008,0005,CS,1-n\n"
      "\n"
      "X Second,0009,X,11,LO,1\n"
      "Y Element,0009,Y,10,LO,1\n"
      "Last,7FE1,OTHER,10,OB,1\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(combined(),
            "Group 0008 Length,0008,0000,UL,1\n"
            "Specific Character Set,0008,0005,CS,1-n\n"
            "Image Type,0008,0008,CS,2-n\n"
            "X Element,0009,X,10,LO,1\n"
            "X Second,0009,X,11,LO,1\n"
            "Y Element,0009,Y,10,LO,1\n"
            "Z Element,0009,Z,10,LO,1\n"
            "Patient's Name,0010,0010,PN,1\n"
            "Last,7FE1,OTHER,10,OB,1\n");
  // The banner is expected somewhere in the output, not only at its start.
  EXPECT_NE(run.output.find("qv3dcomb - Tarn DICOM Dictionary Combine utility\nVersion 5.11.0\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("qv3dcomb exited successfully.\n"), std::string::npos);
}

// Blank lines and lines of only spaces in the dictionary are dropped. Additions with no element
// still produce the "failed to read a single line" message, but the run succeeds and the
// dictionary is copied unchanged.
TEST_F(Qv3dcomb, EmptyAdditionsCopyTheDictionary) {
  const ToolRun run = combine("A,0008,0010,CS,1\n\n  \nB,0008,0020,CS,1\n", "# only a comment\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(combined(), "A,0008,0010,CS,1\nB,0008,0020,CS,1\n");
  EXPECT_NE(run.output.find("qv3dcomb failed to read a single line from: additions.txt\n"),
            std::string::npos)
      << run.output;
}

// Traced: "# header" at 0008,0001 precedes A at 0008,0010. "# note" at 0010,0015 falls between D
// at 0010,0010 and B at 0010,0020.
TEST_F(Qv3dcomb, DictionaryCommentLinesAreOrdinaryLines) {
  // A dictionary line that begins with '#' is an element like any other,
  // named "# ...", and sorts by the fields that follow its name.
  const ToolRun run = combine(
      "# header,0008,0001,CS,1\nA,0008,0010,CS,1\n# note,0010,0015,LO,1\nB,0010,0020,LO,1\n",
      "C,0008,0020,CS,1\nD,0010,0010,PN,1\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(combined(),
            "# header,0008,0001,CS,1\nA,0008,0010,CS,1\nC,0008,0020,CS,1\nD,0010,0010,PN,1\n"
            "# note,0010,0015,LO,1\nB,0010,0020,LO,1\n");
}

// A line of either input that is no dictionary line, as qv3dict reads one,
// stops the run with the file and its line (blank and comment lines count),
// and nothing is written.
struct RefusedLineCase {
  // Used both as the test's printed parameter and, through the naming lambda below, as the
  // instance's name, so it must be a valid test name.
  const char* name;
  const char* dictionary;
  const char* additions;
  const char* named;  // "<file>: line <n>"
  // Lets gtest print a case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const RefusedLineCase& c, std::ostream* os) { *os << c.name; }
};

// Gives the file fixture's helpers to each case of the table below.
class Qv3dcombRefusal : public Qv3dcomb, public ::testing::WithParamInterface<RefusedLineCase> {};

// Each case expects exit code 1, the file and line in the message, the closing failure line, and
// no output file at all.
TEST_P(Qv3dcombRefusal, NamesTheFileAndLine) {
  const RefusedLineCase& c = GetParam();
  const ToolRun run = combine(c.dictionary, c.additions);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find(std::string("qv3dcomb: ") + c.named + ": not a dictionary line"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("qv3dcomb failed.\n"), std::string::npos) << run.output;
  // No partial output file is left behind when a line is refused.
  EXPECT_FALSE(std::filesystem::exists(path("combined.txt")));
}

// A valid two-element dictionary, so in most cases the faulty line is in the additions.
const char* const kDictionary = "A,0008,0010,CS,1\nB,0010,0010,PN,1\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, Qv3dcombRefusal,
    ::testing::Values(
        RefusedLineCase{"Sentence", kDictionary,
                        "# additions\n\nhello world this is not a dictionary line\n",
                        "additions.txt: line 3"},
        RefusedLineCase{"SentenceInTheDictionary", "# header\nA,0008,0010,CS,1\n",
                        "C,0008,0020,CS,1\n", "dictionary.txt: line 1"},
        RefusedLineCase{"TextAfterTheVm", kDictionary, "C,0008,0020,CS,1 and more\n",
                        "additions.txt: line 1"},
        RefusedLineCase{"GroupNotHex", kDictionary, "C,00zz,0020,CS,1\n", "additions.txt: line 1"},
        RefusedLineCase{"ElementByteNotHex", kDictionary, "C,0009,ME,zz,LO,1\n",
                        "additions.txt: line 1"},
        RefusedLineCase{"NoVm", kDictionary, "C,0008,0020,CS\n", "additions.txt: line 1"},
        RefusedLineCase{"VmNoNumber", kDictionary, "C,0008,0020,CS,x\n", "additions.txt: line 1"},
        RefusedLineCase{"CutOffAtTheEnd", kDictionary, "C,0008,0020,CS,1\nD,0008,0030",
                        "additions.txt: line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each output line ends in a bare line feed. C at 0008,0020 sorts between A and B.
TEST_F(Qv3dcomb, CrLfInputsGiveLineFeeds) {
  const ToolRun run = combine("A,0008,0010,CS,1\r\nB,0008,0030,CS,1\r\n", "C,0008,0020,CS,1\r\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(combined(), "A,0008,0010,CS,1\nC,0008,0020,CS,1\nB,0008,0030,CS,1\n");
}

// Group FFFF, creator "~~~~" and element byte FF make a key as high as the fields allow. The line
// is still written after B, so reaching the end of an input is tracked apart from any key value.
TEST_F(Qv3dcomb, LineWithTheLargestKeyIsStillWritten) {
  // The end of an input is a flag, not a key a line could have.
  const ToolRun run = combine("A,0008,0010,CS,1\nZ,FFFF,~~~~,FF,UN,1\n", "B,0008,0020,CS,1\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(combined(), "A,0008,0010,CS,1\nB,0008,0020,CS,1\nZ,FFFF,~~~~,FF,UN,1\n");
}

// A standard duplicate has the same group and element. The message quotes both lines, numbered 1
// and 2 across the two inputs, before the failure line.
TEST_F(Qv3dcomb, SameKeyTwiceStops) {
  ToolRun run = combine("Image Type,0008,0008,CS,2-n\n", "Other,0008,0008,CS,1\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Attempted to add two items which have the same group, element.\n"
                            "Line 1:\nImage Type,0008,0008,CS,2-n\nLine 2:\nOther,0008,0008,CS,1\n"
                            "qv3dcomb failed.\n"),
            std::string::npos)
      << run.output;

  // A private duplicate has the same group, creator and element byte. Here the message names the
  // creator code too.
  run = combine("A,0009,X,10,LO,1\n", "B,0009,X,10,LO,1\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(
      run.output.find("Attempted to add two items which have the same group,creator "
                      "code,element.\nLine 1:\nA,0009,X,10,LO,1\nLine 2:\nB,0009,X,10,LO,1\n"),
      std::string::npos)
      << run.output;
}

// The output may be the dictionary itself: it is written beside it and
// renamed over it at the end (writing it in place emptied the dictionary
// before it was read).  A failed run leaves the output as it was, with no
// temporary file beside it.
TEST_F(Qv3dcomb, OutputMayBeTheDictionaryAndFailedRunsLeaveItAsItWas) {
  // The dictionary, named as both input and output, holds A and C. The additions insert B between
  // them.
  writeFile(path("dictionary.txt"), "A,0008,0010,CS,1\nC,0008,0030,CS,1\n");
  writeFile(path("additions.txt"), "B,0008,0020,CS,1\n");
  ToolRun run = qv::test::runTool(folder_, QV3DCOMB_PATH,
                                  {"dictionary.txt", "additions.txt", "dictionary.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(path("dictionary.txt")),
            "A,0008,0010,CS,1\nB,0008,0020,CS,1\nC,0008,0030,CS,1\n");

  // "Again" repeats B's key 0008,0020, now in the dictionary, so this run fails as a duplicate.
  writeFile(path("additions.txt"), "Again,0008,0020,CS,1\n");
  run = qv::test::runTool(folder_, QV3DCOMB_PATH,
                          {"dictionary.txt", "additions.txt", "dictionary.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("qv3dcomb failed."), std::string::npos) << run.output;
  EXPECT_EQ(readFile(path("dictionary.txt")),
            "A,0008,0010,CS,1\nB,0008,0020,CS,1\nC,0008,0030,CS,1\n");
  // Only the two inputs may remain in the folder, so a failed run leaves no temporary file behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"additions.txt", "dictionary.txt"}));
}

TEST_F(Qv3dcomb, LongLinesAreRefused) {
  // With ",0008,0020,CS,1" (15 characters), the line is 155 characters, past the limit of 143
  // named in the message.
  const std::string name(140, 'n');
  const ToolRun run = combine("A,0008,0010,CS,1\n", name + ",0008,0020,CS,1\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("exceeds the limit of 143"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("qv3dcomb failed."), std::string::npos);
}

TEST_F(Qv3dcomb, CommandLineAndFileErrors) {
  // Two arguments instead of three print the usage text.
  ToolRun run = qv::test::runTool(folder_, QV3DCOMB_PATH, {"a", "b"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Invalid number of parameters\n\nUsage:\n"), std::string::npos);

  writeFile(path("dictionary.txt"), "A,0008,0010,CS,1\n");
  writeFile(path("additions.txt"), "B,0008,0020,CS,1\n");
  // Each of the three files that cannot be opened has its own message, checked in argument order.
  run = qv::test::runTool(folder_, QV3DCOMB_PATH, {"missing.txt", "additions.txt", "out.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to open dictionary file\n"), std::string::npos);
  run = qv::test::runTool(folder_, QV3DCOMB_PATH, {"dictionary.txt", "missing.txt", "out.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to open specified modification file\n"),
            std::string::npos);
  // The output folder does not exist, so the output file cannot be created.
  run = qv::test::runTool(folder_, QV3DCOMB_PATH,
                          {"dictionary.txt", "additions.txt", "no/such/folder/out.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to open specified output file\n"), std::string::npos);

  // A dictionary of only blank lines fails with exit code 1. Additions with no element (see
  // EmptyAdditionsCopyTheDictionary) do not.
  writeFile(path("empty.txt"), "\n\n");
  run = qv::test::runTool(folder_, QV3DCOMB_PATH, {"empty.txt", "additions.txt", "out.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("qv3dcomb failed to read a single line from: empty.txt\n"),
            std::string::npos);
}

// The shipped dictionary compiles as it is, as a user would compile it, and
// so does what qv3dcomb makes of it with additions in every kind of place;
// the compiled file holds exactly the combined text.
TEST_F(Qv3dcomb, ShippedAndCombinedDictionariesCompileAsTheyAre) {
  // First the shipped text is compiled on its own. Only the first 400 characters of the output are
  // shown on failure.
  ToolRun run = qv::test::runTool(folder_, QV3DICT_PATH, {QV_DICTIONARY_TEXT});
  ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 400);

  // The additions fall into several kinds of place: a comment, an element high in a standard
  // group, two elements of one creator in private group 0009, and a private group near the end.
  const std::string additions =
      "# site additions\n"
      "Site Even Element,0008,FFF0,CS,1\n"
      "Site Private First,0009,ZZ SITE CREATOR,10,LO,1\n"
      "Site Private Second,0009,ZZ SITE CREATOR,11,US,1-n\n"
      "Site Last Private,7FFF,SITE,20,OB,1\n";
  writeFile(path("additions.txt"), additions);
  run = qv::test::runTool(folder_, QV3DCOMB_PATH,
                          {QV_DICTIONARY_TEXT, "additions.txt", "combined.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string text = combined();
  // The '#' line of the additions must not reach the combined text.
  EXPECT_EQ(text.find("site additions"), std::string::npos);  // comments stay out
  EXPECT_NE(text.find("Site Even Element"), std::string::npos);

  run = qv::test::runTool(folder_, QV3DICT_PATH, {"combined.txt"});
  // The tail of the output is shown, since a late failure would be at the end.
  ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 400 ? run.output.size() - 400
                                                                          : 0);
  // The script is given the compiled qvbase3.dct and the combined text, and must exit with 0.
  run = qv::test::runTool(
      folder_, "/usr/bin/python3",
      {QV_TEST_SOURCE_DIR "/qv3adb/read_dictionary_file.py", "qvbase3.dct", "combined.txt"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace

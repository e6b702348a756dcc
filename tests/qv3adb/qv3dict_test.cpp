// qv3dict: the records it writes, the order and creator rules it enforces,
// and its messages.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/tool_runner.h"

namespace {

using qv::test::readFile;
using qv::test::ToolRun;
using qv::test::writeFile;

// The bytes of one record of the binary dictionary.
std::string record(uint32_t tag, int vr, int vmLow, int vmHigh, const std::string& name) {
  // A record is a 4-byte tag, most significant byte first, then 2 bytes of VR code, a VM low byte
  // and a VM high byte. For example, tag 0x00080010 gives bytes 00 08 00 10.
  std::string bytes = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16),
                       static_cast<char>(tag >> 8),  static_cast<char>(tag),
                       static_cast<char>(vr >> 8),   static_cast<char>(vr),
                       static_cast<char>(vmLow),     static_cast<char>(vmHigh)};
  // The name follows the eight header bytes, closed by one NUL.
  return bytes + name + std::string(1, '\0');
}

// Pads the creator with NULs to 513 bytes in all. For example, "OTHER" gets 508 NULs. The creator
// must be at most 513 characters.
std::string creatorBlock(const std::string& creator) {
  return creator + std::string(513 - creator.size(), '\0');
}

// A record with an empty name is 8 + 1 = 9 bytes. Every expected output below starts with it.
const std::string kSignature = record(0xF006F006, 0, 0, 0, "");

// Fixture for qv3dict. The tool takes one text dictionary and writes qvbase3.dct beside it in the
// working folder.
class Qv3dict : public qv::test::ToolFixture {
 protected:
  // Overwrites dictionary.txt, so later calls in one test replace the earlier input.
  ToolRun compile(const std::string& text) {
    writeFile(path("dictionary.txt"), text);
    return qv::test::runTool(folder_, QV3DICT_PATH, {"dictionary.txt"});
  }
  std::string output() const { return readFile(path("qvbase3.dct")); }
  // Lists the folder's file names. Tests compare it against an exact set to prove nothing else,
  // such as a temporary file, is left.
  std::set<std::string> folderFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Runs the tool with writes past `bytes` failing (EFBIG, even as root).
  ToolRun compileWithFileSizeLimit(const std::string& text, int blocksOf512) {
    writeFile(path("dictionary.txt"), text);
    // The exit code -1 is replaced by whatever runCommand returns.
    ToolRun run{-1, ""};
    // trap '' XFSZ ignores the signal that exceeding the file size limit would send, so the write
    // fails with an error instead of killing the tool. exec makes the shell's exit code the tool's
    // own, and 2>&1 puts standard error into the captured output.
    run.exitCode = qv::test::runCommand(
        "cd " + qv::test::shellQuoted(folder_) + " && trap '' XFSZ && ulimit -f " +
            std::to_string(blocksOf512) + " && exec " + qv::test::shellQuoted(QV3DICT_PATH) +
            " dictionary.txt 2>&1",
        &run.output);
    return run;
  }
};

// Tests write this text as qvbase3.dct before a run that must fail, then check that it is still
// there unchanged.
const std::string kEarlierOutput = "an earlier qvbase3.dct";

// An input that holds no element, or cannot be read to its end, would
// replace the dictionary with one of nine bytes: it is refused, and the
// earlier output stays as it was, with no temporary file beside it.
TEST_F(Qv3dict, InputsWithoutElementsAreRefusedAndTheEarlierOutputStays) {
  // A file of only blank lines. A folder given as input is expected to fail to open.
  // /proc/self/mem opens but is expected to fail while being read.
  writeFile(path("empty.txt"), "\n\n");
  ASSERT_TRUE(std::filesystem::create_directory(path("folder")));
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"empty.txt", "ERROR: No Data Elements in Specified Dictionary File\n"},
      {"folder", "ERROR: Unable to Open Specified Dictionary File\n"},
      {"/proc/self/mem", "ERROR: Unable to Read Specified Dictionary File: "},
  };
  // The earlier output is rewritten on each pass, so each case is checked against the same
  // starting state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    writeFile(path("qvbase3.dct"), kEarlierOutput);
    const ToolRun run = qv::test::runTool(folder_, QV3DICT_PATH, {c.input});
    EXPECT_EQ(run.exitCode, 1);
    // rfind at position 0 returning 0 means the output begins with the banner.
    EXPECT_EQ(run.output.rfind(
                  "qv3dict - Generate Tarn DICOM Binary Dictionary File\nVersion 5.11.0\n", 0),
              0u);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("DONE"), std::string::npos) << run.output;
    EXPECT_EQ(output(), kEarlierOutput);
    EXPECT_EQ(folderFiles(), (std::set<std::string>{"empty.txt", "folder", "qvbase3.dct"}));
  }
  // Ties the nine bytes in the comment above to the signature record alone.
  EXPECT_EQ(kSignature.size(), 9u);
}

TEST_F(Qv3dict, WritesRecordsAndCreatorBlocks) {
  // Records follow input order, so 0028 comes before 0009. Each private record is stored with tag
  // group,00 followed by its element byte, then its own creator block, even when it repeats the
  // creator before it. The expected VM pairs show "1-n", "2-2n", "N" and "n" getting a high byte
  // of 255, and "1" getting 1,1.
  const ToolRun run = compile(
      "Specific Character Set,0008,0005,CS,1-n\n"
      "  Image Type,0008,0008,CS,2-2n\n"  // leading blanks do not count
      "\n"
      "Pixel Spacing,0028,0030,DS,2\n"
      "Anything,0028,0031,XX,N\n"  // an unknown VR is stored as UN
      "Range,0028,0032,US,1-3\n"
      "Private One,0009,ABCDEFGH,10,LO,1\n"
      "Private Two,0009,ABCDEFGH,11,SQ,1\n"
      "Other Creator,0009,OTHER,10,US,n\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(output(), kSignature + record(0x00080005, 2, 1, 255, "Specific Character Set") +
                          record(0x00080008, 2, 2, 255, "Image Type") +
                          record(0x00280030, 4, 2, 2, "Pixel Spacing") +
                          record(0x00280031, 24, 1, 255, "Anything") +
                          record(0x00280032, 18, 1, 3, "Range") +
                          record(0x00090010, 7, 1, 1, "Private One") + creatorBlock("ABCDEFGH") +
                          record(0x00090011, 30, 1, 1, "Private Two") + creatorBlock("ABCDEFGH") +
                          record(0x00090010, 18, 1, 255, "Other Creator") + creatorBlock("OTHER"));
  EXPECT_NE(run.output.find("Wrote 8 elements... DONE."), std::string::npos);
}

TEST_F(Qv3dict, CrLfLineEndsReadAsLineFeeds) {
  const std::string lf = "Patient's Name,0010,0010,PN,1\nPrivate,0011,ME,10,LO,1-n\n";
  std::string crlf;
  // Builds the same input with each line feed turned into CR LF. The binary output must then match
  // the LF build byte for byte.
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_EQ(compile(lf).exitCode, 0);
  const std::string expected = output();
  const ToolRun run = compile(crlf);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(output(), expected);
}

TEST_F(Qv3dict, LongNamesKeep99Characters) {
  const std::string name(120, 'n');
  // Of 120 name characters, the record keeps the first 99.
  ASSERT_EQ(compile(name + ",0010,0010,PN,1\n").exitCode, 0);
  EXPECT_EQ(output(), kSignature + record(0x00100010, 9, 1, 1, std::string(99, 'n')));
}

TEST_F(Qv3dict, ElementCutOffByTheEndIsDropped) {
  // A final line cut off before its VM is dropped without an error. qv3dcomb refuses the same
  // line.
  const ToolRun run = compile("A,0008,0010,CS,1\nB,0008,0020,CS");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(output(), kSignature + record(0x00080010, 2, 1, 1, "A"));
}

TEST_F(Qv3dict, ProgressEveryHundredElements) {
  std::string text;
  // Lines E1 to E250 in group 0008, each with its counter written as the element.
  for (int i = 1; i <= 250; ++i)
    text += "E" + std::to_string(i) + ",0008," + std::to_string(i) + ",CS,1\n";
  // Elements in decimal digits read as hexadecimal still ascend.
  const ToolRun run = compile(text);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // A progress line is printed at each full hundred, so 250 elements print 100 and 200 only.
  EXPECT_NE(run.output.find("processed:\n 100\n 200\n\nWrote 250 elements... DONE.\n"),
            std::string::npos)
      << run.output;
}

TEST_F(Qv3dict, SecondCreatorMayRestartElementBytes) {
  // Element bytes need only ascend within one creator's run. TWO may reuse byte 10 after ONE has
  // used 10 and 12.
  ASSERT_EQ(compile("A,0009,ONE,10,LO,1\nB,0009,ONE,12,LO,1\nC,0009,TWO,10,LO,1\n").exitCode, 0);
}

TEST_F(Qv3dict, ThousandCreatorsInOneGroup) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "E,0009,C" + std::to_string(i) + ",10,LO,1\n";
  const ToolRun fits = compile(text);
  EXPECT_EQ(fits.exitCode, 0) << fits.output.substr(0, 500);
  const ToolRun over = compile(text + "E,0009,C1000,10,LO,1\n");
  EXPECT_EQ(over.exitCode, 1);
  EXPECT_NE(over.output.find("ERROR: Exceeded maximum number of Private Codes allowed in "
                             "dictionary for any group (maximum is 1000).\nERROR: Invalid Input "
                             "File format in line number 1001.\n"),
            std::string::npos)
      << over.output.substr(over.output.size() - 300);
}

// One refused input: its test name, the dictionary text, and a message expected somewhere in the
// output.
struct FailureCase {
  const char* name;
  const char* input;
  const char* message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Qv3dictFailure : public Qv3dict, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Qv3dictFailure, StopsWithItsMessage) {
  // The output is written first so the test can show a failed run leaves it unchanged.
  writeFile(path("qvbase3.dct"), kEarlierOutput);
  const ToolRun run = compile(GetParam().input);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  // The earlier output stays as it was, and nothing else is left behind.
  EXPECT_EQ(output(), kEarlierOutput);
  EXPECT_EQ(folderFiles(), (std::set<std::string>{"dictionary.txt", "qvbase3.dct"}));
}

// Tag order is strict, so a repeated tag gets the same message as a descending one. Private
// element bytes must ascend within one creator's run (10, 12, then 11 fails). A creator may not
// come back after another creator (A, B, A). Private groups must ascend too.
INSTANTIATE_TEST_SUITE_P(
    Messages, Qv3dictFailure,
    ::testing::Values(
        FailureCase{"GroupNotHex", "A,0008,0010,CS,1\nName,zz,0010,CS,1\n",
                    "ERROR: Cannot read tag name and group (Name,0).\nERROR: Invalid Input File "
                    "format in line number 2.\n\n"},
        FailureCase{"PrivateElementNotHex", "Name,0009,CREATOR,zz,LO,1\n",
                    "ERROR: Invalid format for Private Attribute.\nERROR: Invalid Input File "
                    "format in line number 1.\n"},
        FailureCase{"ElementNotHex", "Name,0008,zz,CS,1\n",
                    "ERROR: Cannot read the tag's group.\nERROR: Invalid Input File format in "
                    "line number 1.\n"},
        FailureCase{"NoCommaAfterVr", "Name,0008,0010,CS;1\n",
                    "ERROR: Cannot read the VR and value of multiplicity.\nERROR: Invalid Input "
                    "File format in line number 1.\n"},
        FailureCase{"VmNoNumber", "Name,0008,0010,CS,x\n",
                    "ERROR: Cannot interpret the value of multiplicity.\nERROR: Invalid Input "
                    "File format in line number 1.\n"},
        FailureCase{"TagsDescending", "A,0008,0020,CS,1\nB,0008,0010,CS,1\n",
                    "ERROR: Tag out of sequence at line number 2.\n\n"},
        FailureCase{"SameTagTwice", "A,0008,0020,CS,1\nB,0008,0020,CS,1\n",
                    "ERROR: Tag out of sequence at line number 2.\n\n"},
        FailureCase{"PrivateRunDescending",
                    "A,0009,ONE,10,LO,1\nB,0009,ONE,12,LO,1\nC,0009,ONE,11,LO,1\n",
                    "ERROR: Private Tag out of sequence at line number 3.\n\n"},
        FailureCase{"CreatorUsedEarlier", "A,0009,A,10,LO,1\nB,0009,B,10,LO,1\nC,0009,A,11,LO,1\n",
                    "ERROR: Private Code \"A\" already used earlier in this Group; private codes "
                    "must be grouped together.\nERROR: Invalid Input File format in line number "
                    "3.\n"},
        FailureCase{"PrivateGroupsDescending", "A,0011,X,10,LO,1\nB,0009,X,10,LO,1\n",
                    "ERROR: Private Group out of sequence line number 2.\n\n"},
        FailureCase{"SequenceWithManyValues", "A,0008,1115,SQ,1-n\n",
                    "SQ attribute with invalid value of multiplicity at line number 1.\n"},
        // A line that is no element is not read on into the next line; standard
        // error names the input's own line, blank lines counted.
        FailureCase{"SentenceBetweenElements",
                    "A,0008,0010,CS,1\n\nhello world this is not a dictionary line\n"
                    "B,0008,0020,CS,1\n",
                    "ERROR: Cannot read tag name and group (hello world this is not a dictionary "
                    "line,0).\nERROR: Invalid Input File format in line number 2.\n\nqv3dict: "
                    "dictionary.txt: line 3: not a dictionary line\n"},
        FailureCase{"TextAfterTheVm", "A,0008,0010,CS,1 and more\nB,0008,0020,CS,1\n",
                    "ERROR: Cannot read the VR and value of multiplicity.\nERROR: Invalid Input "
                    "File format in line number 1.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// SQ with VM 1 passes. SequenceWithManyValues above refuses SQ with 1-n.
TEST_F(Qv3dict, SequenceWithOneValuePasses) {
  EXPECT_EQ(compile("A,0008,1115,SQ,1\n").exitCode, 0);
}

TEST_F(Qv3dict, CommandLineAndFileErrors) {
  // With no arguments, the usage line shows the one expected argument. Two arguments are refused
  // the same way.
  ToolRun run = qv::test::runTool(folder_, QV3DICT_PATH, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Invalid Number of Parameters\n\nUsage:\n        qv3dict "
                            "<dict_file_name>\n"),
            std::string::npos)
      << run.output;
  run = qv::test::runTool(folder_, QV3DICT_PATH, {"a", "b"});
  EXPECT_EQ(run.exitCode, 1);

  run = qv::test::runTool(folder_, QV3DICT_PATH, {"missing.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to Open Specified Dictionary File\n"),
            std::string::npos);

  // The output cannot be created: a folder has its name.
  writeFile(path("dictionary.txt"), "A,0008,0010,CS,1\n");
  // A folder named qvbase3.dct stops the output from being created. The message goes on with the
  // system's reason.
  ASSERT_EQ(mkdir(path("qvbase3.dct").c_str(), 0700), 0);
  run = qv::test::runTool(folder_, QV3DICT_PATH, {"dictionary.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to create output file: "), std::string::npos)
      << run.output;
}

TEST_F(Qv3dict, FailedWritesAreReported) {
  // Writes past 512 bytes fail, here when the buffer is flushed at the end,
  // or while elements are written; the earlier output stays as it was.
  std::string many;
  // Each of the 40 lines names a new creator, so each adds a 529-byte record and block: 8 + 7 + 1
  // + 513.
  for (int i = 0; i < 40; ++i) many += "Private,0009,C" + std::to_string(i) + ",10,LO,1\n";
  const struct {
    const char* text;
    std::string input;
  } cases[] = {{"flush at the end", "A,0008,0010,CS,1\nPrivate,0009,ME,10,LO,1\n"},
               {"while writing", many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(path("qvbase3.dct"), kEarlierOutput);
    // A limit of one block is passed to ulimit -f.
    const ToolRun run = compileWithFileSizeLimit(c.input, 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("ERROR: Unable to write to output file qvbase3.dct.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("DONE"), std::string::npos) << run.output;
    EXPECT_EQ(output(), kEarlierOutput);
    EXPECT_EQ(folderFiles(), (std::set<std::string>{"dictionary.txt", "qvbase3.dct"}));
  }
  // Within the limit the same run succeeds.
  EXPECT_EQ(compileWithFileSizeLimit("A,0008,0010,CS,1\n", 1).exitCode, 0);
  EXPECT_EQ(output(), kSignature + record(0x00080010, 2, 1, 1, "A"));
}

TEST_F(Qv3dict, FolderWithoutWritePermissionLeavesTheEarlierOutput) {
  // Directory permissions do not stop root, so the test would not fail the way it expects.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  writeFile(path("qvbase3.dct"), kEarlierOutput);
  writeFile(path("dictionary.txt"), "A,0008,0010,CS,1\n");
  // Removing write permission on the folder stops any new file from being created in it. The
  // earlier output file itself stays writable.
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  const ToolRun run = qv::test::runTool(folder_, QV3DICT_PATH, {"dictionary.txt"});
  // Permissions are restored before the checks, so a failed expectation cannot leave a folder the
  // fixture cannot clean up.
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("ERROR: Unable to create output file: Permission denied"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(output(), kEarlierOutput);
}

// The library maps qvbase3.dct while it runs: a new build of the file
// replaces it by a new file, and the mapping goes on showing the earlier
// file whole (writing over it in place cut the mapping short under the
// reader, which then died of SIGBUS).  The earlier file's mode is kept.
TEST_F(Qv3dict, MappedEarlierOutputStaysWhole) {
  ASSERT_EQ(compile("A,0008,0010,CS,1\nPrivate,0009,ME,10,LO,1\n").exitCode, 0);
  const std::string earlier = output();
  // A mode other than the default, to check below that the new file takes the earlier file's mode.
  ASSERT_EQ(chmod(path("qvbase3.dct").c_str(), 0640), 0);
  const int descriptor = open(path("qvbase3.dct").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  // A private, read-only mapping of the whole earlier file. The mapping stays valid after the
  // descriptor is closed.
  void* mapped = mmap(nullptr, earlier.size(), PROT_READ, MAP_PRIVATE, descriptor, 0);
  close(descriptor);
  ASSERT_NE(mapped, MAP_FAILED);

  const ToolRun run = compile("B,0008,0020,CS,1\nPrivate,0011,OTHER,12,LO,1\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The mapped bytes must still equal the earlier file, which a replaced file allows and an
  // in-place rewrite would not.
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), earlier.size()), earlier);
  munmap(mapped, earlier.size());
  // The new file holds the second build: B, then the private element 0011,0012 with its creator
  // block.
  EXPECT_EQ(output(), kSignature + record(0x00080020, 2, 1, 1, "B") +
                          record(0x00110012, 7, 1, 1, "Private") + creatorBlock("OTHER"));
  struct stat status {};
  ASSERT_EQ(stat(path("qvbase3.dct").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(folderFiles(), (std::set<std::string>{"dictionary.txt", "qvbase3.dct"}));
}

// An output that is a symbolic link stays one: the file it names is the one
// replaced, as an installation that links its data files expects.
TEST_F(Qv3dict, OutputThroughASymbolicLinkReplacesTheFileItNames) {
  ASSERT_TRUE(std::filesystem::create_directory(path("data")));
  writeFile(path("data/named.dct"), kEarlierOutput);
  // A relative link target, resolved against the folder that holds the link.
  ASSERT_EQ(symlink("data/named.dct", path("qvbase3.dct").c_str()), 0);
  const ToolRun run = compile("A,0008,0010,CS,1\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  struct stat link {};
  // lstat looks at the link itself, so qvbase3.dct must still be a link after the run.
  ASSERT_EQ(lstat(path("qvbase3.dct").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(path("data/named.dct")), kSignature + record(0x00080010, 2, 1, 1, "A"));
  // The first entry of data must be named.dct, not a leftover temporary name.
  EXPECT_EQ(std::filesystem::directory_iterator(path("data"))->path().filename(), "named.dct");
}

TEST_F(Qv3dict, NewOutputHasTheUsualMode) {
  // umask can only be read by setting it, so the old mask is put back right away. A new file is
  // then expected to have 0666 with the mask's bits cleared, for example 0644 under 022.
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(compile("A,0008,0010,CS,1\n").exitCode, 0);
  struct stat status {};
  ASSERT_EQ(stat(path("qvbase3.dct").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

}  // namespace

// Structured reports and independent readers: the reports pydicom ships,
// made trees, walk as dsrdump and pydicom walk them and encode back to the
// same data set; a Comprehensive 3D SR built with the content-item
// functions reads in dsrdump, dsr2xml (well-formed XML), dciodvfy and
// pydicom as it was built.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qv3msg.h"
#include "reports/report_fixture.h"
#include "reports/sr_document.h"
#include "support/temp_folder.h"

namespace {

using qv::test::kPydicomTestFiles;

// A command prefix that runs pydicom's canonical dump. The quoted file path and its options are
// appended after it.
constexpr const char* kCanonical =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_canonical.py ";
constexpr const char* kValues = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/reports/sr_values.py ";

class SrInterop : public qv::test::ReportFixture {
 protected:
  // Returns the command's output. The exit status is written only when the caller asks for it.
  static std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    const int exit = qv::test::runCommand(command, &output);
    if (status != nullptr) *status = exit;
    return output;
  }
  // Collects the lines that begin with prefix, each ending in a newline. For example, "E: x\nW:
  // y\n" with prefix "E:" gives "E: x\n", and no match gives an empty string.
  static std::string linesStartingWith(const std::string& text, const char* prefix) {
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) == 0) found += line + "\n";
    }
    return found;
  }
};

TEST_F(SrInterop, ShippedReportsWalkAsThePeersWalkThem) {
  for (const char* name : {"test-SR.dcm", "reportsi.dcm"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(kPydicomTestFiles) + "/" + name;
    const int message = readMessage(path);
    ASSERT_GT(message, 0);
    // Turns the message into a tree, whose walk must match pydicom's walk line for line.
    ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
    const std::string ours = walk(message);
    EXPECT_EQ(ours, peerWalk("pydicom", path));
    // reportsi.dcm references an image whose class dsrdump refuses.
    if (std::string(name) == "test-SR.dcm") {
      EXPECT_EQ(ours, peerWalk("dsrdump", path));
    }

    // Ended again, the message is the file's data set, value for value.
    ASSERT_EQ(QV_SR_To_Message(message), QV_NORMAL_COMPLETION);
    int status = 0;
    const std::string theirs = run(std::string(kCanonical) + "'" + path + "' --vr", &status);
    ASSERT_EQ(status, 0) << theirs;
    EXPECT_EQ(qv::test::textDifferences(qv::test::canonicalDump(message, true), theirs), "");
    // Free_Message takes the id by address, so a copy is passed and message itself stays
    // unchanged.
    int id = message;
    EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  }
}

TEST_F(SrInterop, ByReferenceItemsBecomeNodesOfTheirOwn) {
  const int message = readMessage(std::string(kPydicomTestFiles) + "/test-SR.dcm");
  ASSERT_GT(message, 0);
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
  int root = 0, count = 0;
  ASSERT_EQ(QV_SR_Get_Root(message, &root), QV_NORMAL_COMPLETION);
  // 28 content items beneath the root, two of them by reference.
  std::istringstream lines(walk(root));
  std::string line;
  int byReference = 0;
  while (std::getline(lines, line)) {
    ++count;
    byReference += line.back() == '|' ? 1 : 0;
  }
  EXPECT_EQ(count, 29);
  EXPECT_EQ(byReference, 2);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

TEST_F(SrInterop, ABuiltComprehensive3DReportReadsAsBuilt) {
  qv::test::TempFolder folder;
  const std::string path = folder.file("report.dcm");
  int root = 0;
  ASSERT_NO_FATAL_FAILURE(qv::test::buildComprehensive3DReport(&root));
  const std::string built = walk(root);
  // The tree has to become a message again before it can be written to a file.
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  ASSERT_TRUE(writeMessageFile(&root, path));

  int status = 0;
  const std::string dump = run("dsrdump +Pn -Ph '" + path + "'", &status);
  EXPECT_EQ(status, 0) << dump;
  // dsrdump marks errors with "E:" and fatal problems with "F:"; neither may appear.
  EXPECT_EQ(linesStartingWith(dump, "E:") + linesStartingWith(dump, "F:"), "") << dump;
  EXPECT_EQ(peerWalk("dsrdump", path), built);
  EXPECT_EQ(peerWalk("pydicom", path), built);

  // dsr2xml's output is redirected into a file inside a subshell, so the status is that of the
  // whole redirection.
  const std::string xml =
      run("(dsr2xml '" + path + "' > '" + folder.file("report.xml") + "')", &status);
  EXPECT_EQ(status, 0) << xml;
  // With --noout, xmllint only parses the file, so a nonzero status means the XML is not
  // well-formed.
  const std::string lint = run("xmllint --noout '" + folder.file("report.xml") + "'", &status);
  EXPECT_EQ(status, 0) << lint;

  const std::string values = run(std::string(kValues) + "'" + path + "'", &status);
  ASSERT_EQ(status, 0) << values;
  EXPECT_EQ(qv::test::textDifferences(values, qv::test::kComprehensive3DValues), "") << values;
  const std::string header =
      run(std::string(kValues) + "'" + path + "' " + qv::test::kComprehensive3DHeaderKeywords);
  EXPECT_EQ(header, qv::test::kComprehensive3DHeader);

  const std::string iod = run("dciodvfy '" + path + "'", &status);
  // Only lines starting with "Error" fail the test; dciodvfy warnings are allowed.
  EXPECT_EQ(linesStartingWith(iod, "Error"), "") << iod;
}

// NUM items made without a numeric value hold an empty Measured Value
// Sequence, which dsrdump, dciodvfy and pydicom take: an item in it would
// need a Numeric Value and units.  An empty numeric value is no value,
// with units or without, through the Add and the Create functions alike.
TEST_F(SrInterop, NumItemsWithoutAValueHaveNoMeasuredValueItem) {
  qv::test::TempFolder folder;
  const std::string path = folder.file("report.dcm");
  int root = 0;
  ASSERT_NO_FATAL_FAILURE(qv::test::buildComprehensive3DReport(&root));
  int added = 0, created = 0;
  ASSERT_EQ(QV_SRH_Add_NUM_Child(root, SR_CONTAINS, "G-D705", "SRT", "Volume", nullptr, nullptr,
                                 nullptr, nullptr, &added),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(
      QV_SRH_Create_NUM_Node("G-D7FE", "SRT", "Area", nullptr, nullptr, nullptr, nullptr, &created),
      QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Add_Child(root, SR_CONTAINS, &created), QV_NORMAL_COMPLETION);
  // The other ways to give no value: "" or NULL, with units or without.
  struct Way {
    const char* code;
    const char* value;
    bool units;
    bool create;
  };
  // Six ways to give no value: "" without units, "" with units and NULL with units, first through
  // Add and then through Create.
  const Way ways[] = {{"W-0001", "", false, false},     {"W-0002", "", true, false},
                      {"W-0003", nullptr, true, false}, {"W-0004", "", false, true},
                      {"W-0005", "", true, true},       {"W-0006", nullptr, true, true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.code);
    // The units are either given as a full code, scheme and meaning, or all null.
    const char* code = way.units ? "cm3" : nullptr;
    const char* scheme = way.units ? "UCUM" : nullptr;
    const char* meaning = way.units ? "cubic centimeter" : nullptr;
    int item = 0;
    if (way.create) {
      ASSERT_EQ(QV_SRH_Create_NUM_Node(way.code, "99TEST", "Way", way.value, code, scheme, meaning,
                                       &item),
                QV_NORMAL_COMPLETION);
      ASSERT_EQ(QV_SRH_Add_Child(root, SR_CONTAINS, &item), QV_NORMAL_COMPLETION);
    } else {
      ASSERT_EQ(QV_SRH_Add_NUM_Child(root, SR_CONTAINS, way.code, "99TEST", "Way", way.value, code,
                                     scheme, meaning, &item),
                QV_NORMAL_COMPLETION);
    }
  }
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  ASSERT_TRUE(writeMessageFile(&root, path));

  int status = 0;
  // stderr is merged into the output, so warnings ("W:") printed there are caught along with
  // errors and fatal messages.
  const std::string dump = run("dsrdump -Ph +Pc '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << dump;
  EXPECT_EQ(
      linesStartingWith(dump, "E:") + linesStartingWith(dump, "W:") + linesStartingWith(dump, "F:"),
      "")
      << dump;
  EXPECT_NE(dump.find("NUM:(G-D705,SRT,\"Volume\")=empty"), std::string::npos) << dump;
  EXPECT_NE(dump.find("NUM:(G-D7FE,SRT,\"Area\")=empty"), std::string::npos) << dump;
  for (const Way& way : ways) {
    EXPECT_NE(dump.find(std::string("NUM:(") + way.code + ",99TEST,\"Way\")=empty"),
              std::string::npos)
        << way.code << "\n"
        << dump;
  }

  const std::string iod = run("dciodvfy '" + path + "' 2>&1", &status);
  EXPECT_EQ(linesStartingWith(iod, "Error"), "") << iod;

  // Prints the length of the Measured Value Sequence for each NUM item in the root's Content
  // Sequence.
  const std::string items =
      run("/usr/bin/python3 -c 'import sys, pydicom\n"
          "for item in pydicom.dcmread(sys.argv[1]).ContentSequence:\n"
          "  if item.ValueType == \"NUM\": print(len(item.MeasuredValueSequence))' '" +
              path + "'",
          &status);
  EXPECT_EQ(status, 0) << items;
  // Eight zeros, one for each NUM item added here: the Add and Create items plus the six ways.
  EXPECT_EQ(items, "0\n0\n0\n0\n0\n0\n0\n0\n");
}

}  // namespace

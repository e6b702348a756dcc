// Part 10 files and independent tools: what the library writes passes
// dcmftest, dcmdump and dciodvfy and reads in pydicom as the values written;
// what dcmconv writes (each syntax, with and without group lengths,
// sequences of undefined length, padding) and pydicom's own test files read
// as pydicom reads them; private blocks written by the library carry their
// creators to dcmdump and pydicom.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
namespace fs = std::filesystem;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
constexpr const char* kCanonical =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_canonical.py ";
constexpr const char* kElements =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_elements.py ";

std::string run(const std::string& command, int* exitStatus = nullptr) {
  std::string output;
  const int status = qv::test::runCommand(command, &output);
  if (exitStatus != nullptr) *exitStatus = status;
  return output;
}

// The lines of a tool's output that contain any of the words.
std::string linesWith(const std::string& output, std::initializer_list<const char*> words) {
  std::istringstream lines(output);
  std::string line, found;
  while (std::getline(lines, line)) {
    for (const char* word : words) {
      if (line.find(word) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
  }
  return found;
}

class FileInterop : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "FILEINTEROP"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  // Writes the object to a file of the folder; its path.
  std::string writeTo(int id, const std::string& name, int blockSize = 0) {
    int status = 0;
    const Bytes bytes = qv::test::writeFileBytes(id, blockSize, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << name;
    const std::string path = folder_.file(name);
    qv::test::writeFile(path, bytes);
    return path;
  }
  // Reads a file with QV_Open_File into a new file object.
  int readFrom(const std::string& path, int* id, std::size_t block = 4096) {
    const Bytes bytes = qv::test::readFile(path);
    return qv::test::openFileBytes(app_, bytes, id, block);
  }
  // pydicom's canonical reading of a file; "unreadable" when it refuses it.
  static std::string pydicomDump(const std::string& path, const char* options = "") {
    int status = 0;
    const std::string text = run(std::string(kCanonical) + "'" + path + "' " + options, &status);
    return status == 0 ? text : "unreadable: " + text;
  }
  // pydicom's canonical readings of many files in one run: PATH.canon and
  // PATH.meta beside each file.
  static void pydicomBatch(const std::vector<std::pair<std::string, bool>>& files) {
    std::string command = std::string(kCanonical) + "--batch";
    for (const auto& file : files) command += " '" + file.first + "'";
    int status = 0;
    const std::string output = run(command, &status);
    ASSERT_EQ(status, 0) << output;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int app_ = -1;
  qv::test::TempFolder folder_;
};

// The rich fixture as a file in `syntax`, without its command group, with an
// even OB value (pydicom keeps an odd one's pad byte).
int richFile(int syntax) {
  int id = -1;
  EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  qv::test::buildFixture(id, qv::test::richFixture());
  EXPECT_EQ(QV_Message_To_File(id, "rich.dcm"), QV_NORMAL_COMPLETION);
  const uint8_t even[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x00420011, even, 4), QV_NORMAL_COMPLETION);
  char uid[65];
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value_From_String(id, 0x00020010, uid), QV_NORMAL_COMPLETION);
  return id;
}

// Only group 0002 of a canonical dump.
std::string metaLines(const std::string& dump) {
  std::istringstream lines(dump);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.rfind("0002", 0) == 0) kept += line + "\n";
  }
  return kept;
}

TEST_F(FileInterop, WrittenFilesPassIndependentTools) {
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                     DEFLATED_EXPLICIT_LITTLE_ENDIAN}) {
    for (int block : {0, 1024}) {
      SCOPED_TRACE(::testing::Message() << "syntax " << syntax << " block " << block);
      int id = richFile(syntax);
      const std::string path = writeTo(
          id, "written_" + std::to_string(syntax) + "_" + std::to_string(block) + ".dcm", block);
      int status = 0;
      std::string output = run("dcmftest '" + path + "'", &status);
      EXPECT_EQ(status, 0) << output;
      EXPECT_EQ(output.rfind("yes:", 0), 0u) << output;
      for (const char* options : {"+fo", ""}) {
        output = run(std::string("dcmdump ") + options + " '" + path + "'", &status);
        EXPECT_EQ(status, 0) << output;
        // In implicit VR a private sequence goes out with an undefined
        // length, so that readers can tell it is one: dcmdump notes that it
        // reads it so (CP-246), which is no fault.
        std::string problems = linesWith(output, {"E:", "W:"});
        const std::string note =
            "W: Found element (0009,1009) with VR UN and undefined length, reading a sequence "
            "with transfer syntax LittleEndianImplicit (CP-246)\n";
        if (syntax == IMPLICIT_LITTLE_ENDIAN && problems.find(note) != std::string::npos) {
          problems.erase(problems.find(note), note.size());
        }
        EXPECT_EQ(problems, "") << options << "\n" << output;
      }
      output = run("dcmdump +fo -M +P 0002,0010 +P 0002,0012 +P 0002,0013 '" + path + "'");
      EXPECT_NE(output.find("QV3ADV64_1_0"), std::string::npos) << output;
      // dciodvfy judges the file meta information and UIDs (the fixture is
      // no complete IOD; dciodvfy reads no deflated data set).
      if (syntax != DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
        output = run("dciodvfy '" + path + "'", &status);
        EXPECT_EQ(linesWith(output, {"MediaStorage", "TransferSyntax", "Transfer Syntax",
                                     "Implementation", "FileMetaInformation", "Meta Information",
                                     "0x0002", "preamble", "DICM", "read failed", "Bad Value",
                                     "Invalid UID", "UID component", "leading zero"}),
                  "")
            << output;
      }

      // pydicom reads the values written, and group 0002 as filled.
      const bool explicitVR = syntax != IMPLICIT_LITTLE_ENDIAN;
      std::string ours = qv::test::canonicalDump(id, explicitVR);
      std::string theirs = pydicomDump(path, explicitVR ? "--vr" : "");
      if (!explicitVR) {
        // Private elements have no VR in implicit VR: compare group 0009 of
        // the explicit files only.
        auto withoutPrivate = [](const std::string& dump) {
          std::istringstream lines(dump);
          std::string line, kept;
          while (std::getline(lines, line)) {
            if (line.rfind("0009", 0) != 0) kept += line + "\n";
          }
          return kept;
        };
        ours = withoutPrivate(ours);
        theirs = withoutPrivate(theirs);
      }
      EXPECT_TRUE(ours == theirs) << qv::test::textDifferences(ours, theirs);
      const std::string metaOurs = metaLines(qv::test::canonicalDump(id, true, 0));
      const std::string metaTheirs = pydicomDump(path, "--meta");
      EXPECT_TRUE(metaOurs == metaTheirs) << qv::test::textDifferences(metaOurs, metaTheirs);
      QV_Free_File(&id);
    }
  }
}

// What dcmconv writes from pydicom's files, in each syntax, with and without
// group lengths, sequences of undefined length and padding, reads back as
// pydicom reads it.
TEST_F(FileInterop, DcmconvFilesReadAsPydicomReadsThem) {
  const char* syntaxes[] = {"+ti", "+te", "+tb", "+td"};
  const char* forms[] = {"", "+g", "-g", "-e", "+p 512 256", "+g -e +p 1024 64"};
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  std::vector<std::pair<std::string, bool>> files;  // path, explicit VR
  std::string commands = "true";
  for (const char* source : {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "reportsi.dcm"}) {
    for (const char* syntax : syntaxes) {
      for (const char* form : forms) {
        std::string name = std::string(source) + syntax + form + ".dcm";
        for (char& ch : name) {
          if (ch == ' ' || ch == '+') ch = '_';
        }
        files.emplace_back(folder_.file(name), std::string(syntax) != "+ti");
        commands += std::string(" && dcmconv ") + syntax + " " + form + " " + kPydicomFiles + "/" +
                    source + " '" + files.back().first + "'";
      }
    }
  }
  int status = 0;
  std::string output = run(commands, &status);
  ASSERT_EQ(status, 0) << output;
  pydicomBatch(files);
  for (const auto& [path, explicitVR] : files) {
    SCOPED_TRACE(path);
    int id = -1;
    ASSERT_EQ(readFrom(path, &id), QV_NORMAL_COMPLETION);
    const std::string ours = qv::test::canonicalDump(id, explicitVR);
    const std::string theirs = readText(path + ".canon");
    EXPECT_TRUE(ours == theirs) << qv::test::textDifferences(ours, theirs);
    const std::string metaOurs = metaLines(qv::test::canonicalDump(id, true, 0));
    const std::string metaTheirs = readText(path + ".meta");
    EXPECT_TRUE(metaOurs == metaTheirs) << qv::test::textDifferences(metaOurs, metaTheirs);
    QV_Free_File(&id);
  }
  EXPECT_EQ(files.size(), 96u);
}

// pydicom's test files with a Part 10 header read as pydicom reads them,
// except those that the file rules refuse (pydicom reads what it can).
TEST_F(FileInterop, PydicomTestFiles) {
  struct Refused {
    const char* name;
    int status;
    const char* why;
  };
  const Refused refused[] = {
      {"SC_rgb_jpeg.dcm", QV_UNEXPECTED_END_OF_DATA,
       "data set in implicit VR where (0002,0010) says explicit (dcmdump refuses it too)"},
      {"no_meta_group_length.dcm", QV_UNEXPECTED_END_OF_DATA,
       "no (0002,0000): the implicit VR data set is read in the meta group's syntax"},
      {"rtplan_truncated.dcm", QV_UNEXPECTED_END_OF_DATA, "cut short"},
      {"MR_truncated.dcm", QV_UNEXPECTED_END_OF_DATA, "cut short"},
      {"meta_missing_tsyntax.dcm", QV_OUT_OF_ORDER_TAG, "group 0001 after group 0002"},
      {"nested_priv_SQ.dcm", QV_OUT_OF_ORDER_TAG, "group 0001 after group 0002"},
  };
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  qv::test::setBool(BoolSetting::ALLOW_INVALID_PRIVATE_ATTRIBUTES, true);
  // Copies, so that pydicom's readings can lie beside them.
  std::vector<std::pair<std::string, bool>> files;
  for (const auto& entry : fs::directory_iterator(kPydicomFiles)) {
    if (entry.path().extension() != ".dcm") continue;
    const Bytes bytes = qv::test::readFile(entry.path().string());
    if (bytes.size() < 132 || std::string(bytes.begin() + 128, bytes.begin() + 132) != "DICM") {
      continue;  // no Part 10 header: a raw data set (the decoder tests read those)
    }
    files.emplace_back(folder_.file(entry.path().filename().string()), true);
    qv::test::writeFile(files.back().first, bytes);
  }
  pydicomBatch(files);
  int compared = 0;
  std::vector<std::string> failed;
  for (const auto& [path, unused] : files) {
    const std::string name = fs::path(path).filename().string();
    const std::string theirs = readText(path + ".canon");
    int id = -1;
    const int status = readFrom(path, &id);
    if (theirs.rfind("unreadable", 0) == 0) {
      QV_Free_File(&id);  // refused by pydicom too: any status will do
      continue;
    }
    const Refused* known = nullptr;
    for (const Refused& r : refused) {
      if (name == r.name) known = &r;
    }
    if (known != nullptr) {
      EXPECT_EQ(status, known->status) << name << ": " << known->why;
      QV_Free_File(&id);
      continue;
    }
    if (status != QV_NORMAL_COMPLETION) {
      failed.push_back(name + " status " + std::to_string(status));
      QV_Free_File(&id);
      continue;
    }
    char uid[65] = {};
    QV_Get_Value_To_String(id, 0x00020010, sizeof(uid), uid);
    const bool explicitVR = std::string(uid) != "1.2.840.10008.1.2";
    const std::string ours = qv::test::canonicalDump(id, explicitVR);
    EXPECT_TRUE(ours == theirs) << name << qv::test::textDifferences(ours, theirs);
    ++compared;
    QV_Free_File(&id);
  }
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  EXPECT_GT(compared, 40);
}

// Private blocks written by the library: dcmdump shows each creator at its
// block, pydicom finds the elements through private_block.
TEST_F(FileInterop, PrivateBlocksReadByDcmdumpAndPydicom) {
  int id = -1;
  ASSERT_EQ(QV_Create_Empty_File(&id, "private.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.7"),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00080018, "1.2.3.4.5.6"), QV_NORMAL_COMPLETION);
  // Block 0x10 goes to ACME 1.0, 0x11 to OTHER; after ACME's block is
  // deleted, THIRD takes 0x10 again.
  ASSERT_EQ(QV_Add_Private_Block(id, "ACME 1.0", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(id, "OTHER", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id, "OTHER", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_pValue_From_String(id, "OTHER", 0x0009, 0x01, "other value"),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Delete_Private_Block(id, "ACME 1.0", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(id, "THIRD", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id, "THIRD", 0x0009, 0x02, US), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_pValue_From_UShortInt(id, "THIRD", 0x0009, 0x02, 42), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id, "SIEMENS CSA HEADER", 0x0029, 0x08, CS),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_pValue_From_String(id, "SIEMENS CSA HEADER", 0x0029, 0x08, "IMAGE NUM 4"),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id, 0x00100010, "Doe^Jane"), QV_NORMAL_COMPLETION);
  const std::string path = writeTo(id, "private.dcm");
  QV_Free_File(&id);

  const std::string dump = run("dcmdump '" + path + "'");
  EXPECT_NE(dump.find("(0009,0010) LO [THIRD]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0009,0011) LO [OTHER]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0009,1101) LO [other value]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0009,1002) US 42"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0029,0010) LO [SIEMENS CSA HEADER]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0029,1008) CS [IMAGE NUM 4]"), std::string::npos) << dump;

  const std::string script =
      folder_.write("read.py",
                    "import sys, pydicom\n"
                    "ds = pydicom.dcmread(sys.argv[1])\n"
                    "print(ds.private_block(0x0009, 'OTHER')[0x01].value)\n"
                    "print(ds.private_block(0x0009, 'THIRD')[0x02].value)\n"
                    "print(ds.private_block(0x0029, 'SIEMENS CSA HEADER')[0x08].value)\n");
  EXPECT_EQ(run("/usr/bin/python3 '" + script + "' '" + path + "'"),
            "other value\n42\nIMAGE NUM 4\n");

  // Read back, the blocks keep their creators.
  ASSERT_EQ(readFrom(path, &id), QV_NORMAL_COMPLETION);
  char value[64] = {};
  ASSERT_EQ(QV_Get_pValue_To_String(id, "OTHER", 0x0009, 0x01, sizeof(value), value),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(value, "other value");
  unsigned short number = 0;
  ASSERT_EQ(QV_Get_pValue_To_UShortInt(id, "THIRD", 0x0009, 0x02, &number), QV_NORMAL_COMPLETION);
  EXPECT_EQ(number, 42);
  QV_Free_File(&id);
}

// Odd-length UN and OB..OD values read from a file (other writers leave
// them odd) go out padded to an even length with a zero byte, by the file
// writer and by the stream encoder: dcmdump finds no odd length, pydicom
// reads every value whole with its pad, and the elements after them.
TEST_F(FileInterop, OddOtherValuesGoOutPadded) {
  using qv::test::explicitElement;
  using qv::test::text;
  struct Odd {
    uint32_t tag;
    const char* vr;
    Bytes value;
  };
  const Odd odd[] = {{0x00091001, "UN", {0x01, 0x02, 0x03}},
                     {0x00091002, "OW", {0x11, 0x12, 0x13, 0x14, 0x15}},
                     {0x00091003, "OL", {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}},
                     {0x00091004, "OF", {0x31, 0x32, 0x33}},
                     {0x00091005, "OD", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}},
                     {0x00420011, "OB", {0x51, 0x52, 0x53, 0x54, 0x55}}};
  // In tag order: the private ones in the block of (0009,0010), the OB
  // after the patient's name.
  auto oddElements = [&](bool privateOnes) {
    Bytes out;
    for (const Odd& o : odd) {
      if (((o.tag >> 16) == 0x0009) != privateOnes) continue;
      const Bytes element = explicitElement(o.tag, o.vr, o.value);
      out.insert(out.end(), element.begin(), element.end());
    }
    return out;
  };
  const Bytes dataSet = qv::test::cat(
      {explicitElement(0x00080016, "UI", text(std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')),
       explicitElement(0x00080018, "UI", text("1.2.3.4.5.60")),
       explicitElement(0x00090010, "LO", text("ACME")), oddElements(true),
       explicitElement(0x00100010, "PN", text("Odd^Values")), oddElements(false),
       explicitElement(0x00420012, "LO", text("text/plain"))});
  const std::string source = folder_.file("odd_source.dcm");
  qv::test::writeFile(source, qv::test::partTenFile("1.2.840.10008.1.2.1", dataSet));

  int id = -1;
  ASSERT_EQ(readFrom(source, &id), QV_NORMAL_COMPLETION);
  const std::string file = writeTo(id, "odd_written.dcm");
  int status = 0;
  const Bytes stream = qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN, &status, 0x00080000);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  const std::string streamPath = folder_.file("odd_stream.dcm");
  qv::test::writeFile(streamPath, stream);
  QV_Free_File(&id);

  // pydicom's reading of both: each value its bytes and a zero pad.
  std::ofstream(folder_.file("odd.list")) << file << "\n" << streamPath << "\n";
  std::string output =
      run(std::string(kElements) + "read '" + folder_.file("odd.list") + "'", &status);
  ASSERT_EQ(status, 0) << output;
  for (const std::string& path : {file, streamPath}) {
    SCOPED_TRACE(path);
    const std::string read = readText(path + ".pyd");
    for (const Odd& o : odd) {
      Bytes padded = o.value;
      padded.push_back(0);
      char tag[9];
      std::snprintf(tag, sizeof tag, "%08X", o.tag);
      const std::string line = std::string(tag) + " " + o.vr + " 1 " +
                               qv::test::canonical::hex(padded.data(), padded.size()) + "\n";
      EXPECT_NE(read.find(line), std::string::npos) << line << read;
    }
    EXPECT_NE(read.find("00420012 LO 1 " + qv::test::canonical::hex(
                                               reinterpret_cast<const uint8_t*>("text/plain"), 10)),
              std::string::npos)
        << read;
    // dcmdump warns of every odd length it meets.
    output =
        run("dcmdump " + std::string(path == file ? "" : "-f -te ") + "'" + path + "'", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(linesWith(output, {"E:", "W:"}), "") << output;
    EXPECT_NE(output.find("(0042,0012) LO [text/plain]"), std::string::npos) << output;
  }
}

}  // namespace

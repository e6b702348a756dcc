// DICOMDIR handles: peer files opened and traversed as pydicom's FileSet
// reads them, edits written in place (only links, lengths and the appended
// tail change; a second update changes nothing), files made by
// QV_DDH_Create, the update lock, and hostile files that leave the file as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dicomdir/dicomdir_support.h"

namespace {

using namespace qv::test;
namespace fs = std::filesystem;

class Handles : public LibraryFixture {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    plain_ = makeFileSet(*folder_, "plain", "");
    undefined_ = makeFileSet(*folder_, "undefined", "-e");
    groupLengths_ = makeFileSet(*folder_, "grouplen", "+g");
    fs::copy(kPydicomDirs, folder_->file("pydicom"), fs::copy_options::recursive);
    pydicom_ = folder_->file("pydicom/DICOMDIR");
    // The same file set with (FFFC,FFFC) padding after the sequence.
    padded_ = folder_->file("plain/PADDED");
    runCommand("/usr/bin/python3 -c \"import pydicom; ds = pydicom.dcmread('" + plain_ +
               "'); ds.add_new(0xFFFCFFFC, 'OB', bytes(64)); ds.save_as('" + padded_ +
               "', write_like_original=True)\"");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A fresh copy of a file beside the original.
  static std::string copyOf(const std::string& path, const std::string& name) {
    const std::string copy = fs::path(path).parent_path().string() + "/" + name;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  static TempFolder* folder_;
  static std::string plain_, undefined_, groupLengths_, pydicom_, padded_;
};

TempFolder* Handles::folder_ = nullptr;
std::string Handles::plain_, Handles::undefined_, Handles::groupLengths_, Handles::pydicom_,
    Handles::padded_;

// The root-level records of a handle, in file order.
std::vector<int> rootRecords(int handle) {
  std::vector<int> roots;
  for (int r = 0, s = QV_DDH_Get_First_Lower_Record(handle, &r);
       s == QV_NORMAL_COMPLETION && r != 0; s = QV_DDH_Get_Next_Record(r, &r)) {
    roots.push_back(r);
  }
  return roots;
}

// Peer files open, and their traversal is pydicom's tree; big endian and
// deflated files are refused.
TEST_F(Handles, PeerFilesTraverseAsPydicomReadsThem) {
  const std::vector<std::string> files{plain_,
                                       undefined_,
                                       groupLengths_,
                                       pydicom_,
                                       folder_->file("pydicom/DICOMDIR-reordered"),
                                       folder_->file("pydicom/DICOMDIR-implicit"),
                                       padded_};
  const auto trees = pydicomTrees(files);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    int handle = -1;
    ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
    EXPECT_EQ(handleTree(handle), trees.at(path));
    int count = 0;
    EXPECT_EQ(QV_Dir_Root_Count(handle, &count), QV_INVALID_DICOMDIR_ID);
    QV_Free_File(&handle);
  }
  const std::string deflated = folder_->file("pydicom/DEFLATED");
  runCommand("dcmconv +td '" + pydicom_ + "' '" + deflated + "'");
  for (const std::string& path : {folder_->file("pydicom/DICOMDIR-bigEnd"), deflated}) {
    int handle = -1;
    EXPECT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_INVALID_FILE) << path;
    EXPECT_EQ(handle, -1);
  }
}

// The callback's answers: 2 everywhere visits the first level only, 1 ends
// a level, 3 ends the walk, anything else is refused.
TEST_F(Handles, TraversalFollowsTheCallbackAnswers) {
  int handle = -1;
  ASSERT_EQ(QV_DDH_Open(plain_.c_str(), &handle), QV_NORMAL_COMPLETION);
  struct Case {
    int answer;
    int status;
    std::size_t visits;
  } cases[] = {{2, QV_NORMAL_COMPLETION, 8},
               {1, QV_NORMAL_COMPLETION, 1},
               {3, QV_NORMAL_COMPLETION, 1},
               {7, QV_CALLBACK_CANNOT_COMPLY, 1},
               {0, QV_NORMAL_COMPLETION, 32}};
  for (const Case& c : cases) {
    TreeWalk walk;
    walk.answer = c.answer;
    EXPECT_EQ(QV_DDH_Traverse_Records(handle, &walk, collectTree), c.status) << c.answer;
    EXPECT_EQ(walk.visited.size(), c.visits) << c.answer;
  }
  // Records by type, the parent of a root record, a released record read
  // again through its child.
  int first = 0, type = -1, parent = -1, lower = 0;
  ASSERT_EQ(QV_DDH_Get_First_Lower_Record(handle, &first), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Get_Record_Type(first, &type), QV_NORMAL_COMPLETION);
  EXPECT_EQ(type, 0);
  ASSERT_EQ(QV_DDH_Get_Parent_Record(first, &parent), QV_NORMAL_COMPLETION);
  EXPECT_EQ(parent, 0);
  ASSERT_EQ(QV_DDH_Get_First_Lower_Record(first, &lower), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Get_Record_Type(lower, &type), QV_NORMAL_COMPLETION);
  EXPECT_EQ(type, 1);
  QV_Free_File(&handle);
}

// Adds by type, SOP class and depth, with the hierarchy checks.
TEST_F(Handles, AddsFollowTheHierarchy) {
  const std::string path = copyOf(plain_, "ADDS");
  int handle = -1;
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
  int patient = 0, study = 0, series = 0, image = 0, other = 0, type = -1;
  EXPECT_EQ(QV_DDH_Add_Record(handle, "IMAGE", &other), QV_INVALID_LOWER_DIR_RECORD);
  ASSERT_EQ(QV_DDH_Add_Record(handle, nullptr, &patient), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Add_Record(patient, nullptr, &study), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Add_Record(study, "SERIES", &series), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Add_Record(series, "1.2.840.10008.5.1.4.1.1.2", &image), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_DDH_Add_Record(series, "1.2.840.10008.5.1.4.1.1.68.1", &other),
            QV_NORMAL_COMPLETION);
  for (const auto& [record, expected] : std::vector<std::pair<int, int>>{
           {patient, 0}, {study, 1}, {series, 2}, {image, 3}, {other, 27}}) {
    ASSERT_EQ(QV_DDH_Get_Record_Type(record, &type), QV_NORMAL_COMPLETION);
    EXPECT_EQ(type, expected);
  }
  ASSERT_EQ(QV_DDH_Add_Record(study, "VISIT", &other), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_DDH_Add_Record(other, "PRIVATE", &image), QV_INVALID_DIR_RECORD_TYPE);
  // A deleted record is skipped at once.
  int next = 0;
  ASSERT_EQ(QV_DDH_Delete_Record(other), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Get_Next_Record(series, &next), QV_NORMAL_COMPLETION);
  EXPECT_EQ(next, 0);
  QV_Free_File(&handle);
}

// Releasing a record frees its subtree, read again on the next visit; a
// record with unwritten additions or deletions below it stays loaded, so
// the update still writes them.
TEST_F(Handles, ReleaseKeepsUnwrittenChanges) {
  const std::string path = copyOf(plain_, "RELEASED");
  int handle = -1;
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
  const std::string original = handleTree(handle);
  const std::vector<int> roots = rootRecords(handle);
  ASSERT_GE(roots.size(), 3u);
  // Nothing changed below: released, and read back the same.
  ASSERT_EQ(QV_DDH_Release_Record(roots[0]), QV_NORMAL_COMPLETION);
  EXPECT_EQ(handleTree(handle), original);
  // An added study below roots[1], a deleted study below roots[2].
  int study = 0, deleted = 0;
  ASSERT_EQ(QV_DDH_Add_Record(roots[1], "STUDY", &study), QV_NORMAL_COMPLETION);
  QV_Set_Value_From_String(study, 0x0020000D, "1.2.826.0.1.3680043.2.1125.7.9");
  ASSERT_EQ(QV_DDH_Get_First_Lower_Record(roots[2], &deleted), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_DDH_Delete_Record(deleted), QV_NORMAL_COMPLETION);
  const std::string edited = handleTree(handle);
  EXPECT_NE(edited, original);
  for (int root : {roots[1], roots[2]}) {
    EXPECT_EQ(QV_DDH_Release_Record(root), QV_NORMAL_COMPLETION);
  }
  EXPECT_EQ(handleTree(handle), edited);
  char uid[65] = {};
  EXPECT_EQ(QV_Get_Value_To_String(study, 0x0020000D, sizeof(uid), uid), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(uid, "1.2.826.0.1.3680043.2.1125.7.9");
  ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
  QV_Free_File(&handle);
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
  EXPECT_EQ(handleTree(handle), edited);
  QV_Free_File(&handle);
}

// A handle goes on reading the file it has written: records read again
// after each of two updates (the second patching links of records the
// handle has read since the first) are the records written.
TEST_F(Handles, UpdatedHandlesReadWhatTheyWrote) {
  for (const std::string& source : {plain_, undefined_}) {
    SCOPED_TRACE(source);
    const std::string path = copyOf(source, "REREAD");
    int handle = -1;
    ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const std::vector<int> roots = rootRecords(handle);
      ASSERT_GE(roots.size(), 2u);
      // A new study after the last study of a root record: that study's
      // link to it is patched in place.
      int study = 0;
      ASSERT_EQ(QV_DDH_Add_Record(roots[1], "STUDY", &study), QV_NORMAL_COMPLETION);
      const std::string uid = "1.2.826.0.1.3680043.2.1125.7." + std::to_string(round);
      QV_Set_Value_From_String(study, 0x0020000D, uid.c_str());
      const std::string expected = handleTree(handle);
      ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
      for (int root : rootRecords(handle)) {
        ASSERT_EQ(QV_DDH_Release_Record(root), QV_NORMAL_COMPLETION);
      }
      EXPECT_EQ(handleTree(handle), expected);
    }
    QV_Free_File(&handle);
  }
}

// Where two files differ before `end`: every differing byte must lie in the
// 4-byte value of a link, of the sequence length or of (0004,0000).
std::string unexpectedChanges(const Bytes& before, const Bytes& after, std::size_t end) {
  std::string out;
  auto header = [&](std::size_t value) -> bool {
    static const uint32_t kLinks[] = {0x00041400, 0x00041420, 0x00041200, 0x00041202, 0x00040000};
    for (std::size_t back : {8u, 12u, 4u}) {
      if (value < back) continue;
      const uint8_t* h = after.data() + value - back;
      const uint32_t tag =
          (uint32_t(h[1]) << 24) | (uint32_t(h[0]) << 16) | (uint32_t(h[3]) << 8) | h[2];
      // The sequence's length: 8 bytes after its tag (explicit VR), 4 (implicit).
      if ((back == 8 || back == 4) && tag == 0x00041220) return true;
      if (back != 12) {
        for (uint32_t link : kLinks) {
          if (tag == link) return true;
        }
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < end && i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    bool explained = false;
    for (std::size_t start = i >= 3 ? i - 3 : 0; start <= i && !explained; ++start) {
      explained = header(start);
    }
    if (!explained) {
      char context[80];
      const std::size_t from = i >= 12 ? i - 12 : 0;
      std::string hex;
      for (std::size_t k = from; k < i + 4 && k < after.size(); ++k) {
        std::snprintf(context, sizeof(context), "%02x", after[k]);
        hex += context;
      }
      out += "byte " + std::to_string(i) + " changed (" + hex + ")\n";
    }
  }
  return out;
}

// Edits written in place on each file: the peers read the result, only
// links and lengths changed in the old part, the tail after the sequence
// is kept, and a second update changes nothing.
TEST_F(Handles, UpdatesWriteInPlaceForThePeers) {
  for (const std::string& source : {plain_, undefined_, groupLengths_, padded_}) {
    SCOPED_TRACE(source);
    const std::string path = copyOf(source, "UPDATED");
    const Bytes before = readBytes(path);
    int handle = -1;
    ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
    // Root records: delete the first, a middle and the last; the middle
    // one after its next sibling was released.
    const std::vector<int> roots = rootRecords(handle);
    ASSERT_GE(roots.size(), 4u);
    // A new patient, study, series and image copying an existing chain.
    int patient = 0, study = 0, series = 0, image = 0;
    int oldStudy = 0, oldSeries = 0, oldImage = 0;
    ASSERT_EQ(QV_DDH_Get_First_Lower_Record(roots[1], &oldStudy), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Get_First_Lower_Record(oldStudy, &oldSeries), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Get_First_Lower_Record(oldSeries, &oldImage), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Add_Record(handle, "PATIENT", &patient), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Copy_Values(roots[1], patient, nullptr), QV_NORMAL_COMPLETION);
    QV_Set_Value_From_String(patient, 0x00100020, "NEWPATIENT");
    ASSERT_EQ(QV_DDH_Add_Record(patient, "STUDY", &study), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Copy_Values(oldStudy, study, nullptr), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Add_Record(study, "SERIES", &series), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Copy_Values(oldSeries, series, nullptr), QV_NORMAL_COMPLETION);
    int oldType = 0;
    QV_DDH_Get_Record_Type(oldImage, &oldType);
    char typeText[64] = {};
    QV_Get_Value_To_String(oldImage, 0x00041430, sizeof(typeText), typeText);
    ASSERT_EQ(QV_DDH_Add_Record(series, typeText, &image), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Copy_Values(oldImage, image, nullptr), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Release_Record(roots[3]), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Delete_Record(roots[2]), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Delete_Record(roots[0]), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_DDH_Delete_Record(roots.back()), QV_NORMAL_COMPLETION);
    const std::string expected = handleTree(handle);
    ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
    QV_Free_File(&handle);

    const Bytes after = readBytes(path);
    // The old part: only links and lengths; the old tail is the new tail.
    std::size_t oldEnd = before.size();
    const Bytes tail = source == padded_ ? Bytes(before.end() - 76, before.end()) : Bytes{};
    if (!tail.empty()) {
      oldEnd -= tail.size();
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - tail.size()));
    }
    EXPECT_EQ(unexpectedChanges(before, after, oldEnd - 8), "");
    EXPECT_EQ(pydicomTrees({path})[path], expected);
    EXPECT_EQ(dciodvfyErrors(path), dciodvfyErrors(source));
    std::string dump;
    EXPECT_EQ(runCommand("dcdirdmp '" + path + "'", &dump), 0) << dump;
    EXPECT_EQ(runCommand("dcmdump '" + path + "' > /dev/null", &dump), 0) << dump;
    ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
    EXPECT_EQ(handleTree(handle), expected);
    ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
    QV_Free_File(&handle);
    EXPECT_EQ(readBytes(path), after);
  }
}

// QV_DDH_Create makes a file dciodvfy accepts, which takes records; an
// update while another holder has the file locked gives 4006.
TEST_F(Handles, CreatedFilesAndTheUpdateLock) {
  TempFolder folder;
  const std::string path = folder.file("DICOMDIR");
  int handle = -1;
  ASSERT_EQ(QV_DDH_Create(path.c_str(), "QVTEST", 0, &handle), QV_NORMAL_COMPLETION);
  EXPECT_EQ(dciodvfyErrors(path), "");
  int first = -1;
  ASSERT_EQ(QV_DDH_Get_First_Lower_Record(handle, &first), QV_NORMAL_COMPLETION);
  EXPECT_EQ(first, 0);
  // A patient down to one image that refers to a file of the set (pydicom's
  // FileSet keeps only branches that lead to files).
  fs::copy_file(kPydicomFiles + "/CT_small.dcm", folder.file("IMG00001"));
  struct Value {
    uint32_t tag;
    const char* text;
  };
  const std::vector<std::pair<const char*, std::vector<Value>>> chain{
      {"PATIENT", {{0x00100010, "Doe^Jane"}, {0x00100020, "ID1"}}},
      {"STUDY",
       {{0x00080020, "20240101"},
        {0x00080030, "120000"},
        {0x00080050, ""},
        {0x00081030, "Study"},
        {0x0020000D, "1.2.826.0.1.3680043.2.1125.7.1"},
        {0x00200010, "1"}}},
      {"SERIES",
       {{0x00080060, "CT"}, {0x0020000E, "1.2.826.0.1.3680043.2.1125.7.2"}, {0x00200011, "1"}}},
      {"IMAGE",
       {{0x00041500, "IMG00001"},
        {0x00041510, "1.2.840.10008.5.1.4.1.1.2"},
        {0x00041511, "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"},
        {0x00041512, "1.2.840.10008.1.2.1"},
        {0x00200013, "1"}}},
  };
  int parent = handle;
  for (const auto& [type, values] : chain) {
    int record = 0;
    ASSERT_EQ(QV_DDH_Add_Record(parent, type, &record), QV_NORMAL_COMPLETION) << type;
    for (const Value& v : values) {
      if (v.text[0] == '\0') {
        QV_Add_Standard_Attribute(record, v.tag);
        QV_Set_Value_To_NULL(record, v.tag);
      } else {
        QV_Set_Value_From_String(record, v.tag, v.text);
      }
    }
    parent = record;
  }
  const int other = open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(QV_DDH_Update(handle), QV_CALLBACK_CANNOT_COMPLY);
  flock(other, LOCK_UN);
  close(other);
  ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
  QV_Free_File(&handle);
  std::string dump;
  runCommand("dcmdump '" + path + "'", &dump);
  EXPECT_EQ(pydicomTrees({path})[path],
            "0 PATIENT ID1\n1 STUDY 1.2.826.0.1.3680043.2.1125.7.1\n"
            "2 SERIES 1.2.826.0.1.3680043.2.1125.7.2\n"
            "3 IMAGE 1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322\n")
      << dump;
  EXPECT_EQ(dciodvfyErrors(path), "");
  char uid[65] = {};
  int dir = -1;
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &dir), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Value_To_String(dir, 0x00020003, sizeof(uid), uid), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(uid).find(".0"), std::string::npos);
  QV_Free_File(&dir);
}

struct HostileFile {
  const char* name;
  Bytes bytes;
  int openStatus;
  int depth = 0;         // where an edit meets the hostile link
  bool addFails = true;  // else the update does
};

// Hostile files give a status and are left as they were.
TEST_F(Handles, HostileFilesGiveAStatusAndStayUnchanged) {
  constexpr int64_t none = HandRecord::kNoLink;
  std::vector<HostileFile> files{
      {"self next link", handDicomdir({handRecord("PATIENT", 0, none)}, 0, 0),
       QV_NORMAL_COMPLETION},
      {"lower to an ancestor",
       handDicomdir({handRecord("PATIENT", none, 1), handRecord("STUDY", none, 0)}, 0, 0),
       QV_NORMAL_COMPLETION, 2},
      {"offset at 2^31", handDicomdir({handRecord("PATIENT", 0x80000000, none, true)}, 0, 0),
       QV_NORMAL_COMPLETION},
      {"offset past the end",
       handDicomdir({handRecord("PATIENT", none, 0x7FFFFF00, false, true)}, 0, 0),
       QV_NORMAL_COMPLETION, 1},
      {"offset into the head", handDicomdir({handRecord("PATIENT", 132, none, true)}, 0, 0),
       QV_NORMAL_COMPLETION},
      {"root into the head", handDicomdir({handRecord("PATIENT", none, none)}, 140, 140, true),
       QV_INVALID_DIRECTORY_RECORD_OFFSET},
  };
  // An item length of 0xFFFFFFF8 met by the append walk.
  Bytes walk = handDicomdir({handRecord("PATIENT", none, none)}, 0, 0);
  const std::size_t delimiter = walk.size() - 8;
  walk.insert(walk.begin() + static_cast<long>(delimiter),
              {0xFE, 0xFF, 0x00, 0xE0, 0xF8, 0xFF, 0xFF, 0xFF});
  files.push_back({"item length 0xFFFFFFF8", walk, QV_NORMAL_COMPLETION, 0, false});
  // No (0004,1220) at all, and a defined sequence length past the end.
  Bytes noSequence = handDicomdir({}, none, none);
  noSequence.resize(noSequence.size() - 20);
  files.push_back({"no record sequence", noSequence, QV_INVALID_FILE});
  Bytes longSequence = handDicomdir({handRecord("PATIENT", none, none)}, 0, 0);
  for (std::size_t i = 132; i + 12 < longSequence.size(); ++i) {
    if (longSequence[i] == 0x04 && longSequence[i + 2] == 0x20 && longSequence[i + 3] == 0x12) {
      longSequence[i + 8] = 0x00;
      longSequence[i + 9] = 0x00;
      longSequence[i + 10] = 0x10;
      longSequence[i + 11] = 0x00;
      break;
    }
  }
  files.push_back({"sequence length past the end", longSequence, QV_INVALID_FILE});
  TempFolder folder;
  for (const HostileFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = folder.file("HOSTILE");
    writeBytes(path, file.bytes);
    int handle = -1;
    const int opened = QV_DDH_Open(path.c_str(), &handle);
    EXPECT_EQ(opened, file.openStatus);
    if (opened == QV_NORMAL_COMPLETION) {
      TreeWalk walk;
      QV_DDH_Traverse_Records(handle, &walk, collectTree);
      EXPECT_LE(walk.visited.size(), 2u);
      // An edit where the hostile link is fails, or the update does; the
      // file stays as it was.
      int node = handle, added = 0;
      for (int level = 0; level < file.depth && node != 0; ++level) {
        QV_DDH_Get_First_Lower_Record(node, &node);
      }
      const int add = QV_DDH_Add_Record(node, nullptr, &added);
      if (file.addFails) {
        EXPECT_NE(add, QV_NORMAL_COMPLETION);
      } else {
        EXPECT_EQ(add, QV_NORMAL_COMPLETION);
        EXPECT_NE(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
      }
      QV_DDH_Update(handle);
      QV_Free_File(&handle);
    }
    EXPECT_EQ(readBytes(path), file.bytes);
  }
}

}  // namespace

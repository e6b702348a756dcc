// DICOMDIR objects read from and written to files: the record tree through
// the navigation exports against pydicom's FileSet, the written files
// against dcmdump, dciodvfy and dcdirdmp, and files whose record links are
// hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "dicomdir/dicomdir_support.h"
#include "objects/message_object.h"

namespace {

using qv::core::BoolSetting;
using namespace qv::test;

class DicomdirFiles : public LibraryFixture {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    plain_ = makeFileSet(*folder_, "plain", "");
    undefined_ = makeFileSet(*folder_, "undefined", "-e");
    groupLengths_ = makeFileSet(*folder_, "grouplen", "+g");
    // pydicom's file set, copied so that files can be written beside it.
    std::filesystem::copy(kPydicomDirs, folder_->file("pydicom"),
                          std::filesystem::copy_options::recursive);
    for (const char* name : {"DICOMDIR", "DICOMDIR-reordered", "DICOMDIR-implicit",
                             "DICOMDIR-bigEnd", "DICOMDIR-empty.dcm", "TINY_ALPHA/DICOMDIR"}) {
      peerFiles_.push_back(folder_->file("pydicom/") + name);
    }
    peerFiles_.insert(peerFiles_.begin(), {plain_, undefined_, groupLengths_});
    trees_ = pydicomTrees(peerFiles_);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "DIRTEST"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  int readFile(const std::string& path, int* id) { return readDicomdir(app_, readBytes(path), id); }

  static TempFolder* folder_;
  static std::string plain_, undefined_, groupLengths_;
  static std::vector<std::string> peerFiles_;
  static std::map<std::string, std::string> trees_;
  int app_ = -1;
};

TempFolder* DicomdirFiles::folder_ = nullptr;
std::string DicomdirFiles::plain_, DicomdirFiles::undefined_, DicomdirFiles::groupLengths_;
std::vector<std::string> DicomdirFiles::peerFiles_;
std::map<std::string, std::string> DicomdirFiles::trees_;

// The canonical text of a DICOMDIR's values without its record links,
// which hold item IDs that differ from read to read (the tree compares
// them).
std::string valuesWithoutLinks(int dir) {
  const std::string dump = canonicalDump(dir, true, 0x00040000);
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end - at);
    at = end + 1;
    bool link = false;
    for (const char* tag : {"00041200 ", "00041202 ", "00041400 ", "00041420 ", "00041504 "}) {
      link = link || line.find(tag) != std::string::npos;
    }
    if (!link) out += line + "\n";
  }
  return out;
}

int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every peer file reads to the tree pydicom's FileSet makes of it, with the
// same count, and to the same values whether records are kept as saved
// streams or decoded at once.
TEST_F(DicomdirFiles, PeerFilesReadToTheTreesOfPydicom) {
  for (const std::string& path : peerFiles_) {
    SCOPED_TRACE(path);
    const std::string& expected = trees_[path];
    ASSERT_EQ(expected.find("ERROR"), std::string::npos) << expected;
    std::string dumps[2];
    for (int stored = 0; stored < 2; ++stored) {
      setBool(BoolSetting::DICOMDIR_STREAM_STORAGE, stored == 1);
      int dir = -1;
      ASSERT_EQ(readFile(path, &dir), QV_NORMAL_COMPLETION);
      EXPECT_EQ(treeOf(dir), expected) << "stream storage " << stored;
      int count = -1;
      ASSERT_EQ(QV_Dir_Root_Count(dir, &count), QV_NORMAL_COMPLETION);
      EXPECT_EQ(count, lineCount(expected));
      dumps[stored] = valuesWithoutLinks(dir);
      QV_Free_File(&dir);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0].find("00041220[0]") != std::string::npos, !expected.empty());
  }
}

// Counts below a record: a PATIENT counts itself and everything below it.
TEST_F(DicomdirFiles, ItemCountsAddUpToTheRootCount) {
  int dir = -1;
  ASSERT_EQ(readFile(plain_, &dir), QV_NORMAL_COMPLETION);
  int root = 0, record = 0, isLast = 0, total = 0, sum = 0;
  char* name = nullptr;
  ASSERT_EQ(QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Dir_Root_Count(dir, &total), QV_NORMAL_COMPLETION);
  while (record != 0) {
    int count = 0;
    ASSERT_EQ(QV_Dir_Item_Count(dir, record, &count), QV_NORMAL_COMPLETION);
    EXPECT_EQ(count, 4);  // PATIENT, STUDY, SERIES and one instance each
    sum += count;
    ASSERT_EQ(QV_Dir_Next_Record(dir, root, &record, &name, &isLast), QV_NORMAL_COMPLETION);
  }
  EXPECT_EQ(sum, total);
  int entityCount = 0;
  ASSERT_EQ(QV_Dir_Entity_Count(dir, root, &entityCount), QV_NORMAL_COMPLETION);
  EXPECT_EQ(entityCount, total / 4);
  QV_Free_File(&dir);
}

struct WriteCase {
  const char* name;
  bool groupLengths;
  bool undefinedLengths;
  bool privateAndUN;
};

// Each peer file, read and written back beside its referenced files under
// every media export setting (with a private block and a UN element in a
// record): dciodvfy finds no error the original does not have, dcdirdmp
// reads it, every link is the offset of a record as dcmdump sees it, and
// pydicom's FileSet loads the same tree.
TEST_F(DicomdirFiles, WrittenFilesPassThePeers) {
  const WriteCase cases[] = {
      {"defaults", false, false, false},
      {"group lengths", true, false, false},
      {"undefined lengths", false, true, false},
      {"private and UN", false, false, true},
      {"all", true, true, true},
  };
  std::vector<std::string> written;
  for (const std::string& path : peerFiles_) {
    if (path.find("bigEnd") != std::string::npos || path.find("implicit") != std::string::npos ||
        path.find("empty") != std::string::npos) {
      continue;  // read above; their syntax or emptiness adds nothing here
    }
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(path + " / " + c.name);
      setBool(BoolSetting::EXPORT_GROUP_LENGTHS_TO_MEDIA, c.groupLengths);
      setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR, c.undefinedLengths);
      setBool(BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA, true);
      setBool(BoolSetting::EXPORT_UN_VR_TO_MEDIA, true);
      int dir = -1;
      ASSERT_EQ(readFile(path, &dir), QV_NORMAL_COMPLETION);
      if (c.privateAndUN) {
        int root = 0, record = 0, isLast = 0;
        char* name = nullptr;
        ASSERT_EQ(QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Private_Block(record, "QV TEST", 0x0009), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Private_Attribute(record, "QV TEST", 0x0009, 0x10, LO),
                  QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Set_pValue_From_String(record, "QV TEST", 0x0009, 0x10, "private"),
                  QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Add_Private_Attribute(record, "QV TEST", 0x0009, 0x20, UN),
                  QV_NORMAL_COMPLETION);
        const char unknown[4] = {'A', 'B', 'C', 'D'};
        ASSERT_EQ(QV_Set_pValue_From_Buffer(record, "QV TEST", 0x0009, 0x20, unknown, 4),
                  QV_NORMAL_COMPLETION);
      }
      const std::string out = std::filesystem::path(path).parent_path().string() + "/QVDIR" +
                              std::to_string(written.size());
      ASSERT_EQ(writeDicomdirFile(dir, out), QV_NORMAL_COMPLETION);
      QV_Free_File(&dir);
      written.push_back(out);

      // Read back by us too.
      int again = -1;
      ASSERT_EQ(readFile(out, &again), QV_NORMAL_COMPLETION);
      EXPECT_EQ(treeOf(again), trees_[path]);
      QV_Free_File(&again);
    }
  }
  // The peers check the written files four at a time.
  struct Verdict {
    std::string problems;
  };
  std::vector<std::future<Verdict>> verdicts;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (verdicts.size() >= 4) verdicts[verdicts.size() - 4].wait();
    verdicts.push_back(std::async(std::launch::async, [out = written[i]] {
      Verdict v;
      const DumpedLinks dumped = dcmdumpLinks(out);
      const std::set<uint32_t> offsets(dumped.offsets.begin(), dumped.offsets.end());
      if (offsets.empty()) v.problems += "dcmdump shows no record\n";
      for (uint32_t link : dumped.links) {
        if (!offsets.count(link)) v.problems += "link " + std::to_string(link) + " is no record\n";
      }
      v.problems += dciodvfyErrors(out);
      std::string dump;
      if (runCommand("dcdirdmp '" + out + "'", &dump) != 0) v.problems += "dcdirdmp: " + dump;
      return v;
    }));
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(verdicts[i].get().problems, "") << written[i];
  }
  const auto trees = pydicomTrees(written);
  for (const std::string& out : written) {
    std::string source;
    for (const std::string& path : peerFiles_) {
      if (std::filesystem::path(path).parent_path() == std::filesystem::path(out).parent_path() &&
          (source.empty() || path.size() < source.size())) {
        source = path;
      }
    }
    EXPECT_EQ(trees.at(out), trees_[source]) << out;
  }
}

// A link to an ID that names no record of this DICOMDIR fails the write.
TEST_F(DicomdirFiles, LinkToNoRecordFailsTheWrite) {
  int dir = -1;
  ASSERT_EQ(readFile(plain_, &dir), QV_NORMAL_COMPLETION);
  int other = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&other), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_UInt(dir, 0x00041202, static_cast<unsigned>(other)),
            QV_NORMAL_COMPLETION);
  int status = 0;
  writeFileBytes(dir, 0, &status);
  EXPECT_EQ(status, QV_INVALID_ITEM_ID);
  QV_Free_Message(&other);
  QV_Free_File(&dir);
}

struct HostileCase {
  const char* name;
  std::vector<HandRecord> records;
  int64_t rootFirst;
  int64_t rootLast;
  bool rawRoot;
  int status;  // of the read
};

// Hostile links give a status, never a hang or a crash: navigation and
// counts end, the file can be written or refused, and an object whose ID a
// link names is left alone.
TEST_F(DicomdirFiles, HostileLinksGiveAStatus) {
  constexpr int64_t none = HandRecord::kNoLink;
  int bystander = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&bystander), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(bystander, 0x00100010, "Bystander"), QV_NORMAL_COMPLETION);
  const HostileCase cases[] = {
      {"self next link", {handRecord("PATIENT", 0, none)}, 0, 0, false, QV_SYSTEM_ERROR},
      {"cycle through next",
       {handRecord("PATIENT", 1, none), handRecord("PATIENT", 0, none)},
       0,
       1,
       false,
       QV_SYSTEM_ERROR},
      {"lower to an ancestor",
       {handRecord("PATIENT", none, 1), handRecord("STUDY", none, 2),
        handRecord("SERIES", none, 0)},
       0,
       0,
       false,
       QV_SYSTEM_ERROR},
      {"next beyond the file",
       {handRecord("PATIENT", 0x7FFFFFF0, none, true)},
       0,
       0,
       false,
       QV_INVALID_DIRECTORY_RECORD_OFFSET},
      {"lower into the middle of a record",
       {handRecord("PATIENT", none, 1000, false, true)},
       0,
       0,
       false,
       QV_INVALID_DIRECTORY_RECORD_OFFSET},
      {"root beyond the file",
       {handRecord("PATIENT", none, none)},
       0x10000,
       0x10000,
       true,
       QV_INVALID_DIRECTORY_RECORD_OFFSET},
      {"links equal to a live object's ID",
       {handRecord("PATIENT", bystander, bystander, true, true)},
       bystander,
       bystander,
       true,
       QV_INVALID_DIRECTORY_RECORD_OFFSET},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    int dir = -1;
    EXPECT_EQ(readDicomdir(app_, handDicomdir(c.records, c.rootFirst, c.rootLast, c.rawRoot), &dir),
              c.status);
    treeOf(dir);
    int count = 0;
    QV_Dir_Root_Count(dir, &count);
    EXPECT_LE(count, static_cast<int>(c.records.size()));
    int status = 0;
    writeFileBytes(dir, 0, &status);
    QV_Free_File(&dir);
  }
  EXPECT_EQ(text(bystander, 0x00100010), "Bystander");
  int values = 0;
  QV_Get_Value_Count(bystander, 0x00041220, &values);
  EXPECT_EQ(values, 0);
  EXPECT_EQ(QVI_FindMsgObj(bystander)->dirRecord, nullptr);
  QV_Free_Message(&bystander);
}

// A record sequence inside a record is an ordinary sequence: its items are
// no records and its offsets are not translated.
TEST_F(DicomdirFiles, NestedRecordSequenceIsNoRecordSequence) {
  HandRecord outer = handRecord("PATIENT", HandRecord::kNoLink, HandRecord::kNoLink);
  Bytes nested{0x04, 0x00, 0x20, 0x12, 'S',  'Q',  0,  0, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0, 12, 0, 0,    0};
  putShort(&nested, 0x00041400, "UL", u32Value(12345));
  nested.insert(nested.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
  outer.leading = nested;
  int dir = -1;
  ASSERT_EQ(readDicomdir(app_, handDicomdir({outer}, 0, 0), &dir), QV_NORMAL_COMPLETION);
  EXPECT_EQ(treeOf(dir), "0 PATIENT \n");
  int count = 0;
  ASSERT_EQ(QV_Dir_Root_Count(dir, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 1);
  QV_Free_File(&dir);
}

// pydicom's DICOMDIR with a wrong item length and a chain of 100,000
// records each starting the next one's lower entity: a status or a
// success, in bounded time and stack.
TEST_F(DicomdirFiles, MalformedAndDeepFilesEnd) {
  int dir = -1;
  EXPECT_NE(readFile(kPydicomDirs + "/DICOMDIR-nooffset", &dir), QV_NORMAL_COMPLETION);
  treeOf(dir);
  QV_Free_File(&dir);

  constexpr int kDepth = 100000;
  std::vector<HandRecord> chain;
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(
        handRecord("PRIVATE", HandRecord::kNoLink, i + 1 < kDepth ? i + 1 : HandRecord::kNoLink));
  }
  ASSERT_EQ(readDicomdir(app_, handDicomdir(chain, 0, 0), &dir), QV_NORMAL_COMPLETION);
  int count = 0;
  ASSERT_EQ(QV_Dir_Root_Count(dir, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, kDepth);
  int root = 0, first = 0, isLast = 0;
  char* name = nullptr;
  ASSERT_EQ(QV_Dir_Root_Entity(dir, &root, &first, &name, &isLast), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Dir_Item_Count(dir, first, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, kDepth);
  int status = 0;
  const Bytes written = writeFileBytes(dir, 0, &status);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  QV_Free_File(&dir);
  ASSERT_EQ(readDicomdir(app_, written, &dir), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Dir_Root_Count(dir, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, kDepth);
  QV_Free_File(&dir);
}

// An application's links set into a cycle: the walks end with a status.
TEST_F(DicomdirFiles, CountsEndOnLinksSetIntoACycle) {
  int dir = -1;
  ASSERT_EQ(readFile(plain_, &dir), QV_NORMAL_COMPLETION);
  int root = 0, patient = 0, isLast = 0, study = 0, entity = 0;
  char* name = nullptr;
  ASSERT_EQ(QV_Dir_Root_Entity(dir, &root, &patient, &name, &isLast), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Dir_Next_Entity(dir, patient, &entity, &study, &name, &isLast),
            QV_NORMAL_COMPLETION);
  // The study's lower record becomes the patient itself.
  ASSERT_EQ(QV_Set_Value_From_UInt(study, 0x00041420, static_cast<unsigned>(patient)),
            QV_NORMAL_COMPLETION);
  int count = 0;
  EXPECT_NE(QV_Dir_Item_Count(dir, patient, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, -1);
  // A next link to itself.
  ASSERT_EQ(QV_Set_Value_From_UInt(patient, 0x00041400, static_cast<unsigned>(patient)),
            QV_NORMAL_COMPLETION);
  std::string tree = treeOf(dir);  // the test's walk is bounded; the exports must return
  (void)tree;
  QV_Free_File(&dir);
}

}  // namespace

namespace {

class DicomdirElementVRs : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "DIRTEST"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  int app_ = -1;
};

// A DICOMDIR whose elements from (0004,1200) on are `tail`.
Bytes dicomdirEndingWith(const Bytes& tail) {
  Bytes file = handDicomdir({}, HandRecord::kNoLink, HandRecord::kNoLink);
  const Bytes rootHead{0x04, 0x00, 0x00, 0x12};
  file.erase(std::search(file.begin(), file.end(), rootHead.begin(), rootHead.end()), file.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

Bytes sequenceElement(uint32_t tag, const Bytes& value) {
  Bytes b;
  putU16(&b, static_cast<uint16_t>(tag >> 16));
  putU16(&b, static_cast<uint16_t>(tag));
  b.insert(b.end(), {'S', 'Q', 0, 0});
  putU32(&b, static_cast<uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// The directory's own elements, which it holds from its creation, given
// other VRs by the file: what the object held goes with the VR, so that a
// number is never taken for a record; navigation, an added record and the
// write end with a status, and a written directory reads back.
TEST_F(DicomdirElementVRs, OtherVRsOfTheDirectoryElementsGiveAStatus) {
  Bytes rest;  // (0004,1202), (0004,1212) and an empty record sequence
  putShort(&rest, 0x00041202, "UL", u32Value(0));
  putShort(&rest, 0x00041212, "US", Bytes{0, 0});
  const Bytes emptySequence = sequenceElement(0x00041220, {});
  struct Case {
    const char* name;
    Bytes tail;
  };
  std::vector<Case> cases;
  {
    Bytes tail = sequenceElement(0x00041200, Bytes(4, 0));
    tail.insert(tail.end(), rest.begin(), rest.end());
    tail.insert(tail.end(), emptySequence.begin(), emptySequence.end());
    cases.push_back({"root link as a sequence holding no item", tail});
  }
  {
    Bytes tail = sequenceElement(0x00041200, Bytes{0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0});
    tail.insert(tail.end(), rest.begin(), rest.end());
    tail.insert(tail.end(), emptySequence.begin(), emptySequence.end());
    cases.push_back({"root link as a sequence of one empty item", tail});
  }
  {
    Bytes tail;
    putShort(&tail, 0x00041200, "UL", u32Value(0));
    tail.insert(tail.end(), rest.begin(), rest.end());
    putShort(&tail, 0x00041220, "UL", u32Value(0x1234));
    cases.push_back({"record sequence as a number", tail});
  }
  for (const bool saved : {false, true}) {
    setBool(BoolSetting::DICOMDIR_STREAM_STORAGE, saved);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (saved ? ", records saved" : ""));
      int dir = -1;
      const int read = readDicomdir(app_, dicomdirEndingWith(c.tail), &dir);
      treeOf(dir);
      int root = 0, record = 0, isLast = 0, added = 0;
      char* name = nullptr;
      if (QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast) == QV_NORMAL_COMPLETION) {
        QV_Dir_Add_Record(dir, root, "PATIENT", &added);
      }
      int status = 0;
      const Bytes written = writeFileBytes(dir, 0, &status);
      if (read == QV_NORMAL_COMPLETION && status == QV_NORMAL_COMPLETION) {
        int again = -1;
        EXPECT_EQ(readDicomdir(app_, written, &again), QV_NORMAL_COMPLETION);
        QV_Free_File(&again);
      }
      QV_Free_File(&dir);
    }
  }
}

}  // namespace

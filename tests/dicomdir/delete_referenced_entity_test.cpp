// Deleting the lower-level entity a record references, in pydicom's test
// DICOMDIR: the record stays and everything below it goes, at the patient
// and at the study level; a record without one changes nothing.  Our tree,
// pydicom's FileSet and dcdirdmp agree on the file written after each edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dicomdir/dicomdir_support.h"

namespace {

using namespace qv::test;

// The tree without the records below line `index` (same form as the tree),
// and without that line too when `andLine`.
std::string withoutDescendants(const std::string& tree, std::size_t index, bool andLine = false) {
  std::istringstream lines(tree);
  std::string line, out;
  std::size_t at = 0, depth = 0;
  bool dropping = false;
  while (std::getline(lines, line)) {
    std::size_t lineDepth = 0;
    std::istringstream(line) >> lineDepth;
    if (dropping && lineDepth <= depth) dropping = false;
    if (!dropping && !(andLine && at == index)) out += line + "\n";
    if (at++ == index) {
      depth = lineDepth;
      dropping = true;
    }
  }
  return out;
}

// The line of the tree whose key is `key`.
std::size_t lineOf(const std::string& tree, const std::string& key) {
  std::istringstream lines(tree);
  std::string line;
  for (std::size_t at = 0; std::getline(lines, line); ++at) {
    if (line.size() > key.size() && line.compare(line.size() - key.size(), key.size(), key) == 0 &&
        line[line.size() - key.size() - 1] == ' ') {
      return at;
    }
  }
  ADD_FAILURE() << "no record " << key;
  return 0;
}

// The record whose key is `key`, found through the navigation exports.
int findRecord(int dir, int entity, const std::string& key) {
  int record = 0, isLast = 0;
  char* name = nullptr;
  int status = QV_Dir_First_Record(dir, entity, &record, &name, &isLast);
  while (status == QV_NORMAL_COMPLETION && record != 0) {
    if (recordKey(record) == key) return record;
    int lower = 0, first = 0, lowerLast = 0;
    char* lowerName = nullptr;
    if (QV_Dir_Next_Entity(dir, record, &lower, &first, &lowerName, &lowerLast) ==
            QV_NORMAL_COMPLETION &&
        lower != 0) {
      const int found = findRecord(dir, lower, key);
      if (found != 0) return found;
    }
    if (isLast) break;
    status = QV_Dir_Next_Record(dir, entity, &record, &name, &isLast);
  }
  return 0;
}

class DeleteReferencedEntity : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "DIRTEST"), QV_NORMAL_COMPLETION);
    std::filesystem::copy(kPydicomDirs, folder_.file("pydicom"),
                          std::filesystem::copy_options::recursive);
    source_ = folder_.file("pydicom/DICOMDIR");
    original_ = pydicomTrees({source_})[source_];
    ASSERT_FALSE(original_.empty());
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }

  int rootEntity(int dir) {
    int root = 0, record = 0, isLast = 0;
    char* name = nullptr;
    EXPECT_EQ(QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast), QV_NORMAL_COMPLETION);
    return root;
  }

  // Writes the DICOMDIR beside the referenced files and checks that our
  // tree and dcdirdmp show `expected`, and pydicom's FileSet `inFileSet`
  // (a FileSet leaves out the branches that lead to no file).
  void checkWritten(int dir, const std::string& expected, const std::string& inFileSet,
                    const std::string& name) {
    EXPECT_EQ(treeOf(dir), expected);
    const std::string out = folder_.file("pydicom/" + name);
    ASSERT_EQ(writeDicomdirFile(dir, out), QV_NORMAL_COMPLETION);
    EXPECT_EQ(pydicomTrees({out})[out], inFileSet);
    std::string dump;
    EXPECT_EQ(runCommand("dcdirdmp '" + out + "' 2>&1", &dump), 0) << dump;
    EXPECT_EQ(dcdirdmpShape(dump), shapeOf(expected)) << dump;
    int again = -1;
    ASSERT_EQ(readDicomdir(app_, readBytes(out), &again), QV_NORMAL_COMPLETION);
    EXPECT_EQ(treeOf(again), expected);
    QV_Free_File(&again);
  }

  TempFolder folder_;
  std::string source_, original_;
  int app_ = -1;
};

TEST_F(DeleteReferencedEntity, EverythingBelowThePatientOrTheStudyGoes) {
  // The first patient's studies, then one study's series of the second.
  const char* keys[] = {"77654033", "1.3.6.1.4.1.5962.1.1.0.0.0.1196533885.18148.0.427"};
  int dir = -1;
  ASSERT_EQ(readDicomdir(app_, readBytes(source_), &dir), QV_NORMAL_COMPLETION);
  ASSERT_EQ(treeOf(dir), original_);
  std::string expected = original_;
  std::string inFileSet = original_;
  int written = 0;
  for (const std::string key : keys) {
    SCOPED_TRACE(key);
    const int record = findRecord(dir, rootEntity(dir), key);
    ASSERT_NE(record, 0);
    ASSERT_EQ(QV_Dir_Delete_Referenced_Entity(dir, record), QV_NORMAL_COMPLETION);
    expected = withoutDescendants(expected, lineOf(expected, key));
    inFileSet = withoutDescendants(inFileSet, lineOf(inFileSet, key), true);
    int lower = -1, first = -1, isLast = 0;
    char* name = nullptr;
    EXPECT_EQ(QV_Dir_Next_Entity(dir, record, &lower, &first, &name, &isLast),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(lower, 0);
    checkWritten(dir, expected, inFileSet, "QVDEL" + std::to_string(++written));
  }
  ASSERT_LT(expected.size(), original_.size());
  QV_Free_File(&dir);
}

TEST_F(DeleteReferencedEntity, RecordWithoutLowerEntityChangesNothing) {
  int dir = -1;
  ASSERT_EQ(readDicomdir(app_, readBytes(source_), &dir), QV_NORMAL_COMPLETION);
  const int image =
      findRecord(dir, rootEntity(dir), "1.3.6.1.4.1.5962.1.1.0.0.0.1196527414.5534.0.11");
  ASSERT_NE(image, 0);
  EXPECT_EQ(QV_Dir_Delete_Referenced_Entity(dir, image), QV_NORMAL_COMPLETION);
  checkWritten(dir, original_, original_, "QVSAME");

  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Dir_Delete_Referenced_Entity(message, image), QV_INVALID_DICOMDIR_ID);
  EXPECT_EQ(QV_Dir_Delete_Referenced_Entity(dir, message), QV_INVALID_ITEM_ID);
  EXPECT_EQ(QV_Dir_Delete_Referenced_Entity(dir, 999999), QV_INVALID_ITEM_ID);
  QV_Free_Message(&message);
  EXPECT_EQ(treeOf(dir), original_);
  QV_Free_File(&dir);
}

}  // namespace

// DICOMDIR handle updates that write several records side by side into the
// directories other programs make (dcmmkdir, pydicom's FileSet, GDCM's
// gdcmgendir, pydicom's test directories, implicit VR among them): 1, 2 and
// 50 new patients, new studies beside the first patient's, and a delete with
// adds, each read back whole by pydicom's FileSet, dcmdump, dcdirdmp, our
// reader and a new handle, with no new dciodvfy error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dicomdir/dicomdir_support.h"

namespace {

using namespace qv::test;
namespace fs = std::filesystem;

// How each peer's file set is made in a folder of its own; the path of its
// DICOMDIR.
enum class Peer { Dcmmkdir, PydicomFileSet, Gdcmgendir, PydicomTestDir, PydicomImplicit };

enum class Added {
  Patients,  // new patients at the root, each down to an image
  Studies,   // new studies under the first patient, beside its own
};

struct UpdateCase {
  const char* name;
  Peer peer;
  int added;       // new records at the level of `where`, each down to an image
  bool deleteOne;  // the last root record deleted first
  Added where = Added::Patients;
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
  *out << c.name;
}

const UpdateCase kCases[] = {
    {"dcmmkdir_1", Peer::Dcmmkdir, 1, false},
    {"dcmmkdir_2", Peer::Dcmmkdir, 2, false},
    {"dcmmkdir_50", Peer::Dcmmkdir, 50, false},
    {"dcmmkdir_delete_add", Peer::Dcmmkdir, 2, true},
    {"dcmmkdir_2_studies", Peer::Dcmmkdir, 2, false, Added::Studies},
    {"fileset_1", Peer::PydicomFileSet, 1, false},
    {"fileset_2", Peer::PydicomFileSet, 2, false},
    {"fileset_50", Peer::PydicomFileSet, 50, false},
    {"fileset_delete_add", Peer::PydicomFileSet, 2, true},
    {"fileset_2_studies", Peer::PydicomFileSet, 2, false, Added::Studies},
    {"gdcmgendir_1", Peer::Gdcmgendir, 1, false},
    {"gdcmgendir_2", Peer::Gdcmgendir, 2, false},
    {"gdcmgendir_50", Peer::Gdcmgendir, 50, false},
    {"gdcmgendir_delete_add", Peer::Gdcmgendir, 2, true},
    {"gdcmgendir_2_studies", Peer::Gdcmgendir, 2, false, Added::Studies},
    {"pydicom_1", Peer::PydicomTestDir, 1, false},
    {"pydicom_2", Peer::PydicomTestDir, 2, false},
    {"pydicom_50", Peer::PydicomTestDir, 50, false},
    {"pydicom_delete_add", Peer::PydicomTestDir, 2, true},
    {"pydicom_2_studies", Peer::PydicomTestDir, 2, false, Added::Studies},
    {"implicit_1", Peer::PydicomImplicit, 1, false},
    {"implicit_2", Peer::PydicomImplicit, 2, false},
    {"implicit_50", Peer::PydicomImplicit, 50, false},
    {"implicit_delete_add", Peer::PydicomImplicit, 2, true},
    {"implicit_2_studies", Peer::PydicomImplicit, 2, false, Added::Studies},
};

// Four of pydicom's test images (four patients) under 8-character names in
// `root`/DATA, rewritten in explicit VR little endian first when `explicitVR`
// (gdcmgendir takes no other).
void copyImages(const std::string& root, bool explicitVR) {
  fs::create_directories(root + "/DATA");
  int n = 0;
  for (const char* file :
       {"CT_small.dcm", "MR_small.dcm", "SC_rgb_small_odd.dcm", "JPEG2000.dcm"}) {
    char target[32];
    std::snprintf(target, sizeof(target), "/DATA/IMG%05d", ++n);
    const std::string source = kPydicomFiles + "/" + file;
    if (explicitVR) {
      std::string output;
      EXPECT_EQ(runCommand("gdcmconv --raw '" + source + "' '" + root + target + "' 2>&1", &output),
                0)
          << output;
    } else {
      fs::copy_file(source, root + target, fs::copy_options::overwrite_existing);
    }
  }
}

std::string makePeerDirectory(const TempFolder& folder, Peer peer) {
  const std::string root = folder.file("set");
  std::string output;
  switch (peer) {
    case Peer::Dcmmkdir:
      return makeFileSet(folder, "set", "");
    case Peer::PydicomFileSet: {
      copyImages(root + "/in", false);
      const std::string script =
          "import glob, warnings\n"
          "warnings.simplefilter('ignore')\n"
          "from pydicom.fileset import FileSet\n"
          "fs = FileSet()\n"
          "for f in sorted(glob.glob('" +
          root + "/in/DATA/*')):\n    fs.add(f)\n" + "fs.write('" + root + "/out')\n";
      EXPECT_EQ(runCommand("/usr/bin/python3 -c \"" + script + "\" 2>&1", &output), 0) << output;
      return root + "/out/DICOMDIR";
    }
    case Peer::Gdcmgendir:
      // It names the files by their names alone: the DICOMDIR goes beside them.
      copyImages(root, true);
      EXPECT_EQ(runCommand("cd '" + root + "/DATA' && gdcmgendir -i . -o DICOMDIR 2>&1", &output),
                0)
          << output;
      return root + "/DATA/DICOMDIR";
    case Peer::PydicomTestDir:
    case Peer::PydicomImplicit:
      fs::copy(kPydicomDirs, root, fs::copy_options::recursive);
      return root + (peer == Peer::PydicomTestDir ? "/DICOMDIR" : "/DICOMDIR-implicit");
  }
  return "";
}

// The first record of each level below `record`, down to its first leaf.
std::vector<int> firstChain(int record) {
  std::vector<int> chain{record};
  int lower = 0;
  while (QV_DDH_Get_First_Lower_Record(chain.back(), &lower) == QV_NORMAL_COMPLETION &&
         lower != 0) {
    chain.push_back(lower);
  }
  return chain;
}

// A new record of the template's type below `parent`, with its values.
int addCopy(int parent, int source) {
  char type[64] = {};
  EXPECT_EQ(QV_Get_Value_To_String(source, 0x00041430, sizeof(type), type), QV_NORMAL_COMPLETION);
  std::string trimmed(type);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  int record = 0;
  EXPECT_EQ(QV_DDH_Add_Record(parent, trimmed.c_str(), &record), QV_NORMAL_COMPLETION) << trimmed;
  EXPECT_EQ(QV_DDH_Copy_Values(source, record, nullptr), QV_NORMAL_COMPLETION);
  return record;
}

class HandleSiblingUpdates : public LibraryFixture,
                             public ::testing::WithParamInterface<UpdateCase> {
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

TEST_P(HandleSiblingUpdates, PeersReadEveryRecord) {
  const UpdateCase& c = GetParam();
  if (c.peer == Peer::Gdcmgendir && !fs::exists("/usr/bin/gdcmgendir")) {
    GTEST_SKIP() << "gdcmgendir is not installed";
  }
  TempFolder folder;
  const std::string path = makePeerDirectory(folder, c.peer);
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string original = path + ".original";
  fs::copy_file(path, original);
  const std::string errorsBefore = dciodvfyErrors(original);

  int handle = -1;
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
  int first = 0;
  ASSERT_EQ(QV_DDH_Get_First_Lower_Record(handle, &first), QV_NORMAL_COMPLETION);
  ASSERT_NE(first, 0);
  // The new records copy the first patient's first branch down to its
  // image (FileSet keeps only branches that lead to a file).
  const std::vector<int> chain = firstChain(first);
  const std::size_t top = c.where == Added::Patients ? 0 : 1;
  ASSERT_GE(chain.size(), top + 2);
  if (c.deleteOne) {
    int last = first, next = 0;
    while (QV_DDH_Get_Next_Record(last, &next) == QV_NORMAL_COMPLETION && next != 0) last = next;
    ASSERT_NE(last, first) << "the file set needs two patients";
    ASSERT_EQ(QV_DDH_Delete_Record(last), QV_NORMAL_COMPLETION);
  }
  for (int n = 0; n < c.added; ++n) {
    int parent = addCopy(top == 0 ? handle : chain[0], chain[top]);
    const std::string key = (top == 0 ? "ADDED" : "1.2.826.0.1.3680043.60.") + std::to_string(n);
    ASSERT_EQ(QV_Set_Value_From_String(parent, top == 0 ? 0x00100020 : 0x0020000D, key.c_str()),
              QV_NORMAL_COMPLETION);
    for (std::size_t level = top + 1; level < chain.size(); ++level) {
      parent = addCopy(parent, chain[level]);
    }
  }
  const std::size_t recordsAdded = static_cast<std::size_t>(c.added) * (chain.size() - top);
  const std::string expected = handleTree(handle);
  ASSERT_EQ(QV_DDH_Update(handle), QV_NORMAL_COMPLETION);
  QV_Free_File(&handle);

  // Every record, by pydicom's FileSet, a new handle and our reader.
  EXPECT_EQ(pydicomTrees({path})[path], expected);
  ASSERT_EQ(QV_DDH_Open(path.c_str(), &handle), QV_NORMAL_COMPLETION);
  EXPECT_EQ(handleTree(handle), expected);
  QV_Free_File(&handle);
  int dir = -1;
  EXPECT_EQ(readDicomdir(app_, readBytes(path), &dir), QV_NORMAL_COMPLETION);
  EXPECT_EQ(treeOf(dir), expected);
  QV_Free_File(&dir);
  // dcmdump parses it through with no word that it did not say of the
  // original, and finds the new records beside the old (a deleted record's
  // bytes stay, unlinked), every link naming one of them.
  const auto stderrOf = [](const std::string& command, std::string* printed) {
    printed->clear();
    return runCommand("(" + command + " 2>&1 >/dev/null)", printed);
  };
  std::string output, before;
  EXPECT_EQ(stderrOf("dcmdump '" + original + "'", &before), 0) << before;
  EXPECT_EQ(stderrOf("dcmdump '" + path + "'", &output), 0) << output;
  EXPECT_EQ(output, before);
  const DumpedLinks after = dcmdumpLinks(path);
  EXPECT_EQ(after.offsets.size(), dcmdumpLinks(original).offsets.size() + recordsAdded);
  for (uint32_t link : after.links) {
    EXPECT_NE(std::find(after.offsets.begin(), after.offsets.end(), link), after.offsets.end())
        << "a link to " << link;
  }
  // dcdirdmp (which prints on stderr) follows the links to the same tree.
  EXPECT_EQ(stderrOf("dcdirdmp '" + path + "'", &output), 0) << output;
  EXPECT_EQ(dcdirdmpShape(output), shapeOf(expected)) << output;
  EXPECT_EQ(dciodvfyErrors(path), errorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Peers, HandleSiblingUpdates, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

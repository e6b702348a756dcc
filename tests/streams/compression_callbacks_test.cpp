// Compression callbacks on files read from real encapsulated files: the
// file's own syntax decides whether they may be registered, and the items
// with encapsulated pixel data the reader met (icons) get them with it.
#include <gtest/gtest.h>

#include <string>

#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

// Fixed install location of pydicom's test files; every case below and the icon script read their
// inputs from here.
constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Both callbacks only return 1. The test checks just their addresses, as stored on the file object
// and on the icon item.
int compressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return 1;
}
int decompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return 1;
}

// A registered application is needed to open files by bytes. TearDown releases it before the
// library fixture tears down.
class CompressionCallbacks : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "CODECS"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  // Stays -1 until SetUp registers the application under the title "CODECS".
  int app_ = -1;
  qv::test::TempFolder folder_;
};

// pydicom writes JPEG2000.dcm again with an Icon Image Sequence whose item
// holds the same encapsulated pixel data.
std::string writeFileWithIcon(const qv::test::TempFolder& folder) {
  // The rewritten file goes into the test's temporary folder.
  const std::string path = folder.file("icon.dcm");
  const std::string script =
      "import sys, pydicom\n"
      "from pydicom.dataset import Dataset\n"
      "ds = pydicom.dcmread(sys.argv[1])\n"
      "icon = Dataset()\n"
      "for k in ('SamplesPerPixel', 'PhotometricInterpretation', 'Rows', 'Columns',\n"
      "          'BitsAllocated', 'BitsStored', 'HighBit', 'PixelRepresentation'):\n"
      "    setattr(icon, k, getattr(ds, k))\n"
      "icon.PixelData = ds.PixelData\n"
      "icon['PixelData'].VR = 'OB'\n"
      "icon['PixelData'].is_undefined_length = True\n"
      "ds.IconImageSequence = [icon]\n"
      "ds.save_as(sys.argv[2])\n";
  // The script takes the source file and the output path as its two arguments.
  const std::string scriptPath = folder.write("icon.py", script);
  const int status = qv::test::runCommand("/usr/bin/python3 " + scriptPath + " " + kPydicomFiles +
                                          "/JPEG2000.dcm " + path);
  // A nonzero exit status gives an empty path, so the ASSERT in the test stops before any case
  // runs.
  return status == 0 ? path : "";
}

TEST_F(CompressionCallbacks, FollowTheSyntaxAndTheIconsOfRealFiles) {
  const std::string withIcon = writeFileWithIcon(folder_);
  ASSERT_FALSE(withIcon.empty());
  struct FileCase {
    std::string path;
    int expected;
    bool icon;
  };
  // The two pydicom files accept the callbacks, CT_small.dcm expects QV_INVALID_TRANSFER_SYNTAX,
  // and the rewritten file must also pass them to its icon item.
  const FileCase cases[] = {
      {std::string(kPydicomFiles) + "/MR_small_RLE.dcm", QV_NORMAL_COMPLETION, false},
      {std::string(kPydicomFiles) + "/JPEG2000.dcm", QV_NORMAL_COMPLETION, false},
      {std::string(kPydicomFiles) + "/CT_small.dcm", QV_INVALID_TRANSFER_SYNTAX, false},
      {withIcon, QV_NORMAL_COMPLETION, true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    int id = -1;
    ASSERT_EQ(qv::test::openFileBytes(app_, qv::test::readFile(c.path), &id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Register_Compression_Callbacks(id, compressor, decompressor), c.expected);
    // On a refusal the object's compressor field must stay nullptr, not hold the callback.
    const bool registered = c.expected == QV_NORMAL_COMPLETION;
    EXPECT_EQ(QVI_FindMsgObj(id)->compressor,
              registered ? reinterpret_cast<void*>(compressor) : nullptr);
    if (c.icon) {
      int icon = -1;
      // Reading the Icon Image Sequence (0088,0200) as an int yields the id of its item, which is
      // then looked up as a message object.
      ASSERT_EQ(QV_Get_Value_To_Int(id, 0x00880200, &icon), QV_NORMAL_COMPLETION);
      EXPECT_EQ(QVI_FindMsgObj(icon)->compressor, reinterpret_cast<void*>(compressor));
      EXPECT_EQ(QVI_FindMsgObj(icon)->decompressor, reinterpret_cast<void*>(decompressor));
    }
    // Each case frees its file before the next one opens.
    QV_Free_File(&id);
  }
}

}  // namespace

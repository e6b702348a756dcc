// Frames against pydicom: encapsulated files from pydicom's test files and
// from dcmcrle and dcmcjpeg (one fragment per frame with and without an
// offset table, 1 KB fragments), and native files, read frame by frame in
// reverse order and from a file read in small blocks; encapsulated values
// built by the setters and written with QV_Write_File, framed as pydicom
// frames them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/encapsulated_test_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kFramesScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/objects/pydicom_frames.py ";

std::string run(const std::string& command, int* exitStatus = nullptr) {
  std::string output;
  const int status = runCommand(command + " 2>&1", &output);
  if (exitStatus != nullptr) *exitStatus = status;
  return output;
}

// The "Error" lines dciodvfy gives a file.
std::set<std::string> dciodvfyErrors(const std::string& path) {
  std::istringstream lines(run("dciodvfy '" + path + "'"));
  std::set<std::string> errors;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Error", 0) == 0) errors.insert(line);
  }
  return errors;
}

class EncapsulatedInterop : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "ENCAPINTEROP"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }

  // pydicom's frames of a file, written to a folder; their count.
  int pydicomFrames(const std::string& path, const std::string& outdir,
                    std::string* header = nullptr) {
    int status = 0;
    const std::string output =
        run(kFramesScript + "frames '" + path + "' '" + outdir + "'", &status);
    EXPECT_EQ(status, 0) << output;
    if (header != nullptr) *header = output;
    int count = 0;
    std::istringstream(output) >> count;
    return count;
  }

  // Every frame of the file, last first, equals pydicom's, the file read
  // whole and in each of the (even) block sizes.
  void expectFramesAgree(const std::string& path, std::initializer_list<std::size_t> blocks = {}) {
    SCOPED_TRACE(path);
    const std::string outdir = folder_.file(fs::path(path).filename().string() + ".frames");
    const int count = pydicomFrames(path, outdir);
    ASSERT_GT(count, 0);
    expectFramesEqual(path, outdir, count, 0);
    for (std::size_t block : blocks) expectFramesEqual(path, outdir, count, block);
  }
  void expectFramesEqual(const std::string& path, const std::string& outdir, int count,
                         std::size_t block) {
    SCOPED_TRACE("block " + std::to_string(block));
    ASSERT_EQ(openFileBytes(app_, readFile(path), &id_, block), QV_NORMAL_COMPLETION);
    for (int n = count - 1; n >= 0; --n) {
      Received received;
      ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &received, receiveFrames), QV_NORMAL_COMPLETION)
          << "frame " << n;
      ASSERT_EQ(received.frames.size(), 1u);
      EXPECT_EQ(received.frames[0], readFile(outdir + "/" + std::to_string(n) + ".bin"))
          << "frame " << n;
    }
    Received beyond;
    EXPECT_EQ(QV_Get_Frame_To_Function(id_, count, &beyond, receiveFrames), QV_NO_MORE_VALUES);
    QV_Free_Message(&id_);
  }

  int app_ = -1;
  int id_ = -1;
  TempFolder folder_;
};

TEST_F(EncapsulatedInterop, PydicomTestFiles) {
  for (const char* name :
       {"MR_small_RLE.dcm", "SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm",
        "rtdose_rle.dcm", "JPEG2000.dcm", "SC_rgb_jpeg_dcmtk.dcm", "JPGExtended.dcm",
        "MR_small_jpeg_ls_lossless.dcm", "SC_ybr_full_422_uncompressed.dcm", "rtdose.dcm",
        "MR_small.dcm", "SC_rgb_2frame.dcm"}) {
    const std::string path = std::string(kPydicomFiles) + name;
    if (!fs::exists(path)) continue;
    expectFramesAgree(path, {6});
  }
}

TEST_F(EncapsulatedInterop, DcmtkEncodedFiles) {
  struct Geometry {
    int rows, columns, samples, bits, frames;
  };
  for (const Geometry& g :
       {Geometry{16, 24, 1, 8, 3}, Geometry{20, 20, 3, 8, 2}, Geometry{64, 64, 1, 16, 4}}) {
    const std::string native =
        folder_.file("native" + std::to_string(g.bits) + "_" + std::to_string(g.samples) + ".dcm");
    int status = 0;
    const std::string made =
        run(kFramesScript + "make-native '" + native + "' " + std::to_string(g.rows) + " " +
                std::to_string(g.columns) + " " + std::to_string(g.samples) + " " +
                std::to_string(g.bits) + " " + std::to_string(g.frames),
            &status);
    ASSERT_EQ(status, 0) << made;
    expectFramesAgree(native);
    struct Tool {
      const char* name;
      const char* command;
    };
    for (const Tool& tool :
         {Tool{"rle_ot", "dcmcrle +ff +ot"}, Tool{"rle_no_ot", "dcmcrle -ot"},
          Tool{"jpeg_ot", "dcmcjpeg +e1 +ff +ot"}, Tool{"jpeg_no_ot", "dcmcjpeg +e1 +ff -ot"},
          Tool{"jpeg_fs1", "dcmcjpeg +e1 +fs 1"}}) {
      const std::string encoded = native + "." + tool.name + ".dcm";
      const std::string output =
          run(std::string(tool.command) + " '" + native + "' '" + encoded + "'", &status);
      ASSERT_EQ(status, 0) << tool.name << ": " << output;
      expectFramesAgree(encoded, {64});
    }
  }
}

// Frames built by the setters (1 to 3 fragments each), with and without the
// offset table, written as a file: pydicom finds the same frames.
TEST_F(EncapsulatedInterop, SetterBuiltFilesReadByPydicom) {
  const std::string native = folder_.file("base.dcm");
  int status = 0;
  const std::string made = run(kFramesScript + "make-native '" + native + "' 4 4 1 8 3", &status);
  ASSERT_EQ(status, 0) << made;
  // Each frame ends with a JPEG end-of-image marker: without a table pydicom
  // finds the frames of several fragments by it.
  auto piece = [](std::size_t length, uint8_t value, bool endsFrame) {
    Bytes bytes(length, value);
    if (endsFrame) {
      bytes[length - 2] = 0xFF;
      bytes[length - 1] = 0xD9;
    }
    return bytes;
  };
  const std::vector<std::vector<Bytes>> frames{
      {piece(16, 1, true)},
      {piece(6, 40, false), piece(10, 60, true)},
      {piece(4, 80, false), piece(8, 90, false), piece(2, 100, true)}};
  for (bool createTable : {true, false}) {
    SCOPED_TRACE(createTable ? "with table" : "without table");
    ASSERT_EQ(QV_Set_Bool_Config_Value(static_cast<int>(qv::core::BoolSetting::CREATE_OFFSET_TABLE),
                                       createTable),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(openFileBytes(app_, readFile(native), &id_), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value(id_, 0x00020010, String, "1.2.840.10008.1.2.5"), QV_NORMAL_COMPLETION);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      Supply supply{frames[f]};
      ASSERT_EQ(
          f == 0 ? QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces)
                 : QV_Set_Next_Encapsulated_Value_From_Function(id_, kPixelData, &supply,
                                                                supplyPieces),
          QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
    const Bytes written = writeFileBytes(id_, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    const std::string path = folder_.file(createTable ? "table.dcm" : "notable.dcm");
    writeFile(path, written);

    std::string header;
    const std::string outdir = path + ".frames";
    ASSERT_EQ(pydicomFrames(path, outdir, &header), 3) << header;
    // "FRAMES HAS_TABLE OFFSETS...": the table the setters kept.
    EXPECT_EQ(header.substr(0, 4), createTable ? "3 1 " : "3 0 ") << header;
    if (createTable) EXPECT_NE(header.find("3 1 0 24 56"), std::string::npos) << header;
    for (int n = 0; n < 3; ++n) {
      Bytes expected;
      for (const Bytes& piece : frames[n])
        expected.insert(expected.end(), piece.begin(), piece.end());
      EXPECT_EQ(readFile(outdir + "/" + std::to_string(n) + ".bin"), expected) << n;
      // Without a table the getters take each fragment as a frame.
      if (!createTable) continue;
      Received ours;
      ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &ours, receiveFrames), QV_NORMAL_COMPLETION);
      EXPECT_EQ(ours.frames.at(0), expected) << n;
    }
    const std::string dump = run("dcmdump -q '" + path + "'", &status);
    EXPECT_EQ(status, 0) << dump;
    // dciodvfy finds nothing in the encapsulated value that it did not find
    // in the native fixture (which lacks some Type 2 attributes).
    EXPECT_NE(run("dciodvfy '" + path + "'").find("SCImage"), std::string::npos);
    const std::set<std::string> baseErrors = dciodvfyErrors(native);
    for (const std::string& error : dciodvfyErrors(path)) {
      EXPECT_TRUE(baseErrors.count(error) != 0) << error;
    }
    QV_Free_Message(&id_);
  }
  QV_Set_Bool_Config_Value(static_cast<int>(qv::core::BoolSetting::CREATE_OFFSET_TABLE), 1);
}

}  // namespace
}  // namespace qv::test

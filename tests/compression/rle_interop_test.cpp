// The RLE codec against its peers: what we compress through the setters is
// decompressed by dcmdrle, gdcmconv and pydicom to the same pixels; what
// dcmcrle, gdcmconv and pydicom compress (and pydicom's RLE test files) we
// decompress to pydicom's pixels, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "objects/encapsulated_test_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kNativeScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/compression/pydicom_native.py ";
const std::string kFramesScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/objects/pydicom_frames.py ";

std::string run(const std::string& command, int* exitStatus) {
  std::string output;
  *exitStatus = runCommand(command + " 2>&1", &output);
  return output;
}

class RleInterop : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "RLEINTEROP"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }

  // pydicom's native frames of a file; their count.
  int pydicomNative(const std::string& path, const std::string& outdir, int planar = -1) {
    int status = 0;
    const std::string output = run(kNativeScript + "native '" + path + "' '" + outdir + "'" +
                                       (planar >= 0 ? " " + std::to_string(planar) : std::string()),
                                   &status);
    EXPECT_EQ(status, 0) << output;
    int count = 0;
    std::istringstream(output) >> count;
    return count;
  }

  // Every frame we decompress from an RLE file equals pydicom's.
  void expectDecodedLikePydicom(const std::string& path) {
    SCOPED_TRACE(path);
    const std::string outdir = folder_.file(fs::path(path).filename().string() + ".native");
    const int count = pydicomNative(path, outdir);
    ASSERT_GT(count, 0);
    ASSERT_EQ(openFileBytes(app_, readFile(path), &id_), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
    for (int n = 0; n < count; ++n) {
      Received received;
      ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &received, receiveFrames), QV_NORMAL_COMPLETION)
          << n;
      ASSERT_EQ(received.frames.size(), 1u);
      EXPECT_EQ(received.frames[0], readFile(outdir + "/" + std::to_string(n) + ".bin")) << n;
    }
    QV_Free_Message(&id_);
  }

  // A native file of the geometry, made by pydicom.
  std::string makeNative(int rows, int columns, int samples, int bits, int frames) {
    const std::string path =
        folder_.file("native_" + std::to_string(samples) + "_" + std::to_string(bits) + ".dcm");
    int status = 0;
    const std::string output =
        run(kFramesScript + "make-native '" + path + "' " + std::to_string(rows) + " " +
                std::to_string(columns) + " " + std::to_string(samples) + " " +
                std::to_string(bits) + " " + std::to_string(frames),
            &status);
    EXPECT_EQ(status, 0) << output;
    return path;
  }

  int app_ = -1;
  int id_ = -1;
  TempFolder folder_;
};

TEST_F(RleInterop, PydicomRleFilesDecodeLikePydicom) {
  for (const char* name : {"MR_small_RLE.dcm", "SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm",
                           "SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit_2frame.dcm"}) {
    const std::string path = std::string(kPydicomFiles) + name;
    if (fs::exists(path)) expectDecodedLikePydicom(path);
  }
  // 32 bits allocated is outside what RLE images may hold here.
  for (const char* name : {"rtdose_rle.dcm", "SC_rgb_rle_32bit.dcm"}) {
    const std::string path = std::string(kPydicomFiles) + name;
    if (!fs::exists(path)) continue;
    ASSERT_EQ(openFileBytes(app_, readFile(path), &id_), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
    Received received;
    EXPECT_NE(QV_Get_Frame_To_Function(id_, 0, &received, receiveFrames), QV_NORMAL_COMPLETION)
        << name;
    QV_Free_Message(&id_);
  }
}

struct Geometry {
  int rows, columns, samples, bits, frames, planar;
};
const Geometry kGeometries[] = {
    {32, 40, 1, 8, 2, 0}, {24, 36, 1, 16, 2, 0}, {20, 30, 3, 8, 2, 0},
    {20, 30, 3, 8, 1, 1}, {16, 20, 3, 16, 2, 0},
};

// gdcm writes and reads no RLE of 16-bit colour ("Failed to write").
bool gdcmHandles(const Geometry& g) {
  return g.samples == 1 || g.bits == 8;
}

TEST_F(RleInterop, PeersCompressWeDecompress) {
  for (const Geometry& g : kGeometries) {
    // Planar colour and 8-bit grey are covered the other way round.
    if (g.planar != 0 || (g.samples == 1 && g.bits == 8)) continue;
    const std::string native = makeNative(g.rows, g.columns, g.samples, g.bits, g.frames);
    struct Tool {
      const char* name;
      std::string command;
    };
    for (const Tool& tool : {Tool{"dcmcrle", "dcmcrle"}, Tool{"gdcm", "gdcmconv --rle"},
                             Tool{"pydicom", kNativeScript + "compress"}}) {
      SCOPED_TRACE(tool.name);
      if (std::string(tool.name) == "gdcm" && !gdcmHandles(g)) continue;
      const std::string encoded = native + "." + tool.name + ".dcm";
      int status = 0;
      const std::string command = tool.command + " '" + native + "' '" + encoded + "'";
      const std::string output = run(command, &status);
      ASSERT_EQ(status, 0) << output;
      expectDecodedLikePydicom(encoded);
    }
  }
}

TEST_F(RleInterop, WeCompressPeersDecompress) {
  for (const Geometry& g : kGeometries) {
    const std::string native = makeNative(g.rows, g.columns, g.samples, g.bits, g.frames);
    SCOPED_TRACE(native + (g.planar ? " planar" : ""));
    const std::size_t frameBytes =
        static_cast<std::size_t>(g.rows) * g.columns * g.samples * (g.bits / 8);
    const Bytes pixels = [&] {
      // The native frames as the file holds them.
      const Bytes file = readFile(native);
      return Bytes(file.end() - static_cast<std::ptrdiff_t>(frameBytes * g.frames), file.end());
    }();
    ASSERT_EQ(openFileBytes(app_, readFile(native), &id_), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value(id_, 0x00020010, String, "1.2.840.10008.1.2.5"), QV_NORMAL_COMPLETION);
    if (g.samples > 1) {
      ASSERT_EQ(QV_Set_Value(id_, 0x00280006, Int, &g.planar), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
    for (int f = 0; f < g.frames; ++f) {
      Supply supply;
      for (std::size_t at = 0; at < frameBytes; at += 500) {
        const std::size_t n = std::min<std::size_t>(500, frameBytes - at);
        const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(f * frameBytes + at);
        supply.pieces.emplace_back(start, start + static_cast<std::ptrdiff_t>(n));
      }
      ASSERT_EQ(
          f == 0 ? QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces)
                 : QV_Set_Next_Encapsulated_Value_From_Function(id_, kPixelData, &supply,
                                                                supplyPieces),
          QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
    int status = 0;
    const Bytes written = writeFileBytes(id_, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    QV_Free_Message(&id_);
    const std::string ours = native + (g.planar ? ".planar" : "") + ".ours.dcm";
    writeFile(ours, written);

    auto expectPixels = [&](const std::string& path) {
      const std::string outdir = path + ".native";
      ASSERT_EQ(pydicomNative(path, outdir, g.planar), g.frames) << path;
      for (int f = 0; f < g.frames; ++f) {
        const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(f * frameBytes);
        EXPECT_EQ(readFile(outdir + "/" + std::to_string(f) + ".bin"),
                  Bytes(start, start + static_cast<std::ptrdiff_t>(frameBytes)))
            << path << " frame " << f;
      }
    };
    expectPixels(ours);
    for (const char* tool : {"dcmdrle", "gdcmconv --raw"}) {
      if (std::string(tool) != "dcmdrle" && !gdcmHandles(g)) continue;
      const std::string decoded = ours + "." + std::string(tool).substr(0, 4) + ".dcm";
      const std::string output =
          run(std::string(tool) + " '" + ours + "' '" + decoded + "'", &status);
      ASSERT_EQ(status, 0) << tool << ": " << output;
      expectPixels(decoded);
    }
  }
}

}  // namespace
}  // namespace qv::test

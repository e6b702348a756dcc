// The RLE codec against its peers: what we compress through the setters is
// decompressed by dcmdrle, gdcmconv and pydicom to the same pixels; what
// dcmcrle, gdcmconv and pydicom compress (and pydicom's RLE test files) we
// decompress to pydicom's pixels, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "objects/encapsulated_test_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Files missing from this folder are skipped, not failed.
constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kNativeScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/compression/pydicom_native.py ";

// Stderr is joined to stdout, so a failing tool's messages show in the assertion text; the exit
// status comes back through the pointer.
std::string run(const std::string& command, int* exitStatus) {
  std::string output;
  *exitStatus = runCommand(command + " 2>&1", &output);
  return output;
}

// pydicom's work gathered into one process (its start-up dominates):
// native frames of files, pydicom's RLE encoder, test images.
class PydicomJobs {
 public:
  // Jobs accumulate as tab-separated lines in jobs_. They are written to jobFile_ only when run()
  // is called.
  explicit PydicomJobs(std::string jobFile) : jobFile_(std::move(jobFile)) {}
  // Frames of `path` into `outdir`/N.bin; run() gives their count.
  void native(const std::string& path, const std::string& outdir, int planar = -1) {
    // The planar field is appended only when planar is 0 or more, so the default of -1 leaves it
    // out of the line.
    add("native\t" + path + "\t" + outdir + (planar >= 0 ? "\t" + std::to_string(planar) : ""));
    // natives_ tells run() how many frame counts to read back.
    ++natives_;
  }
  void compress(const std::string& path, const std::string& out) {
    add("compress\t" + path + "\t" + out);
  }
  void makeNative(const std::string& path, int rows, int columns, int samples, int bits,
                  int frames) {
    std::ostringstream line;
    line << "make-native\t" << path << '\t' << rows << '\t' << columns << '\t' << samples << '\t'
         << bits << '\t' << frames;
    add(line.str());
  }
  // Runs the jobs in order; the frame counts of the native jobs.
  std::vector<int> run() {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the script reads it; an earlier batch's file is overwritten.
    std::ofstream(jobFile_) << jobs_;
    int status = 0;
    const std::string output = qv::test::run(kNativeScript + "jobs '" + jobFile_ + "'", &status);
    EXPECT_EQ(status, 0) << output;
    std::vector<int> counts;
    std::istringstream in(output);
    // One integer is read per native job, in job order, and reading stops early at any token that
    // is not a number.
    for (int count = 0; static_cast<int>(counts.size()) < natives_ && in >> count;) {
      counts.push_back(count);
    }
    EXPECT_EQ(static_cast<int>(counts.size()), natives_) << output;
    // A short answer is padded with zeros, so callers can still index one count per native job; a
    // zero then fails ASSERT_GT in expectDecodedLikePydicom.
    counts.resize(natives_, 0);
    // Both are reset so the same object can collect the next batch.
    jobs_.clear();
    natives_ = 0;
    return counts;
  }

 private:
  void add(const std::string& line) { jobs_ += line + "\n"; }
  std::string jobFile_;
  std::string jobs_;
  int natives_ = 0;
};

struct Geometry {
  int rows, columns, samples, bits, frames, planar;
};
// The fields are rows, columns, samples, bits, frames and planar: grey and colour at 8 and 16
// bits, two frames each, except the single planar colour frame.
const Geometry kGeometries[] = {
    {32, 40, 1, 8, 2, 0}, {24, 36, 1, 16, 2, 0}, {20, 30, 3, 8, 2, 0},
    {20, 30, 3, 8, 1, 1}, {16, 20, 3, 16, 2, 0},
};

// gdcm writes and reads no RLE of 16-bit colour ("Failed to write").
bool gdcmHandles(const Geometry& g) {
  // gdcm is used for grey images at any depth, or colour at 8 bits.
  return g.samples == 1 || g.bits == 8;
}

class RleInterop : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "RLEINTEROP"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    // This frees a message left open by a failed assertion.
    if (id_ >= 0) QV_Free_Message(&id_);
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }

  // Samples, bits and frames tell all five geometries apart; the two 8-bit colour ones differ in
  // frame count.
  std::string nativePath(const Geometry& g) const {
    return folder_.file("native_" + std::to_string(g.samples) + "_" + std::to_string(g.bits) + "_" +
                        std::to_string(g.frames) + ".dcm");
  }
  // The native test images of every geometry, made by pydicom.
  void makeNatives() {
    for (const Geometry& g : kGeometries) {
      jobs_.makeNative(nativePath(g), g.rows, g.columns, g.samples, g.bits, g.frames);
    }
    // A single script run makes every native file.
    jobs_.run();
  }

  // Every frame we decompress from an RLE file equals pydicom's frames in
  // `outdir` (`count` of them).
  void expectDecodedLikePydicom(const std::string& path, const std::string& outdir, int count) {
    SCOPED_TRACE(path);
    // A count of zero means pydicom gave no frames for this file.
    ASSERT_GT(count, 0);
    ASSERT_EQ(openFileBytes(app_, readFile(path), &id_), QV_NORMAL_COMPLETION);
    // The RLE callbacks are registered on the message before any frame is fetched.
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
    // Frame n must arrive through receiveFrames as exactly one buffer, equal byte for byte to
    // pydicom's n.bin.
    for (int n = 0; n < count; ++n) {
      Received received;
      ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &received, receiveFrames), QV_NORMAL_COMPLETION)
          << n;
      ASSERT_EQ(received.frames.size(), 1u);
      EXPECT_EQ(received.frames[0], readFile(outdir + "/" + std::to_string(n) + ".bin")) << n;
    }
    // The message is freed so id_ can hold the next file.
    QV_Free_Message(&id_);
  }

  int app_ = -1;
  int id_ = -1;
  TempFolder folder_;
  // jobs_ is declared after folder_, so folder_ is built first and jobs.txt lies in the temporary
  // folder.
  PydicomJobs jobs_{folder_.file("jobs.txt")};
};

TEST_F(RleInterop, PydicomRleFilesDecodeLikePydicom) {
  std::vector<std::string> paths;
  for (const char* name : {"MR_small_RLE.dcm", "SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm",
                           "SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit_2frame.dcm"}) {
    const std::string path = std::string(kPydicomFiles) + name;
    if (!fs::exists(path)) continue;
    paths.push_back(path);
    // The job is only queued here; all native jobs run in one call below.
    jobs_.native(path, folder_.file(std::string(name) + ".native"));
  }
  // Counts come back in job order, so counts[i] belongs to paths[i].
  const std::vector<int> counts = jobs_.run();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    expectDecodedLikePydicom(
        paths[i], folder_.file(fs::path(paths[i]).filename().string() + ".native"), counts[i]);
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

TEST_F(RleInterop, PeersCompressWeDecompress) {
  makeNatives();
  struct Encoded {
    std::string path;
    std::string outdir;
  };
  std::vector<Encoded> encoded;
  for (const Geometry& g : kGeometries) {
    // Planar colour and 8-bit grey are covered the other way round.
    if (g.planar != 0 || (g.samples == 1 && g.bits == 8)) continue;
    const std::string native = nativePath(g);
    for (const char* tool : {"dcmcrle", "gdcmconv --rle", "pydicom"}) {
      if (std::string(tool) == "gdcmconv --rle" && !gdcmHandles(g)) continue;
      // The first four letters of the tool name mark each output, giving .dcmc.dcm, .gdcm.dcm or
      // .pydi.dcm after the native file's name.
      const std::string out = native + "." + std::string(tool).substr(0, 4) + ".dcm";
      if (std::string(tool) == "pydicom") {
        // pydicom's compression is queued in the same batch as the native jobs below, while the
        // other tools run at once.
        jobs_.compress(native, out);
      } else {
        int status = 0;
        const std::string output =
            run(std::string(tool) + " '" + native + "' '" + out + "'", &status);
        ASSERT_EQ(status, 0) << tool << ": " << output;
      }
      encoded.push_back({out, out + ".native"});
    }
  }
  // The native jobs follow the compress jobs in one batch, and run() executes the jobs in order,
  // so pydicom's RLE files exist before they are read.
  for (const Encoded& e : encoded) jobs_.native(e.path, e.outdir);
  const std::vector<int> counts = jobs_.run();
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    expectDecodedLikePydicom(encoded[i].path, encoded[i].outdir, counts[i]);
  }
}

TEST_F(RleInterop, WeCompressPeersDecompress) {
  makeNatives();
  struct Decoded {
    std::string path;
    const Geometry* geometry;
    Bytes pixels;
  };
  std::vector<Decoded> decoded;
  for (const Geometry& g : kGeometries) {
    const std::string native = nativePath(g);
    SCOPED_TRACE(native + (g.planar ? " planar" : ""));
    // For 20x30 colour at 8 bits, this gives 20*30*3*1 = 1800 bytes per frame.
    const std::size_t frameBytes =
        static_cast<std::size_t>(g.rows) * g.columns * g.samples * (g.bits / 8);
    const Bytes pixels = [&] {
      // The native frames as the file holds them.
      const Bytes file = readFile(native);
      // The frames are taken as the file's last frames*frameBytes bytes, so this relies on the
      // pixel data value ending the file.
      return Bytes(file.end() - static_cast<std::ptrdiff_t>(frameBytes * g.frames), file.end());
    }();
    ASSERT_EQ(openFileBytes(app_, readFile(native), &id_), QV_NORMAL_COMPLETION);
    // The transfer syntax becomes RLE Lossless, so the pixels set below are compressed.
    ASSERT_EQ(QV_Set_Value(id_, 0x00020010, String, "1.2.840.10008.1.2.5"), QV_NORMAL_COMPLETION);
    if (g.samples > 1) {
      // Planar Configuration (0028,0006) is set from the geometry, so both the planar and the
      // interleaved colour cases are written.
      ASSERT_EQ(QV_Set_Value(id_, 0x00280006, Int, &g.planar), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_RLE_Compressor, QV_RLE_Decompressor), 1);
    for (int f = 0; f < g.frames; ++f) {
      Supply supply;
      // Each frame is supplied in 500-byte pieces: 1800 bytes come as 500, 500, 500 and 300.
      for (std::size_t at = 0; at < frameBytes; at += 500) {
        const std::size_t n = std::min<std::size_t>(500, frameBytes - at);
        const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(f * frameBytes + at);
        supply.pieces.emplace_back(start, start + static_cast<std::ptrdiff_t>(n));
      }
      // The first frame starts the encapsulated value and each later frame is appended to it; the
      // value is closed after the last frame.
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
    // Our file and each peer's decompressed copy are all checked against the same native pixels.
    decoded.push_back({ours, &g, pixels});
    for (const char* tool : {"dcmdrle", "gdcmconv --raw"}) {
      // dcmdrle takes every geometry, and gdcmconv only those that gdcmHandles allows.
      if (std::string(tool) != "dcmdrle" && !gdcmHandles(g)) continue;
      const std::string out = ours + "." + std::string(tool).substr(0, 4) + ".dcm";
      const std::string output = run(std::string(tool) + " '" + ours + "' '" + out + "'", &status);
      ASSERT_EQ(status, 0) << tool << ": " << output;
      decoded.push_back({out, &g, pixels});
    }
  }
  // Every written file, ours and the peers' alike, is read back by pydicom in one batch.
  for (const Decoded& d : decoded) jobs_.native(d.path, d.path + ".native", d.geometry->planar);
  const std::vector<int> counts = jobs_.run();
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const Decoded& d = decoded[i];
    const Geometry& g = *d.geometry;
    const std::size_t frameBytes =
        static_cast<std::size_t>(g.rows) * g.columns * g.samples * (g.bits / 8);
    // Each file must give back every frame of its geometry.
    ASSERT_EQ(counts[i], g.frames) << d.path;
    for (int f = 0; f < g.frames; ++f) {
      // Frame f is bytes f*frameBytes up to (f+1)*frameBytes of the native pixels.
      const auto start = d.pixels.begin() + static_cast<std::ptrdiff_t>(f * frameBytes);
      EXPECT_EQ(readFile(d.path + ".native/" + std::to_string(f) + ".bin"),
                Bytes(start, start + static_cast<std::ptrdiff_t>(frameBytes)))
          << d.path << " frame " << f;
    }
  }
}

}  // namespace
}  // namespace qv::test

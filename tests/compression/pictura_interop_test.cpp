// The codec dispatcher against its peers, one table of rows: what we
// compress through the setters is decompressed by dcmtk and GDCM to the
// original pixels (lossy: within PSNR bounds); what dcmtk and GDCM compress
// we decompress through the frame getter to the original pixels (lossy:
// within +-2 of the peer's own decompression); pydicom's compressed test
// files decode like their native twins or like dcmdjpeg / gdcmconv --raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compression/astra_support.h"
#include "compression/pictura_support.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kMakeScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/compression/pictura_native.py make ";
#define QV_PICTURA_SCRIPT "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/compression/pictura_native.py "
// OpenJPEG's own tools, over DICOM files: IN OUT.
constexpr const char* kOpjEncode = QV_PICTURA_SCRIPT "opj-encode";
constexpr const char* kOpjEncodeLossy = QV_PICTURA_SCRIPT "opj-encode-r20";
constexpr const char* kOpjDecode = QV_PICTURA_SCRIPT "opj-decode";
const std::string kNativeScript =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/compression/pydicom_native.py native ";

std::string run(const std::string& command, int* exitStatus) {
  std::string output;
  *exitStatus = runCommand(command + " 2>&1", &output);
  return output;
}

struct PeerRow {
  const char* name;
  const char* uid;
  int samples, bits, stored, sign;
  bool lossy;
  std::vector<std::string> encoders;  // peer commands: IN OUT
  std::vector<std::string> decoders;
  // Lossy: the peer whose decompression of a peer's file ours is held to.
  std::string reference = "dcmdjpeg";
  bool j2kLossy = false;  // COMPRESSION_WHEN_J2K_USE_LOSSY on while we compress
  // The Photometric Interpretation our compressed file carries, read by
  // pydicom (none: not checked): colour is labelled as its codestream
  // holds it, like a duplicated copy.
  const char* label = nullptr;
  // JPEG-LS near-lossless: the NEAR we encode with (the setting's 10) and the
  // peers' encoders use; every sample within it of the source.
  int ourNear = 0;
  int peerNear = 0;
  // COMPRESSION_RGB_TRANSFORM_FORMAT while we compress (none: the default).
  const char* rgbTransform = nullptr;
};

const PeerRow kRows[] = {
    {"ljpeg_grey8",
     "1.2.840.10008.1.2.4.70",
     1,
     8,
     8,
     0,
     false,
     {"dcmcjpeg +e1", "gdcmconv --jpeg"},
     {"dcmdjpeg", "gdcmconv --raw"}},
    {"ljpeg_grey12",
     "1.2.840.10008.1.2.4.70",
     1,
     16,
     12,
     0,
     false,
     {"dcmcjpeg +e1", "gdcmconv --jpeg"},
     {"dcmdjpeg", "gdcmconv --raw"}},
    {"ljpeg_grey16",
     "1.2.840.10008.1.2.4.70",
     1,
     16,
     16,
     0,
     false,
     {"dcmcjpeg +e1", "gdcmconv --jpeg"},
     {"dcmdjpeg", "gdcmconv --raw"}},
    {"ljpeg_signed16",
     "1.2.840.10008.1.2.4.70",
     1,
     16,
     16,
     1,
     false,
     {"dcmcjpeg +e1", "gdcmconv --jpeg"},
     {"dcmdjpeg", "gdcmconv --raw"}},
    {"ljpeg_rgb",
     "1.2.840.10008.1.2.4.70",
     3,
     8,
     8,
     0,
     false,
     {"dcmcjpeg +e1", "gdcmconv --jpeg"},
     {"dcmdjpeg", "gdcmconv --raw"},
     "dcmdjpeg",
     false,
     "RGB"},
    {"jls_grey8",
     "1.2.840.10008.1.2.4.80",
     1,
     8,
     8,
     0,
     false,
     {"dcmcjpls", "gdcmconv --jpegls"},
     {"dcmdjpls", "gdcmconv --raw"}},
    {"jls_grey16",
     "1.2.840.10008.1.2.4.80",
     1,
     16,
     16,
     0,
     false,
     {"dcmcjpls", "gdcmconv --jpegls"},
     {"dcmdjpls", "gdcmconv --raw"}},
    {"jls_rgb",
     "1.2.840.10008.1.2.4.80",
     3,
     8,
     8,
     0,
     false,
     {"dcmcjpls", "gdcmconv --jpegls"},
     {"dcmdjpls", "gdcmconv --raw"}},
    {"jls_near_grey12",
     "1.2.840.10008.1.2.4.81",
     1,
     16,
     12,
     0,
     true,
     {"dcmcjpls +en +md 3", "gdcmconv --jpegls --lossy -e 3"},
     {"dcmdjpls", "gdcmconv --raw"},
     "dcmdjpls",
     false,
     nullptr,
     10,
     3},
    {"jls_near_rgb",
     "1.2.840.10008.1.2.4.81",
     3,
     8,
     8,
     0,
     true,
     {"dcmcjpls +en +md 3", "gdcmconv --jpegls --lossy -e 3"},
     {"dcmdjpls", "gdcmconv --raw"},
     "dcmdjpls",
     false,
     nullptr,
     10,
     3},
    {"j2k_grey8",
     "1.2.840.10008.1.2.4.90",
     1,
     8,
     8,
     0,
     false,
     {"gdcmconv --j2k", kOpjEncode},
     {"gdcmconv --raw", kOpjDecode}},
    {"j2k_grey16",
     "1.2.840.10008.1.2.4.90",
     1,
     16,
     16,
     0,
     false,
     {"gdcmconv --j2k", kOpjEncode},
     {"gdcmconv --raw", kOpjDecode}},
    {"j2k_rgb",
     "1.2.840.10008.1.2.4.90",
     3,
     8,
     8,
     0,
     false,
     {"gdcmconv --j2k", kOpjEncode},
     {"gdcmconv --raw", kOpjDecode},
     "dcmdjpeg",
     false,
     "YBR_RCT"},
    // 125 without COMPRESSION_WHEN_J2K_USE_LOSSY is coded reversibly (the
    // peers' reversible files are 124, read in the rows above).
    {"j2k_125_reversible_grey12",
     "1.2.840.10008.1.2.4.91",
     1,
     16,
     12,
     0,
     false,
     {},
     {"gdcmconv --raw", kOpjDecode}},
    {"j2k_lossy_grey8",
     "1.2.840.10008.1.2.4.91",
     1,
     8,
     8,
     0,
     true,
     {"gdcmconv --j2k --lossy -q 40", kOpjEncodeLossy},
     {"gdcmconv --raw", kOpjDecode},
     "gdcmconv --raw",
     true},
    {"j2k_lossy_grey12",
     "1.2.840.10008.1.2.4.91",
     1,
     16,
     12,
     0,
     true,
     {"gdcmconv --j2k --lossy -q 40", kOpjEncodeLossy},
     {"gdcmconv --raw", kOpjDecode},
     "gdcmconv --raw",
     true},
    {"j2k_lossy_rgb",
     "1.2.840.10008.1.2.4.91",
     3,
     8,
     8,
     0,
     true,
     {kOpjEncodeLossy},
     {"gdcmconv --raw", kOpjDecode},
     "gdcmconv --raw",
     true,
     "YBR_ICT"},
    // RGB goes out as YCbCr 4:2:2 (the default transform), labelled
    // YBR_FULL_422 by the setters themselves; dcmtk's YBR_FULL_422 files
    // are read in their own test below.
    {"baseline_rgb",
     "1.2.840.10008.1.2.4.50",
     3,
     8,
     8,
     0,
     true,
     {},
     {"dcmdjpeg", "gdcmconv --raw"},
     "dcmdjpeg",
     false,
     "YBR_FULL_422"},
    // With the transform "YBR_FULL" RGB stays RGB in the codestream (marked
    // so for its readers) and the file keeps its label; dcmtk's RGB
    // codestreams (+cr) are read back the same way.
    {"baseline_rgb_kept",
     "1.2.840.10008.1.2.4.50",
     3,
     8,
     8,
     0,
     true,
     {"dcmcjpeg +eb +cr"},
     {"dcmdjpeg", "gdcmconv --raw"},
     "dcmdjpeg",
     false,
     "RGB",
     0,
     0,
     "YBR_FULL"},
    {"baseline_grey8",
     "1.2.840.10008.1.2.4.50",
     1,
     8,
     8,
     0,
     true,
     {"dcmcjpeg +eb"},
     {"dcmdjpeg", "gdcmconv --raw"}},
    {"extended_grey12",
     "1.2.840.10008.1.2.4.51",
     1,
     16,
     12,
     0,
     true,
     {"dcmcjpeg +ee"},
     {"dcmdjpeg", "gdcmconv --raw"}},
};

// Full-range YCbCr (8 bits) to RGB.
void expectClose(const Bytes& got, const Bytes& want, const PeerRow& row, int64_t maxError,
                 double minPsnr, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  if (!row.lossy) {
    EXPECT_TRUE(got == want) << what;
    return;
  }
  const int bytes = row.bits / 8;
  const auto a = samplesOf(got, bytes, row.sign == 1, row.stored);
  const auto b = samplesOf(want, bytes, row.sign == 1, row.stored);
  EXPECT_LE(maxDifference(a, b), maxError) << what;
  EXPECT_GE(psnr(a, b, row.stored), minPsnr) << what;
}

class PicturaInterop : public PicturaFixture, public ::testing::WithParamInterface<PeerRow> {
 protected:
  void SetUp() override {
    PicturaFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "PICTINTEROP"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    QV_Release_Application(&app_);
    PicturaFixture::TearDown();
  }

  // pydicom's native pixels of a file (one frame).
  Bytes nativeOf(const std::string& path, std::string outdir = "") {
    int status = 0;
    if (outdir.empty()) outdir = path + ".native";
    const std::string output = run(kNativeScript + "'" + path + "' '" + outdir + "'", &status);
    EXPECT_EQ(status, 0) << output;
    return readFile(outdir + "/0.bin");
  }

  // Frame 0 of a compressed file as our decompressor gives it.
  Bytes ourFrame(const std::string& path, int* status) {
    *status = openFileBytes(app_, readFile(path), &id_);
    if (*status != QV_NORMAL_COMPLETION) return {};
    EXPECT_EQ(
        QV_Register_Compression_Callbacks(id_, QV_Standard_Compressor, QV_Standard_Decompressor),
        QV_NORMAL_COMPLETION);
    Received received;
    *status = QV_Get_Frame_To_Function(id_, 0, &received, receiveFrames);
    QV_Free_Message(&id_);
    return received.frames.empty() ? Bytes{} : received.frames[0];
  }

  // The photometric interpretation a file says it holds.
  std::string photometricOf(const std::string& path) {
    int id = -1;
    char text[65] = {};
    uint32_t length = 0;
    if (openFileBytes(app_, readFile(path), &id) == QV_NORMAL_COMPLETION) {
      QV_Get_Value(id, 0x00280004, String, sizeof text - 1, text, &length);
      QV_Free_Message(&id);
    }
    return text;
  }

  // The native file compressed by us to the row's syntax.
  std::string compressByUs(const std::string& native, const PeerRow& row, std::size_t frameBytes) {
    const Bytes file = readFile(native);
    const Bytes pixels(file.end() - static_cast<std::ptrdiff_t>(frameBytes), file.end());
    EXPECT_EQ(openFileBytes(app_, file, &id_), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value(id_, 0x00020010, String, row.uid), QV_NORMAL_COMPLETION);
    EXPECT_EQ(
        QV_Register_Compression_Callbacks(id_, QV_Standard_Compressor, QV_Standard_Decompressor),
        QV_NORMAL_COMPLETION);
    if (row.j2kLossy) {
      EXPECT_EQ(QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, 1), QV_NORMAL_COMPLETION);
    }
    if (row.rgbTransform != nullptr) {
      EXPECT_EQ(QV_Set_String_Config_Value(COMPRESSION_RGB_TRANSFORM_FORMAT, row.rgbTransform),
                QV_NORMAL_COMPLETION);
    }
    Supply supply;
    for (std::size_t at = 0; at < frameBytes; at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, frameBytes - at);
      supply.pieces.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                                 pixels.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    EXPECT_EQ(QV_Set_Encapsulated_Value_From_Function(id_, kPixelData, &supply, supplyPieces),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
    QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, 0);
    QV_Set_String_Config_Value(COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422");
    int status = 0;
    const Bytes written = writeFileBytes(id_, 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    QV_Free_Message(&id_);
    const std::string ours = native + ".ours.dcm";
    writeFile(ours, written);
    return ours;
  }

  // The pixels of a native file: its last `length` bytes (Pixel Data is
  // the last element the peers write).
  static Bytes tailOf(const std::string& path, std::size_t length) {
    const Bytes file = readFile(path);
    if (file.size() < length) return file;
    return Bytes(file.end() - static_cast<std::ptrdiff_t>(length), file.end());
  }

  // Ours decompressed by the row's peers, and theirs by us.
  // With `noise` the frame is random over the whole range, which no codec
  // makes smaller: a lossless codestream is then larger than the frame.
  void bothWays(const PeerRow& row, bool noise = false) {
    const int rows = noise ? 48 : 40, columns = noise ? 64 : 56;
    const std::size_t frameBytes =
        static_cast<std::size_t>(rows) * columns * row.samples * (row.bits / 8);
    const std::string native = folder_.file(std::string(row.name) + ".dcm");
    int status = 0;
    std::string output = run(kMakeScript + "'" + native + "' " + std::to_string(rows) + " " +
                                 std::to_string(columns) + " " + std::to_string(row.samples) + " " +
                                 std::to_string(row.bits) + " " + std::to_string(row.stored) + " " +
                                 std::to_string(row.sign) + (noise ? " noise" : ""),
                             &status);
    ASSERT_EQ(status, 0) << output;
    const Bytes original = tailOf(native, frameBytes);

    // Ours, decompressed by the peers.
    const std::string ours = compressByUs(native, row, frameBytes);
    if (row.label != nullptr) {
      output = run(QV_PICTURA_SCRIPT "label '" + ours + "'", &status);
      ASSERT_EQ(status, 0) << output;
      EXPECT_EQ(output, std::string(row.label) + "\n") << "pydicom's reading of our label";
    }
    for (std::size_t i = 0; i < row.decoders.size(); ++i) {
      const std::string& decoder = row.decoders[i];
      const std::string decoded = ours + ".decoded" + std::to_string(i) + ".dcm";
      output = run(decoder + " '" + ours + "' '" + decoded + "'", &status);
      ASSERT_EQ(status, 0) << decoder << ": " << output;
      Bytes pixels = tailOf(decoded, frameBytes);
      // GDCM leaves YCbCr as it is (YBR_FULL); dcmtk converts it to RGB.
      if (photometricOf(decoded) == "YBR_FULL") pixels = rgbOfYbrFull(pixels);
      if (row.ourNear > 0) {
        expectClose(pixels, original, row, row.ourNear, 0, "ours by " + decoder);
      } else {
        expectClose(pixels, original, row, 1 << row.stored, 38, "ours by " + decoder);
      }
    }
    // The peers', decompressed by us.
    for (std::size_t i = 0; i < row.encoders.size(); ++i) {
      const std::string& encoder = row.encoders[i];
      const std::string encoded = native + ".encoded" + std::to_string(i) + ".dcm";
      output = run(encoder + " '" + native + "' '" + encoded + "'", &status);
      ASSERT_EQ(status, 0) << encoder << ": " << output;
      const Bytes frame = ourFrame(encoded, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << encoder;
      if (!row.lossy) {
        expectClose(frame, original, row, 0, 0, encoder + " by us");
        continue;
      }
      const std::string reference = encoded + ".reference.dcm";
      output = run(row.reference + " '" + encoded + "' '" + reference + "'", &status);
      ASSERT_EQ(status, 0) << output;
      if (row.peerNear > 0) {
        // Near-lossless decoding is exact: value for value the peer's own,
        // and within the peer's NEAR of the source.
        expectClose(frame, tailOf(reference, frameBytes), row, 0, 0,
                    encoder + " by us against " + row.reference);
        expectClose(frame, original, row, row.peerNear, 0, encoder + " by us against the source");
        continue;
      }
      expectClose(frame, tailOf(reference, frameBytes), row, 2, 40,
                  encoder + " by us against " + row.reference);
    }
  }

  // pydicom's lossless files decode like their native twin, its lossy
  // ones like gdcmconv --raw's decompression.
  void decodeLikeTheirTwinsOrPeers(std::initializer_list<const char*> lossless) {
    const std::string base = kPydicomFiles;
    if (!fs::exists(base + "MR_small.dcm")) GTEST_SKIP() << "pydicom's test files are missing";
    const Bytes twin = nativeOf(base + "MR_small.dcm", folder_.file("MR_small.native"));
    for (const char* name : lossless) {
      int status = 0;
      const Bytes frame = ourFrame(base + name, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << name;
      EXPECT_TRUE(frame == twin) << name;
    }
    // Lossy files: against gdcmconv --raw's decompression.
    struct Lossy {
      const char* name;
      int bytes;
      int bits;
      int64_t maxError;
    };
    for (const Lossy& file : {Lossy{"JPEG-lossy.dcm", 2, 12, 2}, Lossy{"693_J2KI.dcm", 2, 16, 2}}) {
      int status = 0;
      const Bytes frame = ourFrame(base + file.name, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << file.name;
      const std::string reference = folder_.file(std::string(file.name) + ".raw.dcm");
      const std::string output =
          run("gdcmconv --raw '" + base + file.name + "' '" + reference + "'", &status);
      ASSERT_EQ(status, 0) << output;
      const Bytes peer = nativeOf(reference);
      ASSERT_EQ(frame.size(), peer.size()) << file.name;
      EXPECT_LE(maxDifference(samplesOf(frame, file.bytes, false, 16),
                              samplesOf(peer, file.bytes, false, 16)),
                file.maxError)
          << file.name;
    }
  }

  // Baseline YBR_FULL_422 (dcmtk's default for colour, and ours from RGB) of
  // even and odd sizes.  Of an even width ours keeps the photometric
  // interpretation, pairs of pixels in each row; of an odd width pairs
  // would run across row ends, so the frame is decoded to YBR_FULL, each
  // pixel with its own chroma, and a native duplicate says YBR_FULL.
  // Converted to RGB either matches dcmdjpeg's and GDCM's decoding.  Frames
  // of an odd width are random, so that a pixel given a neighbouring row's
  // chroma stands out.
  void ybrFull422FromPeers(double minPsnr) {
    struct Size {
      int rows, columns;
    };
    for (const Size size : {Size{40, 56}, Size{40, 57}, Size{41, 57}, Size{5, 1}}) {
      const std::string name = std::to_string(size.rows) + "x" + std::to_string(size.columns);
      SCOPED_TRACE(name);
      const bool odd = size.columns % 2 != 0;
      const std::size_t pixels = std::size_t(size.rows) * size.columns;
      const std::string native = folder_.file("rgb" + name + ".dcm");
      int status = 0;
      std::string output =
          run(kMakeScript + "'" + native + "' " + std::to_string(size.rows) + " " +
                  std::to_string(size.columns) + " 3 8 8 0" + (odd ? " noise" : ""),
              &status);
      ASSERT_EQ(status, 0) << output;
      const std::string encoded = native + ".eb.dcm";
      output = run("dcmcjpeg +eb '" + native + "' '" + encoded + "'", &status);
      ASSERT_EQ(status, 0) << output;
      std::vector<std::string> files = {encoded};
      if (!odd) {
        // The setters take even pieces, so only frames of an even width are
        // compressed by us here.
        PeerRow baseline = kRows[0];
        baseline.uid = "1.2.840.10008.1.2.4.50";
        files.push_back(compressByUs(native, baseline, pixels * 3));
        EXPECT_EQ(photometricOf(files[1]), "YBR_FULL_422");
      }
      const std::string pydicomFile = std::string(kPydicomFiles) + "SC_rgb_dcmtk_+eb+cy+s2.dcm";
      if (size.columns == 56 && fs::exists(pydicomFile)) files.push_back(pydicomFile);
      for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const Bytes frame = ourFrame(files[i], &status);
        ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
        if (files[i] != pydicomFile) ASSERT_EQ(frame.size(), pixels * (odd ? 3 : 2));
        const Bytes ours = odd ? rgbOfYbrFull(frame) : rgbOfYbr422(frame);
        for (const char* peer : {"dcmdjpeg", "gdcmconv --raw"}) {
          SCOPED_TRACE(peer);
          const std::string reference = files[i] + "." + std::string(peer).substr(0, 4) + ".dcm";
          output = run(std::string(peer) + " '" + files[i] + "' '" + reference + "'", &status);
          ASSERT_EQ(status, 0) << output;
          Bytes theirs = nativeOf(reference);
          // GDCM leaves YCbCr as it is (YBR_FULL); dcmtk converts it to RGB.
          if (photometricOf(reference) == "YBR_FULL") theirs = rgbOfYbrFull(theirs);
          ASSERT_EQ(ours.size(), theirs.size());
          const auto a = samplesOf(ours, 1, false, 8), b = samplesOf(theirs, 1, false, 8);
          EXPECT_GE(psnr(a, b, 8), minPsnr);
          // Of an odd width every pixel has its own chroma, as the peers
          // decode it: none is a neighbouring row's.
          if (odd) EXPECT_LE(maxDifference(a, b), 8);
        }
        if (!odd) continue;
        // The native duplicate holds the YBR_FULL frame and says so.
        ASSERT_EQ(openFileBytes(app_, readFile(files[i]), &id_), QV_NORMAL_COMPLETION);
        ASSERT_EQ(QV_Register_Compression_Callbacks(id_, QV_Standard_Compressor,
                                                    QV_Standard_Decompressor),
                  QV_NORMAL_COMPLETION);
        int copy = -1;
        ASSERT_EQ(QV_Duplicate_Message(id_, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr,
                                       QV_Standard_Decompressor),
                  QV_NORMAL_COMPLETION)
            << logged();
        QV_Free_Message(&id_);
        const std::string duplicate = files[i] + ".native.dcm";
        writeFile(duplicate, writeFileBytes(copy, 0, &status));
        ASSERT_EQ(status, QV_NORMAL_COMPLETION);
        QV_Free_Message(&copy);
        EXPECT_EQ(photometricOf(duplicate), "YBR_FULL");
        EXPECT_TRUE(nativeOf(duplicate) == frame) << "pydicom's reading of the duplicate";
      }
    }
  }

  int app_ = -1;
  int id_ = -1;
  TempFolder folder_;
};

TEST_P(PicturaInterop, BothWays) {
  bothWays(GetParam());
}

// A frame of random samples codes larger than itself: every lossless syntax
// still codes it, and the peers decode it to the same samples.
TEST_P(PicturaInterop, IncompressibleFrameBothWays) {
  if (GetParam().lossy) GTEST_SKIP() << "lossy syntax";
  bothWays(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Peers, PicturaInterop, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

class PicturaPydicomFiles : public PicturaInterop {};

TEST_F(PicturaPydicomFiles, DecodeLikeTheirTwinsOrPeers) {
  decodeLikeTheirTwinsOrPeers({"MR_small_jp2klossless.dcm", "MR_small_jpeg_ls_lossless.dcm"});
}

TEST_F(PicturaPydicomFiles, YbrFull422FromPeersMatchesDcmdjpeg) {
  ybrFull422FromPeers(40);
}

// dcmtk's baseline files labelled YBR_FULL are refused by the image checks
// (baseline colour is RGB or YBR_FULL_422: 4092 from the decompressor, which
// the frame getter reports as a codec failure).
TEST_F(PicturaPydicomFiles, YbrFullSiblingsAreRefused) {
  for (const char* name : {"SC_rgb_dcmtk_+eb+cy+n1.dcm", "SC_rgb_dcmtk_+eb+cy+s4.dcm"}) {
    const std::string path = std::string(kPydicomFiles) + name;
    if (!fs::exists(path)) GTEST_SKIP() << "pydicom's test files are missing";
    int status = 0;
    EXPECT_TRUE(ourFrame(path, &status).empty()) << name;
    EXPECT_EQ(status, QV_COMPRESSION_FAILURE) << name;
    EXPECT_NE(logged().find("RGB or YBR_FULL_422 for"), std::string::npos) << logged();
    ASSERT_EQ(openFileBytes(app_, readFile(path), &id_), QV_NORMAL_COMPLETION);
    runCallback(QV_Standard_Decompressor, id_, Bytes{0xFF, 0xD8}, 0, &status);
    EXPECT_EQ(status, QV_VALUE_NOT_ALLOWED) << name;
    QV_Free_Message(&id_);
  }
}

// The same peers with the JPEG 2000 library as the back end (it has no
// JPEG-LS).
class AstraInterop : public PicturaInterop {
 protected:
  void SetUp() override {
    PicturaInterop::SetUp();
    ASSERT_NO_FATAL_FAILURE(selectAstraLibrary());
  }
  void TearDown() override {
    PicturaInterop::TearDown();
    QVI_UnloadLibrary(kJpeg2000Library);
  }
};

// Each syntax the library codes, grey and colour, once: the rows of the
// dispatcher's table without JPEG-LS and without its extra bit depths.
std::vector<PeerRow> astraRows() {
  static const char* const kNames[] = {"ljpeg_grey12", "ljpeg_rgb",        "j2k_grey16",
                                       "j2k_rgb",      "j2k_lossy_grey12", "j2k_lossy_rgb",
                                       "baseline_rgb", "baseline_grey8",   "extended_grey12"};
  std::vector<PeerRow> rows;
  for (const PeerRow& row : kRows) {
    for (const char* name : kNames) {
      if (std::string(row.name) == name) rows.push_back(row);
    }
  }
  return rows;
}

TEST_P(AstraInterop, BothWays) {
  bothWays(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, AstraInterop, ::testing::ValuesIn(astraRows()),
                         [](const auto& info) { return std::string(info.param.name); });

class AstraPydicomFiles : public AstraInterop {};

TEST_F(AstraPydicomFiles, DecodeLikeTheirTwinsOrPeers) {
  decodeLikeTheirTwinsOrPeers({"MR_small_jp2klossless.dcm"});
}

TEST_F(AstraPydicomFiles, YbrFull422FromPeersMatchesDcmdjpeg) {
  ybrFull422FromPeers(38);
}

// pydicom's YBR_FULL_422 frame compressed to JPEG baseline through the
// library's files, decompressed by dcmdjpeg (to RGB) like the original.
TEST_F(AstraPydicomFiles, YbrFull422DetourReadByDcmdjpeg) {
  const std::string source = std::string(kPydicomFiles) + "SC_ybr_full_422_uncompressed.dcm";
  if (!fs::exists(source)) GTEST_SKIP() << "pydicom's test files are missing";
  ASSERT_EQ(QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, folder_.path().c_str()), 1);
  const std::string native = folder_.file("ybr422.dcm");
  fs::copy_file(source, native);
  const std::size_t frameBytes = 100 * 100 * 2;
  const Bytes original = tailOf(native, frameBytes);
  PeerRow row = kRows[0];
  row.uid = "1.2.840.10008.1.2.4.50";
  const std::string ours = compressByUs(native, row, frameBytes);
  const std::string decoded = folder_.file("ybr422.decoded.dcm");
  int status = 0;
  const std::string output = run("dcmdjpeg '" + ours + "' '" + decoded + "'", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(photometricOf(decoded), "RGB");
  const Bytes peer = tailOf(decoded, frameBytes / 2 * 3);
  EXPECT_GE(psnr(samplesOf(peer, 1, false, 8), samplesOf(rgbOfYbr422(original), 1, false, 8), 8),
            38);
  // Only the files made here are left: the detour's are gone.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace qv::test

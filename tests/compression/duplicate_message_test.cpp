// QV_Duplicate_Message: copies of pydicom's test files across transfer
// syntaxes read back by pydicom value for value (lossless paths to the same
// pixels), and the failures and labels of copies made by hand.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compression/pictura_support.h"
#include "core/list.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace {

// pydicom's installed test files, read as sources and references; the rows name files relative to
// it.
constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
// (7FE0,0010), Pixel Data.
constexpr uint32_t kPixelData = 0x7FE00010;

// Which callback pair a row hands in. None maps to null pointers, so no codec is registered or
// passed.
enum class Codec { None, Rle, Standard };

// Codec::None falls to the default and gives nullptr, which rows with native sources or
// destinations use.
CompressionCallback compressorOf(Codec codec) {
  switch (codec) {
    case Codec::Rle:
      return QV_RLE_Compressor;
    case Codec::Standard:
      return QV_Standard_Compressor;
    default:
      return nullptr;
  }
}
// The decompressor half of the same mapping, so each codec's pair matches.
CompressionCallback decompressorOf(Codec codec) {
  switch (codec) {
    case Codec::Rle:
      return QV_RLE_Decompressor;
    case Codec::Standard:
      return QV_Standard_Decompressor;
    default:
      return nullptr;
  }
}

// A source file copied into `syntax`; with `back`, the copy is copied again
// into explicit VR little endian (compressions pydicom cannot read here).
struct CopyRow {
  // File name under kPydicomFiles.
  const char* source;
  // Transfer syntax the copy is made in.
  int syntax;
  Codec sourceCodec;  // registered on the source for its decompression
  Codec codec;        // the compressor handed in
  // When set, the copy is duplicated again into explicit VR little endian, and that second copy is
  // compared.
  bool back;
  // File under kPydicomFiles whose pixels the copy must match, unless referencePeer replaces it
  // with its own decoding.
  const char* reference;
  // 0 asks for equal values; JPEG-LS near-lossless allows 10.
  int bound;         // largest pixel difference allowed
  const char* peer;  // a peer that decompresses our compressed copy, or NULL
  // A peer that decompresses the reference first (pydicom here reads no
  // JPEG), or NULL.
  const char* referencePeer = nullptr;
  bool sourceDecoded = false;  // the source too is the reference the peer decoded
};

// Rows cover native to native; to and from RLE; into JPEG-LS, JPEG 2000 and JPEG; and compressed
// sources back to native. Every bound is 0 except CT_small into JPEG-LS near-lossless (10),
// image_dfl into baseline (16) and JPEG-lossy into extended (3). Rows whose source codec is not
// None register its decompressor first.
const CopyRow kCopies[] = {
    {"CT_small.dcm", IMPLICIT_LITTLE_ENDIAN, Codec::None, Codec::None, false, "CT_small.dcm", 0,
     nullptr},
    {"CT_small.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::None, Codec::None, false, "CT_small.dcm", 0,
     nullptr},
    {"MR_small.dcm", EXPLICIT_BIG_ENDIAN, Codec::None, Codec::None, false, "MR_small.dcm", 0,
     nullptr},
    {"MR_small.dcm", RLE, Codec::None, Codec::Rle, false, "MR_small.dcm", 0, "dcmdrle"},
    {"CT_small.dcm", RLE, Codec::None, Codec::Rle, false, "CT_small.dcm", 0, "dcmdrle"},
    {"MR_small_RLE.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::Rle, Codec::None, false, "MR_small.dcm", 0,
     nullptr},
    {"MR_small_RLE.dcm", RLE, Codec::None, Codec::None, false, "MR_small_RLE.dcm", 0, nullptr},
    {"SC_rgb_rle_2frame.dcm", IMPLICIT_LITTLE_ENDIAN, Codec::Rle, Codec::None, false,
     "SC_rgb_rle_2frame.dcm", 0, nullptr},
    {"MR_small_jpeg_ls_lossless.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::Standard, Codec::None, false,
     "MR_small.dcm", 0, nullptr},
    {"MR_small_jp2klossless.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::Standard, Codec::None, false,
     "MR_small.dcm", 0, nullptr},
    {"MR_small_jpeg_ls_lossless.dcm", RLE, Codec::Standard, Codec::Rle, false, "MR_small.dcm", 0,
     "dcmdrle"},
    {"MR_small.dcm", JPEG_LS_LOSSLESS, Codec::None, Codec::Standard, true, "MR_small.dcm", 0,
     "dcmdjpls"},
    {"CT_small.dcm", JPEG_2000_LOSSLESS_ONLY, Codec::None, Codec::Standard, true, "CT_small.dcm", 0,
     "gdcmconv --raw"},
    {"SC_rgb_rle_2frame.dcm", JPEG_LS_LOSSLESS, Codec::Rle, Codec::Standard, true,
     "SC_rgb_rle_2frame.dcm", 0, "dcmdjpls"},
    {"rtdose.dcm", IMPLICIT_LITTLE_ENDIAN, Codec::None, Codec::None, false, "rtdose.dcm", 0,
     nullptr},
    {"CT_small.dcm", JPEG_LS_LOSSY, Codec::None, Codec::Standard, true, "CT_small.dcm", 10,
     "dcmdjpls"},
    // JPEG: lossless (process 14, selection value 1), baseline (8 bits) and
    // extended (12 bits, from dcmdjpeg's reading of a peer file) both ways;
    // JPEG sources against dcmdjpeg's reading.  The lossy bounds are about
    // 1.3x what dcmdjpeg's and our decoding of our copies differ by (12, 2).
    {"MR_small.dcm", JPEG_LOSSLESS_HIER_14, Codec::None, Codec::Standard, true, "MR_small.dcm", 0,
     "dcmdjpeg"},
    {"SC_rgb_rle_2frame.dcm", JPEG_LOSSLESS_HIER_14, Codec::Rle, Codec::Standard, true,
     "SC_rgb_rle_2frame.dcm", 0, "dcmdjpeg"},
    {"SC_rgb_jpeg_gdcm.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::Standard, Codec::None, false,
     "SC_rgb_jpeg_gdcm.dcm", 0, nullptr, "dcmdjpeg"},
    {"image_dfl.dcm", JPEG_BASELINE, Codec::None, Codec::Standard, true, "image_dfl.dcm", 16,
     "dcmdjpeg"},
    {"JPEG-lossy.dcm", EXPLICIT_LITTLE_ENDIAN, Codec::Standard, Codec::None, false,
     "JPEG-lossy.dcm", 0, nullptr, "dcmdjpeg"},
    {"JPEG-lossy.dcm", JPEG_EXTENDED_2_4, Codec::None, Codec::Standard, true, "JPEG-lossy.dcm", 3,
     "dcmdjpeg", "dcmdjpeg", true},
};

// dciodvfy over many files at once (its start-up dominates), its reports
// kept in `folder`: each file's errors, its warnings aside.
std::vector<std::set<std::string>> verifierErrors(const std::vector<std::string>& paths,
                                                  const TempFolder& folder) {
  // One shell line per file runs dciodvfy in the background, with stdout and stderr going to
  // folder/<n>.vfy. A closing wait lets all of them finish before the reports are read.
  std::string script;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    script +=
        "dciodvfy '" + paths[n] + "' > '" + folder.file(std::to_string(n) + ".vfy") + "' 2>&1 &\n";
  }
  std::string output;
  // Only the report files count; the command's status and output are not checked.
  runCommand("sh -c \"" + script + "wait\"", &output);
  std::vector<std::set<std::string>> errors;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    // A report that cannot be opened gives an empty set, so that file counts as having no errors.
    std::ifstream in(folder.file(std::to_string(n) + ".vfy"));
    errors.emplace_back();
    for (std::string line; std::getline(in, line);) {
      // Only lines starting with "Error" are kept, so warnings are dropped. The set removes
      // repeats, so an error reported twice counts once.
      if (line.rfind("Error", 0) == 0) errors.back().insert(line);
    }
  }
  // One set per path, in the order of paths.
  return errors;
}

// Opens pydicom files under one registered application. At TearDown it frees every message kept,
// then releases the application.
class DuplicateCopies : public PicturaFixture {
 protected:
  void SetUp() override {
    PicturaFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "DUPLICATE"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    // Each kept id is freed through a local copy, leaving ids_ untouched during the loop.
    for (int id : ids_) {
      int copy = id;
      QV_Free_Message(&copy);
    }
    QV_Release_Application(&app_);
    PicturaFixture::TearDown();
  }
  // Only ids of 0 and up are kept. A failed duplication's -1 passes through, so callers can wrap
  // keep() around any result.
  int keep(int id) {
    if (id >= 0) ids_.push_back(id);
    return id;
  }
  // A file opened (freed with the fixture) with `codec` registered for its
  // pixel data.
  int openSource(const std::string& path, Codec codec) {
    int source = -1;
    // A failure here is non-fatal, so the function returns -1 and the caller's next assertions
    // report it.
    EXPECT_EQ(openFileBytes(app_, readFile(path), &source), QV_NORMAL_COMPLETION);
    keep(source);
    // A decompressor is registered so that duplication can read an RLE or JPEG-family source;
    // Codec::None sources are native.
    if (codec != Codec::None) {
      EXPECT_EQ(
          QV_Register_Compression_Callbacks(source, compressorOf(codec), decompressorOf(codec)),
          QV_NORMAL_COMPLETION);
    }
    return source;
  }
  int app_ = -1;
  std::vector<int> ids_;
  // Scratch folder for copies, peer outputs, job files and verifier reports.
  TempFolder folder_;
};

// For each row, a copy is written to a file, and each file to compare becomes a job line:
// candidate path, reference path and bound. names gets one entry per job line, in the same order,
// to label the lines the comparison script prints.
TEST_F(DuplicateCopies, PydicomReadsEveryCopyValueForValue) {
  std::string jobs;
  std::vector<std::string> names;
  // Each written file is paired with the source it is verified against.
  std::vector<std::pair<std::string, std::string>> verified;  // copy, source
  for (const CopyRow& row : kCopies) {
    // Rows are named by source file and destination syntax number.
    const std::string name = std::string(row.source) + " to " + std::to_string(row.syntax);
    SCOPED_TRACE(name);
    std::string reference = std::string(kPydicomFiles) + row.reference;
    // The peer's decoding of the reference goes to referenceN.dcm, and from then on the row
    // compares against that file.
    if (row.referencePeer != nullptr) {
      const std::string decoded = folder_.file("reference" + std::to_string(names.size()) + ".dcm");
      std::string output;
      ASSERT_EQ(
          runCommand(std::string(row.referencePeer) + " '" + reference + "' '" + decoded + "' 2>&1",
                     &output),
          0)
          << output;
      reference = decoded;
    }
    // With sourceDecoded, the copy is made from the peer's decoding as well, so source and
    // reference are one file. Example: JPEG-lossy.dcm read through dcmdjpeg, then recompressed as
    // extended.
    const std::string path =
        row.sourceDecoded ? reference : std::string(kPydicomFiles) + row.source;
    int source = -1;
    ASSERT_NO_FATAL_FAILURE(source = openSource(path, row.sourceCodec));
    int copy = -1;
    // The row's codec pair is handed in: the compressor makes the copy's fragments, the
    // decompressor goes along with it.
    ASSERT_EQ(QV_Duplicate_Message(source, &copy, row.syntax, compressorOf(row.codec),
                                   decompressorOf(row.codec)),
              QV_NORMAL_COMPLETION)
        << logged();
    keep(copy);
    int syntax = 0;
    ASSERT_EQ(QV_Get_Message_Transfer_Syntax(copy, &syntax), QV_NORMAL_COMPLETION);
    EXPECT_EQ(syntax, row.syntax);
    // dciodvfy reads no deflated file: such a source is verified as dcmconv
    // inflates it.
    std::string verifiedSource = path;
    // The syntax the source was read in, to spot a deflated file.
    int sourceSyntax = 0;
    ASSERT_EQ(QV_Get_Message_Transfer_Syntax(source, &sourceSyntax), QV_NORMAL_COMPLETION);
    if (sourceSyntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
      verifiedSource = folder_.file("inflated" + std::to_string(names.size()) + ".dcm");
      std::string output;
      ASSERT_EQ(runCommand("dcmconv +te '" + path + "' '" + verifiedSource + "' 2>&1", &output), 0)
          << output;
    }
    // Writes the message as file bytes to copyN.dcm, with N the current names count so every file
    // is distinct. It adds the name, pairs the file with its verified source and returns the path.
    const auto addJob = [&](int id, const std::string& what) {
      int status = 0;
      const Bytes written = writeFileBytes(id, 0, &status);
      EXPECT_EQ(status, QV_NORMAL_COMPLETION) << logged();
      const std::string out = folder_.file("copy" + std::to_string(names.size()) + ".dcm");
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(written.data()),
                 static_cast<std::streamsize>(written.size()));
      names.push_back(what);
      verified.push_back({out, verifiedSource});
      return out;
    };
    // Adds one job line; a bound of 0 asks for equal values.
    const auto compare = [&](const std::string& path) {
      jobs += path + "\t" + reference + "\t" + std::to_string(row.bound) + "\n";
    };
    const std::string out = addJob(copy, name);
    // When a peer is named, its native decoding of our copy is compared, and the job's name says
    // which peer read it.
    if (row.peer != nullptr) {
      // The peer reads our compressed copy to the same pixels.
      std::string output;
      // The peer writes <copy>.native.dcm next to the copy.
      ASSERT_EQ(runCommand(std::string(row.peer) + " '" + out + "' '" + out + ".native.dcm' 2>&1",
                           &output),
                0)
          << output;
      compare(out + ".native.dcm");
      names.back() += " through " + std::string(row.peer);
    }
    // Back rows compare the second copy, named "... and back", in place of the first. With a peer,
    // that makes two jobs, two names.
    if (row.back) {
      // pydicom cannot decompress these here: the copy comes back through us.
      int back = -1;
      ASSERT_EQ(QV_Duplicate_Message(copy, &back, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr),
                QV_NORMAL_COMPLETION)
          << logged();
      compare(addJob(keep(back), name + " and back"));
    } else {
      // The peer's job took the first name, so our copy's own job gets a second entry, keeping
      // names and job lines one for one.
      if (row.peer != nullptr) names.push_back(name);
      compare(out);
    }
  }
  // Every copy is as valid as its source.
  std::vector<std::string> paths;
  // Copies and sources alternate in paths, so error set n belongs to a copy and set n + 1 to its
  // source.
  for (const auto& [copy, source] : verified) {
    paths.push_back(copy);
    paths.push_back(source);
  }
  const std::vector<std::set<std::string>> errors = verifierErrors(paths, folder_);
  // Every error in a copy must also be in its source; verified[n / 2] names the copy in the
  // failure message.
  for (std::size_t n = 0; n + 1 < errors.size(); n += 2) {
    for (const std::string& error : errors[n]) {
      EXPECT_EQ(errors[n + 1].count(error), 1u) << verified[n / 2].first << ": " << error;
    }
  }
  const std::string jobFile = folder_.file("jobs.txt");
  std::ofstream(jobFile) << jobs;
  std::string output;
  // The script reads the job file; its output is then read one line per job, each expected to be
  // "ok".
  ASSERT_EQ(runCommand("/usr/bin/python3 " QV_TEST_SOURCE_DIR "/objects/pydicom_compare.py '" +
                           jobFile + "' 2>&1",
                       &output),
            0)
      << output;
  // If the output is short, the remaining lines stay empty and fail as not "ok".
  std::istringstream lines(output);
  for (const std::string& name : names) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ok") << name;
  }
}

// rtdose.dcm into RLE is refused by the RLE pair with QV_VALUE_NOT_ALLOWED. keep(copy) ignores a
// -1.
TEST_F(DuplicateCopies, ThirtyTwoBitsAreRefusedByTheRleCodec) {
  int source = -1;
  ASSERT_EQ(openFileBytes(app_, readFile(std::string(kPydicomFiles) + "rtdose.dcm"), &source),
            QV_NORMAL_COMPLETION);
  keep(source);
  int copy = -1;
  EXPECT_EQ(QV_Duplicate_Message(source, &copy, RLE, QV_RLE_Compressor, QV_RLE_Decompressor),
            QV_VALUE_NOT_ALLOWED);
  keep(copy);
}

// Copies through the JPEG 2000 library (COMPRESSION_LIBRARY_TO_USE "ASTRA")
// with UPDATE_GROUP_0028_ON_DUPLICATE on.  That library always compresses
// 125 irreversibly and always turns colour JPEG into YCbCr 4:2:2: the labels
// follow it, whatever COMPRESSION_WHEN_J2K_USE_LOSSY and
// COMPRESSION_RGB_TRANSFORM_FORMAT say.
class AstraDuplicates : public DuplicateCopies {
 protected:
  // The configuration asks for lossless J2K and YBR_FULL, while the copies must carry the
  // library's own labels.
  void SetUp() override {
    DuplicateCopies::SetUp();
    ASSERT_NO_FATAL_FAILURE(selectAstraLibrary());
    ASSERT_EQ(QV_Set_Bool_Config_Value(UPDATE_GROUP_0028_ON_DUPLICATE, 1), 1);
    ASSERT_EQ(QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, 0), 1);
    ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL"), 1);
  }
  // Unloaded after the base TearDown, since other tests expect the library absent.
  void TearDown() override {
    DuplicateCopies::TearDown();
    QVI_UnloadLibrary(kJpeg2000Library);
  }
};

// One destination syntax, the labels the copy must carry, the peer that decodes it and the quality
// both decodings must reach.
struct LabelRow {
  const char* name;
  const char* source;
  Codec sourceCodec;
  int syntax;
  // The copy's labels: photometric, Lossy Image Compression and its method
  // ("" none), the start of Derivation Description.
  const char* photometric;
  const char* lossy;
  const char* method;
  const char* description;
  const char* peer;  // decompresses our copy
  double minPsnr;    // of the peer's and our decoding against the source; 0: bit-exact
};

// Lossy J2K is labelled MONOCHROME2 for grey and YBR_ICT for colour. Baseline colour becomes
// YBR_FULL_422, lossless J2K colour YBR_RCT, and lossless JPEG keeps RGB. Lossy rows carry "01"
// and their standard's part as method; lossless rows carry no lossy labels.
const LabelRow kLabelRows[] = {
    {"GreyJ2kLossy", "MR_small.dcm", Codec::None, JPEG_2000, "MONOCHROME2", "01", "ISO_15444_1",
     "JPEG 2000 Lossy: Compression Ratio: ", "gdcmconv --raw", 38},
    {"RgbJ2kLossy", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_2000, "YBR_ICT", "01", "ISO_15444_1",
     "JPEG 2000 Lossy: Compression Ratio: ", "gdcmconv --raw", 38},
    {"RgbJpegBaseline", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_BASELINE, "YBR_FULL_422", "01",
     "ISO_10918_1", "JPEG Baseline (Process 1): Luminance Factor: ", "dcmdjpeg", 38},
    {"RgbJ2kLossless", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_2000_LOSSLESS_ONLY, "YBR_RCT", "",
     "", "", "gdcmconv --raw", 0},
    {"RgbJpegLossless", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_LOSSLESS_HIER_14, "RGB", "", "",
     "", "dcmdjpeg", 0},
};

// A native image as samples: colour as RGB whatever its photometric.
struct NativeImage {
  // Samples as samplesOf widens them, signed when Pixel Representation is 1.
  std::vector<int64_t> samples;
  // The peak bit depth psnr is taken at.
  int bitsStored = 0;
};

// Reads one value as text into a 128-byte buffer; an absent value or any failure gives "".
std::string textOf(int id, uint32_t tag) {
  char buffer[128] = {};
  return QV_Get_Value_To_String(id, tag, sizeof(buffer), buffer) == QV_NORMAL_COMPLETION
             ? std::string(buffer)
             : std::string();
}

// Reads Bits Allocated, Bits Stored and Pixel Representation (0028,0100/0101/0103), then the whole
// Pixel Data value, which must be native.
NativeImage nativeImageOf(int id) {
  NativeImage image;
  int bits = 0, sign = 0;
  EXPECT_EQ(QV_Get_Value_To_Int(id, 0x00280100, &bits), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Value_To_Int(id, 0x00280101, &image.bitsStored), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Value_To_Int(id, 0x00280103, &sign), QV_NORMAL_COMPLETION);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
  Bytes pixels(length);
  EXPECT_EQ(QV_Get_Value_To_Buffer(id, kPixelData, length, pixels.data(), &length),
            QV_NORMAL_COMPLETION);
  // YBR_FULL_422 is turned into RGB, so colour copies compare as RGB whatever photometric they
  // carry.
  if (textOf(id, 0x00280004) == "YBR_FULL_422") pixels = rgbOfYbr422(pixels);
  // bits / 8 bytes per sample: 1 for 8-bit images, 2 for 16-bit ones.
  image.samples = samplesOf(pixels, bits / 8, sign == 1, image.bitsStored);
  return image;
}

// Equal sample counts first. Then minPsnr 0 asks for equal samples, and any other value for psnr
// at want's bitsStored of at least minPsnr.
void expectLike(const NativeImage& got, const NativeImage& want, double minPsnr,
                const std::string& what) {
  ASSERT_EQ(got.samples.size(), want.samples.size()) << what;
  if (minPsnr == 0) {
    EXPECT_TRUE(got.samples == want.samples) << what;
  } else {
    EXPECT_GE(psnr(got.samples, want.samples, want.bitsStored), minPsnr) << what;
  }
}

class AstraLabels : public AstraDuplicates, public ::testing::WithParamInterface<LabelRow> {};

// The copy carries the library's labels and decodes through us and through an outside peer within
// the row's bound. The verifier finds no error in it that its source lacks.
TEST_P(AstraLabels, FollowTheLibraryAndPeersAgree) {
  const LabelRow& row = GetParam();
  const std::string sourcePath = std::string(kPydicomFiles) + row.source;
  int source = -1;
  ASSERT_NO_FATAL_FAILURE(source = openSource(sourcePath, row.sourceCodec));
  int native = -1;
  // A native copy of the source is the reference, so RLE sources compare as decoded pixels.
  ASSERT_EQ(QV_Duplicate_Message(source, &native, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
  const NativeImage original = nativeImageOf(keep(native));
  int copy = -1;
  // A copy through the dispatcher, with the library selected by the fixture.
  ASSERT_EQ(QV_Duplicate_Message(source, &copy, row.syntax, QV_Standard_Compressor,
                                 QV_Standard_Decompressor),
            QV_NORMAL_COMPLETION)
      << logged();
  keep(copy);
  // The labels, and a ratio that is the native size over the compressed.
  EXPECT_EQ(textOf(copy, 0x00280004), row.photometric);
  EXPECT_EQ(textOf(copy, 0x00282110), row.lossy);
  EXPECT_EQ(textOf(copy, 0x00282114), row.method);
  // (0008,2111) Derivation Description; the row fixes only its start.
  const std::string description = textOf(copy, 0x00082111);
  // rfind at position 0 returns 0 only when the text starts with the row's prefix.
  EXPECT_EQ(description.rfind(row.description, 0), 0u) << description;
  if (row.lossy[0] != '\0') {
    uint32_t compressed = 0;
    // Pixel Data's length in the copy, the ratio's denominator.
    ASSERT_EQ(QV_Get_Value_Length(copy, kPixelData, 1, &compressed), QV_NORMAL_COMPLETION);
    // (0028,2112), Lossy Image Compression Ratio.
    const double ratio = std::stod(textOf(copy, 0x00282112));
    // The native size comes from the reference: 2 bytes per sample when bitsStored is above 8,
    // else 1. For instance, 8192 native bytes over 1024 compressed gives 8.00.
    const double nativeBytes =
        static_cast<double>(original.samples.size()) * (original.bitsStored > 8 ? 2 : 1);
    // A margin of 0.01 allows for the ratio being written with two decimals.
    EXPECT_NEAR(ratio, nativeBytes / compressed, 0.01);
    // (0008,0008) Image Type's first value.
    EXPECT_EQ(textOf(copy, 0x00080008), "DERIVED");
    if (row.syntax == JPEG_2000) {
      char expected[64];
      // The ratio as the description writes it; e.g. 8.5 gives " 8.50:1", since width 5 pads
      // ratios under 10 with a space.
      std::snprintf(expected, sizeof(expected), "%5.2f:1", ratio);
      EXPECT_NE(description.find(expected), std::string::npos) << description;
    }
  } else {
    // A lossless copy has no ratio, which textOf reads as "".
    EXPECT_EQ(textOf(copy, 0x00282112), "");
  }
  // Back to native through us.
  int back = -1;
  // Decoded back through our own callbacks, with no codecs handed in.
  ASSERT_EQ(QV_Duplicate_Message(copy, &back, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr),
            QV_NORMAL_COMPLETION)
      << logged();
  expectLike(nativeImageOf(keep(back)), original, row.minPsnr, "back through us");
  // The peer decodes the copy as written.
  const std::string out = folder_.file("copy.dcm");
  int status = 0;
  const Bytes written = writeFileBytes(copy, 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(written.data()),
             static_cast<std::streamsize>(written.size()));
  std::string output;
  // The peer writes <copy>.peer.dcm, read back below as a native message.
  ASSERT_EQ(
      runCommand(std::string(row.peer) + " '" + out + "' '" + out + ".peer.dcm' 2>&1", &output), 0)
      << output;
  int decoded = -1;
  ASSERT_EQ(openFileBytes(app_, readFile(out + ".peer.dcm"), &decoded), QV_NORMAL_COMPLETION);
  expectLike(nativeImageOf(keep(decoded)), original, row.minPsnr,
             std::string("through ") + row.peer);
  // dciodvfy finds no error in the copy that its source does not have.
  const std::vector<std::set<std::string>> errors = verifierErrors({out, sourcePath}, folder_);
  for (const std::string& error : errors[0]) EXPECT_EQ(errors[1].count(error), 1u) << error;
}

INSTANTIATE_TEST_SUITE_P(Rows, AstraLabels, ::testing::ValuesIn(kLabelRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Transcoded copies through the dispatcher with UPDATE_GROUP_0028_ON_DUPLICATE
// on: every frame is one fragment whichever path its pixels took (GDCM
// refuses a frame split into a tail fragment), the peer decodes the copy
// within the syntax's bound of the source, and a lossy copy says so
// (JPEG-LS near-lossless included: its samples differ by up to NEAR).
struct TranscodeRow {
  const char* name;
  const char* source;
  Codec sourceCodec;
  int syntax;
  // Frames in the source, which is also the count of fragments the copy must have.
  int frames;
  const char* method;  // Lossy Image Compression Method; "" lossless
  const char* peer;    // decompresses our copy
  int64_t bound;       // largest sample difference from the source
};

// Lossless rows need equal samples and no lossy labels. JPEG-LS near rows allow 10 and carry
// ISO_14495_1. The two-frame RLE sources check one fragment per frame.
const TranscodeRow kTranscodes[] = {
    {"JpegLsToJ2k", "MR_small_jpeg_ls_lossless.dcm", Codec::Standard, JPEG_2000_LOSSLESS_ONLY, 1,
     "", "gdcmconv --raw", 0},
    {"J2kToJpegLs", "MR_small_jp2klossless.dcm", Codec::Standard, JPEG_LS_LOSSLESS, 1, "",
     "dcmdjpls", 0},
    {"NativeToJ2k", "MR_small.dcm", Codec::None, JPEG_2000_LOSSLESS_ONLY, 1, "", "gdcmconv --raw",
     0},
    {"RleTwoFramesToJ2k", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_2000_LOSSLESS_ONLY, 2, "",
     "gdcmconv --raw", 0},
    {"NativeToJpegLsNear", "CT_small.dcm", Codec::None, JPEG_LS_LOSSY, 1, "ISO_14495_1", "dcmdjpls",
     10},
    {"JpegLsToJpegLsNear", "MR_small_jpeg_ls_lossless.dcm", Codec::Standard, JPEG_LS_LOSSY, 1,
     "ISO_14495_1", "dcmdjpls", 10},
    {"RleTwoFramesToJpegLsNear", "SC_rgb_rle_2frame.dcm", Codec::Rle, JPEG_LS_LOSSY, 2,
     "ISO_14495_1", "gdcmconv --raw", 10},
};

class Transcodes : public DuplicateCopies, public ::testing::WithParamInterface<TranscodeRow> {};

TEST_P(Transcodes, OneFragmentPerFrameAndHonestLabels) {
  const TranscodeRow& row = GetParam();
  // The labels below are checked with UPDATE_GROUP_0028_ON_DUPLICATE on.
  ASSERT_EQ(QV_Set_Bool_Config_Value(UPDATE_GROUP_0028_ON_DUPLICATE, 1), 1);
  const std::string sourcePath = std::string(kPydicomFiles) + row.source;
  int source = -1;
  ASSERT_NO_FATAL_FAILURE(source = openSource(sourcePath, row.sourceCodec));
  int native = -1;
  ASSERT_EQ(QV_Duplicate_Message(source, &native, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr),
            QV_NORMAL_COMPLETION)
      << logged();
  // The native reference, as in the label test.
  const NativeImage original = nativeImageOf(keep(native));
  // Lossless copies must keep the source's Image Type as it is.
  const std::string imageType = textOf(source, 0x00080008);
  int copy = -1;
  ASSERT_EQ(QV_Duplicate_Message(source, &copy, row.syntax, QV_Standard_Compressor,
                                 QV_Standard_Decompressor),
            QV_NORMAL_COMPLETION)
      << logged();
  keep(copy);
  const std::string out = folder_.file("copy.dcm");
  int status = 0;
  const Bytes written = writeFileBytes(copy, 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(written.data()),
             static_cast<std::streamsize>(written.size()));
  // dcmdump lists the offset table item and one item per fragment.
  std::string dump;
  // dcmdump's listing is searched for item lines.
  ASSERT_EQ(runCommand("dcmdump '" + out + "' 2>&1", &dump), 0) << dump;
  std::size_t items = 0;
  // Each "(fffe,e000) pi" is one item: the offset table's plus one per fragment, so a two-frame
  // copy shows 3.
  for (std::size_t at = dump.find("(fffe,e000) pi"); at != std::string::npos;
       at = dump.find("(fffe,e000) pi", at + 1)) {
    ++items;
  }
  EXPECT_EQ(items, static_cast<std::size_t>(row.frames) + 1) << dump;
  // The peer's decoding against the source.
  std::string output;
  ASSERT_EQ(
      runCommand(std::string(row.peer) + " '" + out + "' '" + out + ".peer.dcm' 2>&1", &output), 0)
      << output;
  int decoded = -1;
  ASSERT_EQ(openFileBytes(app_, readFile(out + ".peer.dcm"), &decoded), QV_NORMAL_COMPLETION);
  const NativeImage theirs = nativeImageOf(keep(decoded));
  ASSERT_EQ(theirs.samples.size(), original.samples.size());
  // The largest difference: 0 for lossless rows, at most NEAR (10) for near-lossless ones.
  EXPECT_LE(maxDifference(theirs.samples, original.samples), row.bound);
  // The labels.
  const bool lossy = row.method[0] != '\0';
  // "01" for lossy rows only; lossless ones read "".
  EXPECT_EQ(textOf(copy, 0x00282110), lossy ? "01" : "");
  EXPECT_EQ(textOf(copy, 0x00282114), row.method);
  // Lossy copies turn DERIVED, and lossless ones keep the source's Image Type.
  EXPECT_EQ(textOf(copy, 0x00080008), lossy ? "DERIVED" : imageType);
  if (lossy) {
    uint32_t compressed = 0;
    ASSERT_EQ(QV_Get_Value_Length(copy, kPixelData, 1, &compressed), QV_NORMAL_COMPLETION);
    // The same native-over-compressed ratio check as in the label test.
    const double nativeBytes =
        static_cast<double>(original.samples.size()) * (original.bitsStored > 8 ? 2 : 1);
    EXPECT_NEAR(std::stod(textOf(copy, 0x00282112)), nativeBytes / compressed, 0.01);
  }
  // dciodvfy finds no error in the copy that its source does not have.
  const std::vector<std::set<std::string>> errors = verifierErrors({out, sourcePath}, folder_);
  for (const std::string& error : errors[0]) EXPECT_EQ(errors[1].count(error), 1u) << error;
}

INSTANTIATE_TEST_SUITE_P(Rows, Transcodes, ::testing::ValuesIn(kTranscodes),
                         [](const auto& info) { return std::string(info.param.name); });

// Codecs of the hand-made cases: a compressor that halves every frame (its
// output stays valid until the next call) and one that fails.
struct HalvingContext {
  // Every piece of the frame so far.
  std::vector<unsigned char> in;
  // The halved frame handed out; it stays valid until the next call changes it.
  std::vector<unsigned char> out;
};
// Gathers pieces in the context, and on the last piece returns the first half of what it gathered;
// earlier pieces return length 0. A 512 x 512 8-bit frame (262144 bytes) comes out as 131072, a
// ratio of 2.
int halvingCompressor(int, void** context, uint32_t length, void* input, uint32_t* outLength,
                      void** output, int, int last, int release) {
  // A reference to the caller's context pointer, so creating and deleting it here is seen by the
  // next call.
  auto*& state = *reinterpret_cast<HalvingContext**>(context);
  // Release frees the context and nulls it, writing no output.
  if (release) {
    delete state;
    state = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  // Created on the first call of a frame.
  if (state == nullptr) state = new HalvingContext;
  const auto* bytes = static_cast<const unsigned char*>(input);
  state->in.insert(state->in.end(), bytes, bytes + length);
  *outLength = 0;
  if (last) {
    state->out.assign(state->in.begin(),
                      state->in.begin() + static_cast<std::ptrdiff_t>(state->in.size() / 2));
    *outLength = static_cast<uint32_t>(state->out.size());
    *output = state->out.data();
  }
  return QV_NORMAL_COMPLETION;
}
// Returns each piece unchanged and keeps no context: the output points into the caller's input,
// with its length.
int identityCompressor(int, void**, uint32_t length, void* input, uint32_t* outLength,
                       void** output, int, int, int release) {
  if (release) return QV_NORMAL_COMPLETION;
  *outLength = length;
  *output = input;
  return QV_NORMAL_COMPLETION;
}

// Builds small native messages by hand and frees every id it recorded. At TearDown,
// UPDATE_GROUP_0028_ON_DUPLICATE is switched off again.
class DuplicateCases : public LibraryFixture {
 protected:
  void TearDown() override {
    for (int id : ids_) {
      int copy = id;
      QV_Free_Message(&copy);
    }
    QV_Set_Bool_Config_Value(UPDATE_GROUP_0028_ON_DUPLICATE, 0);
    LibraryFixture::TearDown();
  }
  // A native image message; `extra` bytes added to (or taken off) the pixels.
  int image(int rows, int columns, int bits, int frames, long extra, int syntax = 101) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    ids_.push_back(id);
    EXPECT_EQ(QV_Set_Message_Transfer_Syntax(id, syntax), QV_NORMAL_COMPLETION);
    // One unsigned MONOCHROME2 sample per pixel, with allocated and stored bits both `bits`, high
    // bit bits - 1, and Image Type ORIGINAL\PRIMARY.
    const int samples = 1;
    QV_Set_Value(id, 0x00280010, Int, &rows);
    QV_Set_Value(id, 0x00280011, Int, &columns);
    QV_Set_Value(id, 0x00280002, Int, &samples);
    QV_Set_Value(id, 0x00280100, Int, &bits);
    QV_Set_Value(id, 0x00280101, Int, &bits);
    const int unsignedPixels = 0, highBit = bits - 1;
    QV_Set_Value(id, 0x00280102, Int, &highBit);
    QV_Set_Value(id, 0x00280103, Int, &unsignedPixels);
    QV_Set_Value(id, 0x00280004, String, "MONOCHROME2");
    QV_Set_Value(id, 0x00080008, String, "ORIGINAL");
    QV_Set_Next_Value(id, 0x00080008, String, "PRIMARY");
    QV_Set_Value(id, 0x00280008, String, std::to_string(frames).c_str());
    // Bytes per sample round the bits up: 1 for 1 or 8 bits, 2 for 12 or 16. For instance, 4 x 4 x
    // 1 x 2 frames + 10 extra = 42 bytes.
    const long size = static_cast<long>(rows) * columns * ((bits + 7) / 8) * frames + extra;
    // A negative total gives no pixels rather than a wrapped size.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size > 0 ? size : 0));
    // Bytes of n * 7 taken mod 256, so the frame is not uniform.
    for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = static_cast<unsigned char>(n * 7);
    // No pixels at all: the attribute without a value.
    if (pixels.empty()) {
      EXPECT_EQ(QV_Set_Value_To_NULL(id, kPixelData), QV_NORMAL_COMPLETION);
    } else {
      EXPECT_EQ(QV_Set_Value_From_Buffer(id, kPixelData, pixels.data(),
                                         static_cast<uint32_t>(pixels.size())),
                QV_NORMAL_COMPLETION);
    }
    return id;
  }
  std::string text(int id, uint32_t tag) {
    char buffer[128] = {};
    if (QV_Get_Value_To_String(id, tag, sizeof(buffer), buffer) != QV_NORMAL_COMPLETION) {
      return "<none>";
    }
    return buffer;
  }
  // No decompressor is handed in. Any copy made, even on failure, is recorded for TearDown.
  int duplicate(int source, int syntax, CompressionCallback compressor, int* copy) {
    *copy = -1;
    const int status = QV_Duplicate_Message(source, copy, syntax, compressor, nullptr);
    if (*copy >= 0) ids_.push_back(*copy);
    return status;
  }
  std::vector<int> ids_;
};

// Each row builds its own source and asks for one copy; the statuses tell the kinds of failure
// apart.
TEST_F(DuplicateCases, FailuresGiveTheirStatuses) {
  struct Row {
    const char* what;
    int rows, columns, bits, frames;
    long extra;
    int syntax;
    CompressionCallback compressor;
    int status;
  };
  // "short of one frame" gives 16 - 6 = 10 bytes of a 16-byte frame, "second frame cut" 26 of 32,
  // and "a frame missing" 32 of 48 (two whole frames of three). "frame above 4 GiB" describes
  // 65535 x 65535 x 2 = 8589672450 bytes but supplies only 8. "bits allocated 12" uses 2 bytes per
  // sample.
  const Row rows[] = {
      {"syntax 0", 4, 4, 8, 1, 0, 0, nullptr, QV_INVALID_TRANSFER_SYNTAX},
      {"syntax 146", 4, 4, 8, 1, 0, 146, nullptr, QV_INVALID_TRANSFER_SYNTAX},
      {"no compressor", 4, 4, 8, 1, 0, JPEG_BASELINE, nullptr, QV_COMPRESSOR_REQUIRED},
      {"10 bytes surplus", 4, 4, 8, 2, 10, RLE, identityCompressor, QV_NORMAL_COMPLETION},
      {"short of one frame", 4, 4, 8, 1, -6, RLE, identityCompressor, QV_CANNOT_COMPLY},
      {"second frame cut", 4, 4, 8, 2, -6, RLE, identityCompressor, QV_CANNOT_COMPLY},
      {"a frame missing", 4, 4, 8, 3, -16, RLE, identityCompressor, QV_CANNOT_COMPLY},
      {"bits allocated 1", 8, 8, 1, 1, 0, RLE, identityCompressor, QV_CALLBACK_CANNOT_COMPLY},
      {"bits allocated 12", 8, 8, 12, 1, 0, RLE, identityCompressor, QV_CALLBACK_CANNOT_COMPLY},
      {"1-bit native copy", 8, 8, 1, 1, 0, EXPLICIT_BIG_ENDIAN, nullptr, QV_NORMAL_COMPLETION},
      {"frame above 4 GiB", 65535, 65535, 16, 1, -(65535L * 65535 * 2) + 8, RLE, identityCompressor,
       QV_CALLBACK_CANNOT_COMPLY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int source = image(row.rows, row.columns, row.bits, row.frames, row.extra);
    int copy = -1;
    EXPECT_EQ(duplicate(source, row.syntax, row.compressor, &copy), row.status);
    // A refused syntax or a missing compressor must leave no copy behind.
    if (row.syntax == 0 || row.syntax == 146 || row.syntax == JPEG_BASELINE) EXPECT_EQ(copy, -1);
  }
  // An encapsulated source without a decompressor; no such object; a DICOMDIR.
  const int jpeg = image(4, 4, 8, 1, 0, JPEG_BASELINE);
  int copy = -1;
  EXPECT_EQ(duplicate(jpeg, EXPLICIT_LITTLE_ENDIAN, nullptr, &copy), QV_DECOMPRESSOR_REQUIRED);
  // 987654 names no open object.
  EXPECT_EQ(duplicate(987654, EXPLICIT_LITTLE_ENDIAN, nullptr, &copy), QV_INVALID_MESSAGE_ID);
  int dicomdir = -1;
  MsgObj* object = nullptr;
  // A DICOMDIR object made directly, which duplication refuses as an id.
  ASSERT_EQ(QVI_CreateMessageObject(&dicomdir, &object, kDicomdirObject), QV_NORMAL_COMPLETION);
  ids_.push_back(dicomdir);
  EXPECT_EQ(duplicate(dicomdir, EXPLICIT_LITTLE_ENDIAN, nullptr, &copy), QV_INVALID_MESSAGE_ID);
  // None of the three made a copy.
  EXPECT_EQ(copy, -1);
}

// Two 16-byte frames plus 10 surplus bytes: the surplus is dropped and each frame goes whole into
// its own fragment.
TEST_F(DuplicateCases, SurplusIsDroppedAndFramesKeptWhole) {
  const int source = image(4, 4, 8, 2, 10);
  int copy = -1;
  ASSERT_EQ(duplicate(source, RLE, identityCompressor, &copy), QV_NORMAL_COMPLETION);
  uint32_t length = 0;
  // 16 is the table item's 8-byte header plus two 4-byte offsets. Each fragment is an 8-byte
  // header plus 16 bytes, and the delimiter adds 8: 72 in all.
  ASSERT_EQ(QV_Get_Value_Length(copy, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
  // Table item with two offsets, two 16-byte fragments, the delimiter.
  EXPECT_EQ(length, 16u + 2 * (8 + 16) + 8);
}

TEST_F(DuplicateCases, LossyCompressionLabelsTheCopy) {
  ASSERT_EQ(QV_Set_Bool_Config_Value(UPDATE_GROUP_0028_ON_DUPLICATE, 1), QV_NORMAL_COMPLETION);
  // One 512 x 512 8-bit frame, 262144 bytes, which halvingCompressor halves.
  const int source = image(512, 512, 8, 1, 0);
  int copy = -1;
  ASSERT_EQ(duplicate(source, JPEG_BASELINE, halvingCompressor, &copy), QV_NORMAL_COMPLETION);
  // "01", then method ISO_10918_1 for baseline, then ratio 262144 / 131072 = 2, written as "
  // 2.00".
  EXPECT_EQ(text(copy, 0x00282110), "01");
  EXPECT_EQ(text(copy, 0x00282114), "ISO_10918_1");
  EXPECT_EQ(text(copy, 0x00282112), " 2.00");
  // Image Type's first value turns DERIVED, and the second, PRIMARY, stays.
  EXPECT_EQ(text(copy, 0x00080008), "DERIVED");
  char second[32] = {};
  EXPECT_EQ(QV_Get_Next_Value_To_String(copy, 0x00080008, sizeof(second), second), 1);
  EXPECT_STREQ(second, "PRIMARY");
  // The source keeps its labels; a lossless copy earns none.
  EXPECT_EQ(text(source, 0x00282110), "<none>");
  // An RLE copy through the identity compressor is lossless: no lossy flag, and Image Type still
  // ORIGINAL.
  int rle = -1;
  ASSERT_EQ(duplicate(source, RLE, identityCompressor, &rle), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(rle, 0x00282110), "<none>");
  EXPECT_EQ(text(rle, 0x00080008), "ORIGINAL");
}

TEST_F(DuplicateCases, ItemsAndFilesKeepOneNodePerTag) {
  // A message with a sequence of two items, one with its own sequence.
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  ids_.push_back(message);
  int outer = -1, inner = -1;
  // Both items are named "MOUSE". inner holds (0008,1150), outer references inner in (0008,1140),
  // and the message references outer there too.
  ASSERT_EQ(QV_Open_Item(&outer, "MOUSE"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Item(&inner, "MOUSE"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(inner, 0x00081150, String, "1.2.3"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(outer, 0x00081140, Int, &inner), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(message, 0x00081140, Int, &outer), QV_NORMAL_COMPLETION);
  int copy = -1;
  // Duplicating an item gives an item of the same kind and name, not a message.
  ASSERT_EQ(duplicate(outer, EXPLICIT_LITTLE_ENDIAN, nullptr, &copy), QV_NORMAL_COMPLETION);
  MsgObj* item = QVI_FindMsgObj(copy);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, kItemObject);
  EXPECT_STREQ(item->name, QVI_FindMsgObj(outer)->name);
  int innerCopy = -1;
  ASSERT_EQ(QV_Get_Value_To_Int(copy, 0x00081140, &innerCopy), QV_NORMAL_COMPLETION);
  // The nested item is copied too, under a new id, owned by the copy with a single reference.
  EXPECT_NE(innerCopy, inner);
  MsgObj* nested = QVI_FindMsgObj(innerCopy);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->refCount, 1);
  EXPECT_EQ(nested->parentId, copy);
  EXPECT_EQ(text(innerCopy, 0x00081150), "1.2.3");
  // Freed as an item, then dropped from ids_ so TearDown does not free it again.
  int freeCopy = copy;
  QV_Free_Item(&freeCopy);
  ids_.erase(std::find(ids_.begin(), ids_.end(), copy));

  // A file into a file: group 0002 is already there in the new file.
  int file = -1;
  // A file object, whose group 0002 is present before any copy is made into it.
  ASSERT_EQ(QV_Create_Empty_File(&file, "source.dcm"), QV_NORMAL_COMPLETION);
  ids_.push_back(file);
  ASSERT_EQ(QV_Set_Message_Transfer_Syntax(file, EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
  // (0002,0002) is Media Storage SOP Class UID and (0010,0010) Patient's Name.
  ASSERT_EQ(QV_Set_Value(file, 0x00020002, String, "1.2.840.10008.5.1.4.1.1.7"), 1);
  ASSERT_EQ(QV_Set_Value(file, 0x00100010, String, "Doe^Jane"), 1);
  int fileCopy = -1;
  // The copy's attribute list must read the same forward and back, ascending and with no tag
  // repeated, so group 0002 is not doubled.
  ASSERT_EQ(duplicate(file, IMPLICIT_LITTLE_ENDIAN, nullptr, &fileCopy), QV_NORMAL_COMPLETION);
  const MsgObj* copied = QVI_FindMsgObj(fileCopy);
  ASSERT_NE(copied, nullptr);
  std::vector<uint32_t> forward, backward;
  const TagObj* last = nullptr;
  for (const TagObj* node = copied->attributes; node != nullptr; node = node->next) {
    forward.push_back(node->tag);
    last = node;
  }
  for (const TagObj* node = last; node != nullptr; node = node->prev) {
    backward.insert(backward.begin(), node->tag);
  }
  EXPECT_EQ(forward, backward);
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
  EXPECT_EQ(std::adjacent_find(forward.begin(), forward.end()), forward.end());
  EXPECT_EQ(text(fileCopy, 0x00020002), "1.2.840.10008.5.1.4.1.1.7");
  // (0002,0010) follows the destination: the UID of implicit VR little endian.
  EXPECT_EQ(text(fileCopy, 0x00020010), "1.2.840.10008.1.2");
  EXPECT_EQ(text(fileCopy, 0x00100010), "Doe^Jane");
}

// A decompressor that hands back its input with two bytes too many.
int longFrameDecompressor(int, void** context, uint32_t length, void* input, uint32_t* outLength,
                          void** output, int, int last, int release) {
  // The context holds the frame buffer across calls until release.
  auto*& frame = *reinterpret_cast<Bytes**>(context);
  if (release) {
    delete frame;
    frame = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  if (frame == nullptr) frame = new Bytes;
  // Cleared on each call, so the output holds only this call's piece, plus two 0xEE bytes on the
  // last.
  frame->clear();
  const auto* bytes = static_cast<const uint8_t*>(input);
  // A null input gives an empty frame in place of a read.
  if (bytes != nullptr) frame->assign(bytes, bytes + length);
  if (last) frame->insert(frame->end(), 2, 0xEE);
  *outLength = static_cast<uint32_t>(frame->size());
  *output = frame->data();
  return QV_NORMAL_COMPLETION;
}
// Value supplier for the encapsulated setters: hands over the whole frame as one piece flagged
// last.
int supplyFrame(int, uint32_t, int, void* user, int* length, void** data, int* last) {
  auto* frame = static_cast<Bytes*>(user);
  *length = static_cast<int>(frame->size());
  *data = frame->data();
  *last = 1;
  return QV_NORMAL_COMPLETION;
}

TEST_F(DuplicateCases, DecompressedFramesAreNeverShiftedIntoTheNext) {
  // Two 64-byte frames stored as they are in an encapsulated syntax; its
  // decompressor makes 66 of each: the RLE compressor refuses the frame
  // rather than the copy moving two bytes into the next frame.
  const int source = image(8, 8, 8, 2, -128, JPEG_BASELINE);
  Bytes frame(64, 0x21);
  // Two fragments, each the same 64-byte frame, and then the value is closed.
  ASSERT_EQ(QV_Set_Encapsulated_Value_From_Function(source, kPixelData, &frame, supplyFrame), 1);
  ASSERT_EQ(QV_Set_Next_Encapsulated_Value_From_Function(source, kPixelData, &frame, supplyFrame),
            1);
  ASSERT_EQ(QV_Close_Encapsulated_Value(source, kPixelData), 1);
  // Only a decompressor is registered; it turns each 64-byte fragment into 66 bytes.
  ASSERT_EQ(QV_Register_Compression_Callbacks(source, nullptr, longFrameDecompressor), 1);
  int copy = -1;
  // The copy as a whole ends in QV_CANNOT_COMPLY.
  EXPECT_EQ(duplicate(source, RLE, QV_RLE_Compressor, &copy), QV_CANNOT_COMPLY);
}

// A value callback that keeps each object's value apart.
std::map<int, Bytes>& keptValues() {
  // One value per object id, shared by every call of keepPerObject. It is static, so it outlives
  // each call and the test can read it.
  static std::map<int, Bytes> values;
  return values;
}
// TAKE_DATA appends a piece, clearing first when the piece is the first. GIVE_LENGTH reports the
// whole kept value's size, and GIVE_DATA hands the whole value out as one last piece. FREE_DATA
// clears it, and other requests succeed doing nothing.
int keepPerObject(int objectId, uint32_t, void*, int request, uint32_t* length, void** data,
                  int first, int* last) {
  Bytes& value = keptValues()[objectId];
  switch (request) {
    case QV_CALLBACK_TAKE_DATA: {
      if (first) value.clear();
      const auto* bytes = static_cast<const uint8_t*>(*data);
      value.insert(value.end(), bytes, bytes + *length);
      return QV_NORMAL_COMPLETION;
    }
    case QV_CALLBACK_GIVE_LENGTH:
      *length = static_cast<uint32_t>(value.size());
      return QV_NORMAL_COMPLETION;
    case QV_CALLBACK_GIVE_DATA:
      *data = value.data();
      *length = static_cast<uint32_t>(value.size());
      *last = 1;
      return QV_NORMAL_COMPLETION;
    case QV_CALLBACK_FREE_DATA:
      value.clear();
      return QV_NORMAL_COMPLETION;
    default:
      return QV_NORMAL_COMPLETION;
  }
}

// Values kept in files, a value kept by a callback and one in memory all copy equal, and the
// source still reads its own.
TEST_F(DuplicateCases, ValuesInTheStoreAndCallbacksCopyEqual) {
  constexpr uint32_t kDocument = 0x00420011;  // OB
  constexpr uint32_t kComments = 0x00204000;  // LT
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "DUPCALLBACK"), QV_NORMAL_COMPLETION);
  // The callback is registered for Pixel Data alone.
  ASSERT_EQ(QV_Register_Callback_Function(app, kPixelData, nullptr, keepPerObject), 1);
  const int source = image(16, 16, 16, 1, -512);  // pixel data left empty
  MsgObj* object = QVI_FindMsgObj(source);
  ASSERT_NE(object, nullptr);
  // Set straight on the object: values over 200 bytes go to files ('F'), as the checks below
  // confirm for the 5000-byte and 1001-byte values.
  object->largeDataStore = 'F';
  object->largeDataSize = 200;
  Bytes document(5000);
  for (std::size_t n = 0; n < document.size(); ++n) document[n] = static_cast<uint8_t>(n * 13);
  ASSERT_EQ(QV_Set_Value_From_Buffer(source, kDocument, document.data(),
                                     static_cast<uint32_t>(document.size())),
            1);
  const std::string comments(1001, 'c');
  ASSERT_EQ(QV_Set_Value(source, kComments, String, comments.c_str()), 1);
  // Binds the application's callbacks to the source message.
  ASSERT_EQ(QV_Set_Message_Callbacks(app, source), QV_NORMAL_COMPLETION);
  Bytes pixels(512);
  for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = static_cast<uint8_t>(n * 5);
  // What a stream reader does with a value a callback keeps.
  ASSERT_EQ(QVI_StoreValueData(object, QVI_FindAttribute(object, kPixelData), pixels.data(),
                               pixels.size(), 1, 1, 0, 100, 0),
            QV_NORMAL_COMPLETION);
  for (uint32_t tag : {kDocument, kComments}) {
    EXPECT_EQ(QVI_FindAttribute(object, tag)->storage, 'F') << std::hex << tag;
  }
  // Pixel Data is held by the callback, marked 'C'.
  EXPECT_EQ(QVI_FindAttribute(object, kPixelData)->storage, 'C');

  int copy = -1;
  // The copy's values come from a file, through the callback and from memory.
  ASSERT_EQ(duplicate(source, IMPLICIT_LITTLE_ENDIAN, nullptr, &copy), QV_NORMAL_COMPLETION);
  Bytes copiedDocument, copiedPixels;
  ASSERT_EQ(QV_Get_Value_To_Function(copy, kDocument, &copiedDocument, canonical::collect), 1);
  EXPECT_EQ(copiedDocument, document);
  // A buffer larger than the 1001 characters and their terminator.
  std::string copiedComments(1100, '\0');
  ASSERT_EQ(QV_Get_Value_To_String(copy, kComments, static_cast<int>(copiedComments.size()),
                                   copiedComments.data()),
            1);
  EXPECT_EQ(copiedComments.c_str(), comments);
  // The callback kept the copy's pixels under the copy's own id.
  EXPECT_EQ(keptValues()[copy], pixels);
  ASSERT_EQ(QV_Get_Value_To_Function(copy, kPixelData, &copiedPixels, canonical::collect), 1);
  EXPECT_EQ(copiedPixels, pixels);
  // The source still reads its own.
  Bytes sourceDocument;
  ASSERT_EQ(QV_Get_Value_To_Function(source, kDocument, &sourceDocument, canonical::collect), 1);
  EXPECT_EQ(sourceDocument, document);
  // The source's kept pixels are unchanged by the copy.
  EXPECT_EQ(keptValues()[source], pixels);
  // Released here, since the fixture does not track this application.
  QV_Release_Application(&app);
}

// An icon item (Icon Image Sequence) follows an encapsulated destination's
// syntax and codecs only with DUPLICATE_ENCAPSULATED_ICON on: listed as an
// encapsulated item, its pixels compressed, and copied back to native equal
// to the source's; off, it stays native.
TEST_F(DuplicateCases, IconsFollowTheDestinationWhenAsked) {
  // (0088,0200), Icon Image Sequence.
  constexpr uint32_t kIconSequence = 0x00880200;
  const int source = image(8, 8, 8, 1, 0);
  int icon = -1;
  ASSERT_EQ(QV_Open_Item(&icon, "ICON"), QV_NORMAL_COMPLETION);
  // An 8 x 8 8-bit MONOCHROME2 icon, high bit 7, unsigned.
  const int eight = 8, seven = 7, one = 1, zero = 0;
  QV_Set_Value(icon, 0x00280002, Int, &one);
  QV_Set_Value(icon, 0x00280004, String, "MONOCHROME2");
  QV_Set_Value(icon, 0x00280010, Int, &eight);
  QV_Set_Value(icon, 0x00280011, Int, &eight);
  QV_Set_Value(icon, 0x00280100, Int, &eight);
  QV_Set_Value(icon, 0x00280101, Int, &eight);
  QV_Set_Value(icon, 0x00280102, Int, &seven);
  QV_Set_Value(icon, 0x00280103, Int, &zero);
  Bytes iconPixels(64);
  // n / 5 gives runs of five equal bytes, which RLE can shorten.
  for (std::size_t n = 0; n < iconPixels.size(); ++n) iconPixels[n] = static_cast<uint8_t>(n / 5);
  ASSERT_EQ(QV_Set_Value_From_Buffer(icon, kPixelData, iconPixels.data(), 64),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(source, kIconSequence, Int, &icon), QV_NORMAL_COMPLETION);
  // Off first, then on, on the same source.
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "icon follows" : "icon native");
    ASSERT_EQ(QV_Set_Bool_Config_Value(DUPLICATE_ENCAPSULATED_ICON, follow ? 1 : 0),
              QV_NORMAL_COMPLETION);
    int copy = -1;
    LogCapture log;
    ASSERT_EQ(duplicate(source, RLE, QV_RLE_Compressor, &copy), QV_NORMAL_COMPLETION) << log.all();
    int iconCopy = -1;
    ASSERT_EQ(QV_Get_Value_To_Int(copy, kIconSequence, &iconCopy), QV_NORMAL_COMPLETION);
    const MsgObj* copied = QVI_FindMsgObj(copy);
    MsgObj* copiedIcon = QVI_FindMsgObj(iconCopy);
    ASSERT_NE(copiedIcon, nullptr);
    EXPECT_EQ(copiedIcon->parentId, copy);
    // The icon counts as listed when the copy's encapsulatedItems holds one entry whose data is
    // the icon's id.
    const bool listed = copied->encapsulatedItems != nullptr &&
                        copied->encapsulatedItems->count == 1 &&
                        copied->encapsulatedItems->head->data ==
                            reinterpret_cast<void*>(static_cast<intptr_t>(iconCopy));
    EXPECT_EQ(listed, follow);
    // On, the icon takes the copy's RLE syntax; off, it stays explicit VR little endian.
    EXPECT_EQ(copiedIcon->transferSyntax, follow ? RLE : EXPLICIT_LITTLE_ENDIAN);
    Bytes stored;
    // The icon's Pixel Data chunks joined as stored.
    for (const ValueChunk* c = QVI_FindAttribute(copiedIcon, kPixelData)->head; c != nullptr;
         c = c->next)
      stored.insert(stored.end(), c->data, c->data + c->length);
    if (!follow) {
      EXPECT_EQ(stored, iconPixels);
      continue;
    }
    // The offset table item, then one fragment: an RLE header of one segment.
    ASSERT_GT(stored.size(), 8u);
    // FE FF 00 E0 is the item tag (FFFE,E000) in little endian, opening the offset table item.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0xFE, 0xFF, 0x00, 0xE0}));
    // The fragment starts after the table item's 8-byte header, its length (low byte at stored[4])
    // and the fragment's own 8-byte header: 8 + 0 + 8 = 16 for an empty table. Its 64-byte RLE
    // header opens with the segment count, 1 for one 8-bit sample.
    const std::size_t fragment = 8 + stored[4] + 8u;
    ASSERT_GT(stored.size(), fragment + 64);
    EXPECT_EQ(stored[fragment], 1);
    // The copy needs a decompressor before it can go back to native.
    ASSERT_EQ(QV_Register_Compression_Callbacks(copy, nullptr, QV_RLE_Decompressor),
              QV_NORMAL_COMPLETION);
    int back = -1;
    ASSERT_EQ(duplicate(copy, EXPLICIT_LITTLE_ENDIAN, nullptr, &back), QV_NORMAL_COMPLETION);
    int iconBack = -1;
    ASSERT_EQ(QV_Get_Value_To_Int(back, kIconSequence, &iconBack), QV_NORMAL_COMPLETION);
    Bytes backPixels;
    ASSERT_EQ(QV_Get_Value_To_Function(iconBack, kPixelData, &backPixels, canonical::collect), 1);
    EXPECT_EQ(backPixels, iconPixels);
  }
  // Restored so later tests see icons stay native.
  QV_Set_Bool_Config_Value(DUPLICATE_ENCAPSULATED_ICON, 0);
}

// With large values kept in the temporary files, pixel data copied into an
// encapsulated destination is kept there too: fragments and a table that
// grows frame by frame in the files, read back to the source's frames.
TEST_F(DuplicateCases, FileStoredPixelsCompressIntoFileStoredCopy) {
  // Large values are kept in files in a private folder once they exceed 200 bytes.
  TempFolder folder;
  ASSERT_EQ(QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, folder.path().c_str()),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_String_Config_Value(LARGE_DATA_STORE, "FILE"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Int_Config_Value(LARGE_DATA_SIZE, 200), QV_NORMAL_COMPLETION);
  const int frames = 5;
  // Five 16 x 16 8-bit frames, 1280 bytes in all, over the threshold.
  const int source = image(16, 16, 8, frames, 0);
  MsgObj* object = QVI_FindMsgObj(source);
  Bytes pixels(16 * 16 * frames);
  // (n / 16) ^ n varies within and across rows, so the frames differ.
  for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = static_cast<uint8_t>((n / 16) ^ n);
  ASSERT_EQ(QV_Set_Value_From_Buffer(source, kPixelData, pixels.data(),
                                     static_cast<uint32_t>(pixels.size())),
            QV_NORMAL_COMPLETION);
  // The source's pixels must be in the temporary file before copying.
  ASSERT_EQ(QVI_FindAttribute(object, kPixelData)->storage, kStoredInTempFile);
  ASSERT_EQ(QV_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, 1), QV_NORMAL_COMPLETION);
  int copy = -1;
  ASSERT_EQ(duplicate(source, RLE, QV_RLE_Compressor, &copy), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(copy), kPixelData)->storage, kStoredInTempFile);
  Bytes table;
  ASSERT_EQ(QV_Get_Offset_Table_To_Function(copy, &table, canonical::collect),
            QV_NORMAL_COMPLETION);
  // 4 bytes of item length, then one 4-byte offset per frame: 24 bytes for five frames.
  ASSERT_EQ(table.size(), 4u + 4u * frames);
  std::vector<uint32_t> offsets(frames);
  std::memcpy(offsets.data(), table.data() + 4, 4u * frames);
  // The first fragment sits at offset 0, and the offsets ascend.
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  ASSERT_EQ(QV_Register_Compression_Callbacks(copy, nullptr, QV_RLE_Decompressor),
            QV_NORMAL_COMPLETION);
  // Frames 4, 2 and 0, read last first, so each is reached through its own offset.
  for (int n = frames - 1; n >= 0; n -= 2) {
    Bytes frame;
    ASSERT_EQ(QV_Get_Frame_To_Function(copy, n, &frame, canonical::collect), QV_NORMAL_COMPLETION)
        << n;
    // Frame n is bytes 256n to 256(n + 1) of the source.
    EXPECT_EQ(frame, Bytes(pixels.begin() + 256 * n, pixels.begin() + 256 * (n + 1))) << n;
  }
  int back = -1;
  ASSERT_EQ(duplicate(copy, EXPLICIT_LITTLE_ENDIAN, nullptr, &back), QV_NORMAL_COMPLETION);
  Bytes backPixels;
  ASSERT_EQ(QV_Get_Value_To_Function(back, kPixelData, &backPixels, canonical::collect), 1);
  EXPECT_EQ(backPixels, pixels);
  // Freed while the file store is still configured, then the list is cleared so TearDown frees
  // nothing twice.
  for (int id : ids_) QV_Free_Message(&id);
  ids_.clear();
  // Back to memory storage and the working directory for later tests.
  QV_Set_String_Config_Value(LARGE_DATA_STORE, "MEM");
  QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, ".");
}

// Many small frames are cut in a loop, never by recursion: a thread with a
// small stack copies 100,000 frames, with the basic offset table built (its
// growth per frame costs the same whatever its size).
struct ManyFrames {
  // Status of the duplication.
  int result = 0;
  // The basic offset table as collected.
  Bytes table;
};

// Runs on the small-stack thread. It copies a 100000-frame 8 x 8 8-bit native message (6400000
// bytes) into RLE through the identity compressor, collects the copy's table and frees both
// messages.
void* copyManyFrames(void* argument) {
  auto* outcome = static_cast<ManyFrames*>(argument);
  int source = -1;
  QV_Open_Empty_Message(&source);
  QV_Set_Message_Transfer_Syntax(source, EXPLICIT_LITTLE_ENDIAN);
  const int eight = 8, samples = 1;
  QV_Set_Value(source, 0x00280010, Int, &eight);
  QV_Set_Value(source, 0x00280011, Int, &eight);
  QV_Set_Value(source, 0x00280002, Int, &samples);
  QV_Set_Value(source, 0x00280100, Int, &eight);
  QV_Set_Value(source, 0x00280004, String, "MONOCHROME2");
  // (0028,0008) Number of Frames, set as text.
  QV_Set_Value(source, 0x00280008, String, "100000");
  std::vector<unsigned char> pixels(64 * 100000, 3);
  QV_Set_Value_From_Buffer(source, kPixelData, pixels.data(), static_cast<uint32_t>(pixels.size()));
  int copy = -1;
  outcome->result = QV_Duplicate_Message(source, &copy, RLE, identityCompressor, nullptr);
  if (copy >= 0) {
    QV_Get_Offset_Table_To_Function(copy, &outcome->table, canonical::collect);
    QV_Free_Message(&copy);
  }
  QV_Free_Message(&source);
  return nullptr;
}

TEST_F(DuplicateCases, ThreadWithSmallStackCopiesManyFrames) {
  ASSERT_EQ(QV_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, 1), QV_NORMAL_COMPLETION);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A 256 KiB stack, small enough that a call depth growing with the frame count would not fit.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  ManyFrames outcome;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, copyManyFrames, &outcome), 0);
  // Joined before outcome is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(outcome.result, QV_NORMAL_COMPLETION);
  // {item length, offsets}: frame n's 64 bytes in one fragment at n x 72.
  ASSERT_EQ(outcome.table.size(), 4u + 4u * 100000);
  const auto word = [&](std::size_t n) {
    uint32_t value = 0;
    std::memcpy(&value, outcome.table.data() + 4 * n, 4);
    return value;
  };
  // The first word is the table's length, 4 bytes per frame: 400000.
  EXPECT_EQ(word(0), 400000u);
  std::size_t wrong = 0;
  // Offset n is n x 72, since each fragment is an 8-byte item header and a 64-byte frame.
  for (std::size_t n = 0; n < 100000; ++n) wrong += word(n + 1) != n * 72 ? 1 : 0;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace qv::test

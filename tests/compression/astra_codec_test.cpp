// The JPEG 2000 library adapter through the standard callbacks with
// libasj2k.so loaded: each syntax and layout both ways in pieces, lossless
// bit-exact and lossy within its bound; refusals and faulty input; the call
// sequence seen by a recording library; the YBR_FULL_422 detour's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "compression/astra_adapter.h"
#include "compression/astra_support.h"
#include "support/temp_folder.h"

namespace qv::test {
namespace astra = qv::compression::astra;
namespace {

// One parameterized round trip: the image whose attributes and pixels the callbacks work on, and
// the quality the decoded frame must reach.
struct RoundTrip {
  const char* name;
  PicturaImage image;
  // A nonzero value is a floor in dB for psnr of the decoded samples against the native ones.
  // YBR_FULL_422 rows use 8 bits as the peak; other rows use bitsStored.
  double minPsnr;  // 0: bit-exact
};

// Lossless syntaxes (process 14 and JPEG 2000 lossless only) must come back byte for byte. Lossy
// ones must reach a dB floor: 38 for 8-bit baseline and JPEG 2000, 50 for 12-bit extended. Rows
// named planar pass 1 as codecImage's seventh argument, and rows named signed pass 1 as its sixth.
const RoundTrip kRoundTrips[] = {
    {"baseline_grey8", codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2"), 38},
    {"baseline_rgb", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"), 38},
    {"baseline_rgb_planar", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB", 0, 1), 38},
    {"extended_grey12", codecImage(JPEG_EXTENDED_2_4, 1, 16, 12, "MONOCHROME2"), 50},
    {"lossless_grey8", codecImage(JPEG_LOSSLESS_HIER_14, 1, 8, 8, "MONOCHROME2"), 0},
    {"lossless_grey12", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 12, "MONOCHROME2"), 0},
    {"lossless_signed16", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 16, "MONOCHROME2", 1), 0},
    {"lossless_rgb", codecImage(JPEG_LOSSLESS_HIER_14, 3, 8, 8, "RGB"), 0},
    {"j2k_lossless_grey8", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 8, 8, "MONOCHROME2"), 0},
    {"j2k_lossless_grey16", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 16, "MONOCHROME2"), 0},
    {"j2k_lossless_signed12", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 12, "MONOCHROME2", 1), 0},
    {"j2k_lossless_rgb", codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB"), 0},
    {"j2k_lossless_rgb_planar", codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB", 0, 1), 0},
    {"j2k_lossy_grey16", codecImage(JPEG_2000, 1, 16, 12, "MONOCHROME2"), 38},
    {"j2k_lossy_rgb", codecImage(JPEG_2000, 3, 8, 8, "RGB"), 38},
    // Decoded colour comes back as RGB and is made YBR_FULL_422 again: the
    // test image's independent Y, Cb and Cr waves leave the RGB gamut and
    // are clamped (a real image: AstraPydicomFiles, 38 dB).
    {"baseline_ybr422_detour", codecImage(JPEG_BASELINE, 3, 8, 8, "YBR_FULL_422"), 25},
};

// Each instance gets AstraFixture's set-up (library selected and loaded, log captured), with one
// kRoundTrips row as its parameter.
class AstraRoundTrip : public AstraFixture, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(AstraRoundTrip, InPiecesBothWays) {
  const RoundTrip& row = GetParam();
  // The fixture keeps the message and frees it at TearDown, so an ASSERT that ends the test early
  // leaves nothing open.
  const int id = open(row.image);
  const Bytes native = picturaPixels(row.image);
  // YBR_FULL_422 rows compare single bytes with an 8-bit peak. Other rows read bitsAllocated / 8
  // bytes per sample, which is 2 for the 16-bit rows.
  const bool ybr = std::string(row.image.photometric) == "YBR_FULL_422";
  const int bytes = ybr ? 1 : row.image.bitsAllocated / 8;
  const auto expected =
      samplesOf(native, bytes, row.image.pixelRepresentation == 1, row.image.bitsStored);
  // Both piece sizes, 0 and 1000, are fed through runCallback. Every encoding is then decoded
  // twice, so four runs of each direction pair up.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE("compress piece " + std::to_string(piece));
    int status = 0;
    const Bytes encoded = runCallback(QV_Standard_Compressor, id, native, piece, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
    ASSERT_FALSE(encoded.empty());
    // A compressed frame becomes a fragment value, and DICOM values have even length, so the
    // compressor must hand back an even count.
    EXPECT_EQ(encoded.size() % 2, 0u);
    // 777 is odd, so decompression pieces end at odd offsets inside the codestream and not only at
    // its end.
    for (std::size_t inPiece : {std::size_t{0}, std::size_t{777}}) {
      SCOPED_TRACE("decompress piece " + std::to_string(inPiece));
      const Bytes decoded = runCallback(QV_Standard_Decompressor, id, encoded, inPiece, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
      // The size is asserted first so that the byte or sample comparison below lines up.
      ASSERT_EQ(decoded.size(), native.size());
      if (row.minPsnr == 0) {
        EXPECT_EQ(decoded, native);
      } else {
        const auto got =
            samplesOf(decoded, bytes, row.image.pixelRepresentation == 1, row.image.bitsStored);
        // The reference samples come from the native frame, so the floor measures both directions
        // of the codec together.
        EXPECT_GE(psnr(got, expected, ybr ? 8 : row.image.bitsStored), row.minPsnr);
      }
    }
  }
}

// Each test name ends in its row's name, e.g. baseline_grey8.
INSTANTIATE_TEST_SUITE_P(Syntaxes, AstraRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

class AstraCodec : public AstraFixture {};

// What the adapter refuses, and input the library cannot make the frame of.
TEST_F(AstraCodec, RefusalsAndFaultyInput) {
  // Three valid lossless codestreams of different shape come first: 8-bit grey, 16-bit grey and
  // 8-bit RGB. The decoding cases below can then hand the adapter a well-formed stream that
  // disagrees with the message's attributes.
  const PicturaImage grey8 = codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 8, 8, "MONOCHROME2");
  const PicturaImage grey16 = codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 16, "MONOCHROME2");
  const PicturaImage rgb8 = codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB");
  int status = 0;
  const Bytes j2k8 =
      runCallback(QV_Standard_Compressor, open(grey8), picturaPixels(grey8), 0, &status);
  const Bytes j2k16 =
      runCallback(QV_Standard_Compressor, open(grey16), picturaPixels(grey16), 0, &status);
  const Bytes j2kRgb =
      runCallback(QV_Standard_Compressor, open(rgb8), picturaPixels(rgb8), 0, &status);
  // Without all three encodings, the mismatch cases would fail for a reason other than the
  // mismatch.
  ASSERT_FALSE(j2k8.empty() || j2k16.empty() || j2kRgb.empty()) << logged();
  const Bytes native8 = picturaPixels(grey8);
  // The same 8-bit grey image with 40 rows, so the attributes promise less than the 48-row
  // codestream in j2k8 holds.
  PicturaImage smaller = grey8;
  smaller.rows = 40;
  // One case: the message's image, the callback called, its input and the status it must end with.
  struct Case {
    const char* name;
    PicturaImage image;
    CompressionCallback codec;
    Bytes input;
    int status;
  };
  // Input sizes follow 64-column, 48-row images. planar_16_bits carries 64 x 48 x 3 samples x 2
  // bytes, and the 4:2:2 case carries 63 x 48 x 2 bytes. frame_surplus (two bytes over) expects
  // QV_CANNOT_COMPLY, while frame_short and the decoding faults expect QV_CALLBACK_CANNOT_COMPLY.
  const Case cases[] = {
      {"jpegls_lossless", codecImage(JPEG_LS_LOSSLESS, 1, 8, 8, "MONOCHROME2"),
       QV_Standard_Compressor, native8, QV_CALLBACK_CANNOT_COMPLY},
      {"jpegls_near", codecImage(JPEG_LS_LOSSY, 1, 8, 8, "MONOCHROME2"), QV_Standard_Decompressor,
       j2k8, QV_CALLBACK_CANNOT_COMPLY},
      {"planar_16_bits", codecImage(JPEG_2000, 3, 16, 16, "RGB", 0, 1), QV_Standard_Compressor,
       Bytes(64 * 48 * 6, 1), QV_CALLBACK_CANNOT_COMPLY},
      {"ybr422_odd_columns",
       [] {
         PicturaImage odd = codecImage(JPEG_BASELINE, 3, 8, 8, "YBR_FULL_422");
         // With an odd column count, the last pixel of each row has no partner for 4:2:2 to pair
         // it with.
         odd.columns = 63;
         return odd;
       }(),
       QV_Standard_Compressor, Bytes(63 * 48 * 2, 128), QV_CALLBACK_CANNOT_COMPLY},
      {"frame_surplus", grey8, QV_Standard_Compressor,
       [&] {
         Bytes more = native8;
         // Two zero bytes past the frame's length.
         more.resize(more.size() + 2, 0);
         return more;
       }(),
       QV_CANNOT_COMPLY},
      {"frame_short", grey8, QV_Standard_Compressor, Bytes(native8.begin(), native8.end() - 2),
       QV_CALLBACK_CANNOT_COMPLY},
      // An odd frame comes with the pad byte that makes its value even.
      {"odd_frame_and_its_pad_byte",
       [] {
         PicturaImage odd = codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 8, 8, "MONOCHROME2");
         // 47 x 63 = 2961 bytes is odd, so the input is 2962: the frame plus its pad byte, which
         // must compress normally.
         odd.rows = 47;
         odd.columns = 63;
         return odd;
       }(),
       QV_Standard_Compressor, Bytes(47 * 63 + 1, 100), QV_NORMAL_COMPLETION},
      {"truncated_j2k", grey8, QV_Standard_Decompressor,
       Bytes(j2k8.begin(), j2k8.begin() + static_cast<std::ptrdiff_t>(j2k8.size() / 2)),
       QV_CALLBACK_CANNOT_COMPLY},
      {"garbage", grey8, QV_Standard_Decompressor, patternBytes(300, 3), QV_CALLBACK_CANNOT_COMPLY},
      {"size_unlike_attributes", smaller, QV_Standard_Decompressor, j2k8,
       QV_CALLBACK_CANNOT_COMPLY},
      {"sixteen_bits_into_eight", grey8, QV_Standard_Decompressor, j2k16,
       QV_CALLBACK_CANNOT_COMPLY},
      {"three_channels_into_grey", grey8, QV_Standard_Decompressor, j2kRgb,
       QV_CALLBACK_CANNOT_COMPLY},
      // A JP2 file whose codestream declares 65535 x 65535, with the
      // attributes' size in an XML box before it: its size is the
      // codestream's, refused before the library decodes.
      {"jp2_siz_outside_its_codestream_box", grey8, QV_Standard_Decompressor,
       jp2Around(j2kDeclaring(65535, 65535, 1, 8, 65535), 65535, 65535, 1,
                 j2kDeclaring(48, 64, 1, 8, 64)),
       QV_CALLBACK_CANNOT_COMPLY},
  };
  // Each case runs on its own message, once with piece size 0 and once with 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = open(c.image);
    for (std::size_t piece : {std::size_t{0}, std::size_t{100}}) {
      // The previous capture is released before a new one is made, so logged() and the message
      // check see only this run.
      log_.reset();
      log_ = std::make_unique<LogCapture>();
      const Bytes out = runCallback(c.codec, id, c.input, piece, &status);
      EXPECT_EQ(status, c.status) << piece << logged();
      // Only the JP2 case is also checked for the adapter's size message.
      if (std::string(c.name) == "jp2_siz_outside_its_codestream_box") {
        EXPECT_TRUE(log_->contains("Image size error.")) << piece << logged();
      }
    }
  }
}

// A frame whose end marker shows in a piece not flagged last is decoded
// there, once; the pieces after it are ignored.
TEST_F(AstraCodec, DecodesOnceWhenTheEndMarkerShows) {
  const PicturaImage image = codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2");
  const int id = open(image);
  int status = 0;
  const Bytes encoded = runCallback(QV_Standard_Compressor, id, picturaPixels(image), 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
  // The second half holds the end of the codestream. The third piece is 16 zero bytes flagged
  // last, which must yield nothing.
  const std::size_t half = encoded.size() / 2;
  Bytes pieces[3] = {Bytes(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(half)),
                     Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(half), encoded.end()),
                     Bytes(16, 0)};
  // One context is carried through all three calls of the same frame; it starts null.
  void* context = nullptr;
  std::vector<uint32_t> lengths;
  for (int i = 0; i < 3; ++i) {
    uint32_t length = 0;
    void* output = nullptr;
    // The seventh argument marks the first piece (i == 0), the eighth the last (i == 2), and the
    // ninth, 0 here, asks for no release.
    ASSERT_EQ(QV_Standard_Decompressor(id, &context, static_cast<uint32_t>(pieces[i].size()),
                                       pieces[i].data(), &length, &output, i == 0, i == 2, 0),
              QV_NORMAL_COMPLETION)
        << i << logged();
    lengths.push_back(length);
  }
  // Only the second call yields output, exactly one native frame. The first and the third report
  // length 0.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{0, static_cast<uint32_t>(image.frameBytes()), 0}));
  // A release call with no buffers frees whatever the context holds and must still succeed.
  EXPECT_EQ(QV_Standard_Decompressor(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1),
            QV_NORMAL_COMPLETION);
}

// The call sequence a recording library sees: the lossy ratio by Modality,
// and an odd compressed frame padded with one zero byte.
struct Recording {
  // -1 and -2 mark a setter never called, since every row expects 0 or more.
  float ratio = -1;
  int transform = -2;
  // Create calls during one compression.
  int creates = 0;
  // The length getOutputImageType reports. Rows set 5, 6 or 7, all within the 8 output bytes.
  uint32_t outputLength = 5;
  uint8_t output[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};
// The lambdas below capture nothing, so what they record lives here at namespace scope.
Recording gRecording;
// Only its address is used, as the handle create hands back.
int gHandle = 0;

// A library table whose functions all return 0. It records the ratio, the transform and each
// create into gRecording, and its output getter hands back gRecording.output with the scripted
// length.
astra::Functions recordingLibrary() {
  astra::Functions f;
  f.create = [](void** handle) {
    ++gRecording.creates;
    *handle = &gHandle;
    return 0;
  };
  f.destroy = [](void*) { return 0; };
  f.free = [](void*, void*) { return 0; };
  f.setInputImageRawEx = [](void*, const void*, int, int, int, int, int, int) { return 0; };
  f.setInputRawChannelBpp = [](void*, int, int) { return 0; };
  // Records the ratio the adapter asks for; the lossless row expects 0 here.
  f.setOutputJ2kRatio = [](void*, float ratio) {
    gRecording.ratio = ratio;
    return 0;
  };
  f.setOutputJ2kProgressionOrder = [](void*, int) { return 0; };
  // Only the transform argument is recorded; the third is ignored.
  f.setOutputJ2kXform = [](void*, int transform, int) {
    gRecording.transform = transform;
    return 0;
  };
  f.setOutputJpgOptions = [](void*, int) { return 0; };
  // The bytes handed out stay in gRecording, which the next row resets.
  f.getOutputImageType = [](void*, int, void** data, uint32_t* length) {
    *data = gRecording.output;
    *length = gRecording.outputLength;
    return 0;
  };
  return f;
}

TEST_F(AstraCodec, RecordedCallsRatioByModalityAndOddOutput) {
  // Static, so the table outlives the call that installs it. TearDown removes it should an
  // assertion end the test first.
  static const astra::Functions recording = recordingLibrary();
  astra::setFunctionsForTests(&recording);
  struct Row {
    int syntax;
    const char* modality;  // NULL: none
    float ratio;
    int transform;
    uint32_t libraryLength;
  };
  // Ratios by Modality: US 8, NM 9, MR and MG 15, CR and DR 20, CT and no Modality 10. The
  // lossless row expects ratio 0 and transform 1. Lengths 5, 6 and 7 try odd and even outputs.
  const Row rows[] = {
      {JPEG_2000, "US", 8, 0, 5},
      {JPEG_2000, "NM", 9, 0, 6},
      {JPEG_2000, "MR", 15, 0, 5},
      {JPEG_2000, "MG", 15, 0, 5},
      {JPEG_2000, "CR", 20, 0, 5},
      {JPEG_2000, "DR", 20, 0, 5},
      {JPEG_2000, "CT", 10, 0, 5},
      {JPEG_2000, nullptr, 10, 0, 5},
      {JPEG_2000_LOSSLESS_ONLY, "US", 0, 1, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.syntax) + " " + (row.modality ? row.modality : "none"));
    const PicturaImage image = codecImage(row.syntax, 1, 8, 8, "MONOCHROME2");
    const int id = open(image);
    if (row.modality != nullptr) {
      // (0008,0060) is Modality.
      ASSERT_EQ(QV_Set_Value_From_String(id, 0x00080060, row.modality), QV_NORMAL_COMPLETION);
    }
    // A fresh record per row, so each row sees one create and its own setter values.
    gRecording = Recording{};
    gRecording.outputLength = row.libraryLength;
    int status = 0;
    const Bytes out = runCallback(QV_Standard_Compressor, id, picturaPixels(image), 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << logged();
    EXPECT_EQ(gRecording.ratio, row.ratio);
    EXPECT_EQ(gRecording.transform, row.transform);
    EXPECT_EQ(gRecording.creates, 1);
    // 5 becomes 6, 6 stays 6 and 7 becomes 8.
    const uint32_t padded = row.libraryLength + row.libraryLength % 2;
    ASSERT_EQ(out.size(), padded);
    // The library's bytes come first, unchanged, before any pad.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + row.libraryLength, gRecording.output));
    if (padded != row.libraryLength) {
      EXPECT_EQ(out.back(), 0);
    }
  }
  // Back to the loaded library's own functions for the tests that follow.
  astra::setFunctionsForTests(nullptr);
}

// The YBR_FULL_422 detour's files: numbered with a counter that wraps after
// 999999, in a private folder under the temporary folder, all gone after
// success and failure alike.
TEST_F(AstraCodec, DetourCounterWrapsAndLeavesNoFiles) {
  // A private folder becomes the temporary directory, so leftover files show as a non-empty
  // folder.
  TempFolder folder;
  ASSERT_EQ(QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, folder.path().c_str()), 1);
  const PicturaImage image = codecImage(JPEG_BASELINE, 3, 8, 8, "YBR_FULL_422");
  const int id = open(image);
  // Set one below the wrap: the three compressions leave it at 999999, then 0, then 1.
  astra::setDetourCounterForTests(999998);
  int status = 0;
  for (int expected : {999999, 0, 1}) {
    const Bytes out = runCallback(QV_Standard_Compressor, id, picturaPixels(image), 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << logged();
    // A codestream of some size came back through the detour.
    EXPECT_GT(out.size(), 100u);
    EXPECT_EQ(astra::detourCounterForTests(), expected);
  }
  // A failing step: the temporary folder cannot be used.
  const std::string missing = folder.path() + "/missing";
  ASSERT_EQ(QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, missing.c_str()), 1);
  runCallback(QV_Standard_Compressor, id, picturaPixels(image), 0, &status);
  EXPECT_EQ(status, QV_CANNOT_COMPLY);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  // Nor is a file of this name left in the working directory.
  EXPECT_FALSE(std::filesystem::exists("E_000001_MSG" + std::to_string(id) + ".dcm"));
}

// Eight threads compress and decompress their own messages at once. Even threads take the
// YBR_FULL_422 detour with its temporary files, and odd threads use 12-bit lossless JPEG 2000.
TEST_F(AstraCodec, DetourEightThreadsAtOnce) {
  TempFolder folder;
  ASSERT_EQ(QV_Set_String_Config_Value(TEMP_FILE_DIRECTORY, folder.path().c_str()), 1);
  const PicturaImage ybr = codecImage(JPEG_BASELINE, 3, 8, 8, "YBR_FULL_422");
  const PicturaImage j2k = codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 12, "MONOCHROME2");
  std::vector<int> ids;
  for (int t = 0; t < 8; ++t) ids.push_back(open(t % 2 == 0 ? ybr : j2k));
  // One counter per thread, so no two threads write the same element.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const PicturaImage& image = t % 2 == 0 ? ybr : j2k;
      // Each thread's seed t gives it different pixels.
      const Bytes native = picturaPixels(image, static_cast<uint32_t>(t));
      for (int round = 0; round < 2; ++round) {
        int status = 0;
        // 1000-byte pieces in; the decoding below takes 300-byte pieces.
        const Bytes encoded = runCallback(QV_Standard_Compressor, ids[t], native, 1000, &status);
        if (status != QV_NORMAL_COMPLETION || encoded.empty()) ++failures[t];
        const Bytes decoded = runCallback(QV_Standard_Decompressor, ids[t], encoded, 300, &status);
        if (status != QV_NORMAL_COMPLETION || decoded.size() != native.size()) ++failures[t];
        // Only the lossless threads must match byte for byte; the detour is lossy, so its check
        // stops at the size.
        if (&image == &j2k && decoded != native) ++failures[t];
      }
    });
  }
  // All threads are joined before the counters are read.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t << logged();
  // None of the detours, in any thread or round, left a file.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// COMPRESSION_LIBRARY_TO_USE "ASTRA" set after start-up: the library was
// never loaded, and each way into it fails naming the cause in the log.
TEST(AstraChosenLate, EveryEntryLogsWhyItFails) {
  // Started without AstraFixture: the library is chosen only after initialization here, so it is
  // never loaded.
  ASSERT_EQ(QV_Library_Initialization(compiledConfigurationCallback, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_LibraryLoaded(kJpeg2000Library), 0);
  // Chosen only now, after initialization.
  ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, "ASTRA"), 1);
  const PicturaImage image = codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 8, 8, "MONOCHROME2");
  const int id = openPicturaImage(image);
  // One 64-byte fragment gives the frame getter and the duplication compressed pixels to reach
  // for.
  layValue(id, encapsulatedValue({}, {Bytes(64, 1)}));
  ASSERT_EQ(QV_Register_Compression_Callbacks(id, QV_Standard_Compressor, QV_Standard_Decompressor),
            QV_NORMAL_COMPLETION);
  struct Entry {
    const char* name;
    std::function<int()> call;
    int status;
  };
  // The callbacks answer QV_FUNCTION_UNAVAILABLE; the frame getter and the duplication answer
  // QV_COMPRESSION_FAILURE.
  const Entry entries[] = {
      {"compressor",
       [&] {
         int status = 0;
         runCallback(QV_Standard_Compressor, id, picturaPixels(image), 0, &status);
         return status;
       },
       QV_FUNCTION_UNAVAILABLE},
      {"decompressor",
       [&] {
         int status = 0;
         runCallback(QV_Standard_Decompressor, id, Bytes(64, 1), 0, &status);
         return status;
       },
       QV_FUNCTION_UNAVAILABLE},
      {"frame getter",
       [&] {
         Received received;
         return QV_Get_Frame_To_Function(id, 0, &received, receiveFrames);
       },
       QV_COMPRESSION_FAILURE},
      {"duplication",
       [&] {
         int copy = -1;
         const int status = QV_Duplicate_Message(id, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr,
                                                 QV_Standard_Decompressor);
         // A copy is freed if the duplication made one in spite of failing.
         if (copy >= 0) QV_Free_Message(&copy);
         return status;
       },
       QV_COMPRESSION_FAILURE},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // A capture per entry, so each entry must log the cause on its own.
    LogCapture log;
    EXPECT_EQ(entry.call(), entry.status);
    EXPECT_TRUE(
        log.contains("ASTRA dynamic library not loaded: COMPRESSION_LIBRARY_TO_USE "
                     "\"ASTRA\" takes effect at QV_Library_Initialization."))
        << log.all();
  }
  // Freed through a copy of the id, then the library is released, since this test started it
  // itself.
  int copy = id;
  QV_Free_Message(&copy);
  QV_Library_Release();
}

// Output is Y0 Y1 Cb Cr per pair, with chroma from the pair's first pixel. Red then green gives 76
// 150 85 255 (Cr 255.5 clamped). Blue then white gives 29 255 255 107. Black then (10, 20, 30)
// gives Y 0 and 18 with black's 128 128.
TEST(AstraColour, RgbToYbrFull422InPlace) {
  // Pairs: grey, the primaries, and values that round and clamp.
  uint8_t data[] = {128, 128, 128, 128, 128, 128, 255, 0, 0, 0,  255, 0,
                    0,   0,   255, 255, 255, 255, 0,   0, 0, 10, 20,  30};
  const uint8_t expected[] = {128, 128, 128, 128, 76, 150, 85,  255,
                              29,  255, 255, 107, 0,  18,  128, 128};
  // 24 bytes of eight RGB pixels become 16 bytes, two per pixel.
  ASSERT_EQ(QVI_RgbToYbrFull422(data, sizeof data), 16u);
  EXPECT_TRUE(std::equal(expected, expected + 16, data));
  // An odd pixel count (odd rows and columns) ends in one pixel's Y and Cb.
  uint8_t odd[] = {255, 0, 0, 0, 0, 255, 0, 255, 0};
  // Red and blue make a full pair. Green alone ends as Y 150 and Cb 44 (128 - 84.5, rounded up),
  // with no Cr.
  const uint8_t oddExpected[] = {76, 29, 85, 255, 150, 44};
  ASSERT_EQ(QVI_RgbToYbrFull422(odd, sizeof odd), 6u);
  EXPECT_TRUE(std::equal(oddExpected, oddExpected + 6, odd));
}

}  // namespace
}  // namespace qv::test

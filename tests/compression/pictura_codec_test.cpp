// The codec dispatcher through the standard callbacks: each syntax and
// layout compressed and decompressed in pieces of several sizes, lossless
// bit-exact and lossy within its bound; refusals; the status texts.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "compression/pictura_adapter.h"
#include "compression/pictura_support.h"

namespace qv::test {
namespace {

struct RoundTrip {
  const char* name;
  PicturaImage image;
  // Largest allowed difference per sample; 0 demands byte equality with the interleaved frame.
  int64_t maxError;  // 0: bit-exact
  // PSNR floor in dB, checked together with maxError only on lossy rows.
  double minPsnr;    // lossy only
};

const RoundTrip kRoundTrips[] = {
    {"baseline_grey8", codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2"), 255, 38},
    {"baseline_rgb", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"), 255, 38},
    {"baseline_rgb_planar", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB", 0, 1), 255, 38},
    {"baseline_ybr422", codecImage(JPEG_BASELINE, 3, 8, 8, "YBR_FULL_422"), 255, 38},
    {"extended_grey12", codecImage(JPEG_EXTENDED_2_4, 1, 16, 12, "MONOCHROME2"), 4095, 50},
    {"lossless_grey8", codecImage(JPEG_LOSSLESS_HIER_14, 1, 8, 8, "MONOCHROME2"), 0, 0},
    {"lossless_grey12", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 12, "MONOCHROME2"), 0, 0},
    {"lossless_grey16", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 16, "MONOCHROME2"), 0, 0},
    {"lossless_signed16", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 16, "MONOCHROME2", 1), 0, 0},
    {"lossless_rgb", codecImage(JPEG_LOSSLESS_HIER_14, 3, 8, 8, "RGB"), 0, 0},
    {"j2k_lossless_grey8", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 8, 8, "MONOCHROME2"), 0, 0},
    {"j2k_lossless_grey16", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 16, "MONOCHROME2"), 0, 0},
    {"j2k_lossless_signed12", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 12, "MONOCHROME2", 1), 0,
     0},
    {"j2k_lossless_rgb", codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB"), 0, 0},
    {"j2k_default_grey16", codecImage(JPEG_2000, 1, 16, 16, "MONOCHROME2"), 0, 0},
    {"jpegls_grey8", codecImage(JPEG_LS_LOSSLESS, 1, 8, 8, "MONOCHROME2"), 0, 0},
    {"jpegls_grey12", codecImage(JPEG_LS_LOSSLESS, 1, 16, 12, "MONOCHROME2"), 0, 0},
    {"jpegls_signed16", codecImage(JPEG_LS_LOSSLESS, 1, 16, 16, "MONOCHROME2", 1), 0, 0},
    {"jpegls_rgb", codecImage(JPEG_LS_LOSSLESS, 3, 8, 8, "RGB"), 0, 0},
    {"jpegls_rgb_planar", codecImage(JPEG_LS_LOSSLESS, 3, 8, 8, "RGB", 0, 1), 0, 0},
    {"jpegls_near_grey8", codecImage(JPEG_LS_LOSSY, 1, 8, 8, "MONOCHROME2"), 10, 30},
};

class PicturaRoundTrip : public PicturaFixture, public ::testing::WithParamInterface<RoundTrip> {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    PicturaFixture::TearDown();
  }
  int id_ = -1;
};

TEST_P(PicturaRoundTrip, InPiecesBothWays) {
  const RoundTrip& row = GetParam();
  id_ = openPicturaImage(row.image);
  // The frame as the compressor receives it, laid out in planes when planar is 1.
  const Bytes native = picturaPixels(row.image);
  // Decompressed colour comes sample-interleaved whatever the planar
  // configuration the frame was compressed from.
  Bytes interleaved = native;
  // For an 8 x 8 RGB planar frame a plane is 64 bytes, and sample i of plane c moves from c * 64 +
  // i to i * 3 + c.
  if (row.image.planar == 1) {
    const std::size_t plane = native.size() / 3;
    for (std::size_t i = 0; i < plane; ++i) {
      for (int c = 0; c < 3; ++c) interleaved[i * 3 + c] = native[c * plane + i];
    }
  }
  const bool ybr = std::string(row.image.photometric) == "YBR_FULL_422";
  // Samples are compared one byte each for YBR_FULL_422 and at bitsAllocated / 8 bytes otherwise,
  // so 2 for the 16-bit rows.
  const int bytes = ybr ? 1 : row.image.bitsAllocated / 8;
  const auto expected =
      samplesOf(interleaved, bytes, row.image.pixelRepresentation == 1, row.image.bitsStored);
  // The frame is compressed whole (0), in 1000-byte pieces and in 148-byte pieces, so piece ends
  // fall at many offsets within the frame.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{4 * 37}}) {
    SCOPED_TRACE("compress piece " + std::to_string(piece));
    int status = 0;
    const Bytes encoded = runCallback(QV_Standard_Compressor, id_, native, piece, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
    ASSERT_FALSE(encoded.empty());
    // Every codestream must have an even length.
    EXPECT_EQ(encoded.size() % 2, 0u);
    for (std::size_t inPiece : {std::size_t{0}, std::size_t{777}, std::size_t{1}}) {
      // One-byte pieces are skipped for codestreams over 20000 bytes to bound the number of
      // callback rounds.
      if (inPiece == 1 && encoded.size() > 20000) continue;
      SCOPED_TRACE("decompress piece " + std::to_string(inPiece));
      const Bytes decoded = runCallback(QV_Standard_Decompressor, id_, encoded, inPiece, &status);
      ASSERT_EQ(status, QV_NORMAL_COMPLETION) << logged();
      ASSERT_EQ(decoded.size(), native.size());
      const auto got =
          samplesOf(decoded, bytes, row.image.pixelRepresentation == 1, row.image.bitsStored);
      // Lossless rows must equal the interleaved bytes; lossy rows are held to the per-sample
      // bound and PSNR floor, with YBR_FULL_422 scored on an 8-bit range.
      if (row.maxError == 0) {
        EXPECT_EQ(decoded, interleaved);
      } else {
        EXPECT_LE(maxDifference(got, expected), row.maxError);
        EXPECT_GE(psnr(got, expected, ybr ? 8 : row.image.bitsStored), row.minPsnr);
      }
    }
  }
}

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Syntaxes, PicturaRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

class PicturaCodec : public PicturaFixture {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    PicturaFixture::TearDown();
  }
  int id_ = -1;
};

// Each image breaks one codec rule (16 bits allocated for 8-bit baseline, YBR_FULL_422 for JPEG
// 2000, YBR_FULL for JPEG-LS, or the RLE syntax) and compression must not succeed.
TEST_F(PicturaCodec, RefusesWhatItCannotCode) {
  struct Refusal {
    PicturaImage image;
    int status;
  };
  const Refusal refusals[] = {
      {codecImage(JPEG_BASELINE, 1, 16, 8, "MONOCHROME2"), QV_CALLBACK_CANNOT_COMPLY},
      {codecImage(JPEG_2000, 1, 8, 8, "YBR_FULL_422"), QV_CALLBACK_CANNOT_COMPLY},
      {codecImage(JPEG_LS_LOSSLESS, 3, 8, 8, "YBR_FULL"), QV_CALLBACK_CANNOT_COMPLY},
      {codecImage(RLE, 1, 8, 8, "MONOCHROME2"), QV_CALLBACK_CANNOT_COMPLY},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::to_string(r.image.syntax) + " " + r.image.photometric);
    id_ = openPicturaImage(r.image);
    int status = 0;
    runCallback(QV_Standard_Compressor, id_, picturaPixels(r.image), 0, &status);
    EXPECT_NE(status, QV_NORMAL_COMPLETION);
    QV_Free_Message(&id_);
  }
}

TEST_F(PicturaCodec, WrongFrameSizesFail) {
  const PicturaImage image = codecImage(JPEG_LS_LOSSLESS, 1, 8, 8, "MONOCHROME2");
  id_ = openPicturaImage(image);
  Bytes native = picturaPixels(image);
  int status = 0;
  // Fewer bytes than the frame: the frame cannot be completed.
  runCallback(QV_Standard_Compressor, id_, Bytes(native.begin(), native.end() - 10), 500, &status);
  EXPECT_EQ(status, QV_CANNOT_COMPLY);
  const Bytes encoded = runCallback(QV_Standard_Compressor, id_, native, 0, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  // Every prefix of the codestream is refused with a status, never a crash.
  for (std::size_t cut = 0; cut < encoded.size();
       cut += std::max<std::size_t>(1, encoded.size() / 40)) {
    runCallback(QV_Standard_Decompressor, id_, Bytes(encoded.begin(), encoded.begin() + cut), 0,
                &status);
    EXPECT_NE(status, QV_NORMAL_COMPLETION) << cut;
  }
  // Garbage in place of a codestream.
  runCallback(QV_Standard_Decompressor, id_, patternBytes(300, 3), 0, &status);
  EXPECT_NE(status, QV_NORMAL_COMPLETION);
}

// Each decoder over every prefix of a small frame's codestream, bytes that
// are no codestream, and a codestream of another image size: a status, never
// a crash, and success only with the whole frame (a JPEG that lacks no more
// than its end marker still completes).
TEST_F(PicturaCodec, DecodersRefuseWhatIsNotTheirFrame) {
  for (int syntax : {JPEG_BASELINE, JPEG_EXTENDED_2_4, JPEG_LOSSLESS_HIER_14, JPEG_LS_LOSSLESS,
                     JPEG_2000_LOSSLESS_ONLY}) {
    SCOPED_TRACE(syntax);
    // Baseline is coded at 8 bits; the others at 12 bits stored in 16 allocated.
    const int bits = syntax == JPEG_BASELINE ? 8 : 12;
    PicturaImage image = codecImage(syntax, 1, bits > 8 ? 16 : 8, bits, "MONOCHROME2");
    // A 16 x 16 frame keeps the codestream small enough to try every second prefix.
    image.rows = image.columns = 16;
    id_ = openPicturaImage(image);
    int status = 0;
    const Bytes encoded =
        runCallback(QV_Standard_Compressor, id_, picturaPixels(image), 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    for (std::size_t cut = 0; cut < encoded.size(); cut += 2) {
      const Bytes decoded = runCallback(QV_Standard_Decompressor, id_,
                                        Bytes(encoded.begin(), encoded.begin() + cut), 0, &status);
      // A prefix may succeed only by yielding a whole frame, which the comment above allows for a
      // JPEG lacking just its end marker.
      if (status == QV_NORMAL_COMPLETION) EXPECT_EQ(decoded.size(), image.frameBytes()) << cut;
    }
    // 301 patterned bytes and a bare start marker followed at once by the end marker must both
    // fail.
    for (const Bytes& bad : {patternBytes(301, 5), Bytes{0xFF, 0xD8, 0xFF, 0xD9}}) {
      runCallback(QV_Standard_Decompressor, id_, bad, 0, &status);
      EXPECT_NE(status, QV_NORMAL_COMPLETION);
    }
    QV_Free_Message(&id_);
    // The same codestream where the attributes say 16 x 8: refused once
    // its header is read.
    image.columns = 8;
    id_ = openPicturaImage(image);
    runCallback(QV_Standard_Decompressor, id_, encoded, 0, &status);
    EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);
    QV_Free_Message(&id_);
  }
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux, so it never falls and the
// difference bounds what the calls below held at their peak.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A codestream declaring a frame other than the attributes' (here up to
// 25 GB where they give 64 x 48) is refused as bad parameters once its
// header is read, before anything is allocated for the frame: the call
// fails, and the process grows by no more than a few megabytes.
TEST_F(PicturaCodec, DeclaredFramesUnlikeTheAttributesAreRefusedBeforeAllocating) {
  struct Row {
    const char* name;
    PicturaImage image;
    Bytes codestream;
  };
  // The attributes stay small while each codestream declares a different, mostly far larger frame.
  const PicturaImage jpegLsGrey16 = codecImage(JPEG_LS_LOSSLESS, 1, 16, 16, "MONOCHROME2");
  PicturaImage grey8Square2048 = codecImage(JPEG_2000, 1, 8, 8, "MONOCHROME2");
  grey8Square2048.rows = grey8Square2048.columns = 2048;
  const Row rows[] = {
      {"jpegls_rgb_65535x65535x3_16bit", codecImage(JPEG_LS_LOSSLESS, 3, 8, 8, "RGB"),
       jpegDeclaring(0xF7, 16, 65535, 65535, 3)},
      {"jpegls_grey16_16960x6948", jpegLsGrey16, jpegDeclaring(0xF7, 16, 6948, 16960, 1)},
      {"jpegls_grey16_one_row_more", jpegLsGrey16, jpegDeclaring(0xF7, 16, 49, 64, 1)},
      {"baseline_grey_65500x65500", codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2"),
       jpegDeclaring(0xC0, 8, 65500, 65500, 1)},
      {"progressive_rgb_65500x65500", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"),
       jpegDeclaring(0xC2, 8, 65500, 65500, 3)},
      {"extended_grey12_65500x65500", codecImage(JPEG_EXTENDED_2_4, 1, 16, 12, "MONOCHROME2"),
       jpegDeclaring(0xC1, 12, 65500, 65500, 1)},
      {"lossless_grey16_65500x65500", codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 16, "MONOCHROME2"),
       jpegDeclaring(0xC3, 16, 65500, 65500, 1)},
      {"j2k_grey16_65535x65535", codecImage(JPEG_2000_LOSSLESS_ONLY, 1, 16, 16, "MONOCHROME2"),
       j2kDeclaring(65535, 65535, 1, 16, 65535)},
      {"j2k_rgb_65535x65535_65025_tiles", codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB"),
       j2kDeclaring(65535, 65535, 3, 8, 257)},
      {"j2k_grey8_huge_siz", codecImage(JPEG_2000, 1, 8, 8, "MONOCHROME2"),
       j2kDeclaring(0x7FFFFFFF, 0x7FFFFFFF, 1, 8, 0x7FFFFFFF)},
      {"jp2_rgb_65535x65535", codecImage(JPEG_2000, 3, 8, 8, "RGB"),
       jp2Around(j2kDeclaring(65535, 65535, 3, 8, 65535), 65535, 65535, 3)},
      // The attributes' size (2048 x 2048), but a palette making 255
      // components of it (4 GB as OpenJPEG holds them).
      {"jp2_grey8_palette_of_255_columns", grey8Square2048,
       jp2Around(j2kDeclaring(2048, 2048, 1, 8, 2048), 2048, 2048, 1, {}, 255)},
      // The attributes' size in an XML box before the codestream box.
      {"jp2_siz_outside_its_codestream_box", codecImage(JPEG_2000, 1, 8, 8, "MONOCHROME2"),
       jp2Around(j2kDeclaring(65535, 65535, 1, 8, 65535), 65535, 65535, 1,
                 j2kDeclaring(48, 64, 1, 8, 64))},
  };
  // Sampled once before all rows; 64 * 1024 KiB allows 64 MiB of peak growth for the whole table.
  const long before = peakResidentKiB();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    id_ = openPicturaImage(row.image);
    // Whole and in 7-byte pieces, so the refusal must hold when the header arrives in parts.
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
      // A fresh capture per call, so the bad parameters text must come from this decode and not an
      // earlier one.
      log_.reset();
      log_ = std::make_unique<LogCapture>();
      int status = 0;
      const Bytes decoded =
          runCallback(QV_Standard_Decompressor, id_, row.codestream, piece, &status);
      EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY) << piece << logged();
      EXPECT_TRUE(log_->contains("Pictura Error bad parameters")) << piece << logged();
      // A refused frame produces no output bytes.
      EXPECT_TRUE(decoded.empty());
    }
    QV_Free_Message(&id_);
  }
  EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
}

TEST_F(PicturaCodec, JpegWithoutEndMarkerDecodesWithWarning) {
  for (int syntax : {JPEG_BASELINE, JPEG_LOSSLESS_HIER_14}) {
    const PicturaImage image = codecImage(syntax, 1, 8, 8, "MONOCHROME2");
    id_ = openPicturaImage(image);
    const Bytes native = picturaPixels(image);
    int status = 0;
    Bytes encoded = runCallback(QV_Standard_Compressor, id_, native, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    while (!encoded.empty() && encoded.back() != 0xD9) encoded.pop_back();
    encoded.resize(encoded.size() - 2);  // no FF D9
    const Bytes decoded = runCallback(QV_Standard_Decompressor, id_, encoded, 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << syntax;
    // Only the lossless frame must match exactly; baseline is lossy, so only its status is
    // checked.
    if (syntax == JPEG_LOSSLESS_HIER_14) {
      EXPECT_EQ(decoded, native);
    }
    QV_Free_Message(&id_);
  }
}

// The dispatcher driven directly: a codestream given in two pieces (the
// second ending mid-queue), its frame handed out through an output queue far
// smaller than the frame, equals the frame the adapter decodes in place.
TEST_F(PicturaCodec, DispatcherHandsOutAFrameThroughASmallQueue) {
  using namespace qv::pictura;
  for (int syntax : {JPEG_BASELINE, JPEG_LS_LOSSLESS, JPEG_2000_LOSSLESS_ONLY}) {
    SCOPED_TRACE(syntax);
    const PicturaImage image = codecImage(syntax, 1, 8, 8, "MONOCHROME2");
    id_ = openPicturaImage(image);
    int status = 0;
    const Bytes encoded =
        runCallback(QV_Standard_Compressor, id_, picturaPixels(image), 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    // The reference frame decoded through the adapter; the message is freed before the dispatcher
    // is driven on its own.
    const Bytes whole = runCallback(QV_Standard_Decompressor, id_, encoded, 0, &status);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
    QV_Free_Message(&id_);

    // The loaded dispatcher's function table, which must be present for the rest of the test.
    const auto* functions = qv::compression::pictura::activeFunctions();
    ASSERT_NE(functions, nullptr);
    // A zeroed request record stamped with its size, version and decode opcode before init.
    std::vector<uint8_t> record(kRecordSize, 0);
    void* r = record.data();
    recordSet<uint32_t>(r, field::kSize, kRecordSize);
    recordSet<uint8_t>(r, field::kVersion, kRecordVersion);
    const int32_t opcode = syntax == JPEG_BASELINE      ? kJpegDecode
                           : syntax == JPEG_LS_LOSSLESS ? kJpegLsDecode
                                                        : kJ2kDecode;
    recordSet<int32_t>(r, field::kOpcode, opcode);
    // JPEG decode is asked for grey output at 8 bits; the other decoders are given their sample
    // bits.
    if (opcode == kJpegDecode) {
      recordSet<uint32_t>(r, jpeg::kFlags, jpeg::kFlagGreyOut);
      recordSet<uint32_t>(r, jpeg::kOutBitCount, 8);
    } else {
      recordSet<uint8_t>(r, opcode == kJ2kDecode ? j2k::kBits : lossless::kBits, 8);
    }
    // in has room for the whole codestream plus one byte but only its first half is queued; out
    // holds 101 bytes, far less than the frame.
    Bytes in(encoded.size() + 1), out(101), got;
    const std::size_t half = encoded.size() / 2;
    std::copy(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(half), in.begin());
    queueSet(r, field::kInputQueue,
             Queue{in.data(), in.data(), in.data() + half, in.data() + in.size()});
    queueSet(r, field::kOutputQueue,
             Queue{out.data(), out.data(), out.data(), out.data() + out.size()});
    ASSERT_EQ(functions->pictura(r, kInit), kDone);
    int32_t answer = functions->pictura(r, kExecute);
    // With half the codestream queued, execute must ask for more input.
    EXPECT_EQ(answer, kNeedInput);
    // The rest of the codestream is written at the input queue's rear and the rear is advanced
    // past it before continuing.
    Queue q = queueGet(r, field::kInputQueue);
    std::copy(encoded.begin() + static_cast<std::ptrdiff_t>(half), encoded.end(), q.rear);
    q.rear += encoded.size() - half;
    queueSet(r, field::kInputQueue, q);
    // Each turn appends whatever the output queue holds and empties it by setting front and rear
    // back to its start; the turn limit ends a run that never finishes.
    for (int turn = 0; turn < 100000 && answer != kDone && answer != kError; ++turn) {
      answer = functions->pictura(r, kContinue);
      Queue o = queueGet(r, field::kOutputQueue);
      got.insert(got.end(), o.front, o.rear);
      o.front = o.rear = o.start;
      queueSet(r, field::kOutputQueue, o);
    }
    // Terminate is called before the checks, so it runs even when decoding failed.
    functions->pictura(r, kTerminate);
    EXPECT_EQ(answer, kDone);
    EXPECT_EQ(got, whole);
  }
}

TEST_F(PicturaCodec, EightThreadsAtOnce) {
  const PicturaImage images[] = {codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2"),
                                 codecImage(JPEG_LOSSLESS_HIER_14, 1, 16, 12, "MONOCHROME2"),
                                 codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB"),
                                 codecImage(JPEG_LS_LOSSLESS, 1, 16, 16, "MONOCHROME2")};
  std::vector<int> ids;
  // Messages are opened on the main thread before any thread starts; thread t works only on
  // ids[t].
  for (int t = 0; t < 8; ++t) ids.push_back(openPicturaImage(images[t % 4]));
  // Each thread counts only into its own slot, so the counts need no lock.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const PicturaImage& image = images[t % 4];
      // Seeding with t gives each thread different pixels.
      const Bytes native = picturaPixels(image, static_cast<uint32_t>(t));
      for (int round = 0; round < 3; ++round) {
        int status = 0;
        const Bytes encoded = runCallback(QV_Standard_Compressor, ids[t], native, 500, &status);
        if (status != QV_NORMAL_COMPLETION) ++failures[t];
        const Bytes decoded = runCallback(QV_Standard_Decompressor, ids[t], encoded, 300, &status);
        if (status != QV_NORMAL_COMPLETION || decoded.size() != native.size()) ++failures[t];
        // Baseline is lossy, so its frames are checked for status and size only.
        if (image.syntax != JPEG_BASELINE && decoded != native) ++failures[t];
      }
      // Each thread releases its per-thread library state before ending.
      QV_Thread_Release();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
  for (int& id : ids) QV_Free_Message(&id);
}

// Frames set through the pixel data setters with the standard compressor:
// once the value is closed the image is labelled as its codestream holds
// it (as a duplicated copy is), and every frame was compressed from the
// application's samples, so each decodes near them.
struct SetterLabel {
  const char* name;
  PicturaImage image;
  const char* transform;  // COMPRESSION_RGB_TRANSFORM_FORMAT
  bool ownCompressor;     // the application's compressor instead
  const char* label;      // Photometric Interpretation after closing
};

// An application's compressor: stores the samples as they come.
int storeAsGiven(int, void** context, uint32_t inputLength, void* input, uint32_t* outputLength,
                 void** output, int, int, int release) {
  // On release the context is cleared; otherwise the input is handed back as the output unchanged,
  // with context pointing at it.
  if (release) {
    *context = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  *context = input;
  *outputLength = inputLength;
  *output = input;
  return QV_NORMAL_COMPLETION;
}

// After closing: lossy JPEG with the YBR_FULL_422 transform is labelled YBR_FULL_422, the YBR_FULL
// transform keeps RGB, lossless JPEG and JPEG-LS keep RGB, lossless JPEG 2000 becomes YBR_RCT,
// grey stays grey, and the application's compressor keeps RGB.
const SetterLabel kSetterLabels[] = {
    {"baseline_rgb", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"), "YBR_FULL_422", false,
     "YBR_FULL_422"},
    {"extended_rgb", codecImage(JPEG_EXTENDED_2_4, 3, 8, 8, "RGB"), "YBR_FULL_422", false,
     "YBR_FULL_422"},
    {"baseline_rgb_kept", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"), "YBR_FULL", false, "RGB"},
    {"baseline_grey", codecImage(JPEG_BASELINE, 1, 8, 8, "MONOCHROME2"), "YBR_FULL_422", false,
     "MONOCHROME2"},
    {"lossless_rgb", codecImage(JPEG_LOSSLESS_HIER_14, 3, 8, 8, "RGB"), "YBR_FULL_422", false,
     "RGB"},
    {"jpegls_rgb", codecImage(JPEG_LS_LOSSLESS, 3, 8, 8, "RGB"), "YBR_FULL_422", false, "RGB"},
    {"j2k_rgb", codecImage(JPEG_2000_LOSSLESS_ONLY, 3, 8, 8, "RGB"), "YBR_FULL_422", false,
     "YBR_RCT"},
    {"own_compressor", codecImage(JPEG_BASELINE, 3, 8, 8, "RGB"), "YBR_FULL_422", true, "RGB"},
};

// TearDown puts the transform format back to YBR_FULL_422 for later rows and tests.
class PicturaSetterLabels : public PicturaCodec, public ::testing::WithParamInterface<SetterLabel> {
 protected:
  void TearDown() override {
    QV_Set_String_Config_Value(COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422");
    PicturaCodec::TearDown();
  }
};

TEST_P(PicturaSetterLabels, ClosingLabelsTheCodestreamsColour) {
  const SetterLabel& row = GetParam();
  ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_RGB_TRANSFORM_FORMAT, row.transform), 1);
  id_ = openPicturaImage(row.image);
  // The element is set to "2", matching the two frames supplied below.
  ASSERT_EQ(QV_Set_Value(id_, 0x00280008, String, "2"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Compression_Callbacks(
                id_, row.ownCompressor ? storeAsGiven : QV_Standard_Compressor, nullptr),
            QV_NORMAL_COMPLETION);
  // Seeds 1 and 2 give two different frames.
  const Bytes frames[] = {picturaPixels(row.image, 1), picturaPixels(row.image, 2)};
  for (int n = 0; n < 2; ++n) {
    Supply supply;
    // Each frame is supplied in two pieces, its first 1000 bytes and then the rest.
    supply.pieces = {Bytes(frames[n].begin(), frames[n].begin() + 1000),
                     Bytes(frames[n].begin() + 1000, frames[n].end())};
    // The first frame starts the value; the second is appended to it.
    const auto set = n == 0 ? QV_Set_Encapsulated_Value_From_Function
                            : QV_Set_Next_Encapsulated_Value_From_Function;
    ASSERT_EQ(set(id_, kPixelData, &supply, supplyPieces), QV_NORMAL_COMPLETION) << logged();
    // The label holds until the value is closed: the next frame is read as RGB.
    char text[20] = {};
    ASSERT_EQ(QV_Get_Value_To_String(id_, 0x00280004, sizeof text, text), QV_NORMAL_COMPLETION);
    EXPECT_STREQ(text, row.image.photometric);
  }
  ASSERT_EQ(QV_Close_Encapsulated_Value(id_, kPixelData), QV_NORMAL_COMPLETION);
  char label[20] = {};
  ASSERT_EQ(QV_Get_Value_To_String(id_, 0x00280004, sizeof label, label), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(label, row.label);
  // The application's compressor leaves the samples unencoded, so only its label is checked.
  if (row.ownCompressor) return;
  ASSERT_EQ(
      QV_Register_Compression_Callbacks(id_, QV_Standard_Compressor, QV_Standard_Decompressor),
      QV_NORMAL_COMPLETION);
  // Decoding now uses the standard pair, so every frame the standard compressor produced must
  // decode.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    Received received;
    ASSERT_EQ(QV_Get_Frame_To_Function(id_, n, &received, receiveFrames), QV_NORMAL_COMPLETION)
        << logged();
    ASSERT_EQ(received.frames.size(), 1u);
    const Bytes& decoded = received.frames[0];
    // Frames labelled YBR_FULL_422 are turned back to RGB before being scored against the RGB
    // frame that was supplied.
    const Bytes samples = std::string(label) == "YBR_FULL_422" ? rgbOfYbr422(decoded) : decoded;
    EXPECT_GE(psnr(samplesOf(samples, 1, false, 8), samplesOf(frames[n], 1, false, 8), 8), 38);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PicturaSetterLabels, ::testing::ValuesIn(kSetterLabels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicturaErrorTexts, TableAndUnknownNumbers) {
  // The text table has 503 rows; numbers outside it get a formatted Unknown error text.
  EXPECT_EQ(QVI_PicturaErrorRowCount(), 503);
  EXPECT_STREQ(QVI_GetPicturaErrorText(-1008), "Pictura Error bad data");
  EXPECT_STREQ(QVI_GetPicturaErrorText(1), "Pictura Error end of file");
  EXPECT_STREQ(QVI_GetPicturaErrorText(-2615), " :Pictura Error bad synch at eo");
  EXPECT_STREQ(QVI_GetPicturaErrorText(8),
               "Pictura Error max output size too small or dial up size too small ");
  EXPECT_STREQ(QVI_GetPicturaErrorText(-1562), "Pictura Error LJPEG restart error");
  EXPECT_STREQ(QVI_GetPicturaErrorText(10), "Unknown error: 10");
  EXPECT_STREQ(QVI_GetPicturaErrorText(-1023), "Unknown error: -1023");
  // Unknown texts belong to the calling thread.
  std::string other;
  // The returned pointer is read again after another thread formats its own unknown number, and
  // must still hold this thread's text.
  const char* mine = QVI_GetPicturaErrorText(-1023);
  std::thread([&] { other = QVI_GetPicturaErrorText(12345); }).join();
  EXPECT_STREQ(mine, "Unknown error: -1023");
  EXPECT_EQ(other, "Unknown error: 12345");
}

}  // namespace
}  // namespace qv::test

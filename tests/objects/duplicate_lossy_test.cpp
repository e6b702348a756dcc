// Duplication's image size and lossy labels: which labels each destination
// syntax earns, and how they are written into groups 0028 and 0008.
#include <gtest/gtest.h>

#include <string>

#include "objects/duplicate_lossy.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

using qv::objects::getImageInfo;
using qv::objects::ImageInfo;
using qv::objects::lossyLabelsFor;

class DuplicateLossy : public qv::test::LibraryFixture {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  // Rebuilds id_ as an empty explicit little endian message and sets only the attributes given. A
  // negative number or a null string leaves that attribute out, which is how the failure rows drop
  // rows, columns, samples or photometric.
  int image(const char* photometric, int rows, int columns, int samples, int bits,
            const char* frames) {
    // Freeing the previous message first lets a test call image() once per row without leaking.
    if (id_ >= 0) QV_Free_Message(&id_);
    EXPECT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Message_Transfer_Syntax(id_, EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
    if (photometric != nullptr) QV_Set_Value(id_, 0x00280004, String, photometric);
    if (rows >= 0) QV_Set_Value(id_, 0x00280010, Int, &rows);
    if (columns >= 0) QV_Set_Value(id_, 0x00280011, Int, &columns);
    if (samples >= 0) QV_Set_Value(id_, 0x00280002, Int, &samples);
    if (bits >= 0) QV_Set_Value(id_, 0x00280100, Int, &bits);
    if (frames != nullptr) QV_Set_Value(id_, 0x00280008, String, frames);
    return id_;
  }
  // Returns value number `value` (counting from 1) of a tag as a string, or "<status>" when the
  // read does not complete normally, so a null or missing value compares as its status code.
  std::string text(uint32_t tag, int value = 1) {
    char buffer[128] = {};
    int status = QV_Get_Value_To_String(id_, tag, sizeof(buffer), buffer);
    // The walk goes on past a null value, so values after a null one stay reachable, as in the
    // fourth Image Type value below.
    for (int n = 1; n < value && (status == 1 || status == QV_NULL_VALUE); ++n) {
      status = QV_Get_Next_Value_To_String(id_, tag, sizeof(buffer), buffer);
    }
    return status == QV_NORMAL_COMPLETION ? buffer : "<" + std::to_string(status) + ">";
  }
  // -1 means no message is open; TearDown and image() free only a real id.
  int id_ = -1;
};

// Each row builds one image and checks getImageInfo's status and 64-bit size: rows × columns ×
// samples × bytes per sample × frames, e.g. 512 × 512 × 1 × 2 = 524288 for 16-bit grey.
TEST_F(DuplicateLossy, ImageInfoSizesInSixtyFourBits) {
  struct Case {
    const char* name;
    const char* photometric;
    int rows, columns, samples, bits;
    const char* frames;
    int status;
    uint64_t size;
  };
  // YBR_FULL_422 counts two samples per pixel although three are set (10 × 20 × 2 = 400), a frame
  // count of "0" counts as one frame (8 × 8 = 64), and 65535 × 65535 × 3 × 2 × 5 = 128845086750
  // would wrap in 32 bits. Bits allocated other than 8 or 16 fail, as do the rows missing an
  // attribute.
  const Case cases[] = {
      {"Grey", "MONOCHROME2", 512, 512, 1, 16, nullptr, 1, 512u * 512u * 2u},
      {"RgbFrames", "RGB", 10, 20, 3, 8, "4", 1, 10u * 20u * 3u * 4u},
      {"Ybr422CountsTwoSamples", "YBR_FULL_422", 10, 20, 3, 8, "1", 1, 10u * 20u * 2u},
      {"ZeroFramesCountsOne", "MONOCHROME2", 8, 8, 1, 8, "0", 1, 64},
      {"WouldWrapIn32Bits", "RGB", 65535, 65535, 3, 16, "5", 1,
       uint64_t{65535} * 65535 * 3 * 2 * 5},
      {"BitsNotEightOrSixteen", "MONOCHROME2", 8, 8, 1, 12, nullptr, QV_CALLBACK_CANNOT_COMPLY, 0},
      {"NoRows", "MONOCHROME2", -1, 8, 1, 8, nullptr, QV_CALLBACK_CANNOT_COMPLY, 0},
      {"NoColumns", "MONOCHROME2", 8, -1, 1, 8, nullptr, QV_CALLBACK_CANNOT_COMPLY, 0},
      {"NoPhotometric", nullptr, 8, 8, 1, 8, nullptr, QV_CALLBACK_CANNOT_COMPLY, 0},
      {"NoSamples", "MONOCHROME2", 8, 8, -1, 8, nullptr, QV_CALLBACK_CANNOT_COMPLY, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    image(row.photometric, row.rows, row.columns, row.samples, row.bits, row.frames);
    ImageInfo info;
    ASSERT_EQ(getImageInfo(id_, &info), row.status);
    // Rows that expect failure compare only the status.
    if (row.status != 1) continue;
    EXPECT_EQ(info.imageSize, row.size);
    // The syntax reported is the message's own, which image() set.
    EXPECT_EQ(info.syntax, EXPLICIT_LITTLE_ENDIAN);
  }
}

// The labels depend on two global settings, the compression library and the J2K-lossy flag, as
// well as on the syntax and photometric. Lossless rows expect no method, an empty description and
// a ratio of 1.
TEST_F(DuplicateLossy, LabelsFollowTheSyntaxAndTheLibrary) {
  struct Case {
    const char* name;
    int syntax;
    const char* photometric;
    const char* library;
    bool j2kLossy;
    bool lossy;
    const char* method;
    const char* newPhotometric;
    const char* description;
    double ratio;
  };
  // With PICTURA, JPEG 2000 stays reversible (YBR_RCT) unless the lossy flag is set; with ASTRA it
  // is lossy (YBR_ICT) with the flag off. RGB sent to baseline or extended JPEG becomes
  // YBR_FULL_422, while grey keeps its photometric (null).
  const Case cases[] = {
      {"BaselineGrey", JPEG_BASELINE, "MONOCHROME2", "PICTURA", false, true, "ISO_10918_1", nullptr,
       "JPEG Baseline (Process 1): Luminance Factor: 32, Chrominance Factor: 32", 2},
      {"ExtendedRgb", JPEG_EXTENDED_2_4, "RGB", "PICTURA", false, true, "ISO_10918_1",
       "YBR_FULL_422",
       "JPEG Extended (Process 2 & 4): Luminance Factor: 32, Chrominance Factor: 32", 2},
      {"J2kReversible", JPEG_2000, "RGB", "PICTURA", false, false, nullptr, "YBR_RCT", "", 1},
      {"J2kLosslessOnly", JPEG_2000_LOSSLESS_ONLY, "MONOCHROME2", "PICTURA", false, false, nullptr,
       nullptr, "", 1},
      {"J2kLossyByQuality", JPEG_2000, "RGB", "PICTURA", true, true, "ISO_15444_1", "YBR_ICT",
       "JPEG 2000 Lossy: Compression Quality parameter: 1", 2},
      {"J2kLibraryAlwaysLossy", JPEG_2000, "RGB", "ASTRA", false, true, "ISO_15444_1", "YBR_ICT",
       "JPEG 2000 Lossy: Compression Ratio:  2.00:1", 2},
      {"J2kLibraryConvertsRgbForJpeg", JPEG_BASELINE, "RGB", "ASTRA", false, true, "ISO_10918_1",
       "YBR_FULL_422", "JPEG Baseline (Process 1): Luminance Factor: 32, Chrominance Factor: 32",
       2},
      {"Rle", RLE, "RGB", "PICTURA", false, false, nullptr, nullptr, "", 1},
      {"JpegLsNearLossless", JPEG_LS_LOSSY, "RGB", "PICTURA", false, true, "ISO_14495_1", nullptr,
       "JPEG-LS Near-Lossless: Maximum Error (NEAR): 10", 2},
      {"JpegLsLossless", JPEG_LS_LOSSLESS, "RGB", "PICTURA", false, false, nullptr, nullptr, "", 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Both settings are set on every row because config values carry over from one row to the
    // next.
    ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, row.library), 1);
    ASSERT_EQ(QV_Set_Bool_Config_Value(COMPRESSION_WHEN_J2K_USE_LOSSY, row.j2kLossy ? 1 : 0), 1);
    // The sizes 1000 and 500 give the expected lossy ratio of 1000 / 500 = 2.
    const auto labels = lossyLabelsFor(row.syntax, row.photometric, 1000, 500);
    EXPECT_EQ(labels.lossy, row.lossy);
    EXPECT_STREQ(labels.method, row.method);
    EXPECT_STREQ(labels.photometric, row.newPhotometric);
    EXPECT_EQ(labels.description, row.description);
    EXPECT_DOUBLE_EQ(labels.ratio, row.ratio);
  }
}

TEST_F(DuplicateLossy, UpdateWritesTheLabels) {
  image("RGB", 8, 8, 3, 8, nullptr);
  // A four-valued Image Type with a null third value shows that the update replaces only the first
  // value with DERIVED and keeps the count, the null and the values after it.
  ASSERT_EQ(QV_Set_Value(id_, 0x00080008, String, "ORIGINAL"), 1);
  ASSERT_EQ(QV_Set_Next_Value(id_, 0x00080008, String, "PRIMARY"), 1);
  ASSERT_EQ(QV_Set_Next_Value_To_NULL(id_, 0x00080008), 1);
  ASSERT_EQ(QV_Set_Next_Value(id_, 0x00080008, String, "AXIAL"), 1);
  EXPECT_EQ(QVI_UpdateLossyAttributes(id_, 1, "ISO_10918_1", "JPEG Baseline", "YBR_FULL_422", 2.0f),
            1);
  EXPECT_EQ(text(0x00280004), "YBR_FULL_422");
  EXPECT_EQ(text(0x00282110), "01");
  EXPECT_EQ(text(0x00282114), "ISO_10918_1");
  EXPECT_EQ(text(0x00082111), "JPEG Baseline");
  // The ratio is written with two decimals in a five-character field.
  EXPECT_EQ(text(0x00282112), " 2.00");
  int count = 0;
  ASSERT_EQ(QV_Get_Value_Count(id_, 0x00080008, &count), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(text(0x00080008, 1), "DERIVED");
  EXPECT_EQ(text(0x00080008, 2), "PRIMARY");
  EXPECT_EQ(text(0x00080008, 3), "<" + std::to_string(QV_NULL_VALUE) + ">");
  EXPECT_EQ(text(0x00080008, 4), "AXIAL");

  // Not lossy: only the photometric changes.
  image("RGB", 8, 8, 3, 8, nullptr);
  // With the lossy flag 0 and no method or description, only the photometric is written.
  EXPECT_EQ(QVI_UpdateLossyAttributes(id_, 0, nullptr, nullptr, "YBR_RCT", 1.0f), 1);
  EXPECT_EQ(text(0x00280004), "YBR_RCT");
  int present = 0;
  // The lossy flag attribute is never created, so reading its count fails.
  EXPECT_NE(QV_Get_Value_Count(id_, 0x00282110, &present), 1);
}

}  // namespace

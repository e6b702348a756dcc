// The image attribute checks: one row per rule, correction and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compression/image_attributes.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "qv3msg.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"

namespace {

using qv::compression::ImageAttributes;

// Marks an Image field whose element is not set on the message at all.
constexpr int kAbsent = -999;

// Attributes of one test image; the defaults describe an 8 x 8, single-sample, 8-bit RLE
// MONOCHROME2 frame with no planar element.
struct Image {
  int syntax = RLE;
  const char* photometric = "MONOCHROME2";
  int bitsAllocated = 8;
  int bitsStored = 8;
  // kAbsent + 1 is a second sentinel: build writes bitsStored - 1 for it, while kAbsent leaves the
  // element out.
  int highBit = kAbsent + 1;  // bitsStored - 1 unless set
  int pixelRepresentation = 0;
  int samples = 1;
  int rows = 8;
  int columns = 8;
  int planar = kAbsent;
};

struct Case {
  const char* name;
  Image image;
  int status;
  const char* line;  // a logged line holds this ("" when nothing is logged)
  // Expected frame size in bytes, compared only when the row's status is 1.
  uint32_t frameSize = 0;
  int samples = 0;  // expected after correction (0: as given)
};

class ImageAttributeChecks : public qv::test::LibraryFixture {
 protected:
  // Log capture starts in every test so each rule's message can be searched for.
  void SetUp() override {
    LibraryFixture::SetUp();
    qv::test::LogCapture::start();
  }
  // Builds a message from the image's syntax and attributes plus a pixel data node of VR OB with
  // no value, so only the attributes decide the outcome.
  int build(const Image& image) {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Message_Transfer_Syntax(id, image.syntax), QV_NORMAL_COMPLETION);
    // Sets an integer element unless the field is kAbsent, which lets a row drop any one
    // attribute.
    auto set = [&](uint32_t tag, int value) {
      if (value != kAbsent) {
        EXPECT_EQ(QV_Set_Value(id, tag, Int, &value), QV_NORMAL_COMPLETION);
      }
    };
    EXPECT_EQ(QV_Set_Value(id, 0x00280004, String, image.photometric), QV_NORMAL_COMPLETION);
    set(0x00280002, image.samples);
    set(0x00280010, image.rows);
    set(0x00280011, image.columns);
    set(0x00280100, image.bitsAllocated);
    set(0x00280101, image.bitsStored);
    set(0x00280102, image.highBit == kAbsent + 1 ? image.bitsStored - 1 : image.highBit);
    set(0x00280103, image.pixelRepresentation);
    set(0x00280006, image.planar);
    TagObj* node = nullptr;
    EXPECT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id), 0x7FE00010, nullptr, &node),
              QV_NORMAL_COMPLETION);
    node->vr = OB;
    return id;
  }
  // True when any captured line contains text as a substring.
  static bool logged(const char* text) {
    for (const std::string& line : qv::test::LogCapture::messages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Applies changes by short key to a copy of image, the default RLE image unless one is passed;
// unknown keys are ignored and the photometric text cannot be changed here.
Image with(std::initializer_list<std::pair<const char*, int>> changes, Image image = {}) {
  for (const auto& [field, value] : changes) {
    const std::string f = field;
    if (f == "syntax") image.syntax = value;
    if (f == "ba") image.bitsAllocated = value;
    if (f == "bs") image.bitsStored = value;
    if (f == "hb") image.highBit = value;
    if (f == "pr") image.pixelRepresentation = value;
    if (f == "spp") image.samples = value;
    if (f == "rows") image.rows = value;
    if (f == "cols") image.columns = value;
    if (f == "planar") image.planar = value;
  }
  return image;
}
// A three-sample image with planar configuration 0 present, as colour rows need, before the
// changes are applied.
Image colour(const char* photometric, std::initializer_list<std::pair<const char*, int>> changes) {
  Image image;
  image.photometric = photometric;
  image.samples = 3;
  image.planar = 0;
  return with(changes, image);
}
// A single-sample image with only its photometric text replaced.
Image mono(const char* photometric, std::initializer_list<std::pair<const char*, int>> changes) {
  Image image;
  image.photometric = photometric;
  return with(changes, image);
}

// Frame size is rows x columns x samples x bytes per sample: rle_mono8 gives 8 x 8 x 1 x 1 = 64,
// m13 gives 64 x 5 = 320 for 40 bits, m5_extended_rgb gives 64 x 3 = 192, and ybr_422_frame_size
// gives 4 x 6 x 2 = 48 because YBR_FULL_422 holds two bytes per pixel rather than three; rows with
// status 1 and a line are corrections that log and carry on.
const Case kCases[] = {
    {"rle_mono8", with({}), 1, "", 64},
    {"stored_equals_allocated", with({{"ba", 16}, {"bs", 16}}), 1, "", 128},
    {"stored_above_allocated", with({{"syntax", 123}, {"ba", 12}, {"bs", 13}}), 4092,
     "should be greater than Bits Stored"},
    {"high_bit_logged", with({{"hb", 3}}), 1, "should be 1 less than Bits Stored", 64},
    {"m1", colour("YBR_FULL", {{"syntax", 106}}), 4092, "RGB or YBR_FULL_422 for"},
    {"m2", with({{"syntax", 106}, {"ba", 16}, {"bs", 8}}), 4092, "it should be 8 for"},
    {"m3", with({{"syntax", 106}, {"bs", 7}}), 4092, "Bits Stored (0028,0101) = 7; it should be 8"},
    {"m4_baseline_signed", with({{"syntax", 106}, {"pr", 1}}), 1,
     "Pixel Representation (0028,0103) = 1; it should be 0 for ", 64},
    {"m5_extended_rgb", colour("RGB", {{"syntax", 107}}), 1, "MONOCHROME1 or MONOCHROME2 for", 192},
    {"m5_extended_ybr_full", colour("YBR_FULL", {{"syntax", 107}}), 4092, "MONOCHROME1 or"},
    {"m6", with({{"syntax", 107}, {"ba", 12}}), 4092, "it should be 8 or 16 for"},
    {"m7", with({{"syntax", 107}, {"bs", 7}}), 4092, "it should be 8 or 12 for"},
    {"m8_lossless_palette", mono("PALETTE COLOR", {{"syntax", 123}, {"pr", 1}}), 1,
     "it should be 0 for", 64},
    {"m9_rle_rgb", colour("RGB", {{"pr", 2}}), 1, "it should be 0 or 1 for", 192},
    {"m10_lossless", colour("YBR_FULL_422", {{"syntax", 123}}), 4092,
     "PALETTE COLOR or YBR_FULL for"},
    {"m10_jpegls_ybr_full", colour("YBR_FULL", {{"syntax", 126}}), 4092,
     "PALETTE COLOR or YBR_FULL for"},
    {"m11", with({{"syntax", 123}, {"ba", 16}, {"bs", 0}, {"hb", 0}}), 4092,
     "between 1 and 16 for "},
    {"m12", with({{"syntax", 124}, {"ba", 12}, {"bs", 12}}), 4092, "8, 16, 24, 32 or 40"},
    {"m13_j2k_40_bits", with({{"syntax", 125}, {"ba", 40}, {"bs", 40}}), 1, "between 1 and 38",
     320},
    {"m14_rle_32_bits", with({{"ba", 32}, {"bs", 32}}), 4092, "it should be 8 or 16 for"},
    {"m14_j2k_palette", mono("PALETTE COLOR", {{"syntax", 124}, {"ba", 32}, {"bs", 16}}), 4092,
     "it should be 8 or 16 for"},
    {"m15", with({{"bs", 0}, {"hb", 0}}), 1, "between 1 and 16 for", 64},
    {"m16", colour("YBR_ICT", {{"syntax", 124}}), 4092, "YBR_RCT or YBR_FULL for"},
    {"m17", mono("PALETTE COLOR", {{"syntax", 125}}), 4092, "YBR_ICT or YBR_FULL for"},
    {"m18", with({{"syntax", 126}, {"bs", 1}}), 1, "between 2 and 16 for", 64},
    {"m19_jpegls_other", colour("YBR_PARTIAL_420", {{"syntax", 126}, {"ba", 16}}), 4092,
     "it should be 8 for"},
    {"m19_rle_ybr_full", colour("YBR_FULL", {{"ba", 16}, {"bs", 16}}), 4092, "it should be 8 for"},
    {"m20", colour("YBR_PARTIAL_420", {{"syntax", 127}, {"bs", 1}}), 1, "between 2 and 8", 192},
    {"m21", colour("YBR_FULL", {{"bs", 0}, {"hb", 0}}), 1, "between 1 and 8 for", 192},
    {"m22", colour("YBR_FULL_422", {}), 4092, "PALETTE COLOR, or YBR_FULL for"},
    {"jpegls_near_palette_is_other", mono("PALETTE COLOR", {{"syntax", 127}}), 1, "", 64},
    {"deflated_cannot_be_handled", with({{"syntax", 104}}), 4092, "cannot be handled"},
    {"mono_with_three_samples", with({{"spp", 3}, {"planar", 0}}), 1, "it should be 1 for", 64, 1},
    {"rgb_with_one_sample", colour("RGB", {{"spp", 1}}), 4092, "it should be 3 for"},
    {"planar_with_one_sample", with({{"planar", 0}}), 1, "must not contain Planar", 64},
    {"ybr_422_frame_size", colour("YBR_FULL_422", {{"syntax", 106}, {"rows", 4}, {"cols", 6}}), 1,
     "", 48},
    {"colour_needs_planar", colour("RGB", {{"planar", kAbsent}}), 4076,
     "must contain Planar Configuration"},
    {"missing_rows", with({{"rows", kAbsent}}), 4076, "must contain Rows"},
    {"missing_high_bit", with({{"hb", kAbsent}}), 4076, "must contain High Bit"},
    {"rows_zero", with({{"rows", 0}}), 4092, "cannot be compressed"},
    {"columns_zero", with({{"cols", 0}}), 4092, "cannot be compressed"},
    {"samples_zero", colour("YBR_PARTIAL_420", {{"syntax", 126}, {"spp", 0}}), 4092,
     "cannot be compressed"},
    {"frame_above_32_bits",
     colour("RGB", {{"rows", 65535}, {"cols", 65535}, {"ba", 16}, {"bs", 16}}), 4092,
     "larger than the codecs"},
};

TEST_F(ImageAttributeChecks, EveryRuleAsARow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int id = build(c.image);
    // Clearing after build keeps the setters' log lines out, so an empty expected line means
    // getImageAttributes logged nothing.
    qv::test::LogCapture::clear();
    ImageAttributes out;
    EXPECT_EQ(qv::compression::getImageAttributes(id, out), c.status);
    if (c.line[0] != '\0') {
      EXPECT_TRUE(logged(c.line)) << c.line;
    } else {
      EXPECT_TRUE(qv::test::LogCapture::messages().empty());
    }
    if (c.status == 1) {
      EXPECT_EQ(out.frameSize, c.frameSize);
      // A row's samples value names the corrected count, as when three samples on MONOCHROME2
      // become 1; otherwise the given count must come back.
      EXPECT_EQ(out.samplesPerPixel, c.samples != 0 ? c.samples : c.image.samples);
      // With one sample the planar configuration must read 0, even where the image had set a
      // planar element.
      if (c.image.samples == 1 || c.samples == 1) {
        EXPECT_EQ(out.planarConfiguration, 0);
      }
    }
    QV_Free_Message(&id);
  }
}

// With the header query on, rows and columns may be replaced from the header the reader left on
// the pixel data node.
TEST_F(ImageAttributeChecks, HeaderCorrectionTakesOnlyUsableSizes) {
  ASSERT_EQ(QV_Set_Bool_Config_Value(COMPRESSION_USE_HEADER_QUERY, 1), QV_NORMAL_COMPLETION);
  int id = build(mono("MONOCHROME2", {{"syntax", 125}}));
  TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), 0x7FE00010);
  // Two 32-bit values in the reader buffer, columns first and then rows, as the correction reads
  // them.
  auto* header = static_cast<uint32_t*>(QVI_Malloc(8));
  header[0] = 70000;  // columns: not a usable value
  header[1] = 5;      // rows
  node->readerBuffer = reinterpret_cast<unsigned char*>(header);
  node->readerBufferLength = 8;
  ImageAttributes out;
  // Columns of 70000 are passed over while rows of 5 are taken, so the frame is 5 x 8 x 1 byte =
  // 40 and the Rows difference is logged.
  EXPECT_EQ(qv::compression::getImageAttributes(id, out), 1);
  EXPECT_EQ(out.rows, 5);
  EXPECT_EQ(out.columns, 8);
  EXPECT_EQ(out.frameSize, 40u);
  EXPECT_TRUE(logged("Value of Rows (0028,0010) attribute [8] differs"));
  // RLE is never corrected.
  ASSERT_EQ(QV_Set_Message_Transfer_Syntax(id, RLE), QV_NORMAL_COMPLETION);
  // The same header under RLE leaves rows at the attribute's 8.
  EXPECT_EQ(qv::compression::getImageAttributes(id, out), 1);
  EXPECT_EQ(out.rows, 8);
  QV_Free_Message(&id);
  // The option is turned off again so later tests run without it.
  QV_Set_Bool_Config_Value(COMPRESSION_USE_HEADER_QUERY, 0);
}

// Transfer syntax lifecycle: unset on open, an unknown number refused, set then reset to unset,
// and every call on a freed id answering QV_INVALID_MESSAGE_ID.
TEST_F(ImageAttributeChecks, MessageTransferSyntax) {
  int id = -1, syntax = 0;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  // A copy of the id, so the calls after freeing use the number the message had.
  const int freedId = id;
  EXPECT_EQ(QV_Get_Message_Transfer_Syntax(id, &syntax), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(QV_Get_Message_Transfer_Syntax(id, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Set_Message_Transfer_Syntax(id, 99), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(QV_Set_Message_Transfer_Syntax(id, RLE), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Message_Transfer_Syntax(id, &syntax), QV_NORMAL_COMPLETION);
  EXPECT_EQ(syntax, RLE);
  EXPECT_EQ(QV_Reset_Message_Transfer_Syntax(id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Message_Transfer_Syntax(id, &syntax), QV_INVALID_TRANSFER_SYNTAX);
  QV_Free_Message(&id);
  EXPECT_EQ(QV_Set_Message_Transfer_Syntax(freedId, RLE), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Get_Message_Transfer_Syntax(freedId, &syntax), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Reset_Message_Transfer_Syntax(freedId), QV_INVALID_MESSAGE_ID);
}

// With no codec library built in, both standard callbacks answer QV_FUNCTION_UNAVAILABLE under
// each library name, including the lower-case one the config accepts.
TEST_F(ImageAttributeChecks, StandardCodecsAnswerUnavailableWithoutTheirLibrary) {
  void* context = nullptr;
  uint32_t length = 0;
  void* output = nullptr;
  for (const char* library : {"PICTURA", "ASTRA", "astra"}) {
    ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, library),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Standard_Compressor(0, &context, 0, nullptr, &length, &output, 1, 1, 0),
              QV_FUNCTION_UNAVAILABLE);
    EXPECT_EQ(QV_Standard_Decompressor(0, &context, 0, nullptr, &length, &output, 1, 1, 0),
              QV_FUNCTION_UNAVAILABLE);
  }
}

}  // namespace

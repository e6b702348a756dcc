// Encapsulated pixel data is never written under a native transfer syntax:
// the write is refused with QV_DECOMPRESSOR_REQUIRED and an error line,
// whether the data lies at the top level or in an item (an icon), in a
// file or a plain stream; written in an encapsulated syntax it goes out as
// it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::itemHeader;
using qv::test::sequenceEnd;
using qv::test::text;

constexpr const char* kRleUid = "1.2.840.10008.1.2.5";

Bytes fragments() {
  const Bytes fragment = text("RLE!");
  return cat({itemHeader(0), itemHeader(4), fragment, sequenceEnd()});
}

// Encapsulated pixel data at the top level, or in an item of the icon
// image sequence.
Bytes encapsulatedDataSet(bool inIcon) {
  const Bytes pixels = explicitElement(0x7FE00010, "OB", fragments(), 0xFFFFFFFF);
  if (!inIcon) return pixels;
  const Bytes item = cat({itemHeader(0xFFFFFFFF), pixels, qv::test::itemEnd()});
  return explicitElement(0x00880200, "SQ", cat({item, sequenceEnd()}), 0xFFFFFFFF);
}

class EncapsulatedInNative : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "ENCAPNATIVE"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  int app_ = -1;
};

TEST_F(EncapsulatedInNative, WritesAreRefused) {
  for (bool inIcon : {false, true}) {
    SCOPED_TRACE(inIcon ? "icon" : "top level");
    int id = -1;
    ASSERT_EQ(qv::test::openFileBytes(
                  app_, qv::test::partTenFile(kRleUid, encapsulatedDataSet(inIcon)), &id),
              QV_NORMAL_COMPLETION);
    // In its own syntax it goes out as it came.
    int status = 0;
    Bytes written = qv::test::writeFileBytes(id, 0, &status);
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    const Bytes items = fragments();
    EXPECT_NE(std::search(written.begin(), written.end(), items.begin(), items.end()),
              written.end());
    for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                       DEFLATED_EXPLICIT_LITTLE_ENDIAN}) {
      SCOPED_TRACE(syntax);
      char uid[65] = {};
      ASSERT_EQ(QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid)), QV_NORMAL_COMPLETION);
      ASSERT_EQ(QV_Set_Value_From_String(id, 0x00020010, uid), QV_NORMAL_COMPLETION);
      qv::test::LogCapture log;
      written = qv::test::writeFileBytes(id, 0, &status);
      EXPECT_EQ(status, QV_DECOMPRESSOR_REQUIRED);
      EXPECT_TRUE(log.contains(
          "Tag (7FE0,0010) Encapsulated pixel data cannot be written in a native transfer syntax"))
          << log.all();
      qv::test::encode(id, syntax, &status, 0x00080000);
      EXPECT_EQ(status, QV_DECOMPRESSOR_REQUIRED);
      uint32_t length = 0;
      EXPECT_EQ(QV_Get_Stream_Length(id, 0x00080000, 0xFFFFFFFF, &length, syntax),
                QV_DECOMPRESSOR_REQUIRED);
    }
    QV_Free_File(&id);
  }
}

}  // namespace

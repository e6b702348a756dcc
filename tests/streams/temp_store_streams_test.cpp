// Values kept in the temporary-file store go out as those kept in memory,
// and values read from a stream into an object that keeps large values in
// files come back the same.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::core::StringSetting;
using qv::test::Bytes;

class TempStoreStreams : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    QVI_SetStringParameter(qv::core::activeConfig(), TEMP_FILE_DIRECTORY, folder_.path().c_str());
    qv::test::setInt(qv::core::IntSetting::LARGE_DATA_SIZE, 200);
  }
  static void useFiles(bool files) {
    QVI_SetStringParameter(qv::core::activeConfig(), LARGE_DATA_STORE, files ? "FILE" : "MEM");
  }
  // The same values, set through the exports.
  static int build() {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    Bytes pixels(1000);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3);
    const std::string comment(301, 'c');
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100010, "Doe^John"), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00204000, comment.c_str()), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(),
                                       static_cast<uint32_t>(pixels.size())),
              QV_NORMAL_COMPLETION);
    return id;
  }
  qv::test::TempFolder folder_;
};

TEST_F(TempStoreStreams, FileStoredValuesEncodeAsMemoryOnes) {
  useFiles(false);
  int memory = build();
  useFiles(true);
  int files = build();
  ASSERT_EQ(QVI_FindAttribute(QVI_FindMsgObj(files), 0x7FE00010)->storage, kStoredInTempFile);
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
    int status = 0;
    const Bytes expected = qv::test::encode(memory, syntax);
    EXPECT_EQ(qv::test::encode(files, syntax, &status), expected) << syntax;
    EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    uint32_t length = 0;
    EXPECT_EQ(QV_Get_Stream_Length(files, 0, 0xFFFFFFFF, &length, syntax), QV_NORMAL_COMPLETION);
    EXPECT_EQ(length, expected.size());
    // Read back into an object that keeps large values in files.
    int id = -1;
    ASSERT_EQ(qv::test::decode(expected, syntax, &id, nullptr, {64}), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id), 0x7FE00010)->storage, kStoredInTempFile);
    EXPECT_EQ(qv::test::encode(id, syntax), expected) << syntax;
    QV_Free_Message(&id);
  }
  QV_Free_Message(&memory);
  QV_Free_Message(&files);
}

}  // namespace

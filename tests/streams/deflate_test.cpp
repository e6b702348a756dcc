// The deflated syntax: where compression starts, what the compressed bytes
// inflate to, even lengths, flushes with and without DEFLATE_ALLOW_FLUSH,
// a repeated flush with nothing new, large values through the deflater, and
// zlib opened on first use.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/output_layer.h"
#include "streams/stream_test_support.h"
#include "streams/streams.h"
#include "streams/zlib_library.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
using qv::test::ObjectBuilder;
using qv::test::Recording;

class Deflate : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    ObjectBuilder b(id_);
    b.numbers<uint32_t>(0x00000000, UL, {0});
    b.numbers<uint16_t>(0x00000100, US, {0x0001});
    b.text(0x00080060, CS, {"CT"});
    b.text(0x00100010, PN, {"Doe^John"});
    const int item = b.item(0x00081115);
    ObjectBuilder(item).text(0x00081150, UI, {"1.2.840.10008.5.1.4.1.1.2"});
    b.text(0x00204000, LT, {"a comment that repeats, a comment that repeats"});
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int id_ = -1;
};

// Checks a deflated run against the explicit VR little endian encoding of
// the same range: `plainBytes` plain bytes, then raw deflate of the rest,
// even in total, with at most one pad byte after the compressed stream.
void expectDeflatedForm(const Bytes& deflated, const Bytes& explicitLittle,
                        std::size_t plainBytes) {
  ASSERT_GE(deflated.size(), plainBytes);
  EXPECT_EQ(deflated.size() % 2, 0u);
  EXPECT_TRUE(
      std::equal(explicitLittle.begin(), explicitLittle.begin() + plainBytes, deflated.begin()));
  Bytes inflated;
  std::size_t trailing = 0;
  ASSERT_TRUE(qv::test::inflateRaw(Bytes(deflated.begin() + plainBytes, deflated.end()), &inflated,
                                   &trailing));
  EXPECT_LE(trailing, 1u);
  EXPECT_EQ(inflated, Bytes(explicitLittle.begin() + plainBytes, explicitLittle.end()));
}

TEST_F(Deflate, CommandGroupPlainDataSetCompressed) {
  const Bytes little = qv::test::encode(id_, EXPLICIT_LITTLE_ENDIAN);
  int status = 0;
  const Bytes deflated = qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  expectDeflatedForm(deflated, little, 12 + 10);  // (0000,0000) and (0000,0100)
}

TEST_F(Deflate, DataSetRunCompressedFromTheFirstByte) {
  const Bytes little = qv::test::encode(id_, EXPLICIT_LITTLE_ENDIAN, nullptr, 0x00080000);
  Recording r;
  int status = 0;
  qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status, 0x00080000, 0xFFFFFFFF, &r);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  expectDeflatedForm(r.bytes, little, 0);
  for (std::size_t i = 0; i + 1 < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i].length % 2, 0u);
  EXPECT_EQ(r.blocks.back().last, 1);
}

TEST_F(Deflate, WithoutIntermediateFlushes) {
  qv::test::setBool(BoolSetting::DEFLATE_ALLOW_FLUSH, false);
  const Bytes little = qv::test::encode(id_, EXPLICIT_LITTLE_ENDIAN);
  Recording r;
  int status = 0;
  qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status, 0, 0xFFFFFFFF, &r);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  expectDeflatedForm(r.bytes, little, 22);
}

// Every length of compressed stream comes out even: odd streams get a pad
// byte.  Values of different lengths give both parities.
TEST_F(Deflate, OddCompressedStreamsArePadded) {
  std::mt19937 random(7);
  int oddStreams = 0;
  for (int size = 2; size < 200; size += 2) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    Bytes value(static_cast<std::size_t>(size));
    for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
    ObjectBuilder(id).bytes(0x00091010, OB, value);
    const Bytes little = qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN);
    const Bytes deflated = qv::test::encode(id, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
    expectDeflatedForm(deflated, little, 0);
    Bytes inflated;
    std::size_t trailing = 0;
    qv::test::inflateRaw(deflated, &inflated, &trailing);
    if (trailing == 1) {
      ++oddStreams;
      EXPECT_EQ(deflated.back(), 0);
    }
    QV_Free_Message(&id);
  }
  EXPECT_GT(oddStreams, 0);
}

// A large value goes through the deflater in pieces of the output area:
// blocks stay bounded and the whole inflates back.
TEST_F(Deflate, LargeValueThroughBoundedBlocks) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  Bytes value(4 << 20);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < value.size(); i += 4) {
    const uint32_t word = random();
    std::memcpy(&value[i], &word, 4);
  }
  ObjectBuilder(id).bytes(0x7FE00010, OW, value);
  const Bytes little = qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN);
  Recording r;
  qv::test::encode(id, DEFLATED_EXPLICIT_LITTLE_ENDIAN, nullptr, 0, 0xFFFFFFFF, &r);
  expectDeflatedForm(r.bytes, little, 0);
  const uint32_t bound =
      static_cast<uint32_t>(qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE)) + 2;
  for (const qv::test::Block& block : r.blocks) EXPECT_LE(block.length, bound);
  QV_Free_Message(&id);
}

// zlib answers a second sync flush without new input with Z_BUF_ERROR:
// that is no output, not a failure.
TEST_F(Deflate, RepeatedFlushWithoutInputGivesNoOutput) {
  qv::streams::WriteRun run;
  ASSERT_EQ(run.setSyntax(DEFLATED_EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
  ASSERT_EQ(run.allocateBuffer(0), QV_NORMAL_COMPLETION);
  Recording r;
  run.context.messageWrite = qv::test::recordMessage;
  run.context.userInfo = &r;
  const char data[] = "abcdefgh";
  ASSERT_EQ(QVI_deflate(&run.context, data, 8, 0, 0, 1), QV_NORMAL_COMPLETION);
  const std::size_t calls = r.blocks.size();
  ASSERT_EQ(QVI_deflate(&run.context, nullptr, 0, 0, 0, 1), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_deflate(&run.context, nullptr, 0, 0, 0, 1), QV_NORMAL_COMPLETION);
  EXPECT_LE(r.blocks.size(), calls + 1);  // at most the byte held back
  ASSERT_EQ(QVI_deflate(&run.context, nullptr, 0, 1, 0, 1), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_deflate(&run.context, nullptr, 0, 0, 1, 0), QV_NORMAL_COMPLETION);
  Bytes inflated;
  ASSERT_TRUE(qv::test::inflateRaw(r.bytes, &inflated));
  EXPECT_EQ(inflated, Bytes(data, data + 8));
}

// zlib is opened by the first deflate or inflate: when it cannot be, both
// fail with QV_ZLIB_ERROR and the line that names the file, and work again
// once it can.
TEST_F(Deflate, WithoutZlibBothWaysFailWithZlibError) {
  constexpr const char* kMissing = "libqv3-no-such-zlib.so.1";
  const Bytes little = qv::test::encode(id_, EXPLICIT_LITTLE_ENDIAN);
  const Bytes deflated = qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
  qv::streams::setZlibFileForTests(kMissing);
  qv::test::LogCapture log;
  int status = 0;
  qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_ZLIB_ERROR);
  int read = -1;
  EXPECT_EQ(qv::test::decode(deflated, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &read), QV_ZLIB_ERROR);
  QV_Free_Message(&read);
  EXPECT_TRUE(log.contains(std::string("Failed to load '") + kMissing + "' library")) << log.all();
  qv::streams::setZlibFileForTests(nullptr);
  EXPECT_EQ(qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status), deflated);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  ASSERT_EQ(qv::test::decode(deflated, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &read),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::encode(read, EXPLICIT_LITTLE_ENDIAN), little);
  QV_Free_Message(&read);
}

}  // namespace

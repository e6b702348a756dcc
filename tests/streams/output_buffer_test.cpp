// The encoder's output buffer seen from a recording write callback: even
// blocks with the odd byte held for the next one, blocks passed straight
// from the value's storage, the pending count of the PDV form, the final
// call, and a failing callback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/encoder_internal.h"
#include "streams/stream_test_support.h"
#include "streams/streams.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Block;
using qv::test::Bytes;
using qv::test::ObjectBuilder;
using qv::test::Recording;

class OutputBuffer : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    runHolder_ = std::make_unique<qv::streams::WriteRun>();
    ASSERT_EQ(runHolder_->setSyntax(EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
    ASSERT_EQ(runHolder_->allocateBuffer(64), QV_NORMAL_COMPLETION);
    runHolder_->context.messageWrite = qv::test::recordMessage;
    runHolder_->context.userInfo = &recording_;
  }
  void TearDown() override {
    runHolder_.reset();  // before the library releases its memory
    LibraryFixture::TearDown();
  }
  void buffer(const Bytes& bytes) {
    ASSERT_EQ(qv::streams::putBytes(&runHolder_->context, bytes.data(), bytes.size()),
              QV_NORMAL_COMPLETION);
  }
  static Bytes counting(std::size_t n, uint8_t from = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
  }
  std::vector<uint32_t> lengths() const {
    std::vector<uint32_t> out;
    for (const Block& b : recording_.blocks) out.push_back(b.length);
    return out;
  }
  std::unique_ptr<qv::streams::WriteRun> runHolder_;
  Recording recording_;
};

TEST_F(OutputBuffer, OddByteWaitsForTheNextBlock) {
  buffer(counting(27));
  ASSERT_EQ(QVI_FlushStreamBuffer(&runHolder_->context, nullptr, 0, 0, 0), QV_NORMAL_COMPLETION);
  ASSERT_EQ(lengths(), (std::vector<uint32_t>{26}));
  EXPECT_EQ(runHolder_->context.fill, 1u);
  EXPECT_EQ(runHolder_->context.outBuffer[0], 26);  // the 27th byte opens the next block
  buffer(counting(3, 27));
  ASSERT_EQ(runHolder_->finish(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(lengths(), (std::vector<uint32_t>{26, 4}));
  EXPECT_EQ(recording_.bytes, counting(30));
  EXPECT_EQ(recording_.blocks[0].first, 1);
  EXPECT_EQ(recording_.blocks[0].last, 0);
  EXPECT_EQ(recording_.blocks[1].first, 0);
  EXPECT_EQ(recording_.blocks[1].last, 1);
}

TEST_F(OutputBuffer, EmptyRunMakesOneFinalCall) {
  ASSERT_EQ(runHolder_->finish(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(recording_.blocks.size(), 1u);
  EXPECT_EQ(recording_.blocks[0].length, 0u);
  EXPECT_EQ(recording_.blocks[0].first, 1);
  EXPECT_EQ(recording_.blocks[0].last, 1);
}

TEST_F(OutputBuffer, ExtraBlockPassesStraightThroughOrCarriesTheHeldByte) {
  const Bytes extra = counting(5, 100);
  ASSERT_EQ(QVI_FlushStreamBuffer(&runHolder_->context, extra.data(), 5, 0, 0),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(recording_.blocks.size(), 1u);
  EXPECT_EQ(recording_.blocks[0].data, extra.data());  // the caller's memory, not a copy
  EXPECT_EQ(recording_.blocks[0].length, 5u);          // odd: not split

  buffer(counting(3));
  ASSERT_EQ(QVI_FlushStreamBuffer(&runHolder_->context, extra.data(), 5, 0, 0),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(lengths(), (std::vector<uint32_t>{5, 2, 6}));  // the held byte leads the extra block
  ASSERT_EQ(runHolder_->finish(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(recording_.bytes, (Bytes{100, 101, 102, 103, 104, 0, 1, 2, 100, 101, 102, 103, 104}));
  EXPECT_EQ(recording_.blocks.back().length, 0u);
  EXPECT_EQ(recording_.blocks.back().last, 1);
}

TEST_F(OutputBuffer, PdvFormIsToldWhatIsPending) {
  runHolder_->context.messageWrite = nullptr;
  runHolder_->context.pdvWrite = qv::test::recordPdv;
  buffer(counting(10));
  const Bytes extra = counting(300);
  ASSERT_EQ(QVI_FlushStreamBuffer(&runHolder_->context, extra.data(), 300, 700, 0),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(recording_.blocks.size(), 2u);
  EXPECT_EQ(recording_.blocks[0].length, 10u);
  EXPECT_EQ(recording_.blocks[0].pending, 1000u);  // the extra block and what follows it
  EXPECT_EQ(recording_.blocks[1].length, 300u);
  EXPECT_EQ(recording_.blocks[1].pending, 700u);
}

TEST_F(OutputBuffer, FailingCallbackStopsTheRun) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ObjectBuilder(id).bytes(0x00091010, OB, Bytes(100000, 7)).text(0x00100010, PN, {"AB"});
  Recording r;
  r.failAtCall = 0;
  EXPECT_EQ(
      QV_Message_To_Stream(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r, qv::test::recordMessage),
      QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(r.blocks.size(), 1u);
  QV_Free_Message(&id);
}

// An encoding run: small values gather in even blocks, a large value goes
// out as one block straight from its storage, its pad byte as a block of its
// own; only the final block carries the last flag.
TEST_F(OutputBuffer, EncoderBlocksHoldPassThroughAndPad) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ObjectBuilder b(id);
  b.text(0x00080060, CS, {"CT"});
  b.text(0x00100010, PN, {"Doe"});  // odd, padded in the buffer
  const Bytes large = counting(100001);
  b.bytes(0x7FE00010, OB, large);
  b.text(0x7FE10010, LO, {"tail"});
  Recording r;
  ASSERT_EQ(
      QV_Message_To_Stream(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r, qv::test::recordMessage),
      QV_NORMAL_COMPLETION);
  const ValueChunk* stored = QVI_FindAttribute(QVI_FindMsgObj(id), 0x7FE00010)->head;
  ASSERT_EQ(r.blocks.size(), 4u);
  EXPECT_EQ(r.blocks[0].length, 10u + 12u + 12u);  // CS, PN, OB header
  EXPECT_EQ(r.blocks[1].data, stored->data);       // passed through
  EXPECT_EQ(r.blocks[1].length, 100001u);
  EXPECT_EQ(r.blocks[2].length, 1u);  // the pad byte of the odd OB value
  EXPECT_EQ(r.blocks[3].length, 12u);
  for (std::size_t i = 0; i < r.blocks.size(); ++i) {
    EXPECT_EQ(r.blocks[i].first, i == 0 ? 1 : 0);
    EXPECT_EQ(r.blocks[i].last, i + 1 == r.blocks.size() ? 1 : 0);
  }
  const Bytes header = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xA2, 0x86, 0x01, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), r.bytes.begin() + 22));
  EXPECT_EQ(r.bytes[34 + 100001], 0);  // NUL pad
  QV_Free_Message(&id);
}

// Small blocks: with a buffer of 64 bytes, every block before the last is
// even, and the bytes are those of one run with a large buffer.
TEST_F(OutputBuffer, SmallBufferGivesEvenBlocks) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ObjectBuilder b(id);
  for (uint32_t element = 0x1001; element < 0x1040; ++element) {
    b.text(0x00090000 | element, LO, {element % 2 ? "odd" : "even"});
  }
  b.numbers<uint16_t>(0x00091100, US, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  const Bytes reference = qv::test::encode(id, EXPLICIT_BIG_ENDIAN);
  Recording r;
  runHolder_->context.userInfo = &r;
  ASSERT_EQ(runHolder_->setSyntax(EXPLICIT_BIG_ENDIAN), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_EncodeMessage(QVI_FindMsgObj(id), 0, 0xFFFFFFFF, &runHolder_->context),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(runHolder_->finish(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(r.bytes, reference);
  ASSERT_GT(r.blocks.size(), 10u);
  for (std::size_t i = 0; i + 1 < r.blocks.size(); ++i) {
    EXPECT_EQ(r.blocks[i].length % 2, 0u) << i;
    EXPECT_LE(r.blocks[i].length, 64u);
  }
  QV_Free_Message(&id);
}

}  // namespace

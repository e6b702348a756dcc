// Values held by an application callback: asked for their length, then read
// piece by piece; what arrives is checked against that length in every
// syntax, the deflated one included; swapped values survive odd pieces.  The
// callbacks are registered and attached through the exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Bytes;
using qv::test::ObjectBuilder;

// What the registered callback hands out for the attribute.
struct Source {
  // Status answered to the length request, letting a case make that request fail.
  int lengthStatus = QV_NORMAL_COMPLETION;
  // Length announced on QV_CALLBACK_GIVE_LENGTH.
  uint32_t length = 0;
  // Pieces handed out in order. next indexes the one to give, and calls counts data requests only.
  std::vector<Bytes> pieces;
  std::size_t next = 0;
  int calls = 0;
};

// Answers the length request with the announced length and status. A data request gets the next
// piece, and once the pieces run out it gets a zero-length piece marked last. Any other request is
// answered with normal completion and no output.
int valueCallback(int, uint32_t, void* user, int request, uint32_t* length, void** data, int first,
                  int* last) {
  auto* source = static_cast<Source*>(user);
  if (request == QV_CALLBACK_GIVE_LENGTH) {
    *length = source->length;
    return source->lengthStatus;
  }
  if (request != QV_CALLBACK_GIVE_DATA) return QV_NORMAL_COMPLETION;
  ++source->calls;
  // The first request of a value restarts the pieces, so encoding the same value again supplies
  // them from the start.
  if (first) source->next = 0;
  // Running out ends the value short, which is how the "Fewer" cases supply fewer bytes than
  // announced.
  if (source->next >= source->pieces.size()) {
    *length = 0;
    *data = nullptr;
    *last = 1;
    return QV_NORMAL_COMPLETION;
  }
  Bytes& piece = source->pieces[source->next++];
  *length = static_cast<uint32_t>(piece.size());
  *data = piece.data();
  *last = source->next == source->pieces.size() ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

class CallbackValues : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The callback covers tag 0x7FE00010, with source_ as its user data.
    ASSERT_EQ(QV_Register_Application(&app_, "STREAMS"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Register_Callback_Function(app_, 0x7FE00010, &source_, valueCallback),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    // The OW node gets no value of its own. The PN before it and the LO after it place the
    // callback value between ordinary elements.
    ObjectBuilder b(id_);
    b.text(0x00100010, PN, {"AB"});
    b.node(0x7FE00010, OW);
    b.text(0x7FE10010, LO, {"tail"});
    attach();
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  // Attaches the registration afresh: the attribute forgets its length.
  void attach() {
    ASSERT_EQ(QV_Set_Message_Callbacks(app_, id_), QV_NORMAL_COMPLETION);
    ASSERT_EQ(pixelData()->storage, kStoredByCallback);
  }
  // The pixel data attribute of the test message, looked up through the object table.
  TagObj* pixelData() { return QVI_FindAttribute(QVI_FindMsgObj(id_), 0x7FE00010); }
  int app_ = -1;
  int id_ = -1;
  Source source_;
};

struct SupplyCase {
  const char* name;
  int syntax;
  uint32_t announced;
  std::vector<std::size_t> pieceSizes;
  int expected;
};

TEST_F(CallbackValues, SuppliedBytesMustMatchTheAnnouncedLength) {
  // Announced 1000: {400, 600} matches; {400, 500} gives 900, too few; {400, 602} gives 1002, too
  // many. FewerBig supplies 4 of 8, MoreImplicit supplies 4 of 2, and EmptyValue announces 0 with
  // no pieces.
  const SupplyCase cases[] = {
      {"ExactLittle", EXPLICIT_LITTLE_ENDIAN, 1000, {400, 600}, QV_NORMAL_COMPLETION},
      {"FewerLittle", EXPLICIT_LITTLE_ENDIAN, 1000, {400, 500}, QV_TOO_FEW_VALUES},
      {"MoreLittle", EXPLICIT_LITTLE_ENDIAN, 1000, {400, 602}, QV_CALLBACK_CANNOT_COMPLY},
      {"ExactDeflated", DEFLATED_EXPLICIT_LITTLE_ENDIAN, 1000, {1000}, QV_NORMAL_COMPLETION},
      {"FewerDeflated", DEFLATED_EXPLICIT_LITTLE_ENDIAN, 1000, {998}, QV_TOO_FEW_VALUES},
      {"MoreDeflated",
       DEFLATED_EXPLICIT_LITTLE_ENDIAN,
       1000,
       {500, 500, 2},
       QV_CALLBACK_CANNOT_COMPLY},
      {"FewerBig", EXPLICIT_BIG_ENDIAN, 8, {2, 2}, QV_TOO_FEW_VALUES},
      {"MoreImplicit", IMPLICIT_LITTLE_ENDIAN, 2, {4}, QV_CALLBACK_CANNOT_COMPLY},
      {"EmptyValue", EXPLICIT_LITTLE_ENDIAN, 0, {}, QV_NORMAL_COMPLETION},
  };
  for (const SupplyCase& c : cases) {
    // Reattached for each case so the length recorded in the previous case is forgotten.
    attach();
    // Assigning in place keeps the address that was registered as the callback's user data.
    source_ = Source{};
    source_.length = c.announced;
    for (std::size_t size : c.pieceSizes) source_.pieces.push_back(Bytes(size, 0x5A));
    qv::test::Recording r;
    int status = 0;
    qv::test::encode(id_, c.syntax, &status, 0, 0xFFFFFFFF, &r);
    EXPECT_EQ(status, c.expected) << c.name;
    // On success the final recorded block must be marked last. The measured stream length must
    // equal the bytes written, a comparison skipped for the deflated syntax.
    if (c.expected == QV_NORMAL_COMPLETION) {
      ASSERT_FALSE(r.blocks.empty());
      EXPECT_EQ(r.blocks.back().last, 1) << c.name;
      uint32_t length = 0;
      ASSERT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, c.syntax), QV_NORMAL_COMPLETION);
      if (c.syntax != DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
        EXPECT_EQ(length, r.bytes.size()) << c.name;
      }
    } else {
      // On failure, no recorded block may be marked last.
      for (const qv::test::Block& block : r.blocks) EXPECT_EQ(block.last, 0) << c.name;
    }
  }
}

// OW pieces of odd length in big endian: elements that straddle pieces are
// still swapped whole.
TEST_F(CallbackValues, ShortSupplyIsLogged) {
  // 10 bytes are announced but only 6 are supplied, and 10 - 6 = 4 is the "still need 4 bytes" in
  // the expected log line.
  source_.length = 10;
  source_.pieces = {{1, 2, 3, 4, 5, 6}};
  qv::test::LogCapture log;
  int status = 0;
  qv::test::encode(id_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_TOO_FEW_VALUES);
  EXPECT_TRUE(
      log.contains("Tag (7FE0,0010) Registered Callback not supplying enough data, still "
                   "need 4 bytes. Error 4083"))
      << log.all();
}

TEST_F(CallbackValues, SwappedAcrossOddPieces) {
  source_.length = 10;
  // Pieces of 3, 5 and 2 bytes sum to the announced 10, so each of the first two pieces ends
  // inside a 16-bit element.
  source_.pieces = {{0x01, 0x02, 0x03}, {0x04, 0x05, 0x06, 0x07, 0x08}, {0x09, 0x0A}};
  int status = 0;
  const Bytes out = qv::test::encode(id_, EXPLICIT_BIG_ENDIAN, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  // The PN element is 8 header bytes plus "AB", 10 bytes in all. The OW header follows at 10 with
  // 12 bytes, so the value spans bytes 22 to 32.
  const Bytes value(out.begin() + 10 + 12, out.begin() + 10 + 12 + 10);
  // Each byte pair is reversed even across piece boundaries: 0x03 ends the first piece yet pairs
  // with 0x04 to give 04 03.
  EXPECT_EQ(value, (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09}));
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 22),
            (Bytes{0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 10}));
}

struct LengthCase {
  const char* name;
  int lengthStatus;
  uint32_t length;
  int syntax;
  int expected;
};

TEST_F(CallbackValues, UnusableLengths) {
  // The three cases are a failing length request, the odd length 11, and the undefined length in a
  // native syntax.
  const LengthCase cases[] = {
      {"CallbackFails", QV_CANNOT_COMPLY, 10, EXPLICIT_LITTLE_ENDIAN, QV_CALLBACK_CANNOT_COMPLY},
      {"OddLength", QV_NORMAL_COMPLETION, 11, EXPLICIT_LITTLE_ENDIAN, QV_CALLBACK_CANNOT_COMPLY},
      {"UndefinedInNativeSyntax", QV_NORMAL_COMPLETION, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN,
       QV_CALLBACK_CANNOT_COMPLY},
  };
  for (const LengthCase& c : cases) {
    attach();
    source_ = Source{};
    source_.lengthStatus = c.lengthStatus;
    source_.length = c.length;
    int status = 0;
    qv::test::encode(id_, c.syntax, &status);
    EXPECT_EQ(status, c.expected) << c.name;
    // Every unusable length is refused before any data request, so calls stays 0.
    EXPECT_EQ(source_.calls, 0) << c.name;
    uint32_t length = 0;
    // Measuring the stream fails with the same status as encoding it.
    EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, c.syntax), c.expected) << c.name;
  }
}

// Encapsulated pixel data of undefined length: the callback supplies the
// items and delimiter; nothing can be checked against a length.
TEST_F(CallbackValues, UndefinedLengthInEncapsulatedSyntax) {
  // With an undefined length nothing is compared against the announced value, so the supplied
  // pieces are written as they come.
  source_.length = 0xFFFFFFFF;
  source_.pieces = {{0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0},
                    {0xFE, 0xFF, 0x00, 0xE0, 2, 0, 0, 0, 0xAA, 0xBB},
                    {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}};
  int status = 0;
  const Bytes out = qv::test::encode(id_, RLE, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  // 10 bytes of PN, a 12-byte header, the 26 supplied bytes (8 + 10 + 8), then 12 bytes of LO
  // "tail" (8 header bytes plus 4).
  EXPECT_EQ(out.size(), 10u + 12 + 26 + 12);
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 22),
            (Bytes{0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A callback value inside an item whose length cannot be had: the item's
// length fails, and so does the run (not an empty sequence).
TEST_F(CallbackValues, ItemWhoseLengthFailsFailsTheRun) {
  int holder = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
  ObjectBuilder b(holder);
  const int item = b.item(0x00880200);
  ObjectBuilder(item).node(0x7FE00010, OB);
  ObjectBuilder(item).text(0x00280004, CS, {"MONOCHROME2"});
  // Callbacks are attached to the item, not to the holder, so the failing value sits inside a
  // sequence.
  ASSERT_EQ(QV_Set_Message_Callbacks(app_, item), QV_NORMAL_COMPLETION);
  // The length request fails, so neither the item's length nor its value can be had.
  source_.lengthStatus = QV_CANNOT_COMPLY;
  qv::test::Recording r;
  int status = 0;
  qv::test::encode(holder, EXPLICIT_LITTLE_ENDIAN, &status, 0, 0xFFFFFFFF, &r);
  EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);
  // The failure comes before any output, so not a single block is recorded.
  EXPECT_TRUE(r.blocks.empty());
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(holder, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_CALLBACK_CANNOT_COMPLY);
  // With undefined lengths the item is not measured, but its value still
  // cannot be had.
  qv::test::setBool(qv::core::BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, true);
  qv::test::encode(holder, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_CALLBACK_CANNOT_COMPLY);
  // Frees the holder message, which owns the nested item.
  QV_Free_Message(&holder);
}

}  // namespace

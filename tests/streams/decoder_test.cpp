// The decoder: round trips of the rich fixture in every syntax, independent
// of how the provider splits the input; element headers; the leniency
// settings; private blocks; sequences; values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "dictionary/message_object.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::implicitElement;
using qv::test::itemEnd;
using qv::test::itemHeader;
using qv::test::sequenceEnd;
using qv::test::text;
using qv::test::valueText;

class Decoder : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&fixture_), QV_NORMAL_COMPLETION);
    qv::test::buildFixture(fixture_, qv::test::richFixture());
  }
  void TearDown() override {
    QV_Free_Message(&fixture_);
    LibraryFixture::TearDown();
  }
  int fixture_ = -1;
};

const int kSyntaxes[] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                         IMPLICIT_BIG_ENDIAN, DEFLATED_EXPLICIT_LITTLE_ENDIAN};

// Encode, decode, encode again: the same bytes, in every syntax and both
// sequence forms.  (Deflated streams are compared before compression: where
// the encoder flushes depends on how the values are stored.)
TEST_F(Decoder, RoundTripsInEverySyntax) {
  for (bool undefined : {false, true}) {
    qv::test::setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
    for (int syntax : kSyntaxes) {
      const Bytes first = qv::test::encode(fixture_, syntax);
      int id = -1;
      uint32_t errorTag = 1;
      ASSERT_EQ(qv::test::decode(first, syntax, &id, &errorTag), QV_NORMAL_COMPLETION)
          << syntax << " error tag " << std::hex << errorTag;
      EXPECT_EQ(errorTag, 0u);
      const int compared =
          syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? EXPLICIT_LITTLE_ENDIAN : syntax;
      int status = 0;
      const Bytes second = qv::test::encode(id, compared, &status);
      EXPECT_EQ(status, QV_NORMAL_COMPLETION);
      EXPECT_EQ(second, qv::test::encode(fixture_, compared))
          << "syntax " << syntax << (undefined ? " undefined" : "");
      QV_Free_Message(&id);
    }
  }
}

// The provider's blocks do not matter: random even splits down to 2 bytes
// (headers and values straddle blocks), empty blocks, and for the deflated
// syntax odd splits too.
TEST_F(Decoder, ResultDoesNotDependOnBlocks) {
  std::mt19937 random(11);
  for (int syntax : kSyntaxes) {
    const Bytes stream = qv::test::encode(fixture_, syntax);
    const int compared =
        syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? EXPLICIT_LITTLE_ENDIAN : syntax;
    const Bytes reference = qv::test::encode(fixture_, compared);
    std::vector<std::vector<std::size_t>> plans = {{2}, {0, 2, 0, 4}, {6, 10, 2}};
    for (int round = 0; round < 8; ++round) {
      std::vector<std::size_t> splits;
      for (int i = 0; i < 40; ++i) {
        std::size_t n = 2 * (1 + random() % 24);
        if (syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) n = 1 + random() % 48;
        splits.push_back(n);
      }
      plans.push_back(splits);
    }
    for (const auto& splits : plans) {
      int id = -1;
      uint32_t errorTag = 0;
      ASSERT_EQ(qv::test::decode(stream, syntax, &id, &errorTag, splits), QV_NORMAL_COMPLETION)
          << syntax << " first split " << splits[0];
      EXPECT_EQ(qv::test::encode(id, compared), reference) << syntax;
      QV_Free_Message(&id);
    }
  }
}

TEST_F(Decoder, ProviderBlocks) {
  const Bytes stream = cat({explicitElement(0x00100010, "PN", text("Doe^John")),
                            explicitElement(0x00100020, "LO", text("12"))});
  // Empty blocks before the data, and a last flag on an empty block.
  qv::test::Provider provider;
  provider.data = &stream;
  provider.splits = {0, 0, 6, 0, 100};
  provider.lastOnEmptyBlock = true;
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  uint32_t errorTag = 0;
  EXPECT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                 qv::test::provide),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100020), "12");
  QV_Free_Message(&id);
  // An odd block outside the deflated syntax, unless ORLOP_OPEN_FILE.
  EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, {7}),
            QV_CALLBACK_DATA_SIZE_UNEVEN);
  QV_Free_Message(&id);
  qv::test::setBool(BoolSetting::ORLOP_OPEN_FILE, true);
  EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, {7}),
            QV_NORMAL_COMPLETION);
  QV_Free_Message(&id);
  // A failing provider.
  auto failing = [](int, void*, int, uint32_t*, void**, int*) { return 0; };
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(
      QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, nullptr, failing),
      QV_CALLBACK_CANNOT_COMPLY);
  // Refusals of the export.
  EXPECT_EQ(
      QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr, failing),
      QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, 99, &errorTag, nullptr, failing),
            QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(QV_Stream_To_Message(99999, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, nullptr,
                                 failing),
            QV_INVALID_MESSAGE_ID);
  QV_Free_Message(&id);
}

// Small streams and what they decode to (explicit VR little endian unless
// the case says otherwise).
struct StreamCase {
  const char* name;
  Bytes stream;
  int expected;
  uint32_t errorTag;
  uint32_t tag;            // an attribute to look at (0: none)
  std::string firstValue;  // its first value, "<absent>" when it must not exist
  int syntax = EXPLICIT_LITTLE_ENDIAN;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class DecoderStreams : public qv::test::LibraryFixture,
                       public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DecoderStreams, DecodeOrRefuse) {
  const StreamCase& c = GetParam();
  int id = -1;
  uint32_t errorTag = 0x12345678;
  EXPECT_EQ(qv::test::decode(c.stream, c.syntax, &id, &errorTag), c.expected);
  EXPECT_EQ(errorTag, c.errorTag) << std::hex << errorTag;
  if (c.tag != 0) {
    EXPECT_EQ(valueText(id, c.tag), c.firstValue);
  }
  QV_Free_Message(&id);
}

const Bytes kName = explicitElement(0x00100010, "PN", text("Doe^John"));

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderStreams,
    ::testing::Values(
        StreamCase{"Plain", kName, QV_NORMAL_COMPLETION, 0, 0x00100010, "Doe^John"},
        StreamCase{"UnknownVRLongForm",
                   cat({qv::test::tagBytes(0x00091001),
                        text("XY"),
                        {0, 0},
                        qv::test::u32le(2),
                        text("ab")}),
                   QV_NORMAL_COMPLETION, 0, 0, ""},
        StreamCase{"UKShortForm",
                   cat({qv::test::tagBytes(0x00100020), text("UK"), {2, 0}, text("12")}),
                   QV_NORMAL_COMPLETION, 0, 0x00100020, "12"},
        StreamCase{"ExplicitUNReadAsPN", explicitElement(0x00100010, "UN", text("Doe^Jane")),
                   QV_NORMAL_COMPLETION, 0, 0x00100010, "Doe^Jane"},
        StreamCase{"OutOfOrder",
                   cat({explicitElement(0x00100030, "DA", text("20240101")),
                        explicitElement(0x00100020, "LO", text("12"))}),
                   QV_OUT_OF_ORDER_TAG, 0x00100020, 0x00100020, "<absent>"},
        StreamCase{"EndInsideValue",
                   cat({kName, explicitElement(0x00100020, "LO", text("1234"))}).size() > 0
                       ? Bytes(kName.begin(), kName.end() - 2)
                       : Bytes{},
                   QV_UNEXPECTED_END_OF_DATA, 0x00100010, 0x00100010, "<none>"},
        StreamCase{"EndInsideHeader", Bytes(kName.begin(), kName.begin() + 6),
                   QV_UNEXPECTED_END_OF_DATA, 0, 0, ""},
        StreamCase{"SplitAtBackslashes", explicitElement(0x00080008, "CS", text("A\\B\\")),
                   QV_NORMAL_COMPLETION, 0, 0x00080008, "A"},
        StreamCase{"OneTrailingBlankGoes", explicitElement(0x00080060, "CS", text("ABC ")),
                   QV_NORMAL_COMPLETION, 0, 0x00080060, "ABC"},
        StreamCase{"BlanksOnlyStay", explicitElement(0x00080060, "CS", text("  ")),
                   QV_NORMAL_COMPLETION, 0, 0x00080060, "  "},
        StreamCase{"UINulPadGoes", explicitElement(0x0020000D, "UI", cat({text("1.2.3"), {0}})),
                   QV_NORMAL_COMPLETION, 0, 0x0020000D, "1.2.3"},
        StreamCase{"BinaryLengthNotWhole", explicitElement(0x00280030, "UL", {1, 2, 3, 4, 5, 6}),
                   QV_INVALID_LENGTH_FOR_VR, 0x00280030, 0, ""},
        StreamCase{"OddSwappedValue",
                   {0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 3, 1, 2, 3, 0},
                   QV_INVALID_LENGTH_FOR_VR,
                   0x7FE00010,
                   0,
                   "",
                   EXPLICIT_BIG_ENDIAN},
        StreamCase{"EmptyUndefinedSequence",
                   cat({explicitElement(0x00081115, "SQ", {}, 0xFFFFFFFF), sequenceEnd()}),
                   QV_NORMAL_COMPLETION, 0, 0x00081115, ""},
        StreamCase{"EmptyDefinedSequence", explicitElement(0x00081115, "SQ", {}),
                   QV_NORMAL_COMPLETION, 0, 0x00081115, ""},
        StreamCase{"DelimiterInDefinedSequence", explicitElement(0x00081115, "SQ", sequenceEnd()),
                   QV_INVALID_VALUE_FOR_VR, 0x00081115, 0, ""},
        StreamCase{"ItemLongerThanSequence",
                   explicitElement(0x00081115, "SQ", cat({itemHeader(100), kName})),
                   QV_INVALID_VALUE_FOR_VR, 0x00081115, 0, ""},
        StreamCase{"ElementRunsPastItsItem",
                   explicitElement(0x00081115, "SQ", cat({itemHeader(10), kName, kName})),
                   QV_INVALID_VALUE_FOR_VR, 0x00081115, 0, ""},
        StreamCase{
            "MissingItemDelimiter",
            cat({explicitElement(0x00081115, "SQ", {}, 0xFFFFFFFF), itemHeader(0xFFFFFFFF), kName}),
            QV_INVALID_VALUE_FOR_VR, 0x00081115, 0, ""},
        StreamCase{"ImplicitUndefinedUnknownIsSequence",
                   cat({implicitElement(0x00111010, {}, 0xFFFFFFFF), itemHeader(0xFFFFFFFF),
                        implicitElement(0x00100010, text("AB")), itemEnd(), sequenceEnd()}),
                   QV_NORMAL_COMPLETION, 0, 0, "", IMPLICIT_LITTLE_ENDIAN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

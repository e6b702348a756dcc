// The decoder: round trips of the rich fixture in every syntax, independent
// of how the provider splits the input; element headers; the leniency
// settings; private blocks; sequences; values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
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
// Pixel data of defined length has no place in an encapsulated syntax,
// whatever VR the stream gives it.
TEST_F(Decoder, DefinedLengthPixelDataIsRefusedInAnEncapsulatedSyntax) {
  for (const char* vr : {"OB", "OW", "UN", "UT", "US", "LO"}) {
    const Bytes stream = explicitElement(0x7FE00010, vr, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    int id = -1;
    EXPECT_EQ(qv::test::decode(stream, JPEG_BASELINE, &id), QV_INVALID_VALUE_FOR_VR) << vr;
    QV_Free_Message(&id);
    ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION) << vr;
    QV_Free_Message(&id);
  }
}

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

// A creator of the stream at (0029,0010) whose text the object already holds,
// unused, at (0029,0011): the stream's block goes to the object's.
TEST_F(Decoder, PrivateBlocksMapOntoTheObjectsBlocks) {
  const Bytes stream = cat({explicitElement(0x00290010, "LO", text("ACME")),
                            explicitElement(0x00291001, "LO", text("ab")),
                            explicitElement(0x00291002, "US", {7, 0})});
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  qv::test::ObjectBuilder(id).text(0x00290010, LO, {"OTHER"}).text(0x00290011, LO, {"ACME"});
  qv::test::Provider provider;
  provider.data = &stream;
  uint32_t errorTag = 0;
  ASSERT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                 qv::test::provide),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00291101), "ab");
  EXPECT_EQ(valueText(id, 0x00291001), "<absent>");
  EXPECT_EQ(valueText(id, 0x00290010), "OTHER");
  // Decoding the same stream again: the block now holds values, the
  // duplicate creator is ignored and so are its data elements.
  provider.at = 0;
  ASSERT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &provider,
                                 qv::test::provide),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00291101), "ab");
  QV_Free_Message(&id);
}

// Private data elements without a creator are kept under their own tags,
// as other readers keep them, with a warning, and written back; in
// implicit VR they are UN.
TEST_F(Decoder, PrivateDataWithoutCreator) {
  for (int syntax : {EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN}) {
    SCOPED_TRACE(syntax);
    const Bytes stream =
        syntax == EXPLICIT_LITTLE_ENDIAN
            ? cat({kName, explicitElement(0x00291001, "LO", text("ab")),
                   explicitElement(0x00291002, "US", {7, 0})})
            : cat({implicitElement(0x00100010, text("Doe^John")),
                   implicitElement(0x00291001, text("ab")), implicitElement(0x00291002, {7, 0})});
    qv::test::LogCapture log;
    int id = -1;
    ASSERT_EQ(qv::test::decode(stream, syntax, &id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(valueText(id, 0x00291001), "ab");
    EXPECT_EQ(valueText(id, 0x00100010), "Doe^John");
    EXPECT_TRUE(log.contains("Private Tag (0029,1001) has no Private Creator: kept as it stands"))
        << log.all();
    int vr = -1, count = 0;
    ASSERT_EQ(QV_Get_Attribute_Info(id, 0x00291002, &vr, &count), QV_NORMAL_COMPLETION);
    EXPECT_EQ(vr, syntax == EXPLICIT_LITTLE_ENDIAN ? US : UN);
    int written = 0;
    EXPECT_EQ(qv::test::encode(id, syntax, &written), stream);
    EXPECT_EQ(written, QV_NORMAL_COMPLETION);
    QV_Free_Message(&id);
  }
}

// Two creators of the same text in one stream keep their own blocks: the
// second block's elements do not overwrite the first's.
TEST_F(Decoder, SameCreatorTwiceKeepsBothBlocks) {
  const Bytes stream = cat({explicitElement(0x00290010, "LO", text("SAME")),
                            explicitElement(0x00290011, "LO", text("SAME")),
                            explicitElement(0x00291001, "LO", text("first ")),
                            explicitElement(0x00291101, "LO", text("second"))});
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00291001), "first");
  EXPECT_EQ(valueText(id, 0x00291101), "second");
  EXPECT_EQ(valueText(id, 0x00290011), "SAME");
  int written = 0;
  EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN, &written), stream);
  EXPECT_EQ(written, QV_NORMAL_COMPLETION);
  QV_Free_Message(&id);
}

TEST_F(Decoder, StopTagAndOffset) {
  const Bytes stream = cat({explicitElement(0x00080060, "CS", text("CT")), kName,
                            explicitElement(0x00100020, "LO", text("12"))});
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  qv::test::Provider provider;
  provider.data = &stream;
  uint32_t errorTag = 0, offset = 0;
  EXPECT_EQ(QV_Stream_To_Message_With_Offset(id, 0, 0x0008FFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag,
                                             &offset, &provider, qv::test::provide),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(offset, 10u);  // the header of (0010,0010)
  EXPECT_EQ(valueText(id, 0x00100010), "<absent>");
  EXPECT_EQ(QV_Stream_To_Message_With_Offset(id, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag,
                                             nullptr, &provider, qv::test::provide),
            QV_NULL_POINTER_PARAMETER);
  QV_Free_Message(&id);
  // A start tag: the elements below it are skipped.
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, {}, 0x00100020),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100010), "<absent>");
  EXPECT_EQ(valueText(id, 0x00100020), "12");
  QV_Free_Message(&id);
}

TEST_F(Decoder, TagFilterAndDuplicates) {
  const Bytes stream = cat({kName, explicitElement(0x00100020, "LO", text("12")),
                            explicitElement(0x00100020, "LO", text("34"))});
  qv::test::setBool(BoolSetting::ALLOW_OUT_OF_ORDER_TAGS, false);
  int id = -1;
  // A duplicate takes the new value.
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100020), "34");
  QV_Free_Message(&id);
  // DUP keeps the first; a tag item skips the element.
  ASSERT_EQ(QV_Set_String_Config_Value(DECODER_TAG_FILTER, "DUP00100020,00100010"),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100020), "12");
  EXPECT_EQ(valueText(id, 0x00100010), "<absent>");
  QV_Free_Message(&id);
}

TEST_F(Decoder, OutOfOrderTagsWhenAllowed) {
  const Bytes stream = cat({explicitElement(0x00100030, "DA", text("20240101")),
                            explicitElement(0x00100020, "LO", text("12"))});
  qv::test::setBool(BoolSetting::ALLOW_OUT_OF_ORDER_TAGS, true);
  int id = -1;
  EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100020), "12");
  QV_Free_Message(&id);
}

// A PN value under ISO 2022 IR 87: the byte 0x5C inside the two-byte run is
// no value separator.
TEST_F(Decoder, TextSplitHonoursCodeExtensions) {
  const Bytes name = {'Y',  'a',  '^',  'T', '=', 0x1B, '$', 'B',
                      0x3B, 0x5C, 0x1B, '(', 'B', 0x5C, 'X', 'Y'};
  const Bytes stream = cat({explicitElement(0x00080005, "CS", text("\\ISO 2022 IR 87 ")),
                            explicitElement(0x00100010, "PN", name)});
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(valueText(id, 0x00100010, 0), std::string(name.begin(), name.begin() + 13));
  EXPECT_EQ(valueText(id, 0x00100010, 1), "XY");
  QV_Free_Message(&id);
}

// Pixel data of 10 frames of 1 MB is kept in 10 chunks of one frame.
TEST_F(Decoder, FramesInChunksOfTheirOwn) {
  const uint32_t frame = 1 << 20;
  Bytes pixels(10 * frame);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  const Bytes stream = cat(
      {explicitElement(0x00280008, "IS", text("10")), explicitElement(0x7FE00010, "OW", pixels)});
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, nullptr, {65536}),
            QV_NORMAL_COMPLETION);
  TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(id), 0x7FE00010);
  int chunks = 0;
  Bytes joined;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next, ++chunks) {
    EXPECT_EQ(chunk->length, frame);
    joined.insert(joined.end(), chunk->data, chunk->data + chunk->length);
  }
  EXPECT_EQ(chunks, 10);
  EXPECT_EQ(joined, pixels);
  EXPECT_EQ(node->length, pixels.size());
  QV_Free_Message(&id);
}

// A value of undefined length in a native syntax is read with its items and
// delimiter as value bytes, and written undefined again.
TEST_F(Decoder, UndefinedLengthValueInNativeSyntax) {
  const Bytes items = cat({itemHeader(0), itemHeader(4), {1, 2, 3, 4}, sequenceEnd()});
  const Bytes stream = cat({explicitElement(0x00420011, "OB", {}, 0xFFFFFFFF), items});
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN), stream);
  QV_Free_Message(&id);
}

// A duplicate of a value of undefined length replaces it with its own
// length: the new value is written with a defined length.
TEST_F(Decoder, DuplicateReplacesUndefinedLength) {
  const Bytes items = cat({itemHeader(0), itemHeader(2), {1, 2}, sequenceEnd()});
  const Bytes replacement = explicitElement(0x00420011, "OB", {7, 8, 9, 10});
  const Bytes stream = cat({explicitElement(0x00420011, "OB", {}, 0xFFFFFFFF), items, replacement});
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN), replacement);
  QV_Free_Message(&id);
}

// The items of a sequence are opened as QV_Open_Item opens them: under the
// item name the message's template gives the sequence, with the item
// template's attributes, which the stream's values then fill; an attribute
// the template lacks cannot be set on them either.
TEST_F(Decoder, DecodedItemsAreOpenedAsQvOpenItemOpensThem) {
  // The library again, with the item the CT template names for (0008,1110).
  QV_Free_Message(&fixture_);
  QV_Library_Release();
  qv::test::CompiledConfig& config = qv::test::compiledConfiguration();
  config.addItem(563, "REF_SOP");
  config.refresh();
  const int started =
      QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr);
  config.removeItems();
  config.refresh();
  ASSERT_EQ(started, QV_NORMAL_COMPLETION);
  int message = -1;
  ASSERT_EQ(QV_Open_Message(&message, "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  const char* itemName =
      QVI_GetSequenceItemName(QVI_FindAttribute(QVI_FindMsgObj(message), 0x00081110));
  ASSERT_STREQ(itemName, "REF_SOP");
  const auto tagsOf = [](int id) {
    std::vector<uint32_t> tags;
    uint32_t tag = 0;
    int vr = 0;
    int count = 0;
    for (int status = QV_Get_First_Attribute(id, &tag, &vr, &count); status == QV_NORMAL_COMPLETION;
         status = QV_Get_Next_Attribute(id, &tag, &vr, &count)) {
      tags.push_back(tag);
    }
    return tags;
  };
  int opened = -1;
  ASSERT_EQ(QV_Open_Item(&opened, itemName), QV_NORMAL_COMPLETION);
  const std::vector<uint32_t> templateTags = tagsOf(opened);
  ASSERT_GT(templateTags.size(), 1u);

  // The stream's item holds the first attribute of the template only.
  const Bytes value = explicitElement(templateTags[0], "UI", text("1.2.3.45"));
  const Bytes stream = explicitElement(
      0x00081110, "SQ", cat({itemHeader(static_cast<uint32_t>(value.size())), value}));
  qv::test::Provider provider;
  provider.data = &stream;
  uint32_t errorTag = 0;
  ASSERT_EQ(QV_Stream_To_Message(message, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag,
                                 &provider, qv::test::provide),
            QV_NORMAL_COMPLETION);
  int item = -1;
  ASSERT_EQ(QV_Get_Value_To_Int(message, 0x00081110, &item), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(QVI_FindMsgObj(item)->name, itemName);
  EXPECT_EQ(tagsOf(item), templateTags);
  EXPECT_EQ(valueText(item, templateTags[0]), "1.2.3.45");
  EXPECT_EQ(QV_Set_Value_From_String(opened, 0x00100010, "Not^There"), QV_INVALID_TAG);
  EXPECT_EQ(QV_Set_Value_From_String(item, 0x00100010, "Not^There"), QV_INVALID_TAG);
  QV_Free_Item(&opened);
  QV_Free_Message(&message);
}

// A Specific Character Set the library cannot read (a term of 17 bytes,
// another it does not know) costs no value: every value of a text that
// follows is kept, as other readers keep them, and the stream comes back
// as it was (found by the stream decoder fuzz target).
TEST_F(Decoder, TextValuesSurviveCharacterSetsThatCannotBeRead) {
  qv::test::setBool(BoolSetting::REMOVE_SINGLE_TRAILING_SPACE, false);
  const Bytes stream =
      cat({explicitElement(0x00080005, "CS", text("LSO_IR 100\\LNISO 2022 IR 14 ")),
           explicitElement(0x0040A060, "LO", text("fre 100\\\x1b$B0008.5.1.4.1..\x08"))});
  ASSERT_EQ(stream.size(), 70u);
  int id = -1;
  ASSERT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id), QV_NORMAL_COMPLETION);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id, 0x0040A060, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(valueText(id, 0x0040A060, 1), "\x1b$B0008.5.1.4.1..\x08");
  EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN), stream);
  QV_Free_Message(&id);
}

// Items nested beyond the limit give an error, not a crash, and the status
// and log line name the limit (the data may be valid: the standard sets no
// depth), whether just past it or far beyond.
TEST_F(Decoder, DeepNestingIsRefused) {
  for (const int levels : {qv::dictionary::kMaximumNestingDepth + 23, 100000}) {
    SCOPED_TRACE(levels);
    Bytes stream;
    stream.reserve(levels * 20 + 16);
    for (int level = 0; level < levels; ++level) {
      const Bytes open =
          cat({explicitElement(0x0040A730, "SQ", {}, 0xFFFFFFFF), itemHeader(0xFFFFFFFF)});
      stream.insert(stream.end(), open.begin(), open.end());
    }
    qv::test::LogCapture log;
    int id = -1;
    uint32_t errorTag = 0;
    EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, &errorTag), QV_NOT_SUPPORTED);
    EXPECT_EQ(errorTag, 0x0040A730u);
    EXPECT_TRUE(
        log.contains("Tag (0040,A730) Items nested deeper than 128 levels, the deepest "
                     "the library reads, at byte offset"))
        << log.all();
    EXPECT_TRUE(log.contains("Error 4144 (Requested function is not supported)")) << log.all();
    QV_Free_Message(&id);
  }
}

// A deflated stream ends with the provider's data: after its end come at
// most one pad byte, or the gzip-style trailer some writers leave (CRC-32
// and inflated length, as in pydicom's image_dfl.dcm), and empty blocks.
// Other bytes, or a stream cut short inside the compressed data, fail.
TEST_F(Decoder, DeflatedStreamEnds) {
  // The data set alone: compressed from its first byte.
  const Bytes written =
      qv::test::encode(fixture_, DEFLATED_EXPLICIT_LITTLE_ENDIAN, nullptr, 0x00080000);
  const Bytes reference = qv::test::encode(fixture_, EXPLICIT_LITTLE_ENDIAN, nullptr, 0x00080000);
  Bytes inflated;
  std::size_t pad = 0;
  ASSERT_TRUE(qv::test::inflateRaw(written, &inflated, &pad));
  ASSERT_LE(pad, 1u);
  const Bytes compressed(written.begin(), written.end() - static_cast<std::ptrdiff_t>(pad));
  const auto withTail = [&](const Bytes& tail) { return cat({compressed, tail}); };
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reference.data(), static_cast<uInt>(reference.size())));
  const Bytes gzipTrailer =
      cat({qv::test::u32le(crc), qv::test::u32le(static_cast<uint32_t>(reference.size()))});
  const Bytes wrongLength =
      cat({qv::test::u32le(crc), qv::test::u32le(static_cast<uint32_t>(reference.size() + 2))});
  struct EndCase {
    const char* name;
    Bytes stream;
    std::vector<std::size_t> splits;
    bool emptyLastBlock;
    int expected;
  };
  const std::size_t size = compressed.size();
  const EndCase cases[] = {
      {"exact end", compressed, {}, false, QV_NORMAL_COMPLETION},
      {"empty last block", compressed, {size}, true, QV_NORMAL_COMPLETION},
      {"pad byte", withTail({0}), {}, false, QV_NORMAL_COMPLETION},
      {"pad byte in a block of its own", withTail({0}), {size, 1}, false, QV_NORMAL_COMPLETION},
      {"pad byte then an empty last block", withTail({0}), {size + 1}, true, QV_NORMAL_COMPLETION},
      {"gzip trailer", withTail(gzipTrailer), {size, 3}, false, QV_NORMAL_COMPLETION},
      {"trailer of another length", withTail(wrongLength), {}, false, QV_ZLIB_ERROR},
      {"two bytes after the end", withTail({0, 0}), {}, false, QV_ZLIB_ERROR},
      {"two bytes in blocks of their own", withTail({0, 0}), {size, 1}, false, QV_ZLIB_ERROR},
      {"an element after the end",
       withTail(explicitElement(0x00100020, "LO", text("ID"))),
       {},
       false,
       QV_ZLIB_ERROR},
      {"cut inside the compressed data",
       Bytes(compressed.begin(), compressed.end() - 4),
       {},
       false,
       QV_ZLIB_ERROR},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::Provider provider;
    provider.data = &c.stream;
    provider.splits = c.splits;
    provider.lastOnEmptyBlock = c.emptyLastBlock;
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    uint32_t errorTag = 0;
    EXPECT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &errorTag,
                                   &provider, qv::test::provide),
              c.expected);
    if (c.expected == QV_NORMAL_COMPLETION) {
      EXPECT_EQ(qv::test::encode(id, EXPLICIT_LITTLE_ENDIAN, nullptr, 0x00080000), reference);
    }
    QV_Free_Message(&id);
  }
}

// A value its VR's check refuses is kept under ALLOW_INVALID_VALUE_FOR_VR
// "Yes" (the default), refused with "No", and judged by VR name in a list.
TEST_F(Decoder, InvalidValuesAndTheirSetting) {
  const Bytes stream = cat({explicitElement(0x00100030, "DA", text("20241399")),
                            explicitElement(0x00100040, "CS", text("F "))});
  struct Judgement {
    const char* setting;
    int expected;
  };
  for (const Judgement& j :
       {Judgement{"Yes", QV_NORMAL_COMPLETION}, Judgement{"No", QV_INVALID_VALUE_FOR_VR},
        Judgement{"CS, DA", QV_NORMAL_COMPLETION}, Judgement{"CS/PN", QV_INVALID_VALUE_FOR_VR}}) {
    ASSERT_EQ(QV_Set_String_Config_Value(ALLOW_INVALID_VALUE_FOR_VR, j.setting),
              QV_NORMAL_COMPLETION);
    int id = -1;
    uint32_t errorTag = 0;
    EXPECT_EQ(qv::test::decode(stream, EXPLICIT_LITTLE_ENDIAN, &id, &errorTag), j.expected)
        << j.setting;
    if (j.expected == QV_NORMAL_COMPLETION) {
      EXPECT_EQ(valueText(id, 0x00100030), "20241399");  // kept although refused by the check
    } else {
      EXPECT_EQ(errorTag, 0x00100030u);
    }
    QV_Free_Message(&id);
  }
}

// Text values as the decoder stores them: each value of the element (its
// count and texts; a NULL value as its status 4072), under
// REMOVE_PADDING_CHARS off and on, for the VRs that keep leading blanks and
// those that hold one value, values cut at a NUL, empty values, a duplicate
// replacing the first element's values, and a value large enough for the
// temporary files.
TEST_F(Decoder, TextValuesAsStored) {
  struct TextCase {
    const char* name;
    uint32_t tag;
    const char* vr;
    std::string bytes;
    bool removePadding;
    std::vector<std::string> values;
    int status = QV_NORMAL_COMPLETION;
  };
  const std::string big(70000, 'x');
  const TextCase cases[] = {
      {"several values", 0x00080008, "CS", "A\\B\\C ", false, {"A", "B", "C"}},
      {"empty values", 0x00080008, "CS", "\\A\\\\", false, {"<4072>", "A", "<4072>", "<4072>"}},
      {"cut at a NUL", 0x00100020, "LO", std::string("12\0\\34", 6), false, {"12", "34"}},
      {"UI pad", 0x0020000D, "UI", std::string("1.2.3\0", 6), false, {"1.2.3"}},
      {"padding kept", 0x00100020, "LO", "  12  ", false, {"  12 "}},
      {"padding removed", 0x00100020, "LO", "  12  ", true, {"12"}},
      {"LT keeps leading blanks", 0x00104000, "LT", "  a\\b  ", true, {"  a\\b"}},
      {"UT one value", 0x00404000, "UT", "a\\b", false, {"a\\b"}},
      {"UR one value", 0x00080190, "UR", "http://x/y ", false, {"http://x/y"}},
      {"blanks only", 0x00100020, "LO", "    ", true, {"    "}},
      {"refused by the check", 0x00100030, "DA", "20241399", false, {"20241399"}},
      {"large", 0x00404000, "UT", big, false, {big}},
  };
  ASSERT_EQ(QV_Set_Int_Config_Value(LARGE_DATA_SIZE, 65536), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_String_Config_Value(LARGE_DATA_STORE, "FILE"), QV_NORMAL_COMPLETION);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QV_Set_Bool_Config_Value(REMOVE_PADDING_CHARS, c.removePadding ? 1 : 0),
              QV_NORMAL_COMPLETION);
    // The element twice: the second one's values replace the first's.
    const Bytes element = explicitElement(c.tag, c.vr, text(c.bytes));
    const Bytes stream = cat({explicitElement(c.tag, c.vr, text("OLD\\OLD ")), element});
    for (const Bytes* input : {&element, &stream}) {
      int id = -1;
      EXPECT_EQ(qv::test::decode(*input, EXPLICIT_LITTLE_ENDIAN, &id), c.status);
      int count = 0;
      EXPECT_EQ(QV_Get_Value_Count(id, c.tag, &count), QV_NORMAL_COMPLETION);
      std::vector<std::string> got;
      std::vector<char> buffer(big.size() + 1);
      int status =
          QV_Get_Value_To_String(id, c.tag, static_cast<int>(buffer.size()), buffer.data());
      for (int n = 0; n < count; ++n) {
        got.push_back(status == QV_NORMAL_COMPLETION ? buffer.data()
                                                     : "<" + std::to_string(status) + ">");
        status =
            QV_Get_Next_Value_To_String(id, c.tag, static_cast<int>(buffer.size()), buffer.data());
      }
      // Compared as a count and each value's length and first characters:
      // the large value would not print.
      ASSERT_EQ(got.size(), c.values.size());
      for (std::size_t n = 0; n < got.size(); ++n) {
        EXPECT_EQ(got[n].size(), c.values[n].size()) << n;
        EXPECT_EQ(got[n].substr(0, 40), c.values[n].substr(0, 40)) << n;
        EXPECT_TRUE(got[n] == c.values[n]) << n;
      }
      QV_Free_Message(&id);
    }
  }
  QV_Set_Bool_Config_Value(REMOVE_PADDING_CHARS, 0);
  QV_Set_String_Config_Value(LARGE_DATA_STORE, "MEM");
  QV_Set_Int_Config_Value(LARGE_DATA_SIZE, 200);
}

}  // namespace

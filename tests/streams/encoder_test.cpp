// The encoder: element headers in each syntax, values, sequences and items,
// the export rules, group lengths, the long-value rule of explicit VR and
// the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/stream_context.h"
#include "streams/stream_test_support.h"
#include "streams/streams.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::test::Bytes;
using qv::test::encode;
using qv::test::ObjectBuilder;
using qv::test::setBool;

class Encoder : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int id_ = -1;
};

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct HeaderCase {
  const char* name;
  int syntax;
  Bytes expected;
};

// One object holding a PN, a US, an odd UI, an AT and an OW value, encoded
// in each native syntax; the bytes are written out field by field.
TEST_F(Encoder, ElementsInEachSyntax) {
  ObjectBuilder b(id_);
  b.text(0x00100010, PN, {"Doe^John"});
  b.text(0x0020000D, UI, {"1.2.3"});
  b.numbers<uint16_t>(0x00280010, US, {512});
  b.numbers<uint32_t>(0x00280009, AT, {0x00181063});
  b.bytes(0x7FE00010, OW, qv::test::u16le({0x0102, 0x0304}));
  const HeaderCase cases[] = {
      {"ImplicitLittle", IMPLICIT_LITTLE_ENDIAN,
       join({{0x10, 0x00, 0x10, 0x00, 8, 0, 0, 0},
             text("Doe^John"),  // (0010,0010)
             {0x20, 0x00, 0x0D, 0x00, 6, 0, 0, 0},
             text("1.2.3"),
             {0},                                                           // (0020,000D) + NUL
             {0x28, 0x00, 0x09, 0x00, 4, 0, 0, 0, 0x18, 0x00, 0x63, 0x10},  // (0028,0009) AT
             {0x28, 0x00, 0x10, 0x00, 2, 0, 0, 0, 0x00, 0x02},              // (0028,0010) US
             {0xE0, 0x7F, 0x10, 0x00, 4, 0, 0, 0, 0x02, 0x01, 0x04, 0x03}})},
      {"ExplicitLittle", EXPLICIT_LITTLE_ENDIAN,
       join({{0x10, 0x00, 0x10, 0x00, 'P', 'N', 8, 0},
             text("Doe^John"),
             {0x20, 0x00, 0x0D, 0x00, 'U', 'I', 6, 0},
             text("1.2.3"),
             {0},
             {0x28, 0x00, 0x09, 0x00, 'A', 'T', 4, 0, 0x18, 0x00, 0x63, 0x10},
             {0x28, 0x00, 0x10, 0x00, 'U', 'S', 2, 0, 0x00, 0x02},
             {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 4, 0, 0, 0, 0x02, 0x01, 0x04, 0x03}})},
      {"ExplicitBig", EXPLICIT_BIG_ENDIAN,
       join({{0x00, 0x10, 0x00, 0x10, 'P', 'N', 0, 8},
             text("Doe^John"),
             {0x00, 0x20, 0x00, 0x0D, 'U', 'I', 0, 6},
             text("1.2.3"),
             {0},
             {0x00, 0x28, 0x00, 0x09, 'A', 'T', 0, 4, 0x00, 0x18, 0x10, 0x63},
             {0x00, 0x28, 0x00, 0x10, 'U', 'S', 0, 2, 0x02, 0x00},
             {0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 4, 0x01, 0x02, 0x03, 0x04}})},
      {"ImplicitBig", IMPLICIT_BIG_ENDIAN,
       join({{0x00, 0x10, 0x00, 0x10, 0, 0, 0, 8},
             text("Doe^John"),
             {0x00, 0x20, 0x00, 0x0D, 0, 0, 0, 6},
             text("1.2.3"),
             {0},
             {0x00, 0x28, 0x00, 0x09, 0, 0, 0, 4, 0x00, 0x18, 0x10, 0x63},
             {0x00, 0x28, 0x00, 0x10, 0, 0, 0, 2, 0x02, 0x00},
             {0x7F, 0xE0, 0x00, 0x10, 0, 0, 0, 4, 0x01, 0x02, 0x03, 0x04}})},
  };
  for (const HeaderCase& c : cases) {
    int status = 0;
    EXPECT_EQ(encode(id_, c.syntax, &status), c.expected) << c.name;
    EXPECT_EQ(status, QV_NORMAL_COMPLETION) << c.name;
  }
}

TEST_F(Encoder, ValuesWithoutValueNullValuesAndSeparators) {
  ObjectBuilder b(id_);
  b.node(0x00100020, LO);                                // never given a value: not written
  b.text(0x00100010, PN, {nullptr});                     // NULL: written with length 0
  b.text(0x00080008, CS, {"A", nullptr, "B", nullptr});  // empty values keep separators
  b.text(0x00081030, LO, {"X"});                         // odd: blank pad
  const Bytes expected = join({{0x08, 0x00, 0x08, 0x00, 'C', 'S', 6, 0},
                               text("A\\\\B\\ "),
                               {0x08, 0x00, 0x30, 0x10, 'L', 'O', 2, 0},
                               text("X "),
                               {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0, 0}});
  EXPECT_EQ(encode(id_, EXPLICIT_LITTLE_ENDIAN), expected);
}

TEST_F(Encoder, EmptyObjectGivesStatusAndNoCall) {
  qv::test::Recording r;
  EXPECT_EQ(
      QV_Message_To_Stream(id_, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r, qv::test::recordMessage),
      QV_MESSAGE_EMPTY);
  EXPECT_TRUE(r.blocks.empty());
  // Refusals of the export.
  EXPECT_EQ(QV_Message_To_Stream(id_, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r, nullptr),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Message_To_Stream(99999, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r,
                                 qv::test::recordMessage),
            QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Message_To_Stream(id_, 0, 0xFFFFFFFF, 99, &r, qv::test::recordMessage),
            QV_INVALID_TRANSFER_SYNTAX);
}

TEST_F(Encoder, StartAndStopTagsLimitTheRun) {
  ObjectBuilder b(id_);
  b.text(0x00080060, CS, {"CT"}).text(0x00100010, PN, {"AB"}).text(0x00200011, IS, {"12"});
  const Bytes middle = encode(id_, IMPLICIT_LITTLE_ENDIAN, nullptr, 0x00080061, 0x00200010);
  EXPECT_EQ(middle, join({{0x10, 0x00, 0x10, 0x00, 2, 0, 0, 0}, text("AB")}));
}

// A US value of 40000 elements does not fit a 16-bit explicit length.
TEST_F(Encoder, LongShortFormValueBecomesUNOrFails) {
  ObjectBuilder b(id_);
  Bytes values(80000, 0x01);
  b.bytes(0x00080304, US, values);  // Nonidentifying Private Elements
  int status = 0;
  setBool(BoolSetting::EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K, true);
  Bytes out = encode(id_, EXPLICIT_LITTLE_ENDIAN, &status);
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  ASSERT_EQ(out.size(), 12u + 80000u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12),
            (Bytes{0x08, 0x00, 0x04, 0x03, 'U', 'N', 0, 0, 0x80, 0x38, 0x01, 0x00}));
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 80012u);

  setBool(BoolSetting::EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K, false);
  qv::test::LogCapture log;
  qv::test::Recording r;
  EXPECT_EQ(
      QV_Message_To_Stream(id_, 0, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &r, qv::test::recordMessage),
      QV_INVALID_LENGTH_FOR_VR);
  for (const qv::test::Block& block : r.blocks) EXPECT_EQ(block.last, 0);
  EXPECT_TRUE(
      log.contains("Tag (0008,0304) has a value length (80000) that exceeds the space "
                   "available to an EXPLICIT value length. Error 4035"))
      << log.all();
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_INVALID_LENGTH_FOR_VR);
  // Implicit VR has room for it.
  out = encode(id_, IMPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(out.size(), 8u + 80000u);
}

// A sequence with two items, the second empty, and a sequence set to NULL,
// in both sequence forms.
TEST_F(Encoder, SequencesAndItemsDefinedAndUndefined) {
  ObjectBuilder b(id_);
  const int first = b.item(0x00081115);
  ObjectBuilder(first).text(0x00081150, UI, {"1.2"});
  b.item(0x00081115);
  b.emptySequence(0x00081140);
  const Bytes item1 = join({{0x08, 0x00, 0x50, 0x11, 'U', 'I', 4, 0}, text("1.2"), {0}});
  const Bytes defined = join({
      {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 28, 0, 0, 0},  // 8 + 12, then 8 + 0
      {0xFE, 0xFF, 0x00, 0xE0, 12, 0, 0, 0},
      item1,
      {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0},
      {0x08, 0x00, 0x40, 0x11, 'S', 'Q', 0, 0, 0, 0, 0, 0},
  });
  EXPECT_EQ(encode(id_, EXPLICIT_LITTLE_ENDIAN), defined);

  setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, true);
  const Bytes undefined = join({
      {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF},
      item1,
      {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0},
      {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0},
      {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0},
      {0x08, 0x00, 0x40, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0},
  });
  EXPECT_EQ(encode(id_, EXPLICIT_LITTLE_ENDIAN), undefined);
  uint32_t length = 0;
  ASSERT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, undefined.size());
}

// Native pixels have no form in an encapsulated syntax: the stream, its
// length and a file in such a syntax are refused rather than written as an
// undefined-length value that no reader could take apart.
TEST_F(Encoder, NativePixelDataIsRefusedInAnEncapsulatedSyntax) {
  ObjectBuilder(id_).bytes(0x7FE00010, OW, {1, 2, 3, 4, 5, 6, 7, 8});
  int status = 0;
  encode(id_, JPEG_BASELINE, &status);
  EXPECT_EQ(status, QV_INVALID_VALUE_FOR_VR);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, JPEG_BASELINE),
            QV_INVALID_VALUE_FOR_VR);
  encode(id_, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  // Native pixels that merely begin like an item are still native.
  ObjectBuilder(id_).bytes(0x7FE00010, OW, {0xFE, 0xFF, 0x00, 0xE0, 4, 5, 6, 7});
  encode(id_, JPEG_BASELINE, &status);
  EXPECT_EQ(status, QV_INVALID_VALUE_FOR_VR);

  int file = -1;
  ASSERT_EQ(QV_Create_Empty_File(&file, "native.dcm"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(file, 0x00020010, "1.2.840.10008.1.2.5"),
            QV_NORMAL_COMPLETION);
  ObjectBuilder(file).bytes(0x7FE00010, OW, {1, 2, 3, 4});
  qv::test::Recording sink;
  EXPECT_EQ(QV_Write_File(file, 0, &sink, qv::test::recordFile), QV_INVALID_VALUE_FOR_VR);
  QV_Free_File(&file);
}

// Encapsulated pixel data: OB of undefined length at the top level, and in
// an item only when the item's own syntax is encapsulated.  A sequence whose
// item holds such a value cannot have a defined length: it is written with
// undefined lengths and delimiters, and its length is undefined.  In a
// native syntax the item's encapsulated data is refused.
TEST_F(Encoder, EncapsulatedPixelDataHasUndefinedLength) {
  const Bytes fragments = {0xFE, 0xFF, 0x00, 0xE0, 0,    0, 0, 0,  // empty offset table
                           0xFE, 0xFF, 0x00, 0xE0, 2,    0, 0, 0, 0xAA,
                           0xBB, 0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
  ObjectBuilder b(id_);
  b.bytes(0x7FE00010, OW, fragments);
  const Bytes top = encode(id_, JPEG_BASELINE);
  EXPECT_EQ(top,
            join({{0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, fragments}));
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, JPEG_BASELINE), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 0xFFFFFFFFu);

  int other = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&other), QV_NORMAL_COMPLETION);
  ObjectBuilder holder(other);
  const int icon = holder.item(0x00880200);  // Icon Image Sequence
  ObjectBuilder(icon).bytes(0x7FE00010, OB, fragments);
  QVI_FindMsgObj(icon)->transferSyntax = JPEG_BASELINE;
  int status = 0;
  encode(other, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_DECOMPRESSOR_REQUIRED);
  const Bytes nested = encode(other, JPEG_BASELINE);
  EXPECT_EQ(nested, join({{0x88, 0x00, 0x00, 0x02, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                          {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF},
                          {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                          fragments,
                          {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0},
                          {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}}));
  EXPECT_EQ(QV_Get_Stream_Length(other, 0, 0xFFFFFFFF, &length, JPEG_BASELINE),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 0xFFFFFFFFu);
  EXPECT_EQ(QV_Get_Stream_Length(other, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_DECOMPRESSOR_REQUIRED);
  QV_Free_Message(&other);
}

// Group length values count the bytes of the group that follow them, by the
// rules of the destination; those of groups 0000 and 0002 are always written.
TEST_F(Encoder, GroupLengths) {
  ObjectBuilder b(id_);
  b.numbers<uint32_t>(0x00000000, UL, {0});
  b.numbers<uint16_t>(0x00000100, US, {0x0030});
  b.node(0x00080000, UL);  // no value yet: the encoder computes it
  b.text(0x00080060, CS, {"CT"});
  b.text(0x00080070, LO, {"ACME"});
  const Bytes expected = join({
      {0x00, 0x00, 0x00, 0x00, 'U', 'L', 4, 0, 10, 0, 0, 0},
      {0x00, 0x00, 0x00, 0x01, 'U', 'S', 2, 0, 0x30, 0x00},
      {0x08, 0x00, 0x00, 0x00, 'U', 'L', 4, 0, 22, 0, 0, 0},
      {0x08, 0x00, 0x60, 0x00, 'C', 'S', 2, 0},
      text("CT"),
      {0x08, 0x00, 0x70, 0x00, 'L', 'O', 4, 0},
      text("ACME"),
  });
  EXPECT_EQ(encode(id_, EXPLICIT_LITTLE_ENDIAN), expected);
  // Implicit VR: the same elements are as long, the values the same.
  EXPECT_EQ(encode(id_, IMPLICIT_LITTLE_ENDIAN).size(), expected.size());

  setBool(BoolSetting::EXPORT_GROUP_LENGTHS_TO_NETWORK, false);
  const Bytes without = encode(id_, EXPLICIT_LITTLE_ENDIAN);
  EXPECT_EQ(without.size(), expected.size() - 12);  // (0008,0000) left out, (0000,0000) kept
  EXPECT_EQ(Bytes(without.begin(), without.begin() + 12),
            Bytes(expected.begin(), expected.begin() + 12));
}

// A group length that arrived as something else (an unknown element of
// undefined length, read as a sequence) is written as the UL it is.
TEST_F(Encoder, GroupLengthIsAlwaysUL) {
  ObjectBuilder b(id_);
  const int item = b.item(0x00110000);
  ObjectBuilder(item).text(0x00100010, PN, {"AB"});
  b.text(0x00110010, LO, {"ACME"});
  const Bytes expected = join({{0x11, 0x00, 0x00, 0x00, 'U', 'L', 4, 0, 12, 0, 0, 0},
                               {0x11, 0x00, 0x10, 0x00, 'L', 'O', 4, 0},
                               text("ACME")});
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(encode(id_, EXPLICIT_LITTLE_ENDIAN), expected);
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id_), 0x00110000)->vr, UL);
}

// Private group lengths are 0 when the destination does not take private
// attributes; the private attributes themselves are left out.
TEST_F(Encoder, PrivateGroupLengthForDestinationsWithoutPrivateAttributes) {
  ObjectBuilder b(id_);
  b.node(0x00090000, UL);
  b.text(0x00090010, LO, {"ACME"});
  b.text(0x00091001, LO, {"ab"});
  setBool(BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA, false);
  MsgObj* object = QVI_FindMsgObj(id_);
  TagObj* length = QVI_FindAttribute(object, 0x00090000);
  ASSERT_EQ(QVI_SetGroupLength(object, length, EXPLICIT_LITTLE_ENDIAN, kDestinationMedia, 0),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length->length, 4u);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(length->head->data), 0u);
  ASSERT_EQ(QVI_SetGroupLength(object, length, EXPLICIT_LITTLE_ENDIAN, kDestinationStream, 0),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(length->head->data), 12u + 10u);
}

// Which attributes each destination writes: a table over the six export
// settings.
struct ExportCase {
  const char* name;
  int destination;
  BoolSetting setting;
  uint32_t absentTag;  // the attribute the setting leaves out (0: none)
};

TEST_F(Encoder, ExportRulesPerDestination) {
  ObjectBuilder b(id_);
  b.node(0x00100000, UL);
  b.text(0x00100010, PN, {"AB"});
  b.bytes(0x00100011, UN, {1, 2});  // an unknown even-group tag
  b.text(0x00110010, LO, {"ACME"});
  b.text(0x00111001, LO, {"ab"});
  const ExportCase cases[] = {
      {"MediaUN", kDestinationMedia, BoolSetting::EXPORT_UN_VR_TO_MEDIA, 0x00100011},
      {"MediaPrivate", kDestinationMedia, BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA,
       0x00111001},
      {"MediaGroupLength", kDestinationMedia, BoolSetting::EXPORT_GROUP_LENGTHS_TO_MEDIA,
       0x00100000},
      {"NetworkUN", kDestinationNetwork, BoolSetting::EXPORT_UN_VR_TO_NETWORK, 0x00100011},
      {"NetworkPrivate", kDestinationNetwork, BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK,
       0x00111001},
      {"NetworkGroupLength", kDestinationNetwork, BoolSetting::EXPORT_GROUP_LENGTHS_TO_NETWORK,
       0x00100000},
      {"StreamUN", kDestinationStream, BoolSetting::EXPORT_UN_VR_TO_NETWORK, 0},
      {"StreamPrivate", kDestinationStream, BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK, 0},
      {"StreamGroupLength", kDestinationStream, BoolSetting::EXPORT_GROUP_LENGTHS_TO_NETWORK,
       0x00100000},
  };
  MsgObj* object = QVI_FindMsgObj(id_);
  for (const ExportCase& c : cases) {
    setBool(c.setting, false);
    qv::streams::WriteRun run;
    ASSERT_EQ(run.setSyntax(IMPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
    ASSERT_EQ(run.allocateBuffer(0), QV_NORMAL_COMPLETION);
    qv::test::Recording r;
    run.context.destination = c.destination;
    run.context.messageWrite = qv::test::recordMessage;
    run.context.userInfo = &r;
    ASSERT_EQ(QVI_EncodeMessage(object, 0, 0xFFFFFFFF, &run.context), QV_NORMAL_COMPLETION);
    ASSERT_EQ(run.finish(), QV_NORMAL_COMPLETION);
    std::vector<uint32_t> tags;
    for (std::size_t at = 0; at + 8 <= r.bytes.size();) {
      const uint32_t tag = (uint32_t{r.bytes[at + 1]} << 24) | (uint32_t{r.bytes[at]} << 16) |
                           (uint32_t{r.bytes[at + 3]} << 8) | r.bytes[at + 2];
      tags.push_back(tag);
      at += 8 + (r.bytes[at + 4] | (r.bytes[at + 5] << 8) | (r.bytes[at + 6] << 16));
    }
    std::vector<uint32_t> expected = {0x00100000, 0x00100010, 0x00100011, 0x00110010, 0x00111001};
    if (c.absentTag == 0x00111001) expected.erase(expected.begin() + 3, expected.end());
    std::erase(expected, c.absentTag);
    EXPECT_EQ(tags, expected) << c.name;
    // The length computation agrees with what was written.
    uint32_t length = 0;
    EXPECT_EQ(QVI_ComputeStreamLength(nullptr, object, 0, 0xFFFFFFFF, &length,
                                      IMPLICIT_LITTLE_ENDIAN, c.destination, 0),
              QV_NORMAL_COMPLETION);
    EXPECT_EQ(length, r.bytes.size()) << c.name;
    setBool(c.setting, true);
  }
}

TEST_F(Encoder, EmptyPrivateCreatorsWhenNotExported) {
  ObjectBuilder b(id_);
  b.text(0x00290010, LO, {"USED"});
  b.text(0x00290011, LO, {"UNUSED"});
  b.text(0x00291001, LO, {"ab"});
  b.node(0x00291101, LO);  // in the second block, without value
  setBool(BoolSetting::EXPORT_EMPTY_PRIVATE_CREATOR_CODES, false);
  const Bytes out = encode(id_, IMPLICIT_LITTLE_ENDIAN);
  EXPECT_EQ(out, join({{0x29, 0x00, 0x10, 0x00, 4, 0, 0, 0},
                       text("USED"),
                       {0x29, 0x00, 0x01, 0x10, 2, 0, 0, 0},
                       text("ab")}));
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, IMPLICIT_LITTLE_ENDIAN),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, out.size());
}

TEST_F(Encoder, OddSwappedValuesAreRefused) {
  ObjectBuilder b(id_);
  b.bytes(0x7FE00010, OW, {1, 2, 3});
  int status = 0;
  encode(id_, EXPLICIT_BIG_ENDIAN, &status);
  EXPECT_EQ(status, QV_INVALID_LENGTH_FOR_VR);
  // Without a swap the value is written as it is, with a zero pad byte.
  const Bytes out = encode(id_, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(out, join({{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 4, 0, 0, 0}, {1, 2, 3, 0}}));
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
}

// A file object written to media starts with its preamble and prefix; a
// prefix other than "DICM" is written as it is.
TEST_F(Encoder, FilePreambleAndPrefix) {
  int file = -1;
  MsgObj* object = nullptr;
  ASSERT_EQ(QVI_CreateMessageObject(&file, &object, kFileObject), QV_NORMAL_COMPLETION);
  FilePreambleBlock block{};
  block.preamble[0] = 0x7E;
  std::memcpy(block.prefix, "DICX", 4);
  object->fileInfo = &block;
  ObjectBuilder(file).text(0x00020010, UI, {"1.2.840.10008.1.2.1"});
  ObjectBuilder(file).text(0x00100010, PN, {"AB"});
  qv::streams::WriteRun run;
  ASSERT_EQ(run.setSyntax(EXPLICIT_LITTLE_ENDIAN), QV_NORMAL_COMPLETION);
  ASSERT_EQ(run.allocateBuffer(0), QV_NORMAL_COMPLETION);
  qv::test::Recording r;
  run.context.destination = kDestinationMedia;
  run.context.fileWrite = qv::test::recordFile;
  run.context.userInfo = &r;
  // Group 0002 in explicit VR little endian, then the file's own syntax.
  run.context.switchPending = 1;
  run.context.targetExplicitVR = 0;
  run.context.targetSyntax = IMPLICIT_LITTLE_ENDIAN;
  block.fileName = const_cast<char*>("image.dcm");
  qv::test::LogCapture log;
  ASSERT_EQ(QVI_EncodeMessage(object, 0, 0xFFFFFFFF, &run.context), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(log.contains("Warning:  Writing invalid DICOM file prefix 'DICX' in 'image.dcm'"))
      << log.all();
  ASSERT_EQ(run.finish(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(r.bytes.size(), 132u + 8 + 20 + 8 + 2);
  EXPECT_EQ(r.bytes[0], 0x7E);
  EXPECT_EQ(std::string(r.bytes.begin() + 128, r.bytes.begin() + 132), "DICX");
  EXPECT_EQ(r.bytes[132 + 4], 'U');  // explicit
  EXPECT_EQ(Bytes(r.bytes.begin() + 160, r.bytes.end()),
            join({{0x10, 0x00, 0x10, 0x00, 2, 0, 0, 0}, text("AB")}));  // implicit
  object->fileInfo = nullptr;
  QV_Free_Message(&file);
}

TEST_F(Encoder, NestingBeyondTheLimitIsRefused) {
  // A chain of items deeper than the library follows.
  int inner = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&inner), QV_NORMAL_COMPLETION);
  ObjectBuilder(inner).text(0x00100010, PN, {"AB"});
  for (int level = 0; level < qv::dictionary::kMaximumNestingDepth + 2; ++level) {
    int outer = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&outer), QV_NORMAL_COMPLETION);
    ObjectBuilder(outer).item(0x00081115, inner);
    inner = outer;
  }
  ObjectBuilder(id_).item(0x00081115, inner);
  int status = 0;
  encode(id_, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_NOT_SUPPORTED);
  setBool(BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, true);
  encode(id_, EXPLICIT_LITTLE_ENDIAN, &status);
  EXPECT_EQ(status, QV_NOT_SUPPORTED);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Stream_Length(id_, 0, 0xFFFFFFFF, &length, EXPLICIT_LITTLE_ENDIAN),
            QV_NOT_SUPPORTED);
}

}  // namespace

// Counts, lengths, whole values into buffers and to functions, and binary
// values cut short by the end of their run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "getter_fixture.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"

namespace {

using Raw = qv::test::GetterFixture;
using qv::core::BoolSetting;
using Bytes = std::vector<uint8_t>;

// One call of the receive function: its bytes and the first and last flags it was given.
struct Piece {
  Bytes bytes;
  int first;
  int last;
};

// A receive function that keeps every piece; stops after `failAfter` pieces.
struct Receiver {
  std::vector<Piece> pieces;
  int failAfter = -1;
  // userInfo carries the Receiver handed to QV_Get_Value_To_Function.
  static int receive(int, uint32_t, void* userInfo, uint32_t length, void* data, int first,
                     int last) {
    auto* self = static_cast<Receiver*>(userInfo);
    // Once failAfter pieces are kept, later calls return 0 and keep nothing; the default of -1
    // never refuses.
    if (self->failAfter >= 0 && static_cast<int>(self->pieces.size()) >= self->failAfter) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    self->pieces.push_back({Bytes(bytes, bytes + length), first, last});
    return QV_NORMAL_COMPLETION;
  }
};

// Counts by kind: CS texts count each value, two OB pieces count as one value, SS counts elements,
// SQ counts items; one null PN gives QV_NULL_VALUE and 0, but two null LO values count as 2.
TEST_F(Raw, CountsByKindOfValue) {
  for (const char* v : {"A", "B", "C"}) appendText(0x00080008, CS, v);
  append(0x00091010, OB, "ab", 2);
  append(0x00091010, OB, "cd", 2);
  for (int16_t v : {1, 2, 3}) appendNumber<int16_t>(0x00281101, SS, v);
  appendItem(0x00081115);
  appendItem(0x00081115);
  appendNull(0x00100010, PN);
  appendNull(0x00100020, LO);
  appendNull(0x00100020, LO);
  attribute(0x00100030, DA);
  struct Row {
    uint32_t tag;
    int status;
    int count;
  };
  for (const Row& r :
       {Row{0x00080008, QV_NORMAL_COMPLETION, 3}, Row{0x00091010, QV_NORMAL_COMPLETION, 1},
        Row{0x00281101, QV_NORMAL_COMPLETION, 3}, Row{0x00081115, QV_NORMAL_COMPLETION, 2},
        Row{0x00100010, QV_NULL_VALUE, 0}, Row{0x00100020, QV_NORMAL_COMPLETION, 2},
        Row{0x00100030, QV_EMPTY_VALUE, 0}, Row{0x00100040, QV_INVALID_TAG, 0}}) {
    int count = -1;
    EXPECT_EQ(QV_Get_Value_Count(id_, r.tag, &count), r.status) << std::hex << r.tag;
    EXPECT_EQ(count, r.count) << std::hex << r.tag;
  }
  // The null count pointer is checked before the message, so the unknown 4242 still gives
  // QV_NULL_POINTER_PARAMETER.
  EXPECT_EQ(QV_Get_Value_Count(id_, 0x00080008, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Value_Count(4242, 0x00080008, nullptr), QV_NULL_POINTER_PARAMETER);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(4242, 0x00080008, &count), QV_INVALID_MESSAGE_ID);
}

// The OB pieces "ab" and "cde" are one value of 5 bytes, each SL element is 4 bytes, and for SQ
// the length is the number of items (3) whatever the value number.
TEST_F(Raw, LengthsByKindOfValue) {
  for (const char* v : {"A", "BBB"}) appendText(0x00080008, CS, v);
  append(0x00091010, OB, "ab", 2);
  append(0x00091010, OB, "cde", 3);
  for (int32_t v : {1, 2}) appendNumber<int32_t>(0x00186020, SL, v);
  for (int i = 0; i < 3; ++i) appendItem(0x00081115);
  appendNull(0x00100010, PN);
  appendNull(0x00100020, LO);
  appendNull(0x00100020, LO);
  attribute(0x00100030, DA);
  struct Row {
    uint32_t tag;
    int valueNumber;
    int status;
    uint32_t length;
  };
  for (const Row& r : {
           Row{0x00080008, 2, QV_NORMAL_COMPLETION, 3},
           Row{0x00080008, 3, QV_INVALID_VALUE_NUMBER, 0},
           Row{0x00080008, 0, QV_INVALID_VALUE_NUMBER, 0},
           Row{0x00091010, 1, QV_NORMAL_COMPLETION, 5},  // the whole value
           Row{0x00091010, 2, QV_INVALID_VALUE_NUMBER, 0},
           Row{0x00186020, 2, QV_NORMAL_COMPLETION, 4},
           Row{0x00081115, 2, QV_NORMAL_COMPLETION, 3},  // the number of items
           Row{0x00100010, 1, QV_NULL_VALUE, 0},
           Row{0x00100020, 1, QV_NULL_VALUE, 0},
           Row{0x00100030, 1, QV_EMPTY_VALUE, 0},
       }) {
    // 77 is a value no row expects, so each failing row proves the length is cleared to 0.
    uint32_t length = 77;
    EXPECT_EQ(QV_Get_Value_Length(id_, r.tag, r.valueNumber, &length), r.status)
        << std::hex << r.tag << std::dec << " value " << r.valueNumber;
    EXPECT_EQ(length, r.length) << std::hex << r.tag;
  }
}

// "0123" and "456" join to 7 bytes.
TEST_F(Raw, WholeValueIntoBuffer) {
  constexpr uint32_t kTag = 0x00091010;
  append(kTag, OB, "0123", 4);
  append(kTag, OB, "456", 3);
  char buffer[16] = {};
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, kTag, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(std::string(buffer, length), "0123456");
  // The second piece does not fit: the length names that piece.
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, kTag, 6, buffer, &length), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u);

  append(0x00091011, OB, "abcdef", 6);
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00091011, 5, buffer, &length), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 6u);  // one piece, one byte too long

  appendText(0x00100010, PN, "Smith");
  // Capture starts just before the call, so the expected single error line is the only one logged,
  // with the message identifier and the tag.
  captureLog();
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00100010, sizeof(buffer), buffer, &length),
            QV_INCOMPATIBLE_VR);
  EXPECT_EQ(logged(), std::vector<std::string>{"E Msg ID (" + std::to_string(id_) +
                                               "): Tag (0010,0010) Incompatible VR. Error 4022 "
                                               "(Tag's VR incompatible with function call)"});
  // UR is accepted here, unlike PN.
  appendText(0x00081190, UR, "http://x");
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00081190, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(buffer, length), "http://x");

  // A null OB value clears the length and writes a zero into the first byte.
  appendNull(0x00091012, OB);
  buffer[0] = 'x';
  length = 9;
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00091012, sizeof(buffer), buffer, &length),
            QV_NULL_VALUE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], 0);
  attribute(0x00091013, OB);
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00091013, sizeof(buffer), buffer, &length),
            QV_EMPTY_VALUE);
  // A null buffer is refused.
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, kTag, sizeof(buffer), nullptr, &length),
            QV_NULL_POINTER_PARAMETER);
}

// Each piece of the OB value goes over as it lies: the first with first = 1 and last = 0, the
// second with first = 0 and last = 1.
TEST_F(Raw, ValueToFunctionPieceByPiece) {
  append(0x00091010, OB, "0123", 4);
  append(0x00091010, OB, "45", 2);
  Receiver receiver;
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00091010, &receiver, Receiver::receive),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(receiver.pieces.size(), 2u);
  EXPECT_EQ(receiver.pieces[0].bytes, Bytes({'0', '1', '2', '3'}));
  EXPECT_EQ(receiver.pieces[0].first, 1);
  EXPECT_EQ(receiver.pieces[0].last, 0);
  EXPECT_EQ(receiver.pieces[1].first, 0);
  EXPECT_EQ(receiver.pieces[1].last, 1);

  // Packed values go over as the runs they lie in.
  qv::test::GetterFixture::setInt(qv::core::IntSetting::WORK_BUFFER_SIZE, 8);
  for (uint16_t v = 0; v < 6; ++v) appendNumber<uint16_t>(0x00280010, US, v);
  Receiver runs;
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00280010, &runs, Receiver::receive),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(runs.pieces.size(), 2u);
  EXPECT_EQ(runs.pieces[0].bytes.size(), 8u);
  EXPECT_EQ(runs.pieces[1].bytes.size(), 4u);
  EXPECT_EQ(runs.pieces[1].last, 1);

  // The function keeps the first piece and refuses the second; the getter stops there and reports
  // QV_CALLBACK_CANNOT_COMPLY.
  Receiver failing;
  failing.failAfter = 1;
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00091010, &failing, Receiver::receive),
            QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(failing.pieces.size(), 1u);

  // Text and SQ attributes are refused with QV_INCOMPATIBLE_VR.
  appendText(0x00100010, PN, "Smith");
  appendItem(0x00081115);
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00100010, &receiver, Receiver::receive),
            QV_INCOMPATIBLE_VR);
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00081115, &receiver, Receiver::receive),
            QV_INCOMPATIBLE_VR);
  // The attribute is looked up before the function is checked.
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00091099, &receiver, nullptr), QV_INVALID_TAG);
  // A known tag with no function is QV_NULL_POINTER_PARAMETER.
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00091010, &receiver, nullptr),
            QV_NULL_POINTER_PARAMETER);
  // An attribute with no value gives QV_EMPTY_VALUE, and the function is not needed.
  attribute(0x00091013, OB);
  EXPECT_EQ(QV_Get_Value_To_Function(id_, 0x00091013, &receiver, Receiver::receive),
            QV_EMPTY_VALUE);
}

// Binary values whose length is no multiple of their element size, in heap
// blocks of their exact size: every read stays inside the value.
struct ShortCase {
  // One row: a binary value whose length is no multiple of its element size, the setting in force,
  // and the value number read.
  const char* name;
  int vr;
  Bytes stored;
  bool allowInvalidLength;
  int valueNumber;
  // The number reader and the string reader must give this same status.
  int status;        // reading the value as a Double and as a String
  int lengthStatus;  // QV_Get_Value_Length of the value (the count has whole elements only)
  uint32_t length;
  double number = 0;
  friend void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }
};

// Short names so the rows of the table stay readable.
constexpr int kCut = QV_INCOMPATIBLE_VALUE;
constexpr int kBeyondCount = QV_INVALID_VALUE_NUMBER;
constexpr int kOk = QV_NORMAL_COMPLETION;

// Worked rows: SS bytes 05 00 09 read strictly give element 1 as 5 (length 2), and element 2 has
// one byte only, so it is cut; allowing invalid lengths, all 3 bytes are one element, still 5, and
// there is no element 2; four FD bytes hold no whole element, so both settings cut it.
const ShortCase kShortCases[] = {
    {"FdOfFourBytes", FD, Bytes(4, 0x11), true, 1, kCut, kBeyondCount, 0},
    {"FdOfFourBytesStrict", FD, Bytes(4, 0x11), false, 1, kCut, kBeyondCount, 0},
    {"SsOfOneByte", SS, Bytes{0x7F}, true, 1, kCut, kBeyondCount, 0},
    {"SsOfOneByteStrict", SS, Bytes{0x7F}, false, 1, kCut, kBeyondCount, 0},
    {"SsOfThreeBytesFirst", SS, Bytes{0x05, 0x00, 0x09}, false, 1, kOk, kOk, 2, 5},
    {"SsOfThreeBytesCutSecond", SS, Bytes{0x05, 0x00, 0x09}, false, 2, kCut, kBeyondCount, 0},
    {"SsOfThreeBytesAsOneElement", SS, Bytes{0x05, 0x00, 0x09}, true, 1, kOk, kOk, 3, 5},
    {"SsOfThreeBytesNoSecond", SS, Bytes{0x05, 0x00, 0x09}, true, 2, QV_NO_MORE_VALUES,
     kBeyondCount, 0},
    {"FdOfTwelveBytesCutSecond", FD, Bytes(12, 0), false, 2, kCut, kBeyondCount, 0},
    {"UlOfSixBytesCutSecond", UL, Bytes{1, 0, 0, 0, 2, 0}, false, 2, kCut, kBeyondCount, 0},
    {"UsOfFiveBytesAsOneElement", US, Bytes{0x34, 0x12, 0, 0, 0}, true, 1, kOk, kOk, 5, 0x1234},
};

// Runs under the exact-size fixture, so each value lies in a heap block of exactly its length.
class ShortBinary : public qv::test::ExactSizeGetterFixture,
                    public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortBinary, ReadsStayInsideTheValue) {
  const ShortCase& c = GetParam();
  // Set before the value is stored and read, since rows differ only in this setting.
  setBool(BoolSetting::ALLOW_INVALID_LENGTH_FOR_VR, c.allowInvalidLength);
  constexpr uint32_t kTag = 0x00431010;
  append(kTag, c.vr, c.stored.data(), c.stored.size());
  TagObj* node = attribute(kTag, c.vr);
  // Puts the attribute on the row's value number before the internal readers are called.
  ASSERT_EQ(QVI_SetNthAccessed(node, c.valueNumber), QV_NORMAL_COMPLETION);
  double number = 0;
  int32_t integer = 0;
  captureLog();
  // Limits of ±1e308 let every number the rows hold pass the range check.
  EXPECT_EQ(QVI_ValueToNumber(object_, node, &number, &integer, -1e308, 1e308), c.status);
  // Each read of a run whose length is no multiple of its element says so.
  const int size = c.vr == SS || c.vr == US ? 2 : c.vr == FD ? 8 : 4;
  // The warning comes as two log lines, and only the lines from the number reader are checked.
  const std::vector<std::string> warning{
      "W Msg ID (" + std::to_string(id_) + "): Tag (0043,1010) Total attribute length (" +
          std::to_string(c.stored.size()) + ") not a multiple of size ",
      "W for VR (" + std::string(QVI_VRCodeToName(c.vr)) + "): " + std::to_string(size) +
          ", The length might be truncated."};
  EXPECT_EQ(logged(), warning);
  if (c.status == QV_NORMAL_COMPLETION) {
    EXPECT_EQ(number, c.number);
  }
  char text[64];
  const int textStatus = QVI_ValueToString(object_, node, text, sizeof(text));
  EXPECT_EQ(textStatus, c.status);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, kTag, c.valueNumber, &length), c.lengthStatus);
  EXPECT_EQ(length, c.length);
  // The whole run goes to a function as it lies.
  Receiver receiver;
  EXPECT_EQ(QV_Get_Value_To_Function(id_, kTag, &receiver, Receiver::receive),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(receiver.pieces.size(), 1u);
  EXPECT_EQ(receiver.pieces[0].bytes, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Getters, ShortBinary, ::testing::ValuesIn(kShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ExactSize = qv::test::ExactSizeGetterFixture;

// 12 FD bytes read strictly: element 2 has only 4 bytes, and the fetch returns a new chunk of
// those 4 bytes (free flag 1), which the test frees itself.
TEST_F(ExactSize, ElementCopiesHoldOnlyTheBytesThere) {
  setBool(BoolSetting::ALLOW_INVALID_LENGTH_FOR_VR, false);
  const Bytes stored(12, 0x42);
  append(0x00431010, FD, stored.data(), stored.size());
  TagObj* node = attribute(0x00431010, FD);
  ValueCursor cursor{};
  ASSERT_EQ(QVI_SetNthAccessed(node, &cursor, 2), QV_NORMAL_COMPLETION);
  ValueChunk* chunk = nullptr;
  int freeFlag = 0;
  ASSERT_EQ(QVI_GetBinaryElement(object_, node, &chunk, &freeFlag, &cursor), QV_NORMAL_COMPLETION);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(freeFlag, 1);
  EXPECT_EQ(chunk->length, 4u);
  EXPECT_EQ(chunk->data[3], 0x42);
  QVI_Free(chunk);
  // An odd-length OB value reads whole.
  append(0x00091010, OB, "abc", 3);
  char buffer[3];
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_To_Buffer(id_, 0x00091010, sizeof(buffer), buffer, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 3u);
  // A text value's bytes are no longer than stored (no terminator kept).
  appendText(0x00100010, PN, "Smith");
  char text[16];
  EXPECT_EQ(QV_Get_Value_To_String(id_, 0x00100010, sizeof(text), text), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "Smith");
  appendText(0x00181050, DS, "2.5");
  double number = 0;
  EXPECT_EQ(QV_Get_Value_To_Double(id_, 0x00181050, &number), QV_NORMAL_COMPLETION);
  EXPECT_EQ(number, 2.5);
}

}  // namespace

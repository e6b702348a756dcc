// The value cursor: first, next and n-th values, running off the end, and
// the readers that leave the cursor where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "getter_fixture.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"

namespace {

using Cursor = qv::test::GetterFixture;
using qv::core::IntSetting;

// The three SS elements lie in one packed run; the first-value getter resets the cursor to -3, and
// each next-value getter steps one element.
TEST_F(Cursor, PackedElementsOneByOneThenNoMore) {
  constexpr uint32_t kTag = 0x00281101;
  for (int16_t v : {-3, 0, 7}) appendNumber<int16_t>(kTag, SS, v);
  short value = 0;
  EXPECT_EQ(QV_Get_Value_To_ShortInt(id_, kTag, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(QV_Get_Next_Value_To_ShortInt(id_, kTag, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(QV_Get_Next_Value_To_ShortInt(id_, kTag, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 7);
  // Past the last element every further next-value call keeps giving QV_NO_MORE_VALUES.
  EXPECT_EQ(QV_Get_Next_Value_To_ShortInt(id_, kTag, &value), QV_NO_MORE_VALUES);
  EXPECT_EQ(QV_Get_Next_Value_To_ShortInt(id_, kTag, &value), QV_NO_MORE_VALUES);
  // A first-value getter starts again.
  EXPECT_EQ(QV_Get_Value_To_ShortInt(id_, kTag, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, -3);
}

TEST_F(Cursor, TextValuesOneByOneThenNoMore) {
  constexpr uint32_t kTag = 0x00080008;
  for (const char* v : {"ORIGINAL", "PRIMARY", "AXIAL"}) appendText(kTag, CS, v);
  std::vector<std::string> seen;
  char buffer[32];
  // The loop starts with the first-value getter and steps with the next-value getter until the
  // status is no longer normal, so it collects each value once, in order.
  int status = QV_Get_Value_To_String(id_, kTag, sizeof(buffer), buffer);
  while (status == QV_NORMAL_COMPLETION) {
    seen.emplace_back(buffer);
    status = QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer);
  }
  EXPECT_EQ(status, QV_NO_MORE_VALUES);
  EXPECT_EQ(seen, (std::vector<std::string>{"ORIGINAL", "PRIMARY", "AXIAL"}));
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NO_MORE_VALUES);
}

// With no earlier getter on the tag, the next-value getter reads the first value, for texts and
// packed values alike.
TEST_F(Cursor, NextGetterFirstReadsTheFirstValue) {
  appendText(0x00080008, CS, "ORIGINAL");
  appendText(0x00080008, CS, "PRIMARY");
  for (uint16_t v : {11, 12}) appendNumber<uint16_t>(0x00280010, US, v);
  char buffer[32];
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, 0x00080008, sizeof(buffer), buffer),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(buffer, "ORIGINAL");
  unsigned short value = 0;
  EXPECT_EQ(QV_Get_Next_Value_To_UShortInt(id_, 0x00280010, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(QV_Get_Next_Value_To_UShortInt(id_, 0x00280010, &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 12);
}

// The empty middle value reports QV_NULL_VALUE but still moves the cursor past it, so the next
// call gives "C".
TEST_F(Cursor, NullValueAmongValues) {
  constexpr uint32_t kTag = 0x00080008;
  appendText(kTag, CS, "A");
  appendNull(kTag, CS);
  appendText(kTag, CS, "C");
  char buffer[8];
  EXPECT_EQ(QV_Get_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NULL_VALUE);
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(buffer, "C");
}

// After the first value "ONE", the length of value 3 ("THREE", 5 bytes) and the count (3) are
// read, and the next value is still "TWO".
TEST_F(Cursor, LengthAndWholeValueReadersLeaveTheCursor) {
  constexpr uint32_t kTag = 0x00080008;
  for (const char* v : {"ONE", "TWO", "THREE"}) appendText(kTag, CS, v);
  char buffer[16];
  ASSERT_EQ(QV_Get_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NORMAL_COMPLETION);
  uint32_t length = 0;
  EXPECT_EQ(QV_Get_Value_Length(id_, kTag, 3, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 5u);
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id_, kTag, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(buffer, "TWO");
}

TEST_F(Cursor, NthValuePastTheEnd) {
  appendText(0x00080008, CS, "ONE");
  appendText(0x00080008, CS, "TWO");
  for (uint16_t v : {1, 2}) appendNumber<uint16_t>(0x00280010, US, v);
  TagObj* text = attribute(0x00080008, CS);
  TagObj* packed = attribute(0x00280010, US);
  // A fresh cursor, zero-initialised, independent of the attribute's own.
  ValueCursor cursor{};
  // Value numbers start at 1: value 2 of the two texts is the tail, and previous points at the
  // head before it.
  EXPECT_EQ(QVI_SetNthAccessed(text, &cursor, 2), QV_NORMAL_COMPLETION);
  EXPECT_EQ(cursor.current, text->tail);
  EXPECT_EQ(cursor.previous, text->head);
  // Value 3 is past the two texts; the following next-step also reports QV_NO_MORE_VALUES.
  EXPECT_EQ(QVI_SetNthAccessed(text, &cursor, 3), QV_NO_MORE_VALUES);
  EXPECT_EQ(QVI_SetNextAccessed(text, &cursor), QV_NO_MORE_VALUES);  // ran off the end
  // Packed values are addressed by number; the fetch finds nothing there.
  EXPECT_EQ(QVI_SetNthAccessed(packed, &cursor, 3), QV_NORMAL_COMPLETION);
  EXPECT_EQ(cursor.current, nullptr);
  ValueChunk* chunk = nullptr;
  int freeFlag = -1;
  EXPECT_EQ(QVI_GetBinaryElement(object_, packed, &chunk, &freeFlag, &cursor), QV_NO_MORE_VALUES);
  EXPECT_EQ(chunk, nullptr);
  EXPECT_EQ(freeFlag, 0);
  EXPECT_EQ(QVI_GetValue(object_, packed, &chunk, &freeFlag, &cursor), QV_NO_MORE_VALUES);
  uint32_t length = 0;
  // Both 0 and one past the count are refused, for texts and packed values.
  EXPECT_EQ(QV_Get_Value_Length(id_, 0x00080008, 3, &length), QV_INVALID_VALUE_NUMBER);
  EXPECT_EQ(QV_Get_Value_Length(id_, 0x00080008, 0, &length), QV_INVALID_VALUE_NUMBER);
  EXPECT_EQ(QV_Get_Value_Length(id_, 0x00280010, 3, &length), QV_INVALID_VALUE_NUMBER);
}

// 3000 US values are 6000 bytes; the first chunk is filled to 4096 bytes (2048 values) and the
// other 952 go into a second.
TEST_F(Cursor, PackedRunAcrossChunks) {
  // 3000 values with a 4096-byte work buffer lie in two chunks.
  setInt(IntSetting::WORK_BUFFER_SIZE, 4096);
  constexpr uint32_t kTag = 0x00283006;
  for (int i = 0; i < 3000; ++i) appendNumber<uint16_t>(kTag, US, static_cast<uint16_t>(i));
  TagObj* node = attribute(kTag, US);
  ASSERT_NE(node->head, node->tail);
  EXPECT_EQ(node->head->length, 4096u);
  EXPECT_EQ(node->count, 3000);
  unsigned short value = 0;
  int read = 0;
  // Each value must equal its index, so a wrong step at the chunk boundary, value 2049, stops the
  // loop at once.
  for (int s = QV_Get_Value_To_UShortInt(id_, kTag, &value); s == QV_NORMAL_COMPLETION;
       s = QV_Get_Next_Value_To_UShortInt(id_, kTag, &value)) {
    ASSERT_EQ(value, read) << "value " << read + 1;
    ++read;
  }
  EXPECT_EQ(read, 3000);
  uint32_t length = 0;
  // Value 2049 is the first in the second chunk, and its length is still one US element, 2 bytes.
  EXPECT_EQ(QV_Get_Value_Length(id_, kTag, 2049, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 2u);
}

// The two UR pieces join into one value: unlike CS, the next-value getter with no earlier read
// gives QV_NO_MORE_VALUES and an empty string, and the count is 1.
TEST_F(Cursor, WholeValueTextsHaveNoNextValue) {
  constexpr uint32_t kTag = 0x00081190;
  // A UR value in two pieces reads as one value.
  appendText(kTag, UR, "http://example/");
  appendText(kTag, UR, "wado?x=1");
  char buffer[64] = "x";
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NO_MORE_VALUES);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(QV_Get_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(buffer, "http://example/wado?x=1");
  EXPECT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(buffer), buffer), QV_NO_MORE_VALUES);
  // Cut to the buffer, across the pieces.
  char small[20];
  EXPECT_EQ(QV_Get_Value_To_String(id_, kTag, sizeof(small), small), QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "http://example/wado");
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id_, kTag, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 1);
}

}  // namespace

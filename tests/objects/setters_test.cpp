// The set road and the setter exports: first and next values, NULL values,
// packing of binary values, buffers and functions, fragment framing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/encapsulated_info.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

using qv::core::BoolSetting;
using qv::core::IntSetting;

// Fixture that gives each test a fresh empty message in id_ and frees it afterwards; the helpers
// read an attribute's chunk list directly instead of going through the getters, so tests can check
// how the set functions lay values out in memory.
class Setters : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // ASSERT_EQ in SetUp stops the test before its body runs if no message can be opened, leaving
    // id_ at -1.
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    // The message is freed before the base fixture tears down, so the library is still set up
    // while its objects are released.
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  // Looks up the message object, then the attribute by tag; callers dereference the result without
  // a check, so the tag must already be present in the message.
  TagObj* node(uint32_t tag) { return QVI_FindAttribute(QVI_FindMsgObj(id_), tag); }
  // Walks the chunk list from head through next and collects each chunk's length in list order,
  // which shows where a run of values was split between chunks.
  std::vector<uint64_t> chunkLengths(uint32_t tag) {
    std::vector<uint64_t> lengths;
    for (ValueChunk* c = node(tag)->head; c != nullptr; c = c->next) lengths.push_back(c->length);
    return lengths;
  }
  // Concatenates the data of every chunk in order; chunks whose data is null add nothing, so an
  // attribute with no chunks or only NULL values gives an empty vector.
  std::vector<unsigned char> bytes(uint32_t tag) {
    std::vector<unsigned char> all;
    for (ValueChunk* c = node(tag)->head; c != nullptr; c = c->next) {
      if (c->data != nullptr) all.insert(all.end(), c->data, c->data + c->length);
    }
    return all;
  }
  static void setting(IntSetting id, int value) {
    // Writes straight into the active configuration's integer array at the setting's enumerator
    // index, with no check of the value's range.
    qv::core::activeConfig()->A3[static_cast<int>(id)] = value;
  }
  static void setting(BoolSetting id, bool value) {
    // Boolean settings live in a separate array and are stored as 1 or 0.
    qv::core::activeConfig()->A5[static_cast<int>(id)] = value ? 1 : 0;
  }
  // Stays -1 until SetUp opens the message.
  int id_ = -1;
};

// Each US value takes 2 bytes, so 3000 values are 6000 bytes; with a 4096-byte bound the first
// chunk holds 2048 values and the second the remaining 952, i.e. 1904 bytes.
TEST_F(Setters, PackedValuesFillChunksUpToTheWorkBuffer) {
  setting(IntSetting::WORK_BUFFER_SIZE, 4096);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, US), QV_NORMAL_COMPLETION);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(QV_Set_Next_Value_From_UShortInt(id_, 0x00091010, static_cast<unsigned short>(i)),
              QV_NORMAL_COMPLETION);
  }
  // count holds the number of values, not bytes.
  EXPECT_EQ(node(0x00091010)->count, 3000);
  EXPECT_EQ(chunkLengths(0x00091010), (std::vector<uint64_t>{4096, 1904}));
  const std::vector<unsigned char> all = bytes(0x00091010);
  ASSERT_EQ(all.size(), 6000u);
  // The last value sits at byte offset 5998 and is read low byte first: 2999 is 0x0BB7, stored as
  // 0xB7 then 0x0B.
  EXPECT_EQ(all[2 * 2999] | (all[2 * 2999 + 1] << 8), 2999);
}

// Long runs of text values share carrier blocks: values deleted or replaced
// in the middle leave the others whole, and every carrier goes back once
// the attribute is gone.
TEST_F(Setters, RunsOfTextValuesSurviveDeletionAndGoBackWhole) {
  constexpr uint32_t kTag = 0x00091010;
  uint64_t allocated = 0, before = 0, elements = 0;
  // The second figure of the report is kept as the baseline that the figure taken after deleting
  // the attribute must match.
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &before, &elements), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, kTag, DS), QV_NORMAL_COMPLETION);
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    // Each value is the index, a dot and i % 9 fives, so lengths vary: i = 13 gives "13.5555"; the
    // longest is 12 characters, well inside the 32-byte read buffer.
    expected.push_back(std::to_string(i) + "." + std::string(static_cast<std::size_t>(i % 9), '5'));
    ASSERT_EQ(QV_Set_Next_Value_From_String(id_, kTag, expected.back().c_str()),
              QV_NORMAL_COMPLETION);
  }
  // Delete values 2, 500 and the last, then replace the first one's run.
  for (const int number : {1000, 500, 2}) {
    char text[32] = {};
    // Reading the first value rewinds to the start, and number - 1 further reads make the
    // number-th value current for QV_Delete_Current_Value.
    ASSERT_EQ(QV_Get_Value_To_String(id_, kTag, sizeof(text), text), QV_NORMAL_COMPLETION);
    for (int n = 1; n < number; ++n) {
      ASSERT_EQ(QV_Get_Next_Value_To_String(id_, kTag, sizeof(text), text), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Delete_Current_Value(id_, kTag), QV_NORMAL_COMPLETION) << number;
    expected.erase(expected.begin() + (number - 1));
  }
  // 1000 values less the three deleted.
  ASSERT_EQ(node(kTag)->count, 997);
  std::vector<std::string> values;
  char text[32] = {};
  // Reads on until a status other than normal completion, which ends the loop after the last
  // value.
  for (int status = QV_Get_Value_To_String(id_, kTag, sizeof(text), text);
       status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Value_To_String(id_, kTag, sizeof(text), text)) {
    values.push_back(text);
  }
  EXPECT_EQ(values, expected);
  // A first value replaces every value the attribute had, leaving one.
  ASSERT_EQ(QV_Set_Value_From_String(id_, kTag, "7.5"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(kTag)->count, 1);
  ASSERT_EQ(QV_Delete_Attribute(id_, kTag), QV_NORMAL_COMPLETION);
  uint64_t after = 0;
  ASSERT_EQ(QV_Report_Memory_Ex(&allocated, &after, &elements), QV_NORMAL_COMPLETION);
  // Matching the baseline shows that every carrier the run used went back once the attribute was
  // deleted.
  EXPECT_EQ(after, before);
}

// FD values are 8 bytes; the attribute is preloaded with 511 of them, 4088 bytes, in one internal
// call so that exactly one value's room is left below the 4096 bound.
TEST_F(Setters, DoubleJoinsOnlyWhenItFits) {
  setting(IntSetting::WORK_BUFFER_SIZE, 4096);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, FD), QV_NORMAL_COMPLETION);
  std::vector<double> first(4096 / 8 - 1, 1.5);
  MsgObj* object = QVI_FindMsgObj(id_);
  ASSERT_EQ(QVI_ReplaceAllValues(object, node(0x00091010), first.data(), first.size() * 8, 0, 100,
                                 0, nullptr),
            QV_NORMAL_COMPLETION);
  // 4088 + 8 = 4096 equals the bound, so the value is appended to the existing chunk.
  ASSERT_EQ(QV_Set_Next_Value_From_Double(id_, 0x00091010, 2.5), QV_NORMAL_COMPLETION);
  EXPECT_EQ(chunkLengths(0x00091010), (std::vector<uint64_t>{4096}));  // joined up to the bound
  // 4096 + 8 would pass the bound, so this value starts a second chunk of 8 bytes.
  ASSERT_EQ(QV_Set_Next_Value_From_Double(id_, 0x00091010, 3.5), QV_NORMAL_COMPLETION);
  EXPECT_EQ(chunkLengths(0x00091010), (std::vector<uint64_t>{4096, 8}));  // a new chunk
  // 511 preloaded values plus the two set here.
  EXPECT_EQ(node(0x00091010)->count, 513);
}

TEST_F(Setters, NullAndNextValues) {
  // With no values yet, a next value is stored as the first.
  EXPECT_EQ(QV_Set_Next_Value_From_String(id_, 0x00100010, "Doe^John"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00100010)->count, 1);  // a next value without values is a first value
  EXPECT_EQ(QV_Set_Value_To_NULL(id_, 0x00080090), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Next_Value_To_NULL(id_, 0x00080090), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Next_Value_From_String(id_, 0x00080090, "Who^Doctor"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00080090)->count, 3);
  // Two NULL values and one text value make three values, yet the length of 10 is just that of
  // "Who^Doctor": NULL values add no bytes.
  EXPECT_EQ(node(0x00080090)->length, 10u);

  // An empty string is refused for the binary US attribute but accepted for the LO text attribute
  // as one value of length 0.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00280010, ""), QV_INVALID_VALUE_FOR_VR);  // US
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00100020, ""), QV_NORMAL_COMPLETION);     // LO
  EXPECT_EQ(node(0x00100020)->count, 1);
  EXPECT_EQ(node(0x00100020)->length, 0u);
  EXPECT_EQ(QV_Set_Next_Value_To_NULL(id_, 0x00181030 /* LO */), QV_NORMAL_COMPLETION);
  // A NULL next value is allowed for a text VR but refused for FD.
  EXPECT_EQ(QV_Set_Next_Value_To_NULL(id_, 0x00186028 /* FD */), QV_INCOMPATIBLE_VR);

  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00081030, "Study"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value_To_Empty(id_, 0x00081030), QV_NORMAL_COMPLETION);
  // Unlike a NULL or empty-string value, which each count as one value, emptying leaves no values
  // at all.
  EXPECT_EQ(node(0x00081030)->count, 0);
}

TEST_F(Setters, OneValueTextsAndBadTypes) {
  // UT holds one value; LT may hold a second.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00400400 /* LT */, "first"), QV_NORMAL_COMPLETION);
  // LT accepts a second value through the next-value call.
  EXPECT_EQ(QV_Set_Next_Value_From_String(id_, 0x00400400, "second"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00400400)->count, 2);
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00720070 /* UT */, "only"), QV_NORMAL_COMPLETION);
  // UT refuses any second value.
  EXPECT_EQ(QV_Set_Next_Value_From_String(id_, 0x00720070, "more"), QV_TOO_MANY_VALUES);

  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100020, "ID"), QV_NORMAL_COMPLETION);
  // 9 is not accepted as a data type, and the refused call leaves the stored "ID" bytes unchanged.
  EXPECT_EQ(QV_Set_Value(id_, 0x00100020, 9, "x"), QV_INVALID_DATA_TYPE);
  EXPECT_EQ(bytes(0x00100020), (std::vector<unsigned char>{'I', 'D'}));           // left as it was
  // A string cannot be set into an OW attribute.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x7FE00010, "x"), QV_INCOMPATIBLE_VR);  // OW
  // An identifier that names no open message is refused before the tag is looked at.
  EXPECT_EQ(QV_Set_Value_From_String(99999, 0x00100020, "x"), QV_INVALID_MESSAGE_ID);
  // This tag was never added to the message and the dictionary does not know it, so setting it is
  // refused.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00090010, "x"),
            QV_INVALID_TAG);  // not in the dictionary
}

// A first value that cannot be converted to the attribute's VR is refused
// before anything is freed: the attribute keeps the values it had.
TEST_F(Setters, RefusedFirstValueLeavesTheOldValues) {
  const unsigned short rows = 512;
  // IS holds a signed 32-bit integer, so 3e9 is out of range.
  const double tooLargeForIS = 3e9;
  const double negative = -1;
  // US holds 0 to 65535, so 70000, the string "65536" and -1 all fall outside it.
  const int32_t tooLargeForUS = 70000;
  struct Case {
    const char* what;
    uint32_t tag;
    int status;
    std::function<int(int)> set;
  };
  // Each case names the attribute it touches, the status it must return and the call that makes
  // it.
  const Case cases[] = {
      {"Double 3e9 into IS", 0x00200013, QV_VALUE_OUT_OF_RANGE,
       [&](int id) { return QV_Set_Value_From_Double(id, 0x00200013, tooLargeForIS); }},
      {"\"65536\" into US", 0x00280010, QV_VALUE_OUT_OF_RANGE,
       [](int id) { return QV_Set_Value_From_String(id, 0x00280010, "65536"); }},
      {"LongInt 70000 into US", 0x00280010, QV_VALUE_OUT_OF_RANGE,
       [&](int id) { return QV_Set_Value_From_LongInt(id, 0x00280010, tooLargeForUS); }},
      {"Double -1 into US", 0x00280010, QV_VALUE_OUT_OF_RANGE,
       [&](int id) { return QV_Set_Value_From_Double(id, 0x00280010, negative); }},
      {"empty text into US", 0x00280010, QV_INVALID_VALUE_FOR_VR,
       [](int id) { return QV_Set_Value_From_String(id, 0x00280010, ""); }},
  };
  for (const Case& c : cases) {
    // Labels any failure inside this iteration with the case's text.
    SCOPED_TRACE(c.what);
    // Both attributes are reset each time around, so every case starts from exactly one known
    // value.
    ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00200013, "7"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(id_, 0x00280010, rows), QV_NORMAL_COMPLETION);
    const std::vector<unsigned char> before = bytes(c.tag);
    EXPECT_EQ(c.set(id_), c.status);
    // Same bytes and one value afterwards show that the refusal came before the old value was
    // freed.
    EXPECT_EQ(bytes(c.tag), before);
    EXPECT_EQ(node(c.tag)->count, 1);
  }
}

TEST_F(Setters, CheckedValuesAreStoredAnyway) {
  // A DA value must be 8 characters, so "2024" returns a length error, yet the bytes are still
  // stored.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00080020 /* DA */, "2024"), QV_INVALID_LENGTH_FOR_VR);
  EXPECT_EQ(bytes(0x00080020), (std::vector<unsigned char>{'2', '0', '2', '4'}));
}

TEST_F(Setters, DecimalCommaStep) {
  // By default a comma is not a decimal mark for DS.
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00280030 /* DS */, "1,5"), QV_INVALID_VALUE_FOR_VR);
  setting(BoolSetting::ALLOW_COMMA_IN_DS_FL_FD_STRINGS, true);
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00280030, "1,5"), QV_NORMAL_COMPLETION);
  // With the comma setting on, the comma is stored as a dot.
  EXPECT_EQ(bytes(0x00280030), (std::vector<unsigned char>{'1', '.', '5'}));
  const std::string fits(255, '1'), tooLong(256, '1');
  // A 255-character string passes the length check, and EXPECT_NE only rules out that error; one
  // more character is refused, so the bound is 255.
  EXPECT_NE(QV_Set_Value_From_String(id_, 0x00186028 /* FD */, fits.c_str()),
            QV_INVALID_VALUE_FOR_VR);
  EXPECT_EQ(QV_Set_Value_From_String(id_, 0x00186028, tooLong.c_str()), QV_INVALID_VALUE_FOR_VR);
}

TEST_F(Setters, Buffers) {
  const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, OW), QV_NORMAL_COMPLETION);
  // OW elements are 2 bytes, so 6 bytes are accepted and 7 refused, with the 6 stored earlier
  // kept.
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00091010, seven, 6), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Value_From_Buffer(id_, 0x00091010, seven, 7), QV_INVALID_VALUE_FOR_VR);
  EXPECT_EQ(bytes(0x00091010).size(), 6u);  // the old value stays
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091011, OB), QV_NORMAL_COMPLETION);
  // OB takes an odd length.
  EXPECT_EQ(QV_Set_Value_From_Buffer(id_, 0x00091011, seven, 7), QV_NORMAL_COMPLETION);
  EXPECT_EQ(bytes(0x00091011).size(), 7u);
  // A binary buffer cannot be set into US.
  EXPECT_EQ(QV_Set_Value_From_Buffer(id_, 0x00280010 /* US */, seven, 2), QV_INCOMPATIBLE_VR);
  // A null buffer is refused even though a length is given.
  EXPECT_EQ(QV_Set_Value_From_Buffer(id_, 0x00091011, nullptr, 2), QV_NULL_POINTER_PARAMETER);
}

// One scripted reply of the callback: the length it reports, the status it returns, and whether it
// hands back a null data pointer.
struct Piece {
  int length;
  int status = QV_NORMAL_COMPLETION;
  bool nullData = false;
};

// Replies are given out in order through next; every piece points into the same 64 zeroed bytes.
struct SupplyScript {
  std::vector<Piece> pieces;
  std::size_t next = 0;
  unsigned char data[64] = {};
};

// The callback shape that QV_Set_Value_From_Function takes, with user carrying the script; each
// call consumes the next piece and sets last to 1 on the final one.
int supply(int, uint32_t, int, void* user, int* length, void** data, int* last) {
  auto* script = static_cast<SupplyScript*>(user);
  const Piece& piece = script->pieces[script->next++];
  *length = piece.length;
  *data = piece.nullData ? nullptr : script->data;
  *last = script->next == script->pieces.size() ? 1 : 0;
  return piece.status;
}

TEST_F(Setters, Functions) {
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, OB), QV_NORMAL_COMPLETION);
  struct Case {
    std::vector<Piece> pieces;
    int status;
    uint64_t storedBytes;
  };
  // The cases run in order on the same attribute, so storedBytes counts what earlier cases left: 4
  // + 6 = 10 bytes, then 10 again, then 0 after the failures that clear it, then 4 kept through
  // the last two.
  const Case cases[] = {
      {{{4}, {6}}, QV_NORMAL_COMPLETION, 10},
      {{{0}}, QV_NORMAL_COMPLETION, 10},  // nothing handed over: the old value stays
      {{{4}, {4, 0}}, QV_CALLBACK_CANNOT_COMPLY, 0},
      {{{4}, {2, QV_NORMAL_COMPLETION, true}}, QV_CALLBACK_PARAMETER_ERROR, 0},
      {{{4}, {3}}, QV_CALLBACK_DATA_SIZE_UNEVEN, 4},  // the pieces stored so far stay
      {{{-6}}, QV_CALLBACK_DATA_SIZE_NEGATIVE, 4},
  };
  for (const Case& c : cases) {
    SupplyScript script;
    script.pieces = c.pieces;
    EXPECT_EQ(QV_Set_Value_From_Function(id_, 0x00091010, &script, supply), c.status);
    // The failing status is streamed so a wrong length shows which case caused it.
    EXPECT_EQ(node(0x00091010)->length, c.storedBytes) << c.status;
  }
  // A function cannot supply a standard text attribute.
  EXPECT_EQ(QV_Set_Value_From_Function(id_, 0x00100010, nullptr, supply), QV_INCOMPATIBLE_VR);
  // A null callback is refused.
  EXPECT_EQ(QV_Set_Value_From_Function(id_, 0x00091010, nullptr, nullptr),
            QV_NULL_POINTER_PARAMETER);
}

TEST_F(Setters, ByteOrder) {
  // AT: the host value 0x00100020 is group 0010 then element 0020 in a stream.
  const uint32_t tag = 0x00100020;
  unsigned char stream[4];
  // With 100, each 16-bit half comes out low byte first: 10 00 20 00.
  ASSERT_EQ(QVI_ByteSwapCopy(AT, &tag, stream, 4, 100), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::vector<unsigned char>(stream, stream + 4),
            (std::vector<unsigned char>{0x10, 0, 0x20, 0}));
  // With 101, each half comes out high byte first: 00 10 00 20.
  ASSERT_EQ(QVI_ByteSwapCopy(AT, &tag, stream, 4, 101), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::vector<unsigned char>(stream, stream + 4),
            (std::vector<unsigned char>{0, 0x10, 0, 0x20}));
  uint32_t back = 0;
  // Copying the stream back with the same 101 restores the host value.
  ASSERT_EQ(QVI_ByteSwapCopy(AT, stream, &back, 4, 101), QV_NORMAL_COMPLETION);
  EXPECT_EQ(back, tag);
  unsigned char six[6] = {};
  // UL elements are 4 bytes, so 6 bytes is not a whole number of them.
  EXPECT_EQ(QVI_ByteSwapInPlace(UL, six, 6, 101), QV_INVALID_LENGTH_FOR_VR);
  // A text VR has no elements to swap and is refused with a system error.
  EXPECT_EQ(QVI_ByteSwapInPlace(LO, six, 6, 101), QV_SYSTEM_ERROR);

  // OL stored in chunks of 6 and 10 bytes: the element that straddles them is
  // swapped as one.
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, OL), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id_);
  const unsigned char first[6] = {1, 2, 3, 4, 5, 6};
  const unsigned char second[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Appending raw pieces of 6 and 10 bytes puts the second element, bytes 5 to 8, across the chunk
  // boundary.
  ASSERT_EQ(QVI_AppendValue(object, node(0x00091010), first, 6, 0, 100, 0, nullptr),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_AppendValue(object, node(0x00091010), second, 10, 0, 100, 0, nullptr),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Byte_Swap_OBOW(id_, 0x00091010), QV_NORMAL_COMPLETION);
  // Every 4-byte element is reversed, including 5 6 7 8, which becomes 8 7 6 5 across the two
  // chunks.
  EXPECT_EQ(bytes(0x00091010),
            (std::vector<unsigned char>{4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}));
  // This tag was not added in this test, so there is nothing to swap.
  EXPECT_EQ(QV_Byte_Swap_OBOW(id_, 0x00100010), QV_INVALID_TAG);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091011, UN), QV_NORMAL_COMPLETION);
  // UN is refused.
  EXPECT_EQ(QV_Byte_Swap_OBOW(id_, 0x00091011), QV_INCOMPATIBLE_VR);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091012, OW), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_To_NULL(id_, 0x00091012), QV_NORMAL_COMPLETION);
  // A NULL value has no bytes to swap and gives its own status.
  EXPECT_EQ(QV_Byte_Swap_OBOW(id_, 0x00091012), QV_NULL_VALUE);
}

TEST_F(Setters, ByteSwapOfObLeavesTheBytes) {
  const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00091010, OB), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00091010, data, sizeof(data)), QV_NORMAL_COMPLETION);
  // OB elements are single bytes, so the call succeeds and changes nothing.
  EXPECT_EQ(QV_Byte_Swap_OBOW(id_, 0x00091010), QV_NORMAL_COMPLETION);
  EXPECT_EQ(bytes(0x00091010), std::vector<unsigned char>(data, data + sizeof(data)));
}

TEST_F(Setters, FragmentFraming) {
  MsgObj* object = QVI_FindMsgObj(id_);
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x7FE00010), QV_NORMAL_COMPLETION);
  TagObj* pixels = node(0x7FE00010);
  const unsigned char frame1[6] = {1, 2, 3, 4, 5, 6};
  const unsigned char frame2[4] = {7, 8, 9, 10};
  // Each fragment is written as the item tag FE FF 00 E0, a 4-byte little-endian length and the
  // data.
  ASSERT_EQ(QVI_AppendFragment(object, pixels, frame1, 6, 1, 1, 0), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_AppendFragment(object, pixels, frame2, 4, 1, 1, 1), QV_NORMAL_COMPLETION);
  // The offset table holds two 4-byte offsets: frame 1 takes 8 header bytes plus 6 data bytes, so
  // frame 2 starts at offset 14.
  const std::vector<unsigned char> expected = {
      0xFE, 0xFF, 0x00, 0xE0, 8, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0,  // offset table [0, 14]
      0xFE, 0xFF, 0x00, 0xE0, 6, 0, 0, 0, 1, 2, 3, 4, 5,  6,        // frame 1
      0xFE, 0xFF, 0x00, 0xE0, 4, 0, 0, 0, 7, 8, 9, 10};             // frame 2
  EXPECT_EQ(bytes(0x7FE00010), expected);

  setting(BoolSetting::CREATE_OFFSET_TABLE, false);
  ASSERT_EQ(QV_Set_Value_To_Empty(id_, 0x7FE00010), QV_NORMAL_COMPLETION);
  // With the offset table turned off, the table item is still written but with length 0.
  ASSERT_EQ(QVI_AppendFragmentPiece(object, pixels, frame1, 6, 1, 0, 10), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_AppendFragmentPiece(object, pixels, frame2, 4, 0, 1, 10), QV_NORMAL_COMPLETION);
  // Two pieces of 6 and 4 bytes form a single fragment; its header length is 10, the sum of the
  // pieces and the figure both calls pass last.
  const std::vector<unsigned char> pieces = {
      0xFE, 0xFF, 0x00, 0xE0, 0,  0, 0, 0,                                  // empty table
      0xFE, 0xFF, 0x00, 0xE0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // patched length
  EXPECT_EQ(bytes(0x7FE00010), pieces);
}

}  // namespace

namespace {

// With RELEASE_SQ_ITEMS a first value releases the items it replaces, but
// only after it is stored: an item set again where it already is stays, and
// the items no sequence holds any more are freed.
TEST_F(Setters, FirstItemValueReleasesOnlyTheItemsItReplaces) {
  // Makes sequence values release the items they replace.
  setting(BoolSetting::RELEASE_SQ_ITEMS, true);
  constexpr uint32_t kSequence = 0x00081115;
  // Returns -1 if the item cannot be opened; the EXPECT does not stop the test.
  const auto openItem = [] {
    int item = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    return item;
  };
  // Each chunk of the sequence holds a pointer to an item's message object, so the chunk list
  // gives the item identifiers in order.
  const auto heldItems = [&] {
    std::vector<int> ids;
    for (ValueChunk* c = node(kSequence)->head; c != nullptr; c = c->next) {
      ids.push_back(static_cast<int>(reinterpret_cast<MsgObj*>(c->data)->id));
    }
    return ids;
  };
  // A freed item can no longer be looked up.
  const auto exists = [](int item) { return QVI_FindMsgObj(item) != nullptr; };

  const int kept = openItem();
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kSequence, kept), QV_NORMAL_COMPLETION);
  // Setting the item already held again keeps it alive, held once, with a reference count of 1: it
  // is released only after the new value is stored.
  EXPECT_EQ(QV_Set_Value_From_Int(id_, kSequence, kept), QV_NORMAL_COMPLETION);
  ASSERT_TRUE(exists(kept));
  EXPECT_EQ(heldItems(), std::vector<int>{kept});
  EXPECT_EQ(QVI_FindMsgObj(kept)->refCount, 1);

  // Held with another one: set again, the other goes.
  const int other = openItem();
  ASSERT_EQ(QV_Set_Next_Value_From_Int(id_, kSequence, other), QV_NORMAL_COMPLETION);
  // The item's identifier as text replaces both values; the other item, which no sequence holds
  // any more, is freed, while kept stays.
  EXPECT_EQ(QV_Set_Value_From_String(id_, kSequence, std::to_string(kept).c_str()),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(heldItems(), std::vector<int>{kept});
  EXPECT_FALSE(exists(other));

  // Replaced by a new item: freed.  An identifier that names no item is
  // refused and replaces nothing.
  const int replacement = openItem();
  // Replacing kept with a new item frees kept.
  ASSERT_EQ(QV_Set_Value_From_Int(id_, kSequence, replacement), QV_NORMAL_COMPLETION);
  EXPECT_FALSE(exists(kept));
  EXPECT_EQ(heldItems(), std::vector<int>{replacement});
  // id_ names a message, not an item, so it is refused and the sequence still holds replacement.
  EXPECT_EQ(QV_Set_Value_From_Int(id_, kSequence, id_), QV_INVALID_VALUE_FOR_VR);
  EXPECT_TRUE(exists(replacement));
  EXPECT_EQ(heldItems(), std::vector<int>{replacement});
}

}  // namespace

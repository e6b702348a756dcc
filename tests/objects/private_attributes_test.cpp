// Private attributes: blocks reserved by creator, reused when freed, full
// groups, the statuses of the private exports, and whether a block is in
// use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

// Each test gets a fresh empty message from the library fixture. id_ is its public handle, which
// drives the public calls; object_ is the internal object behind it, which the tests inspect.
// SetUp must start the library before opening the message, because calls made before the library
// starts are refused. TearDown frees the message before the library is torn down.
class PrivateAttributes : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // A failed open stops SetUp with a fatal failure, and gtest then skips the test body, so no
    // test runs with object_ still null.
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    object_ = QVI_FindMsgObj(id_);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }

  // Returns only the first value, built from its length rather than a terminating NUL. It returns
  // an empty string for a missing attribute, a missing first value or null data, so it cannot tell
  // absent from empty; tests use has() when absence matters.
  std::string text(uint32_t tag) const {
    const TagObj* node = QVI_FindAttribute(object_, tag);
    if (node == nullptr || node->head == nullptr || node->head->data == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(node->head->data), node->head->length);
  }
  bool has(uint32_t tag) const { return QVI_FindAttribute(object_, tag) != nullptr; }
  // Appends straight through the internal append, bypassing the private setters, so a value can
  // land in any existing element, even a creator element. The ASSERTs here return only from this
  // helper; the calling test keeps running after a failure.
  void addValue(uint32_t tag, const std::string& value) {
    TagObj* node = QVI_FindAttribute(object_, tag);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(QVI_AppendValue(object_, node, value.data(), value.size(), 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
  }
  // Fills every creator element of a group with other creators.
  void fillGroup(uint16_t group) {
    // Creator elements run from 0x10 to 0xFF, which is 240 slots. The first creator takes 0x10,
    // and "OTHER 239" lands at 0x10 + 239 = 0xFF, so the group must start empty for every add to
    // succeed.
    for (int n = 0; n < 240; ++n) {
      ASSERT_EQ(QV_Add_Private_Block(id_, ("OTHER " + std::to_string(n)).c_str(), group),
                QV_NORMAL_COMPLETION);
    }
  }

  int id_ = -1;
  MsgObj* object_ = nullptr;
};

// A private attribute's element puts the block's creator element in the high byte and the given
// element in the low byte. "LAB CODE 2" holds 0x11, so its element 0x05 becomes tag 0x00291105.
TEST_F(PrivateAttributes, BlocksAreReservedInOrderAndReused) {
  EXPECT_EQ(QV_Add_Private_Block(id_, "LAB CODE 1", 0x0029), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00290010), "LAB CODE 1");
  EXPECT_EQ(QV_Add_Private_Block(id_, "LAB CODE 2", 0x0029), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00290011), "LAB CODE 2");
  // Adding a creator code that is already reserved succeeds but takes no new slot.
  EXPECT_EQ(QV_Add_Private_Block(id_, "LAB CODE 1", 0x0029), QV_NORMAL_COMPLETION);  // exists
  EXPECT_FALSE(has(0x00290012));

  ASSERT_EQ(QV_Add_Private_Attribute(id_, "LAB CODE 1", 0x0029, 0x05, LO), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "LAB CODE 2", 0x0029, 0x05, US), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(has(0x00291005));
  EXPECT_TRUE(has(0x00291105));

  // Deleting the first block frees (0029,0010) for the next creator.
  EXPECT_EQ(QV_Delete_Private_Block(id_, "LAB CODE 1", 0x0029), QV_NORMAL_COMPLETION);
  // Deleting a block removes its creator element and the attributes in its block (0x1005). The
  // other creator's attribute at 0x1105 is untouched.
  EXPECT_FALSE(has(0x00290010));
  EXPECT_FALSE(has(0x00291005));
  EXPECT_TRUE(has(0x00291105));
  // The lowest free creator element is taken again, so the new code reuses 0x10 rather than moving
  // on to 0x12.
  EXPECT_EQ(QV_Add_Private_Block(id_, "LAB CODE 3", 0x0029), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00290010), "LAB CODE 3");
  // Once a code is gone, a second delete reports not found rather than success.
  EXPECT_EQ(QV_Delete_Private_Block(id_, "LAB CODE 1", 0x0029), QV_NOT_FOUND);
}

TEST_F(PrivateAttributes, EmptyingAMessageFreesItsBlocks) {
  ASSERT_EQ(QV_Add_Private_Block(id_, "BEFORE", 0x0009), QV_NORMAL_COMPLETION);
  // With that setting on, emptying removes the creator elements too, so the next reservation
  // starts again at 0x10.
  ASSERT_EQ(QV_Empty_Message(id_), QV_NORMAL_COMPLETION);  // EMPTY_PRIVATE_CREATOR_CODES is on
  EXPECT_FALSE(has(0x00090010));
  ASSERT_EQ(QV_Add_Private_Block(id_, "AFTER", 0x0009), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00090010), "AFTER");
}

// The same sequence runs on a message and on an item. Each measurement is taken per object, so
// whatever the message leaves behind does not affect the item's check.
TEST_F(PrivateAttributes, EmptyingGivesBackTheCreatorsMemory) {
  // Creator codes of every length over several groups, in a message and in
  // an item: removing them when the object is emptied gives all of their
  // memory back, element for element, not only when the object is freed.
  auto elementBytesInUse = [] {
    // Only the third counter is compared; the other two are read and ignored.
    uint64_t allocated = 0, inUse = 0, trueInUse = 0;
    QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
    return trueInUse;
  };
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  for (const int id : {id_, item}) {
    SCOPED_TRACE(id == item ? "item" : "message");
    const uint64_t before = elementBytesInUse();
    // Covers the odd groups 0x0009, 0x000B, and so on up to 0x0019: nine groups of 20 codes, 180
    // blocks in all.
    for (uint16_t group = 0x0009; group <= 0x0019; group += 2) {
      for (int n = 0; n < 20; ++n) {
        // The letter changes with n, so all 20 codes in a group differ and each takes its own slot
        // (0x10 to 0x23). Lengths are 1 + 3n, since 3 * 19 = 57 never reaches 64: n = 0 gives "A",
        // and n = 19 gives 58 copies of 'T'.
        const std::string code = std::string(1 + (n * 3) % 64, static_cast<char>('A' + n % 26));
        ASSERT_EQ(QV_Add_Private_Block(id, code.c_str(), group), QV_NORMAL_COMPLETION) << code;
      }
    }
    // Proves the blocks really allocated memory; otherwise the equality after emptying would hold
    // trivially.
    ASSERT_GT(elementBytesInUse(), before);
    // EMPTY_PRIVATE_CREATOR_CODES is on.
    ASSERT_EQ(id == item ? QV_Empty_Item(id) : QV_Empty_Message(id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QVI_FindMsgObj(id)->attributes, nullptr);
    // An exact match, so even a single element left unreleased would show up.
    EXPECT_EQ(elementBytesInUse(), before);
  }
  EXPECT_EQ(QV_Free_Item(&item), QV_NORMAL_COMPLETION);
}

// Stored codes lose their trailing blanks. Lookup ignores trailing blanks on both sides but keeps
// case.
TEST_F(PrivateAttributes, CreatorCodesCompareWithCaseWithoutTrailingBlanks) {
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME  ", 0x0009), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00090010), "ACME");  // stored without the blanks
  uint32_t tag = 0;
  EXPECT_EQ(QVI_FindPrivateBlock(object_, "ACME ", 0x0009, &tag), QV_FOUND);
  EXPECT_EQ(tag, 0x00090010u);
  EXPECT_EQ(QVI_FindPrivateBlock(object_, "acme", 0x0009, &tag), QV_NOT_FOUND);
  // On a miss the tag output still receives the first free creator element, here 0x11, because
  // 0x10 is held by "ACME".
  EXPECT_EQ(tag, 0x00090011u);  // the first free creator element
  // A stored code padded with a blank matches too.
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id_, 0x00090011, LO), QV_NORMAL_COMPLETION);
  // The creator element is added as a plain attribute and filled directly, so its stored value
  // keeps the trailing blank that a block reservation would strip.
  addValue(0x00090011, "PADDED ");
  EXPECT_EQ(QVI_FindPrivateBlock(object_, "PADDED", 0x0009, &tag), QV_FOUND);
  EXPECT_EQ(tag, 0x00090011u);
}

TEST_F(PrivateAttributes, CreatorCodesWithInvalidCharacters) {
  // A backslash cannot be part of an LO value.
  EXPECT_EQ(QV_Add_Private_Block(id_, "BAD\\CODE", 0x0009), QV_SYSTEM_ERROR);
  // The failed reservation still leaves an element at 0x10, which is why the next code lands at
  // 0x11.
  EXPECT_TRUE(has(0x00090010));  // the element stays
  ASSERT_EQ(QV_Set_Bool_Config_Value(ALLOW_INVALID_PRIVATE_CREATOR_CODES, 1), QV_NORMAL_COMPLETION);
  // With this setting on, the backslash is kept in the stored code, and a later add of the same
  // code finds it instead of reserving again.
  EXPECT_EQ(QV_Add_Private_Block(id_, "ALSO\\BAD", 0x0009), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00090011), "ALSO\\BAD");
  EXPECT_EQ(QV_Add_Private_Block(id_, "ALSO\\BAD", 0x0009), QV_NORMAL_COMPLETION);  // found
  EXPECT_FALSE(has(0x00090012));
}

// A, B and C take 0x10, 0x11 and 0x12. Deleting B frees 0x11, D fills that gap, and E then goes
// past C to 0x13.
TEST_F(PrivateAttributes, GapsAreFilledFirst) {
  for (const char* code : {"A", "B", "C"}) {
    ASSERT_EQ(QV_Add_Private_Block(id_, code, 0x0011), QV_NORMAL_COMPLETION);
  }
  ASSERT_EQ(QV_Delete_Private_Block(id_, "B", 0x0011), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Block(id_, "D", 0x0011), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00110011), "D");
  ASSERT_EQ(QV_Add_Private_Block(id_, "E", 0x0011), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00110013), "E");
}

TEST_F(PrivateAttributes, OnlyPrivateGroupsHoldBlocks) {
  // The even group 0x0028 is refused, and so are the odd groups 0x0003 and 0xFFFF. Only 0x0009 is
  // accepted here.
  EXPECT_EQ(QV_Add_Private_Block(id_, "X", 0x0028), QV_INVALID_GROUP);
  EXPECT_EQ(QV_Add_Private_Block(id_, "X", 0x0009), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Add_Private_Block(id_, "X", 0x0003), QV_INVALID_GROUP);
  EXPECT_EQ(QV_Add_Private_Block(id_, "X", 0xFFFF), QV_INVALID_GROUP);
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "X", 0x0028, 0x10, LO), QV_INVALID_GROUP);
  // Only 0x0003 is retried with this setting on; the setting lets it hold a block at 0x00030010.
  ASSERT_EQ(QV_Set_Bool_Config_Value(ALLOW_INVALID_PRIVATE_ATTRIBUTES, 1), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Add_Private_Block(id_, "X", 0x0003), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00030010), "X");
}

// Once all 240 creator elements are taken, reserving reports too many blocks. Lookups by the
// unreserved code report an invalid private code, and adds and deletes report too many blocks.
TEST_F(PrivateAttributes, AFullGroupHasNoRoom) {
  fillGroup(0x0019);
  EXPECT_EQ(text(0x001900FF), "OTHER 239");
  EXPECT_EQ(QV_Add_Private_Block(id_, "LATE", 0x0019), QV_TOO_MANY_BLOCKS);
  int vr = -1;
  int count = -1;
  EXPECT_EQ(QV_Get_pAttribute_Info(id_, "LATE", 0x0019, 0x10, &vr, &count),
            QV_INVALID_PRIVATE_CODE);
  EXPECT_EQ(QV_Set_pValue_Representation(id_, "LATE", 0x0019, 0x10, LO), QV_INVALID_PRIVATE_CODE);
  // Neither the dictionary route nor the given VR makes an attribute outside
  // a block.
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SIEMENS CSA HEADER", 0x0019, 0x10, OB),
            QV_TOO_MANY_BLOCKS);
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "LATE", 0x0019, 0x10, LO), QV_TOO_MANY_BLOCKS);
  // 0x00191010 would be element 0x10 inside the block of "OTHER 0". This checks that the refused
  // adds did not borrow a block that belongs to another creator.
  EXPECT_FALSE(has(0x00191010));
  EXPECT_EQ(QV_Delete_Private_Attribute(id_, "LATE", 0x0019, 0x10), QV_TOO_MANY_BLOCKS);
}

TEST_F(PrivateAttributes, AddingDescribingAndDeletingAttributes) {
  // Outside the dictionary a block must be reserved first.
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, LO), QV_NOT_FOUND);
  ASSERT_EQ(QV_Add_Private_Block(id_, "SITE", 0x0009), QV_NORMAL_COMPLETION);
  // The VR code 31 is refused before anything is created.
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, 31), QV_INVALID_VR_CODE);
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, LO), QV_TAG_ALREADY_EXISTS);

  // An element the dictionary knows reserves its block and takes the
  // dictionary's VR whatever VR is given.
  EXPECT_EQ(QV_Add_Private_Attribute(id_, "SIEMENS CSA HEADER", 0x0029, 0x10, US),
            QV_NORMAL_COMPLETION);
  // The dictionary route reserved the first free slot of the empty group 0x0029 for that creator.
  EXPECT_EQ(text(0x00290010), "SIEMENS CSA HEADER");
  int vr = -1;
  int count = -1;
  EXPECT_EQ(QV_Get_pAttribute_Info(id_, "SIEMENS CSA HEADER ", 0x0029, 0x10, &vr, &count),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(vr, OB);
  EXPECT_EQ(count, 1);
  // The block exists but holds no element 0x11, so the result is invalid tag rather than invalid
  // private code.
  EXPECT_EQ(QV_Get_pAttribute_Info(id_, "SIEMENS CSA HEADER", 0x0029, 0x11, &vr, &count),
            QV_INVALID_TAG);
  EXPECT_EQ(QV_Get_pAttribute_Info(id_, "NOBODY", 0x0029, 0x10, &vr, &count),
            QV_INVALID_PRIVATE_CODE);

  // Changes the stored VR of the existing node, as the read through object_ confirms.
  EXPECT_EQ(QV_Set_pValue_Representation(id_, "SIEMENS CSA HEADER", 0x0029, 0x10, OW),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindAttribute(object_, 0x00291010)->vr, OW);

  EXPECT_EQ(QV_Delete_Private_Attribute(id_, "SITE", 0x0009, 0x01), QV_NORMAL_COMPLETION);
  // With the block still present, a second delete reports invalid tag. A creator with no block
  // reports not found instead.
  EXPECT_EQ(QV_Delete_Private_Attribute(id_, "SITE", 0x0009, 0x01), QV_INVALID_TAG);
  EXPECT_EQ(QV_Delete_Private_Attribute(id_, "NOBODY", 0x0009, 0x01), QV_NOT_FOUND);
  EXPECT_TRUE(has(0x00090010));  // the block stays
}

TEST_F(PrivateAttributes, ArgumentChecks) {
  int vr = 0;
  int count = 0;
  struct Call {
    const char* name;
    int status;
    int expected;
  };
  // Every call runs while the array is built, in array order, before any expectation is checked.
  // 99999 is taken to be an id no object uses.
  const Call calls[] = {
      {"NullCreatorBlock", QV_Add_Private_Block(id_, nullptr, 9), QV_NULL_POINTER_PARAMETER},
      {"NullCreatorAttribute", QV_Add_Private_Attribute(id_, nullptr, 9, 1, LO),
       QV_NULL_POINTER_PARAMETER},
      {"NullVR", QV_Get_pAttribute_Info(id_, "A", 9, 1, nullptr, &count),
       QV_NULL_POINTER_PARAMETER},
      {"NullCount", QV_Get_pAttribute_Info(id_, "A", 9, 1, &vr, nullptr),
       QV_NULL_POINTER_PARAMETER},
      {"NullCreatorDelete", QV_Delete_Private_Block(id_, nullptr, 9), QV_NULL_POINTER_PARAMETER},
      {"UnknownIdBlock", QV_Add_Private_Block(99999, "A", 9), QV_INVALID_MESSAGE_ID},
      {"UnknownIdAttribute", QV_Add_Private_Attribute(99999, "A", 9, 1, LO), QV_INVALID_MESSAGE_ID},
      {"UnknownIdInfo", QV_Get_pAttribute_Info(99999, "A", 9, 1, &vr, &count),
       QV_INVALID_MESSAGE_ID},
      {"UnknownIdDeleteAttribute", QV_Delete_Private_Attribute(99999, "A", 9, 1),
       QV_INVALID_MESSAGE_ID},
      {"UnknownIdDeleteBlock", QV_Delete_Private_Block(99999, "A", 9), QV_INVALID_MESSAGE_ID},
      {"UnknownIdVR", QV_Set_pValue_Representation(99999, "A", 9, 1, LO), QV_INVALID_MESSAGE_ID},
  };
  // Each mismatch is reported under its call's name. The null-pointer cases use creator "A", which
  // has no block, so the null checks are expected to win over the creator lookup.
  for (const Call& call : calls) EXPECT_EQ(call.status, call.expected) << call.name;
}

// Plain test with no fixture, so the library is never started. Id 100 need not refer to any
// message.
TEST(PrivateAttributesBeforeStart, RefuseWithoutTheLibrary) {
  int vr = 0;
  int count = 0;
  EXPECT_EQ(QV_Add_Private_Block(100, "A", 9), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Add_Private_Attribute(100, "A", 9, 1, LO), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Get_pAttribute_Info(100, "A", 9, 1, &vr, &count), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Delete_Private_Block(100, "A", 9), QV_LIBRARY_NOT_INITIALIZED);
}

// A block counts as in use only when an attribute inside its own element range holds a value.
// Holding a value in its creator element alone, or having empty attributes, does not count.
TEST_F(PrivateAttributes, BlockInUseOnlyWhenItsOwnAttributesHoldValues) {
  ASSERT_EQ(QV_Add_Private_Block(id_, "OTHER", 0x0009), QV_NORMAL_COMPLETION);  // (0009,0010)
  ASSERT_EQ(QV_Add_Private_Block(id_, "MINE", 0x0009), QV_NORMAL_COMPLETION);   // (0009,0011)
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "MINE", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "MINE", 0x0009, 0x02, LO), QV_NORMAL_COMPLETION);
  // The other creator's element holds a value, but it is not in our block.
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "MINE", 0x0009), 0);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "OTHER", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
  addValue(0x00091001, "theirs");
  // The value sits in OTHER's block at 0x1001, so only OTHER turns in use.
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "MINE", 0x0009), 0);
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "OTHER", 0x0009), 1);
  addValue(0x00091102, "ours");
  // A trailing blank on the creator is ignored here too.
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "MINE ", 0x0009), 1);
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "NOBODY", 0x0009), 0);
  // An unknown creator, another group, and a 513-character code each give 0 rather than an error
  // status.
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, "MINE", 0x0008), 0);
  EXPECT_EQ(QVI_PrivateBlockInUse(object_, std::string(513, 'A').c_str(), 0x0009), 0);
}

// Eight threads reserve in the same message at once. The final count of attributes equals the
// number of threads only if each got its own creator element and no duplicates or extras were
// made.
TEST_F(PrivateAttributes, ConcurrentReservationsTakeDistinctElements) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &results] {
      const std::string code = "THREAD " + std::to_string(t);
      // Each thread writes only its own results slot, so the vector needs no lock.
      results[static_cast<std::size_t>(t)] = QV_Add_Private_Block(id_, code.c_str(), 0x0009);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[static_cast<std::size_t>(t)], QV_NORMAL_COMPLETION);
    uint32_t tag = 0;
    EXPECT_EQ(QVI_FindPrivateBlock(object_, ("THREAD " + std::to_string(t)).c_str(), 0x0009, &tag),
              QV_FOUND);
  }
  int creators = 0;
  // The message holds nothing but creator elements here, so counting every attribute node counts
  // the blocks.
  for (const TagObj* node = object_->attributes; node != nullptr; node = node->next) ++creators;
  EXPECT_EQ(creators, kThreads);
}

}  // namespace

namespace {

// Adds raw reads of a node and of its first value's bytes, for checking how typed setters store
// data.
class PrivateSetters : public PrivateAttributes {
 protected:
  const TagObj* node(uint32_t tag) const { return QVI_FindAttribute(object_, tag); }
  template <class T>
  T element(uint32_t tag, int index) const {
    T value{};
    const TagObj* n = node(tag);
    // The caller must name an existing attribute whose first value holds at least (index + 1) *
    // sizeof(T) bytes. memcpy reads them without needing data to be aligned for T.
    std::memcpy(&value, n->head->data + index * sizeof(T), sizeof(T));
    return value;
  }
};

// A missing block and a missing attribute in an existing block both report invalid private code
// for setters.
TEST_F(PrivateSetters, ValueSettersNeedTheAttribute) {
  EXPECT_EQ(QV_Set_pValue_From_String(id_, "SITE", 0x0009, 0x01, "x"), QV_INVALID_PRIVATE_CODE);
  ASSERT_EQ(QV_Add_Private_Block(id_, "SITE", 0x0009), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_pValue_From_String(id_, "SITE", 0x0009, 0x01, "x"), QV_INVALID_PRIVATE_CODE);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_pValue_From_String(id_, "SITE ", 0x0009, 0x01, "first"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Next_pValue_From_String(id_, "SITE", 0x0009, 0x01, "second"),
            QV_NORMAL_COMPLETION);
  // Set replaced nothing, Set_Next appended, so two values exist with "first" still at the front.
  EXPECT_EQ(node(0x00091001)->count, 2);
  EXPECT_EQ(text(0x00091001), "first");
  // Emptying leaves the attribute in place with zero values.
  EXPECT_EQ(QV_Set_pValue_To_Empty(id_, "SITE", 0x0009, 0x01), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00091001)->count, 0);
  EXPECT_EQ(QV_Set_pValue_From_String(id_, "SITE", 0x0009, 0x01, nullptr),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Set_pValue_From_String(id_, nullptr, 0x0009, 0x01, "x"), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Set_pValue_From_String(99999, "SITE", 0x0009, 0x01, "x"), QV_INVALID_MESSAGE_ID);
  // 0x0010 is even, so the group check refuses it before any creator lookup.
  EXPECT_EQ(QV_Set_pValue_From_String(id_, "SITE", 0x0010, 0x01, "x"), QV_INVALID_GROUP);
}

TEST_F(PrivateSetters, TypedValuesTakeTheRoadOfTheirTwins) {
  ASSERT_EQ(QV_Add_Private_Block(id_, "SITE", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x02, US), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x03, FD), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x04, DS), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_pValue_From_UShortInt(id_, "SITE", 0x0009, 0x02, 7), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Next_pValue_From_Int(id_, "SITE", 0x0009, 0x02, 8), QV_NORMAL_COMPLETION);
  // 70000 is larger than any uint16_t, the type these values are read back as. The refused value
  // is not appended, so the count stays at 2.
  EXPECT_EQ(QV_Set_Next_pValue_From_LongInt(id_, "SITE", 0x0009, 0x02, 70000),
            QV_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(node(0x00091002)->count, 2);
  EXPECT_EQ(element<uint16_t>(0x00091002, 1), 8);
  EXPECT_EQ(QV_Set_pValue_From_Double(id_, "SITE", 0x0009, 0x03, 2.5), QV_NORMAL_COMPLETION);
  EXPECT_EQ(element<double>(0x00091003, 0), 2.5);
  const float single = 0.25f;
  // A float given to this attribute is stored as the text "0.25".
  EXPECT_EQ(QV_Set_pValue(id_, "SITE", 0x0009, 0x04, Float, &single), QV_NORMAL_COMPLETION);
  EXPECT_EQ(text(0x00091004), "0.25");
  EXPECT_EQ(QV_Set_Next_pValue(id_, "SITE", 0x0009, 0x04, String, "1,5"),
            QV_INVALID_VALUE_FOR_VR);  // the decimal comma step of the twin
  // Data type 12 is refused as an invalid data type.
  EXPECT_EQ(QV_Set_pValue(id_, "SITE", 0x0009, 0x04, 12, &single), QV_INVALID_DATA_TYPE);
  EXPECT_EQ(QV_Set_pValue(id_, "SITE", 0x0009, 0x04, Float, nullptr), QV_NULL_POINTER_PARAMETER);
}

// When the dictionary knows the element, a NULL setter needs only the block to exist; it creates
// the attribute itself.
TEST_F(PrivateSetters, NullValuesNeedOnlyTheBlock) {
  EXPECT_EQ(QV_Set_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x08),
            QV_INVALID_PRIVATE_CODE);
  ASSERT_EQ(QV_Add_Private_Block(id_, "SIEMENS CSA HEADER", 0x0029), QV_NORMAL_COMPLETION);
  // The dictionary knows (0029,xx08) of this creator as CS.
  EXPECT_EQ(QV_Set_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x08), QV_NORMAL_COMPLETION);
  ASSERT_NE(node(0x00291008), nullptr);
  EXPECT_EQ(node(0x00291008)->vr, CS);
  EXPECT_EQ(node(0x00291008)->count, 1);
  // The second empty value raises the count to 2 while the total length stays 0.
  EXPECT_EQ(QV_Set_Next_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x08),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00291008)->count, 2);
  EXPECT_EQ(node(0x00291008)->length, 0u);
  // An element the dictionary does not know cannot be created this way.
  EXPECT_EQ(QV_Set_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x77), QV_INVALID_TAG);
  // Binary VRs take no next NULL value.
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SIEMENS CSA HEADER", 0x0029, 0x78, FD),
            QV_NORMAL_COMPLETION);
  // Here Set_Next_To_NULL is refused as incompatible, while Set_To_NULL still succeeds and leaves
  // one value.
  EXPECT_EQ(QV_Set_Next_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x78),
            QV_INCOMPATIBLE_VR);
  EXPECT_EQ(QV_Set_pValue_To_NULL(id_, "SIEMENS CSA HEADER", 0x0029, 0x78), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00291078)->count, 1);
}

// A call with first set hands out bytes 1 and 2 and sets last to 0; any other call hands out 3 and
// 4 and sets last to 1. Two pieces of 2 bytes give the length of 4 the test expects. The array is
// static, so the pointers stay valid after return.
int supplyTwoPieces(int, uint32_t, int first, void*, int* length, void** data, int* last) {
  static unsigned char bytes[4] = {1, 2, 3, 4};
  *data = first ? bytes : bytes + 2;
  *length = 2;
  *last = first ? 0 : 1;
  return QV_NORMAL_COMPLETION;
}

TEST_F(PrivateSetters, WholeValuesFromBuffersAndFunctions) {
  ASSERT_EQ(QV_Add_Private_Block(id_, "SITE", 0x0009), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x05, OB), QV_NORMAL_COMPLETION);
  const unsigned char bytes[3] = {9, 8, 7};
  // Replaces the whole value with exactly the 3 bytes given.
  EXPECT_EQ(QV_Set_pValue_From_Buffer(id_, "SITE", 0x0009, 0x05, bytes, 3), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00091005)->length, 3u);
  EXPECT_EQ(QV_Set_pValue_From_Buffer(id_, "SITE", 0x0009, 0x05, nullptr, 3),
            QV_NULL_POINTER_PARAMETER);
  // The function's pieces replace the 3-byte value rather than adding to it: 4 bytes, not 7.
  EXPECT_EQ(QV_Set_pValue_From_Function(id_, "SITE", 0x0009, 0x05, nullptr, supplyTwoPieces),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(node(0x00091005)->length, 4u);
  EXPECT_EQ(QV_Set_pValue_From_Function(id_, "SITE", 0x0009, 0x05, nullptr, nullptr),
            QV_NULL_POINTER_PARAMETER);
  // 0x06 has no attribute in the block, so the function route reports invalid private code.
  EXPECT_EQ(QV_Set_pValue_From_Function(id_, "SITE", 0x0009, 0x06, nullptr, supplyTwoPieces),
            QV_INVALID_PRIVATE_CODE);
}

}  // namespace

namespace {

// "OTHER" takes 0x10, so "SITE" sits in block 0x11 and its attributes are 0x00091101 to
// 0x00091103. The getters must go through the creator, not assume block 0x10.
class PrivateGetters : public PrivateAttributes {
 protected:
  void SetUp() override {
    PrivateAttributes::SetUp();
    ASSERT_EQ(QV_Add_Private_Block(id_, "OTHER", 0x0009), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Private_Block(id_, "SITE", 0x0009), QV_NORMAL_COMPLETION);  // block 0x11
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x01, LO), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x02, US), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Private_Attribute(id_, "SITE", 0x0009, 0x03, OB), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_pValue_From_String(id_, "SITE", 0x0009, 0x01, "alpha"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Next_pValue_From_String(id_, "SITE", 0x0009, 0x01, "beta"),
              QV_NORMAL_COMPLETION);
    // The US attribute starts empty, so the first Set_Next supplies its first value; the tests
    // later read a count of 3.
    for (unsigned short v : {10, 20, 30}) {
      ASSERT_EQ(QV_Set_Next_pValue_From_UShortInt(id_, "SITE", 0x0009, 0x02, v),
                QV_NORMAL_COMPLETION);
    }
    const unsigned char bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(QV_Set_pValue_From_Buffer(id_, "SITE", 0x0009, 0x03, bytes, 4), QV_NORMAL_COMPLETION);
  }
};

// Read back values stored by the fixture, each through its creator's block.
TEST_F(PrivateGetters, ValuesComeBackThroughTheCreatorsBlock) {
  char text[16];
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "SITE", 0x0009, 0x01, sizeof(text), text),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "alpha");
  EXPECT_EQ(QV_Get_Next_pValue_To_String(id_, "SITE", 0x0009, 0x01, sizeof(text), text),
            QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "beta");
  // After the last of the two values, Next reports no more values.
  EXPECT_EQ(QV_Get_Next_pValue_To_String(id_, "SITE", 0x0009, 0x01, sizeof(text), text),
            QV_NO_MORE_VALUES);

  int count = 0;
  EXPECT_EQ(QV_Get_pValue_Count(id_, "SITE", 0x0009, 0x02, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 3);
  unsigned short first = 0;
  int32_t next = 0;
  double last = 0;
  // One value position is shared across typed getters: the first read gives 10, then Next as a
  // long gives 20, and Next as a double gives 30.
  EXPECT_EQ(QV_Get_pValue_To_UShortInt(id_, "SITE", 0x0009, 0x02, &first), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Next_pValue_To_LongInt(id_, "SITE", 0x0009, 0x02, &next), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Get_Next_pValue_To_Double(id_, "SITE", 0x0009, 0x02, &last), QV_NORMAL_COMPLETION);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(next, 20);
  EXPECT_EQ(last, 30.0);
  short small = 0;
  // The short getter is refused on the text attribute.
  EXPECT_EQ(QV_Get_pValue_To_ShortInt(id_, "SITE", 0x0009, 0x01, &small), QV_INCOMPATIBLE_VR);

  uint32_t length = 0;
  // Value numbers start at 1: value 2 is "beta", 4 bytes long, while 0 is refused as an invalid
  // value number.
  EXPECT_EQ(QV_Get_pValue_Length(id_, "SITE", 0x0009, 0x01, 2, &length), QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(QV_Get_pValue_Length(id_, "SITE", 0x0009, 0x01, 0, &length), QV_INVALID_VALUE_NUMBER);
  unsigned char raw[8] = {};
  EXPECT_EQ(QV_Get_pValue_To_Buffer(id_, "SITE", 0x0009, 0x03, sizeof(raw), raw, &length),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(raw[3], 4);
  EXPECT_EQ(QV_Get_pValue(id_, "SITE", 0x0009, 0x03, RawValue, sizeof(raw), raw, &length),
            QV_NORMAL_COMPLETION);
  // Next RawValue is refused on the OB attribute, even though the plain RawValue read succeeded.
  EXPECT_EQ(QV_Get_Next_pValue(id_, "SITE", 0x0009, 0x03, RawValue, sizeof(raw), raw, &length),
            QV_INCOMPATIBLE_VR);
  double wide = 0;
  // A 4-byte buffer is too small for a double; length still reports the 8 bytes needed.
  EXPECT_EQ(QV_Get_pValue(id_, "SITE", 0x0009, 0x02, Double, 4, &wide, &length),
            QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);

  // Static, so the captureless lambda can convert to a plain function pointer and still add to it.
  // It is reset first because a static outlives the test.
  static uint32_t received;
  received = 0;
  // The callback adds up each piece's dataLength, so all 4 bytes of the OB value must arrive. It
  // returns 1 every time.
  EXPECT_EQ(
      QV_Get_pValue_To_Function(id_, "SITE", 0x0009, 0x03, nullptr,
                                [](int, uint32_t, void*, uint32_t dataLength, void*, int, int) {
                                  received += dataLength;
                                  return 1;
                                }),
      QV_NORMAL_COMPLETION);
  EXPECT_EQ(received, 4u);
}

TEST_F(PrivateGetters, MissingBlocksAndAttributes) {
  char text[16];
  int count = 0;
  // Getters report invalid private code for an unknown creator, but invalid tag when the creator
  // exists and only the element is missing. Setters report invalid private code in both cases.
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "NOBODY", 0x0009, 0x01, sizeof(text), text),
            QV_INVALID_PRIVATE_CODE);
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "SITE", 0x0009, 0x09, sizeof(text), text), QV_INVALID_TAG);
  EXPECT_EQ(QV_Get_pValue_Count(id_, "SITE", 0x0009, 0x09, &count), QV_INVALID_TAG);
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "SITE", 0x0008, 0x01, sizeof(text), text),
            QV_INVALID_GROUP);
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "SITE", 0x0009, 0x01, sizeof(text), nullptr),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_pValue_Count(id_, nullptr, 0x0009, 0x01, &count), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_pValue_Count(99999, "SITE", 0x0009, 0x01, &count), QV_INVALID_MESSAGE_ID);

  // With the group full, an unreserved creator's getter reports invalid private code, not the
  // too-many-blocks status that adding gives.
  fillGroup(0x0019);
  EXPECT_EQ(QV_Get_pValue_To_String(id_, "LATE", 0x0019, 0x10, sizeof(text), text),
            QV_INVALID_PRIVATE_CODE);
}

}  // namespace

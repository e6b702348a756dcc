// Message objects, the attribute list, reference counts of items and the
// transfer-syntax table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

using qv::test::LibraryFixture;

// The helpers go through the internal QVI calls on the MsgObj directly, bypassing the public
// setters.
class Objects : public LibraryFixture {
 protected:
  // Appends one text value to an attribute through the value store.
  static void addText(int id, uint32_t tag, const std::string& text) {
    MsgObj* object = QVI_FindMsgObj(id);
    TagObj* node = nullptr;
    // The attribute's node is found, or created if the tag is absent, and returned through node.
    ASSERT_EQ(QVI_FindOrCreateAttribute(object, tag, nullptr, &node), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QVI_AppendValue(object, node, text.data(), text.size(), 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
  }
  // Appends an item to a sequence attribute.
  static int addItem(int id, uint32_t tag, int itemId) {
    MsgObj* object = QVI_FindMsgObj(id);
    TagObj* node = nullptr;
    // addItem returns the status instead of asserting. This lets AnItemCannotHoldItself check
    // refused stores and lets the threaded tests count failures.
    int status = QVI_FindOrCreateAttribute(object, tag, nullptr, &node);
    if (status != QV_NORMAL_COMPLETION) return status;
    // The item's MsgObj pointer is passed as the value, with a count of 1.
    return QVI_AppendValue(object, node, QVI_FindMsgObj(itemId), 1, 0, 100, 0, nullptr);
  }
  static std::vector<uint32_t> tags(int id) {
    std::vector<uint32_t> result;
    uint32_t tag = 0;
    // The walk stops at the first status that is not QV_NORMAL_COMPLETION, such as
    // QV_MESSAGE_EMPTY or QV_NO_MORE_ATTRIBUTES, so an empty message gives an empty vector.
    for (int s = QV_Get_First_Attribute(id, &tag, nullptr, nullptr); s == QV_NORMAL_COMPLETION;
         s = QV_Get_Next_Attribute(id, &tag, nullptr, nullptr)) {
      result.push_back(tag);
    }
    return result;
  }
};

TEST_F(Objects, AttributesStayInAscendingOrder) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  // The first message opened in this test gets id 100.
  EXPECT_EQ(id, 100);
  uint32_t tag = 0;
  EXPECT_EQ(QV_Get_First_Attribute(id, &tag, nullptr, nullptr), QV_MESSAGE_EMPTY);
  for (uint32_t t :
       {0x00080020u, 0x00080018u, 0x00100010u, 0x00080016u, 0x7FE00010u, 0x00200013u}) {
    ASSERT_EQ(QV_Add_Standard_Attribute(id, t), QV_NORMAL_COMPLETION) << std::hex << t;
  }
  // The tags were added out of order, yet the walk returns them in ascending tag order.
  EXPECT_EQ(tags(id), (std::vector<uint32_t>{0x00080016, 0x00080018, 0x00080020, 0x00100010,
                                             0x00200013, 0x7FE00010}));
  EXPECT_EQ(QV_Add_Standard_Attribute(id, 0x00100010), QV_TAG_ALREADY_EXISTS);
  EXPECT_EQ(QV_Add_Standard_Attribute(id, 0x00090010), QV_INVALID_TAG);  // no dictionary entry
  EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00100010, LO),
            QV_INVALID_TAG);  // the dictionary knows it
  // 31 is refused as a VR code, while the same tag with LO is accepted on the next line.
  EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091001, 31), QV_INVALID_VR_CODE);
  EXPECT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091001, LO), QV_NORMAL_COMPLETION);

  int vr = -1, count = -1;
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x00080020, &vr, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(vr, DA);
  EXPECT_EQ(QV_Get_Next_Attribute(id, &tag, &vr, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(tag, 0x00091001u);  // the walk goes on after the attribute described
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x7FE00010, &vr, &count), QV_NORMAL_COMPLETION);
  // After info on the last attribute (7FE0,0010), the walk has nothing left to return.
  EXPECT_EQ(QV_Get_Next_Attribute(id, &tag, &vr, &count), QV_NO_MORE_ATTRIBUTES);
  EXPECT_EQ(QV_Get_Attribute_Info(id, 0x00100020, &vr, &count), QV_INVALID_TAG);
  EXPECT_EQ(QV_Get_Attribute_Info(9999, 0x00100020, &vr, &count), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION);
  // A successful free resets the caller's handle to -1.
  EXPECT_EQ(id, -1);
}

TEST_F(Objects, DeleteRangeAndDeletedTemplateAttributes) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  for (uint32_t t : {0x00080020u, 0x00100010u, 0x00100020u, 0x00101010u, 0x00200010u}) {
    ASSERT_EQ(QV_Add_Standard_Attribute(id, t), QV_NORMAL_COMPLETION);
  }
  // The range includes both ends, so all three group-0010 tags go, while (0008,0020) and
  // (0020,0010) stay.
  EXPECT_EQ(QV_Delete_Range(id, 0x00100000, 0x0010FFFF), QV_NORMAL_COMPLETION);
  EXPECT_EQ(tags(id), (std::vector<uint32_t>{0x00080020, 0x00200010}));

  // A template attribute of type 2 keeps its node, VR and template
  // information when deleted, and gets them back when created again.
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = QVI_FindAttribute(object, 0x00080020);
  // info lives only in this test's frame, so the node's pointer to it is cleared before the
  // message is freed.
  ValTagObj info{};
  info.typeCode = 2;
  node->valTag = &info;
  node->vr = LO;  // a template VR that differs from the dictionary's DA
  EXPECT_EQ(QV_Delete_Attribute(id, 0x00080020), QV_NORMAL_COMPLETION);
  // The second delete fails because the attribute is no longer in the list, even though its node
  // is kept on deletedAttributes.
  EXPECT_EQ(QV_Delete_Attribute(id, 0x00080020), QV_INVALID_TAG);
  ASSERT_NE(object->deletedAttributes, nullptr);
  // Appending a value recreates the attribute from the kept node. Its VR stays LO rather than the
  // dictionary's DA, its valTag returns, and the deleted list empties.
  addText(id, 0x00080020, "20240101");
  node = QVI_FindAttribute(object, 0x00080020);
  EXPECT_EQ(node->vr, LO);
  EXPECT_EQ(node->valTag, &info);
  EXPECT_EQ(object->deletedAttributes, nullptr);
  node->valTag = nullptr;
  QV_Free_Message(&id);
}

// from is the starting VR, bytes is how many value bytes are stored before the change, to is the
// requested VR, status is the expected result, and count is the value count afterwards.
struct VRChange {
  int from;
  uint64_t bytes;
  int to;
  int status;
  int count;
};

TEST_F(Objects, SetValueRepresentation) {
  // Worked numbers: 10 bytes of OW reread as US give 5 two-byte values. 4 bytes of SS reread as US
  // give 2. 4 bytes as OW give 1 value. A refused change to 31 leaves US at 2 values. CS to LO is
  // refused as already valid.
  const VRChange cases[] = {
      {CS, 2, LO, QV_VR_ALREADY_VALID, 1},  {OW, 10, US, QV_NORMAL_COMPLETION, 5},
      {OB, 4, OW, QV_NORMAL_COMPLETION, 1}, {US, 4, OW, QV_NORMAL_COMPLETION, 1},
      {SS, 4, US, QV_NORMAL_COMPLETION, 2}, {US, 4, 31, QV_INVALID_VR_CODE, 2},
      {UN, 0, CS, QV_NORMAL_COMPLETION, 0},
  };
  for (const VRChange& c : cases) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091010, c.from), QV_NORMAL_COMPLETION);
    MsgObj* object = QVI_FindMsgObj(id);
    TagObj* node = QVI_FindAttribute(object, 0x00091010);
    // With 0 bytes, nothing is appended, so the UN case changes a valueless attribute.
    if (c.bytes > 0) {
      const unsigned char bytes[16] = {'A', 'B', 1, 2, 3, 4, 5, 6, 7, 8};
      ASSERT_EQ(QVI_AppendValue(object, node, bytes, c.bytes, 0, 100, 0, nullptr),
                QV_NORMAL_COMPLETION);
    }
    EXPECT_EQ(QV_Set_Value_Representation(id, 0x00091010, c.to), c.status)
        << c.from << "->" << c.to;
    EXPECT_EQ(node->count, c.count) << c.from << "->" << c.to;
    QV_Free_Message(&id);
  }
}

struct EncodedLengthCase {
  int vr;
  std::vector<std::string> values;
  uint32_t length;
  char pad;
};

TEST_F(Objects, EncodedValueLengths) {
  // PN "A" and "BC" joined by a backslash make 4 bytes, even, so the pad is 0. "A" and "B" make 3
  // bytes, padded to 4 with a blank. UI "1.2" is padded to 4 with NUL. ST "x" is padded to 2 with
  // a blank.
  const EncodedLengthCase cases[] = {
      {PN, {"A", "BC"}, 4, 0}, {PN, {"A", "B"}, 4, ' '}, {UI, {"1.2"}, 4, '\0'},
      {OB, {"abc"}, 4, 0},     {UT, {"abc"}, 4, ' '},    {UR, {"ab"}, 2, 0},
      {LO, {"abcd"}, 4, 0},    {ST, {"x"}, 2, ' '},      {FD, {"12345678"}, 8, 0},
  };
  for (const EncodedLengthCase& c : cases) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091010, c.vr), QV_NORMAL_COMPLETION);
    MsgObj* object = QVI_FindMsgObj(id);
    TagObj* node = QVI_FindAttribute(object, 0x00091010);
    for (const std::string& v : c.values) {
      ASSERT_EQ(QVI_AppendValue(object, node, v.data(), v.size(), 0, 100, 0, nullptr),
                QV_NORMAL_COMPLETION);
    }
    // pad starts at 'x', so each case shows what the call wrote. Even lengths report 0.
    char pad = 'x';
    EXPECT_EQ(QVI_GetEncodedValueLength(nullptr, node, &pad, 1, 1, 1, 0), c.length) << c.vr;
    // For OB the pad byte is not checked.
    if (c.vr != OB) {
      EXPECT_EQ(pad, c.pad) << c.vr;
    }
    QV_Free_Message(&id);
  }
}

TEST_F(Objects, EncodedSequenceLengths) {
  // Two items whose explicit little endian streams are 10 bytes each (one US).
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  for (int i = 0; i < 2; ++i) {
    int item = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_UShortInt(item, 0x00280010, 512), QV_NORMAL_COMPLETION);
    ASSERT_EQ(addItem(message, 0x00081115, item), QV_NORMAL_COMPLETION);
  }
  TagObj* sequence = QVI_FindAttribute(QVI_FindMsgObj(message), 0x00081115);
  char pad = 'x';
  // 36 = 2 × (8-byte item header + 10-byte item). With the last argument 1 the length grows by 24,
  // which matches three 8-byte delimiters: one after each item and one after the sequence.
  EXPECT_EQ(QVI_GetEncodedValueLength(nullptr, sequence, &pad, 1, 1, 1, 0), 36u);
  EXPECT_EQ(QVI_GetEncodedValueLength(nullptr, sequence, &pad, 1, 1, 1, 1), 60u);
  QV_Free_Message(&message);
}

TEST_F(Objects, UnknownBytesTakeTheirRealRepresentation) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, 0x00091010, UN), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id, 0x00091010, "AB", 2), QV_NORMAL_COMPLETION);
  // Changing UN to CS reinterprets the two stored bytes as one text value, "AB", as the reads
  // below confirm.
  ASSERT_EQ(QV_Set_Value_Representation(id, 0x00091010, CS), QV_NORMAL_COMPLETION);
  char text[8] = {};
  ASSERT_EQ(QV_Get_Value_To_String(id, 0x00091010, sizeof(text), text), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "AB");
  int count = 0;
  EXPECT_EQ(QV_Get_Value_Count(id, 0x00091010, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 1);
  QV_Free_Message(&id);
}

TEST_F(Objects, ItemsLiveAsLongAsTheirLastHolder) {
  int first = -1, second = -1, item = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&first), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Message(&second), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  addText(item, 0x00100010, "Doe^John");
  ASSERT_EQ(addItem(first, 0x00081115, item), QV_NORMAL_COMPLETION);
  ASSERT_EQ(addItem(second, 0x00081115, item), QV_NORMAL_COMPLETION);
  // refCount counts the holders (two messages). parentId names the most recent holder, second.
  EXPECT_EQ(QVI_FindMsgObj(item)->refCount, 2);
  EXPECT_EQ(QVI_FindMsgObj(item)->parentId, second);

  int handle = item;
  EXPECT_EQ(QV_Free_Item(&handle), QV_NORMAL_COMPLETION);  // kept for its holders
  EXPECT_EQ(handle, -1);
  ASSERT_NE(QVI_FindMsgObj(item), nullptr);
  EXPECT_EQ(QV_Free_Message(&first), QV_NORMAL_COMPLETION);
  ASSERT_NE(QVI_FindMsgObj(item), nullptr);  // the second message still holds it
  EXPECT_EQ(QVI_FindMsgObj(item)->refCount, 1);
  EXPECT_EQ(QV_Free_Message(&second), QV_NORMAL_COMPLETION);
  // Freeing the last holder drops refCount to zero and removes the item from the table.
  EXPECT_EQ(QVI_FindMsgObj(item), nullptr);  // gone with its last holder
}

TEST_F(Objects, AnItemCannotHoldItself) {
  int outer = -1, inner = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&outer), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&inner), QV_NORMAL_COMPLETION);
  // Holding itself is refused with QV_INVALID_VALUE_FOR_VR.
  EXPECT_EQ(addItem(outer, 0x00081115, outer), QV_INVALID_VALUE_FOR_VR);
  ASSERT_EQ(addItem(outer, 0x00081115, inner), QV_NORMAL_COMPLETION);
  EXPECT_EQ(addItem(inner, 0x00081115, outer), QV_INVALID_VALUE_FOR_VR);  // a cycle through inner
  EXPECT_EQ(QVI_FindMsgObj(outer)->refCount, 0);  // a refused store takes no reference
  QV_Free_Item(&outer);
  // Freeing outer also frees inner, because outer was inner's only holder.
  EXPECT_EQ(QVI_FindMsgObj(inner), nullptr);
}

TEST_F(Objects, ForcedFreeOfAHeldItemLeavesNoDanglingValue) {
  int holder = -1, item = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  ASSERT_EQ(addItem(holder, 0x00081115, item), QV_NORMAL_COMPLETION);
  {
    // The forced free runs under the table lock, as the test takes it. The 1 forces the free even
    // though holder still holds the item.
    qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
    ASSERT_EQ(QVI_FreeItemObject(QVI_FindMsgObj(item), 1), QV_NORMAL_COMPLETION);
  }
  TagObj* node = QVI_FindAttribute(QVI_FindMsgObj(holder), 0x00081115);
  // The holder's sequence loses the freed item: count 0 and head null.
  EXPECT_EQ(node->count, 0);
  EXPECT_EQ(node->head, nullptr);
  EXPECT_EQ(QV_Free_Message(&holder), QV_NORMAL_COMPLETION);
}

TEST_F(Objects, HolderCursorSurvivesAForcedFreeOfAnItemItHolds) {
  // The forced item is the one the cursor is on, then the one before it.
  struct CursorCase {
    int walkTo;              // values read (first, then next) before the free
    int freed;               // index of the item force-freed
    std::vector<int> after;  // indexes of the items the next reads give
  };
  // In every case the next reads start again from the first item still held. For example, reading
  // 0 and 1, then freeing 1, gives 0 and 2.
  const CursorCase cases[] = {
      {2, 1, {0, 2}},  // cursor on the freed item: the walk starts again
      {3, 1, {0, 2}},  // the freed item was the one before the cursor
      {1, 0, {1, 2}},
      {3, 2, {0, 1}},
  };
  for (const CursorCase& c : cases) {
    int holder = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
    int items[3];
    for (int& item : items) {
      ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
      ASSERT_EQ(addItem(holder, 0x00081115, item), QV_NORMAL_COMPLETION);
    }
    int value = 0;
    ASSERT_EQ(QV_Get_Value_To_Int(holder, 0x00081115, &value), QV_NORMAL_COMPLETION);
    EXPECT_EQ(value, items[0]);
    for (int i = 1; i < c.walkTo; ++i) {
      ASSERT_EQ(QV_Get_Next_Value_To_Int(holder, 0x00081115, &value), QV_NORMAL_COMPLETION);
      EXPECT_EQ(value, items[i]);
    }
    {
      qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
      ASSERT_EQ(QVI_FreeItemObject(QVI_FindMsgObj(items[c.freed]), 1), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QVI_FindMsgObj(items[c.freed]), nullptr);
    std::vector<int> seen;
    while (QV_Get_Next_Value_To_Int(holder, 0x00081115, &value) == QV_NORMAL_COMPLETION) {
      seen.push_back(value);
      // This caps the loop, so a walk that never ends fails instead of hanging.
      ASSERT_LE(seen.size(), 3u);
    }
    std::vector<int> expected;
    for (int index : c.after) expected.push_back(items[index]);
    EXPECT_EQ(seen, expected) << "walked to " << c.walkTo << ", freed " << c.freed;
    int count = 0;
    EXPECT_EQ(QV_Get_Value_Count(holder, 0x00081115, &count), QV_NORMAL_COMPLETION);
    // Two of the three items remain after the forced free.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(QV_Free_Message(&holder), QV_NORMAL_COMPLETION);
    // Items may already be gone with the holder, so only those still in the table are freed.
    for (int index : c.after) {
      if (QVI_FindMsgObj(items[index]) != nullptr) QV_Free_Item(&items[index]);
    }
  }
}

TEST_F(Objects, ServiceCommandGivenTheObjectsOwnName) {
  // The name handed out by QV_Get_Message_Service is the object's own text:
  // setting it again must not read it after it was replaced.
  for (const char* service : {"STANDARD_CT", "DICOMDIR"}) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Service_Command(id, service, 0x0001), QV_NORMAL_COMPLETION);
    const int kind = QVI_FindMsgObj(id)->kind;
    char* own = nullptr;
    uint16_t command = 0;
    ASSERT_EQ(QV_Get_Message_Service(id, &own, &command), QV_NORMAL_COMPLETION);
    // own points into the object's own text, so the setter must read the name before replacing it.
    EXPECT_EQ(QV_Set_Service_Command(id, own, 0x8001), QV_NORMAL_COMPLETION) << service;
    char* name = nullptr;
    ASSERT_EQ(QV_Get_Message_Service(id, &name, &command), QV_NORMAL_COMPLETION);
    EXPECT_STREQ(name, service);
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(QVI_FindMsgObj(id)->kind, kind) << service;  // DICOMDIR stays DICOMDIR
    QV_Free_Message(&id);
  }
}

TEST_F(Objects, EmptyingAndKinds) {
  int message = -1, item = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  addText(message, 0x00100010, "Doe^Jane");
  ASSERT_EQ(QV_Add_Nonstandard_Attribute(message, 0x00090010, LO), QV_NORMAL_COMPLETION);
  addText(message, 0x00090010, "CREATOR");
  // Each call is refused for the wrong kind: a message id given to QV_Empty_Item, and an item id
  // given to QV_Empty_Message.
  EXPECT_EQ(QV_Empty_Item(message), QV_INVALID_ITEM_ID);
  EXPECT_EQ(QV_Empty_Message(item), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Empty_Message(message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(tags(message), (std::vector<uint32_t>{0x00100010}));  // the creator element went
  // The standard attribute stays in the list with no values.
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(message), 0x00100010)->count, 0);
  char* name = nullptr;
  uint16_t command = 0;
  EXPECT_EQ(QV_Get_Message_Service(item, &name, &command), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Get_Message_Service(message, &name, &command), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(name, "MOUSE");
  EXPECT_EQ(command, 0xFFFF);
  QV_Free_Message(&message);
  QV_Free_Item(&item);
  int missing = 4242;
  EXPECT_EQ(QV_Free_Message(&missing), QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(QV_Free_Item(&missing), QV_INVALID_ITEM_ID);
  // A failed free leaves the caller's handle unchanged, unlike a successful one, which writes -1.
  EXPECT_EQ(missing, 4242);
}

TEST_F(Objects, OpenMessageForAService) {
  int id = -1;
  // An unknown command for a known service fails and leaves id at -1.
  EXPECT_EQ(QV_Open_Message(&id, "STANDARD_CT", 0x1234), QV_INVALID_COMMAND);
  EXPECT_EQ(id, -1);
  ASSERT_EQ(QV_Open_Message(&id, "NOT_CONFIGURED", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_EQ(tags(id).size(), 24u);  // the command group only
  EXPECT_EQ(tags(id).front(), 0x00000000u);
  // An unconfigured service opens with serviceNumber -1, while STANDARD_CT gets 157.
  EXPECT_EQ(QVI_FindMsgObj(id)->serviceNumber, -1);
  QV_Free_Message(&id);
  ASSERT_EQ(QV_Open_Message(&id, "STANDARD_CT", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(id)->serviceNumber, 157);
  QV_Free_Message(&id);
}

TEST_F(Objects, DicomdirSwitchAndBack) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  // The lowercase "dicomdir" still makes a DICOMDIR object, with directory info and its attributes
  // created.
  ASSERT_EQ(QV_Set_Service_Command(id, "dicomdir", 0x0001), QV_NORMAL_COMPLETION);
  MsgObj* object = QVI_FindMsgObj(id);
  EXPECT_EQ(object->kind, kDicomdirObject);
  ASSERT_NE(object->dirInfo, nullptr);
  TagObj* node = QVI_FindAttribute(object, 0x00041200);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->count, 1);
  EXPECT_EQ(QVI_FindAttribute(object, 0x00041202)->count, 1);
  TagObj* records = QVI_FindAttribute(object, 0x00041220);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->count, 1);
  // The record sequence counts one value but has an encoded length of 0.
  EXPECT_EQ(records->length, 0u);
  // Switching to another service turns the object into a file object and drops the directory info.
  ASSERT_EQ(QV_Set_Service_Command(id, "CT_IMAGE", 0x0001), QV_NORMAL_COMPLETION);
  EXPECT_EQ(object->kind, kFileObject);
  EXPECT_EQ(object->dirInfo, nullptr);
  EXPECT_EQ(QV_Set_Service_Command(id, nullptr, 1), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Set_Service_Command(id, "X", 0x1234), QV_INVALID_COMMAND);
  QV_Free_Message(&id);
}

TEST_F(Objects, TwoThreadsOnTheirOwnObjects) {
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  auto work = [&failures](bool odd) {
    for (int round = 0; round < kRounds; ++round) {
      int message = -1, item = -1;
      // In these threads a status of 1 counts as success.
      if (QV_Open_Empty_Message(&message) != 1 || QV_Open_Empty_Item(&item) != 1) ++failures;
      const uint32_t even[] = {0x00100010, 0x00100020, 0x00100030, 0x00100040};
      const uint32_t other[] = {0x00080020, 0x00080030, 0x00080050, 0x00080060};
      // The threads use different tags, so they share only the library's tables, never an object.
      for (uint32_t t : odd ? other : even) {
        if (QV_Add_Standard_Attribute(message, t) != 1) ++failures;
      }
      if (addItem(message, 0x00081115, item) != 1) ++failures;
      int count = 0;
      uint32_t tag = 0;
      for (int s = QV_Get_First_Attribute(message, &tag, nullptr, nullptr); s == 1;
           s = QV_Get_Next_Attribute(message, &tag, nullptr, nullptr)) {
        ++count;
      }
      if (count < 2) ++failures;
      if (QV_Free_Item(&item) != 1 || QV_Free_Message(&message) != 1) ++failures;
    }
  };
  std::thread a(work, false), b(work, true);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Objects, ThreadsFreeItemsHeldByEachOthersSequences) {
  constexpr int kRounds = 200;
  // All items are created before the threads start, so each thread holds items it did not open.
  std::vector<int> itemsOfA(kRounds), itemsOfB(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(QV_Open_Empty_Item(&itemsOfA[i]), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Open_Empty_Item(&itemsOfB[i]), QV_NORMAL_COMPLETION);
  }
  std::atomic<int> failures{0};
  std::barrier held(2);
  // Each thread first holds the other's items in its own messages; then both
  // free their own items (kept alive by the other's sequences) while the
  // other thread does the same, and last their messages, which let the
  // other's items go.
  auto work = [&](std::vector<int> own, std::vector<int> others) {
    std::vector<int> messages(kRounds, -1);
    for (int round = 0; round < kRounds; ++round) {
      if (QV_Open_Empty_Message(&messages[round]) != 1) ++failures;
      if (addItem(messages[round], 0x00081115, others[round]) != 1) ++failures;
    }
    // The first wait makes sure both threads hold their references before either frees its items.
    // The second makes sure all item frees are done before any message is freed.
    held.arrive_and_wait();
    // A held item outlives its creator's free...
    for (int round = 0; round < kRounds; ++round) {
      if (QV_Free_Item(&own[round]) != 1) ++failures;
    }
    held.arrive_and_wait();
    // ...and goes with the message that holds it.
    for (int round = 0; round < kRounds; ++round) {
      if (QV_Free_Message(&messages[round]) != 1) ++failures;
    }
  };
  // Each thread gets its own copies of the id vectors, so the handles reset by QV_Free_Item are
  // private to that thread.
  std::thread a(work, itemsOfA, itemsOfB), b(work, itemsOfB, itemsOfA);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kRounds; ++i) {
    // Each item went with the last of its two holders.
    EXPECT_EQ(QVI_FindMsgObj(itemsOfA[i]), nullptr);
    EXPECT_EQ(QVI_FindMsgObj(itemsOfB[i]), nullptr);
  }
}

TEST_F(Objects, ThreadCreatesAndFindsObjectsWhileAFreeHoldsTheTableLock) {
  // A thread freeing an object under S.msgObjSemaphore (a DICOMDIR, or an
  // object sharing items with others) holds it throughout; creating objects
  // and finding them must not wait for it.
  constexpr int kRounds = 20;
  std::vector<int> created;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  // doneWhileHeld is written only by this thread, while still holding the lock.
  bool doneWhileHeld = false;
  std::thread other;
  {
    qv::core::LockGuard table(qv::core::S.msgObjSemaphore);
    other = std::thread([&] {
      for (int round = 0; round < kRounds; ++round) {
        int message = -1, item = -1;
        if (QV_Open_Empty_Message(&message) != 1 || QV_Open_Empty_Item(&item) != 1) ++failures;
        if (QVI_FindMsgObj(message) == nullptr || QVI_FindMsgObj(item) == nullptr) ++failures;
        if (QV_Add_Standard_Attribute(message, 0x00100010) != 1) ++failures;
        created.push_back(message);
        created.push_back(item);
      }
      done = true;
    });
    // Bounded: a thread that waits for the lock is still waiting after it.
    for (int i = 0; i < 5000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    doneWhileHeld = done.load();
  }
  other.join();
  EXPECT_TRUE(doneWhileHeld) << "creating or finding an object waited for the table lock";
  EXPECT_EQ(failures.load(), 0);
  // created holds message/item pairs, so it is stepped by 2.
  for (std::size_t i = 0; i < created.size(); i += 2) {
    EXPECT_EQ(QV_Free_Message(&created[i]), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Free_Item(&created[i + 1]), QV_NORMAL_COMPLETION);
  }
}

TEST_F(Objects, ConcurrentFreesTakeTheItemsTheyHoldWithThem) {
  // Four threads build and free messages holding two levels of items of
  // their own (freed out of the table lock) and pairs of messages sharing an
  // item (the first free keeps it, under the table lock; the second frees
  // it).
  constexpr int kThreads = 4, kRounds = 25, kWidth = 3;
  uint64_t allocatedBefore = 0, inUseBefore = 0, trueInUseBefore = 0;
  // Memory in use is sampled before the threads run and compared at the end, so every freed object
  // must return its memory.
  QVI_MemoryStatistics(&allocatedBefore, &inUseBefore, &trueInUseBefore);
  std::atomic<int> failures{0};
  std::vector<std::vector<int>> freedIds(kThreads);
  auto hold = [](int holder, uint32_t tag, int item, bool first) {
    // The first item of a sequence goes in with QV_Set_Value, and the later ones are appended with
    // QV_Set_Next_Value.
    return first ? QV_Set_Value(holder, tag, Int, &item)
                 : QV_Set_Next_Value(holder, tag, Int, &item);
  };
  auto build = [&](int thread) {
    std::vector<int>& ids = freedIds[static_cast<std::size_t>(thread)];
    for (int round = 0; round < kRounds; ++round) {
      int message = -1, first = -1, second = -1, shared = -1;
      if (QV_Open_Empty_Message(&message) != 1 || QV_Open_Empty_Message(&first) != 1 ||
          QV_Open_Empty_Message(&second) != 1 || QV_Open_Empty_Item(&shared) != 1) {
        ++failures;
        // After a failed open the round is skipped, so no half-built objects are used.
        continue;
      }
      if (QV_Add_Standard_Attribute(message, 0x00100010) != 1) ++failures;
      for (int i = 0; i < kWidth; ++i) {
        int item = -1;
        if (QV_Open_Empty_Item(&item) != 1) ++failures;
        for (int j = 0; j < kWidth; ++j) {
          int inner = -1;
          if (QV_Open_Empty_Item(&inner) != 1) ++failures;
          // Each of the 3 items holds 3 inner items. Per round, ids records 9 inner items, 3
          // items, 3 messages and shared: 16 ids.
          if (hold(item, 0x0040A730, inner, j == 0) != 1) ++failures;
          ids.push_back(inner);
        }
        if (hold(message, 0x00081115, item, i == 0) != 1) ++failures;
        ids.push_back(item);
      }
      if (hold(first, 0x00081115, shared, true) != 1 ||
          hold(second, 0x00081115, shared, true) != 1) {
        ++failures;
      }
      ids.insert(ids.end(), {message, first, second});
      if (QV_Free_Message(&message) != 1 || QV_Free_Message(&first) != 1) ++failures;
      if (QVI_FindMsgObj(shared) == nullptr) ++failures;  // the second message still holds it
      if (QV_Free_Message(&second) != 1) ++failures;
      ids.push_back(shared);
    }
  };
  std::vector<std::thread> builders;
  for (int t = 0; t < kThreads; ++t) builders.emplace_back(build, t);
  for (std::thread& builder : builders) builder.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::vector<int>& ids : freedIds) {
    for (int id : ids) EXPECT_EQ(QVI_FindMsgObj(id), nullptr) << id;
  }
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
  // Only inUse is compared. allocated and trueInUse are read but not checked.
  EXPECT_EQ(inUse, inUseBefore);
}

TEST_F(Objects, ConcurrentFreesOfOneMessageWhileAWalkLocksEveryObject) {
  // Two threads free the same message at once, its items out of the table
  // lock, while a third walks every object and locks each one it found: one
  // free succeeds, the other finds no message, and no record goes back to
  // its pool while the walk may still lock it.
  constexpr int kRounds = 40, kItems = 24;
  uint64_t allocatedBefore = 0, inUseBefore = 0, trueInUseBefore = 0;
  QVI_MemoryStatistics(&allocatedBefore, &inUseBefore, &trueInUseBefore);
  std::atomic<bool> walking{true};
  int target = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&target), QV_NORMAL_COMPLETION);
  // The walker repeats the reference sweep for an unrelated item, so every object is locked again
  // and again during the frees.
  std::thread walker([&walking, target] {
    while (walking) QVI_EliminateItemReferences(target);
  });
  for (int round = 0; round < kRounds; ++round) {
    int message = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
    std::vector<int> items(kItems, -1);
    for (int i = 0; i < kItems; ++i) {
      ASSERT_EQ(QV_Open_Empty_Item(&items[i]), QV_NORMAL_COMPLETION);
      ASSERT_EQ(i == 0 ? QV_Set_Value(message, 0x00081115, Int, &items[i])
                       : QV_Set_Next_Value(message, 0x00081115, Int, &items[i]),
                QV_NORMAL_COMPLETION);
    }
    // The barrier releases both frees of the same message at once.
    std::barrier start(2);
    int statuses[2] = {0, 0};
    auto freeIt = [&start, &statuses, message](int slot) {
      int id = message;
      start.arrive_and_wait();
      statuses[slot] = QV_Free_Message(&id);
    };
    std::thread first(freeIt, 0), second(freeIt, 1);
    first.join();
    second.join();
    // After sorting, the check relies on QV_NORMAL_COMPLETION being numerically smaller than
    // QV_INVALID_MESSAGE_ID.
    std::sort(std::begin(statuses), std::end(statuses));
    EXPECT_EQ(statuses[0], QV_NORMAL_COMPLETION) << round;
    EXPECT_EQ(statuses[1], QV_INVALID_MESSAGE_ID) << round;
    for (int item : items) EXPECT_EQ(QVI_FindMsgObj(item), nullptr) << item;
  }
  walking = false;
  walker.join();
  // target can be freed only after the walker has stopped using it.
  EXPECT_EQ(QV_Free_Item(&target), QV_NORMAL_COMPLETION);
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
  EXPECT_EQ(inUse, inUseBefore);
}

TEST_F(Objects, ConcurrentSequenceSettersAndTheReferenceSweep) {
  // One thread adds items to, empties and sets to NULL a sequence of its own
  // message; another frees items of its own, each free sweeping every
  // object's sequences for references under their locks.  The setters
  // change the sequence under the message's lock (TSan sees no race).
  ASSERT_EQ(QV_Set_Bool_Config_Value(
                static_cast<int>(qv::core::BoolSetting::ELIMINATE_ITEM_REFERENCES), 1),
            QV_NORMAL_COMPLETION);
  constexpr int kRounds = 60, kBatch = 6;
  constexpr uint32_t kSequence = 0x00081115;
  std::atomic<int> failures{0};
  std::atomic<bool> setting{true};
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  std::thread setter([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<int> items;
      for (int i = 0; i < kBatch; ++i) {
        int item = -1;
        if (QV_Open_Empty_Item(&item) != 1) ++failures;
        const int status = i == 0 ? QV_Set_Value(message, kSequence, Int, &item)
                                  : QV_Set_Next_Value(message, kSequence, Int, &item);
        if (status != 1) ++failures;
        items.push_back(item);
      }
      if (QV_Delete_Current_Value(message, kSequence) != 1) ++failures;
      // Even rounds empty the sequence and odd rounds set it to NULL. The last round, 59, is odd,
      // which leaves it NULL for the check below.
      const int emptied = round % 2 == 0 ? QV_Set_Value_To_Empty(message, kSequence)
                                         : QV_Set_Value_To_NULL(message, kSequence);
      if (emptied != 1) ++failures;
      for (int& item : items) {
        if (QV_Free_Item(&item) != 1) ++failures;
      }
    }
    setting = false;
  });
  std::thread sweeper([&] {
    // do-while runs at least one sweep, even if the setter has already finished.
    do {
      int item = -1;
      if (QV_Open_Empty_Item(&item) != 1 || QV_Free_Item(&item) != 1) ++failures;
    } while (setting);
  });
  setter.join();
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  int count = -1;
  // The last round left the sequence NULL.
  EXPECT_EQ(QV_Get_Value_Count(message, kSequence, &count), QV_NULL_VALUE);
  EXPECT_EQ(QV_Free_Message(&message), QV_NORMAL_COMPLETION);
}

TEST_F(Objects, ConcurrentSequenceAppendsCycleChecksAndCopies) {
  // Two threads append items to one message's sequence at once (each reads
  // the value count the other changes).  The first also puts one outer item
  // into that sequence again and again (the cycle check walks the outer
  // item's sequence, to which the second thread appends) and copies another
  // message with items (the copy's sequence fills while the copy is in the
  // table); the second also frees empty items, each free sweeping every
  // object's sequences under their locks.  TSan sees no race.
  ASSERT_EQ(QV_Set_Bool_Config_Value(
                static_cast<int>(qv::core::BoolSetting::ELIMINATE_ITEM_REFERENCES), 1),
            QV_NORMAL_COMPLETION);
  constexpr int kRounds = 40;
  constexpr uint32_t kSequence = 0x00081115, kInner = 0x0040A730;
  int message = -1, source = -1, outer = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Message(&source), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&outer), QV_NORMAL_COMPLETION);
  for (int i = 0; i < 3; ++i) {
    int item = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Next_Value(source, kSequence, Int, &item), QV_NORMAL_COMPLETION);
  }
  std::atomic<int> failures{0};
  std::thread first([&] {
    for (int round = 0; round < kRounds; ++round) {
      // The same outer item is appended in every round. Its own sequence is growing in the other
      // thread, so the cycle check reads it while it changes.
      if (QV_Set_Next_Value(message, kSequence, Int, &outer) != 1) ++failures;
      int copy = -1;
      if (QV_Duplicate_Message(source, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr) != 1) {
        ++failures;
      }
      if (QV_Free_Message(&copy) != 1) ++failures;
    }
  });
  std::thread second([&] {
    for (int round = 0; round < kRounds; ++round) {
      int inner = -1, held = -1, swept = -1;
      if (QV_Open_Empty_Item(&inner) != 1 || QV_Open_Empty_Item(&held) != 1 ||
          QV_Set_Next_Value(outer, kInner, Int, &inner) != 1 ||
          QV_Set_Next_Value(message, kSequence, Int, &held) != 1 ||
          QV_Open_Empty_Item(&swept) != 1 || QV_Free_Item(&swept) != 1) {
        ++failures;
      }
    }
  });
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  int count = -1;
  EXPECT_EQ(QV_Get_Value_Count(message, kSequence, &count), QV_NORMAL_COMPLETION);
  // 2 × 40 = 80 values: one outer per round from the first thread, plus one held item per round
  // from the second.
  EXPECT_EQ(count, 2 * kRounds);
  EXPECT_EQ(QV_Get_Value_Count(outer, kInner, &count), QV_NORMAL_COMPLETION);
  // The second thread appended one inner item to outer in each of the 40 rounds.
  EXPECT_EQ(count, kRounds);
  EXPECT_EQ(QV_Free_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_Message(&source), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(outer), nullptr);  // freed with the message that held it
}

struct SyntaxCase {
  const char* uid;
  int status;
  int value;
};

TEST_F(Objects, TransferSyntaxLookups) {
  // The first case's trailing blank is accepted. Failed lookups still write 100, since value
  // starts at -1 in each pass.
  const SyntaxCase cases[] = {
      {"1.2.840.10008.1.2.1 ", QV_NORMAL_COMPLETION, 101},
      {"1.2.840.10008.1.2", QV_NORMAL_COMPLETION, 100},
      {"1.2.840.10008.1.2.4.50", QV_NORMAL_COMPLETION, 106},
      {"1.2.840.10008.1.2.1.99", QV_NORMAL_COMPLETION, 104},
      {"1.2.840.10008.1.2.5", QV_NORMAL_COMPLETION, 105},
      {"", QV_INVALID_TRANSFER_SYNTAX, 100},  // never the syntax whose UID is unset
      {"1.2.3", QV_INVALID_TRANSFER_SYNTAX, 100},
  };
  for (const SyntaxCase& c : cases) {
    char uid[80];
    // The UID is copied into a writable buffer because the lookup may change the caller's text, as
    // shown below.
    std::strcpy(uid, c.uid);
    int value = -1;
    EXPECT_EQ(QV_Get_Enum_From_Transfer_Syntax(uid, &value), c.status) << c.uid;
    EXPECT_EQ(value, c.value) << c.uid;
  }
  char uid[80] = "1.2.840.10008.1.2.1 ";
  int value = 0;
  QV_Get_Enum_From_Transfer_Syntax(uid, &value);
  EXPECT_STREQ(uid, "1.2.840.10008.1.2.1");  // the caller's text loses the blank

  char buffer[18];
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(103, buffer, sizeof(buffer)),
            QV_INVALID_TRANSFER_SYNTAX);
  // "1.2.840.10008.1.2" has 17 characters, so with its terminating NUL it needs 18 bytes. A buffer
  // of 17 is too small.
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(100, buffer, 17), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(100, buffer, 18), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(buffer, "1.2.840.10008.1.2");
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(99, buffer, 18), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(QV_Get_Transfer_Syntax_From_Enum(146, buffer, 18), QV_INVALID_TRANSFER_SYNTAX);

  EXPECT_EQ(QVI_SyntaxNameToEnum("jpeg_baseline", &value), QV_NORMAL_COMPLETION);
  EXPECT_EQ(value, 106);
  // A failed name lookup writes 0, unlike the UID lookup, which wrote 100.
  EXPECT_EQ(QVI_SyntaxNameToEnum("JPEG", &value), QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_EQ(value, 0);
  int explicitVR = 0, order = 0, encapsulated = 0;
  EXPECT_EQ(QVI_GetSyntaxParmsForEnum(102, &explicitVR, &order, &encapsulated),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(explicitVR, 1);
  EXPECT_EQ(order, 101);
  EXPECT_EQ(encapsulated, 0);
  EXPECT_EQ(QVI_GetSyntaxParmsForEnum(146, &explicitVR, &order, &encapsulated),
            QV_INVALID_TRANSFER_SYNTAX);
  EXPECT_STREQ(QVI_SyntaxDescription(113), "JPEG Lossless, Non-Hierarchical (Process 14)");
  // An unknown enum gives an empty description rather than a null pointer.
  EXPECT_STREQ(QVI_SyntaxDescription(99), "");
}

}  // namespace

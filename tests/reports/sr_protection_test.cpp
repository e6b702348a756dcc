// What keeps a tree's nodes and items together: objects of a tree cannot be
// freed, emptied or taken out of their sequences by the general functions
// until the tree ends; a child that cannot be appended leaves nothing
// linked; a deleted item that another sequence still holds lives on as a
// plain item; a deep node's reference names its true path.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "reports/report_fixture.h"

namespace {

using qv::test::kContentSequenceTag;
using qv::test::kReferencedContentTag;

class SrProtection : public qv::test::ReportFixture {
 protected:
  // Looks the id up in the object table and gives its kind, or -1 when no object has that id, so a
  // test can tell an item that still exists from one that was freed.
  static int kindOf(int id) {
    MsgObj* object = QVI_FindMsgObj(id);
    return object != nullptr ? object->kind : -1;
  }
};

// One change a tree refuses: the call, the status while the tree stands.
struct Change {
  const char* name;
  std::function<int(int root, int child)> call;
  // The status the call must give while the tree stands. The same call must give
  // QV_NORMAL_COMPLETION once QV_SR_To_Message has ended the tree.
  int refused;
  // Lets gtest print a failing row by its name instead of dumping the struct and its
  // std::function.
  friend void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
};

// Every Change row runs the same body below through GetParam().
class TreeRefuses : public SrProtection, public ::testing::WithParamInterface<Change> {};

// Opens a fresh empty item to append, or to offer as a replacing value. The open status is not
// checked here.
int replacement() {
  int item = -1;
  QV_Open_Empty_Item(&item);
  return item;
}

// A stream of one empty Content Sequence, as QV_Stream_To_Message reads it.
int provideEmptySequence(int, void*, int, uint32_t* length, void** data, int* last) {
  // The array is static, so the pointer handed out in data stays valid after the provider returns.
  // Setting last to 1 tells the reader that no further call is needed.
  static unsigned char bytes[] = {0x40, 0x00, 0x30, 0xA7, 0x00, 0x00, 0x00, 0x00};
  *length = sizeof bytes;
  *data = bytes;
  *last = 1;
  return 1;
}

// Builds a three-level tree, root → child → grandchild. It checks that the row's call is refused
// and leaves every node linked. It then ends the tree and checks that the very same call goes
// through.
TEST_P(TreeRefuses, UntilTheTreeEnds) {
  int root = -1, child = -1, grandchild = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&root), QV_NORMAL_COMPLETION);
  // The message becomes the root of a tree, and its id is written back into root.
  ASSERT_EQ(QV_SR_Add_Root(root, &root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&child), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Child(root, child), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&grandchild), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Child(child, grandchild), QV_NORMAL_COMPLETION);

  // Each row's call runs against a tree that holds a grandchild, so a removal would also drop a
  // node below the one it touches.
  EXPECT_EQ(GetParam().call(root, child), GetParam().refused);
  EXPECT_EQ(walk(root), "1||\n1.1||\n1.1.1||\n");
  // Appending stays allowed on a tree.
  const int extra = replacement();
  // A Set_Next call appends to the Content Sequence instead of replacing a value. It must still
  // succeed on a protected root.
  EXPECT_EQ(QV_Set_Next_Value_From_Int(root, kContentSequenceTag, extra), QV_NORMAL_COMPLETION);

  // Turning the tree back into a plain message lifts the protection, so the repeat of the call
  // below must succeed.
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  EXPECT_EQ(GetParam().call(root, child), QV_NORMAL_COMPLETION);
  // The id is copied because the free takes its argument by pointer.
  int message = root;
  QV_Free_Message(&message);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TreeRefuses,
    ::testing::Values(
        Change{"FreeMessage",
               [](int root, int) {
                 // The free takes a pointer to the id, so a local copy is passed.
                 int id = root;
                 return QV_Free_Message(&id);
               },
               QV_INVALID_MESSAGE_ID},
        Change{"FreeItem",
               [](int, int child) {
                 int id = child;
                 return QV_Free_Item(&id);
               },
               QV_INVALID_ITEM_ID},
        Change{"EmptyMessage", [](int root, int) { return QV_Empty_Message(root); },
               QV_INVALID_MESSAGE_ID},
        Change{"EmptyItem", [](int, int child) { return QV_Empty_Item(child); },
               QV_INVALID_ITEM_ID},
        Change{"DeleteCurrentValue",
               [](int root, int) {
                 // The read moves the Content Sequence to its first value, so the delete below has
                 // a current value to remove.
                 int item = 0;
                 QV_Get_Value_To_Int(root, kContentSequenceTag, &item);
                 return QV_Delete_Current_Value(root, kContentSequenceTag);
               },
               QV_INVALID_MESSAGE_ID},
        Change{"DeleteAttributeOfAChild",
               [](int, int child) { return QV_Delete_Attribute(child, kContentSequenceTag); },
               QV_INVALID_MESSAGE_ID},
        Change{"DeleteRange",
               [](int root, int) { return QV_Delete_Range(root, 0x00400000, 0x0040FFFF); },
               QV_INVALID_MESSAGE_ID},
        Change{"ReplacingSet",
               [](int root, int) {
                 // Setting a value, not appending one, would put the new item in place of the
                 // root's child.
                 return QV_Set_Value_From_Int(root, kContentSequenceTag, replacement());
               },
               QV_INVALID_MESSAGE_ID},
        Change{"SetToEmpty",
               [](int root, int) { return QV_Set_Value_To_Empty(root, kContentSequenceTag); },
               QV_INVALID_MESSAGE_ID},
        Change{"SetToNull",
               [](int root, int) { return QV_Set_Value_To_NULL(root, kContentSequenceTag); },
               QV_INVALID_MESSAGE_ID},
        Change{"DecodeIntoTheRoot",
               [](int root, int) {
                 uint32_t read = 0;
                 // Decoding a stream into the root would refill a message that is still a tree
                 // root.
                 return QV_Stream_To_Message(root, 0, 0xFFFFFFFF, IMPLICIT_LITTLE_ENDIAN, &read,
                                             nullptr, provideEmptySequence);
               },
               QV_INVALID_MESSAGE_ID}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused removal must also log the tree function to use instead, so a caller knows how to take
// a child out.
TEST_F(SrProtection, RefusedRemovalNamesTheTreeDelete) {
  int root = -1, child = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Root(root, &root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&child), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Child(root, child), QV_NORMAL_COMPLETION);
  // Collects what the library logs while it is in scope. capture.all() shows the whole log when
  // the check fails.
  qv::test::LogCapture capture;
  EXPECT_EQ(QV_Delete_Attribute(root, kContentSequenceTag), QV_INVALID_MESSAGE_ID);
  EXPECT_TRUE(capture.contains("use QV_SR_Delete_Child")) << capture.all();
  // QV_SRH_Free_SR ends and frees the whole tree, including the child the delete left in place.
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// Only items may become children. A message or a file is refused with QV_INVALID_ITEM_ID, and the
// root's child count stays 0.
TEST_F(SrProtection, MessagesAndFilesAreNoChildren) {
  int root = -1, message = -1, file = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Root(root, &root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Create_Empty_File(&file, "child.dcm"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_SR_Add_Child(root, message), QV_INVALID_ITEM_ID);
  EXPECT_EQ(QV_SR_Add_Child(root, file), QV_INVALID_ITEM_ID);
  int count = -1;
  ASSERT_EQ(QV_SR_Get_Child_Count(root, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 0);
  // Both stay what they were and are freed by their own functions.
  EXPECT_EQ(QV_Free_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_File(&file), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// Adds a child where the append must fail. The failure must not leave the child half linked: it
// has no location, is still a plain item, and can be freed on its own.
TEST_F(SrProtection, AChildThatCannotBeAppendedLeavesNothingLinked) {
  int root = -1, item = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&root), QV_NORMAL_COMPLETION);
  // A Content Sequence that is no sequence refuses every item.
  TagObj* node = nullptr;
  // Creates the Content Sequence attribute on the message before it becomes a root, with VR OB, so
  // the root finds an existing attribute of a VR that cannot hold items.
  ASSERT_EQ(QVI_newTag(QVI_FindMsgObj(root), kContentSequenceTag, OB, 1, 1, &node),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Root(root, &root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  // The append fails on the attribute's VR. Since the item was never stored, the count, the
  // location and the kind checked below all stay as they were before.
  EXPECT_EQ(QV_SR_Add_Child(root, item), QV_INCOMPATIBLE_VR);
  int count = -1;
  ASSERT_EQ(QV_SR_Get_Child_Count(root, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(location(item), "<none>");
  EXPECT_EQ(kindOf(item), kItemObject);
  EXPECT_EQ(QV_Free_Item(&item), QV_NORMAL_COMPLETION);  // no node left pointing at it
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// The same item sits in another message's Content Sequence and is also a tree child with a child
// of its own. Deleting it from the tree must keep it, and what is under it, as plain items. The
// other holder then remains its owner.
TEST_F(SrProtection, ADeletedItemHeldElsewhereLivesOnAsAnItem) {
  int root = -1, holder = -1, shared = -1, inner = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&holder), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&shared), QV_NORMAL_COMPLETION);
  // holder takes shared as its first Content Sequence value before the tree ever sees it.
  ASSERT_EQ(QV_Set_Value_From_Int(holder, kContentSequenceTag, shared), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Message(&root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Root(root, &root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Child(root, shared), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&inner), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SR_Add_Child(shared, inner), QV_NORMAL_COMPLETION);

  // The item is still held by holder, so the tree only lets go of it rather than freeing it.
  ASSERT_EQ(QV_SR_Delete_Child(shared), QV_NORMAL_COMPLETION);
  EXPECT_EQ(kindOf(shared), kItemObject);
  EXPECT_EQ(kindOf(inner), kItemObject);
  // The other holder can still change and free it, with everything in it.
  EXPECT_EQ(QV_Set_Value_From_String(shared, 0x0040A160, "still here"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Free_Message(&holder), QV_NORMAL_COMPLETION);
  // Freeing the holder frees shared and the inner item with it, so both ids no longer resolve.
  EXPECT_EQ(QVI_FindMsgObj(shared), nullptr);
  EXPECT_EQ(QVI_FindMsgObj(inner), nullptr);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// Builds a 60-level chain in which each level's second child is the parent of the next. It
// references the deepest node from the root and checks that the stored Referenced Content numbers
// spell that node's path.
TEST_F(SrProtection, ADeepNodesReferenceNamesItsTruePath) {
  int root = -1;
  ASSERT_EQ(
      QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, SR_SEPARATE, "1", "99T", "Root", &root),
      QV_NORMAL_COMPLETION);
  // 60 levels, each node the second child of its parent: 1.2.2 ... 2.
  int parent = root;
  // Starts from the root path and gains ".2" per level, so it ends as "1" followed by 60 ".2"
  // parts, 61 numbers in all.
  std::string path = "1";
  for (int level = 0; level < 60; ++level) {
    int first = 0, second = 0;
    ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(parent, SR_CONTAINS, SR_SEPARATE, nullptr, &first),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(parent, SR_CONTAINS, SR_SEPARATE, nullptr, &second),
              QV_NORMAL_COMPLETION);
    parent = second;
    path += ".2";
  }
  EXPECT_EQ(location(parent), path);
  // The reference is appended as the root's last Content Sequence item.
  ASSERT_EQ(QV_SRH_Add_Reference(root, SR_INFERRED_FROM, parent), QV_NORMAL_COMPLETION);
  int count = 0;
  // The value count lets the loop below step to the last value, which is the reference just added.
  ASSERT_EQ(QV_Get_Value_Count(root, kContentSequenceTag, &count), QV_NORMAL_COMPLETION);
  int reference = 0;
  ASSERT_EQ(QV_Get_Value_To_Int(root, kContentSequenceTag, &reference), QV_NORMAL_COMPLETION);
  // Get_Value reads the first value. count − 1 further Get_Next reads land on the last one. With 3
  // values that is 2 more reads.
  for (int i = 1; i < count; ++i) {
    ASSERT_EQ(QV_Get_Next_Value_To_Int(root, kContentSequenceTag, &reference),
              QV_NORMAL_COMPLETION);
  }
  std::string referenced;
  uint32_t number = 0;
  // Reads the Referenced Content values in order until a read stops giving QV_NORMAL_COMPLETION.
  // It joins them with dots into a path to compare with the built one.
  for (int s = QV_Get_Value_To_ULongInt(reference, kReferencedContentTag, &number);
       s == QV_NORMAL_COMPLETION;
       s = QV_Get_Next_Value_To_ULongInt(reference, kReferencedContentTag, &number)) {
    referenced += (referenced.empty() ? "" : ".") + std::to_string(number);
  }
  EXPECT_EQ(referenced, path);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

}  // namespace

// The structured-report tree: roots, children and their locations, walks,
// deletes with renumbering, building a tree from a message, ending a tree,
// and the statuses of every tree export.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "reports/report_fixture.h"

namespace {

using qv::test::kContentSequenceTag;

class SrTree : public qv::test::ReportFixture {
 protected:
  // Returns -1 if the open failed, after the expectation records the failure.
  static int newItem() {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&id), QV_NORMAL_COMPLETION);
    return id;
  }
  // QV_SR_Add_Root makes the message itself the root, so the root id and the message id are equal.
  static int newRoot() {
    int message = -1, root = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_SR_Add_Root(message, &root), QV_NORMAL_COMPLETION);
    EXPECT_EQ(root, message);
    return root;
  }
  // The new item is appended as the parent's last child.
  static int addChild(int parent) {
    const int item = newItem();
    EXPECT_EQ(QV_SR_Add_Child(parent, item), QV_NORMAL_COMPLETION);
    return item;
  }
  // Children are kept as item ids in the object's content sequence, and this reads them back in
  // stored order.
  static std::vector<int> contentItems(int id) {
    std::vector<int> items;
    int item = 0;
    for (int s = QV_Get_Value_To_Int(id, kContentSequenceTag, &item); s == QV_NORMAL_COMPLETION;
         s = QV_Get_Next_Value_To_Int(id, kContentSequenceTag, &item)) {
      items.push_back(item);
    }
    return items;
  }
  // Gives -1 for an id the object table does not know, e.g. after a free.
  static int kindOf(int id) {
    MsgObj* object = QVI_FindMsgObj(id);
    return object != nullptr ? object->kind : -1;
  }
};

TEST_F(SrTree, LocationsFollowSiblingOrderAndDepth) {
  const int root = newRoot();
  EXPECT_EQ(location(root), "1");
  std::vector<int> children;
  // Ten children are needed to reach a two-digit component, "1.10".
  for (int i = 0; i < 10; ++i) children.push_back(addChild(root));
  EXPECT_EQ(location(children[0]), "1.1");
  EXPECT_EQ(location(children[8]), "1.9");
  EXPECT_EQ(location(children[9]), "1.10");
  int grandchild = 0;
  for (int i = 0; i < 3; ++i) grandchild = addChild(children[9]);
  EXPECT_EQ(location(grandchild), "1.10.3");
  // A 5-byte buffer fits only "1.10" plus its terminator. "1.10.3" would need 7, and the result is
  // cut at a component boundary instead of ending on "1.10.".
  char cut[5];
  ASSERT_EQ(QV_SR_Get_Location(grandchild, sizeof cut, cut), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(cut, "1.10");
  EXPECT_EQ(contentItems(root), children);
  int count = 0;
  ASSERT_EQ(QV_SR_Get_Child_Count(root, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 10);
  // Freeing the root also frees every descendant, which the grandchild lookup checks.
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(grandchild), nullptr);
}

TEST_F(SrTree, DeleteRenumbersTheTreeAndFreesTheItem) {
  const int root = newRoot();
  const int first = addChild(root), second = addChild(root), third = addChild(root);
  const int firstChild = addChild(first);
  const int secondChild = addChild(second);
  addChild(third);
  const int thirdSecond = addChild(third);
  EXPECT_EQ(location(thirdSecond), "1.3.2");

  // Deleting the first child moves each later sibling down one place and renumbers its whole
  // subtree, so 1.3.2 becomes 1.2.2.
  ASSERT_EQ(QV_SR_Delete_Child(first), QV_NORMAL_COMPLETION);
  EXPECT_EQ(location(second), "1.1");
  EXPECT_EQ(location(secondChild), "1.1.1");
  EXPECT_EQ(location(third), "1.2");
  EXPECT_EQ(location(thirdSecond), "1.2.2");
  EXPECT_EQ(contentItems(root), (std::vector<int>{second, third}));
  EXPECT_EQ(QVI_FindMsgObj(first), nullptr);
  EXPECT_EQ(QVI_FindMsgObj(firstChild), nullptr);
  int count = 0;
  ASSERT_EQ(QV_SR_Get_Child_Count(root, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 2);
  // The walk and the locations agree after the change.
  EXPECT_EQ(walk(root), "1||\n1.1||\n1.1.1||\n1.2||\n1.2.1||\n1.2.2||\n");
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// Walk state kept by the root across calls and across added children.
TEST_F(SrTree, ChildWalkAndRoot) {
  const int root = newRoot();
  int child = -1, isLast = -1;
  // An empty root answers normal completion with child 0 and isLast 1.
  EXPECT_EQ(QV_SR_Get_First_Child(root, &child, &isLast), QV_NORMAL_COMPLETION);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(isLast, 1);
  const int only = addChild(root);
  EXPECT_EQ(QV_SR_Get_First_Child(root, &child, &isLast), QV_NORMAL_COMPLETION);
  EXPECT_EQ(child, only);
  EXPECT_EQ(isLast, 1);
  // A Next after the only child reports the end with child 0 and isLast 1.
  EXPECT_EQ(QV_SR_Get_Next_Child(root, &child, &isLast), QV_NORMAL_COMPLETION);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(isLast, 1);
  const int second = addChild(root);
  const int deep = addChild(second);
  int found = -1;
  ASSERT_EQ(QV_SR_Get_Root(deep, &found), QV_NORMAL_COMPLETION);
  EXPECT_EQ(found, root);
  // After the walk has reported its end, the next QV_SR_Get_Next_Child starts over at the first
  // child.
  EXPECT_EQ(QV_SR_Get_Next_Child(root, &child, &isLast), QV_NORMAL_COMPLETION);
  EXPECT_EQ(child, only);
  EXPECT_EQ(isLast, 0);
  EXPECT_EQ(QV_SR_Get_Next_Child(root, &child, &isLast), QV_NORMAL_COMPLETION);
  EXPECT_EQ(child, second);
  EXPECT_EQ(isLast, 1);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// One row per call: what it is given and the status it answers.
struct StatusCase {
  const char* name;
  // Receives the root, its one child, a loose item and a plain message, all made fresh by the test
  // body.
  std::function<int(int root, int child, int item, int message)> call;
  int expected;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class SrTreeStatuses : public SrTree, public ::testing::WithParamInterface<StatusCase> {};

// Each case runs against a new tree, so one refused call cannot affect another case.
TEST_P(SrTreeStatuses, AnswerAsDocumented) {
  const int root = newRoot();
  const int child = addChild(root);
  int item = newItem();  // in no tree
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(GetParam().call(root, child, item, message), GetParam().expected);
  // Whatever was refused, the tree is as it was.
  EXPECT_EQ(location(child), "1.1");
  EXPECT_EQ(kindOf(root), kStructuredReportItem);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
  QV_Free_Item(&item);
  QV_Free_Message(&message);
}

// Output targets shared by the cases; their contents are never checked.
int out = 0, out2 = 0;
// A 16-byte buffer for the location cases.
char buffer[16];

// Each instance is named after its case, so a failure names the call that answered wrongly.
INSTANTIATE_TEST_SUITE_P(
    Reports, SrTreeStatuses,
    ::testing::Values(
        // QV_SR_Add_Root
        StatusCase{"RootOfARoot", [](int r, int, int, int) { return QV_SR_Add_Root(r, &out); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"RootOfAnItem", [](int, int, int i, int) { return QV_SR_Add_Root(i, &out); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"RootOfAFile",
                   [](int, int, int, int) {
                     // A file object is not a message, so adding a root to it is refused like the
                     // other non-message ids.
                     int file = -1;
                     QV_Create_Empty_File(&file, "x.dcm");
                     const int status = QV_SR_Add_Root(file, &out);
                     QV_Free_File(&file);
                     return status;
                   },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"RootOfZero", [](int, int, int, int) { return QV_SR_Add_Root(0, &out); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"RootWithoutOutput",
                   [](int, int, int, int m) { return QV_SR_Add_Root(m, nullptr); },
                   QV_NULL_POINTER_PARAMETER},
        // QV_SR_Add_Child
        StatusCase{"ChildZero", [](int r, int, int, int) { return QV_SR_Add_Child(r, 0); },
                   QV_INVALID_ITEM_ID},
        StatusCase{"ChildAlreadyInATree",
                   [](int r, int c, int, int) { return QV_SR_Add_Child(r, c); },
                   QV_INVALID_ITEM_ID},
        StatusCase{"ChildUnknown", [](int r, int, int, int) { return QV_SR_Add_Child(r, 99999); },
                   QV_INVALID_ITEM_ID},
        StatusCase{"ChildIsAMessage", [](int r, int, int, int m) { return QV_SR_Add_Child(r, m); },
                   QV_INVALID_ITEM_ID},
        StatusCase{"ParentNotANode",
                   [](int, int, int i, int) {
                     // The parent is the loose item i, which is not a tree node; the extra item is
                     // freed once the call has answered.
                     int other = -1;
                     QV_Open_Empty_Item(&other);
                     const int status = QV_SR_Add_Child(i, other);
                     QV_Free_Item(&other);
                     return status;
                   },
                   QV_INVALID_SR_ID},
        StatusCase{"ParentZero", [](int, int, int i, int) { return QV_SR_Add_Child(0, i); },
                   QV_INVALID_SR_ID},
        // Walks
        StatusCase{"FirstChildOfAnItem",
                   [](int, int, int i, int) { return QV_SR_Get_First_Child(i, &out, &out2); },
                   QV_INVALID_SR_ID},
        StatusCase{"FirstChildWithoutOutputs",
                   [](int r, int, int, int) { return QV_SR_Get_First_Child(r, nullptr, &out2); },
                   QV_NULL_POINTER_PARAMETER},
        StatusCase{"NextChildOfAnItem",
                   [](int, int, int i, int) { return QV_SR_Get_Next_Child(i, &out, &out2); },
                   QV_INVALID_SR_ID},
        StatusCase{"NextChildOfNegative",
                   [](int, int, int, int) { return QV_SR_Get_Next_Child(-5, &out, &out2); },
                   QV_INVALID_SR_ID},
        StatusCase{"NextChildWithoutIsLast",
                   [](int r, int, int, int) { return QV_SR_Get_Next_Child(r, &out, nullptr); },
                   QV_NULL_POINTER_PARAMETER},
        StatusCase{"RootOfZeroNode", [](int, int, int, int) { return QV_SR_Get_Root(0, &out); },
                   QV_NULL_POINTER_PARAMETER},
        StatusCase{"RootOfAnItemNode", [](int, int, int i, int) { return QV_SR_Get_Root(i, &out); },
                   QV_INVALID_SR_ID},
        // QV_SR_Get_Child_Count
        StatusCase{"CountOfAnItem",
                   [](int, int, int i, int) { return QV_SR_Get_Child_Count(i, &out); },
                   QV_UNABLE_TO_GET_SR_ID},
        StatusCase{"CountOfNegative",
                   [](int, int, int, int) { return QV_SR_Get_Child_Count(-1, &out); },
                   QV_UNABLE_TO_GET_SR_ID},
        StatusCase{"CountWithoutOutput",
                   [](int r, int, int, int) { return QV_SR_Get_Child_Count(r, nullptr); },
                   QV_NULL_POINTER_PARAMETER},
        // QV_SR_Get_Location
        StatusCase{"LocationOfAnItem",
                   [](int, int, int i, int) { return QV_SR_Get_Location(i, 16, buffer); },
                   QV_INVALID_SR_ID},
        StatusCase{"LocationIntoNoBuffer",
                   [](int r, int, int, int) { return QV_SR_Get_Location(r, 16, nullptr); },
                   QV_NULL_POINTER_PARAMETER},
        StatusCase{"LocationIntoZeroBytes",
                   [](int r, int, int, int) { return QV_SR_Get_Location(r, 0, buffer); },
                   QV_NULL_POINTER_PARAMETER},
        StatusCase{"LocationIntoNegativeBytes",
                   [](int r, int, int, int) { return QV_SR_Get_Location(r, -3, buffer); },
                   QV_NULL_POINTER_PARAMETER},
        // Deleting and ending
        StatusCase{"DeleteTheRoot", [](int r, int, int, int) { return QV_SR_Delete_Child(r); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"DeleteAnItem", [](int, int, int i, int) { return QV_SR_Delete_Child(i); },
                   QV_INVALID_SR_ID},
        StatusCase{"DeleteNegative", [](int, int, int, int) { return QV_SR_Delete_Child(-2); },
                   QV_INVALID_SR_ID},
        StatusCase{"FreeThroughAChild", [](int, int c, int, int) { return QV_SRH_Free_SR(c); },
                   QV_INVALID_SR_ID},
        StatusCase{"FreeAPlainMessage", [](int, int, int, int m) { return QV_SRH_Free_SR(m); },
                   QV_INVALID_SR_ID},
        StatusCase{"FreeZero", [](int, int, int, int) { return QV_SRH_Free_SR(0); },
                   QV_INVALID_SR_ID},
        StatusCase{"EndThroughAChild", [](int, int c, int, int) { return QV_SR_To_Message(c); },
                   QV_INVALID_SR_ID},
        StatusCase{"EndAPlainMessage", [](int, int, int, int m) { return QV_SR_To_Message(m); },
                   QV_INVALID_SR_ID},
        StatusCase{"TreeFromARoot", [](int r, int, int, int) { return QV_Message_To_SR(r); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"TreeFromAnItem", [](int, int, int i, int) { return QV_Message_To_SR(i); },
                   QV_INVALID_MESSAGE_ID},
        StatusCase{"TreeFromZero", [](int, int, int, int) { return QV_Message_To_SR(0); },
                   QV_INVALID_MESSAGE_ID}),
    [](const auto& info) { return std::string(info.param.name); });

// With the library released, every tree export answers not-initialized. The library is started
// again at the end so it is running once more.
TEST_F(SrTree, BeforeStartEveryExportAnswersNotInitialized) {
  QV_Library_Release();
  int a = 0, b = 0;
  char text[8];
  EXPECT_EQ(QV_SR_Add_Root(100, &a), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Message_To_SR(100), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Add_Child(100, 101), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Get_Root(100, &a), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Get_First_Child(100, &a, &b), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Get_Next_Child(100, &a, &b), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Get_Child_Count(100, &a), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Get_Location(100, sizeof text, text), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_Delete_Child(100), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SR_To_Message(100), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_SRH_Free_SR(100), QV_LIBRARY_NOT_INITIALIZED);
  ASSERT_EQ(qv::test::startFromShippedFiles(), QV_NORMAL_COMPLETION);
}

// Ending is allowed only through the root.
TEST_F(SrTree, EndingTheTreeThroughAChildChangesNothing) {
  const int root = newRoot();
  const int child = addChild(root);
  // Refused through a child, which stays a structured-report item, and the walk is unchanged.
  EXPECT_EQ(QV_SR_To_Message(child), QV_INVALID_SR_ID);
  EXPECT_EQ(kindOf(child), kStructuredReportItem);
  EXPECT_EQ(walk(root), "1||\n1.1||\n");
  // Ending through the root makes the root a plain message and its children plain items, while the
  // content sequence still holds them.
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  EXPECT_EQ(kindOf(root), kMessageObject);
  EXPECT_EQ(kindOf(child), kItemObject);
  EXPECT_EQ(contentItems(root), std::vector<int>{child});
  int message = root;
  // Freeing the ended message frees its child item as well.
  EXPECT_EQ(QV_Free_Message(&message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_FindMsgObj(child), nullptr);
}

TEST_F(SrTree, MessageToSrLinksTheFirstOccurrenceOfAnItemHeldTwice) {
  int message = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&message), QV_NORMAL_COMPLETION);
  const int a = newItem(), b = newItem(), shared = newItem(), after = newItem();
  // Builds message→a, message→b, a→shared, b→shared and b→after, so shared is held twice.
  for (auto [holder, item] :
       {std::pair{message, a}, {message, b}, {a, shared}, {b, shared}, {b, after}}) {
    ASSERT_EQ(QV_Set_Next_Value_From_Int(holder, kContentSequenceTag, item), QV_NORMAL_COMPLETION);
  }
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(walk(message), "1||\n1.1||\n1.1.1||\n1.2||\n");
  EXPECT_EQ(location(shared), "1.1.1");
  EXPECT_EQ(location(after), "<none>");
  // Ended and built again: the same tree.
  ASSERT_EQ(QV_SR_To_Message(message), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
  EXPECT_EQ(walk(message), "1||\n1.1||\n1.1.1||\n1.2||\n");
  EXPECT_EQ(QV_SRH_Free_SR(message), QV_NORMAL_COMPLETION);
}

}  // namespace

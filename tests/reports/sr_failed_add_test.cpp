// A failed Add adds nothing: whatever refuses it (an argument found wanting
// before or after the item is made, a parent that is no node, an
// allocation failing at any step) the tree, the parent's Content Sequence,
// the node table and the library's objects are as they were, the
// identifier handed back is 0, and an item the caller's variable named
// before the call is neither freed nor linked.  The Create functions leave
// nothing open either.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/failing_allocations.h"
#include "core/identifiers.h"
#include "core/state.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "reports/report_fixture.h"

namespace {

using qv::test::kContentSequenceTag;
using qv::test::kRelationshipTypeTag;

// What a failed call leaves as it was.
struct TreeState {
  // The tree under root_ as walk renders it, so a change to any node anywhere in the tree shows up
  // in the comparison, not just a change under parent_.
  std::string walk;
  std::vector<int> parentItems;  // the parent's Content Sequence
  int nodes = 0;                 // entries of the node table
  int objects = 0;               // the library's objects
  // The defaulted comparison checks all four fields member by member, and the operator<< below
  // lets a failing EXPECT_EQ print both states in full.
  bool operator==(const TreeState&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TreeState& s) {
    os << s.nodes << " nodes, " << s.objects << " objects, sequence";
    for (int id : s.parentItems) os << " " << id;
    return os << "\n" << s.walk;
  }
};

// Each test starts from a fixed tree. It has a root, a container parent_ under it, and one TEXT
// child text_ under parent_. There is also a loose item loose_ that belongs to no tree.
class SrFailedAdd : public qv::test::ReportFixture {
 protected:
  // If any ASSERT here fails, SetUp returns early and the later members keep their initial values.
  // TearDown still runs on those values.
  void SetUp() override {
    ReportFixture::SetUp();
    // The parent of every Add: a container at 1.1 that holds a text.
    ASSERT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, SR_SEPARATE, "18748-4", "LN",
                               "Diagnostic Imaging Report", &root_),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(root_, SR_CONTAINS, SR_SEPARATE, nullptr, &parent_),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(
        QV_SRH_Add_TEXT_Child(parent_, SR_CONTAINS, "121071", "DCM", "Finding", "first", &text_),
        QV_NORMAL_COMPLETION);
    // The loose item plays two roles. It is the value the caller's variable holds before a refused
    // Add, and it is a parent that is an item but not a node.
    ASSERT_EQ(QV_Open_Item(&loose_, "SR_CONTENT"), QV_NORMAL_COMPLETION);  // in no tree
  }
  void TearDown() override {
    // This disarms any allocation failure that the sweep left armed when an ASSERT returned from
    // inside it. Without it, the frees below would run with allocations still failing.
    qv::core::failAllocationForTests(0);
    // parent_ and text_ are not freed here on their own; only the tree under root_ is freed.
    QV_SRH_Free_SR(root_);
    QV_Free_Item(&loose_);
    ReportFixture::TearDown();
  }

  // Takes a snapshot of everything a failed Add must not change. Two snapshots taken around a call
  // are then compared whole.
  TreeState state() const {
    TreeState s;
    s.walk = walk(root_);
    int item = 0;
    // Reads parent_'s Content Sequence as integers. It starts with the first value and continues
    // with the next until the status stops being normal completion. An empty or absent sequence
    // therefore gives an empty vector.
    for (int status = QV_Get_Value_To_Int(parent_, kContentSequenceTag, &item);
         status == QV_NORMAL_COMPLETION;
         status = QV_Get_Next_Value_To_Int(parent_, kContentSequenceTag, &item)) {
      s.parentItems.push_back(item);
    }
    // Counts entries, not buckets: each bucket heads a chain linked through next, and each link in
    // the chain counts once.
    for (void* bucket : qv::core::S.structuredReportTable) {
      for (auto* entry = static_cast<HashObj*>(bucket); entry != nullptr; entry = entry->next) {
        ++s.nodes;
      }
    }
    // The callback gets the counter through the void* argument. Every object the library reports
    // adds one, whatever its kind.
    qv::core::forEachObject([](void*, void* count) { ++*static_cast<int*>(count); }, &s.objects);
    return s;
  }
  // The loose item is still an item of its own, in no tree.
  void expectLooseUntouched() const {
    // A null result means the id no longer names any object. The ASSERT stops the test there, so
    // the checks below never dereference null.
    MsgObj* object = QVI_FindMsgObj(loose_);
    ASSERT_NE(object, nullptr) << "the item the caller's variable named was freed";
    EXPECT_EQ(object->kind, kItemObject);
    EXPECT_EQ(location(loose_), "<none>");
    EXPECT_EQ(text(loose_, kRelationshipTypeTag), "");
  }

  // loose_ starts at -1, not 0, so a SetUp that fails before opening it does not leave it looking
  // like a valid "no item" value.
  int root_ = 0, parent_ = 0, text_ = 0, loose_ = -1;
};

// One refused call: it is given the parent, the loose item and the
// variable for the new item (which holds the loose item's identifier).
struct RefusedCase {
  const char* name;
  // The lambda receives the fixture's parent_, loose_ and text_ ids and the caller's item
  // variable. Each case uses only the ones it needs.
  std::function<int(int parent, int loose, int text, int* item)> call;
  int expected;
  // gtest uses PrintTo to show the case by name, not as raw bytes.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

// Gives every RefusedCase the fixture's tree and loose item.
class SrRefusedAdd : public SrFailedAdd, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SrRefusedAdd, LeavesEverythingAsItWas) {
  const TreeState before = state();
  // The variable starts out naming the loose item. A refused call may set it to 0 or leave it
  // alone, but must not hand back any other id.
  int item = loose_;
  EXPECT_EQ(GetParam().call(parent_, loose_, text_, &item), GetParam().expected);
  EXPECT_TRUE(item == 0 || item == loose_) << "handed back " << item;
  // Tree walk, parent sequence, node count and object count must all match the snapshot taken
  // before the call.
  EXPECT_EQ(state(), before);
  expectLooseUntouched();
}

constexpr SrPoint3D kPoint{1, 2, 3};
// These enumerators are cast from integers that the cases below expect to be refused with
// QV_VALUE_NOT_ALLOWED.
const auto kNoGraphic = static_cast<SrGraphicType>(9);
const auto kNoRange = static_cast<SrTemporalRangeType>(6);
const auto kNoRelationship = static_cast<SrRelationshipType>(7);
const auto kNoContinuity = static_cast<SrContinuity>(2);
// No object is expected under this id. Cases that use it as a parent expect QV_INVALID_SR_ID.
constexpr int kUnknown = 99999;

INSTANTIATE_TEST_SUITE_P(
    Reports, SrRefusedAdd,
    ::testing::Values(
        // A missing concept text or value, found once the item is made.
        RefusedCase{"TextWithoutConceptMeaning",
                    [](int p, int, int, int* i) {
                      // The concept meaning is null while its code and scheme are given. Per the
                      // comment above, this is found only after the item has been made, so that
                      // item must be freed again.
                      return QV_SRH_Add_TEXT_Child(p, SR_CONTAINS, "121071", "DCM", nullptr, "t",
                                                   i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"TextWithoutText",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_TEXT_Child(p, SR_CONTAINS, "1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"DateTimeWithoutValue",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_DATETIME_Child(p, SR_CONTAINS, "1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"DateWithoutValue",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_DATE_Child(p, SR_CONTAINS, "1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"TimeWithoutConceptScheme",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_TIME_Child(p, SR_CONTAINS, "1", nullptr, "x", "1200", i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"UidRefWithoutValue",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_UIDREF_Child(p, SR_CONTAINS, "1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"PersonNameWithoutValue",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_PNAME_Child(p, SR_CONTAINS, "1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"CodeWithoutValueMeaning",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_CODE_Child(p, SR_CONTAINS, "1", "99", "x", "17621005",
                                                   "SCT", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"CodeWithoutConcept",
                    [](int p, int, int, int* i) {
                      // A concept with all three parts null is still refused for a CODE item, even
                      // though the coded value itself is complete.
                      return QV_SRH_Add_CODE_Child(p, SR_CONTAINS, nullptr, nullptr, nullptr,
                                                   "17621005", "SCT", "Normal", i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"NumWithoutUnitsMeaning",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_NUM_Child(p, SR_CONTAINS, "G-D705", "SRT", "Volume", "12.5",
                                                  "cm3", "UCUM", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"NumWithoutConcept",
                    [](int p, int, int, int* i) {
                      // The numeric value is left out, which is allowed, but the concept scheme is
                      // null. The refusal comes from the concept, not from the value.
                      return QV_SRH_Add_NUM_Child(p, SR_CONTAINS, "G-D705", nullptr, "Volume",
                                                  nullptr, nullptr, nullptr, nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"NumWithoutItemVariable",
                    [](int p, int, int, int*) {
                      // Every content argument is valid; only the variable for the new item is
                      // null.
                      return QV_SRH_Add_NUM_Child(p, SR_CONTAINS, "G-D705", "SRT", "Volume", "1",
                                                  "cm3", "UCUM", "cubic centimeter", nullptr);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"TcoordOffsetWithoutText",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_TCOORD_O_Child(p, SR_CONTAINS, nullptr, SR_TEMPORAL_POINT,
                                                       i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"CompositeWithoutInstance",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_COMPOSITE_Child(p, SR_CONTAINS, "1.2", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"Scoord3DWithoutPoint",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_SCOORD3D_Child(p, SR_CONTAINS, nullptr, nullptr,
                                                       SR_GRAPHIC_POINT, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        // Enumerations out of range, refused before anything is made: the
        // caller's variable and the item it names stay as they were.
        RefusedCase{"ScoordOfAnUnknownGraphicType",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_SCOORD_Child(p, SR_CONTAINS, 1, 2, kNoGraphic, i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"ScoordWithoutItemVariable",
                    [](int p, int, int, int*) {
                      // This combines an unknown graphic type with a null item variable. The
                      // expected QV_VALUE_NOT_ALLOWED shows the enumeration is checked before the
                      // variable.
                      return QV_SRH_Add_SCOORD_Child(p, SR_CONTAINS, 1, 2, kNoGraphic, nullptr);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"Scoord3DOfAnUnknownGraphicType",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_SCOORD3D_Child(p, SR_CONTAINS, nullptr, &kPoint, kNoGraphic,
                                                       i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"TcoordSamplesOfAnUnknownRange",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_TCOORD_R_Child(p, SR_CONTAINS, 7, kNoRange, i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"TcoordDatesWithoutItemVariable",
                    [](int p, int, int, int*) {
                      // Same ordering as the SCOORD case: the out-of-range range type decides the
                      // status, not the null variable.
                      return QV_SRH_Add_TCOORD_D_Child(p, SR_CONTAINS, "20240101", kNoRange,
                                                       nullptr);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"ContainerOfAnUnknownContinuity",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_CONTAINER_Child(p, SR_CONTAINS, kNoContinuity, "1", i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"TextOfAnUnknownRelationship",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_TEXT_Child(p, kNoRelationship, "1", "99", "x", "t", i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"WaveformOfAnUnknownRelationship",
                    [](int p, int, int, int* i) {
                      return QV_SRH_Add_WAVEFORM_Child(p, kNoRelationship, "1.2", "1.3", i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        // Parents that are no nodes, found when the item is linked.
        RefusedCase{"NumUnderAnItemInNoTree",
                    [](int, int loose, int, int* i) {
                      // The loose item exists as an item but is not a node. The refusal comes when
                      // linking, after the NUM item has already been built.
                      return QV_SRH_Add_NUM_Child(loose, SR_CONTAINS, "G-D705", "SRT", "Volume",
                                                  "12.5", "cm3", "UCUM", "cubic centimeter", i);
                    },
                    QV_INVALID_SR_ID},
        RefusedCase{"CodeUnderAnUnknownParent",
                    [](int, int, int, int* i) {
                      return QV_SRH_Add_CODE_Child(kUnknown, SR_CONTAINS, "1", "99", "x",
                                                   "17621005", "SCT", "Normal", i);
                    },
                    QV_INVALID_SR_ID},
        RefusedCase{"ImageUnderAnUnknownParent",
                    [](int, int, int, int* i) {
                      return QV_SRH_Add_IMAGE_Child(kUnknown, SR_CONTAINS, "1.2", "1.3", i);
                    },
                    QV_INVALID_SR_ID},
        // Linking and references.
        RefusedCase{"ChildAlreadyInTheTree",
                    [](int p, int, int text, int*) {
                      // text_ already sits under parent_, so adding it a second time is refused.
                      // The lambda passes a copy of text_, so the caller's variable is never
                      // written.
                      return QV_SRH_Add_Child(p, SR_HAS_PROPERTIES, &text);
                    },
                    QV_INVALID_ITEM_ID},
        RefusedCase{
            "ChildUnderAnUnknownParent",
            [](int, int, int, int* i) { return QV_SRH_Add_Child(kUnknown, SR_CONTAINS, i); },
            QV_INVALID_SR_ID},
        RefusedCase{"ReferenceToAnItemInNoTree",
                    [](int p, int loose, int, int*) {
                      // The target of a reference must be a node in a tree. The loose item is not
                      // one, so nothing is added to parent_'s sequence.
                      return QV_SRH_Add_Reference(p, SR_INFERRED_FROM, loose);
                    },
                    QV_INVALID_SR_ID},
        // The creators: a failure after the item was made frees it.
        RefusedCase{"CreateTextWithoutText",
                    [](int, int, int, int* i) {
                      // The Create cases link nothing, so only the object count can reveal an item
                      // left open after the refusal.
                      return QV_SRH_Create_TEXT_Node("1", "99", "x", nullptr, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"CreateContainerOfAnUnknownContinuity",
                    [](int, int, int, int* i) {
                      return QV_SRH_Create_CONTAINER_Node(kNoContinuity, nullptr, i);
                    },
                    QV_VALUE_NOT_ALLOWED},
        RefusedCase{"CreateTcoordOffsetWithoutText",
                    [](int, int, int, int* i) {
                      return QV_SRH_Create_TCOORD_O_Node(nullptr, SR_TEMPORAL_POINT, i);
                    },
                    QV_NULL_POINTER_PARAMETER},
        RefusedCase{"CreateCodeWithAHalfConcept",
                    [](int, int, int, int* i) {
                      // A concept with its scheme missing but code and meaning given counts as
                      // half a concept and is refused.
                      return QV_SRH_Create_CODE_Node("1", nullptr, "x", "a", "b", "c", i);
                    },
                    QV_NULL_POINTER_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// The Add functions with arguments they take, for the allocation sweep.
// `prepare`, when there is one, makes the item the call links.
struct AddCall {
  const char* name;
  // add receives the parent, text_, the prepared item (0 when there is none) and the variable
  // where the new item's id should go.
  std::function<int(int parent, int text, int prepared, int* item)> add;
  // prepare runs before allocation failures are armed, so the item it makes is never itself cut
  // short.
  std::function<int()> prepare = nullptr;
};

const SrPoint3D kSweepPoint{1.5f, -2, 3.25f};

// Returns the last id in parent's Content Sequence, or 0 when the sequence is empty or missing.
// The sweep uses it to find which item an Add appended.
int lastContentItem(int parent) {
  int item = 0, last = 0;
  for (int status = QV_Get_Value_To_Int(parent, kContentSequenceTag, &item);
       status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Value_To_Int(parent, kContentSequenceTag, &item)) {
    last = item;
  }
  return last;
}

const AddCall kAddCalls[] = {
    {"TEXT",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_TEXT_Child(p, SR_CONTAINS, "121071", "DCM", "Finding", "A mass.", i);
     }},
    {"CODE",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_CODE_Child(p, SR_CONTAINS, "121071", "DCM", "Finding", "17621005", "SCT",
                                    "Normal", i);
     }},
    {"NUM",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_NUM_Child(p, SR_CONTAINS, "G-D705", "SRT", "Volume", "12.5", "cm3", "UCUM",
                                   "cubic centimeter", i);
     }},
    {"NUM without a value",
     [](int p, int, int, int* i) {
       // An empty numeric value with no units takes the no-value path, which allocates differently
       // from the NUM case above.
       return QV_SRH_Add_NUM_Child(p, SR_CONTAINS, "G-D705", "SRT", "Volume", "", nullptr, nullptr,
                                   nullptr, i);
     }},
    {"SCOORD3D",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_SCOORD3D_Child(p, SR_INFERRED_FROM, "1.2.3", &kSweepPoint,
                                        SR_GRAPHIC_POINT, i);
     }},
    {"IMAGE",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_IMAGE_Child(p, SR_CONTAINS, "1.2.840.10008.5.1.4.1.1.2", "1.2.3", i);
     }},
    {"CONTAINER",
     [](int p, int, int, int* i) {
       return QV_SRH_Add_CONTAINER_Child(p, SR_CONTAINS, SR_CONTINUOUS, "1500", i);
     }},
    {"a prepared item",
     [](int p, int, int prepared, int* i) {
       *i = prepared;
       // Add_Child takes the item through the pointer, so the prepared id must be written into the
       // variable first.
       return QV_SRH_Add_Child(p, SR_HAS_PROPERTIES, i);
     },
     [] {
       int item = 0;
       // The status is ignored. If creation fails, item stays 0 and the sweep treats the round as
       // having no prepared item.
       QV_SRH_Create_TEXT_Node("1", "99", "x", "prepared", &item);
       return item;
     }},
    {"a reference",
     [](int p, int text, int, int* i) {
       // Add_Reference hands back no id, so on success the new item is taken as the last entry of
       // parent's sequence.
       const int status = QV_SRH_Add_Reference(p, SR_INFERRED_FROM, text);
       *i = status == QV_NORMAL_COMPLETION ? lastContentItem(p) : 0;
       return status;
     }},
};

// Each allocation of each Add fails in turn, alone and with every later
// one: the Add either succeeds whole or leaves everything as it was.
TEST_F(SrFailedAdd, AnAllocationFailingAtAnyStepAddsNothing) {
  for (const AddCall& call : kAddCalls) {
    SCOPED_TRACE(call.name);
    // Each success is taken out again, so every step starts from here.
    const TreeState start = state();
    bool reachedTheEnd = false;
    // nth counts the allocation to fail, starting at 1. The loop ends at the first single-failure
    // round where nothing failed. For example, an Add that makes 5 allocations succeeds untouched
    // at nth 6.
    for (long nth = 1; !reachedTheEnd; ++nth) {
      // false fails only the nth allocation; true fails the nth and every one after it.
      for (const bool exhausted : {false, true}) {
        const int prepared = call.prepare ? call.prepare() : 0;
        // When a prepared item was made, the snapshot is retaken so that its object is part of the
        // expected state.
        const TreeState before = prepared != 0 ? state() : start;
        // -1 is neither 0 nor any prepared id, so a failed Add that never writes the variable is
        // still detected.
        int item = -1;
        qv::core::failAllocationForTests(nth, exhausted);
        const int status = call.add(parent_, text_, prepared, &item);
        // A zero count is taken to mean the armed allocation was reached during the call.
        const bool failed = qv::core::allocationsBeforeFailureForTests() == 0;
        // Disarmed before any check, so state(), Delete_Child and Free_Item allocate normally.
        qv::core::failAllocationForTests(0);
        SCOPED_TRACE("allocation " + std::to_string(nth) + (exhausted ? " and later" : ""));
        if (status == QV_NORMAL_COMPLETION) {
          ASSERT_EQ(lastContentItem(parent_), item);
          // Deleting the new item restores the start state for the next round.
          ASSERT_EQ(QV_SR_Delete_Child(item), QV_NORMAL_COMPLETION);
          // Only a single-failure round in which no allocation failed proves the Add needs fewer
          // than nth allocations. An exhausted round that succeeds without failing does not end
          // the sweep.
          if (!failed && !exhausted) reachedTheEnd = true;
        } else {
          // Any refusal must come from the armed allocation, never from the arguments, which are
          // valid in every call.
          ASSERT_TRUE(failed) << "status " << status << " without a failing allocation";
          // A failed Add writes 0 into the variable. For Add_Child, the variable still holds the
          // prepared id the lambda wrote into it.
          EXPECT_EQ(item, call.prepare ? prepared : 0);
          EXPECT_EQ(state(), before);
          if (prepared != 0) {
            EXPECT_EQ(location(prepared), "<none>");
            EXPECT_EQ(text(prepared, kRelationshipTypeTag), "");
          }
        }
        // A prepared item that was linked was already freed by Delete_Child. One that was refused
        // is still open and must be freed here.
        if (prepared != 0 && status != QV_NORMAL_COMPLETION) {
          int id = prepared;
          EXPECT_EQ(QV_Free_Item(&id), QV_NORMAL_COMPLETION);
        }
        if (reachedTheEnd) break;
      }
      // Guards against an Add whose allocations never run out, which would otherwise loop forever.
      ASSERT_LT(nth, 2000) << "no end to the allocations";
    }
  }
}

}  // namespace

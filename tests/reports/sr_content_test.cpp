// Content items: the document, every value type's creator and Add
// function, the setters that append data, by-reference items and the
// classification of items by node type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/message_object.h"
#include "qv3msg.h"
#include "reports/report_fixture.h"

namespace {

using qv::test::kContentSequenceTag;
using qv::test::kReferencedContentTag;
using qv::test::kRelationshipTypeTag;
using qv::test::kValueTypeTag;

// Helpers shared by the tests below: they read sequences, counts and multi-valued attributes of
// items by id, and build a fresh document root.
class SrContent : public qv::test::ReportFixture {
 protected:
  // Reads the first item of a sequence attribute as its item id. Any status other than normal
  // completion, such as an absent or empty sequence, gives 0.
  static int firstItem(int id, uint32_t tag) {
    int item = 0;
    return QV_Get_Value_To_Int(id, tag, &item) == QV_NORMAL_COMPLETION ? item : 0;
  }
  // The status of QV_Get_Value_Count is ignored, so an attribute that cannot be counted reports 0,
  // the same as an empty one.
  static int count(int id, uint32_t tag) {
    int n = 0;
    QV_Get_Value_Count(id, tag, &n);
    return n;
  }
  // Joins every value of a multi-valued attribute with a backslash, in stored order, for example
  // "1\\3\\5". The loop stops at the first status that is not normal completion, so an attribute
  // with no values yields an empty string.
  static std::string values(int id, uint32_t tag) {
    std::string out;
    char buffer[256];
    for (int s = QV_Get_Value_To_String(id, tag, sizeof buffer, buffer); s == QV_NORMAL_COMPLETION;
         s = QV_Get_Next_Value_To_String(id, tag, sizeof buffer, buffer)) {
      out += (out.empty() ? "" : "\\") + std::string(buffer);
    }
    return out;
  }
  // Gives code value (0008,0100), coding scheme designator (0008,0102) and code meaning
  // (0008,0104) of the sequence's first item, joined by commas. For example, a concept name of
  // 18748-4/LN/Diagnostic Imaging Report reads "18748-4,LN,Diagnostic Imaging Report".
  static std::string triplet(int holder, uint32_t tag) {
    const int entry = firstItem(holder, tag);
    return text(entry, 0x00080100) + "," + text(entry, 0x00080102) + "," + text(entry, 0x00080104);
  }
  // Uses EXPECT rather than ASSERT so the helper can return a value. On failure the test goes on
  // with whatever root holds, which is why callers ASSERT on root or use it only where failure
  // shows up later.
  int newDocument() {
    int root = 0;
    EXPECT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", "2000", SR_SEPARATE, "18748-4", "LN",
                               "Diagnostic Imaging Report", &root),
              QV_NORMAL_COMPLETION);
    return root;
  }
};

// The root takes location "1", value type CONTAINER and continuity SEPARATE (0040,A050). Its
// content template item carries the mapping resource DCMR and the template id passed in. Once
// converted to a message, the SR class name becomes the message's service name with command 1.
TEST_F(SrContent, TheDocumentIsARootContainer) {
  const int root = newDocument();
  ASSERT_GT(root, 0);
  EXPECT_EQ(location(root), "1");
  EXPECT_EQ(text(root, kValueTypeTag), "CONTAINER");
  EXPECT_EQ(text(root, 0x0040A050), "SEPARATE");
  const int templateItem = firstItem(root, 0x0040A504);
  EXPECT_EQ(text(templateItem, 0x00080105), "DCMR");
  EXPECT_EQ(text(templateItem, 0x0040DB00), "2000");
  EXPECT_EQ(triplet(root, 0x0040A043), "18748-4,LN,Diagnostic Imaging Report");
  char* service = nullptr;
  uint16_t command = 0;
  // The same id serves as SR root and, after QV_SR_To_Message, as a message. It is freed through a
  // separate variable because QV_Free_Message takes its address.
  int message = root;
  EXPECT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Get_Message_Service(message, &service, &command), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(service, "COMPREHENSIVE_3D_SR");
  EXPECT_EQ(command, 1);
  EXPECT_EQ(QV_Free_Message(&message), QV_NORMAL_COMPLETION);
}

// root starts at -1 so each check proves that a failed create writes 0 back, not just leaves it
// untouched.
TEST_F(SrContent, AFailedDocumentLeavesNothingOpen) {
  int root = -1;
  int next = -1;
  // A continuity value of 2 lies outside SrContinuity and is refused with QV_VALUE_NOT_ALLOWED;
  // the second call fails instead on its null concept meaning.
  EXPECT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, static_cast<SrContinuity>(2), "1", "2",
                             "3", &root),
            QV_VALUE_NOT_ALLOWED);
  EXPECT_EQ(root, 0);
  EXPECT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, SR_SEPARATE, "1", "2", nullptr, &root),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(root, 0);
  // The identifiers opened for the two attempts are gone.
  ASSERT_EQ(QV_Open_Empty_Message(&next), QV_NORMAL_COMPLETION);
  int objects = 0;
  for (int id = 100; id < next; ++id) objects += QVI_FindMsgObj(id) != nullptr ? 1 : 0;
  EXPECT_EQ(objects, 0);
  QV_Free_Message(&next);
}

// Covers a NUM item without a measured value and one with a value, units, an appended value and a
// qualifier.
TEST_F(SrContent, NumericItems) {
  const int root = newDocument();
  int empty = 0;
  ASSERT_EQ(QV_SRH_Add_NUM_Child(root, SR_CONTAINS, "G-D705", "SRT", "Volume", nullptr, nullptr,
                                 nullptr, nullptr, &empty),
            QV_NORMAL_COMPLETION);
  // No measured value: the sequence present and empty, with no item that
  // would lack its value and units; no value can be appended to it.
  int measured = 0;
  // The Measured Value Sequence (0040,A300) is present but holds no item, so reading it gives
  // QV_NULL_VALUE rather than an item id.
  EXPECT_EQ(QV_Get_Value_To_Int(empty, 0x0040A300, &measured), QV_NULL_VALUE);
  // With no measured value item to write into, appending a numeric value fails with the same
  // QV_NULL_VALUE.
  EXPECT_EQ(QV_SRH_Set_NUM_Next_Data(empty, "1"), QV_NULL_VALUE);
  int created = 0;
  ASSERT_EQ(QV_SRH_Create_NUM_Node("G-D705", "SRT", "Volume", nullptr, nullptr, nullptr, nullptr,
                                   &created),
            QV_NORMAL_COMPLETION);
  // A NUM built on its own by the creator and later linked with QV_SRH_Add_Child has the same
  // empty sequence as one made by the Add function.
  EXPECT_EQ(QV_Get_Value_To_Int(created, 0x0040A300, &measured), QV_NULL_VALUE);
  ASSERT_EQ(QV_SRH_Add_Child(root, SR_CONTAINS, &created), QV_NORMAL_COMPLETION);

  int full = 0;
  ASSERT_EQ(QV_SRH_Add_NUM_Child(root, SR_CONTAINS, "G-D705", "SRT", "Volume", "12.5", "cm3",
                                 "UCUM", "cubic centimeter", &full),
            QV_NORMAL_COMPLETION);
  // Appends to Numeric Value (0040,A30A) of the measured value item, so the values read back as
  // "12.5\\13".
  ASSERT_EQ(QV_SRH_Set_NUM_Next_Data(full, "13"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Set_NUM_Qualifier(full, "114006", "DCM", "Measurement failure"),
            QV_NORMAL_COMPLETION);
  const int value = firstItem(full, 0x0040A300);
  EXPECT_EQ(values(value, 0x0040A30A), "12.5\\13");
  EXPECT_EQ(triplet(value, 0x004008EA), "cm3,UCUM,cubic centimeter");
  // The qualifier goes into (0040,A301) on the NUM item itself, not inside the measured value
  // item.
  EXPECT_EQ(triplet(full, 0x0040A301), "114006,DCM,Measurement failure");
  // The root is a CONTAINER with no Measured Value Sequence at all, which gives QV_INVALID_TAG
  // rather than the QV_NULL_VALUE of an empty NUM.
  EXPECT_EQ(QV_SRH_Set_NUM_Next_Data(root, "1"), QV_INVALID_TAG);  // no measured value
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// The item is made whole before it is linked: a missing concept text
// leaves the parent as it was.
TEST_F(SrContent, AnAddWithAMissingConceptTextAddsNothing) {
  // The fifth argument, the concept meaning, is null. The call must fail before anything is
  // linked, leaving child at 0, the content sequence empty and the walk showing only the root.
  const int root = newDocument();
  int child = -1;
  EXPECT_EQ(QV_SRH_Add_TEXT_Child(root, SR_CONTAINS, "121071", "DCM", nullptr, "Finding", &child),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(count(root, kContentSequenceTag), 0);
  EXPECT_EQ(walk(root), "1||CONTAINER\n");
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// An empty numeric value (or one of blanks only) is no value: the item has
// the empty Measured Value Sequence of a NUM made without one, needs no
// units and reads back as that one does.
TEST_F(SrContent, AnEmptyNumericValueIsNoValue) {
  const int root = newDocument();
  // Passes either the whole units triple or three nulls, so each value can be tried with and
  // without units.
  auto add = [root](const char* value, bool units, int* item) {
    return QV_SRH_Add_NUM_Child(root, SR_CONTAINS, "G-D705", "SRT", "Volume", value,
                                units ? "cm3" : nullptr, units ? "UCUM" : nullptr,
                                units ? "cubic centimeter" : nullptr, item);
  };
  // Builds the node unlinked, then links it. A failed create returns its own status and links
  // nothing.
  auto create = [root](const char* value, bool units, int* item) {
    const int status = QV_SRH_Create_NUM_Node("G-D705", "SRT", "Volume", value,
                                              units ? "cm3" : nullptr, units ? "UCUM" : nullptr,
                                              units ? "cubic centimeter" : nullptr, item);
    return status == QV_NORMAL_COMPLETION ? QV_SRH_Add_Child(root, SR_CONTAINS, item) : status;
  };
  // What a NUM item without a value reads as.
  auto reading = [](int item) {
    // Buffers start as "x" so a getter that writes nothing still leaves defined text.
    char value[16] = "x", code[16] = "x", scheme[16] = "x", meaning[32] = "x";
    int n = -1, measured = -1;
    const int data = QV_SRH_Get_NUM_Data(item, value, sizeof value, &n, code, sizeof code, scheme,
                                         sizeof scheme, meaning, sizeof meaning);
    const int next = QV_SRH_Get_NUM_Next_Data(item, value, sizeof value);
    // Gives four statuses in one string: reading the measured value, QV_SRH_Get_NUM_Data,
    // QV_SRH_Get_NUM_Next_Data and an append of "1". Two items read alike only if all four calls
    // fail or succeed the same way.
    return std::to_string(QV_Get_Value_To_Int(item, 0x0040A300, &measured)) + " " +
           std::to_string(data) + " " + std::to_string(next) + " " +
           std::to_string(QV_SRH_Set_NUM_Next_Data(item, "1"));
  };
  int reference = 0;
  ASSERT_EQ(add(nullptr, false, &reference), QV_NORMAL_COMPLETION);
  const std::string expected = reading(reference);
  // Only the first status is pinned to QV_NULL_VALUE. The other three need only match what a NUM
  // made with a null value gives.
  EXPECT_EQ(expected.substr(0, expected.find(' ')), std::to_string(QV_NULL_VALUE));
  // Four cases, "" and "  " each with and without units, each built by both the Add and the
  // create-then-link paths, and each must read exactly as the null-value reference.
  for (const char* value : {"", "  "}) {
    for (const bool units : {false, true}) {
      SCOPED_TRACE(std::string("'") + value + "'" + (units ? " with units" : ""));
      int added = 0, created = 0;
      ASSERT_EQ(add(value, units, &added), QV_NORMAL_COMPLETION);
      EXPECT_EQ(reading(added), expected);
      ASSERT_EQ(create(value, units, &created), QV_NORMAL_COMPLETION);
      EXPECT_EQ(reading(created), expected);
    }
  }
  int withUnits = 0;
  // Units given with a null value still make no measured value item.
  ASSERT_EQ(add(nullptr, true, &withUnits), QV_NORMAL_COMPLETION);
  EXPECT_EQ(reading(withUnits), expected);

  // No empty value is appended to a value either.
  int full = 0;
  ASSERT_EQ(add("12.5", true, &full), QV_NORMAL_COMPLETION);
  // Appending an empty or all-blank value to a NUM that has one is refused, and the stored values
  // stay "12.5".
  EXPECT_EQ(QV_SRH_Set_NUM_Next_Data(full, ""), QV_VALUE_NOT_ALLOWED);
  EXPECT_EQ(QV_SRH_Set_NUM_Next_Data(full, " "), QV_VALUE_NOT_ALLOWED);
  EXPECT_EQ(values(firstItem(full, 0x0040A300), 0x0040A30A), "12.5");
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

TEST_F(SrContent, SpatialCoordinates) {
  int polygon = 0, wrong = 0, scoord = 0, text = 0;
  ASSERT_EQ(QV_SRH_Create_SCOORD_Node(1, 2, SR_GRAPHIC_POLYGON, &polygon), QV_NORMAL_COMPLETION);
  // The graphic type enum is stored as its text in Graphic Type (0070,0023).
  EXPECT_EQ(ReportFixture::text(polygon, 0x00700023), "POLYGON");
  // 7 is outside SrGraphicType, so creation fails and wrong is set to 0.
  EXPECT_EQ(QV_SRH_Create_SCOORD_Node(1, 2, static_cast<SrGraphicType>(7), &wrong),
            QV_VALUE_NOT_ALLOWED);
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(QV_SRH_Create_SCOORD_Node(1.5f, 2.5f, SR_GRAPHIC_POLYLINE, &scoord),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Set_SCOORD_Next_Data(scoord, 3.5f, 4.5f), QV_NORMAL_COMPLETION);
  // Each appended point adds its x and y to Graphic Data (0070,0022), giving four values for two
  // points.
  EXPECT_EQ(values(scoord, 0x00700022), "1.5\\2.5\\3.5\\4.5");
  ASSERT_EQ(QV_SRH_Create_TEXT_Node(nullptr, nullptr, nullptr, "words", &text),
            QV_NORMAL_COMPLETION);
  // Appending 2D coordinates to a TEXT node is refused by node type.
  EXPECT_EQ(QV_SRH_Set_SCOORD_Next_Data(text, 1, 2), QV_INVALID_DATA_TYPE);
  // Given a 2D SCOORD and a null point, the call still answers QV_INVALID_DATA_TYPE, so the node
  // type is checked before the point.
  EXPECT_EQ(QV_SRH_Set_SCOORD3D_Next_Data(scoord, nullptr), QV_INVALID_DATA_TYPE);

  // A frame of reference UID of the longest valid length is kept whole.
  const std::string uid = "1.2.840.10008.999999999999999999999999999999999999999999999999.1";
  // 64 characters is the longest a DICOM UI value may be, so this UID tests the upper bound of the
  // Referenced Frame of Reference UID (3006,0024).
  ASSERT_EQ(uid.size(), 64u);
  const SrPoint3D point{1, 2, 3};
  int scoord3d = 0;
  ASSERT_EQ(QV_SRH_Create_SCOORD3D_Node(uid.c_str(), &point, SR_GRAPHIC_ELLIPSOID, &scoord3d),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(ReportFixture::text(scoord3d, 0x30060024), uid);
  const SrPoint3D next{4, 5, 6};
  ASSERT_EQ(QV_SRH_Set_SCOORD3D_Next_Data(scoord3d, &next), QV_NORMAL_COMPLETION);
  // A 3D point adds three values, so two points give six.
  EXPECT_EQ(values(scoord3d, 0x00700022), "1\\2\\3\\4\\5\\6");
  // Every node here was created unlinked, so each one is freed on its own.
  for (int id : {polygon, scoord, text, scoord3d}) QV_Free_Item(&id);
}

TEST_F(SrContent, ReferencesNameTheTargetsLocation) {
  const int root = newDocument();
  int a = 0, b = 0, c = 0, d = 0, target = 0;
  // a and b become 1.1 and 1.2, and c, d and target become 1.2.1, 1.2.2 and 1.2.3 under b.
  ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(root, SR_CONTAINS, SR_SEPARATE, nullptr, &a), 1);
  ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(root, SR_CONTAINS, SR_SEPARATE, nullptr, &b), 1);
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(b, SR_CONTAINS, "1", "99", "x", "one", &c), 1);
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(b, SR_CONTAINS, "1", "99", "x", "two", &d), 1);
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(b, SR_CONTAINS, "1", "99", "x", "three", &target), 1);
  ASSERT_EQ(location(target), "1.2.3");
  // The reference item is the first child of a and stores the target's location, split into its
  // numbers, in Referenced Content Item Identifier.
  ASSERT_EQ(QV_SRH_Add_Reference(a, SR_INFERRED_FROM, target), QV_NORMAL_COMPLETION);
  const int reference = firstItem(a, kContentSequenceTag);
  EXPECT_EQ(values(reference, kReferencedContentTag), "1\\2\\3");
  EXPECT_EQ(text(reference, kRelationshipTypeTag), "INFERRED FROM");
  SrNodeType type = SR_NODE_TEXT;
  ASSERT_EQ(QV_SRH_Get_NodeType(reference, &type), QV_NORMAL_COMPLETION);
  EXPECT_EQ(type, SR_NODE_BY_REFERENCE);
  // Under a node the reference is a child node at once.
  EXPECT_EQ(location(reference), "1.1.1");

  // An SR_CONTENT item opened but never linked into a tree has no location, so a reference to it
  // is refused with QV_INVALID_SR_ID.
  int loose = 0;
  ASSERT_EQ(QV_Open_Item(&loose, "SR_CONTENT"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_SRH_Add_Reference(a, SR_CONTAINS, loose), QV_INVALID_SR_ID);
  // 7 is outside SrRelationshipType, so the reference is refused even though the target is valid.
  EXPECT_EQ(QV_SRH_Add_Reference(a, static_cast<SrRelationshipType>(7), target),
            QV_VALUE_NOT_ALLOWED);
  QV_Free_Item(&loose);
  EXPECT_EQ(QV_SRH_Free_SR(root), QV_NORMAL_COMPLETION);
}

// Each row pairs a creator with the node type QV_SRH_Get_NodeType should report for what it
// builds.
TEST_F(SrContent, NodeTypes) {
  struct Row {
    std::function<int(int*)> create;
    SrNodeType type;
  };
  const SrPoint3D point{0, 0, 0};
  const std::vector<Row> rows = {
      {[](int* i) { return QV_SRH_Create_TEXT_Node("1", "2", "3", "t", i); }, SR_NODE_TEXT},
      {[](int* i) { return QV_SRH_Create_CODE_Node("1", "2", "3", "a", "b", "c", i); },
       SR_NODE_CODE},
      {[](int* i) { return QV_SRH_Create_NUM_Node("1", "2", "3", "4", "a", "b", "c", i); },
       SR_NODE_NUM},
      {[](int* i) { return QV_SRH_Create_DATETIME_Node("1", "2", "3", "20240101", i); },
       SR_NODE_DATETIME},
      {[](int* i) { return QV_SRH_Create_DATE_Node("1", "2", "3", "20240101", i); }, SR_NODE_DATE},
      {[](int* i) { return QV_SRH_Create_TIME_Node("1", "2", "3", "1200", i); }, SR_NODE_TIME},
      {[](int* i) { return QV_SRH_Create_UIDREF_Node("1", "2", "3", "1.2.3", i); }, SR_NODE_UIDREF},
      {[](int* i) { return QV_SRH_Create_PNAME_Node("1", "2", "3", "Doe^J", i); }, SR_NODE_PNAME},
      {[](int* i) { return QV_SRH_Create_SCOORD_Node(1, 2, SR_GRAPHIC_POINT, i); }, SR_NODE_SCOORD},
      {[](int* i) { return QV_SRH_Create_TCOORD_D_Node("20240101", SR_TEMPORAL_POINT, i); },
       SR_NODE_TCOORD_D},
      {[](int* i) { return QV_SRH_Create_TCOORD_O_Node("1.5", SR_TEMPORAL_POINT, i); },
       SR_NODE_TCOORD_O},
      {[](int* i) { return QV_SRH_Create_TCOORD_R_Node(7, SR_TEMPORAL_BEGIN, i); },
       SR_NODE_TCOORD_R},
      {[](int* i) { return QV_SRH_Create_COMPOSITE_Node("1.2", "1.3", i); }, SR_NODE_COMPOSITE},
      {[](int* i) { return QV_SRH_Create_IMAGE_Node("1.2", "1.3", i); }, SR_NODE_IMAGE},
      {[](int* i) { return QV_SRH_Create_WAVEFORM_Node("1.2", "1.3", i); }, SR_NODE_WAVEFORM},
      {[](int* i) { return QV_SRH_Create_CONTAINER_Node(SR_CONTINUOUS, "1", i); },
       SR_NODE_CONTAINER},
      {[&](int* i) { return QV_SRH_Create_SCOORD3D_Node(nullptr, &point, SR_GRAPHIC_POINT, i); },
       SR_NODE_SCOORD3D},
  };
  for (const Row& row : rows) {
    int item = 0;
    ASSERT_EQ(row.create(&item), QV_NORMAL_COMPLETION) << "node type " << row.type;
    // SR_NODE_BY_REFERENCE is expected by no row, so an out value left unwritten would fail the
    // comparison.
    SrNodeType type = SR_NODE_BY_REFERENCE;
    EXPECT_EQ(QV_SRH_Get_NodeType(item, &type), QV_NORMAL_COMPLETION) << "node type " << row.type;
    EXPECT_EQ(type, row.type);
    QV_Free_Item(&item);
  }
  int odd = 0;
  ASSERT_EQ(QV_Open_Item(&odd, "SR_CONTENT"), QV_NORMAL_COMPLETION);
  SrNodeType type = SR_NODE_TEXT;
  // The value type alone is "TCOORD", the one value type shared by the TCOORD_D, TCOORD_O and
  // TCOORD_R rows. This item carries nothing else, so no single node type is given.
  EXPECT_EQ(QV_Set_Value_From_String(odd, kValueTypeTag, "TCOORD"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_SRH_Get_NodeType(odd, &type), QV_INCOMPATIBLE_VALUE);  // no references
  // A null out pointer is refused even for an item whose type could otherwise be worked out.
  EXPECT_EQ(QV_SRH_Get_NodeType(odd, nullptr), QV_NULL_POINTER_PARAMETER);
  QV_Free_Item(&odd);
}

TEST_F(SrContent, ImageFramesAndWaveformChannels) {
  int image = 0, waveform = 0, bare = 0;
  ASSERT_EQ(QV_SRH_Create_IMAGE_Node("1.2.840.10008.5.1.4.1.1.2", "1.2.3", &image), 1);
  const int frames[] = {1, 3, 5};
  // A frame count of 0 is refused.
  EXPECT_EQ(QV_SRH_Set_IMAGE_Frames(image, frames, 0), QV_VALUE_NOT_ALLOWED);
  ASSERT_EQ(QV_SRH_Set_IMAGE_Frames(image, frames, 3), QV_NORMAL_COMPLETION);
  // Frames go into Referenced Frame Number (0008,1160) inside the first item of Referenced SOP
  // Sequence (0008,1199).
  EXPECT_EQ(values(firstItem(image, 0x00081199), 0x00081160), "1\\3\\5");
  ASSERT_EQ(QV_SRH_Create_WAVEFORM_Node("1.2.840.10008.5.1.4.1.1.9.1.1", "1.4", &waveform), 1);
  const uint16_t channels[] = {1, 2, 2, 7};
  // Channels go into Referenced Waveform Channels (0040,A0B0). Duplicate numbers such as the two
  // 2s are kept as given.
  ASSERT_EQ(QV_SRH_Set_WAVEFORM_Channels(waveform, channels, 4), QV_NORMAL_COMPLETION);
  EXPECT_EQ(values(firstItem(waveform, 0x00081199), 0x0040A0B0), "1\\2\\2\\7");
  // Without both UIDs there is no reference item to write into.
  ASSERT_EQ(QV_SRH_Create_IMAGE_Node("1.2", nullptr, &bare), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count(bare, 0x00081199), 0);
  // With no Referenced SOP Sequence item present, setting frames must fail rather than create one.
  EXPECT_NE(QV_SRH_Set_IMAGE_Frames(bare, frames, 3), QV_NORMAL_COMPLETION);
  for (int id : {image, waveform, bare}) QV_Free_Item(&id);
}

TEST_F(SrContent, ReplacingAConceptNameFreesTheOldEntry) {
  int item = 0;
  ASSERT_EQ(QV_SRH_Create_TEXT_Node("1", "99", "first", "t", &item), QV_NORMAL_COMPLETION);
  // Keeps the id of the old concept name entry so the test can check it is no longer a live object
  // after replacement.
  const int old = firstItem(item, 0x0040A043);
  ASSERT_EQ(QV_SRH_Set_Concept_Name(item, "2", "99", "second"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(triplet(item, 0x0040A043), "2,99,second");
  EXPECT_EQ(QVI_FindMsgObj(old), nullptr);
  QV_Free_Item(&item);
}

// Checks that come before the initialisation test give their status even
// before start-up; the others answer QV_LIBRARY_NOT_INITIALIZED.
TEST_F(SrContent, ArgumentChecksBeforeStartUp) {
  // Releases the library so every call below runs before start-up. The rows are filled in order by
  // the array's initializer.
  QV_Library_Release();
  int item = -1;
  const SrPoint3D point{0, 0, 0};
  struct Row {
    const char* name;
    int status;
    int expected;
  };
  // The first eight rows have an invalid argument, either a null or an out-of-range enum, and
  // expect that argument's error. The last three have none, or, for NodeType, a null pointer, and
  // expect QV_LIBRARY_NOT_INITIALIZED; so for QV_SRH_Get_NodeType the initialisation test comes
  // before the null check.
  const Row rows[] = {
      {"CODE value", QV_SRH_Create_CODE_Node("1", "2", "3", "a", nullptr, "c", &item),
       QV_NULL_POINTER_PARAMETER},
      {"NUM units", QV_SRH_Create_NUM_Node("1", "2", "3", "4", nullptr, "b", "c", &item),
       QV_NULL_POINTER_PARAMETER},
      {"COMPOSITE UIDs", QV_SRH_Create_COMPOSITE_Node("1.2", nullptr, &item),
       QV_NULL_POINTER_PARAMETER},
      {"SCOORD type", QV_SRH_Create_SCOORD_Node(0, 0, static_cast<SrGraphicType>(9), &item),
       QV_VALUE_NOT_ALLOWED},
      {"SCOORD3D type",
       QV_SRH_Create_SCOORD3D_Node(nullptr, &point, static_cast<SrGraphicType>(-1), &item),
       QV_VALUE_NOT_ALLOWED},
      {"TCOORD range", QV_SRH_Create_TCOORD_R_Node(1, static_cast<SrTemporalRangeType>(6), &item),
       QV_VALUE_NOT_ALLOWED},
      {"Add_Child relationship", QV_SRH_Add_Child(100, static_cast<SrRelationshipType>(7), &item),
       QV_VALUE_NOT_ALLOWED},
      {"Add_Reference relationship",
       QV_SRH_Add_Reference(100, static_cast<SrRelationshipType>(-1), 101), QV_VALUE_NOT_ALLOWED},
      {"TEXT", QV_SRH_Create_TEXT_Node(nullptr, nullptr, nullptr, "t", &item),
       QV_LIBRARY_NOT_INITIALIZED},
      {"Create_SR", QV_SRH_Create_SR("X", nullptr, SR_SEPARATE, "1", "2", "3", &item),
       QV_LIBRARY_NOT_INITIALIZED},
      {"NodeType", QV_SRH_Get_NodeType(100, nullptr), QV_LIBRARY_NOT_INITIALIZED},
  };
  for (const Row& row : rows) EXPECT_EQ(row.status, row.expected) << row.name;
  // Starts the library again so later tests find it running. The ASSERT fails this test if the
  // restart does not complete.
  ASSERT_EQ(qv::test::startFromShippedFiles(), QV_NORMAL_COMPLETION);
}

// The message information defines every item and attribute the content
// items are built from.
TEST_F(SrContent, TheMessageInformationHoldsEveryAttributeWritten) {
  // Pairs each item name in the message information with the tags the content functions write into
  // it. The SOP class and instance tags appear in all three reference item kinds.
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> items = {
      {"SR_CONTENT", {0x0040A010, 0x0040A040, 0x0040A043, 0x0040A050, 0x0040A120, 0x0040A121,
                      0x0040A122, 0x0040A123, 0x0040A124, 0x0040A130, 0x0040A132, 0x0040A138,
                      0x0040A13A, 0x0040A160, 0x0040A168, 0x0040A300, 0x0040A301, 0x0040A504,
                      0x0040A730, 0x0040DB73, 0x00700022, 0x00700023, 0x30060024, 0x00081199}},
      {"CODE_SEQUENCE_MACRO", {0x00080100, 0x00080102, 0x00080104}},
      {"MEASURED_VALUE", {0x0040A30A, 0x004008EA}},
      {"CONTENT_TEMPLATE", {0x00080105, 0x0040DB00}},
      {"REF_SOP", {0x00081150, 0x00081155}},
      {"REF_SOP_FOR_IMAGE_REF_MACRO", {0x00081150, 0x00081155, 0x00081160}},
      {"REF_SOP_FOR_WAVEFORM_REF_MACRO", {0x00081150, 0x00081155, 0x0040A0B0}},
  };
  for (const auto& [name, tags] : items) {
    int item = -1;
    ASSERT_EQ(QV_Open_Item(&item, name), QV_NORMAL_COMPLETION) << name;
    for (uint32_t tag : tags) {
      // QV_Get_Attribute_Info fails for a tag the item's definition lacks; the hex tag in the
      // message names the missing one.
      int vr = 0, values = 0;
      EXPECT_EQ(QV_Get_Attribute_Info(item, tag, &vr, &values), QV_NORMAL_COMPLETION)
          << name << " lacks " << std::hex << tag;
    }
    QV_Free_Item(&item);
  }
}

}  // namespace

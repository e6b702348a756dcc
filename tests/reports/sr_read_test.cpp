// Reading content items back: every value type round trip through the
// creators and the readers with the edge cases as rows of one table; the
// reports pydicom ships read item by item as pydicom reads them; references
// followed without moving any walk; the frame of reference handed out whole
// and given back; a written report read by dsr2xml agreeing with the
// readers.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "qv3msg.h"
#include "reports/report_fixture.h"
#include "reports/sr_document.h"
#include "reports/sr_reader.h"
#include "support/temp_folder.h"

namespace {

using qv::test::kPydicomTestFiles;

// Command prefix for the Python script that prints the values a report file holds. It ends in a
// space so the quoted file path can follow.
constexpr const char* kValues = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/reports/sr_values.py ";

// Fixture for the reading tests. The readMessage and writeMessageFile helpers come from
// ReportFixture.
class SrRead : public qv::test::ReportFixture {};

// One row: build an item, read it, compare what was read.
struct ReadCase {
  const char* name;
  std::function<int(int*)> create;  // the item (a tree's child when it needs one)
  // Turns the item into text, either its read-back value or a status string, to compare with
  // expected.
  std::function<std::string(int)> read;
  std::string expected;
  // Names the row in gtest output instead of printing the whole struct.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class SrReadBack : public SrRead, public ::testing::WithParamInterface<ReadCase> {};

// Each row creates its item and then compares the reader's text with the row's expected string.
TEST_P(SrReadBack, GivesWhatWasWritten) {
  int item = 0;
  ASSERT_EQ(GetParam().create(&item), QV_NORMAL_COMPLETION);
  EXPECT_EQ(GetParam().read(item), GetParam().expected);
}

// Formats a status as "status N", so that rows whose readers return a status can still be compared
// as text.
std::string status(int s) {
  return "status " + std::to_string(s);
}

// Puts the status before the read text, for example "status 1 4 count 2".
std::string withStatus(int s, const std::string& text) {
  return status(s) + " " + text;
}

// The root of a fresh document, for the rows that need a tree.
int documentRoot() {
  int root = 0;
  QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, SR_SEPARATE, "1", "99", "Root", &root);
  return root;
}

// Uses a negative and a fractional coordinate, so the read text shows signs and fractions kept
// exactly.
const SrPoint3D kPoint{1.5f, -2, 3.25f};

INSTANTIATE_TEST_SUITE_P(
    Reports, SrReadBack,
    ::testing::Values(
        ReadCase{"Concept",
                 [](int* i) { return QV_SRH_Create_TEXT_Node("121071", "DCM", "Finding", "t", i); },
                 [](int i) { return qv::test::readTriplet(QV_SRH_Get_Concept_Name, i); },
                 "121071,DCM,Finding"},
        ReadCase{"NoConcept",
                 [](int* i) { return QV_SRH_Create_TEXT_Node(nullptr, nullptr, nullptr, "t", i); },
                 [](int i) {
                   char a[8], b[8], c[8];
                   // A TEXT node created without a concept name must give QV_EMPTY_VALUE from the
                   // concept reader, not empty strings.
                   return status(QV_SRH_Get_Concept_Name(i, a, 8, b, 8, c, 8));
                 },
                 status(QV_EMPTY_VALUE)},
        ReadCase{"Text",
                 [](int* i) { return QV_SRH_Create_TEXT_Node("1", "2", "3", "A mass.", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_TEXT); }, "A mass."},
        ReadCase{"TextTooLong",
                 [](int* i) { return QV_SRH_Create_TEXT_Node("1", "2", "3", "A long text", i); },
                 [](int i) {
                   char b[5];
                   // A 5-byte buffer cannot hold "A long text", so the reader gives
                   // QV_BUFFER_TOO_SMALL.
                   return status(QV_SRH_Get_TEXT_Data(i, b, sizeof b));
                 },
                 status(QV_BUFFER_TOO_SMALL)},
        ReadCase{"DateTime",
                 [](int* i) { return QV_SRH_Create_DATETIME_Node("1", "2", "3", "20240102", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_DATETIME); }, "20240102"},
        ReadCase{"Date",
                 [](int* i) { return QV_SRH_Create_DATE_Node("1", "2", "3", "20240103", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_DATE); }, "20240103"},
        ReadCase{"Time", [](int* i) { return QV_SRH_Create_TIME_Node("1", "2", "3", "101500", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_TIME); }, "101500"},
        ReadCase{"UidRef",
                 [](int* i) { return QV_SRH_Create_UIDREF_Node("1", "2", "3", "1.2.3", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_UIDREF); }, "1.2.3"},
        ReadCase{"PersonName",
                 [](int* i) { return QV_SRH_Create_PNAME_Node("1", "2", "3", "Doe^Jane", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_PNAME); }, "Doe^Jane"},
        ReadCase{"Code",
                 [](int* i) {
                   return QV_SRH_Create_CODE_Node("1", "2", "3", "M-80003", "SRT", "Neoplasm", i);
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_CODE); },
                 "M-80003,SRT,Neoplasm"},
        ReadCase{"Numbers",
                 [](int* i) {
                   const int s =
                       QV_SRH_Create_NUM_Node("1", "2", "3", "12.5", "ml", "UCUM", "milliliter", i);
                   // The creation status is returned as soon as it is not 1, so a failed creation
                   // is not hidden behind later calls. The same pattern recurs in the rows below.
                   if (s != 1) return s;
                   // Adds a second numeric value, which shows up in the expected text as
                   // "12.5\\13".
                   QV_SRH_Set_NUM_Next_Data(*i, "13");
                   return QV_SRH_Set_NUM_Qualifier(*i, "114006", "DCM", "Failure");
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_NUM); },
                 "12.5\\13 units=ml,UCUM,milliliter qualifier=114006,DCM,Failure"},
        ReadCase{"NumberCount",
                 [](int* i) {
                   const int s =
                       QV_SRH_Create_NUM_Node("1", "2", "3", "4", "ml", "UCUM", "milliliter", i);
                   return s == 1 ? QV_SRH_Set_NUM_Next_Data(*i, "5") : s;
                 },
                 [](int i) {
                   char v[16], a[16], b[16], c[16];
                   int count = 0;
                   // Only the first value, "4", comes back in v. count reports both values, 2.
                   const int s = QV_SRH_Get_NUM_Data(i, v, 16, &count, a, 16, b, 16, c, 16);
                   return withStatus(s, std::string(v) + " count " + std::to_string(count));
                 },
                 "status 1 4 count 2"},
        ReadCase{"EmptyNumericValue",
                 [](int* i) {
                   const int s =
                       QV_SRH_Create_NUM_Node("1", "2", "3", "4", "ml", "UCUM", "milliliter", i);
                   int measured = 0;
                   // Fetches the measured-value item held under 0x0040A300, whose 0x0040A30A value
                   // is then emptied.
                   QV_Get_Value_To_Int(*i, 0x0040A300, &measured);
                   return s == 1 ? QV_Set_Value_To_Empty(measured, 0x0040A30A) : s;
                 },
                 [](int i) {
                   // v starts as "x" and count as −1, so the expected "''" and 0 prove that the
                   // reader wrote both. The units ("ml") survive the empty number.
                   char v[16] = "x", a[16], b[16], c[16];
                   int count = -1;
                   const int s = QV_SRH_Get_NUM_Data(i, v, 16, &count, a, 16, b, 16, c, 16);
                   return withStatus(s,
                                     "'" + std::string(v) + "' " + std::to_string(count) + " " + a);
                 },
                 "status 1 '' 0 ml"},
        ReadCase{"NextNumberWithoutMeasuredValue",
                 [](int* i) { return QV_SRH_Create_TEXT_Node("1", "2", "3", "t", i); },
                 [](int i) {
                   char v[16];
                   // A TEXT node has no measured value, so asking it for a next number gives
                   // QV_EMPTY_VALUE.
                   return status(QV_SRH_Get_NUM_Next_Data(i, v, sizeof v));
                 },
                 status(QV_EMPTY_VALUE)},
        ReadCase{"Scoord",
                 [](int* i) {
                   const int s = QV_SRH_Create_SCOORD_Node(1.5f, 2.5f, SR_GRAPHIC_ELLIPSE, i);
                   // Adds the second point of the ellipse, so the read text lists four
                   // coordinates: 1.5, 2.5, 3 and 4.
                   return s == 1 ? QV_SRH_Set_SCOORD_Next_Data(*i, 3, 4) : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_SCOORD); },
                 "ELLIPSE 1.5,2.5,3,4"},
        ReadCase{"PolygonThroughScoord",
                 [](int* i) { return QV_SRH_Create_SCOORD_Node(1, 2, SR_GRAPHIC_POLYGON, i); },
                 [](int i) {
                   float x = 0, y = 0;
                   int count = 0;
                   SrGraphicType type = SR_GRAPHIC_POINT;
                   // The 2D coordinate reader refuses a POLYGON node with QV_INCOMPATIBLE_VALUE.
                   return status(QV_SRH_Get_SCOORD_First_Data(i, &x, &y, &count, &type));
                 },
                 status(QV_INCOMPATIBLE_VALUE)},
        ReadCase{"PolygonThroughScoord3D",
                 [](int* i) {
                   // A null frame of reference is accepted, and the reader then hands back a null
                   // frame pointer.
                   return QV_SRH_Create_SCOORD3D_Node(nullptr, &kPoint, SR_GRAPHIC_POLYGON, i);
                 },
                 [](int i) {
                   char* frame = nullptr;
                   SrPoint3D p{};
                   int count = 0;
                   SrGraphicType type = SR_GRAPHIC_POINT;
                   const int s = QV_SRH_Get_SCOORD3D_First_Data(i, &frame, &p, &count, &type);
                   // The graphic type is printed as its integer, so the row pins the number the
                   // polygon type reads back as.
                   return withStatus(s, std::to_string(type) + (frame ? " frame" : " no frame"));
                 },
                 "status 1 5 no frame"},
        ReadCase{"Scoord3D",
                 [](int* i) {
                   const int s = QV_SRH_Create_SCOORD3D_Node(qv::test::kFrameOfReference64, &kPoint,
                                                             SR_GRAPHIC_ELLIPSOID, i);
                   // Appends the same point again, so the read text repeats 1.5,-2,3.25.
                   return s == 1 ? QV_SRH_Set_SCOORD3D_Next_Data(*i, &kPoint) : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_SCOORD3D); },
                 std::string("ELLIPSOID 1.5,-2,3.25,1.5,-2,3.25 frame=") +
                     qv::test::kFrameOfReference64},
        ReadCase{"TcoordDates",
                 [](int* i) {
                   const int s = QV_SRH_Create_TCOORD_D_Node("20240102", SR_TEMPORAL_BEGIN, i);
                   return s == 1 ? QV_SRH_Set_TCOORD_D_Next_Data(*i, "20240103") : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_TCOORD_D); },
                 "BEGIN 20240102\\20240103"},
        ReadCase{"TcoordOffsets",
                 [](int* i) {
                   const int s = QV_SRH_Create_TCOORD_O_Node("0.5", SR_TEMPORAL_MULTISEGMENT, i);
                   return s == 1 ? QV_SRH_Set_TCOORD_O_Next_Data(*i, "1.25") : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_TCOORD_O); },
                 "MULTISEGMENT 0.5\\1.25"},
        ReadCase{"TcoordSamples",
                 [](int* i) {
                   // 4000000000 is above the largest int, so the sample position must come back as
                   // unsigned.
                   const int s = QV_SRH_Create_TCOORD_R_Node(4000000000u, SR_TEMPORAL_END, i);
                   return s == 1 ? QV_SRH_Set_TCOORD_R_Next_Data(*i, 7) : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_TCOORD_R); },
                 "END 4000000000\\7"},
        ReadCase{"Composite",
                 [](int* i) { return QV_SRH_Create_COMPOSITE_Node("1.2.3", "4.5.6", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_COMPOSITE); }, "1.2.3,4.5.6"},
        ReadCase{"ImageFrames",
                 [](int* i) {
                   const int s = QV_SRH_Create_IMAGE_Node("1.2.3", "4.5.6", i);
                   const int frames[] = {1, 3, 5};
                   // Stores frames 1, 3 and 5, which read back joined by backslashes.
                   return s == 1 ? QV_SRH_Set_IMAGE_Frames(*i, frames, 3) : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_IMAGE); },
                 "1.2.3,4.5.6 frames=1\\3\\5"},
        ReadCase{"ImageFramesCapacityTooSmall",
                 [](int* i) {
                   const int s = QV_SRH_Create_IMAGE_Node("1.2.3", "4.5.6", i);
                   const int frames[] = {1, 3, 5};
                   return s == 1 ? QV_SRH_Set_IMAGE_Frames(*i, frames, 3) : s;
                 },
                 [](int i) {
                   int frames[2] = {-7, -7};
                   // Room for 2 frames where 3 are stored: the call fails and writes no frame, so
                   // both slots keep −7.
                   const int s = QV_SRH_Get_IMAGE_Frames(i, frames, 2);
                   return withStatus(s,
                                     std::to_string(frames[0]) + "," + std::to_string(frames[1]));
                 },
                 "status 4005 -7,-7"},
        ReadCase{"ImageWithoutFrames",
                 [](int* i) { return QV_SRH_Create_IMAGE_Node("1.2.3", "4.5.6", i); },
                 [](int i) {
                   char a[16], b[16];
                   int count = -1;
                   // An image node without frames reads successfully with a frame count of 0.
                   const int s = QV_SRH_Get_IMAGE_Data(i, a, 16, b, 16, &count);
                   return withStatus(s, std::to_string(count));
                 },
                 "status 1 0"},
        ReadCase{"WaveformChannels",
                 [](int* i) {
                   const int s = QV_SRH_Create_WAVEFORM_Node("1.2.3", "4.5.6", i);
                   // 65535 checks that the top of the uint16_t range reads back unchanged.
                   const uint16_t channels[] = {2, 1, 65535};
                   return s == 1 ? QV_SRH_Set_WAVEFORM_Channels(*i, channels, 3) : s;
                 },
                 [](int i) { return qv::test::readValue(i, SR_NODE_WAVEFORM); },
                 "1.2.3,4.5.6 channels=2\\1\\65535"},
        ReadCase{"ContainerWithTemplate",
                 [](int* i) { return QV_SRH_Create_CONTAINER_Node(SR_CONTINUOUS, "1500", i); },
                 [](int i) { return qv::test::readValue(i, SR_NODE_CONTAINER); },
                 "CONTINUOUS 1500"},
        ReadCase{"ContainerWithoutTemplate",
                 [](int* i) { return QV_SRH_Create_CONTAINER_Node(SR_SEPARATE, nullptr, i); },
                 [](int i) {
                   SrContinuity continuity = SR_CONTINUOUS;
                   char id[16] = "x";
                   // With no template given, the id buffer preset to "x" must come back empty.
                   const int s = QV_SRH_Get_CONTAINER_Data(i, &continuity, id, sizeof id);
                   return withStatus(s, std::to_string(continuity) + " '" + id + "'");
                 },
                 "status 1 0 ''"},
        ReadCase{"NoChildren",
                 [](int* i) {
                   *i = documentRoot();
                   // documentRoot leaves 0 when creation fails, so a positive id stands for
                   // success.
                   return *i > 0 ? 1 : 0;
                 },
                 [](int root) {
                   int child = -1, isLast = -1;
                   SrRelationshipType r = SR_CONTAINS;
                   SrNodeType t = SR_NODE_TEXT;
                   // A childless root gives status 4037, child 0 and isLast 1.
                   const int s = QV_SRH_Get_First_Child(root, &child, &r, &t, &isLast);
                   return withStatus(s, std::to_string(child) + " " + std::to_string(isLast));
                 },
                 "status 4037 0 1"},
        ReadCase{"ChildWithoutRelationship",
                 [](int* i) {
                   *i = documentRoot();
                   int item = 0;
                   QV_SRH_Create_TEXT_Node(nullptr, nullptr, nullptr, "t", &item);
                   // The child is linked with QV_SR_Add_Child, which sets no relationship type, so
                   // the typed reader gives QV_EMPTY_VALUE.
                   return QV_SR_Add_Child(*i, item);
                 },
                 [](int root) {
                   int child = -1, isLast = -1;
                   SrRelationshipType r = SR_CONTAINS;
                   SrNodeType t = SR_NODE_TEXT;
                   return status(QV_SRH_Get_First_Child(root, &child, &r, &t, &isLast));
                 },
                 status(QV_EMPTY_VALUE)},
        ReadCase{"References",
                 [](int* i) {
                   // Under the root: a container with three texts, and a second child.
                   *i = documentRoot();
                   int a = 0, b = 0, x = 0;
                   // a becomes 1.1 and b becomes 1.2. The loop leaves x at b's third text, 1.2.3,
                   // and the reference is added under a.
                   QV_SRH_Add_CONTAINER_Child(*i, SR_CONTAINS, SR_SEPARATE, nullptr, &a);
                   QV_SRH_Add_CONTAINER_Child(*i, SR_CONTAINS, SR_SEPARATE, nullptr, &b);
                   for (int n = 0; n < 3; ++n) {
                     QV_SRH_Add_TEXT_Child(b, SR_CONTAINS, "1", "2", "3", "t", &x);
                   }
                   return QV_SRH_Add_Reference(a, SR_INFERRED_FROM, x);
                 },
                 [](int root) {
                   int a = 0, last = 0, reference = 0, target = 0;
                   // Walks from the root to a (its first child), then to the reference, which is
                   // a's first child.
                   QV_SR_Get_First_Child(root, &a, &last);
                   QV_SR_Get_First_Child(a, &reference, &last);
                   const int found = QV_SRH_Get_Reference(reference, &target);
                   // 1.9 names no child of the root.
                   QV_Set_Value_From_ULongInt(reference, 0x0040DB73, 1);
                   QV_Set_Next_Value_From_ULongInt(reference, 0x0040DB73, 9);
                   int missing = -1;
                   const int beyond = QV_SRH_Get_Reference(reference, &missing);
                   return withStatus(found, qv::test::nodeLocation(target)) + " " +
                          withStatus(beyond, std::to_string(missing));
                 },
                 "status 1 1.2.3 status 4093 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads two shipped sample reports into trees and compares a text dump of each tree with the
// Python script's dump of the same file. The comparison expects no differences.
TEST_F(SrRead, ShippedReportsReadAsPydicomReadsThem) {
  for (const char* name : {"test-SR.dcm", "reportsi.dcm"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(kPydicomTestFiles) + "/" + name;
    const int message = readMessage(path);
    ASSERT_GT(message, 0);
    ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
    std::string theirs;
    // The path is wrapped in single quotes for the shell. On a failed run the script's output is
    // shown.
    ASSERT_EQ(qv::test::runCommand(std::string(kValues) + "'" + path + "'", &theirs), 0) << theirs;
    EXPECT_EQ(qv::test::textDifferences(qv::test::readTree(message), theirs), "");
    EXPECT_EQ(QV_SRH_Free_SR(message), QV_NORMAL_COMPLETION);
  }
}

// Follows the references met on the way while the walk goes on: the walk
// runs until it hands out child 0 and visits every node exactly once.
void walkFollowingReferences(int node, std::vector<int>* visited, int* references) {
  // Records each node before its children, so visited lists the tree in depth-first order.
  visited->push_back(node);
  int child = 0, isLast = 0;
  for (int s = QV_SR_Get_First_Child(node, &child, &isLast); s == QV_NORMAL_COMPLETION && child;
       s = QV_SR_Get_Next_Child(node, &child, &isLast)) {
    SrNodeType type = SR_NODE_TEXT;
    // Resolving a by-reference child must leave this node's child walk where it was. Otherwise the
    // loop would skip or repeat nodes, and the counts checked by the caller would change.
    if (QV_SRH_Get_NodeType(child, &type) == QV_NORMAL_COMPLETION && type == SR_NODE_BY_REFERENCE) {
      int target = 0;
      EXPECT_EQ(QV_SRH_Get_Reference(child, &target), QV_NORMAL_COMPLETION);
      ++*references;
    }
    // Stops after 1000 nodes, so a walk sent back to an earlier child ends instead of recursing
    // forever.
    if (visited->size() > 1000) return;  // a walk thrown back would never end
    walkFollowingReferences(child, visited, references);
  }
}

TEST_F(SrRead, FollowingReferencesMovesNoWalk) {
  const int message = readMessage(std::string(kPydicomTestFiles) + "/test-SR.dcm");
  ASSERT_GT(message, 0);
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
  std::vector<int> visited;
  int references = 0;
  walkFollowingReferences(message, &visited, &references);
  // test-SR.dcm holds two by-reference nodes among 29 nodes. The set check proves that no node was
  // visited twice.
  EXPECT_EQ(references, 2);
  EXPECT_EQ(visited.size(), 29u);
  EXPECT_EQ(std::set<int>(visited.begin(), visited.end()).size(), visited.size());

  // The two references resolve to the nodes dsrdump names after "from".
  const std::vector<std::pair<std::string, std::string>> expected = {{"1.3.3.1", "1.3.2"},
                                                                     {"1.5.1.1.1", "1.2.2.1"}};
  // Looks up each referencing node by its path among the visited nodes and checks where its
  // reference resolves.
  for (const auto& [from, to] : expected) {
    for (int node : visited) {
      if (qv::test::nodeLocation(node) != from) continue;
      int target = 0;
      ASSERT_EQ(QV_SRH_Get_Reference(node, &target), QV_NORMAL_COMPLETION);
      EXPECT_EQ(qv::test::nodeLocation(target), to) << from;
    }
  }
  EXPECT_EQ(QV_SRH_Free_SR(message), QV_NORMAL_COMPLETION);
}

// The 3D reader hands out the frame of reference as an allocated string that QV_SRH_Free_Text
// releases and nulls. Repeating this 10000 times must leave the library's allocation figure
// unchanged.
TEST_F(SrRead, TheFrameOfReferenceIsHandedOutWholeAndGivenBack) {
  int item = 0;
  ASSERT_EQ(
      QV_SRH_Create_SCOORD3D_Node(qv::test::kFrameOfReference64, &kPoint, SR_GRAPHIC_POINT, &item),
      QV_NORMAL_COMPLETION);
  uint64_t allocated = 0, before = 0, after = 0, trueBytes = 0;
  char* frame = nullptr;
  SrPoint3D point{};
  int count = 0;
  SrGraphicType type = SR_GRAPHIC_POLYGON;
  ASSERT_EQ(QV_SRH_Get_SCOORD3D_First_Data(item, &frame, &point, &count, &type), 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_STREQ(frame, qv::test::kFrameOfReference64);
  // Freeing sets the caller's pointer to null, so a second free cannot reach the same block.
  EXPECT_EQ(QV_SRH_Free_Text(&frame), QV_NORMAL_COMPLETION);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(QV_SRH_Free_Text(nullptr), QV_NULL_POINTER_PARAMETER);
  // Compares the second figure QVI_MemoryStatistics reports, before and after the loop. A leaked
  // frame string would change it.
  QVI_MemoryStatistics(&allocated, &before, &trueBytes);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(QV_SRH_Get_SCOORD3D_First_Data(item, &frame, &point, &count, &type), 1);
    ASSERT_EQ(QV_SRH_Free_Text(&frame), QV_NORMAL_COMPLETION);
  }
  QVI_MemoryStatistics(&allocated, &after, &trueBytes);
  EXPECT_EQ(after, before);
  QV_Free_Item(&item);
}

// A written report read by dsr2xml: the values the XML names, a few per
// value type, are those the readers give.
TEST_F(SrRead, Dsr2xmlAgreesWithTheReaders) {
  qv::test::TempFolder folder;
  const std::string path = folder.file("report.dcm");
  const std::string xml = folder.file("report.xml");
  int root = 0;
  ASSERT_NO_FATAL_FAILURE(qv::test::buildComprehensive3DReport(&root));
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  ASSERT_TRUE(writeMessageFile(&root, path));
  std::string output;
  // The parentheses run the redirect in a subshell, so only dsr2xml's own messages reach output.
  ASSERT_EQ(qv::test::runCommand("(dsr2xml '" + path + "' > '" + xml + "')", &output), 0) << output;
  const int message = readMessage(path);
  ASSERT_GT(message, 0);
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);

  // Follows 1-based child positions from the message, taking the first child and then n − 1 next
  // ones per step. {2, 3} gives the third child of the root's second child; an empty path gives
  // the message itself.
  auto node = [&](const std::vector<int>& path) {
    int current = message;
    for (int n : path) {
      int child = 0, isLast = 0;
      QV_SR_Get_First_Child(current, &child, &isLast);
      for (int i = 1; i < n; ++i) QV_SR_Get_Next_Child(current, &child, &isLast);
      current = child;
    }
    return current;
  };
  // One comparison: an XPath into the XML, the node's position in the tree, the type to read it
  // as, and how to cut the compared part out of the read text.
  struct Row {
    const char* xpath;
    std::vector<int> location;
    SrNodeType type;
    std::function<std::string(const std::string&)> pick;  // from readValue's text
  };
  auto whole = [](const std::string& s) { return s; };
  // Keeps the text before the first c, or all of it when c is absent. For a code
  // "M-80003,SRT,Neoplasm", ',' gives "M-80003".
  auto upTo = [](char c) { return [c](const std::string& s) { return s.substr(0, s.find(c)); }; };
  const char* findings = "/report/document/content/container/container";
  // $F in an XPath stands for the findings container path and is substituted before xmllint runs.
  const std::vector<Row> rows = {
      {"string(/report/document/content/container/pname/value/last)",
       {1},
       SR_NODE_PNAME,
       upTo('^')},
      {"string($F/text[1]/value)", {2, 1}, SR_NODE_TEXT, whole},
      {"string($F/code/value)", {2, 2}, SR_NODE_CODE, upTo(',')},
      {"string($F/code/meaning)",
       {2, 2},
       SR_NODE_CODE,
       [](const std::string& s) { return s.substr(s.find(',', s.find(',') + 1) + 1); }},
      {"string($F/num/value)", {2, 3}, SR_NODE_NUM, upTo(' ')},
      {"string($F/num/unit/value)",
       {2, 3},
       SR_NODE_NUM,
       [](const std::string& s) { return s.substr(s.find('=') + 1, 2); }},
      {"string($F/num/scoord3d/@type)", {2, 3, 1}, SR_NODE_SCOORD3D, upTo(' ')},
      {"string($F/num/scoord3d/data/@uid)",
       {2, 3, 1},
       SR_NODE_SCOORD3D,
       [](const std::string& s) { return s.substr(s.find("frame=") + 6); }},
      {"string($F/uidref/value)", {2, 7}, SR_NODE_UIDREF, whole},
      {"string($F/text[2]/scoord/@type)", {2, 8, 1}, SR_NODE_SCOORD, upTo(' ')},
      {"string($F/text[2]/scoord/image/value/instance/@uid)",
       {2, 8, 1, 1},
       SR_NODE_IMAGE,
       [](const std::string& s) {
         return s.substr(s.find(',') + 1, s.find(' ') - s.find(',') - 1);
       }},
      {"string($F/text[3]/tcoord[1]/@type)", {2, 9, 1}, SR_NODE_TCOORD_R, upTo(' ')},
      {"string($F/text[3]/tcoord[2]/@type)", {2, 9, 2}, SR_NODE_TCOORD_O, upTo(' ')},
      {"string($F/composite/value/instance/@uid)",
       {2, 10},
       SR_NODE_COMPOSITE,
       [](const std::string& s) { return s.substr(s.find(',') + 1); }},
      {"string(/report/document/content/container/@flag)", {}, SR_NODE_CONTAINER, upTo(' ')},
      {"string($F/@flag)", {2}, SR_NODE_CONTAINER, whole},
  };
  // Each row runs xmllint on the XML and strips trailing newlines before comparing. The command's
  // status is not checked, so a failed query shows up as a mismatch.
  for (const Row& row : rows) {
    std::string xpath = row.xpath;
    const auto at = xpath.find("$F");
    if (at != std::string::npos) xpath.replace(at, 2, findings);
    std::string theirs;
    qv::test::runCommand("xmllint --xpath \"" + xpath + "\" '" + xml + "'", &theirs);
    while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
    // The row's pick cuts the compared part out of the read text. The meaning row takes what
    // follows the second comma ("Neoplasm"). The unit row takes two characters after the first '='
    // ("ml"). The instance row takes what lies between the first comma and the first space
    // ("4.5.6").
    const std::string ours = row.pick(qv::test::readValue(node(row.location), row.type));
    EXPECT_EQ(ours, theirs) << xpath;
  }
  EXPECT_EQ(QV_SRH_Free_SR(message), QV_NORMAL_COMPLETION);
}

}  // namespace

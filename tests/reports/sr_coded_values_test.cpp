// The coded values of CODE items and the numeric value qualifiers of NUM
// items, read by their getters from a written report, against what dsrdump
// shows of the same file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qv3msg.h"
#include "reports/report_fixture.h"
#include "support/temp_folder.h"

namespace {

class SrCodedValues : public qv::test::ReportFixture {};

// A code as dsrdump prints it: (value,scheme,"meaning").
std::string dsrdumpCode(const char* value, const char* scheme, const char* meaning) {
  return "(" + std::string(value) + "," + scheme + ",\"" + meaning + "\")";
}

// What dsrdump +Pc shows after the item's concept name: "=(code)" for a
// CODE item, "=empty (qualifier)" for a NUM item without a measured value.
std::vector<std::string> dsrdumpValues(const std::string& dump) {
  std::vector<std::string> values;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    for (const char* type : {"CODE:", "NUM:"}) {
      const std::size_t at = line.find(type);
      if (at == std::string::npos) continue;
      const std::size_t equals = line.find(")=", at);
      if (equals == std::string::npos) continue;
      values.push_back(type + line.substr(equals + 1, line.rfind('>') - equals - 1));
    }
  }
  return values;
}

TEST_F(SrCodedValues, CodesAndQualifiersReadAsDsrdumpShowsThem) {
  struct Code {
    const char* value;
    const char* scheme;
    const char* meaning;
  };
  const Code codes[] = {{"M-80003", "SRT", "Neoplasm, malignant"},
                        {"F-01710", "SRT", "Mass"},
                        {"121306", "DCM", "Calcification"}};
  const Code qualifiers[] = {{"114006", "DCM", "Measurement failure"},
                             {"114007", "DCM", "Measurement not attempted"}};
  int root = 0;
  ASSERT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_SR", nullptr, SR_SEPARATE, "126000", "DCM",
                             "Imaging Measurement Report", &root),
            QV_NORMAL_COMPLETION);
  // The header dsrdump needs to take the file for a Comprehensive SR.
  const std::pair<uint32_t, const char*> header[] = {
      {0x00080016, "1.2.840.10008.5.1.4.1.1.88.33"},
      {0x00080018, "1.2.826.0.1.3680043.10.543.71"},
      {0x00080023, "20240102"},
      {0x00080033, "101600"},
      {0x00080060, "SR"},
      {0x00100020, "PID71"},
      {0x0020000D, "1.2.826.0.1.3680043.10.543.72"},
      {0x0020000E, "1.2.826.0.1.3680043.10.543.73"},
      {0x00200011, "1"},
      {0x00200013, "1"},
      {0x0040A491, "COMPLETE"},
      {0x0040A493, "UNVERIFIED"},
  };
  for (const auto& [tag, value] : header) {
    ASSERT_EQ(QV_Set_Value_From_String(root, tag, value), QV_NORMAL_COMPLETION) << std::hex << tag;
  }
  std::vector<std::string> expected;
  for (const Code& c : codes) {
    int item = 0;
    ASSERT_EQ(QV_SRH_Add_CODE_Child(root, SR_CONTAINS, "121071", "DCM", "Finding", c.value,
                                    c.scheme, c.meaning, &item),
              QV_NORMAL_COMPLETION);
    expected.push_back("CODE:=" + dsrdumpCode(c.value, c.scheme, c.meaning));
  }
  for (const Code& q : qualifiers) {
    int item = 0;
    ASSERT_EQ(QV_SRH_Add_NUM_Child(root, SR_CONTAINS, "G-D705", "SRT", "Volume", nullptr, nullptr,
                                   nullptr, nullptr, &item),
              QV_NORMAL_COMPLETION);
    // No measured value: the sequence present and empty, as the qualifier
    // wants it.
    ASSERT_EQ(QV_Set_Value_To_NULL(item, 0x0040A300), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_SRH_Set_NUM_Qualifier(item, q.value, q.scheme, q.meaning), QV_NORMAL_COMPLETION);
    expected.push_back("NUM:=empty " + dsrdumpCode(q.value, q.scheme, q.meaning));
  }
  ASSERT_EQ(QV_SR_To_Message(root), QV_NORMAL_COMPLETION);
  qv::test::TempFolder folder;
  const std::string path = folder.file("report.dcm");
  ASSERT_TRUE(writeMessageFile(&root, path));

  std::string dump;
  ASSERT_EQ(qv::test::runCommand("dsrdump -Ph +Pc '" + path + "' 2>&1", &dump), 0) << dump;
  EXPECT_EQ(dsrdumpValues(dump), expected) << dump;

  // Our getters on the file read back, child by child.
  int message = readMessage(path);
  ASSERT_GT(message, 0);
  ASSERT_EQ(QV_Message_To_SR(message), QV_NORMAL_COMPLETION);
  std::vector<std::string> ours;
  int child = 0, isLast = 0;
  SrRelationshipType relationship = SR_CONTAINS;
  SrNodeType type = SR_NODE_TEXT;
  int status = QV_SRH_Get_First_Child(message, &child, &relationship, &type, &isLast);
  while (status == QV_NORMAL_COMPLETION && child != 0) {
    char value[64] = "#", scheme[64] = "#", meaning[128] = "#";
    if (type == SR_NODE_CODE) {
      EXPECT_EQ(QV_SRH_Get_CODE_Data(child, value, sizeof value, scheme, sizeof scheme, meaning,
                                     sizeof meaning),
                QV_NORMAL_COMPLETION);
      ours.push_back("CODE:=" + dsrdumpCode(value, scheme, meaning));
      // A CODE item has no qualifier.
      EXPECT_NE(QV_SRH_Get_NUM_Qualifier(child, value, sizeof value, scheme, sizeof scheme, meaning,
                                         sizeof meaning),
                QV_NORMAL_COMPLETION);
    } else if (type == SR_NODE_NUM) {
      EXPECT_EQ(QV_SRH_Get_NUM_Qualifier(child, value, sizeof value, scheme, sizeof scheme, meaning,
                                         sizeof meaning),
                QV_NORMAL_COMPLETION);
      ours.push_back("NUM:=empty " + dsrdumpCode(value, scheme, meaning));
      EXPECT_NE(QV_SRH_Get_CODE_Data(child, value, sizeof value, scheme, sizeof scheme, meaning,
                                     sizeof meaning),
                QV_NORMAL_COMPLETION);
    }
    if (isLast) break;
    status = QV_SRH_Get_Next_Child(message, &child, &relationship, &type, &isLast);
  }
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(ours, dsrdumpValues(dump));
  QV_Free_Message(&message);
}

// A buffer too short for a field: the field is cut and the call says so;
// the others are read whole.
TEST_F(SrCodedValues, ShortBuffers) {
  int item = 0;
  ASSERT_EQ(QV_SRH_Create_CODE_Node("121071", "DCM", "Finding", "M-80003", "SRT",
                                    "Neoplasm, malignant", &item),
            QV_NORMAL_COMPLETION);
  char value[64], scheme[64], meaning[8];
  EXPECT_EQ(QV_SRH_Get_CODE_Data(item, value, sizeof value, scheme, sizeof scheme, meaning,
                                 sizeof meaning),
            QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(value, "M-80003");
  EXPECT_STREQ(scheme, "SRT");
  EXPECT_STREQ(meaning, "Neoplas");
  EXPECT_EQ(QV_SRH_Get_CODE_Data(item, nullptr, 0, scheme, sizeof scheme, meaning, sizeof meaning),
            QV_NULL_POINTER_PARAMETER);
  QV_Free_Item(&item);
}

}  // namespace

// Helpers of the structured-report tests: a started library with a
// registered application, reading and writing Part 10 files, the texts of
// content items, tree walks as "location|relationship|type" lines, and the
// peers' views of the same files (tests/reports/sr_walk.py).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"

namespace qv::test {

constexpr const char* kPydicomTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
constexpr const char* kSrWalk = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/reports/sr_walk.py ";

// Tags the tests read.
constexpr uint32_t kContentSequenceTag = 0x0040A730;
constexpr uint32_t kValueTypeTag = 0x0040A040;
constexpr uint32_t kRelationshipTypeTag = 0x0040A010;
constexpr uint32_t kReferencedContentTag = 0x0040DB73;

// The library started from the shipped configuration files, whose services
// and items the content items need.
inline int startFromShippedFiles() {
  QV_Set_TarnINI(QV_TEST_DATA_DIR "/tarn.ini");
  return QV_Library_Initialization(nullptr, nullptr, nullptr);
}

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const int status = startFromShippedFiles();
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
    ASSERT_EQ(QV_Register_Application(&app_, "REPORTS"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Library_Release();
    QV_Set_TarnINI(nullptr);
  }

  // A Part 10 file from disk as a message (its group 0002 dropped); -1 when
  // it cannot be read.
  int readMessage(const std::string& path) {
    const Bytes bytes = readFile(path);
    int id = -1;
    if (openFileBytes(app_, bytes, &id) != QV_NORMAL_COMPLETION ||
        QV_File_To_Message(id) != QV_NORMAL_COMPLETION) {
      if (id != -1) QV_Free_File(&id);
      return -1;
    }
    return id;
  }

  // Writes a message as a Part 10 file in explicit VR little endian and
  // frees it; false on failure.
  static bool writeMessageFile(int* id, const std::string& path) {
    if (QV_Message_To_File(*id, path.c_str()) != QV_NORMAL_COMPLETION ||
        QV_Set_Value_From_String(*id, 0x00020010, "1.2.840.10008.1.2.1") != QV_NORMAL_COMPLETION) {
      return false;
    }
    int status = 0;
    const Bytes bytes = writeFileBytes(*id, 0, &status);
    QV_Free_File(id);
    if (status != QV_NORMAL_COMPLETION) return false;
    writeFile(path, bytes);
    return true;
  }

  static std::string text(int id, uint32_t tag) {
    char buffer[1024] = "";
    if (QV_Get_Value_To_String(id, tag, sizeof buffer, buffer) != QV_NORMAL_COMPLETION) return "";
    return buffer;
  }

  static std::string location(int node) {
    char buffer[4096] = "";
    return QV_SR_Get_Location(node, sizeof buffer, buffer) == QV_NORMAL_COMPLETION ? buffer
                                                                                   : "<none>";
  }

  // Depth first with the child walk of the tree exports.
  static void walkNode(int node, std::string* out) {
    *out += location(node) + "|" + (location(node) == "1" ? "" : text(node, kRelationshipTypeTag)) +
            "|" + text(node, kValueTypeTag) + "\n";
    int child = 0, isLast = 0;
    for (int status = QV_SR_Get_First_Child(node, &child, &isLast);
         status == QV_NORMAL_COMPLETION && child != 0;
         status = QV_SR_Get_Next_Child(node, &child, &isLast)) {
      walkNode(child, out);
    }
  }
  static std::string walk(int root) {
    std::string out;
    walkNode(root, &out);
    return out;
  }

  // What a peer makes of a file (sr_walk.py), or its complaint.
  static std::string peerWalk(const std::string& reader, const std::string& path) {
    std::string output;
    runCommand(std::string(kSrWalk) + reader + " '" + path + "'", &output);
    return output;
  }

  int app_ = -1;
};

}  // namespace qv::test

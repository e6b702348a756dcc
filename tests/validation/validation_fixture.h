// Fixtures of the validation tests: the library started from the shipped
// configuration and data files of the build (every service and item of the
// message information), and objects built from a short text form.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "qv3msg.h"

namespace qv::test {

// Objects opened through a set are freed with it (items go with their
// parents).
class ObjectSet {
 public:
  ObjectSet() = default;
  ObjectSet(const ObjectSet&) = delete;
  ObjectSet& operator=(const ObjectSet&) = delete;
  ~ObjectSet() {
    for (int id : objects_) QV_Free_Message(&id);
  }

  int emptyMessage() {
    int id = -1;
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    objects_.push_back(id);
    return id;
  }
  int message(const char* service, uint16_t command) {
    int id = -1;
    EXPECT_EQ(QV_Open_Message(&id, service, command), QV_NORMAL_COMPLETION) << service;
    objects_.push_back(id);
    return id;
  }
  // An empty item placed as the next item of `sequence` in `parent`.
  static int itemIn(int parent, uint32_t sequence) {
    int item = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Next_Value_From_Int(parent, sequence, item), QV_NORMAL_COMPLETION);
    return item;
  }

 private:
  std::vector<int> objects_;
};

// Sets the values of an attribute from "V1\\V2\\...": each value is set as
// text; an attribute the dictionary does not know is added as LO first.  An
// empty text leaves one zero-length value.  Values that fail their check are
// stored all the same.
inline void setValues(int id, uint32_t tag, const std::string& values) {
  if (values.empty()) {
    if (QV_Set_Value_To_NULL(id, tag) != QV_NORMAL_COMPLETION) {
      ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, tag, LO), QV_NORMAL_COMPLETION);
      ASSERT_EQ(QV_Set_Value_To_NULL(id, tag), QV_NORMAL_COMPLETION);
    }
    return;
  }
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = values.find('\\', start);
    const std::string value = values.substr(start, end - start);
    int status = first ? QV_Set_Value_From_String(id, tag, value.c_str())
                       : QV_Set_Next_Value_From_String(id, tag, value.c_str());
    if (status == QV_INVALID_TAG && first) {
      ASSERT_EQ(QV_Add_Nonstandard_Attribute(id, tag, LO), QV_NORMAL_COMPLETION);
      status = QV_Set_Value_From_String(id, tag, value.c_str());
    }
    ASSERT_TRUE(status == QV_NORMAL_COMPLETION || status == QV_INVALID_CHARS_IN_VALUE ||
                status == QV_INVALID_LENGTH_FOR_VR || status == QV_INVALID_VALUE_FOR_VR ||
                status == QV_VALUE_TOO_LARGE)
        << std::hex << tag << std::dec << " = " << value << ": " << QV_Error_Message(status);
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// A Part 10 file read from disk into a new file object that takes the
// service of its SOP Class UID and the command C-STORE-RQ; -1 on failure.
inline int readDicomFile(int applicationId, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty()) return -1;
  struct Source {
    std::vector<uint8_t>* bytes;
    bool given;
  } source{&bytes, false};
  auto read = [](char*, void* user, uint32_t* length, void** data, int, int* last) {
    auto* s = static_cast<Source*>(user);
    *data = s->bytes->data();
    *length = s->given ? 0 : static_cast<uint32_t>(s->bytes->size());
    *last = 1;
    s->given = true;
    return 1;
  };
  int fileId = -1;
  if (QV_Create_Empty_File(&fileId, path.c_str()) != QV_NORMAL_COMPLETION) return -1;
  char uid[65] = "";
  char service[65] = "";
  if (QV_Open_File(applicationId, fileId, &source, read) != QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_String(fileId, 0x00080016, sizeof uid, uid) != QV_NORMAL_COMPLETION ||
      QV_Get_Quorra_Service_From_UID(uid, service, sizeof service) != QV_NORMAL_COMPLETION ||
      QV_Set_Service_Command(fileId, service, 0x0001) != QV_NORMAL_COMPLETION) {
    QV_Free_File(&fileId);
    return -1;
  }
  return fileId;
}

// A record of a validation as the tests compare them.
struct ValidationRecord {
  uint32_t tag;
  int valueNumber;
  int status;
  int depth;
  bool operator<(const ValidationRecord& o) const {
    return std::tie(depth, tag, valueNumber, status) <
           std::tie(o.depth, o.tag, o.valueNumber, o.status);
  }
  bool operator==(const ValidationRecord&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const ValidationRecord& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%04X,%04X) v%d %d d%d", r.tag >> 16, r.tag & 0xFFFF,
                r.valueNumber, r.status, r.depth);
  return os << text;
}

// The records of the object's error list from `first` (as the validation
// of object `id` gave it) to its end.
inline std::vector<ValidationRecord> errorRecords(int id, ValErrObj* first) {
  std::vector<ValidationRecord> records;
  for (ValErrObj* e = first; e != nullptr;) {
    records.push_back({e->tag, e->valueNumber, e->status, e->depth});
    if (QV_Get_Next_Validate_Error(id, &e) != QV_NORMAL_COMPLETION) break;
  }
  return records;
}

// The records of a level-3 validation of the file at `path`, read as
// readDicomFile reads it and validated as `service` (NULL: the service of
// its SOP Class UID).  A file that cannot be read, or a validation that
// neither validates nor finds the object does not, fails the test.
inline std::vector<ValidationRecord> fileRecords(int applicationId, const std::string& path,
                                                 const char* service = nullptr) {
  int id = readDicomFile(applicationId, path);
  EXPECT_GE(id, 0) << path;
  if (id < 0) return {};
  if (service != nullptr) {
    EXPECT_EQ(QV_Set_Service_Command(id, service, 0x0001), QV_NORMAL_COMPLETION) << service;
  }
  ValErrObj* first = nullptr;
  const int status = QV_Validate_File(id, &first, 3);
  EXPECT_TRUE(status == QV_DOES_NOT_VALIDATE || status == QV_MESSAGE_VALIDATES)
      << path << ": " << status;
  std::vector<ValidationRecord> records = errorRecords(id, first);
  QV_Free_File(&id);
  return records;
}

// The library started from the build's tarn.ini, as an application in the
// data folder would start it.
class ShippedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(QV_TEST_DATA_DIR), 0);
    unsetenv("TARN_INI");
    const int status = QV_Library_Initialization(nullptr, nullptr, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION) << QV_Error_Message(status);
    started_ = true;
  }
  // An application registered for reading files.
  int application() {
    if (applicationId_ < 0) {
      EXPECT_EQ(QV_Register_Application(&applicationId_, "VALIDATOR"), QV_NORMAL_COMPLETION);
    }
    return applicationId_;
  }

  void TearDown() override {
    if (started_) QV_Library_Release();
    ASSERT_EQ(chdir(cwd_), 0);
  }

 private:
  char cwd_[4096] = "";
  bool started_ = false;
  int applicationId_ = -1;
};

}  // namespace qv::test

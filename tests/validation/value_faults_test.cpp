// Faults a value check alone does not see, judged beside dicom3tools'
// dciodvfy on the same files (made from pydicom's test files by
// make_value_fault_files.py): a UID of bad structure, a date range where
// one date belongs, an explicit VR other than the dictionary's, Image Type
// value 2 outside its enumerated values and Pixel Data shorter than the
// image needs.  For each, we record the row's problem and dciodvfy has an
// error line about it, while the unchanged file has neither; files that
// come near a fault without being one draw neither.  The SOP Class UID
// against the service validated for has no peer (dciodvfy takes the IOD
// from the SOP Class UID itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/temp_folder.h"
#include "support/tool_runner.h"
#include "validation_fixture.h"

namespace {

using qv::test::ValidationRecord;

struct Row {
  const char* file;         // <source>_<change>
  ValidationRecord record;  // what we record
  const char* needle;       // part of dciodvfy's error line about it
};

const Row kFaults[] = {
    {"CT_uid_leading_zero",
     {0x0020000D, 1, QV_INVALID_VALUE_FOR_VR, 0},
     "<1.2.840.1234.07> - Leading zeroes"},
    {"CT_uid_trailing_dot",
     {0x0020000D, 1, QV_INVALID_VALUE_FOR_VR, 0},
     "<1.2.840.1234.> - Empty component"},
    {"CT_uid_empty_component",
     {0x0020000D, 1, QV_INVALID_VALUE_FOR_VR, 0},
     "<1.2..840.1234> - Empty component"},
    {"RS_item_uid_leading_zero",
     {0x00200052, 1, QV_INVALID_VALUE_FOR_VR, 1},
     "<1.2.840.1234.05> - Leading zeroes"},
    {"CT_date_with_dash",
     {0x00080020, 1, QV_INVALID_VALUE_FOR_VR, 0},
     "Study Date  DA [1] = <2024-01-02> - Character invalid"},
    {"CT_columns_as_ss",
     {0x00280011, 0, QV_INVALID_VR_CODE, 0},
     "Invalid Value Representation SS (US Required) Element=<Columns>"},
    {"CT_patient_name_as_lo",
     {0x00100010, 0, QV_INVALID_VR_CODE, 0},
     "Invalid Value Representation LO (PN Required) Element=<PatientName>"},
    {"RS_roi_number_as_ds",
     {0x30060022, 0, QV_INVALID_VR_CODE, 1},
     "Invalid Value Representation DS (IS Required) Element=<ROINumber>"},
    {"CT_image_type_value_2",
     {0x00080008, 2, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0},
     "enumerated value <OTHER> for value 2 of attribute <Image Type>"},
    {"CT_short_pixel_data",
     {0x7FE00010, 0, QV_INVALID_LENGTH_FOR_VR, 0},
     "PixelData has incorrect value length"},
};

// Near a fault: a UID component "0", an Image Type value 3 of no list (a
// defined term: a warning at most), an empty value under another VR
// (nothing is represented; dciodvfy only warns).
const Row kNearFaults[] = {
    {"CT_uid_zero_component", {0x0020000D, 1, QV_INVALID_VALUE_FOR_VR, 0}, "Study Instance UID"},
    {"CT_image_type_value_3",
     {0x00080008, 3, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0},
     "Error - Unrecognized enumerated value <OTHER>"},
    {"CT_empty_patient_name_as_lo",
     {0x00100010, 0, QV_INVALID_VR_CODE, 0},
     "Invalid Value Representation LO"},
};

class ValueFaults : public qv::test::ShippedLibrary {
 protected:
  static const std::string& folder() {
    static qv::test::TempFolder files;
    static const bool made = std::system(("/usr/bin/python3 '" QV_TEST_SOURCE_DIR
                                          "/validation/make_value_fault_files.py' " +
                                          qv::test::shellQuoted(files.path()))
                                             .c_str()) == 0;
    static const std::string path = made ? files.path() : "";
    return path;
  }

  static std::string path(const std::string& file) { return folder() + "/" + file + ".dcm"; }

  // dciodvfy's error lines for a file, run once per file.
  static std::vector<std::string> peerErrors(const std::string& file) {
    static std::map<std::string, std::vector<std::string>> outputs;
    if (auto found = outputs.find(file); found != outputs.end()) return found->second;
    std::string output;
    qv::test::runCommand("dciodvfy " + qv::test::shellQuoted(path(file)) + " 2>&1", &output);
    std::vector<std::string>& lines = outputs[file];
    std::size_t start = 0;
    while (start < output.size()) {
      const std::size_t end = std::min(output.find('\n', start), output.size());
      const std::string line = output.substr(start, end - start);
      if (line.rfind("Error - ", 0) == 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  static bool peerSays(const std::string& file, const char* needle) {
    const std::vector<std::string> lines = peerErrors(file);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(needle) != std::string::npos;
    });
  }

  // Our records for a file validated as `service` (NULL: the service of its
  // SOP Class UID).
  std::vector<ValidationRecord> ours(const std::string& file, const char* service = nullptr) {
    return qv::test::fileRecords(application(), path(file), service);
  }

  bool weRecord(const std::string& file, const ValidationRecord& record,
                const char* service = nullptr) {
    const std::vector<ValidationRecord> records = ours(file, service);
    return std::find(records.begin(), records.end(), record) != records.end();
  }
};

TEST_F(ValueFaults, EachFaultIsReportedAsDciodvfyReportsIt) {
  ASSERT_FALSE(folder().empty()) << "pydicom could not write the files";
  for (const Row& row : kFaults) {
    SCOPED_TRACE(row.file);
    const std::string file = row.file;
    const std::string unchanged = file.substr(0, file.find('_')) + "_unchanged";
    EXPECT_TRUE(weRecord(file, row.record)) << row.record;
    EXPECT_TRUE(peerSays(file, row.needle));
    EXPECT_FALSE(weRecord(unchanged, row.record));
    EXPECT_FALSE(peerSays(unchanged, row.needle));
  }
  for (const Row& row : kNearFaults) {
    SCOPED_TRACE(row.file);
    EXPECT_FALSE(weRecord(row.file, row.record));
    EXPECT_FALSE(peerSays(row.file, row.needle));
  }
}

// The SOP Class UID names the service the object belongs to: an MR image
// validated as a CT image, and a Basic Text SR validated as a Comprehensive
// SR, say so on (0008,0016); validated for their own services they do not.
TEST_F(ValueFaults, SopClassOfAnotherService) {
  ASSERT_FALSE(folder().empty());
  const ValidationRecord wrongClass{0x00080016, 1, QV_NOT_ONE_OF_ENUMERATED_VALUES, 0};
  const struct {
    const char* file;
    const char* service;
    bool reported;
  } cases[] = {
      {"MR_unchanged", "STANDARD_CT", true},
      {"SR_basic_text", "STANDARD_COMPREHENSIVE_SR", true},
      {"MR_unchanged", nullptr, false},
      {"CT_unchanged", "STANDARD_CT", false},
      {"SR_basic_text", "STANDARD_BASIC_TEXT_SR", false},
      {"SR_unchanged", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + (c.service != nullptr ? c.service : "its own"));
    EXPECT_EQ(weRecord(c.file, wrongClass, c.service), c.reported);
  }
}

// A date range is a query key's: in a C-FIND request it passes, in a
// stored instance it is a record.  The setters keep their check: a UID
// with a leading zero, or a range, is stored without a complaint (reading a
// file takes the same road, and real files hold such UIDs).
TEST_F(ValueFaults, DateRangesBelongToQueries) {
  qv::test::ObjectSet objects;
  const ValidationRecord range{0x00100030, 1, QV_INVALID_VALUE_FOR_VR, 0};
  const struct {
    const char* service;
    uint16_t command;
    bool reported;
  } cases[] = {{"PATIENT_ROOT_QR_FIND", 0x0020, false}, {"STANDARD_CT", 0x0001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const int id = objects.emptyMessage();
    ASSERT_EQ(QV_Set_Service_Command(id, c.service, c.command), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00100030, "20240101-20241231"), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x0020000D, "1.2.840.07"), QV_NORMAL_COMPLETION);
    ValErrObj* first = nullptr;
    QV_Validate_Message(id, &first, 3);
    const std::vector<ValidationRecord> records = qv::test::errorRecords(id, first);
    EXPECT_EQ(std::find(records.begin(), records.end(), range) != records.end(), c.reported);
  }
}

// The pixel-data length check reads Number of Frames with a cursor of its
// own: the application's next value is still the first, whether the data is
// long enough or falls short.
TEST_F(ValueFaults, ThePixelCheckLeavesTheFrameCountCursor) {
  qv::test::ObjectSet objects;
  const ValidationRecord shortData{0x7FE00010, 0, QV_INVALID_LENGTH_FOR_VR, 0};
  const struct {
    uint32_t pixelBytes;  // 2 frames of 2 x 2 pixels of 16 bits need 16
    bool reported;
  } cases[] = {{16, false}, {8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixelBytes);
    const int id = objects.message("STANDARD_CT", 0x0001);
    for (const uint32_t tag : {0x00280010u, 0x00280011u}) {
      ASSERT_EQ(QV_Set_Value_From_Int(id, tag, 2), QV_NORMAL_COMPLETION);
    }
    ASSERT_EQ(QV_Set_Value_From_Int(id, 0x00280002, 1), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_Int(id, 0x00280100, 16), QV_NORMAL_COMPLETION);
    qv::test::setValues(id, 0x00280008, "2");
    const std::vector<char> pixels(c.pixelBytes, '\0');
    ASSERT_EQ(QV_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), c.pixelBytes),
              QV_NORMAL_COMPLETION);
    ValErrObj* first = nullptr;
    QV_Validate_Message(id, &first, 3);
    const std::vector<ValidationRecord> records = qv::test::errorRecords(id, first);
    EXPECT_EQ(std::find(records.begin(), records.end(), shortData) != records.end(), c.reported);
    char frames[16] = "";
    EXPECT_EQ(QV_Get_Next_Value_To_String(id, 0x00280008, sizeof frames, frames),
              QV_NORMAL_COMPLETION);
    EXPECT_STREQ(frames, "2");
  }
}

// The unchanged files read with their VRs as written: no VR record on any.
TEST_F(ValueFaults, NoVRRecordOnTheUnchangedFiles) {
  ASSERT_FALSE(folder().empty());
  for (const char* file : {"CT_unchanged", "MR_unchanged", "RS_unchanged", "SR_unchanged"}) {
    SCOPED_TRACE(file);
    for (const ValidationRecord& r : ours(file)) EXPECT_NE(r.status, QV_INVALID_VR_CODE) << r;
  }
}

}  // namespace

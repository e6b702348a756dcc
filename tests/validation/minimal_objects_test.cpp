// The minimal object of every storage service (every Type 1 and Type 2
// attribute of its C-STORE-RQ section, every conditional one left out, as
// tests/qv3adb/msgdata_dciodvfy_test.py writes them) validates without
// 4074 and 4076 where the conditions do not hold.  Where they hold, the
// library evaluates them, and dicom3tools' dciodvfy, run on the same file,
// reports the same attribute missing; the records dciodvfy does not confirm
// (it knows no IOD for some services) are listed, each with the reason why
// the condition holds for that object.
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv3msg.h"
#include "support/temp_folder.h"
#include "validation_fixture.h"

namespace {

// One missing-attribute record from the validator, as (service, tag, status, depth). Records go
// into std::set, so the same attribute reported twice at the same depth with the same status in
// one service is kept once.
struct Missing {
  std::string service;
  uint32_t tag;
  int status;
  // Nesting depth exactly as the validator reports it in e->depth. The tables below match on it,
  // so the same tag at a different depth is a separate record.
  int depth;
  bool operator<(const Missing& o) const {
    // std::tie gives a lexicographic order over all four fields. Two records are equal only when
    // service, depth, tag and status all match, and that is what excused.count(m) and
    // found.count(m) rely on.
    return std::tie(service, depth, tag, status) < std::tie(o.service, o.depth, o.tag, o.status);
  }
};

// Required attributes the minimal objects lack while their conditions hold
// (4074 at the depth given, in the services listed).  The builder leaves
// every conditional attribute out, so either a Type 1 value it filled in
// (the first enumerated value or defined term) makes the condition true, or
// the condition asks for one of two attributes and the builder left out
// both.  dciodvfy reports the same attributes missing in every service
// whose IOD it knows; for the others it checks no module at all.
// Attributes of a conditional module that have a condition of their own are
// required only when both hold, and are absent here where the module's does
// not (X-ray angiography's Rescale Intercept and Modality LUT Sequence,
// whose module is needed only for a LOG Pixel Intensity Relationship, where
// the object has LIN).
struct Excused {
  // Tag as one 32-bit group and element number, written in hexadecimal in the table.
  uint32_t tag;
  int depth;
  // Not read by the test. It records why the condition holds for the minimal object, for the
  // maintainer deciding whether a row still belongs.
  const char* reason;
  // Each service listed here becomes one expected record with status QV_REQUIRED_ATTRIBUTE_MISSING
  // at this depth. A row therefore never excuses a QV_REQUIRED_VALUE_MISSING record.
  std::vector<std::string> services;
};

// Checked in both directions. Every found record that dciodvfy does not confirm must expand from a
// row here, and every expanded row must also be found. A row whose record no longer appears fails
// the test just as an unexplained record does.
const Excused kExcused[] = {
    {0x00080060,
     1,
     "Hanging Protocol Definition item: Modality or Anatomic Region Sequence, one of the two "
     "(neither is built)",
     {"HANGING_PROTOCOL"}},
    {0x00081140,
     0,
     "Image Type value 3 is STEREO L (its first defined term): the stereo pair's Referenced Image "
     "Sequence",
     {"STANDARD_VIDEO_ENDOSCOPIC", "STANDARD_VIDEO_MICROSCOPIC", "STANDARD_VIDEO_PHOTOGRAPHIC",
      "STANDARD_VL_ENDOSCOPIC", "STANDARD_VL_MICROSCOPIC", "STANDARD_VL_PHOTOGRAPHIC",
      "STANDARD_VL_SLIDE_MICROSCOPIC"}},
    {0x00081140,
     1,
     "Referenced Image Sequence or Frame of Reference UID, one of the two (neither is built)",
     {"SPATIAL_FIDUCIALS", "SPATIAL_REGISTRATION"}},
    {0x00082218,
     1,
     "Hanging Protocol Definition item: Anatomic Region Sequence or Modality, one of the two "
     "(neither is built)",
     {"HANGING_PROTOCOL"}},
    {0x00181068,
     1,
     "Acquisition Time Synchronized is Y (its first value): Multiplex Group Time Offset",
     {"ARTERIAL_PULSE_WAVEFORM", "GENERAL_AUDIO_WAVEFORM", "RESPIRATORY_WAVEFORM"}},
    {0x00181150,
     0,
     "Exposure is absent, and it is 2C itself: Exposure Time or Exposure must be there",
     {"STANDARD_XRAY_ANGIO", "STANDARD_XRAY_ANGIO_BIPLANE", "STANDARD_XRAY_RF"}},
    {0x00181151,
     0,
     "Exposure is absent, and it is 2C itself: X-Ray Tube Current or Exposure must be there",
     {"STANDARD_XRAY_ANGIO", "STANDARD_XRAY_ANGIO_BIPLANE", "STANDARD_XRAY_RF"}},
    {0x00181242,
     0,
     "Image Type value 3 is STATIC (its first defined term): Actual Frame Duration",
     {"STANDARD_NM", "STANDARD_NM_RETIRED"}},
    {0x00189328,
     0,
     "Exposure in mAs is absent: Exposure Time in ms (or Exposure in mAs) must be there",
     {"BREAST_PROJ_PRESENT", "BREAST_PROJ_PROCESS"}},
    {0x00189330,
     0,
     "Exposure in mAs is absent: X-Ray Tube Current in mA (or Exposure in mAs) must be there",
     {"BREAST_PROJ_PRESENT", "BREAST_PROJ_PROCESS"}},
    {0x00189701,
     0,
     "Decay Corrected is YES (its first value): Decay Correction DateTime",
     {"ENHANCED_PET_IMAGE"}},
    {0x00200052,
     1,
     "Frame of Reference UID or Referenced Image Sequence, one of the two (neither is built)",
     {"SPATIAL_FIDUCIALS", "SPATIAL_REGISTRATION"}},
    {0x00209222,
     0,
     "Dimension Organization Type is 3D (its first value), not TILED_FULL: Dimension Index "
     "Sequence",
     {"ENHANCED_US_VOLUME"}},
    {0x00220055,
     1,
     "Illumination Color Code Sequence is absent: Illumination Wave Length (one of the two)",
     {"VL_WHOLE_SLIDE_MICROSCOPY_IMAGE"}},
    {0x00221645,
     1,
     "B-scan Cycle Time or B-scan Cycle Time Vector, one of the two (neither is built)",
     {"OPHTHALMIC_OCT_BSCAN_VOLUME_ANALYSIS"}},
    {0x00221646,
     1,
     "B-scan Cycle Time Vector or B-scan Cycle Time, one of the two (neither is built)",
     {"OPHTHALMIC_OCT_BSCAN_VOLUME_ANALYSIS"}},
    {0x00240048,
     1,
     "Catch Trials Data Flag is YES (its first value): Negative Catch Trials Quantity",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00240050,
     1,
     "Catch Trials Data Flag is YES (its first value): False Negatives Quantity",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00240058,
     0,
     "Test Point Normals Data Flag is YES (its first value): Test Point Normals Sequence",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00240065,
     0,
     "Test Point Normals Data Flag is YES (its first value): Age Corrected Sensitivity Deviation "
     "Algorithm Sequence",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00240067,
     0,
     "Test Point Normals Data Flag is YES (its first value): Generalized Defect Sensitivity "
     "Deviation Algorithm Sequence",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00240097,
     1,
     "Test Point Normals Data Flag of the object is YES: Visual Field Test Point Normals Sequence "
     "in each test point",
     {"OPHT_VIS_FIELD_STATIC_PERIM_MEAS"}},
    {0x00281052,
     0,
     "Modality LUT Sequence is absent: Rescale Intercept (one of the two)",
     {"STANDARD_MODALITY_LUT"}},
    {0x00281052,
     1,
     "Modality LUT Sequence is absent: Rescale Intercept in the blending item (one of the two)",
     {"STANDARD_BLENDING_SOFTCOPY_PS"}},
    {0x00283000,
     0,
     "Rescale Intercept is absent: Modality LUT Sequence (one of the two)",
     {"STANDARD_MODALITY_LUT"}},
    {0x00283000,
     1,
     "Rescale Intercept is absent: Modality LUT Sequence in the blending item (one of the two)",
     {"STANDARD_BLENDING_SOFTCOPY_PS"}},
    {0x003A0214,
     2,
     "Channel Sample Skew is absent: Channel Time Skew (one of the two)",
     {"ARTERIAL_PULSE_WAVEFORM", "GENERAL_AUDIO_WAVEFORM", "RESPIRATORY_WAVEFORM",
      "STANDARD_WAVEFORM_12_LEAD_ECG", "STANDARD_WAVEFORM_AMBULATORY_ECG",
      "STANDARD_WAVEFORM_BASIC_VOICE_AU", "STANDARD_WAVEFORM_CARDIAC_EP",
      "STANDARD_WAVEFORM_GENERAL_ECG", "STANDARD_WAVEFORM_HEMODYNAMIC"}},
    {0x003A0215,
     2,
     "Channel Time Skew is absent: Channel Sample Skew (one of the two)",
     {"ARTERIAL_PULSE_WAVEFORM", "GENERAL_AUDIO_WAVEFORM", "RESPIRATORY_WAVEFORM",
      "STANDARD_WAVEFORM_12_LEAD_ECG", "STANDARD_WAVEFORM_AMBULATORY_ECG",
      "STANDARD_WAVEFORM_BASIC_VOICE_AU", "STANDARD_WAVEFORM_CARDIAC_EP",
      "STANDARD_WAVEFORM_GENERAL_ECG", "STANDARD_WAVEFORM_HEMODYNAMIC"}},
    {0x00409212,
     2,
     "Real World Value Intercept is absent: Real World Value LUT Data (one of the two)",
     {"REAL_WORLD_VALUE_MAPPING"}},
    {0x00409213,
     2,
     "Real World Value Last Value Mapped is absent: its double float form (one of the two)",
     {"REAL_WORLD_VALUE_MAPPING"}},
    {0x00409214,
     2,
     "Real World Value First Value Mapped is absent: its double float form (one of the two)",
     {"REAL_WORLD_VALUE_MAPPING"}},
    {0x0040A043,
     0,
     "Value Type is TEXT (its first value): Concept Name Code Sequence, which the root content "
     "item needs anyway",
     {"ACQUISITION_CONTEXT_SR",
      "CHEST_CAD_SR",
      "COLON_CAD_SR",
      "COMPREHENSIVE_3D_SR",
      "EXTENSIBLE_SR",
      "IMPLANTATION_PLAN_SR_DOCUMENT",
      "KEY_OBJECT_SELECTION_DOC",
      "MACULAR_GRID_THIICKNESS_VOLUME",
      "MAMMOGRAPHY_CAD_SR",
      "PATIENT_RADIATION_DOSE_SR",
      "PERFORMED_IMAGING_AGENT_ADMINISTRATION_SR",
      "PLANNED_IMAGING_AGENT_ADMINISTRATION_SR",
      "PROCEDURE_LOG",
      "RADIOPHARMACEUTICAL_RADIATION_DOSE_SR",
      "SIMPLIFIED_ADULT_ECHO_SR",
      "SPECTACLE_PRESCRIPTION_REPORT",
      "STANDARD_BASIC_TEXT_SR",
      "STANDARD_COMPREHENSIVE_SR",
      "STANDARD_ENHANCED_SR",
      "XRAY_RADIATION_DOSE_SR"}},
    {0x00460139,
     0,
     "Optotype is LETTERS (its first value): Optotype Detailed Definition",
     {"VISUAL_ACUITY_MEASUREMENTS"}},
    {0x00460145,
     0,
     "Visual Acuity Type Code Sequence is present: Referenced Refractive Measurements Sequence",
     {"VISUAL_ACUITY_MEASUREMENTS"}},
    {0x00480108,
     1,
     "Illumination Wave Length is absent: Illumination Color Code Sequence (one of the two)",
     {"VL_WHOLE_SLIDE_MICROSCOPY_IMAGE"}},
    {0x00540010,
     0,
     "Frame Increment Pointer holds Energy Window Vector (its first value): Energy Window Vector",
     {"STANDARD_NM", "STANDARD_NM_RETIRED"}},
    {0x00620009,
     1,
     "Segment Algorithm Type is AUTOMATIC (its first value), not MANUAL: Segment Algorithm Name",
     {"SEGMENTATION"}},
    {0x00700102,
     1,
     "Presentation Pixel Spacing is absent: Presentation Pixel Aspect Ratio (one of the two)",
     {"STANDARD_BLENDING_SOFTCOPY_PS", "STANDARD_COLOR_SOFTCOPY_PS",
      "STANDARD_GRAYSCALE_SOFTCOPY_PS", "STANDARD_PSEUDOCOLOR_SOFTCOPY_PS",
      "XA_XRF_GRAYSCALE_SOFTCOPY_PS"}},
    {0x00700318,
     2,
     "Contour Data is absent: Graphic Coordinates Data Sequence (one of the two)",
     {"SPATIAL_FIDUCIALS"}},
    {0x0072003A, 2, "Relative Time is present: Relative Time Units", {"HANGING_PROTOCOL"}},
    {0x0072010A,
     1,
     "Screen Minimum Color Bit Depth is absent: Screen Minimum Grayscale Bit Depth (one of the "
     "two)",
     {"BASIC_STRUCTURED_DISPLAY"}},
    {0x0072010C,
     1,
     "Screen Minimum Grayscale Bit Depth is absent: Screen Minimum Color Bit Depth (one of the "
     "two)",
     {"BASIC_STRUCTURED_DISPLAY"}},
    {0x20500010,
     0,
     "Presentation LUT Shape is absent: Presentation LUT Sequence (one of the two)",
     {"STANDARD_GRAYSCALE_SOFTCOPY_PS", "XA_XRF_GRAYSCALE_SOFTCOPY_PS"}},
    {0x20500020,
     0,
     "Presentation LUT Sequence is absent: Presentation LUT Shape (one of the two)",
     {"STANDARD_GRAYSCALE_SOFTCOPY_PS", "XA_XRF_GRAYSCALE_SOFTCOPY_PS"}},
};

// In the services whose IOD dciodvfy does not know, the records that it
// makes in the services it knows: conditions that hold for every minimal
// object of such an IOD.
struct ExcusedWhereUnknown {
  // Unlike Excused, no service list: the pair (tag, depth) is the whole key.
  uint32_t tag;
  int depth;
  // Not read by the test. It states the condition that holds for every minimal object of such an
  // IOD.
  const char* reason;
};

// Applied only to services that dciodvfy's report marks as unknown. One row excuses its tag at its
// depth in every such service, with any status. The Code Value rows repeat for depths 1 to 3
// because depth is part of the key.
const ExcusedWhereUnknown kExcusedWhereDciodvfyKnowsNoIod[] = {
    {0x00080060, 0, "Modality: the SOP class is no secondary capture"},
    {0x00200060, 0,
     "Laterality: no Image or Measurement Laterality, no Frame Anatomy, and the SOP class is not "
     "among those the condition leaves out"},
    {0x00200020, 0,
     "Patient Orientation: the SOP class is none of those whose images need Image Orientation "
     "and Position instead"},
    {0x00280009, 0, "Frame Increment Pointer: the SOP class is no multi-frame secondary capture"},
    {0x00181152, 0,
     "Exposure: neither X-Ray Tube Current nor Exposure Time (the builder leaves both out)"},
    {0x00700101, 1,
     "Presentation Pixel Spacing: no Presentation Pixel Aspect Ratio (the builder leaves both "
     "out)"},
    {0x00281221, 0,
     "Segmented Red Palette Color LUT Data: no palette color LUT data, and the SOP class is no "
     "palette storage class"},
    {0x00281222, 0, "Segmented Green Palette Color LUT Data: the same"},
    {0x00281223, 0, "Segmented Blue Palette Color LUT Data: the same"},
    // A code item (Basic Code Sequence Macro) holds Code Value, Long Code
    // Value or URN Code Value, and the builder left all three out.
    {0x00080100, 1, "Code Value: no Long Code Value and no URN Code Value"},
    {0x00080100, 2, "Code Value: no Long Code Value and no URN Code Value"},
    {0x00080100, 3, "Code Value: no Long Code Value and no URN Code Value"},
    {0x00080119, 1, "Long Code Value: no Code Value and no URN Code Value"},
    {0x00080119, 2, "Long Code Value: no Code Value and no URN Code Value"},
    {0x00080119, 3, "Long Code Value: no Code Value and no URN Code Value"},
    {0x00080120, 1, "URN Code Value: no Code Value and no Long Code Value"},
    {0x00080120, 2, "URN Code Value: no Code Value and no Long Code Value"},
    {0x00080120, 3, "URN Code Value: no Code Value and no Long Code Value"},
};

// Builds the minimal objects and dciodvfy's report once, then gives the test the file list and the
// parsed report. The connection comes from ShippedLibrary through application().
class MinimalObjects : public qv::test::ShippedLibrary {
 protected:
  // The temporary folder, the command and the resulting path are function-local statics. The
  // scripts therefore run at most once per process, on the first call, and every later call
  // returns the same path.
  static const std::string& folder() {
    static qv::test::TempFolder files;
    // QV_TEST_DATA_DIR and QV_TEST_SOURCE_DIR are concatenated as literals at compile time, and
    // the folder path is spliced in at run time. Because of &&, the listing script runs only when
    // the writer succeeds. made is true only when the whole command exits with status 0.
    static const bool made =
        std::system(("MSGDATA_DIR='" QV_TEST_DATA_DIR "' /usr/bin/python3 '" QV_TEST_SOURCE_DIR
                     "/qv3adb/msgdata_dciodvfy_test.py' --write '" +
                     files.path() +
                     "' && /usr/bin/python3 '" QV_TEST_SOURCE_DIR
                     "/validation/list_dciodvfy_missing.py' '" +
                     files.path() + "'")
                        .c_str()) == 0;
    // An empty path is the failure signal. The test asserts against it before reading anything,
    // and later calls never rerun the command.
    static const std::string path = made ? files.path() : "";
    return path;
  }

  // (service, tag) of every attribute dciodvfy reports missing or empty,
  // and the services whose IOD dciodvfy does not know.
  static std::set<std::pair<std::string, uint32_t>> confirmedByDciodvfy(
      std::set<std::string>* unknown) {
    // Holds only (service, tag). Depth and status are not in dciodvfy's report, so confirmation
    // ignores them.
    std::set<std::pair<std::string, uint32_t>> confirmed;
    // When the file is missing or unreadable, the loop below does not run and an empty set comes
    // back. The caller's size check catches that case.
    std::ifstream in(folder() + "/dciodvfy_missing.txt");
    std::string service, tag;
    // Reads whitespace-separated pairs until extraction fails. A line with a lone service and no
    // second word ends the reading there.
    while (in >> service >> tag) {
      // The word unknown in the tag column marks a service whose IOD dciodvfy does not know. Such
      // a line adds no confirmed pair.
      if (tag == "unknown") {
        unknown->insert(service);
      } else {
        // Base 16 with no prefix, so 00080060 becomes 0x00080060. std::stoul throws on a word that
        // starts with no hexadecimal digit.
        confirmed.insert({service, static_cast<uint32_t>(std::stoul(tag, nullptr, 16))});
      }
    }
    return confirmed;
  }

  // Service names are the .dcm file names in the folder with the four-character extension removed,
  // for example STANDARD_NM.dcm gives STANDARD_NM.
  static std::vector<std::string> services() {
    std::vector<std::string> names;
    // With an empty folder path, opendir fails and the list comes back empty. The test's size
    // assertion then stops it.
    if (DIR* dir = opendir(folder().c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size > 4 check keeps a file named only .dcm from yielding an empty service name.
        // readdir's order is unspecified, which does not matter because all results go into sets.
        if (name.size() > 4 && name.ends_with(".dcm"))
          names.push_back(name.substr(0, name.size() - 4));
      }
      closedir(dir);
    }
    return names;
  }
};

// Runs in three phases: validate every minimal object and collect its missing-attribute records,
// sort each record into confirmed, excused where dciodvfy knows no IOD, or excused by kExcused,
// and finally require every kExcused record to have appeared.
TEST_F(MinimalObjects, LackNoRequiredAttributeWhereTheConditionDoesNotHold) {
  ASSERT_FALSE(folder().empty()) << "pydicom could not write the minimal objects";
  const std::vector<std::string> names = services();
  ASSERT_GT(names.size(), 100u);
  std::set<Missing> found;
  for (const std::string& service : names) {
    SCOPED_TRACE(service);
    // The object id is freed with QV_Free_File at the end of each iteration. An ASSERT failure
    // before that returns from the test without freeing it.
    int id = qv::test::readDicomFile(application(), folder() + "/" + service + ".dcm");
    ASSERT_GE(id, 0);
    ValErrObj* e = nullptr;
    // e receives the first error record. Each later record comes from QV_Get_Next_Validate_Error
    // on the same id, so the object must stay alive until the loop ends.
    const int status = QV_Validate_File(id, &e, 3);
    // Either outcome is accepted, because some objects are meant to validate and others to lack
    // attributes. Any other status is reported, but the error list is still walked.
    EXPECT_TRUE(status == QV_DOES_NOT_VALIDATE || status == QV_MESSAGE_VALIDATES) << status;
    while (e != nullptr) {
      if (e->status == QV_REQUIRED_ATTRIBUTE_MISSING || e->status == QV_REQUIRED_VALUE_MISSING) {
        found.insert({service, e->tag, e->status, e->depth});
      }
      // Walking stops at the first call that does not complete normally. That is the end of the
      // list, since e is not reset to null by this code.
      if (QV_Get_Next_Validate_Error(id, &e) != QV_NORMAL_COMPLETION) break;
    }
    QV_Free_File(&id);
  }
  // Expands kExcused into complete Missing records. For example, the 0x003A0214 row at depth 2
  // yields one record for each of its nine waveform services.
  std::set<Missing> excused;
  for (const Excused& x : kExcused) {
    for (const std::string& service : x.services) {
      excused.insert({service, x.tag, QV_REQUIRED_ATTRIBUTE_MISSING, x.depth});
    }
  }
  std::set<std::string> unknown;
  const auto confirmed = confirmedByDciodvfy(&unknown);
  // More than 300 pairs are required, so an empty or truncated report cannot pass every record off
  // as merely unconfirmed.
  ASSERT_GT(confirmed.size(), 300u) << "dciodvfy's reports could not be read";
  std::set<std::pair<uint32_t, int>> excusedWhereUnknown;
  for (const ExcusedWhereUnknown& x : kExcusedWhereDciodvfyKnowsNoIod) {
    excusedWhereUnknown.insert({x.tag, x.depth});
  }
  int confirmedRecords = 0;
  // The order matters. Confirmation by dciodvfy is tried first and matches only service and tag.
  // The unknown-IOD exemption comes next and needs an unknown service plus a matching (tag,
  // depth). Only then must the exact four-field record appear in kExcused.
  for (const Missing& m : found) {
    if (confirmed.count({m.service, m.tag})) {
      ++confirmedRecords;
      continue;
    }
    // Example: a Code Value record (0x00080100) at depth 2 in a service dciodvfy marks unknown is
    // skipped here. The same record in a service dciodvfy knows must be confirmed or listed in
    // kExcused.
    if (unknown.count(m.service) && excusedWhereUnknown.count({m.tag, m.depth})) continue;
    EXPECT_TRUE(excused.count(m)) << m.service << " " << std::hex << m.tag << std::dec << " "
                                  << m.status << " d" << m.depth;
  }
  // Counts distinct records, not pairs, so a tag reported at two depths in one service counts
  // twice. The test requires at least 501 such records.
  EXPECT_GT(confirmedRecords, 500);
  // The reverse check. An excused record that never appeared means its condition stopped holding,
  // or stopped being evaluated, for that service.
  for (const Missing& m : excused) {
    EXPECT_TRUE(found.count(m)) << "excused but not found: " << m.service << " " << std::hex
                                << m.tag << std::dec << " " << m.status << " d" << m.depth;
  }
}

}  // namespace

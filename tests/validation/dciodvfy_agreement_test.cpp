// Agreement with dicom3tools' dciodvfy on pydicom's CT_small, MR_small and
// SC_rgb_small_odd and images made from them (palette color, enhanced CT and
// MR, ultrasound multi-frame): each row
// changes one thing with pydicom, and for the attribute named our record and
// dciodvfy's line have the same class (error or warning), while the
// unchanged file has neither.  The changes remove or empty required
// attributes, give wrong enumerated values, defined terms and value counts,
// and take away attributes that conditions require (the rows of the second
// part, where dciodvfy's message names the condition).  The records we
// make on the unchanged files are listed once, each with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/temp_folder.h"
#include "validation_fixture.h"

namespace {

using qv::test::ValidationRecord;

// The class of a status as records carry it.
const char* classOf(int status) {
  switch (status) {
    case QV_NON_SERVICE_ATTRIBUTE:
    case QV_NOT_ONE_OF_DEFINED_TERMS:
      return "Warning";
    case QV_NO_CONDITION_FUNCTION:
    case QV_UNABLE_TO_CHECK_CONDITION:
      return "Information";
    default:
      return "Error";
  }
}

// dciodvfy's output for a file, run once per file.
std::vector<std::string> dciodvfyLines(const std::string& path) {
  static std::map<std::string, std::vector<std::string>> outputs;
  if (auto found = outputs.find(path); found != outputs.end()) return found->second;
  std::vector<std::string>& lines = outputs[path];
  const std::string command = "dciodvfy '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) lines.emplace_back(line);
  pclose(pipe);
  return lines;
}

// The classes of dciodvfy's lines about an attribute (found by `needle`).
std::set<std::string> dciodvfyClasses(const std::string& path, const std::string& needle) {
  std::set<std::string> classes;
  for (const std::string& line : dciodvfyLines(path)) {
    if (line.find(needle) == std::string::npos) continue;
    if (line.rfind("Error - ", 0) == 0) classes.insert("Error");
    if (line.rfind("Warning - ", 0) == 0) classes.insert("Warning");
  }
  return classes;
}

struct Row {
  const char* file;  // <source>_<change>
  uint32_t tag;
  const char* needle;  // how dciodvfy names the attribute
  const char* agreed;  // the class both give
  int depth = 0;       // where our record is: items deep
};

const Row kRows[] = {
    {"CT_no_rows", 0x00280010, "<Rows>", "Error"},
    {"MR_no_rows", 0x00280010, "<Rows>", "Error"},
    {"SC_no_rows", 0x00280010, "<Rows>", "Error"},
    {"CT_empty_rows", 0x00280010, "<Rows>", "Error"},
    {"MR_empty_rows", 0x00280010, "<Rows>", "Error"},
    {"SC_empty_rows", 0x00280010, "<Rows>", "Error"},
    {"CT_no_patient_id", 0x00100020, "<PatientID>", "Error"},
    {"MR_no_patient_id", 0x00100020, "<PatientID>", "Error"},
    {"SC_no_patient_id", 0x00100020, "<PatientID>", "Error"},
    {"CT_photometric_interpretation", 0x00280004, "<Photometric Interpretation>", "Error"},
    {"MR_photometric_interpretation", 0x00280004, "<Photometric Interpretation>", "Error"},
    // The SC class gives Photometric Interpretation defined terms, where
    // dciodvfy has both an enumerated value error and a defined term warning.
    {"SC_photometric_interpretation", 0x00280004, "<Photometric Interpretation>", "Warning"},
    {"CT_patient_sex", 0x00100040, "<Patient's Sex>", "Error"},
    {"MR_patient_sex", 0x00100040, "<Patient's Sex>", "Error"},
    {"SC_patient_sex", 0x00100040, "<Patient's Sex>", "Error"},
    {"CT_defined_term", 0x00281056, "<VOI LUT Function>", "Warning"},
    {"MR_defined_term", 0x00180021, "<Sequence Variant>", "Warning"},
    {"SC_defined_term", 0x00080064, "<Conversion Type>", "Warning"},
    {"CT_two_modalities", 0x00080060, "<Modality>", "Error"},
    {"MR_two_modalities", 0x00080060, "<Modality>", "Error"},
    {"SC_two_modalities", 0x00080060, "<Modality>", "Error"},
    // Conditions: Window Width when Window Center is there, Planar
    // Configuration for more than one sample, the palette descriptors for
    // PALETTE COLOR, Modality outside secondary capture, and what an animal
    // patient needs (its species given, the rest missing).
    {"MR_no_window_width", 0x00281051, "Conditional Element=<WindowWidth>", "Error"},
    {"SC_no_planar_configuration", 0x00280006, "Conditional Element=<PlanarConfiguration>",
     "Error"},
    {"PAL_no_palette_descriptors", 0x00281101,
     "Conditional Element=<RedPaletteColorLookupTableDescriptor>", "Error"},
    {"PAL_no_palette_descriptors", 0x00281102,
     "Conditional Element=<GreenPaletteColorLookupTableDescriptor>", "Error"},
    {"PAL_no_palette_descriptors", 0x00281103,
     "Conditional Element=<BluePaletteColorLookupTableDescriptor>", "Error"},
    {"CT_no_modality", 0x00080060, "Conditional Element=<Modality>", "Error"},
    {"MR_no_modality", 0x00080060, "Conditional Element=<Modality>", "Error"},
    {"CT_animal", 0x00102292, "Conditional Element=<PatientBreedDescription>", "Error"},
    {"CT_animal", 0x00102293, "Conditional Element=<PatientBreedCodeSequence>", "Error"},
    {"CT_animal", 0x00102294, "Conditional Element=<BreedRegistrationSequence>", "Error"},
    {"CT_animal", 0x00102297, "Conditional Element=<ResponsiblePerson>", "Error"},
    {"CT_animal", 0x00102299, "Conditional Element=<ResponsibleOrganization>", "Error"},
    {"CT_animal", 0x00102203, "Conditional Element=<PatientSexNeutered>", "Error"},
    // Specific Character Set where a value leaves the default repertoire:
    // dciodvfy names the character of the value.
    {"CT_latin_name_without_charset", 0x00080005, "Character invalid for character repertoire",
     "Error"},
    // Conditions on any value of Scanning Sequence: a spin echo needs
    // Repetition Time, an inversion recovery Inversion Time.
    {"MR_no_repetition_time", 0x00180080, "Conditional Element=<RepetitionTime>", "Error"},
    {"MR_inversion_recovery", 0x00180082, "Conditional Element=<InversionTime>", "Error"},
    // Enumerated values under a condition: the samples a photometric
    // interpretation needs, and 8 bits for ultrasound RGB or YBR pixels.
    {"SC_one_sample", 0x00280002, "<Samples per Pixel>", "Error"},
    {"CT_three_samples", 0x00280002, "<Samples per Pixel>", "Error"},
    {"PAL_three_samples", 0x00280002, "<Samples per Pixel>", "Error"},
    {"US_ybr_one_sample", 0x00280002, "<Samples per Pixel>", "Error"},
    {"US_bits_16", 0x00280100, "<Bits Allocated>", "Error"},
    // A date with "-" is a range, which only query keys may hold.
    {"CT_study_date_with_dash", 0x00080020, "Study Date", "Error"},
    {"MR_study_date_with_dash", 0x00080020, "Study Date", "Error"},
    {"SC_study_date_with_dash", 0x00080020, "Study Date", "Error"},
    // A frame's Frame Content item (two items deep) without Dimension Index
    // Values while the root has a Dimension Index Sequence.
    {"EMR_no_dimension_index_values", 0x00209157, "Conditional Element=<DimensionIndexValues>",
     "Error", 2},
};

// Changes on which neither reports an error for the attribute: an echo
// planar sequence that is not segmented k-space needs no Repetition Time.
const Row kNeither[] = {
    {"MR_echo_planar_no_repetition_time", 0x00180080, "<RepetitionTime>", "Error"},
};

class DciodvfyAgreement : public qv::test::ShippedLibrary {
 protected:
  static const std::string& folder() {
    static qv::test::TempFolder files;
    static const bool made = std::system(("/usr/bin/python3 '" QV_TEST_SOURCE_DIR
                                          "/validation/make_dciodvfy_files.py' '" +
                                          files.path() + "'")
                                             .c_str()) == 0;
    static const std::string path = made ? files.path() : "";
    return path;
  }

  // Our records for a file, validated once per test.
  std::vector<ValidationRecord> ours(const std::string& file) {
    if (auto found = records_.find(file); found != records_.end()) return found->second;
    std::vector<ValidationRecord>& records = records_[file];
    records = qv::test::fileRecords(application(), folder() + "/" + file + ".dcm");
    return records;
  }

  std::map<std::string, std::vector<ValidationRecord>> records_;

  std::set<std::string> ourClasses(const std::string& file, uint32_t tag, int depth = 0) {
    std::set<std::string> classes;
    for (const ValidationRecord& r : ours(file)) {
      if (r.tag == tag && r.depth == depth) classes.insert(classOf(r.status));
    }
    return classes;
  }
};

TEST_F(DciodvfyAgreement, OneChangeGivesTheSameClassOfProblem) {
  ASSERT_FALSE(folder().empty()) << "pydicom could not write the files";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    const std::string file = row.file;
    const std::string unchanged = file.substr(0, file.find('_')) + "_unchanged";
    EXPECT_EQ(ourClasses(file, row.tag, row.depth).count(row.agreed), 1u);
    EXPECT_EQ(dciodvfyClasses(folder() + "/" + file + ".dcm", row.needle).count(row.agreed), 1u);
    EXPECT_EQ(ourClasses(unchanged, row.tag, row.depth).count(row.agreed), 0u);
    EXPECT_EQ(dciodvfyClasses(folder() + "/" + unchanged + ".dcm", row.needle).count(row.agreed),
              0u);
  }
  for (const Row& row : kNeither) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(ourClasses(row.file, row.tag).count(row.agreed), 0u);
    EXPECT_EQ(dciodvfyClasses(folder() + "/" + row.file + ".dcm", row.needle).count(row.agreed),
              0u);
  }
}

// A second item where the standard's tables allow one, at the root or in a
// content item: "Too many values" (4085) for the sequence at any depth, as
// dciodvfy's "Bad Sequence number of Items"; neither on the unchanged file.
TEST_F(DciodvfyAgreement, ItemsBeyondTheOneASequenceAllows) {
  ASSERT_FALSE(folder().empty());
  struct ItemRow {
    const char* file;
    uint32_t tag;
    const char* needle;
  };
  const ItemRow rows[] = {
      {"BTSR_two_concept_names", 0x0040A043, "<ConceptNameCodeSequence>"},
      {"BTSR_two_concept_codes", 0x0040A168, "<ConceptCodeSequence>"},
      {"CSR_two_units", 0x004008EA, "<MeasurementUnitsCodeSequence>"},
      {"ECT_two_shared_groups", 0x52009229, "<SharedFunctionalGroupsSequence>"},
  };
  auto tooMany = [&](const std::string& file, uint32_t tag) {
    int found = 0;
    for (const ValidationRecord& r : ours(file)) {
      found += r.tag == tag && r.status == QV_TOO_MANY_VALUES ? 1 : 0;
    }
    return found;
  };
  auto itemCountErrors = [&](const std::string& file, const std::string& needle) {
    int found = 0;
    for (const std::string& line : dciodvfyLines(folder() + "/" + file + ".dcm")) {
      found += line.rfind("Error - Bad Sequence number of Items", 0) == 0 &&
                       line.find(needle) != std::string::npos
                   ? 1
                   : 0;
    }
    return found;
  };
  for (const ItemRow& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string file = row.file;
    const std::string unchanged = file.substr(0, file.find('_')) + "_unchanged";
    EXPECT_EQ(tooMany(file, row.tag), 1);
    EXPECT_EQ(itemCountErrors(file, row.needle), 1);
    EXPECT_EQ(tooMany(unchanged, row.tag), 0);
    EXPECT_EQ(itemCountErrors(unchanged, row.needle), 0);
  }
}

// What we record on the unchanged files: nothing on the CT and MR images,
// where dciodvfy finds no error either.  Every Type 1C and 2C attribute
// there has a condition the library evaluates (none draws "Unable to check
// condition"), and Data Set Trailing Padding (FFFC,FFFC), which belongs to
// every data set, draws no "Invalid attribute for service".
// - SC: the item of Source Image Sequence holds SOP Class and SOP Instance
//   UID where the Image SOP Instance Reference Macro wants Referenced SOP
//   Class and Instance UID: 4066 and 4074 at depth 1, as dciodvfy warns
//   "not present in standard DICOM IOD" and errs "Missing attribute Type 1
//   Required" for the same four (agreement, not difference).
// dciodvfy's warnings that we do not make: Patient's Weight of 0 (CT), the
// retired Person Name form (MR), an empty Laterality (all three) and Number
// of Frames in the SC item: none is a rule of the message information.
TEST_F(DciodvfyAgreement, RecordsOnTheUnchangedFiles) {
  ASSERT_FALSE(folder().empty());
  const std::map<std::string, std::vector<ValidationRecord>> expected = {
      {"CT_unchanged", {}},
      {"MR_unchanged", {}},
      {"PAL_unchanged",
       {{0x00080016, 0, QV_NON_SERVICE_ATTRIBUTE, 1},
        {0x00080018, 0, QV_NON_SERVICE_ATTRIBUTE, 1},
        {0x00081150, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 1},
        {0x00081155, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 1}}},
      {"SC_unchanged",
       {{0x00080016, 0, QV_NON_SERVICE_ATTRIBUTE, 1},
        {0x00080018, 0, QV_NON_SERVICE_ATTRIBUTE, 1},
        {0x00081150, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 1},
        {0x00081155, 0, QV_REQUIRED_ATTRIBUTE_MISSING, 1}}},
  };
  for (const auto& [file, records] : expected) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ours(file), records);
  }
  // dciodvfy finds no error in the CT and MR files, and in the secondary
  // capture files (SC and palette) only the two of the item.
  for (const std::string file : {"CT_unchanged", "MR_unchanged", "SC_unchanged", "PAL_unchanged"}) {
    int errors = 0;
    for (const std::string& line : dciodvfyLines(folder() + "/" + file + ".dcm")) {
      errors += line.rfind("Error - ", 0) == 0 ? 1 : 0;
    }
    const bool secondaryCapture = file == "SC_unchanged" || file == "PAL_unchanged";
    EXPECT_EQ(errors, secondaryCapture ? 2 : 0) << file;
  }
}

}  // namespace

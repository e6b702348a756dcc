// Keywords derived from element names, rule by rule.
#include <gtest/gtest.h>

#include <string>

#include "dictionary/dictionary.h"

namespace {

// One row of FromNames: the name given to keywordFromName, the tag passed along with it (0 where
// the row is tied to no element), and the keyword the call must produce.
struct KeywordCase {
  const char* name;
  uint32_t tag;
  const char* keyword;
};

// Runs keywordFromName into a 128-byte buffer and returns what it wrote, so each row compares as a
// string; a status other than 1 fails the test with the name attached.
std::string keywordOf(uint32_t tag, const char* name) {
  char keyword[128];
  EXPECT_EQ(qv::dictionary::keywordFromName(tag, name, keyword, sizeof(keyword)), 1) << name;
  return keyword;
}

// The rows cover a leading digit spelled out (3D becomes ThreeD), dropped apostrophes, hyphens,
// slashes, brackets and " RETIRED", unit suffixes that keep their lower case, per-tag spellings
// such as (0022,1642) keeping "of", and an empty name giving an empty keyword.
TEST(Keyword, FromNames) {
  const KeywordCase cases[] = {
      {"Patient's Name", 0x00100010, "PatientName"},
      {"Number of Remaining Sub-operations", 0x00001020, "NumberOfRemainingSuboperations"},
      {"3D Rendering Type", 0x00720520, "ThreeDRenderingType"},
      {"2D Mating Feature Coordinates Sequence", 0x00686345,
       "TwoDMatingFeatureCoordinatesSequence"},
      {"X-Ray Tube Current in uA", 0x00188151, "XRayTubeCurrentInuA"},
      {"Exposure in mAs", 0x00181152, "ExposureInmAs"},
      {"Exposure in uAs", 0x00181153, "ExposureInuAs"},
      {"Exposure Time in uS", 0x00188150, "ExposureTimeInuS"},
      {"Exposure Time in ms", 0x00189328, "ExposureTimeInms"},
      {"X-Ray Tube Current in mA", 0x00189330, "XRayTubeCurrentInmA"},
      {"Entrance Dose in mGy", 0x00400302, "EntranceDoseInmGy"},
      {"Concentration in ppm", 0, "ConcentrationInppm"},
      {"Overlay Descriptor - Gray RETIRED", 0x60001100, "OverlayDescriptorGray"},
      {"Collimator/grid Name", 0x00181180, "CollimatorgridName"},
      {"Frame Numbers of Interest (FOI)", 0x00286020, "FrameNumbersOfInterestFOI"},
      {"Patients' Sex Neutered", 0, "PatientsSexNeutered"},
      {"Multi-energy CT Acquisition", 0x00189362, "MultienergyCTAcquisition"},
      {"De-identification Method", 0x00120063, "DeidentificationMethod"},
      {"Pre-Medication", 0x00400012, "PreMedication"},
      {"Pre-Amplifier Settings Sequence", 0, "PreAmplifierSettingsSequence"},
      {"Filter Low Frequency Cut-off", 0, "FilterLowFrequencyCutoff"},
      {"A-scan Acquisition", 0, "AscanAcquisition"},
      {"Number of B-scans Per Frame", 0x00221642, "NumberofBscansPerFrame"},
      {"k-space Filtering", 0x00189064, "KSpaceFiltering"},
      {"ISO Speed Latitude zzz", 0x0018910D, "ISOSpeedLatitudezzz"},
      {"RT Image Frame kV Radiation Acquisition Sequence", 0x3002010A,
       "RTImageFrameKVRadiationAcquisitionSequence"},
      {"-Leading Hyphen", 0, "LeadingHyphen"},
      {"Sub-operations Only", 0, "SubOperationsOnly"},  // needs a letter before "Sub"
      {"", 0, ""},
  };
  for (const KeywordCase& c : cases) EXPECT_EQ(keywordOf(c.tag, c.name), c.keyword) << c.name;
}

// An 8-byte buffer holds 7 characters and the terminator: "PatientName" is cut to "Patient" with
// status 4005, "Patient" fits exactly and gives 1, and "Patient8" needs 8 characters so it is cut
// again.
TEST(Keyword, CutToTheBuffer) {
  char keyword[8];
  EXPECT_EQ(qv::dictionary::keywordFromName(0x00100010, "Patient's Name", keyword, 8), 4005);
  EXPECT_STREQ(keyword, "Patient");
  EXPECT_EQ(qv::dictionary::keywordFromName(0x00100010, "Patient", keyword, 8), 1);
  EXPECT_EQ(qv::dictionary::keywordFromName(0x00100010, "Patient8", keyword, 8), 4005);
  EXPECT_STREQ(keyword, "Patient");
}

// One digit, 200 letters and " RETIRED": the digit becomes "Three" and the expected keyword is 5 +
// 122 = 127 characters with status 1, although the 200-byte buffer has room for more.
TEST(Keyword, LongNamesStayInBounds) {
  const std::string name = "3" + std::string(200, 'a') + " RETIRED";
  char keyword[200];
  EXPECT_EQ(qv::dictionary::keywordFromName(0, name.c_str(), keyword, sizeof(keyword)), 1);
  EXPECT_EQ(std::string(keyword), "Three" + std::string(122, 'a'));
}

}  // namespace

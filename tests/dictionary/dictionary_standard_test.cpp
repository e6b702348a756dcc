// The built dictionary against independent sources: every element of
// pydicom's data dictionary answers the same VR, VM and name through the
// query export, and every standard keyword comes back from the keyword
// export.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary_fixture.h"

namespace {

class StandardDictionary : public qv::test::DictionaryFixture {
 protected:
  void SetUp() override {
    DictionaryFixture::SetUp();
    useBuiltDictionary();
    ASSERT_EQ(QVI_LoadDictionary(), 1);
  }
};

// pydicom's dictionary in the form the text dictionary stores it: one VR
// (the first of "US or SS" and the like), the first VM token ("1-n or 1"),
// ASCII names (the micro sign as u), no commas, " RETIRED" after the name of
// a retired element.  Lines: tag, VR, VM, name, tab-separated.
constexpr const char* kPydicomDump = R"(
import re, sys
sys.path.insert(0, "/usr/lib/python3/dist-packages")
from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary
def row(tag, vr, vm, name, retired):
    vr = re.split(r"\s+or\s+", vr)[0]
    vm = vm.split(" ")[0]
    name = re.sub(r"\s*,\s*", " ", name.replace("\u00b5", "u")).strip()
    if retired:
        name += " RETIRED"
    print(f"{tag}\t{vr}\t{vm}\t{name}")
for tag, (vr, vm, name, retired, keyword) in sorted(DicomDictionary.items()):
    if keyword:
        row(f"{tag:08X}", vr, vm, name, retired)
for mask, (vr, vm, name, retired, keyword) in sorted(RepeatersDictionary.items()):
    row(mask.upper(), vr, vm, name, retired)
)";

struct PydicomRow {
  std::string tag;  // eight hex digits, X for a masked digit
  std::string vr;
  std::string vm;
  std::string name;
};

std::vector<PydicomRow> pydicomRows() {
  const qv::test::TempFolder folder;
  const std::string script = folder.write("pydicom_dump.py", kPydicomDump);
  std::FILE* pipe = popen(("/usr/bin/python3 " + script).c_str(), "r");
  std::vector<PydicomRow> rows;
  if (pipe == nullptr) return rows;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    PydicomRow row;
    std::getline(fields, row.tag, '\t');
    std::getline(fields, row.vr, '\t');
    std::getline(fields, row.vm, '\t');
    std::getline(fields, row.name, '\n');
    rows.push_back(row);
  }
  pclose(pipe);
  return rows;
}

int vrIndex(const std::string& text) {
  static const char* const codes[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                      "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT",
                                      "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD",
                                      "UN", "OB", "OW", "OL", "OD", "OF", "SQ"};
  for (int i = 0; i < 31; ++i) {
    if (text == codes[i]) return i;
  }
  return UN;  // OV, SV, UV: the library has no code of its own for them
}

std::pair<int, int> vmRange(const std::string& text) {
  if (text[0] == 'n' || text[0] == 'N') return {1, 255};
  const std::size_t dash = text.find('-');
  const int low = std::stoi(text.substr(0, dash));
  if (dash == std::string::npos) return {low, low};
  const std::string rest = text.substr(dash + 1);
  if (rest.find_first_of("nN") != std::string::npos) return {low, 255};
  return {low, std::stoi(rest)};
}

// Where pydicom (an older edition of the standard) and the 2024e tables the
// dictionary comes from disagree, the dictionary follows the standard.
const std::map<std::string, std::string> kNewerInTheStandard = {
    {"00089007", "Frame Type: VM 4 became 4-5"},
    {"00380004", "Referenced Patient Alias Sequence: retired"},
    {"00701807", "Weighting Lookup Table Descriptor: VM changed"},
    {"00701808", "Weighting Lookup Table Data: VR changed"},
    {"213000A0", "Proposed Study Sequence: no longer retired"},
    {"213000C0", "Original Image Sequence: no longer retired"},
    {"30040010", "RT Dose ROI Sequence: retired"},
    {"30040012", "Dose Value: retired"},
    {"30060085", "ROI Observation Label: retired"},
    {"30060088", "ROI Observation Description: retired"},
    {"3008002B", "Treatment Termination Code: retired"},
    {"30100090", "Robotic Base Location Indicator: retired"},
    {"52009230", "Per-Frame Functional Groups Sequence: name capitalised"},
};

// Elements the dictionary leaves out.
bool leftOut(const std::string& tag) {
  if (tag.rfind("FFFE", 0) == 0) return true;  // items and delimiters have no VR
  // Masked repeaters other than 50xx and 60xx cannot be stored.
  return tag.find('X') != std::string::npos && tag.rfind("50XX", 0) != 0 &&
         tag.rfind("60XX", 0) != 0;
}

TEST_F(StandardDictionary, AgreesWithPydicom) {
  const std::vector<PydicomRow> rows = pydicomRows();
  ASSERT_GT(rows.size(), 4000u) << "pydicom's dictionary could not be read";
  int compared = 0;
  for (const PydicomRow& row : rows) {
    std::string tagText = row.tag;
    if (leftOut(tagText)) continue;
    bool repeater = false;
    if (tagText[2] == 'X') {  // 50xx, 60xx: ask through a repeated group
      tagText[2] = '0';
      tagText[3] = '2';
      repeater = true;
    }
    const auto tag = static_cast<uint32_t>(std::stoul(tagText, nullptr, 16));
    char name[128];
    int vr = -1;
    short low = -1;
    short high = -1;
    // The export takes no tag 0; (0000,0000) is asked of the lookup behind it.
    int status;
    if (tag == 0) {
      uint16_t vmLow = 0;
      uint16_t vmHigh = 0;
      status = QVI_LookupTag(tag, nullptr, &vr, &vmLow, &vmHigh, name, sizeof(name));
      low = static_cast<short>(vmLow);
      high = static_cast<short>(vmHigh);
    } else {
      status = QV_Get_Tags_Dict_Info(tag, name, sizeof(name), &vr, &low, &high);
    }
    ASSERT_EQ(status, 1) << row.tag << " " << row.name;
    const auto [vmLow, vmHigh] = vmRange(row.vm);
    if (kNewerInTheStandard.count(row.tag) != 0) {
      const bool same = vr == vrIndex(row.vr) && low == vmLow && high == vmHigh && name == row.name;
      EXPECT_FALSE(same) << "no longer differs: " << row.tag << " " << row.name;
      continue;
    }
    EXPECT_EQ(vr, vrIndex(row.vr)) << row.tag << " " << row.vr;
    EXPECT_EQ(low, vmLow) << row.tag << " " << row.vm;
    EXPECT_EQ(high, vmHigh) << row.tag << " " << row.vm;
    EXPECT_EQ(std::string(name), row.name) << row.tag << (repeater ? " (repeater)" : "");
    ++compared;
  }
  EXPECT_GT(compared, 4500);
}

TEST_F(StandardDictionary, LeavesOutWhatTheFormatCannotHold) {
  char name[128];
  // Items and delimiters have no VR; masked repeaters such as (0028,04x0)
  // and (7Fxx,0010) have no place in the table.
  for (const uint32_t tag :
       {0xFFFEE000u, 0xFFFEE00Du, 0xFFFEE0DDu, 0x00280410u, 0x7F000010u, 0x10000010u}) {
    EXPECT_EQ(QV_Get_Tag_Info(tag, name, sizeof(name)), 4043) << std::hex << tag;
  }
}

TEST_F(StandardDictionary, EvenGroupsHaveGroupLengths) {
  char name[128];
  int vr = -1;
  short low = -1;
  short high = -1;
  ASSERT_EQ(QV_Get_Tags_Dict_Info(0x00080000, name, sizeof(name), &vr, &low, &high), 1);
  EXPECT_STREQ(name, "Group 0008 Length");
  EXPECT_EQ(vr, UL);
  ASSERT_EQ(QV_Get_Tag_Info(0x00020000, name, sizeof(name)), 1);
  EXPECT_STREQ(name, "File Meta Information Group Length");
  ASSERT_EQ(QV_Get_Tag_Info(0x00000000, name, sizeof(name)), 1);
  EXPECT_STREQ(name, "Command Group Length");
}

TEST_F(StandardDictionary, PrivateElementsOfKnownCreators) {
  char name[128];
  int vr = -1;
  short low = -1;
  short high = -1;
  ASSERT_EQ(
      QV_Get_pTags_Dict_Info("GEMS_IDEN_01", 0x0009, 0x01, name, sizeof(name), &vr, &low, &high),
      1);
  EXPECT_STREQ(name, "Full fidelity");
  EXPECT_EQ(vr, LO);
  ASSERT_EQ(QV_Get_pTag_Info("SIEMENS CSA HEADER", 0x0029, 0x10, name, sizeof(name)), 1);
  EXPECT_STREQ(name, "CSA Image Header Info");
}

// Names whose keyword the standard spells otherwise than the name reads.
const std::map<uint32_t, std::string> kKeywordExceptions = {
    {0x0014511F, "Radius Along the Wedge: keyword drops \"the\""},
    {0x00181180, "Collimator/grid Name: keyword capitalises after '/'"},
    {0x00221642, "Number of B-scans Per Frame: an older keyword kept \"of\""},
    {0x00281055, "Window Center & Width Explanation: keyword drops '&'"},
    {0x00286020, "Frame Numbers of Interest (FOI): keyword drops the abbreviation"},
    {0x003A0320, "Summarized Filter Lookup Table Sequence: keyword drops \"Sequence\""},
    {0x003A0325, "Analog Filter Type Code Sequence: keyword drops \"Code Sequence\""},
    {0x3002010A, "RT Image Frame kV Radiation ...: keyword keeps the unit kV"},
    {0x40101029, "Threat Detection Algorithm and Version: an older keyword kept \"and\""},
};

TEST_F(StandardDictionary, KeywordsOfTheStandard) {
  std::ifstream in(QV_TEST_SOURCE_DIR "/data/dictionary_keywords.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tag = static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    const std::string expected = line.substr(9);
    char keyword[128];
    ASSERT_EQ(QV_Get_Tag_Keyword(tag, keyword, sizeof(keyword)), 1) << line;
    if (kKeywordExceptions.count(tag) != 0) {
      EXPECT_NE(keyword, expected) << "no longer an exception: " << line;
      continue;
    }
    EXPECT_EQ(keyword, expected) << std::hex << tag;
    ++checked;
  }
  EXPECT_GT(checked, 5000);
}

}  // namespace

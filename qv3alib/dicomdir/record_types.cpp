// Directory record types: their codes and sort keys, and which item names
// may be filed below which parent record type.
#include <cstring>
#include <string_view>

#include "dicomdir/records_internal.h"
#include "qv3msg.h"

namespace qv::dicomdir {
namespace {

// A row's index is its type code. Sorting compares codes first, so moving or inserting a row
// changes both the codes and the order between types. A key of 0 ends the row's list.
struct TypeRow {
  const char* text;
  uint32_t keys[3];
};

// In code order; code 42 is any other text.
constexpr TypeRow kTypes[] = {
    {"PATIENT", {0x00100010, 0x00100020, 0}},
    {"STUDY", {0x00080020, 0x00080030, 0}},
    {"SERIES", {0x00080060, 0x00200011, 0}},
    {"IMAGE", {0x00200013, 0, 0}},
    {"OVERLAY", {0x00200022, 0, 0}},
    {"MODALITY LUT", {0x00200026, 0, 0}},
    {"VOI LUT", {0x00200026, 0, 0}},
    {"CURVE", {0x00200024, 0, 0}},
    {"TOPIC", {0x00880904, 0, 0}},
    {"VISIT", {0x00380020, 0, 0}},
    {"RESULTS", {0x00080012, 0, 0}},
    {"INTERPRETATION", {0x40080108, 0, 0}},
    {"STUDY COMPONENT", {0x00080060, 0, 0}},
    {"STORED PRINT", {0x00200013, 0, 0}},
    {"RT DOSE", {0x00200013, 0, 0}},
    {"RT STRUCTURE SET", {0x00200013, 0, 0}},
    {"RT PLAN", {0x00200013, 0, 0}},
    {"RT TREAT RECORD", {0x00200013, 0, 0}},
    {"PRESENTATION", {0x00700082, 0x00700083, 0}},
    {"WAVEFORM", {0x00080023, 0x00080033, 0}},
    {"SR DOCUMENT", {0x00080023, 0x00080033, 0x00200013}},
    {"KEY OBJECT DOC", {0x00080023, 0x00080033, 0x00200013}},
    {"SPECTROSCOPY", {0x00200013, 0, 0}},
    {"RAW DATA", {0x00200013, 0, 0}},
    {"REGISTRATION", {0x00200013, 0, 0}},
    {"FIDUCIAL", {0x00200013, 0, 0}},
    {"HANGING PROTOCOL", {0x00720002, 0x00720004, 0x00720006}},
    {"ENCAP DOC", {0x00080023, 0x00080033, 0x00200013}},
    {"HL7 STRUC DOC", {0x00080023, 0x00080033, 0x00200013}},
    {"VALUE MAP", {0x00080023, 0x00080033, 0x00200013}},
    {"MRDR", {0, 0, 0}},
    {"STEREOMETRIC", {0x00200013, 0, 0}},
    {"PALETTE", {0x00700080, 0, 0}},
    {"IMPLANT", {0x00080070, 0x00221095, 0x00221097}},
    {"IMPLANT ASSY", {0x00760001, 0x00760003, 0x00760020}},
    {"IMPLANT GROUP", {0x00780001, 0x00780020, 0}},
    {"MEASUREMENT", {0x00080023, 0x00080033, 0}},
    {"SURFACE", {0x00080023, 0x00080033, 0}},
    {"SURFACE SCAN", {0x00080023, 0x00080033, 0}},
    {"TRACT", {0x00080023, 0x00080033, 0}},
    {"ASSESSMENT", {0x00200013, 0x00080012, 0}},
    {"RADIOTHERAPY", {0x00200013, 0, 0}},
};
// Any type text without a row gets this code, so it sorts after every known type and by type
// alone. Parent types such as FILM SESSION in the hierarchy below have no row and take this code.
constexpr int kOtherType = 42;
// Keeps kOtherType equal to the number of rows, so codes 0 to 41 always index kTypes.
static_assert(sizeof(kTypes) / sizeof(kTypes[0]) == kOtherType);

// A parent type matches a row when it appears in that row's '|'-separated list. The first matching
// row decides.
struct ParentRow {
  const char* parents;   // parent types, '|'-separated
  const char* children;  // item names, '|'-separated; "*" any
};

// Surface scan records go below a series and palettes at the root, as the
// standard's directory has them.
constexpr ParentRow kHierarchy[] = {
    {"ROOT",
     "DIR_REC_PATIENT|DIR_REC_HANGING_PROTOCOL|DIR_REC_PRINT_QUEUE|DIR_REC_IMPLANT|"
     "DIR_REC_IMPLANT_ASSY|DIR_REC_IMPLANT_GROUP|DIR_REC_PRIVATE|DIR_REC_TOPIC|DIR_REC_PALETTE"},
    {"PATIENT", "DIR_REC_STUDY|DIR_REC_HL7_STRUC_DOC|DIR_REC_PRIVATE"},
    {"STUDY",
     "DIR_REC_SERIES|DIR_REC_PRIVATE|DIR_REC_VISIT|DIR_REC_RESULTS|DIR_REC_STUDY_COMPONENT|"
     "DIR_REC_FILM_SESSION"},
    {"SERIES",
     "DIR_REC_IMAGE|DIR_REC_RT_DOSE|DIR_REC_RT_STRUCTURE_SET|DIR_REC_RT_PLAN|"
     "DIR_REC_RT_TREAT_RECORD|DIR_REC_PRESENTATION|DIR_REC_WAVEFORM|DIR_REC_SR_DOCUMENT|"
     "DIR_REC_KEY_OBJECT_DOC|DIR_REC_SPECTROSCOPY|DIR_REC_RAW_DATA|DIR_REC_REGISTRATION|"
     "DIR_REC_FIDUCIAL|DIR_REC_ENCAP_DOC|DIR_REC_VALUE_MAP|DIR_REC_STEREOMETRIC|"
     "DIR_REC_MEASUREMENT|DIR_REC_SURFACE|DIR_REC_SURFACE_SCAN|DIR_REC_TRACT|"
     "DIR_REC_ASSESSMENT|DIR_REC_RADIOTHERAPY|DIR_REC_PRIVATE|DIR_REC_OVERLAY|"
     "DIR_REC_MODALITY_LUT|DIR_REC_VOI_LUT|DIR_REC_CURVE|DIR_REC_STORED_PRINT"},
    {"TOPIC",
     "DIR_REC_STUDY|DIR_REC_SERIES|DIR_REC_IMAGE|DIR_REC_STORED_PRINT|DIR_REC_RT_DOSE|"
     "DIR_REC_RT_STRUCTURE_SET|DIR_REC_RT_PLAN|DIR_REC_RT_TREAT_RECORD|DIR_REC_OVERLAY|"
     "DIR_REC_MODALITY_LUT|DIR_REC_VOI_LUT|DIR_REC_CURVE|DIR_REC_FILM_SESSION|"
     "DIR_REC_PRESENTATION|DIR_REC_SR_DOCUMENT|DIR_REC_KEY_OBJECT_DOC|DIR_REC_SPECTROSCOPY|"
     "DIR_REC_RAW_DATA|DIR_REC_WAVEFORM|DIR_REC_REGISTRATION|DIR_REC_FIDUCIAL|"
     "DIR_REC_HL7_STRUC_DOC|DIR_REC_VALUE_MAP|DIR_REC_ENCAP_DOC|DIR_REC_PRIVATE"},
    {"RESULTS", "DIR_REC_INTERPRETATION|DIR_REC_PRIVATE"},
    {"PRINT QUEUE", "DIR_REC_FILM_SESSION|DIR_REC_PRIVATE"},
    {"FILM SESSION", "DIR_REC_FILM_BOX|DIR_REC_PRIVATE"},
    {"FILM BOX", "DIR_REC_IMAGE_BOX|DIR_REC_PRIVATE"},
    {"IMAGE|RT DOSE|RT STRUCTURE SET|RT PLAN|RT TREAT RECORD|PRESENTATION|WAVEFORM|SR DOCUMENT|"
     "KEY OBJECT DOC|SPECTROSCOPY|RAW DATA|REGISTRATION|FIDUCIAL|HANGING PROTOCOL|ENCAP DOC|"
     "HL7 STRUC DOC|VALUE MAP|STEREOMETRIC|PALETTE|IMPLANT|IMPLANT ASSY|IMPLANT GROUP|"
     "MEASUREMENT|SURFACE|SURFACE SCAN|TRACT|ASSESSMENT|RADIOTHERAPY|CURVE|MODALITY LUT|"
     "VOI LUT|OVERLAY|VISIT|INTERPRETATION|STUDY COMPONENT|IMAGE BOX|STORED PRINT",
     "DIR_REC_PRIVATE"},
    {"PRIVATE", "*"},
    {"MRDR", ""},
};

}  // namespace

// The match is exact and case sensitive, with no trimming, so callers pass trimmed text. For
// example, "image" gets code 42.
int recordTypeCode(std::string_view text) {
  for (int code = 0; code < kOtherType; ++code) {
    if (text == kTypes[code].text) return code;
  }
  return kOtherType;
}

// Any code or key index out of range gives 0xFFFFFFFF. Unknown types get 0 for every key, so only
// their code orders them.
uint32_t sortKey(int code, int n) {
  if (code < 0 || code > kOtherType || n < 0 || n > 2) return 0xFFFFFFFF;
  return code == kOtherType ? 0 : kTypes[code].keys[n];
}

}  // namespace qv::dicomdir

int QVI_CheckDirRecordType(char* parentType, const char* itemName) {
  // Trailing blanks are cut in the caller's own buffer, so parentType must be writable and comes
  // back changed.
  std::size_t length = std::strlen(parentType);
  while (length > 0 && parentType[length - 1] == ' ') parentType[--length] = '\0';
  const std::string_view parent(parentType, length);
  // Only the first row that lists the parent type is consulted. Parent names use spaces ("RT
  // DOSE"), while item names use the DIR_REC_ form.
  for (const qv::dicomdir::ParentRow& row : qv::dicomdir::kHierarchy) {
    if (!qv::dicomdir::listedIn(row.parents, parent)) continue;
    if (std::strcmp(row.children, "*") == 0) return QV_NORMAL_COMPLETION;
    // For example, the parent "SERIES  " is trimmed to "SERIES", and the item DIR_REC_STUDY then
    // gets QV_INVALID_LOWER_DIR_RECORD.
    return qv::dicomdir::listedIn(row.children, itemName) ? QV_NORMAL_COMPLETION
                                                          : QV_INVALID_LOWER_DIR_RECORD;
  }
  // A parent type that no row lists is itself refused.
  return QV_INVALID_DIR_RECORD_TYPE;
}

// Record types of DICOMDIR handles: their numbers, which types may be
// added below which, and the record type of a SOP class.
#include <cstring>
#include <string_view>

#include "core/services.h"
#include "dicomdir/handle_internal.h"
#include "dicomdir/records_internal.h"
#include "dictionary/templates.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::dicomdir {
namespace {

// DDHRecordType: the index in this list; 32 for any other text.
constexpr const char* kHandleTypes[] = {
    "PATIENT",
    "STUDY",
    "SERIES",
    "IMAGE",
    "RT DOSE",
    "RT STRUCTURE SET",
    "RT PLAN",
    "RT TREAT RECORD",
    "PRESENTATION",
    "WAVEFORM",
    "SR DOCUMENT",
    "KEY OBJECT DOC",
    "SPECTROSCOPY",
    "RAW DATA",
    "REGISTRATION",
    "FIDUCIAL",
    "HANGING PROTOCOL",
    "ENCAP DOC",
    "HL7 STRUC DOC",
    "VALUE MAP",
    "STEREOMETRIC",
    "PALETTE",
    "IMPLANT",
    "IMPLANT GROUP",
    "IMPLANT ASSY",
    "MEASUREMENT",
    "SURFACE",
    "SURFACE SCAN",
    "TRACT",
    "ASSESSMENT",
    "RADIOTHERAPY",
    "PRIVATE",
};
// One past the last index of kHandleTypes, which holds 32 names (PATIENT at 0 through PRIVATE at
// 31), so QVI_DDHRecordTypeCode can use it both as the loop bound and as the code for any text not
// in the list.
constexpr int kOtherHandleType = 32;

// One row of the record hierarchy: each type named in parents may have a lower record of any type
// named in children. The parent lists of the rows share no name, so at most one row applies to a
// given parent type.
struct HierarchyRow {
  // The row with the empty parent list gives the types allowed directly below the directory
  // itself.
  const char* parents;   // '|'-separated; "" is the root
  // A children list that starts with '*' accepts any lower type.
  const char* children;  // '|'-separated; "*" any
};

// Surface scan records go below a series, as the standard's directory has
// them.
constexpr HierarchyRow kHierarchy[] = {
    {"", "PATIENT|HANGING PROTOCOL|PALETTE|IMPLANT|IMPLANT ASSY|IMPLANT GROUP|PRIVATE|TOPIC"},
    {"PATIENT", "STUDY|HL7 STRUC DOC|PRIVATE"},
    {"STUDY", "SERIES|PRIVATE|VISIT|RESULTS|STUDY COMPONENT"},
    {"SERIES",
     "IMAGE|RT DOSE|RT STRUCTURE SET|RT PLAN|RT TREAT RECORD|PRESENTATION|WAVEFORM|SR DOCUMENT|"
     "KEY OBJECT DOC|SPECTROSCOPY|RAW DATA|REGISTRATION|FIDUCIAL|ENCAP DOC|VALUE MAP|"
     "STEREOMETRIC|MEASUREMENT|SURFACE|SURFACE SCAN|TRACT|ASSESSMENT|RADIOTHERAPY|PRIVATE|"
     "OVERLAY|MODALITY LUT|VOI LUT|CURVE|STORED PRINT"},
    {"IMAGE|RT DOSE|RT STRUCTURE SET|RT PLAN|RT TREAT RECORD|PRESENTATION|WAVEFORM|SR DOCUMENT|"
     "KEY OBJECT DOC|SPECTROSCOPY|RAW DATA|REGISTRATION|FIDUCIAL|HANGING PROTOCOL|ENCAP DOC|"
     "HL7 STRUC DOC|VALUE MAP|STEREOMETRIC|PALETTE|IMPLANT|IMPLANT ASSY|IMPLANT GROUP|"
     "MEASUREMENT|SURFACE|SURFACE SCAN|TRACT|ASSESSMENT|RADIOTHERAPY",
     "PRIVATE"},
    {"PRIVATE", "*"},
    {"TOPIC",
     "STUDY|SERIES|IMAGE|OVERLAY|MODALITY LUT|VOI LUT|CURVE|STORED PRINT|RT DOSE|"
     "RT STRUCTURE SET|RT PLAN|RT TREAT RECORD|PRESENTATION|WAVEFORM|SR DOCUMENT|"
     "KEY OBJECT DOC|PRIVATE"},
};

// Maps SOP class UIDs to the record type that a directory record for such an instance gets.
struct SopClassRow {
  const char* type;
  // Each UID is matched against the whole list; a UID in no row falls back to the configured
  // services in QVI_DDHRecordTypeForSOPClass.
  const char* uids;  // '|'-separated
};

// Rows are searched in order, and the first row that lists a UID decides its type.
constexpr SopClassRow kSopClasses[] = {
    {"IMAGE",
     "1.2.840.10008.5.1.4.1.1.13.1.3|1.2.840.10008.5.1.4.1.1.13.1.1|1.2.840.10008.5.1.4.1.1.13.1.2|"
     "1.2.840.10008.5.1.4.1.1.2.1|1.2.840.10008.5.1.4.1.1.4.3|1.2.840.10008.5.1.4.1.1.4.1|"
     "1.2.840.10008.5.1.4.1.1.130|1.2.840.10008.5.1.4.1.1.6.2|1.2.840.10008.5.1.4.1.1.12.1.1|"
     "1.2.840.10008.5.1.4.1.1.12.2.1|1.2.840.10008.5.1.4.1.1.77.1.5.4|"
     "1.2.840.10008.5.1.4.1.1.7.2|1.2.840.10008.5.1.4.1.1.7.3|1.2.840.10008.5.1.4.1.1.7.1|"
     "1.2.840.10008.5.1.4.1.1.7.4|1.2.840.10008.5.1.4.1.1.1|1.2.840.10008.5.1.4.1.1.2|"
     "1.2.840.10008.5.1.4.1.1.1.1|1.2.840.10008.5.1.4.1.1.1.1.1|1.2.840.10008.5.1.4.1.1.1.3|"
     "1.2.840.10008.5.1.4.1.1.1.3.1|1.2.840.10008.5.1.4.1.1.1.2|1.2.840.10008.5.1.4.1.1.1.2.1|"
     "1.2.840.10008.5.1.4.1.1.4|1.2.840.10008.5.1.4.1.1.20|1.2.840.10008.5.1.4.1.1.5|"
     "1.2.840.10008.5.1.4.1.1.77.1.5.2|1.2.840.10008.5.1.4.1.1.77.1.5.1|"
     "1.2.840.10008.5.1.4.1.1.128|1.2.840.10008.5.1.4.1.1.481.1|1.2.840.10008.5.1.4.1.1.7|"
     "1.2.840.10008.5.1.4.1.1.6.1|1.2.840.10008.5.1.4.1.1.3.1|1.2.840.10008.5.1.4.1.1.3|"
     "1.2.840.10008.5.1.4.1.1.6|1.2.840.10008.5.1.4.1.1.77.1.1.1|1.2.840.10008.5.1.4.1.1.77.1.2.1|"
     "1.2.840.10008.5.1.4.1.1.77.1.4.1|1.2.840.10008.5.1.4.1.1.77.1.1|"
     "1.2.840.10008.5.1.4.1.1.77.1.2|1.2.840.10008.5.1.4.1.1.77.1.4|"
     "1.2.840.10008.5.1.4.1.1.77.1.3|1.2.840.10008.5.1.4.1.1.12.1|1.2.840.10008.5.1.4.1.1.12.3|"
     "1.2.840.10008.5.1.4.1.1.12.2"},
    {"RT DOSE", "1.2.840.10008.5.1.4.1.1.481.2"},
    {"RT STRUCTURE SET", "1.2.840.10008.5.1.4.1.1.481.3"},
    {"RT PLAN", "1.2.840.10008.5.1.4.1.1.481.5|1.2.840.10008.5.1.4.1.1.481.8"},
    {"RT TREAT RECORD",
     "1.2.840.10008.5.1.4.1.1.481.4|1.2.840.10008.5.1.4.1.1.481.6|1.2.840.10008.5.1.4.1.1.481.7"},
    {"PRESENTATION",
     "1.2.840.10008.5.1.4.1.1.11.1|1.2.840.10008.5.1.4.1.1.11.2|1.2.840.10008.5.1.4.1.1.11.3"},
    {"WAVEFORM",
     "1.2.840.10008.5.1.4.1.1.9.1|1.2.840.10008.5.1.4.1.1.9.1.1|1.2.840.10008.5.1.4.1.1.9.1.2|"
     "1.2.840.10008.5.1.4.1.1.9.1.3|1.2.840.10008.5.1.4.1.1.9.2.1|1.2.840.10008.5.1.4.1.1.9.3.1|"
     "1.2.840.10008.5.1.4.1.1.9.4.1|1.2.840.10008.5.1.4.1.1.9.4.2|1.2.840.10008.5.1.4.1.1.9.5.1|"
     "1.2.840.10008.5.1.4.1.1.9.6.1"},
    {"SR DOCUMENT",
     "1.2.840.10008.5.1.4.1.1.88.11|1.2.840.10008.5.1.4.1.1.88.22|1.2.840.10008.5.1.4.1.1.88.33|"
     "1.2.840.10008.5.1.4.1.1.88.50|1.2.840.10008.5.1.4.1.1.88.65|1.2.840.10008.5.1.4.1.1.88.67|"
     "1.2.840.10008.5.1.4.1.1.88.69"},
    {"KEY OBJECT DOC", "1.2.840.10008.5.1.4.1.1.88.59"},
    {"SPECTROSCOPY", "1.2.840.10008.5.1.4.1.1.4.2"},
    {"RAW DATA", "1.2.840.10008.5.1.4.1.1.66"},
    {"REGISTRATION", "1.2.840.10008.5.1.4.1.1.66.1|1.2.840.10008.5.1.4.1.1.66.3"},
    {"FIDUCIAL", "1.2.840.10008.5.1.4.1.1.66.2"},
    {"HANGING PROTOCOL", "1.2.840.10008.5.1.4.38.1"},
    {"ENCAP DOC", "1.2.840.10008.5.1.4.1.1.104.1|1.2.840.10008.5.1.4.1.1.104.2"},
    {"VALUE MAP", "1.2.840.10008.5.1.4.1.1.67"},
    {"STEREOMETRIC", "1.2.840.10008.5.1.4.1.1.77.1.5.3"},
    {"PALETTE",
     "1.2.840.10008.1.5.1|1.2.840.10008.1.5.2|1.2.840.10008.1.5.3|1.2.840.10008.1.5.4|"
     "1.2.840.10008.5.1.4.39.1"},
    {"IMPLANT", "1.2.840.10008.5.1.4.43.1"},
    {"IMPLANT ASSY", "1.2.840.10008.5.1.4.44.1"},
    {"IMPLANT GROUP", "1.2.840.10008.5.1.4.45.1"},
    {"MEASUREMENT",
     "1.2.840.10008.5.1.4.1.1.78.1|1.2.840.10008.5.1.4.1.1.78.2|1.2.840.10008.5.1.4.1.1.78.3|"
     "1.2.840.10008.5.1.4.1.1.78.4|1.2.840.10008.5.1.4.1.1.78.5|1.2.840.10008.5.1.4.1.1.78.7|"
     "1.2.840.10008.5.1.4.1.1.78.8|1.2.840.10008.5.1.4.1.1.80.1"},
    {"SURFACE", "1.2.840.10008.5.1.4.1.1.66.5"},
    {"SURFACE SCAN", "1.2.840.10008.5.1.4.1.1.68.1|1.2.840.10008.5.1.4.1.1.68.2"},
    {"TRACT", "1.2.840.10008.5.1.4.1.1.66.6"},
    {"ASSESSMENT", "1.2.840.10008.5.1.4.1.1.90.1"},
    {"RADIOTHERAPY", "1.2.840.10008.5.1.4.1.1.481.10|1.2.840.10008.5.1.4.1.1.481.11"},
    {"MODALITY LUT", "1.2.840.10008.5.1.4.1.1.10"},
    {"VOI LUT", "1.2.840.10008.5.1.4.1.1.11"},
    {"OVERLAY", "1.2.840.10008.5.1.4.1.1.8"},
    {"CURVE", "1.2.840.10008.5.1.4.1.1.9"},
};

}  // namespace

// Only the first row whose parents list names parentType is used. For example, parent "SERIES"
// with type "STUDY" gives QV_INVALID_LOWER_DIR_RECORD, parent "PRIVATE" accepts any type, and
// parent "VISIT" (a child in the STUDY row but a parent in no row) gives
// QV_INVALID_DIR_RECORD_TYPE.
int QVI_DDHCheckRecordType(const char* parentType, const char* type) {
  for (const HierarchyRow& row : kHierarchy) {
    if (!listedIn(row.parents, parentType)) continue;
    if (row.children[0] == '*' || listedIn(row.children, type)) return QV_NORMAL_COMPLETION;
    // The matching row does not name this type, and no later row is tried.
    return QV_INVALID_LOWER_DIR_RECORD;
  }
  // No row lists parentType as a parent.
  return QV_INVALID_DIR_RECORD_TYPE;
}

// Returns a type name from kSopClasses, "IMAGE" or "PRIVATE", or nullptr when the UID is neither
// in the table nor a known service, or when that service's message template cannot be fetched.
const char* QVI_DDHRecordTypeForSOPClass(const char* uid) {
  for (const SopClassRow& row : kSopClasses) {
    if (listedIn(row.uids, uid)) return row.type;
  }
  // A configured service: an image when its message holds pixel data.
  const SopObj* service = QVI_FindServiceByUID(uid);
  // An unknown UID yields nullptr, not "PRIVATE".
  if (service == nullptr) return nullptr;
  MsgTemplate* messageTemplate = nullptr;
  if (QVI_GetMessageTemplate(service->name, 1, &messageTemplate) != QV_NORMAL_COMPLETION ||
      messageTemplate == nullptr) {
    return nullptr;
  }
  for (const TagObj* node = messageTemplate->attributes; node != nullptr; node = node->next) {
    // The template holds pixel data, so records for this class are treated as images.
    if (node->tag == 0x7FE00010) return "IMAGE";
  }
  // A known service without pixel data still gets a record, of type "PRIVATE".
  return "PRIVATE";
}

// Maps an item's record type text to its index in kHandleTypes. A null item, a failed read or text
// not in the list all give kOtherHandleType (32).
int QVI_DDHRecordTypeCode(MsgObj* item) {
  char text[24] = {};
  // Reads the item's 0x00041430 attribute as text into the zeroed 24-byte buffer.
  if (item == nullptr || QVI_GetTypedValue(1, item, 0x00041430, String, sizeof(text), text,
                                           nullptr) != QV_NORMAL_COMPLETION) {
    return kOtherHandleType;
  }
  // Trailing spaces are stripped before comparing, so a space-padded value such as "RT DOSE "
  // matches entry 4, "RT DOSE". An all-space value becomes empty and gives 32.
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  for (int code = 0; code < kOtherHandleType; ++code) {
    if (std::strcmp(kHandleTypes[code], text) == 0) return code;
  }
  return kOtherHandleType;
}

}  // namespace qv::dicomdir

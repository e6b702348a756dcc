// The transfer-syntax table and its lookups.
#include "dictionary/transfer_syntax.h"
#include "core/library_calls.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

namespace {

using qv::core::BoolSetting;
using qv::core::StringSetting;

// One row per transfer syntax, in value order. The UID is not stored in the row: uidSetting is the
// key of a string setting, so the UID is read from the configuration at each lookup and can change
// while the library runs. The three flags give the encoding of the syntax, except for the two
// private syntaxes, whose flags QVI_GetSyntaxParmsForEnum reads from settings.
struct SyntaxRow {
  const char* name;
  StringSetting uidSetting;
  bool explicitVR;
  bool littleEndian;
  bool encapsulated;
  const char* description;
};

// #name turns the enumerator token into the row's name and name##_SYNTAX pastes the setting key,
// so ROW(RLE, ...) yields the name "RLE" and StringSetting::RLE_SYNTAX. QVI_SyntaxNameToEnum
// matches against these names, so renaming an enumerator changes the text it accepts.
#define ROW(name, explicitVR, little, encapsulated, text) \
  { #name, StringSetting::name##_SYNTAX, explicitVR, little, encapsulated, text }

// Indexed by value - 100.
const SyntaxRow kSyntaxes[] = {
    ROW(IMPLICIT_LITTLE_ENDIAN, false, true, false, "Implicit VR Little Endian"),
    ROW(EXPLICIT_LITTLE_ENDIAN, true, true, false, "Explicit VR Little Endian"),
    ROW(EXPLICIT_BIG_ENDIAN, true, false, false, "Explicit VR Big Endian"),
    ROW(IMPLICIT_BIG_ENDIAN, false, false, false, "Implicit VR Big Endian"),
    ROW(DEFLATED_EXPLICIT_LITTLE_ENDIAN, true, true, false, "Deflated Explicit Little Endian"),
    ROW(RLE, true, true, true, "Run Length Encoding"),
    ROW(JPEG_BASELINE, true, true, true, "JPEG Baseline"),
    ROW(JPEG_EXTENDED_2_4, true, true, true, "JPEG Extended (Process 2 & 4)"),
    ROW(JPEG_EXTENDED_3_5, true, true, true, "JPEG Extended 3 5"),
    ROW(JPEG_SPEC_NON_HIER_6_8, true, true, true, "JPEG Spec Non Hier 6 8"),
    ROW(JPEG_SPEC_NON_HIER_7_9, true, true, true, "JPEG Spec Non Hier 7 9"),
    ROW(JPEG_FULL_PROG_NON_HIER_10_12, true, true, true, "JPEG Full Progression Non Hier 10 12"),
    ROW(JPEG_FULL_PROG_NON_HIER_11_13, true, true, true, "JPEG Full Progression Non Hier 11 13"),
    ROW(JPEG_LOSSLESS_NON_HIER_14, true, true, true,
        "JPEG Lossless, Non-Hierarchical (Process 14)"),
    ROW(JPEG_LOSSLESS_NON_HIER_15, true, true, true,
        "JPEG Lossless, Non-Hierarchical (Process 15)"),
    ROW(JPEG_EXTENDED_HIER_16_18, true, true, true,
        "JPEG Extended, Non-Hierarchical (Process 16 & 18)"),
    ROW(JPEG_EXTENDED_HIER_17_19, true, true, true,
        "JPEG Extended, Non-Hierarchical (Process 17 & 19)"),
    ROW(JPEG_SPEC_HIER_20_22, true, true, true,
        "JPEG Spectral Selection, Hierarchical (Process 20 & 22)"),
    ROW(JPEG_SPEC_HIER_21_23, true, true, true,
        "JPEG Spectral Selection, Hierarchical (Process 21 & 23)"),
    ROW(JPEG_FULL_PROG_HIER_24_26, true, true, true,
        "JPEG Full Progression, Hierarchical (Process 24 & 26)"),
    ROW(JPEG_FULL_PROG_HIER_25_27, true, true, true,
        "JPEG Full Progression, Hierarchical (Process 25 & 27)"),
    ROW(JPEG_LOSSLESS_HIER_28, true, true, true, "JPEG Lossless, Hierarchical (Process 28)"),
    ROW(JPEG_LOSSLESS_HIER_29, true, true, true, "JPEG Lossless, Hierarchical (Process 29)"),
    ROW(JPEG_LOSSLESS_HIER_14, true, true, true,
        "JPEG Lossless, Non-Hierarchical, 1st-Order Predict (Process 14, SV1)"),
    ROW(JPEG_2000_LOSSLESS_ONLY, true, true, true, "JPEG 2000 Lossless Only"),
    ROW(JPEG_2000, true, true, true, "JPEG 2000"),
    ROW(JPEG_LS_LOSSLESS, true, true, true, "JPEG-LS Lossless"),
    ROW(JPEG_LS_LOSSY, true, true, true, "JPEG-LS Lossy (Near-Lossless)"),
    ROW(MPEG2_MPML, true, true, true, "MPEG2 Main Profile @ Main Level"),
    ROW(PRIVATE_SYNTAX_1, true, true, false, "User Defined Private Syntax 1"),
    ROW(PRIVATE_SYNTAX_2, true, true, false, "User Defined Private Syntax 2"),
    ROW(JPEG_2000_MC_LOSSLESS_ONLY, true, true, true,
        "JPEG 2000 Part 2 Multi-compoent Lossless Only"),
    ROW(JPEG_2000_MC, true, true, true, "JPEG 2000 Part 2 Multi-compoent"),
    ROW(MPEG2_MPHL, true, true, true, "MPEG2 Main Profile @ High Level"),
    ROW(MPEG4_AVC_H264_HP_LEVEL_4_1, true, true, true, "MPEG-4 AVC/H.264 High Profile / Level 4.1"),
    ROW(MPEG4_AVC_H264_BDC_HP_LEVEL_4_1, true, true, true,
        "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"),
    ROW(MPEG4_AVC_H264_HP_LEVEL_4_2_2D, true, true, true,
        "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video"),
    ROW(MPEG4_AVC_H264_HP_LEVEL_4_2_3D, true, true, true,
        "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video"),
    ROW(MPEG4_AVC_H264_STEREO_HP_LEVEL_4_2, true, true, true,
        "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2"),
    ROW(JPIP_REFERENCED, true, true, true, "JPIP Referenced"),
    ROW(JPIP_REFERENCED_DEFLATE, true, true, true, "JPIP Referenced Deflate"),
    ROW(HEVC_H265_MP_LEVEL_5_1, true, true, true, "HEVC/H.265 Main Profile / Level 5.1"),
    ROW(HEVC_H265_M10P_LEVEL_5_1, true, true, true, "HEVC/H.265 Main 10 Profile / Level 5.1"),
    ROW(SMPTE_ST_2110_20_UNCOMPRESSED_PROGRESSIVE_ACTIVE_VIDEO, true, true, false,
        "SMPTE ST 2110-20 Uncompressed Progressive Active Video"),
    ROW(SMPTE_ST_2110_20_UNCOMPRESSED_INTERLACED_ACTIVE_VIDEO, true, true, false,
        "SMPTE ST 2110-20 Uncompressed Interlaced Active Video"),
    ROW(SMPTE_ST_2110_30_PCM_DIGITAL_AUDIO, true, true, false,
        "SMPTE ST 2110-30 PCM Digital Audio"),
};
#undef ROW

// rowOf indexes the table by value minus 100, so the table needs exactly one row per value from
// kFirstTransferSyntax to kLastTransferSyntax (46 rows). A new syntax needs a row at its value's
// position and an entry in both order arrays below, and nothing checks the arrays.
static_assert(sizeof(kSyntaxes) / sizeof(kSyntaxes[0]) ==
              kLastTransferSyntax - kFirstTransferSyntax + 1);

// The order in which UIDs are matched: two syntaxes configured with one UID
// resolve to the earlier one.
constexpr int kUidOrder[] = {104, 102, 101, 142, 141, 103, 100, 106, 107, 108, 109, 110,
                             111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
                             123, 124, 125, 131, 132, 126, 127, 139, 140, 128, 133, 134,
                             135, 136, 137, 138, 143, 144, 145, 129, 130, 105};
// This array also lists each value from 100 to 145 once. The names are distinct even ignoring
// case, so this order decides only how soon a name is found, not which syntax it resolves to.
constexpr int kNameOrder[] = {100, 103, 101, 102, 104, 142, 141, 106, 107, 108, 109, 110,
                              111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
                              123, 124, 125, 131, 132, 126, 127, 139, 140, 128, 133, 134,
                              135, 136, 137, 138, 143, 144, 145, 129, 130, 105};

bool known(int value) {
  return value >= kFirstTransferSyntax && value <= kLastTransferSyntax;
}
// Precondition: known(value). For example, 105 reads kSyntaxes[5], the RLE row.
const SyntaxRow& rowOf(int value) {
  return kSyntaxes[value - kFirstTransferSyntax];
}

}  // namespace

// The UIDs are settings that another thread may replace: they are read
// under the settings lock and copied.
std::string QVI_SyntaxEnumToUID(int value) {
  // A value outside 100-145 gives an empty string. A known syntax whose UID setting is empty also
  // gives one, and QV_Get_Transfer_Syntax_From_Enum reports both as an invalid syntax.
  if (!known(value)) return {};
  // The returned std::string is built from the setting before the guard is destroyed, so the copy
  // is made while the lock is held.
  qv::core::LockGuard settings(qv::core::S.charParamSemaphore);
  return qv::core::stringSetting(rowOf(value).uidSetting);
}

int QVI_ConvertSyntaxToEnum(char* uid, int* value) {
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  // Trailing blanks are cut in place, but the first character never is: "1.2  " becomes "1.2",
  // while a lone " " stays as it is and so is not treated as empty.
  std::size_t length = std::strlen(uid);
  while (length > 1 && uid[length - 1] == ' ') uid[--length] = '\0';
  *value = IMPLICIT_LITTLE_ENDIAN;
  // An empty UID names no syntax: matching it against syntaxes whose
  // configured UID is empty would decode data in a syntax nobody named.
  if (uid[0] == '\0') return QV_INVALID_TRANSFER_SYNTAX;
  // The lock covers the whole loop because stringSetting hands back a pointer into the settings,
  // which another thread may replace.
  qv::core::LockGuard settings(qv::core::S.charParamSemaphore);
  // Matching ignores case and stops at the first hit, so the earlier entry of kUidOrder wins when
  // two syntaxes share a configured UID.
  for (int candidate : kUidOrder) {
    const char* configured = qv::core::stringSetting(rowOf(candidate).uidSetting);
    // A syntax with no UID configured is skipped, so it can never be chosen.
    if (configured[0] != '\0' && strcasecmp(configured, uid) == 0) {
      *value = candidate;
      return QV_NORMAL_COMPLETION;
    }
  }
  // On a miss, *value keeps IMPLICIT_LITTLE_ENDIAN, which was set before the search.
  return QV_INVALID_TRANSFER_SYNTAX;
}

// Looks a syntax up by its enumerator name, ignoring case, so "rle" and "RLE" both give the RLE
// value. On any failure *value is 0, while QVI_ConvertSyntaxToEnum leaves the implicit
// little-endian value.
int QVI_SyntaxNameToEnum(const char* name, int* value) {
  *value = 0;
  if (name == nullptr) return QV_INVALID_TRANSFER_SYNTAX;
  for (int candidate : kNameOrder) {
    if (strcasecmp(rowOf(candidate).name, name) == 0) {
      *value = candidate;
      return QV_NORMAL_COMPLETION;
    }
  }
  return QV_INVALID_TRANSFER_SYNTAX;
}

// The properties come back as ints: explicitVR and encapsulated as 0 or 1, and byteOrder as
// kLittleEndian (100) or kBigEndian (101).
int QVI_GetSyntaxParmsForEnum(int value, int* explicitVR, int* byteOrder, int* encapsulated) {
  // An unknown value still writes every output (implicit VR, little endian, not encapsulated), so
  // callers that ignore the status get defined values.
  if (!known(value)) {
    *explicitVR = 0;
    *byteOrder = kLittleEndian;
    *encapsulated = 0;
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  const SyntaxRow& row = rowOf(value);
  bool isExplicit = row.explicitVR, little = row.littleEndian, isEncapsulated = row.encapsulated;
  // The private syntaxes take all three properties from boolean settings read at each call, so
  // their table flags are not used here.
  if (value == PRIVATE_SYNTAX_1) {
    isExplicit = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_1_EXPLICIT_VR);
    little = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_1_LITTLE_ENDIAN);
    isEncapsulated = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_1_ENCAPSULATED);
  } else if (value == PRIVATE_SYNTAX_2) {
    isExplicit = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_2_EXPLICIT_VR);
    little = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_2_LITTLE_ENDIAN);
    isEncapsulated = qv::core::boolSetting(BoolSetting::PRIVATE_SYNTAX_2_ENCAPSULATED);
  }
  *explicitVR = isExplicit ? 1 : 0;
  *byteOrder = little ? kLittleEndian : kBigEndian;
  *encapsulated = isEncapsulated ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}

const char* QVI_SyntaxDescription(int value) {
  // The text lives in the static table, so the pointer stays valid for the whole program. An
  // unknown value gives "".
  return known(value) ? rowOf(value).description : "";
}

extern "C" QV_EXPORT StatusCode QV_Get_Transfer_Syntax_From_Enum(int value, char* buffer,
                                                                 int bufferSize) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  const std::string uid = QVI_SyntaxEnumToUID(value);
  // An empty UID means either that the value is outside 100-145 or that its UID setting is empty;
  // both cases report QV_INVALID_TRANSFER_SYNTAX.
  if (uid.empty()) return QV_INVALID_TRANSFER_SYNTAX;
  const std::size_t length = uid.size();
  // The buffer must hold the UID and its terminating NUL, so a 20-character UID needs bufferSize
  // 21 or more. Negative sizes are rejected before the cast to an unsigned size.
  if (bufferSize < 0 || static_cast<std::size_t>(bufferSize) < length + 1)
    return QV_BUFFER_TOO_SMALL;
  std::memcpy(buffer, uid.c_str(), length + 1);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  // Every exception is turned into a status code here, so none crosses the extern "C" boundary.
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Enum_From_Transfer_Syntax(char* uid, int* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // QVI_ConvertSyntaxToEnum trims trailing blanks from uid in place, so callers must pass writable
  // text.
  if (uid == nullptr || value == nullptr) return QV_NULL_POINTER_PARAMETER;
  return QVI_ConvertSyntaxToEnum(uid, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

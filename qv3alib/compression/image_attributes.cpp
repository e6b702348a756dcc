// Image attribute checks for the codecs.  The rules of each compressed
// transfer syntax are rows of a table: which photometric interpretations a
// row covers, and what it allows of bits allocated, bits stored and pixel
// representation, each either refused or only logged when broken.
#include "compression/image_attributes.h"

#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "qv3msg.h"

namespace qv::compression {

namespace {

// Every line from logError and most warnings go out under this one function name, so all of
// getImageAttributes' messages can be found together in the log.
constexpr const char* kLogName = "getImageAttributes";

// Tags are held as group << 16 | element; group() and element() split them again for the
// "(%4.4X,%4.4X)" parts of the messages.
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kSamplesPerPixel = 0x00280002;
constexpr uint32_t kPlanarConfiguration = 0x00280006;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kHighBit = 0x00280102;
constexpr uint32_t kPixelRepresentation = 0x00280103;

// A frame size must fit in the uint32_t ImageAttributes::frameSize. Anything larger is refused by
// both getImageAttributes and decodeOddYbrFull422AsYbrFull.
constexpr uint64_t kLargestFrame = 0xFFFFFFFEu;

// A set of small values (0..63) as bits.
constexpr uint64_t values(std::initializer_list<int> list) {
  uint64_t mask = 0;
  for (const int v : list) mask |= uint64_t{1} << v;
  return mask;
}
// Both ends are included. For example, range(1, 16) sets bits 1 through 16. Callers keep low and
// high within 0..63.
constexpr uint64_t range(int low, int high) {
  uint64_t mask = 0;
  for (int v = low; v <= high; ++v) mask |= uint64_t{1} << v;
  return mask;
}
// A value below 0 or above 63 is never allowed. So Bits Stored = 70 breaks every rule that is
// checked.
bool allows(uint64_t mask, int value) {
  return value >= 0 && value < 64 && (mask & (uint64_t{1} << value)) != 0;
}

// Refuse makes the check fail with QV_VALUE_NOT_ALLOWED. Log only records the fault, and the
// checks go on.
enum class Breach { Refuse, Log };

// One check of a value against an allowed set.  `withPhotometric`: the
// message ends with the photometric interpretation after the syntax.
struct ValueRule {
  uint64_t allowed = 0;  // 0: not checked
  const char* message = nullptr;
  // With the default Log, a rule written as {set, message} logs but never refuses. In these
  // tables, every row's bits stored and pixel representation rule is written that way.
  Breach breach = Breach::Log;
  bool withPhotometric = true;
};

// The messages take group, element, value and syntax text, in that order. Messages with a second
// "%s" also take the photometric value. ValueRule::withPhotometric must match that count, because
// broken() passes the arguments blindly to vsnprintf.
constexpr const char* kM1 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME[1|2], RGB or "
    "YBR_FULL_422 for %s.";
constexpr const char* kM2 = "Bits Allocated (%4.4X,%4.4X) = %d; it should be 8 for %s.";
constexpr const char* kM3 = "Bits Stored (%4.4X,%4.4X) = %d; it should be 8 for %s.";
constexpr const char* kM4 = "Pixel Representation (%4.4X,%4.4X) = %d; it should be 0 for %s.";
constexpr const char* kM5 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME1 or MONOCHROME2 for "
    "%s.";
constexpr const char* kM6 = "Bits Allocated (%4.4X,%4.4X) = %d; it should be 8 or 16 for %s.";
constexpr const char* kM7 = "Bits Stored (%4.4X,%4.4X) = %d; it should be 8 or 12 for %s.";
constexpr const char* kM8 =
    "Pixel Representation (%4.4X,%4.4X) = %d; it should be 0 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM9 =
    "Pixel Representation (%4.4X,%4.4X) = %d; it should be 0 or 1 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM10 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME[1|2], RGB, PALETTE "
    "COLOR or YBR_FULL for %s.";
constexpr const char* kM11 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 1 and 16 for %s.";
constexpr const char* kM12 =
    "Bits Allocated (%4.4X,%4.4X) = %d; it should be 8, 16, 24, 32 or 40 for %s and %s "
    "photometric interpretation.";
constexpr const char* kM13 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 1 and 38 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM14 =
    "Bits Allocated (%4.4X,%4.4X) = %d; it should be 8 or 16 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM15 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 1 and 16 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM16 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME[1|2], RGB, PALETTE "
    "COLOR, YBR_RCT or YBR_FULL for %s.";
constexpr const char* kM17 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME[1|2], RGB, YBR_RCT, "
    "YBR_ICT or YBR_FULL for %s.";
constexpr const char* kM18 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 2 and 16 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM19 =
    "Bits Allocated (%4.4X,%4.4X) = %d; it should be 8 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM20 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 2 and 8 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM21 =
    "Bits Stored (%4.4X,%4.4X) = %d; it should be between 1 and 8 for %s and %s photometric "
    "interpretation.";
constexpr const char* kM22 =
    "Photometric Interpretation (%4.4X,%4.4X) = %s; it should be MONOCHROME[1|2], RGB, PALETTE "
    "COLOR, or YBR_FULL for %s.";

// Name lists end with nullptr, which is where covers() stops scanning.
constexpr const char* kMono[] = {"MONOCHROME1", "MONOCHROME2", nullptr};

// A row: the photometric values it covers (nullptr: any other value), a
// line logged before anything else, its checks (pixel representation split
// by whether the value is a MONOCHROME one), and for a row that refuses its
// values outright, the refusal line (nullptr: refused without a line).
struct PhotometricRow {
  // When this is nullptr, the row covers any value. Rows are tried in order, so such a catch-all
  // row only works as the last one.
  const char* const* names;
  const char* loggedFirst;
  ValueRule bitsAllocated;
  ValueRule bitsStored;
  ValueRule pixelRepresentation;
  bool refused;
  const char* refusal;
};

// The rules of one syntax: checks made before the photometric value is
// looked at, then the first row that covers it.
struct SyntaxRules {
  int syntax;
  // An empty ValueRule has allowed == 0 and is skipped. Syntaxes with {} here make all their
  // checks inside the rows.
  ValueRule before[3];
  const PhotometricRow* rows;
  int rowCount;
};

constexpr uint64_t kJ2kAllocated = values({8, 16, 24, 32, 40});
constexpr uint64_t kByteOrWord = values({8, 16});

constexpr const char* kBaselineNames[] = {"MONOCHROME1", "MONOCHROME2", "RGB", "YBR_FULL_422",
                                          nullptr};
// Example: RGB matches the first row and passes with no further checks. PALETTE COLOR falls to the
// catch-all, which logs kM1 and refuses.
const PhotometricRow kBaselineRows[] = {
    {kBaselineNames, nullptr, {}, {}, {}, false, nullptr},
    {nullptr, nullptr, {}, {}, {}, true, kM1},
};

constexpr const char* kExtendedColour[] = {"YBR_FULL_422", "RGB", nullptr};
// For RGB, the loggedFirst line kM5 is logged, but the value is still accepted. Any
// non-MONOCHROME, non-listed value logs kM5 and is refused, without a second line.
const PhotometricRow kExtendedRows[] = {
    {kMono, nullptr, {}, {}, {}, false, nullptr},
    {kExtendedColour, kM5, {}, {}, {}, false, nullptr},
    {nullptr, kM5, {}, {}, {}, true, nullptr},
};

constexpr const char* kLosslessColour[] = {"PALETTE COLOR", "YBR_FULL", "RGB", nullptr};
// The colour row allows only Pixel Representation 0. The MONOCHROME row allows 0 or 1. Both only
// log a breach, since their rules default to Breach::Log.
const PhotometricRow kLosslessRows[] = {
    {kLosslessColour, nullptr, {}, {}, {values({0}), kM8}, false, nullptr},
    {kMono, nullptr, {}, {}, {values({0, 1}), kM9}, false, nullptr},
    {nullptr, nullptr, {}, {}, {}, true, kM10},
};

// The JPEG 2000 rows for MONOCHROME values and for the colour values a
// syntax takes.
constexpr PhotometricRow j2kMono() {
  return {kMono,
          nullptr,
          {kJ2kAllocated, kM12, Breach::Refuse},
          {range(1, 38), kM13},
          {values({0, 1}), kM9},
          false,
          nullptr};
}
constexpr PhotometricRow j2kColour(const char* const* names) {
  return {names,
          nullptr,
          {kJ2kAllocated, kM12, Breach::Refuse},
          {range(1, 38), kM13},
          {values({0}), kM8},
          false,
          nullptr};
}
constexpr const char* kJ2kLosslessColour[] = {"YBR_RCT", "RGB", "YBR_FULL", nullptr};
constexpr const char* kPalette[] = {"PALETTE COLOR", nullptr};
// PALETTE COLOR gets a narrower row than the other colour values: Bits Allocated must be 8 or 16,
// and Bits Stored 1..16 is logged when broken.
const PhotometricRow kJ2kLosslessRows[] = {
    j2kMono(),
    j2kColour(kJ2kLosslessColour),
    {kPalette,
     nullptr,
     {kByteOrWord, kM14, Breach::Refuse},
     {range(1, 16), kM15},
     {values({0}), kM8},
     false,
     nullptr},
    {nullptr, nullptr, {}, {}, {}, true, kM16},
};

constexpr const char* kJ2kColour[] = {"YBR_RCT", "YBR_ICT", "RGB", "YBR_FULL", nullptr};
// JPEG 2000 lossy differs from the lossless table in taking YBR_ICT and having no PALETTE COLOR
// row. PALETTE COLOR therefore reaches the catch-all and is refused with kM17.
const PhotometricRow kJ2kRows[] = {
    j2kMono(), j2kColour(kJ2kColour), {nullptr, nullptr, {}, {}, {}, true, kM17}};

constexpr const char* kYbrFull[] = {"YBR_FULL", nullptr};
constexpr const char* kJlsLosslessColour[] = {"RGB", "PALETTE COLOR", nullptr};
constexpr const char* kJlsColour[] = {"RGB", nullptr};
// For MONOCHROME under JPEG-LS, a Bits Stored of 1 is logged (range 2..16), and only Pixel
// Representation 0 passes without a log line.
constexpr PhotometricRow jlsMono() {
  return {
      kMono, nullptr, {kByteOrWord, kM14, Breach::Refuse}, {range(2, 16), kM18}, {values({0}), kM8},
      false, nullptr};
}
constexpr PhotometricRow jlsColour(const char* const* names) {
  return {names,
          nullptr,
          {kByteOrWord, kM14, Breach::Refuse},
          {range(2, 16), kM18},
          {values({0, 1}), kM9},
          false,
          nullptr};
}
// Under both JPEG-LS syntaxes, YBR_FULL is refused with the kM10 line.
constexpr PhotometricRow kJlsYbr = {kYbrFull, nullptr, {}, {}, {}, true, kM10};
// This JPEG-LS catch-all accepts any other photometric value. Bits Allocated other than 8 is
// refused; Bits Stored outside 2..8 and Pixel Representation other than 0 are only logged.
constexpr PhotometricRow kJlsOther = {
    nullptr, nullptr, {values({8}), kM19, Breach::Refuse}, {range(2, 8), kM20}, {values({0}), kM8},
    false,   nullptr};
const PhotometricRow kJlsLosslessRows[] = {jlsMono(), jlsColour(kJlsLosslessColour), kJlsYbr,
                                           kJlsOther};
// In the near-lossless table only RGB takes the colour row. PALETTE COLOR falls through to
// kJlsOther, where it must have Bits Allocated 8.
const PhotometricRow kJlsNearRows[] = {jlsMono(), jlsColour(kJlsColour), kJlsYbr, kJlsOther};

constexpr const char* kRleColour[] = {"PALETTE COLOR", "RGB", nullptr};
// RLE rows give YBR_FULL its own 8-bit row. Any value not listed is refused with kM22.
const PhotometricRow kRleRows[] = {
    {kMono,
     nullptr,
     {kByteOrWord, kM14, Breach::Refuse},
     {range(1, 16), kM15},
     {values({0}), kM8},
     false,
     nullptr},
    {kRleColour,
     nullptr,
     {kByteOrWord, kM14, Breach::Refuse},
     {range(1, 16), kM15},
     {values({0, 1}), kM9},
     false,
     nullptr},
    {kYbrFull,
     nullptr,
     {values({8}), kM19, Breach::Refuse},
     {range(1, 8), kM21},
     {values({0}), kM8},
     false,
     nullptr},
    {nullptr, nullptr, {}, {}, {}, true, kM22},
};

// Row counts come from the array type itself, so a row added to a table is counted without further
// edits.
template <std::size_t N>
constexpr int count(const PhotometricRow (&)[N]) {
  return static_cast<int>(N);
}

// A transfer syntax missing from this table is refused in getImageAttributes with the "cannot be
// handled" line. Each syntax appears once.
const SyntaxRules kRules[] = {
    {JPEG_BASELINE,
     {{values({8}), kM2, Breach::Refuse, false},
      {values({8}), kM3, Breach::Refuse, false},
      {values({0}), kM4, Breach::Log, false}},
     kBaselineRows,
     count(kBaselineRows)},
    {JPEG_EXTENDED_2_4,
     {{kByteOrWord, kM6, Breach::Refuse, false},
      {values({8, 10, 12}), kM7, Breach::Refuse, false},
      {values({0}), kM4, Breach::Log, false}},
     kExtendedRows,
     count(kExtendedRows)},
    {JPEG_LOSSLESS_HIER_14,
     {{kByteOrWord, kM6, Breach::Refuse, false}, {range(1, 16), kM11, Breach::Refuse, false}, {}},
     kLosslessRows,
     count(kLosslessRows)},
    {JPEG_2000_LOSSLESS_ONLY, {}, kJ2kLosslessRows, count(kJ2kLosslessRows)},
    {JPEG_2000, {}, kJ2kRows, count(kJ2kRows)},
    {JPEG_LS_LOSSLESS, {}, kJlsLosslessRows, count(kJlsLosslessRows)},
    {JPEG_LS_LOSSY, {}, kJlsNearRows, count(kJlsNearRows)},
    {RLE, {}, kRleRows, count(kRleRows)},
};

// The text is formatted once into a 1024-byte line, and longer text is cut. It is then passed
// through "%s" so that no '%' in the values is read as a format a second time.
void logError(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  QVlog_Function(kLogName, QV_LOG_ERROR, "%s", line);
}

int group(uint32_t tag) {
  return static_cast<int>(tag >> 16);
}
int element(uint32_t tag) {
  return static_cast<int>(tag & 0xFFFF);
}

// Logs a broken rule; true when it refuses the image.
bool broken(const ValueRule& rule, uint32_t tag, int value, const char* syntaxText,
            const char* photometric) {
  if (rule.allowed == 0 || allows(rule.allowed, value)) return false;
  if (rule.withPhotometric) {
    logError(rule.message, group(tag), element(tag), value, syntaxText, photometric);
  } else {
    logError(rule.message, group(tag), element(tag), value, syntaxText);
  }
  return rule.breach == Breach::Refuse;
}

// When names is nullptr, the row covers everything. Otherwise it needs an exact, case-sensitive
// match against the nullptr-ended list.
bool covers(const PhotometricRow& row, const char* photometric) {
  if (row.names == nullptr) return true;
  for (const char* const* name = row.names; *name != nullptr; ++name) {
    if (std::strcmp(*name, photometric) == 0) return true;
  }
  return false;
}

bool isMonochrome(const char* photometric) {
  return std::strcmp(photometric, "MONOCHROME1") == 0 ||
         std::strcmp(photometric, "MONOCHROME2") == 0;
}

// The failed read's own status appears only in the log line. The caller always gets
// QV_REQUIRED_VALUE_MISSING instead.
int missing(const char* name, uint32_t tag, int status) {
  logError("Message must contain %s (%4.4X,%4.4X) attribute. Error: %d [%s].", name, group(tag),
           element(tag), status, QV_Error_Message(status));
  return QV_REQUIRED_VALUE_MISSING;
}

// Any failed read is reported as a missing attribute. The value in `*value` is whatever
// QV_Get_Value_To_Int left there.
int readInt(int messageId, uint32_t tag, const char* name, int* value) {
  const int status = QV_Get_Value_To_Int(messageId, tag, value);
  return status == QV_NORMAL_COMPLETION ? status : missing(name, tag, status);
}

// The message's stored syntax is tried first. Only when that fails is the Transfer Syntax UID read
// as text and converted to the enum.
int readSyntax(int messageId, int* syntax) {
  if (QV_Get_Message_Transfer_Syntax(messageId, syntax) == QV_NORMAL_COMPLETION) {
    return QV_NORMAL_COMPLETION;
  }
  // The buffer starts zero-filled, and its size is passed to the read.
  char uid[66] = {};
  int status = QV_Get_Value_To_String(messageId, kTransferSyntaxUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION) {
    logError("Messsage ID (%d). Failed to get Transfer Syntax. Error: %d [%s].", messageId, status,
             QV_Error_Message(status));
    return status;
  }
  status = QVI_ConvertSyntaxToEnum(uid, syntax);
  if (status != QV_NORMAL_COMPLETION) {
    logError("Message ID (%d). Failed to convert Transfer Syntax. Error: %d [%s].", messageId,
             status, QV_Error_Message(status));
  }
  return status;
}

// Takes Rows and Columns from the codestream's header when the header query
// has left one and its values are usable.
int correctFromHeader(int messageId, ImageAttributes& out) {
  MsgObj* object = QVI_FindMsgObj(messageId);
  if (object == nullptr) return QV_INVALID_MESSAGE_ID;
  TagObj* node = QVI_FindAttribute(object, kPixelData);
  if (node == nullptr) return QV_REQUIRED_ATTRIBUTE_MISSING;
  // With no reader buffer, or one shorter than 8 bytes, the values are left as read from the
  // attributes, and the step succeeds.
  if (node->readerBuffer == nullptr || node->readerBufferLength < 8) return QV_NORMAL_COMPLETION;
  uint32_t header[2];
  // The first 8 bytes are copied out rather than cast in place, so the buffer needs no alignment.
  // They are read in host order as columns then rows, the order attachHeaderInfo is given them.
  std::memcpy(header, node->readerBuffer, sizeof(header));
  const uint32_t columns = header[0];
  const uint32_t rows = header[1];
  // Header values of 0 or above 65535 are ignored and the attribute value kept. Example: attribute
  // Rows 512 with header 480 gives a log line and rows = 480.
  if (rows >= 1 && rows <= 65535 && static_cast<int>(rows) != out.rows) {
    logError(
        "Error: Value of Rows (%4.4X,%4.4X) attribute [%d] differs from value in JPEGHeaderInfo "
        "[%lu]. Corrected.",
        group(kRows), element(kRows), out.rows, static_cast<unsigned long>(rows));
    out.rows = static_cast<int>(rows);
  }
  if (columns >= 1 && columns <= 65535 && static_cast<int>(columns) != out.columns) {
    // A corrected Columns value is logged as a warning, whereas a corrected Rows value goes
    // through logError.
    QVlog_Function(kLogName, QV_LOG_WARNING,
                   "Error: Value of Columns (%4.4X,%4.4X) attribute [%d] differs from value in "
                   "JPEGHeaderInfo [%lu], Corrected.",
                   group(kColumns), element(kColumns), out.columns,
                   static_cast<unsigned long>(columns));
    out.columns = static_cast<int>(columns);
  }
  return QV_NORMAL_COMPLETION;
}

// The checks run in three stages: syntax-wide checks, then the first row covering the photometric
// value, then that row's checks. A Refuse breach stops the walk with QV_VALUE_NOT_ALLOWED.
int applyRules(const SyntaxRules& rules, const ImageAttributes& out, const char* syntaxText) {
  const char* photometric = out.photometric;
  const int before[] = {out.bitsAllocated, out.bitsStored, out.pixelRepresentation};
  const uint32_t beforeTags[] = {kBitsAllocated, kBitsStored, kPixelRepresentation};
  // Checks run in the order Bits Allocated, Bits Stored, Pixel Representation. This matches the
  // order of `before` and beforeTags.
  for (int i = 0; i < 3; ++i) {
    if (broken(rules.before[i], beforeTags[i], before[i], syntaxText, photometric)) {
      return QV_VALUE_NOT_ALLOWED;
    }
  }
  // Only the first covering row is applied; every path inside the loop body either continues or
  // returns.
  for (int r = 0; r < rules.rowCount; ++r) {
    const PhotometricRow& row = rules.rows[r];
    if (!covers(row, photometric)) continue;
    // loggedFirst is logged even when the row goes on to accept the value, as kExtendedRows'
    // colour row does.
    if (row.loggedFirst != nullptr) {
      logError(row.loggedFirst, group(kPhotometric), element(kPhotometric), photometric,
               syntaxText);
    }
    if (row.refused) {
      if (row.refusal != nullptr) {
        logError(row.refusal, group(kPhotometric), element(kPhotometric), photometric, syntaxText);
      }
      return QV_VALUE_NOT_ALLOWED;
    }
    // The short-circuit means Bits Stored is checked only after Bits Allocated passed. A refused
    // Bits Allocated therefore produces a single line.
    if (broken(row.bitsAllocated, kBitsAllocated, out.bitsAllocated, syntaxText, photometric) ||
        broken(row.bitsStored, kBitsStored, out.bitsStored, syntaxText, photometric)) {
      return QV_VALUE_NOT_ALLOWED;
    }
    // A pixel representation rule of a row covering both MONOCHROME and
    // colour values: the MONOCHROME rows are listed on their own.
    if (broken(row.pixelRepresentation, kPixelRepresentation, out.pixelRepresentation, syntaxText,
               photometric)) {
      return QV_VALUE_NOT_ALLOWED;
    }
    return QV_NORMAL_COMPLETION;
  }
  // Reached only when no row covers the value. Each table here ends with a nullptr-names row, so
  // it is not reached with these tables.
  return QV_NORMAL_COMPLETION;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The checks run in a fixed order. Rows and Columns must be read before the header correction, and
// Samples per Pixel before the size check. Any early return leaves the later fields as they were.
int getImageAttributes(int messageId, ImageAttributes& out) {
  int status = readSyntax(messageId, &out.transferSyntax);
  if (status != QV_NORMAL_COMPLETION) return status;

  int count = 0;
  // Only whether Pixel Data exists and its VR are used here.
  status = QV_Get_Attribute_Info(messageId, kPixelData, &out.pixelDataVR, &count);
  if (status != QV_NORMAL_COMPLETION) return missing("Pixel Data", kPixelData, status);

  char photometric[66] = {};
  status = QV_Get_Value_To_String(messageId, kPhotometric, sizeof(photometric), photometric);
  if (status != QV_NORMAL_COMPLETION) {
    return missing("Photometric Interpretation", kPhotometric, status);
  }
  // The photometric value is copied into the 20-byte field and cut to 19 characters. All later
  // comparisons use the copy.
  std::snprintf(out.photometric, sizeof(out.photometric), "%s", photometric);
  // The statuses are compared with 1, the normal completion that readInt passes through. Bits
  // Allocated is read only if Bits Stored succeeded.
  if ((status = readInt(messageId, kBitsStored, "Bits Stored", &out.bitsStored)) != 1 ||
      (status = readInt(messageId, kBitsAllocated, "Bits Allocated", &out.bitsAllocated)) != 1) {
    return status;
  }
  // Bits Stored equal to Bits Allocated is accepted. Only a Bits Stored greater than Bits
  // Allocated is refused.
  if (out.bitsStored > out.bitsAllocated) {
    logError(
        "Bits Allocated (%4.4X,%4.4X) = %d should be greater than Bits Stored (%4.4X,%4.4X) "
        "= %d.",
        group(kBitsAllocated), element(kBitsAllocated), out.bitsAllocated, group(kBitsStored),
        element(kBitsStored), out.bitsStored);
    return QV_VALUE_NOT_ALLOWED;
  }
  int highBit = 0;
  if ((status = readInt(messageId, kHighBit, "High Bit", &highBit)) != 1) return status;
  // A High Bit that does not equal Bits Stored - 1 is only logged, and its value is not kept
  // anywhere.
  if (highBit != out.bitsStored - 1) {
    logError("High Bit (%4.4X,%4.4X) = %d should be 1 less than Bits Stored (%4.4X,%4.4X) = %d.",
             group(kHighBit), element(kHighBit), highBit, group(kBitsStored), element(kBitsStored),
             out.bitsStored);
  }
  if ((status = readInt(messageId, kRows, "Rows", &out.rows)) != 1 ||
      (status = readInt(messageId, kColumns, "Columns", &out.columns)) != 1) {
    return status;
  }
  // RLE is never corrected from a header. For other syntaxes, the correction runs only when the
  // setting is on.
  if (out.transferSyntax != RLE &&
      qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_USE_HEADER_QUERY)) {
    if ((status = correctFromHeader(messageId, out)) != QV_NORMAL_COMPLETION) return status;
  }
  if ((status = readInt(messageId, kPixelRepresentation, "Pixel Representation",
                        &out.pixelRepresentation)) != 1 ||
      (status = readInt(messageId, kSamplesPerPixel, "Samples per Pixel", &out.samplesPerPixel)) !=
          1) {
    return status;
  }

  char syntaxText[128];
  // When there is no description, the text becomes " transfer syntax".
  const char* description = QVI_SyntaxDescription(out.transferSyntax);
  std::snprintf(syntaxText, sizeof(syntaxText), "%s transfer syntax",
                description != nullptr ? description : "");
  const SyntaxRules* rules = nullptr;
  // The loop has no break, so the last match wins. The syntaxes in kRules are distinct, so at most
  // one matches.
  for (const SyntaxRules& candidate : kRules) {
    if (candidate.syntax == out.transferSyntax) rules = &candidate;
  }
  if (rules == nullptr) {
    logError(
        "Error: the %s transfer syntax cannot be handled by the toolkit's "
        "compression/decompression functions.",
        syntaxText);
    return QV_VALUE_NOT_ALLOWED;
  }
  if ((status = applyRules(*rules, out, syntaxText)) != QV_NORMAL_COMPLETION) return status;

  // A wrong Samples per Pixel is tolerated for MONOCHROME and PALETTE values: it is logged and
  // forced to 1. For the colour values below, it is refused. Any other value keeps the count as
  // read.
  if (startsWith(out.photometric, "MONO") || startsWith(out.photometric, "PALETTE")) {
    if (out.samplesPerPixel != 1) {
      logError(
          "Samples per Pixel (%4.4X,%4.4X) = %d; it should be 1 for %s photometric "
          "interpretation.",
          group(kSamplesPerPixel), element(kSamplesPerPixel), out.samplesPerPixel, out.photometric);
      out.samplesPerPixel = 1;
    }
  } else if (std::strcmp(out.photometric, "RGB") == 0 ||
             std::strcmp(out.photometric, "YBR_ICT") == 0 ||
             std::strcmp(out.photometric, "YBR_RCT") == 0 ||
             startsWith(out.photometric, "YBR_FULL")) {
    if (out.samplesPerPixel != 3) {
      logError(
          "Samples per Pixel (%4.4X,%4.4X) = %d; it should be 3 for %s photometric "
          "interpretation.",
          group(kSamplesPerPixel), element(kSamplesPerPixel), out.samplesPerPixel, out.photometric);
      return QV_VALUE_NOT_ALLOWED;
    }
  }

  // Planar Configuration is required only when a pixel has more than one sample.
  if (out.samplesPerPixel > 1) {
    if ((status = readInt(messageId, kPlanarConfiguration, "Planar Configuration",
                          &out.planarConfiguration)) != 1) {
      return status;
    }
  } else {
    int planar = 0;
    // Any status other than QV_INVALID_TAG is taken to mean the attribute is present. That case is
    // logged but not refused.
    if (QV_Get_Value_To_Int(messageId, kPlanarConfiguration, &planar) != QV_INVALID_TAG) {
      logError(
          "Message must not contain Planar Configuration (%4.4X,%4.4X) attribute when "
          "Samples per Pixel (%4.4X,%4.4X) is 1.",
          group(kPlanarConfiguration), element(kPlanarConfiguration), group(kSamplesPerPixel),
          element(kSamplesPerPixel));
    }
    // This is forced to 0 whether or not the attribute was found.
    out.planarConfiguration = 0;
  }

  // Sizes: none may be 0 or negative, and one frame must fit the codecs'
  // 32-bit lengths.
  if (out.rows <= 0 || out.columns <= 0 || out.samplesPerPixel <= 0 || out.bitsAllocated <= 0) {
    logError(
        "Image size Rows %d, Columns %d, Samples per Pixel %d, Bits Allocated %d cannot be "
        "compressed or decompressed.",
        out.rows, out.columns, out.samplesPerPixel, out.bitsAllocated);
    return QV_VALUE_NOT_ALLOWED;
  }
  // A YBR_FULL_422 frame takes two samples per pixel on average, and this is matched
  // case-insensitively by prefix. Other values use Samples per Pixel.
  const uint64_t factor = strncasecmp(out.photometric, "YBR_FULL_422", 12) == 0
                              ? 2
                              : static_cast<uint64_t>(out.samplesPerPixel);
  // Example: Bits Allocated 12 rounds to 2 bytes, so 512 × 512 × 3 samples gives 2 × 512 × 512 × 3
  // = 1,572,864 bytes. The product is taken in 64 bits so it cannot wrap before the limit check.
  const uint64_t frameSize = static_cast<uint64_t>((out.bitsAllocated + 7) / 8) *
                             static_cast<uint64_t>(out.rows) * static_cast<uint64_t>(out.columns) *
                             factor;
  if (frameSize > kLargestFrame) {
    logError("Frame size %llu is larger than the codecs can handle.",
             static_cast<unsigned long long>(frameSize));
    return QV_VALUE_NOT_ALLOWED;
  }
  // The narrowing cast holds because of the check against kLargestFrame above.
  out.frameSize = static_cast<uint32_t>(frameSize);
  return QV_NORMAL_COMPLETION;
}

int decodeOddYbrFull422AsYbrFull(ImageAttributes& image) {
  // Only an odd-width, three-sample YBR_FULL_422 frame is changed. Every other image returns 1
  // untouched.
  if (strncasecmp(image.photometric, "YBR_FULL_422", 12) != 0 || image.columns % 2 == 0 ||
      image.samplesPerPixel != 3) {
    return QV_NORMAL_COMPLETION;
  }
  // The size uses three samples per pixel instead of getImageAttributes' factor of 2. Example: 8
  // bits, 2 rows, 511 columns gives 1 × 2 × 511 × 3 = 3,066 bytes.
  const uint64_t frameSize = static_cast<uint64_t>((image.bitsAllocated + 7) / 8) *
                             static_cast<uint64_t>(image.rows) *
                             static_cast<uint64_t>(image.columns) * 3;
  if (frameSize > kLargestFrame) {
    logError("Frame size %llu is larger than the codecs can handle.",
             static_cast<unsigned long long>(frameSize));
    return QV_VALUE_NOT_ALLOWED;
  }
  // The photometric value, frame size and flag are changed only after the size check passes. A
  // refusal therefore leaves `image` as it was.
  std::snprintf(image.photometric, sizeof image.photometric, "%s", "YBR_FULL");
  image.frameSize = static_cast<uint32_t>(frameSize);
  image.ybrFullFromOdd422 = true;
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::compression

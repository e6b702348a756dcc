// Image size, lossy labels and their update after duplication into a
// compressed syntax.
#include "objects/duplicate_lossy.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "compression/codec_adapters.h"
#include "core/config.h"
#include "core/log.h"
#include "dictionary/transfer_syntax.h"
#include "objects/image_geometry.h"
#include "qv3msg.h"

namespace qv::objects {

namespace {

// The function name under which the image-size checks log their errors.
constexpr const char* kImageInfoName = "GetImageInfo";

int missingAttribute(int id, const char* text) {
  // Every missing or bad attribute is reported as QV_CALLBACK_CANNOT_COMPLY; the text takes the
  // id, the status and its message.
  QVlog_Function(kImageInfoName, QV_LOG_ERROR, text, id, QV_CALLBACK_CANNOT_COMPLY,
                 QV_Error_Message(QV_CALLBACK_CANNOT_COMPLY));
  return QV_CALLBACK_CANNOT_COMPLY;
}

bool startsWith(const char* text, const char* prefix) {
  // A case-insensitive prefix test, so "rgb" matches "RGB"; a NULL text never matches.
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int readSyntax(int id, int* syntax) {
  // The message's own syntax is used when it has one; otherwise the string in (0002,0010) is
  // converted.
  if (QV_Get_Message_Transfer_Syntax(id, syntax) == QV_NORMAL_COMPLETION) {
    return QV_NORMAL_COMPLETION;
  }
  // 64 characters plus a NUL.
  char uid[65] = {};
  int status = QV_Get_Value_To_String(id, 0x00020010, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kImageInfoName, QV_LOG_ERROR,
                   "Msg ID (%d): Tag (0002,0010) Failed to get MEDIA_TRANSFER_SYNTAX_UID. Error "
                   "%d (%s)",
                   id, status, QV_Error_Message(status));
    return status;
  }
  status = QVI_ConvertSyntaxToEnum(uid, syntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kImageInfoName, QV_LOG_ERROR,
                   "Msg ID (%d): Tag (0002,0010) Failed to convert MEDIA_TRANSFER_SYNTAX_UID "
                   "'%s'. Error %d (%s)",
                   id, uid, status, QV_Error_Message(status));
  }
  return status;
}

std::string ratioText(double ratio) {
  char text[96];
  // Two decimals, at least five wide: a ratio of 10 gives "10.00:1".
  std::snprintf(text, sizeof(text), "JPEG 2000 Lossy: Compression Ratio: %5.2f:1", ratio);
  return text;
}

std::string qualityText(int quality) {
  char text[96];
  std::snprintf(text, sizeof(text), "JPEG 2000 Lossy: Compression Quality parameter: %d", quality);
  return text;
}

std::string factorsText(const char* format) {
  char text[128];
  // The format must take two integers, the luminance factor first and then the chrominance factor.
  std::snprintf(text, sizeof(text), format,
                qv::core::intSetting(qv::core::IntSetting::COMPRESSION_LUM_FACTOR),
                qv::core::intSetting(qv::core::IntSetting::COMPRESSION_CHROM_FACTOR));
  return text;
}

void warn(int id, const char* text, int status) {
  QVlog(QV_LOG_WARNING, text, id, status, QV_Error_Message(status));
}

// Sets one text value; a failure is only a warning.
void setOrWarn(int id, uint32_t tag, const char* value, const char* failureText) {
  const int status = QV_Set_Value(id, tag, String, value);
  if (status != QV_NORMAL_COMPLETION) warn(id, failureText, status);
}

// Image Type with "DERIVED" as value 1 and the rest as they were.
void markDerived(int id) {
  constexpr uint32_t kImageType = 0x00080008;
  int count = 0;
  // A missing Image Type, or one without values, is left alone.
  if (QV_Get_Value_Count(id, kImageType, &count) != QV_NORMAL_COMPLETION || count < 1) return;
  std::vector<std::string> values;
  for (int n = 0; n < count; ++n) {
    char text[65] = {};
    const int status = n == 0 ? QV_Get_Value_To_String(id, kImageType, sizeof(text), text)
                              : QV_Get_Next_Value_To_String(id, kImageType, sizeof(text), text);
    // NULL values are kept as empty strings. Any other read failure stops before anything has been
    // changed.
    if (status != QV_NORMAL_COMPLETION && status != QV_NULL_VALUE) {
      warn(id,
           "Msg ID (%d): Tag (0008,0008) Unable to get Image Type after compression. Error %d "
           "(%s)",
           status);
      return;
    }
    values.emplace_back(status == QV_NULL_VALUE ? "" : text);
  }
  constexpr const char* kSetFailed =
      "Msg ID (%d): Tag (0008,0008) Unable to set Image Type after compression. Error %d (%s)";
  // Setting value 1 replaces the whole attribute, so the other values are appended again from
  // index 1. For example, ORIGINAL\PRIMARY\(NULL) becomes DERIVED\PRIMARY\(NULL).
  int status = QV_Set_Value(id, kImageType, String, "DERIVED");
  if (status != QV_NORMAL_COMPLETION) {
    warn(id, kSetFailed, status);
    return;
  }
  for (std::size_t n = 1; n < values.size(); ++n) {
    if (values[n].empty()) {
      status = QV_Set_Next_Value_To_NULL(id, kImageType);
      if (status != QV_NORMAL_COMPLETION) {
        warn(id,
             "Msg ID (%d): Tag (0008,0008) Unable to set Image Type to NULL after compression. "
             "Error %d (%s)",
             status);
      }
    } else {
      status = QV_Set_Next_Value(id, kImageType, String, values[n].c_str());
      if (status != QV_NORMAL_COMPLETION) warn(id, kSetFailed, status);
    }
  }
}

}  // namespace

int getImageInfo(int id, ImageInfo* info) {
  int bits = 0, rows = 0, columns = 0, samples = 0, frames = 0;
  // Only 8 or 16 bits allocated are accepted.
  if (QV_Get_Value_To_Int(id, 0x00280100, &bits) != QV_NORMAL_COMPLETION ||
      (bits != 8 && bits != 16)) {
    return missingAttribute(id,
                            "Msg ID (%d): Tag (0028,0100) Message must contain attribute Bits "
                            "Allocated, and must be 8 or 16. Error %d (%s)");
  }
  if (QV_Get_Value_To_Int(id, 0x00280010, &rows) != QV_NORMAL_COMPLETION) {
    return missingAttribute(
        id, "Msg ID (%d): Tag (0028,0010) Message must contain attribute Rows. Error %d (%s)");
  }
  if (QV_Get_Value_To_Int(id, 0x00280011, &columns) != QV_NORMAL_COMPLETION) {
    return missingAttribute(
        id, "Msg ID (%d): Tag (0028,0011) Message must contain attribute Columns. Error %d (%s)");
  }
  if (QV_Get_Value_To_String(id, 0x00280004, sizeof(info->photometric), info->photometric) !=
      QV_NORMAL_COMPLETION) {
    return missingAttribute(id,
                            "Msg ID (%d): Tag (0028,0004) Message must contain attribute "
                            "Photometric Interpretation Error %d (%s)");
  }
  if (QV_Get_Value_To_Int(id, 0x00280002, &samples) != QV_NORMAL_COMPLETION) {
    return missingAttribute(id,
                            "Msg ID (%d): Tag (0028,0002) Message must contain attribute Samples "
                            "per Pixel. Error %d (%s)");
  }
  // A missing frame count, or one below 1, counts as one frame.
  if (QV_Get_Value_To_Int(id, 0x00280008, &frames) != QV_NORMAL_COMPLETION || frames < 1) {
    frames = 1;
  }
  const int status = readSyntax(id, &info->syntax);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Negative dimensions count as 0.
  const uint64_t frame = frameSizeBytes(
      rows < 0 ? 0 : static_cast<uint64_t>(rows), columns < 0 ? 0 : static_cast<uint64_t>(columns),
      samples < 0 ? 0 : static_cast<uint64_t>(samples), static_cast<uint64_t>(bits),
      isYbrFull422(info->photometric), false);
  const auto frameCount = static_cast<uint64_t>(frames);
  // The product saturates at UINT64_MAX instead of wrapping, for example a 2^40-byte frame times
  // 2^30 frames.
  info->imageSize = frame > UINT64_MAX / frameCount ? UINT64_MAX : frame * frameCount;
  return QV_NORMAL_COMPLETION;
}

namespace {

// 125 is coded irreversibly: always by the JPEG 2000 library, by the
// dispatcher only when COMPRESSION_WHEN_J2K_USE_LOSSY is set.
bool jpeg2000Irreversible() {
  return QVI_Jpeg2000LibrarySelected() ||
         qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_WHEN_J2K_USE_LOSSY);
}

}  // namespace

const char* compressedPhotometric(int syntax, const char* photometric) {
  // NULL means the photometric interpretation stays as it is; only an RGB one can change.
  if (!startsWith(photometric, "RGB")) return nullptr;
  switch (syntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4: {
      const char* transform =
          qv::core::stringSetting(qv::core::StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT);
      // JPEG baseline and extended give YBR_FULL_422 when the JPEG 2000 library is selected or the
      // transform setting names YBR_FULL_422.
      const bool toYbr = QVI_Jpeg2000LibrarySelected() ||
                         (transform != nullptr && std::strcmp(transform, "YBR_FULL_422") == 0);
      return toYbr ? "YBR_FULL_422" : nullptr;
    }
    case JPEG_2000:
      // The irreversible transform goes with lossy coding, and the reversible one with lossless
      // coding.
      return jpeg2000Irreversible() ? "YBR_ICT" : "YBR_RCT";
    case JPEG_2000_LOSSLESS_ONLY:
      return "YBR_RCT";
    default:
      return nullptr;
  }
}

LossyLabels lossyLabelsFor(int syntax, const char* photometric, uint64_t imageSize,
                           uint64_t compressedLength) {
  LossyLabels labels;
  labels.photometric = compressedPhotometric(syntax, photometric);
  const bool jpeg2000Library = QVI_Jpeg2000LibrarySelected();
  // The ratio is the image size over the compressed length; 10,485,760 over 1,048,576 gives 10.0.
  // A zero compressed length gives 1.0.
  const double ratio = compressedLength > 0
                           ? static_cast<double>(imageSize) / static_cast<double>(compressedLength)
                           : 1.0;
  switch (syntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4:
      labels.lossy = true;
      labels.method = "ISO_10918_1";
      labels.description = factorsText(
          syntax == JPEG_BASELINE
              ? "JPEG Baseline (Process 1): Luminance Factor: %d, Chrominance Factor: %d"
              : "JPEG Extended (Process 2 & 4): Luminance Factor: %d, Chrominance Factor: %d");
      labels.ratio = ratio;
      break;
    case JPEG_2000:
      // Reversible JPEG 2000 leaves the labels as constructed, apart from the photometric
      // interpretation.
      if (jpeg2000Irreversible()) {
        labels.lossy = true;
        labels.method = "ISO_15444_1";
        labels.ratio = ratio;
        // The quality text is used only when the JPEG 2000 library is not selected and the quality
        // setting is on.
        const bool byQuality =
            !jpeg2000Library &&
            qv::core::boolSetting(qv::core::BoolSetting::COMPRESSION_J2K_LOSSY_USE_QUALITY);
        labels.description = byQuality ? qualityText(qv::core::intSetting(
                                             qv::core::IntSetting::COMPRESSION_J2K_LOSSY_QUALITY))
                                       : ratioText(ratio);
      }
      break;
    case JPEG_LS_LOSSY: {
      // Near-lossless: samples may differ from the source by up to NEAR.
      labels.lossy = true;
      labels.method = "ISO_14495_1";
      char text[96];
      std::snprintf(text, sizeof(text), "JPEG-LS Near-Lossless: Maximum Error (NEAR): %u",
                    static_cast<unsigned>(kJpegLsNearLosslessError));
      labels.description = text;
      labels.ratio = ratio;
      break;
    }
    default:
      break;
  }
  return labels;
}

}  // namespace qv::objects

int QVI_UpdateLossyAttributes(int id, int lossy, const char* method, const char* description,
                              const char* photometric, float ratio) {
  using qv::objects::setOrWarn;
  // The photometric interpretation is set whether or not the result is lossy.
  if (photometric != nullptr) {
    setOrWarn(id, 0x00280004, photometric,
              "Msg ID (%d): Tag (0028,0004) Unable to set Photometric Interpretation after "
              "compression. Error %d (%s)");
  }
  if (!lossy) return QV_NORMAL_COMPLETION;
  // "01" marks the image as lossy-compressed.
  setOrWarn(id, 0x00282110, "01",
            "Msg ID (%d): Tag (0028,2110) Unable to set Lossy Image Compression after "
            "compression. Error %d (%s)");
  if (method != nullptr) {
    setOrWarn(id, 0x00282114, method,
              "Msg ID (%d): Tag (0028,2114) Unable to set Lossy Image Compression after "
              "compression. Error %d (%s)");
  }
  // An empty description leaves (0008,2111) unchanged.
  if (description != nullptr && description[0] != '\0') {
    setOrWarn(id, 0x00082111, description,
              "Msg ID (%d): Tag (0008,2111) Unable to set Derivation Description after "
              "compression. Error %d (%s)");
  }
  char ratioText[32];
  // The ratio is written with two decimals and padded to five characters: 2.5 gives " 2.50".
  std::snprintf(ratioText, sizeof(ratioText), "%5.2f", static_cast<double>(ratio));
  setOrWarn(id, 0x00282112, ratioText,
            "Msg ID (%d): Tag (0028,2112) Unable to set Lossy Compression Ratio after "
            "compression. Error %d (%s)");
  // Each failure above is only a warning, so the image type is still marked derived and the call
  // returns success.
  qv::objects::markDerived(id);
  return QV_NORMAL_COMPLETION;
}

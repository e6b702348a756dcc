// The JPEG 2000 library adapter's shared pieces: binding the library's
// calls, a frame's start, failure logging, the context's release, the
// RGB to YBR_FULL_422 conversion and the header reader.
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "compression/astra_adapter.h"
#include "compression/codec_adapters.h"
#include "compression/header_query.h"
#include "core/runtime_libraries.h"
#include "dictionary/transfer_syntax.h"
#include "qv3msg.h"

namespace qv::compression::astra {
namespace {

// Written once while the library loads, read afterwards.
Functions gBound;
// A table set by tests takes precedence over the bound one. The release store pairs with the
// acquire load in activeFunctions(), so a reader that sees the pointer also sees the table's
// fields as they were written.
std::atomic<const Functions*> gTestFunctions{nullptr};

// This is the log name for the header reader's failures, including its library calls at sites 60
// to 62, while QVI_AstraQueryHeader logs its summary under its own name.
constexpr const char* kQueryName = "doQueryEncapsulatedData";

}  // namespace

// gBound.create is null until QVI_BindJ2kFunctions has found every symbol, because that function
// writes gBound only after the whole loop succeeds. That null check, together with the loaded
// flag, keeps a half-bound table from being handed out.
const Functions* activeFunctions() {
  if (const Functions* scripted = gTestFunctions.load(std::memory_order_acquire)) return scripted;
  if (!QVI_LibraryLoaded(kJpeg2000Library) || gBound.create == nullptr) return nullptr;
  return &gBound;
}

// This always answers QV_FUNCTION_UNAVAILABLE, so callers can return its result directly.
int libraryUnavailable(const char* logName) {
  QVlog_Function(logName, QV_LOG_ERROR,
                 "ASTRA dynamic library not loaded: COMPRESSION_LIBRARY_TO_USE \"ASTRA\" takes "
                 "effect at QV_Library_Initialization.");
  return QV_FUNCTION_UNAVAILABLE;
}

void setFunctionsForTests(const Functions* functions) {
  gTestFunctions.store(functions, std::memory_order_release);
}

bool isJ2kSyntax(int syntax) {
  return syntax == JPEG_2000_LOSSLESS_ONLY || syntax == JPEG_2000;
}

// The status is kept in lastStatus for later inspection. `site` is a fixed number per call site
// (60 to 62 for the header reader, 90 and 91 for release), so two failures of the same call can be
// told apart in the log.
int callFailed(CodecContext& context, const char* logName, int site, const char* call, int status) {
  context.lastStatus = status;
  QVlog_Function(logName, QV_LOG_ERROR, "(%d) %s call failed. Error: %d.", site, call, status);
  return QV_CALLBACK_CANNOT_COMPLY;
}

int startFrame(int messageId, CodecContext& c, const char* logName) {
  const int status = qv::compression::getImageAttributes(messageId, c.image);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(logName, QV_LOG_ERROR, "Failed to get image attributes.");
    return status;
  }
  // Planar configuration 1 is accepted only for 3 samples of 8 bits allocated. Any other
  // combination is refused before any library call.
  if (c.image.planarConfiguration == 1 &&
      (c.image.samplesPerPixel != 3 || c.image.bitsAllocated != 8)) {
    QVlog_Function(logName, QV_LOG_ERROR,
                   "Message must contain QV_ATT_PLANAR_CONFIGURATION (equal to 1) with 8 bits "
                   "allocated per sample");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const int syntax = c.image.transferSyntax;
  // This range test relies on the transfer syntax constants being numbered so that every supported
  // JPEG and JPEG 2000 syntax lies between JPEG_BASELINE and JPEG_2000.
  if (syntax < JPEG_BASELINE || syntax > JPEG_2000) {
    QVlog_Function(logName, QV_LOG_ERROR, "Transfer syntax unsupported: %s.",
                   QVI_SyntaxDescription(syntax));
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

int enterCall(const char* logName, int messageId, void** context, const CallIo& io, int first,
              int release, const Functions** functions, CodecContext** frame) {
  *frame = nullptr;
  // The output is cleared before any check, so the caller finds a zero length and a null buffer
  // even when this call fails.
  if (io.outputLength != nullptr) *io.outputLength = 0;
  if (io.output != nullptr) *io.output = nullptr;
  *functions = activeFunctions();
  if (*functions == nullptr) return libraryUnavailable(logName);
  auto fail = [logName](const char* text) {
    QVlog_Function(logName, QV_LOG_ERROR, "%s", text);
    return QV_CALLBACK_CANNOT_COMPLY;
  };
  if (context == nullptr) return fail("Compression context address is NULL.");
  // A release call frees the context and nulls the caller's pointer. It answers success without
  // looking at the input arguments.
  if (release) {
    if (*context == nullptr) return fail("Compression context is NULL.");
    QVI_FreeAstraContext(*context);
    *context = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  // A zero length with a null buffer is accepted, since nothing is read from it.
  if (io.inputLength > 0 && io.input == nullptr) return fail("Invalid input data buffer");
  if (first) {
    // Any context left from an earlier frame is freed first; a null one is ignored. If startFrame
    // then fails, the new context stays in *context, where a later release or first call frees it.
    QVI_FreeAstraContext(*context);
    *context = new (std::nothrow) CodecContext;
    if (*context == nullptr) return fail("Failed to allocate memory for compression context.");
    const int status = startFrame(messageId, *static_cast<CodecContext*>(*context), logName);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  // A call that is neither first nor release needs a context made by an earlier first call.
  if (*context == nullptr) return fail("Compression context is NULL.");
  *frame = static_cast<CodecContext*>(*context);
  return QV_NORMAL_COMPLETION;
}

void releaseOutput(const Functions& functions, CodecContext& c, const char* logName) {
  if (c.libraryOutput != nullptr) {
    // The library's buffer is freed through the handle that produced it. A failed free is logged
    // at site 90, but the pointer is cleared anyway, so the buffer is never freed twice.
    const int status = functions.free(c.handle, c.libraryOutput);
    if (status != 0) callFailed(c, logName, 90, "as_j2k_free", status);
    c.libraryOutput = nullptr;
  }
  // Swapping with an empty vector gives back the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(c.ownedOutput);
  c.outputLength = 0;
}

// Matching is exact and case-sensitive. For example "CR" gives 20, while "cr", an unlisted
// modality or null gives 10.
float ratioForModality(const char* modality) {
  static const struct {
    const char* modality;
    float ratio;
  } kRatios[] = {{"US", 8}, {"NM", 9}, {"MR", 15}, {"MG", 15}, {"CR", 20}, {"DR", 20}};
  if (modality != nullptr) {
    for (const auto& row : kRatios) {
      if (std::strcmp(modality, row.modality) == 0) return row.ratio;
    }
  }
  return 10;
}

}  // namespace qv::compression::astra

using namespace qv::compression::astra;

int QVI_BindJ2kFunctions(void* handle) {
  // The names must follow the field order of Functions, because the pointers are copied into it by
  // position. The static_assert checks only the count, not the order.
  static const char* const kNames[] = {"as_j2k_create",
                                       "as_j2k_destroy",
                                       "as_j2k_free",
                                       "as_j2k_set_input_image",
                                       "as_j2k_set_input_image_type",
                                       "as_j2k_set_input_image_raw_ex",
                                       "as_j2k_set_input_image_file_type",
                                       "as_j2k_set_input_raw_channel_bpp",
                                       "as_j2k_get_input_image_info",
                                       "as_j2k_get_input_type",
                                       "as_j2k_get_input_j2k_decoder_status",
                                       "as_j2k_set_output_type",
                                       "as_j2k_set_output_jpg_options",
                                       "as_j2k_set_output_j2k_ratio",
                                       "as_j2k_set_output_j2k_progression_order",
                                       "as_j2k_set_output_j2k_xform",
                                       "as_j2k_set_output_j2k_layers",
                                       "as_j2k_get_output_image",
                                       "as_j2k_get_output_image_type",
                                       "as_j2k_get_output_image_raw_ex",
                                       "as_j2k_get_output_image_file_type",
                                       "as_j2k_set_internal_option"};
  constexpr int kCount = sizeof kNames / sizeof kNames[0];
  static_assert(sizeof(Functions) == kCount * sizeof(void*), "one field per bound call");
  void* bound[kCount] = {};
  for (int i = 0; i < kCount; ++i) {
    // Calling dlerror() first clears any earlier error, so the text read after a failed dlsym
    // belongs to this lookup.
    dlerror();
    bound[i] = dlsym(handle, kNames[i]);
    if (bound[i] == nullptr) {
      const char* text = dlerror();
      QVlog(QV_LOG_ERROR, "Failed to map '%s' call, error %d: %s", kNames[i], 0,
            text != nullptr ? text : "symbol not found");
      // The first missing symbol stops binding and leaves gBound as it was, so activeFunctions()
      // keeps answering null.
      return 0;
    }
  }
  Functions functions;
  std::memcpy(static_cast<void*>(&functions), bound, sizeof functions);
  gBound = functions;
  return 1;
}

void QVI_FreeAstraContext(void* context) {
  auto* c = static_cast<CodecContext*>(context);
  if (c == nullptr) return;
  // When no library is active, only the context object is deleted; its handle and library output
  // are not passed to the library.
  if (const Functions* functions = activeFunctions()) {
    releaseOutput(*functions, *c, "QVI_FreeAstraContext");
    if (c->handle != nullptr) {
      const int status = functions->destroy(c->handle);
      if (status != 0) callFailed(*c, "QVI_FreeAstraContext", 91, "as_j2k_destroy", status);
    }
  }
  delete c;
}

namespace {

// Full-range YCbCr of an RGB pixel, rounded half away from zero.
uint8_t clampRounded(double value) {
  // Rounding is half away from zero before clamping: 2.5 becomes 3, and -2.5 becomes -3 and then
  // clamps to 0. For example, blue of (255, 0, 0) is -43.02 + 128 = 84.98, which rounds to 85.
  const double rounded = value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
  return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}
uint8_t luma(const uint8_t* p) {
  return clampRounded(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
}
uint8_t blue(const uint8_t* p) {
  return clampRounded(-0.1687 * p[0] - 0.3313 * p[1] + 0.5 * p[2] + 128);
}
uint8_t red(const uint8_t* p) {
  return clampRounded(0.5 * p[0] - 0.4187 * p[1] - 0.0813 * p[2] + 128);
}

}  // namespace

void QVI_RgbToYbrFull(uint8_t* data, uint32_t length) {
  // One or two trailing bytes that do not make a whole pixel are left unchanged.
  for (uint32_t at = 0; at + 3 <= length; at += 3) {
    const uint8_t out[3] = {luma(data + at), blue(data + at), red(data + at)};
    std::memcpy(data + at, out, 3);
  }
}

uint32_t QVI_RgbToYbrFull422(uint8_t* data, uint32_t length) {
  const uint32_t groups = length / 6;
  // Each 6-byte group becomes 4 bytes written at or before its own start, so
  // a group is read whole before its result is stored.  Pairs run over the
  // whole frame (with an odd number of columns a pair spans a row end); a
  // frame of an odd pixel count ends in its last pixel's Y and Cb.
  for (uint32_t g = 0; g < groups; ++g) {
    const uint8_t* in = data + g * 6;
    const uint8_t out[4] = {luma(in), luma(in + 3), blue(in), red(in)};
    std::memcpy(data + g * 4, out, 4);
  }
  // Only a remainder of exactly 3, one lone pixel, adds output. For example, 9 bytes give 4 + 2 =
  // 6, 12 bytes give 8, and with 7 bytes the extra byte is dropped and 4 is returned.
  if (length % 6 != 3) return groups * 4;
  const uint8_t* in = data + groups * 6;
  const uint8_t out[2] = {luma(in), blue(in)};
  std::memcpy(data + groups * 4, out, 2);
  return groups * 4 + 2;
}

namespace {

int doQueryEncapsulatedData(const Functions& functions, CodecContext& c, TagObj* node,
                            const uint8_t* data, uint32_t length, int syntax) {
  // The handle is stored in the context, so the caller's QVI_FreeAstraContext destroys it on every
  // return path, including the failures below.
  int status = functions.create(&c.handle);
  if (status != 0) return callFailed(c, kQueryName, 60, "as_j2k_create", status);
  // JPEG 2000 syntaxes are read as a codestream; every other syntax is read as the JPEG
  // interchange format.
  const int type = isJ2kSyntax(syntax) ? qv::asj2k::kTypeJ2k : qv::asj2k::kTypeJpeg;
  status = functions.setInputImageType(c.handle, type, data, length);
  if (status != 0) return callFailed(c, kQueryName, 61, "as_j2k_set_input_image_type", status);
  int columns = 0, rows = 0, bits = 0, channels = 0;
  status = functions.getInputImageInfo(c.handle, &columns, &rows, &bits, &channels);
  if (status != 0) return callFailed(c, kQueryName, 62, "as_j2k_get_input_image_info", status);
  // Negative dimensions reported by the library are turned into 0 before the unsigned conversion.
  if (!qv::compression::attachHeaderInfo(node, static_cast<uint32_t>(columns < 0 ? 0 : columns),
                                         static_cast<uint32_t>(rows < 0 ? 0 : rows))) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Allocation error for JPEGHeaderInfo.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_AstraQueryHeader(MsgObj* object, TagObj* node, const unsigned char* bytes, uint32_t length,
                         int syntax) {
  const Functions* functions = activeFunctions();
  // The library check comes before the parameter check, so a missing library answers
  // QV_FUNCTION_UNAVAILABLE even for null arguments.
  if (functions == nullptr) return libraryUnavailable("QVI_AstraQueryHeader");
  if (object == nullptr || node == nullptr || bytes == nullptr || length == 0) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Invalid parameter");
    return QV_NULL_POINTER_PARAMETER;
  }
  auto* context = new (std::nothrow) CodecContext;
  if (context == nullptr) {
    QVlog_Function(kQueryName, QV_LOG_ERROR, "Allocation failure for Context.");
    return QV_CALLBACK_CANNOT_COMPLY;
  }
  const int status = doQueryEncapsulatedData(*functions, *context, node, bytes, length, syntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("QVI_AstraQueryHeader", QV_LOG_ERROR, "QueryEncapsulatedData failed. Error: %s",
                   QV_Error_Message(status));
  }
  // The context exists only for this query and is freed whether the query succeeded or not.
  QVI_FreeAstraContext(context);
  return status;
}

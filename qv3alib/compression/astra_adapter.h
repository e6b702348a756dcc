// The JPEG 2000 library adapter: what the compressor, the decompressor, the
// header reader and the binding share.  The library (libasj2k.so) is driven
// one whole frame at a time through the calls of asj2k_api.h.
#pragma once

#include <cstdint>
#include <vector>

#include "compression/asj2k_api.h"
#include "compression/image_attributes.h"
#include "objects/records.h"

namespace qv::compression::astra {

// The library's entry points, in the order they are bound.
struct Functions {
  as_j2k_create_fn create = nullptr;
  as_j2k_destroy_fn destroy = nullptr;
  as_j2k_free_fn free = nullptr;
  as_j2k_set_input_image_fn setInputImage = nullptr;
  as_j2k_set_input_image_type_fn setInputImageType = nullptr;
  as_j2k_set_input_image_raw_ex_fn setInputImageRawEx = nullptr;
  as_j2k_set_input_image_file_type_fn setInputImageFileType = nullptr;
  as_j2k_set_input_raw_channel_bpp_fn setInputRawChannelBpp = nullptr;
  as_j2k_get_input_image_info_fn getInputImageInfo = nullptr;
  as_j2k_get_input_type_fn getInputType = nullptr;
  as_j2k_get_input_j2k_decoder_status_fn getInputJ2kDecoderStatus = nullptr;
  as_j2k_set_output_type_fn setOutputType = nullptr;
  as_j2k_set_output_jpg_options_fn setOutputJpgOptions = nullptr;
  as_j2k_set_output_j2k_ratio_fn setOutputJ2kRatio = nullptr;
  as_j2k_set_output_j2k_progression_order_fn setOutputJ2kProgressionOrder = nullptr;
  as_j2k_set_output_j2k_xform_fn setOutputJ2kXform = nullptr;
  as_j2k_set_output_j2k_layers_fn setOutputJ2kLayers = nullptr;
  as_j2k_get_output_image_fn getOutputImage = nullptr;
  as_j2k_get_output_image_type_fn getOutputImageType = nullptr;
  as_j2k_get_output_image_raw_ex_fn getOutputImageRawEx = nullptr;
  as_j2k_get_output_image_file_type_fn getOutputImageFileType = nullptr;
  as_j2k_set_internal_option_fn setInternalOption = nullptr;
};

// The bound entry points, or NULL while the library is not loaded.
const Functions* activeFunctions();
// Logs why a call found no library (it is loaded at start-up only, when
// COMPRESSION_LIBRARY_TO_USE already says "ASTRA"); QV_FUNCTION_UNAVAILABLE.
int libraryUnavailable(const char* logName);
// Tests drive the adapter through a recording library; NULL restores the
// loaded one.
void setFunctionsForTests(const Functions* functions);

// One frame's state, from its first call to its release call.
struct CodecContext {
  void* handle = nullptr;  // the library's, made when a frame is coded
  int32_t lastStatus = 0;
  std::vector<uint8_t> frame;  // the gathered frame, when not used in place
  uint32_t gathered = 0;
  std::vector<uint8_t> input;        // decompressor: the gathered compressed data
  void* libraryOutput = nullptr;     // the library's output buffer, freed with as_j2k_free
  std::vector<uint8_t> ownedOutput;  // the adapter's own output buffer
  uint32_t outputLength = 0;
  bool frameDelivered = false;  // decompressor: the frame went out
  ImageAttributes image;
};

// The frame's first call: the attributes read and checked (planar
// configuration 1 needs 3 samples of 8 bits; JPEG-LS is refused).  1 or the
// failure status, logged under `logName`.
int startFrame(int messageId, CodecContext& context, const char* logName);

// A codec call's input and output arguments.
struct CallIo {
  uint32_t inputLength;
  const void* input;
  uint32_t* outputLength;
  void** output;
};

// What every call of the compressor and the decompressor starts with: the
// output cleared, the library's entry points found (QV_FUNCTION_UNAVAILABLE
// when it is not loaded), the context address checked, a release call done,
// a first call's context made and its frame started.  `*frame` is the
// frame's context when the call goes on (NULL after a release call).  1 or
// a failure status.
int enterCall(const char* logName, int messageId, void** context, const CallIo& io, int first,
              int release, const Functions** functions, CodecContext** frame);

// Logs a failed library call ("(%d) %s call failed. Error: %d.") and keeps
// its status; returns QV_CALLBACK_CANNOT_COMPLY.
int callFailed(CodecContext& context, const char* logName, int site, const char* call, int status);

// True for the JPEG 2000 syntaxes 124 and 125.
bool isJ2kSyntax(int syntax);

// Frees the library's output buffer (if any) and empties the owned one.
void releaseOutput(const Functions& functions, CodecContext& context, const char* logName);

// The compression ratio of a lossy JPEG 2000 frame for a Modality.
float ratioForModality(const char* modality);

// Compresses a YBR_FULL_422 frame through the library's files; the
// compressed frame ends up in the context's owned output.  1 or a status.
int compressYbrFull422(const Functions& functions, int messageId, CodecContext& context,
                       const uint8_t* frame);

// Tests: the detour counter's next value is `value` + 1 (wrapping).
void setDetourCounterForTests(int value);
int detourCounterForTests();

// Releases the detour's registered application (library release).
void releaseDetourApplication();

}  // namespace qv::compression::astra

// Frees an adapter context: owned buffers, the library's output buffer and
// handle.
void QVI_FreeAstraContext(void* context);
// Turns `length` bytes of RGB pixel pairs in place into Y0 Y1 Cb Cr groups
// (a last lone pixel into its Y and Cb); the new length (two thirds).
uint32_t QVI_RgbToYbrFull422(uint8_t* data, uint32_t length);
// Turns `length` bytes of RGB pixels in place into Y Cb Cr, pixel by pixel.
void QVI_RgbToYbrFull(uint8_t* data, uint32_t length);

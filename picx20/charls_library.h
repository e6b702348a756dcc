// CharLS, loaded the first time a JPEG-LS request needs it rather than with
// the codec dispatcher: its load-time set-up (tables built by static
// constructors) is a large part of an application's start-up, and most
// applications never meet JPEG-LS.
#pragma once

#include <charls/charls.h>

namespace picx {

// The CharLS functions the JPEG-LS codec calls.
struct CharlsFunctions {
  decltype(&charls_jpegls_encoder_create) encoderCreate;
  decltype(&charls_jpegls_encoder_destroy) encoderDestroy;
  decltype(&charls_jpegls_encoder_set_frame_info) encoderSetFrameInfo;
  decltype(&charls_jpegls_encoder_set_near_lossless) encoderSetNearLossless;
  decltype(&charls_jpegls_encoder_set_interleave_mode) encoderSetInterleaveMode;
  decltype(&charls_jpegls_encoder_get_estimated_destination_size) encoderEstimatedSize;
  decltype(&charls_jpegls_encoder_set_destination_buffer) encoderSetDestination;
  decltype(&charls_jpegls_encoder_encode_from_buffer) encoderEncode;
  decltype(&charls_jpegls_encoder_get_bytes_written) encoderBytesWritten;
  decltype(&charls_jpegls_decoder_create) decoderCreate;
  decltype(&charls_jpegls_decoder_destroy) decoderDestroy;
  decltype(&charls_jpegls_decoder_set_source_buffer) decoderSetSource;
  decltype(&charls_jpegls_decoder_read_header) decoderReadHeader;
  decltype(&charls_jpegls_decoder_get_frame_info) decoderFrameInfo;
  decltype(&charls_jpegls_decoder_get_interleave_mode) decoderInterleaveMode;
  decltype(&charls_jpegls_decoder_decode_to_buffer) decoderDecode;
};

// CharLS's functions, loaded on the first call from any thread; nullptr when
// the library cannot be loaded or lacks one of them (every call then
// answers nullptr, and the JPEG-LS request fails).  Once loaded the library
// stays for the life of the process.
const CharlsFunctions* charlsFunctions();

}  // namespace picx

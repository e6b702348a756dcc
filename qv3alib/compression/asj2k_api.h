// The JPEG 2000 library's entry points and codes, shared by the adapter in
// the library and by libasj2k.so, our own build of that library.
//
// Every call answers 0 on success or one of the error numbers below.  A
// handle keeps one image's state from as_j2k_create to as_j2k_destroy; calls
// on one handle are serialised by the handle, so different handles may be
// used on different threads at once.  Buffers a call hands back belong to the
// handle until as_j2k_free (or as_j2k_destroy) releases them.
#pragma once

#include <cstdint>

namespace qv::asj2k {

// Image types.
inline constexpr int kTypeRaw = 64;            // samples in memory
inline constexpr int kTypeDicomFile = 68;      // explicit VR little endian Part 10 file, native
inline constexpr int kTypeJpeg = 71;           // JPEG interchange format
inline constexpr int kTypeJ2k = 72;            // JPEG 2000 codestream
inline constexpr int kTypeDicomJpegFile = 89;  // Part 10 file in JPEG baseline, one fragment

// Error numbers.
inline constexpr int kOk = 0;
inline constexpr int kErrorHandle = 1;     // no handle
inline constexpr int kErrorParameter = 2;  // a value out of range, a NULL address
inline constexpr int kErrorNoInput = 3;    // nothing to code yet
inline constexpr int kErrorDecode = 4;     // the input cannot be decoded
inline constexpr int kErrorEncode = 5;     // the codec refused the image
inline constexpr int kErrorMemory = 6;
inline constexpr int kErrorFile = 7;         // a file could not be read or written
inline constexpr int kErrorUnsupported = 8;  // a type or option this library does not do

// Internal options (as_j2k_set_internal_option).
inline constexpr int kOptionWideSamples = 1;  // samples of 13 bits or more
inline constexpr int kOptionJ2kDecoding = 4;  // decoder settings for JPEG 2000

// Decoder status (as_j2k_get_input_j2k_decoder_status).
inline constexpr int kDecoderFull = 0;
inline constexpr int kDecoderPartial = 1;

}  // namespace qv::asj2k

extern "C" {
typedef int (*as_j2k_create_fn)(void** handle);
typedef int (*as_j2k_destroy_fn)(void* handle);
typedef int (*as_j2k_free_fn)(void* handle, void* buffer);
// Compressed input of a type found from its first bytes.
typedef int (*as_j2k_set_input_image_fn)(void* handle, const void* data, uint32_t length);
typedef int (*as_j2k_set_input_image_type_fn)(void* handle, int type, const void* data,
                                              uint32_t length);
// Raw input: `channelBits` and `storedBits` are totals over the channels;
// `interleaved` 1 for pixel-by-pixel samples, 0 for one plane per channel.
typedef int (*as_j2k_set_input_image_raw_ex_fn)(void* handle, const void* data, int rows,
                                                int columns, int channels, int channelBits,
                                                int storedBits, int interleaved);
typedef int (*as_j2k_set_input_image_file_type_fn)(void* handle, const char* path, int type);
// A negative count of bits marks the channel's samples as signed.
typedef int (*as_j2k_set_input_raw_channel_bpp_fn)(void* handle, int channel, int bits);
typedef int (*as_j2k_get_input_image_info_fn)(void* handle, int* columns, int* rows,
                                              int* bitsPerSample, int* channels);
typedef int (*as_j2k_get_input_type_fn)(void* handle, int* type);
typedef int (*as_j2k_get_input_j2k_decoder_status_fn)(void* handle, int* status);
typedef int (*as_j2k_set_output_type_fn)(void* handle, int type);
// JPEG quality 1 to 100, or -1 for lossless (process 14).
typedef int (*as_j2k_set_output_jpg_options_fn)(void* handle, int quality);
typedef int (*as_j2k_set_output_j2k_ratio_fn)(void* handle, float ratio);
typedef int (*as_j2k_set_output_j2k_progression_order_fn)(void* handle, int order);
// Transform 1: reversible 5/3; 0: irreversible 9/7.  Levels -1: by image size.
typedef int (*as_j2k_set_output_j2k_xform_fn)(void* handle, int transform, int levels);
typedef int (*as_j2k_set_output_j2k_layers_fn)(void* handle, int layers);
typedef int (*as_j2k_get_output_image_fn)(void* handle, void** data, uint32_t* length);
typedef int (*as_j2k_get_output_image_type_fn)(void* handle, int type, void** data,
                                               uint32_t* length);
// Raw output of the compressed input: `channelBits` is the total asked over
// the channels, `interleaved` as for the raw input.
typedef int (*as_j2k_get_output_image_raw_ex_fn)(void* handle, void** data, uint32_t* length,
                                                 int* rows, int* columns, int* channels,
                                                 int* bitsPerSample, int channelBits,
                                                 int interleaved);
typedef int (*as_j2k_get_output_image_file_type_fn)(void* handle, const char* path, int type);
typedef int (*as_j2k_set_internal_option_fn)(void* handle, int option, int value);
}

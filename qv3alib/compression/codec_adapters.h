// The two adapters behind the standard codec entry points: the codec
// dispatcher's and the JPEG 2000 library's.  Each answers
// QV_FUNCTION_UNAVAILABLE while its library is not loaded.
#pragma once

#include <cstdint>

#include "objects/records.h"

int QVI_PicturaCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release);
int QVI_PicturaDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                            uint32_t* outputLength, void** output, int first, int last,
                            int release);
int QVI_AstraCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                        uint32_t* outputLength, void** output, int first, int last, int release);
int QVI_AstraDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release);

// The adapters' header readers of the header query: each reads the image
// size from the gathered start of a frame and attaches a JPEGHeaderInfo.
int QVI_PicturaQueryHeader(MsgObj* object, TagObj* node, const unsigned char* bytes,
                           uint32_t length, int syntax);
int QVI_AstraQueryHeader(MsgObj* object, TagObj* node, const unsigned char* bytes, uint32_t length,
                         int syntax);

// The NEAR parameter (largest error of a sample) of the standard
// compressor's JPEG-LS near-lossless codestreams.
constexpr uint32_t kJpegLsNearLosslessError = 10;

// True when COMPRESSION_LIBRARY_TO_USE is exactly "ASTRA" (the JPEG 2000
// library), else the codec dispatcher is the library in use.
bool QVI_Jpeg2000LibrarySelected();

// The two adapters behind the standard codec entry points: the codec
// dispatcher's and the JPEG 2000 library's.  Each answers
// QV_FUNCTION_UNAVAILABLE while its library is not loaded.
#pragma once

#include <cstdint>

int QVI_PicturaCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release);
int QVI_PicturaDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                            uint32_t* outputLength, void** output, int first, int last,
                            int release);
int QVI_AstraCompressor(int messageId, void** context, uint32_t inputLength, void* input,
                        uint32_t* outputLength, void** output, int first, int last, int release);
int QVI_AstraDecompressor(int messageId, void** context, uint32_t inputLength, void* input,
                          uint32_t* outputLength, void** output, int first, int last, int release);

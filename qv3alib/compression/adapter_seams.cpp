// The codec-dispatcher and JPEG 2000 adapters arrive with their own code;
// until then both answer as they do when their library is not loaded.
#include "compression/codec_adapters.h"
#include "qv3msg.h"

int QVI_PicturaCompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_PicturaDecompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_AstraCompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_AstraDecompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_PicturaQueryHeader(MsgObj*, TagObj*, const unsigned char*, uint32_t, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_AstraQueryHeader(MsgObj*, TagObj*, const unsigned char*, uint32_t, int) {
  return QV_FUNCTION_UNAVAILABLE;
}

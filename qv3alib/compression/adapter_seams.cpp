// The JPEG 2000 adapter arrives with its own code; until then it answers as
// it does when its library is not loaded.
#include "compression/codec_adapters.h"
#include "qv3msg.h"

int QVI_AstraCompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_AstraDecompressor(int, void**, uint32_t, void*, uint32_t*, void**, int, int, int) {
  return QV_FUNCTION_UNAVAILABLE;
}
int QVI_AstraQueryHeader(MsgObj*, TagObj*, const unsigned char*, uint32_t, int) {
  return QV_FUNCTION_UNAVAILABLE;
}

// JPEG over the IJG build for 16-bit samples.
#include <cstdio>

extern "C" {
#include "jpeglib.h"
}
#include "codec.h"
#include "ijg_builds.h"

#define QV_IJG_NS ijg16
#define QV_IJG_LOSSLESS 1
#define QV_IJG_RAW_DATA 0
#include "ijg_codec.inc"

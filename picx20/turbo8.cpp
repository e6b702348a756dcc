// 8-bit lossy JPEG over libjpeg-turbo.
#include <cstdio>

#include <jpeglib.h>
#include "codec.h"
#include "ijg_builds.h"

#define QV_IJG_NS turbo8
#define QV_IJG_LOSSLESS 0
#define QV_IJG_RAW_DATA 1
#include "ijg_codec.inc"

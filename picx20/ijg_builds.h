// The JPEG builds behind jpeg_codec.cpp, one namespace each.
#pragma once

#include "codec.h"

// Declares one build's encode and decode in picx::ns, all with the same signatures, so
// jpeg_codec.cpp can pick a build by precision and process alone.
#define QV_DECLARE_IJG_BUILD(ns)                                                           \
  namespace picx::ns {                                                                     \
  int encode(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,    \
             std::vector<uint8_t>& out);                                                   \
  DecodeResult decode(const uint8_t* data, std::size_t size, const DecodeRequest& request, \
                      FrameOut& out);                                                      \
  }

// The macro is undefined after these four so it does not reach files that include this header.
QV_DECLARE_IJG_BUILD(turbo8)
QV_DECLARE_IJG_BUILD(ijg8)
QV_DECLARE_IJG_BUILD(ijg12)
QV_DECLARE_IJG_BUILD(ijg16)

#undef QV_DECLARE_IJG_BUILD

// The codecs that need outside libraries at load (JPEG on libjpeg-turbo and
// the IJG builds GDCM ships, JPEG 2000 on OpenJPEG) are in a module of their
// own, libpicx20_backends.so, which the first request that needs one loads:
// loading those five libraries with the dispatcher, at every start-up of the
// toolkit, cost more page faults than all the rest of the dispatcher.  The
// codestream scanner and the JPEG-LS codec (CharLS is itself loaded on first
// use) stay in the dispatcher.
#pragma once

#include "codec.h"

namespace picx {

// What the module offers.  No exception leaves it: a failure is a status.
struct BackEnds {
  int (*encodeJpeg)(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
                    std::vector<uint8_t>& out);
  DecodeResult (*decodeJpeg)(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                             FrameOut& out);
  int (*encodeJ2k)(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
                   std::vector<uint8_t>& out);
  DecodeResult (*decodeJ2k)(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                            FrameOut& out);
};

// The module's file, looked for beside the dispatcher, then along the
// loader's search path; and the function that hands out its table.
inline constexpr const char* kBackEndsFile = "libpicx20_backends.so";
inline constexpr const char* kBackEndsEntry = "picxBackEnds";

// The back ends, loaded on the first call from any thread; nullptr when the
// module cannot be loaded (every call then answers nullptr, and the JPEG and
// JPEG 2000 requests fail with kStatusUnexpected).  Once loaded the module
// stays for the life of the process.
const BackEnds* backEnds();

}  // namespace picx

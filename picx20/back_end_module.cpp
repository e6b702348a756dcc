// libpicx20_backends.so: the JPEG and JPEG 2000 codecs behind the
// dispatcher, handed out as one table.  Each call turns what it throws into
// a status, so that no exception crosses into the dispatcher.
#include <new>

#include "back_ends.h"

namespace {

using namespace picx;

template <int (*Encode)(const Layout&, const uint8_t*, const EncodeOptions&, std::vector<uint8_t>&)>
int guardedEncode(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
                  std::vector<uint8_t>& out) {
  try {
    return Encode(layout, pixels, options, out);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  } catch (...) {
    return kStatusUnexpected;
  }
}

template <DecodeResult (*Decode)(const uint8_t*, std::size_t, const DecodeRequest&, FrameOut&)>
DecodeResult guardedDecode(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                           FrameOut& out) {
  DecodeResult failed;
  try {
    return Decode(data, size, request, out);
  } catch (const std::bad_alloc&) {
    failed.status = kStatusNoMemory;
  } catch (...) {
    failed.status = kStatusUnexpected;
  }
  return failed;
}

constexpr BackEnds kBackEnds{
    guardedEncode<encodeJpeg>,
    guardedDecode<static_cast<DecodeResult (*)(const uint8_t*, std::size_t, const DecodeRequest&,
                                               FrameOut&)>(decodeJpeg)>,
    guardedEncode<encodeJ2k>,
    guardedDecode<static_cast<DecodeResult (*)(const uint8_t*, std::size_t, const DecodeRequest&,
                                               FrameOut&)>(decodeJ2k)>,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const picx::BackEnds* picxBackEnds() {
  return &kBackEnds;
}

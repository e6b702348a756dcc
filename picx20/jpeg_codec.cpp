// JPEG: the build is picked by precision and process.  8-bit lossy goes to
// libjpeg-turbo; lossless and 12-bit go to the IJG builds for 8, 12 and 16
// bits, so a 16-bit codestream never reaches the 8- or 12-bit build.
#include "ijg_builds.h"

namespace picx {

int encodeJpeg(const Layout& layout, const uint8_t* pixels, const EncodeOptions& options,
               std::vector<uint8_t>& out) {
  if (layout.precision < 2 || layout.precision > 16) return kStatusBadParameters;
  if (!options.lossless) {
    if (layout.precision <= 8) return turbo8::encode(layout, pixels, options, out);
    if (layout.precision <= 12) return ijg12::encode(layout, pixels, options, out);
    return kStatusNotBaseline;
  }
  if (layout.precision <= 8) return ijg8::encode(layout, pixels, options, out);
  if (layout.precision <= 12) return ijg12::encode(layout, pixels, options, out);
  return ijg16::encode(layout, pixels, options, out);
}

DecodeResult decodeJpeg(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                        std::vector<uint8_t>& out) {
  VectorOut frame(out);
  return decodeJpeg(data, size, request, frame);
}

DecodeResult decodeJpeg(const uint8_t* data, std::size_t size, const DecodeRequest& request,
                        FrameOut& out) {
  StreamInfo info;
  DecodeResult result;
  if (!readStreamInfo(Family::kJpeg, data, size, info)) {
    result.outcome = request.complete ? Outcome::kFailed : Outcome::kNeedMore;
    result.status = request.complete ? kStatusBadMarker : kStatusOk;
    return result;
  }
  if (info.precision < 2 || info.precision > 16) {
    result.status = kStatusBadData;
    return result;
  }
  // A frame other than the one expected is refused before a build sizes
  // anything by it (each build checks its own header reading again).
  if (!isExpectedFrame(request, static_cast<uint64_t>(info.width),
                       static_cast<uint64_t>(info.height))) {
    result.status = kStatusBadParameters;
    return result;
  }
  if (info.precision <= 8) {
    return info.lossless ? ijg8::decode(data, size, request, out)
                         : turbo8::decode(data, size, request, out);
  }
  if (info.precision <= 12) return ijg12::decode(data, size, request, out);
  return ijg16::decode(data, size, request, out);
}

}  // namespace picx

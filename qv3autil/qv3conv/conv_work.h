// The works of qv3conv: the five conversions, the tag changes and the
// extraction of pixel data.  Each prints its failure and returns false.
#pragma once

#include "conv_options.h"
#include "qv3msg.h"

namespace qv::qv3conv {

bool ConvertMediaToMedia(int applicationId, const ConvOptions& options);
bool ConvertStreamToMedia(const ConvOptions& options);
bool ConvertMediaToStream(int applicationId, const ConvOptions& options);
bool ConvertStreamToStream(const ConvOptions& options);
bool ConvertMediaToXml(int applicationId, const ConvOptions& options);
bool ExtractPixelData(int applicationId, const ConvOptions& options);

// Sets each "-tag" value on the object, in command-line order.
bool ApplyTagChanges(int objectId, const std::vector<TagChange>& changes);

// Whether the pixel data of an object read in `syntax` is native: the four
// native syntaxes, and the deflated one, whose data set is inflated as it
// is read.
inline bool HoldsNativePixelData(int syntax) {
  return syntax >= IMPLICIT_LITTLE_ENDIAN && syntax <= DEFLATED_EXPLICIT_LITTLE_ENDIAN;
}

// Opens the raw stream at `path` and reads it into the new message *id.
bool ReadStreamInput(const ConvOptions& options, int* id);

}  // namespace qv::qv3conv

// The image attributes a codec needs for one frame, read from the object,
// checked against the rules of its compressed transfer syntax and, where
// the rules allow, corrected; with the size of one native frame.
#pragma once

#include <cstdint>

namespace qv::compression {

struct ImageAttributes {
  int transferSyntax = 0;
  int pixelDataVR = 0;
  char photometric[20] = {};
  int bitsStored = 0;
  int bitsAllocated = 0;
  int rows = 0;
  int columns = 0;
  int pixelRepresentation = 0;
  int samplesPerPixel = 0;
  int planarConfiguration = 0;
  uint32_t frameSize = 0;
};

// 1 when the image can be handled.  Otherwise the status of a failed read,
// QV_REQUIRED_VALUE_MISSING for a missing attribute, QV_VALUE_NOT_ALLOWED
// for a refused value (also sizes of 0 and frames above 0xFFFFFFFE bytes),
// QV_INVALID_MESSAGE_ID or QV_REQUIRED_ATTRIBUTE_MISSING for the header
// correction.  Each failure and each tolerated fault is logged under the
// name "getImageAttributes".  Fields filled before a failure keep their
// values.
int getImageAttributes(int messageId, ImageAttributes& out);

}  // namespace qv::compression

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
  // Set by decodeOddYbrFull422AsYbrFull: the codestream holds YBR_FULL_422
  // and its frame is delivered as YBR_FULL.
  bool ybrFullFromOdd422 = false;
};

// 1 when the image can be handled.  Otherwise the status of a failed read,
// QV_REQUIRED_VALUE_MISSING for a missing attribute, QV_VALUE_NOT_ALLOWED
// for a refused value (also sizes of 0 and frames above 0xFFFFFFFE bytes),
// QV_INVALID_MESSAGE_ID or QV_REQUIRED_ATTRIBUTE_MISSING for the header
// correction.  Each failure and each tolerated fault is logged under the
// name "getImageAttributes".  Fields filled before a failure keep their
// values.
int getImageAttributes(int messageId, ImageAttributes& out);

// A YBR_FULL_422 frame of an odd number of columns cannot be delivered as
// YBR_FULL_422: its pairs of pixels would run across row ends, and the
// first pixel of every other row would carry the chroma of the row above.
// Decompressed, such a frame is YBR_FULL, three samples to a pixel, each
// pixel with its own chroma (the duplicate is labelled so).  When that
// applies, sets the photometric interpretation, the frame size and
// `ybrFullFromOdd422`; frames of even width are unchanged.  1, or
// QV_VALUE_NOT_ALLOWED (logged) when the frame would pass the codecs' limit.
int decodeOddYbrFull422AsYbrFull(ImageAttributes& image);

}  // namespace qv::compression

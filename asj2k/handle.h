// One image's state inside libasj2k.so: the input (raw samples, a
// compressed stream or a native Part 10 file), the output settings and the
// buffers handed out and not yet freed.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "codec.h"

namespace asj2k {

struct RawInput {
  const uint8_t* data = nullptr;  // the caller's, valid until the output is made
  int rows = 0;
  int columns = 0;
  int channels = 0;
  int channelBits = 0;  // total over the channels
  int storedBits = 0;   // total over the channels
  bool interleaved = true;
  bool isSigned = false;
};

struct Handle {
  std::mutex lock;
  int inputType = 0;  // 0 until an input is set
  RawInput raw;
  const uint8_t* compressed = nullptr;  // the caller's, valid until the output is made
  std::size_t compressedLength = 0;
  std::vector<uint8_t> fileFrame;    // the frame of a native Part 10 input file
  std::vector<uint8_t> fileDataSet;  // its data set without the pixel data
  int outputType = 0;
  int jpegQuality = 90;  // -1: lossless
  float j2kRatio = 0;
  int j2kTransform = 1;
  int j2kLevels = -1;
  int j2kProgression = 0;
  int j2kLayers = 1;
  int decoderStatus = 0;  // 0: the last JPEG 2000 decode was full
  std::list<std::vector<uint8_t>> handedOut;

  // Keeps `bytes` until freed and hands out its address.
  void handOut(std::vector<uint8_t>&& bytes, void** data, uint32_t* length);
};

// The frame and its data set (without the pixel data) of a Part 10 file in
// explicit VR little endian: YBR_FULL_422, 8 bits, 3 samples, even columns.
// 0 or an error number.
int readNativeFile(const std::string& path, std::vector<uint8_t>& dataSet,
                   std::vector<uint8_t>& frame, int& rows, int& columns);
// Writes `dataSet` and `codestream` as a Part 10 file in JPEG baseline with
// the codestream as the one fragment of its pixel data; the file must not
// exist yet.  0 or an error number.
int writeJpegFile(const std::string& path, const std::vector<uint8_t>& dataSet,
                  const std::vector<uint8_t>& codestream);

}  // namespace asj2k

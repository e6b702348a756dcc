// A compressed frame gathered from a codec that hands its output out in
// parts, so that the frame goes into the value as one fragment: the
// duplication wrapper and the pixel data setters share it.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "qv3msg.h"

namespace qv::objects {

class GatheredFrame {
 public:
  // Adds a part (none when empty); QV_SYSTEM_ERROR when memory fails.
  int add(const void* data, uint32_t length) {
    if (length == 0 || data == nullptr) return QV_NORMAL_COMPLETION;
    const auto* bytes = static_cast<const unsigned char*>(data);
    try {
      bytes_.insert(bytes_.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      return QV_SYSTEM_ERROR;
    }
    return QV_NORMAL_COMPLETION;
  }
  // The frame complete: padded to an even length with a zero byte;
  // QV_VALUE_TOO_LARGE past what an item length holds.
  int finish() {
    try {
      if (bytes_.size() % 2 != 0) bytes_.push_back(0);
    } catch (const std::bad_alloc&) {
      return QV_SYSTEM_ERROR;
    }
    return bytes_.size() > 0xFFFFFFFEu ? QV_VALUE_TOO_LARGE : QV_NORMAL_COMPLETION;
  }
  bool empty() const { return bytes_.empty(); }
  const unsigned char* data() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Ready for the next frame (the memory is kept).
  void clear() { bytes_.clear(); }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace qv::objects

// Keeps user-identity secrets out of captured traffic.
//
// The bytes of one direction of a connection pass through an IdentityMask
// before they are captured.  It follows the PDU boundaries; the body of an
// A-ASSOCIATE-RQ or -AC is held back until it is complete, and then handed on
// with the field bytes of its user-identity sub-items (58H, 59H) replaced by
// '*'.  Everything else passes unchanged and uncopied, in the blocks it came
// in.  An association PDU too long to hold, a body that cannot be walked, or
// one cut off by the end of the connection, goes out as '*' from the point
// that cannot be vouched for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::network {

using CaptureEmit = void (*)(void* context, const uint8_t* data, std::size_t length);

class IdentityMask {
 public:
  // The longest association PDU body held back; a longer one is hidden.
  static constexpr uint32_t kMaxHeldBody = 1u << 20;

  // Takes the next bytes of the direction and hands on what may be captured.
  void feed(const uint8_t* data, std::size_t length, CaptureEmit emit, void* context);
  // At the end of the connection: what is still held, hidden.
  void finish(CaptureEmit emit, void* context);

 private:
  enum class Phase { Head, Pass, Hold, Hide };
  void headComplete();

  Phase phase_ = Phase::Head;
  uint8_t head_[6] = {};
  std::size_t headBytes_ = 0;
  uint64_t bodyLeft_ = 0;
  std::vector<uint8_t> held_;
};

// Replaces the user-identity field bytes in the body (after the 6-byte head)
// of an A-ASSOCIATE-RQ or -AC.
void hideIdentityFields(uint8_t* body, std::size_t length);

}  // namespace qv::network

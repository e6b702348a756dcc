// Following PDU boundaries in captured bytes and hiding user-identity fields.
#include "network/capture_mask.h"

#include <algorithm>
#include <cstring>

namespace qv::network {

namespace {

// The PDU types whose bodies are held and walked; every other type passes unchanged.
constexpr uint8_t kAssociateRequest = 0x01;
constexpr uint8_t kAssociateAccept = 0x02;
// 50H is looked for only among top-level items, and 58H and 59H only among its sub-items.
constexpr uint8_t kUserInformation = 0x50;
constexpr uint8_t kIdentityRequest = 0x58;
constexpr uint8_t kIdentityResponse = 0x59;
// Protocol version, reserved, called and calling titles, reserved.
constexpr std::size_t kAssociateFixedFields = 68;

// Reads a big-endian 16-bit length, as items and PDU heads carry them.
uint16_t big16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

void hide(uint8_t* at, std::size_t length) {
  std::memset(at, '*', length);
}

// Emits in pieces of at most 4096 bytes from one shared buffer of '*'. For example, 10000 bytes go
// out as 4096, 4096 and 1808.
void emitHidden(uint64_t length, CaptureEmit emit, void* context) {
  static const std::vector<uint8_t> stars(4096, '*');
  while (length > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(length, stars.size()));
    emit(context, stars.data(), piece);
    length -= piece;
  }
}

// The value of a 58H sub-item: type, response wanted, primary field with
// its length, secondary field with its length.
void hideIdentityRequest(uint8_t* value, std::size_t length) {
  // The first four bytes (type, response wanted, primary length) stay visible; the fields after
  // them are hidden.
  if (length < 4) {
    hide(value, length);
    return;
  }
  const std::size_t primary = big16(value + 2);
  // A primary length that runs past the value hides everything after the four fixed bytes.
  if (4 + primary > length) {
    hide(value + 4, length - 4);
    return;
  }
  hide(value + 4, primary);
  const std::size_t secondaryAt = 4 + primary;
  // If the secondary length is cut off, its partial bytes are hidden. For example, with length 10
  // and primary 3, bytes 4 to 6 are hidden, the secondary length sits at 7 and 8, and byte 9 is
  // hidden.
  if (secondaryAt + 2 > length) {
    hide(value + secondaryAt, length - secondaryAt);
    return;
  }
  hide(value + secondaryAt + 2, length - secondaryAt - 2);  // the field and anything after it
}

// The value of a 59H sub-item: the server response with its length.
void hideIdentityResponse(uint8_t* value, std::size_t length) {
  if (length < 2) {
    hide(value, length);
    return;
  }
  hide(value + 2, length - 2);
}

// Walks items (type, reserved, 16-bit length, value) from `at`; a walk that
// runs past the end hides the rest.  Inside user information the identity
// sub-items are hidden.
void hideInItems(uint8_t* items, std::size_t length, bool subItems) {
  std::size_t at = 0;
  while (at < length) {
    // Fewer than four bytes left cannot form an item header, so they are hidden.
    if (at + 4 > length) {
      hide(items + at, length - at);
      return;
    }
    const uint8_t type = items[at];
    const std::size_t valueLength = big16(items + at + 2);
    uint8_t* value = items + at + 4;
    // A value longer than what is left is hidden up to the end, and the walk stops.
    if (at + 4 + valueLength > length) {
      hide(value, length - at - 4);
      return;
    }
    if (!subItems && type == kUserInformation) {
      hideInItems(value, valueLength, true);
    } else if (subItems && type == kIdentityRequest) {
      hideIdentityRequest(value, valueLength);
    } else if (subItems && type == kIdentityResponse) {
      hideIdentityResponse(value, valueLength);
    }
    // Items of any other type are skipped whole and left visible.
    at += 4 + valueLength;
  }
}

}  // namespace

void hideIdentityFields(uint8_t* body, std::size_t length) {
  // A body of only the fixed fields, or a shorter one, has no items to hide.
  if (length <= kAssociateFixedFields) return;
  hideInItems(body + kAssociateFixedFields, length - kAssociateFixedFields, false);
}

// The head holds the type, a reserved byte and a big-endian 32-bit body length. For example, bytes
// 00 00 01 02 give a body of 258.
void IdentityMask::headComplete() {
  bodyLeft_ = static_cast<uint64_t>(head_[2]) << 24 | static_cast<uint64_t>(head_[3]) << 16 |
              static_cast<uint64_t>(head_[4]) << 8 | head_[5];
  headBytes_ = 0;
  // An empty body goes straight back to reading heads, so no phase is entered that would move no
  // bytes.
  if (bodyLeft_ == 0) {
    phase_ = Phase::Head;
  } else if (head_[0] != kAssociateRequest && head_[0] != kAssociateAccept) {
    phase_ = Phase::Pass;
  } else if (bodyLeft_ > kMaxHeldBody) {
    phase_ = Phase::Hide;
  } else {
    phase_ = Phase::Hold;
    held_.clear();
    // The whole body is reserved at once; kMaxHeldBody caps this at 1 MiB.
    held_.reserve(static_cast<std::size_t>(bodyLeft_));
  }
}

void IdentityMask::feed(const uint8_t* data, std::size_t length, CaptureEmit emit, void* context) {
  std::size_t at = 0;
  std::size_t runStart = 0;  // bytes passed unchanged since here
  // Head and Pass bytes are never copied. They build up as one run from runStart and go out in a
  // single emit, so the head of every PDU leaves as it came.
  auto endRun = [&] {
    if (at > runStart) emit(context, data + runStart, at - runStart);
  };
  while (at < length) {
    switch (phase_) {
      case Phase::Head: {
        // A head may arrive split across several feed calls; headBytes_ keeps the count between
        // them.
        const std::size_t take = std::min(length - at, sizeof head_ - headBytes_);
        std::memcpy(head_ + headBytes_, data + at, take);
        headBytes_ += take;
        at += take;
        if (headBytes_ == sizeof head_) headComplete();
        break;
      }
      case Phase::Pass: {
        const auto take = static_cast<std::size_t>(std::min<uint64_t>(length - at, bodyLeft_));
        at += take;
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) phase_ = Phase::Head;
        break;
      }
      case Phase::Hold:
      case Phase::Hide: {
        // The unchanged run is flushed first so that output keeps the input order.
        endRun();
        const auto take = static_cast<std::size_t>(std::min<uint64_t>(length - at, bodyLeft_));
        if (phase_ == Phase::Hide) {
          emitHidden(take, emit, context);
        } else {
          held_.insert(held_.end(), data + at, data + at + take);
        }
        at += take;
        runStart = at;
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) {
          if (phase_ == Phase::Hold) {
            // Only a complete body is walked, so item lengths are read against the full PDU.
            hideIdentityFields(held_.data(), held_.size());
            emit(context, held_.data(), held_.size());
            held_.clear();
            held_.shrink_to_fit();
          }
          phase_ = Phase::Head;
        }
        break;
      }
    }
  }
  endRun();
}

void IdentityMask::finish(CaptureEmit emit, void* context) {
  // A body cut off before completion goes out all '*', since its items cannot be walked. Its head
  // has already been emitted.
  if (phase_ == Phase::Hold && !held_.empty()) emitHidden(held_.size(), emit, context);
  held_.clear();
  held_.shrink_to_fit();
  phase_ = Phase::Head;
  headBytes_ = 0;
}

}  // namespace qv::network

#include "conversions/blocked_text.h"

#include <algorithm>

namespace qv::conversions {

bool BlockedText::nextBlock() {
  if (left_ == 0) return false;
  std::string_view block;
  int status = 1;
  if (!blocks_.next(&block, &status)) {
    status_ = status;
    left_ = 0;
    return false;
  }
  blockStart_ += block_.size();
  block_ = block.substr(0, std::min(block.size(), left_));
  left_ -= block_.size();
  return true;
}

std::size_t BlockedText::find(char c, std::size_t from, std::size_t keep) {
  // The carry is given up once what must be kept lies in the block.
  if (carrying_ && keep >= blockStart_) carrying_ = false;
  while (true) {
    const std::size_t blockEnd = blockStart_ + block_.size();
    if (carrying_) {
      // The carry ends inside the block or at its end: search what it has
      // not taken yet, and take up to the match.
      const std::size_t carryEnd = carryStart_ + carry_.size();
      if (from < carryEnd) {
        const std::size_t at = carry_.find(c, from - carryStart_);
        if (at != std::string::npos) return carryStart_ + at;
      }
      const std::size_t taken = carryEnd - blockStart_;
      const std::size_t at = block_.find(c, std::max(from, carryEnd) - blockStart_);
      if (at != npos) {
        carry_.append(block_.substr(taken, at + 1 - taken));
        return blockStart_ + at;
      }
      carry_.append(block_.substr(taken));
    } else {
      if (from < blockEnd) {
        const std::size_t at = block_.find(c, std::max(from, blockStart_) - blockStart_);
        if (at != npos) return blockStart_ + at;
      }
      if (keep < blockEnd) {
        carry_.assign(block_.substr(std::max(keep, blockStart_) - blockStart_));
        carryStart_ = std::max(keep, blockStart_);
        carrying_ = true;
      }
    }
    if (!nextBlock()) return npos;
  }
}

std::string_view BlockedText::span(std::size_t begin, std::size_t end) const {
  if (carrying_ && begin >= carryStart_ && begin < blockStart_) {
    return std::string_view(carry_).substr(begin - carryStart_, end - begin);
  }
  return block_.substr(begin - blockStart_, end - begin);
}

}  // namespace qv::conversions

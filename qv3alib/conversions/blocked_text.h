// A reader's input text scanned where the application's blocks lie.
// Positions count from the start of the whole text; only a piece the scan
// needs whole and that spans blocks is copied (into the carry), so a text
// handed over in one block is never copied at all.  A block is used only
// until the application is called for the next one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "conversions/conversion_entry.h"

namespace qv::conversions {

class BlockedText {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Takes at most `limit` bytes of `blocks`.
  BlockedText(InputBlocks& blocks, std::size_t limit) : blocks_(blocks), left_(limit) {}
  BlockedText(const BlockedText&) = delete;
  BlockedText& operator=(const BlockedText&) = delete;

  // The first `c` at or after `from`, npos when the text ends first.  The
  // text from `keep` (at most `from`) up to it can then be taken whole with
  // span(); npos as `keep` keeps nothing.  Views taken before are spent.
  std::size_t find(char c, std::size_t from, std::size_t keep = npos);
  // The text [begin, end), kept by the last find.
  std::string_view span(std::size_t begin, std::size_t end) const;

  // After find gave npos: the length of the text, and the application's
  // failure (1 when the text simply ended).
  std::size_t length() const { return blockStart_ + block_.size(); }
  int status() const { return status_; }
  // Takes in the rest of the text unread (what follows the document's
  // root), so that the application's failure there is seen; its status.
  int drain() {
    while (nextBlock()) {
    }
    return status_;
  }

 private:
  bool nextBlock();

  InputBlocks& blocks_;
  std::size_t left_;
  std::string_view block_;
  std::size_t blockStart_ = 0;
  std::string carry_;
  std::size_t carryStart_ = 0;
  bool carrying_ = false;
  int status_ = 1;
};

}  // namespace qv::conversions

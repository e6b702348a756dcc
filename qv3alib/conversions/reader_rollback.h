// Puts a message back as it was when a reader that builds as it parses
// meets a document it cannot read to the end (not well-formed, or the
// application's read function failing): the attributes the reader created
// are removed and those it changed get their values back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/records.h"

namespace qv::conversions {

class ReaderRollback {
 public:
  // Notes the attributes the object holds now.
  explicit ReaderRollback(MsgObj* object);
  ~ReaderRollback();
  ReaderRollback(const ReaderRollback&) = delete;
  ReaderRollback& operator=(const ReaderRollback&) = delete;

  // To be called before the reader creates or changes the object's
  // attribute `tag`: an attribute the object held at the start is copied
  // aside the first time.  1, or the status of a copy that failed.
  int keep(uint32_t tag);
  // The same for an attribute read with a creator code: the attribute the
  // tag names and, when that creator has a block in the tag's group, the
  // element the tag stands for in that block.
  int keep(uint32_t tag, const std::string& creator);
  // Removes every attribute the object did not hold at the start and
  // gives the kept ones back their copies.
  void restore();

 private:
  bool heldAtStart(const TagObj* node) const;

  MsgObj* object_;
  std::vector<const TagObj*> atStart_;  // sorted
  std::vector<uint32_t> kept_;
  int copiesId_ = -1;  // the message holding the kept copies
};

}  // namespace qv::conversions

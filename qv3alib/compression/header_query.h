// The header query: the start of an encapsulated image's first frame,
// gathered without its item framing, handed to the loaded codec library's
// header reader, which attaches the image's true columns and rows to the
// Pixel Data attribute (JPEGHeaderInfo, kept as its reader buffer).
#pragma once

#include <cstdint>
#include <vector>

#include "objects/item_parser.h"
#include "objects/records.h"

namespace qv::compression {

// Bytes the query gathers before it asks the header reader: once more than
// this many are present the walk stops.
constexpr std::size_t kHeaderQueryBytes = 16384;

// Takes an encapsulated value piece by piece and hands back the fragment
// data of its first frame, without item tags and lengths.  A thin use of
// the one item parser; its own frame rule: with an offset table the first
// frame ends where the second starts, without one it ends with an item
// whose data ends in FF D9 or FF D9 00.
class FragmentStripper {
 public:
  FragmentStripper(int objectId, uint32_t tag, uint64_t valueLength);

  // Appends the piece's fragment bytes to `out`, stopping once `out` holds
  // more than `limit` bytes.  1: the piece is used up (or the limit
  // reached); QV_END_OF_FRAME (4131): the first frame ended and more
  // follow; QV_END_OF_DATA (4018): the value or its only frame ended; the
  // parser's statuses for broken framing (4128, 4129).
  int strip(const unsigned char* piece, uint64_t length, std::vector<unsigned char>* out,
            std::size_t limit);

 private:
  int frameEnd() const;
  bool itemEndsFrame() const;

  qv::objects::ItemParser parser_;
  uint64_t firstFrameBytes_ = 0;  // from the table; 0 when unknown
  uint64_t frameBytes_ = 0;       // item headers and data taken so far
  unsigned char tail_[3] = {};    // the current item's last bytes
  unsigned tailFill_ = 0;
};

// Gathers the first frame's leading bytes (more than kHeaderQueryBytes, or
// all of the frame) from wherever the value is kept.  1 with bytes
// gathered; otherwise the status that ended the walk.
int gatherHeaderBytes(MsgObj* object, TagObj* node, std::vector<unsigned char>* gathered);

// Attaches a header reader's answer to the attribute as its JPEGHeaderInfo
// (columns, rows), replacing an earlier one; false without memory.
bool attachHeaderInfo(TagObj* node, uint32_t columns, uint32_t rows);

}  // namespace qv::compression

// Hands gathered bytes to the header reader of the codec library in use
// (COMPRESSION_LIBRARY_TO_USE "ASTRA": the JPEG 2000 library's, else the
// codec dispatcher's).
int QVI_QueryHeaderInfo(MsgObj* object, TagObj* node, const unsigned char* bytes, uint32_t length);

// The item framing of an encapsulated value, read from bytes that come in
// pieces of any size: the basic offset table item (checked, its offsets
// validated), then fragment items and the sequence delimiter.  One parser
// serves the fragment and frame getters, duplication and the codecs'
// header query.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::objects {

// Offsets of a basic offset table as they were found valid: empty when the
// item is empty or its offsets cannot be trusted.
struct OffsetTable {
  uint32_t itemLength = 0;        // bytes of the table item's data as stored
  std::vector<uint32_t> offsets;  // host order; empty = no usable table
};

// Checks a table's offsets against the value: at least one, a multiple of
// 4 bytes, the first 0, ascending, each inside the fragment data
// (`dataLength` bytes after the table item; UINT64_MAX when unknown).
// Returns an empty text when usable, else why not.
const char* offsetTableFault(uint32_t itemLength, const std::vector<uint32_t>& offsets,
                             uint64_t dataLength);

class ItemParser {
 public:
  enum class Token {
    NeedInput,  // the piece is used up
    Table,      // the offset table item is complete: table()
    ItemStart,  // a fragment item header: itemLength(), itemOffset()
    Data,       // fragment bytes: data(), dataLength(), itemEnds()
    Delimiter,  // the sequence delimiter: the value ends
  };

  // `objectId` and `tag` name the value in log lines; `valueLength` bounds
  // every length read (UINT64_MAX when unknown).
  ItemParser(int objectId, uint32_t tag, uint64_t valueLength)
      : objectId_(objectId), tag_(tag), valueLength_(valueLength) {}

  // Starts at the value's first byte (the offset table item), or at an
  // item header at value offset `offset`.
  void startAtValue();
  void startAtItem(uint64_t offset);

  // Hands the parser the next piece; it keeps a pointer into it until it
  // asks for more input.
  void feed(const unsigned char* data, uint64_t length);

  // The next token.  1; QV_MISSING_DELIMITER (4129) for broken framing or an
  // item running past the value; QV_OFFSET_TABLE_TOO_SHORT (4128) for a
  // table item longer than the value allows; each logged.
  int next(Token* token);

  const OffsetTable& table() const { return table_; }
  const unsigned char* data() const { return data_; }
  uint64_t dataLength() const { return dataLength_; }
  bool itemEnds() const { return itemEnds_; }
  uint32_t itemLength() const { return itemLength_; }
  uint64_t itemOffset() const { return itemOffset_; }
  // Value offset of the next byte not yet taken.
  uint64_t offset() const { return offset_; }
  // Bytes of the current piece not yet taken.
  uint64_t unread() const { return left_; }
  // True between a header's first byte and its last.
  bool insideHeader() const { return headerFill_ > 0; }

 private:
  enum class State { TableHeader, TableData, ItemHeader, ItemData };
  int headerFault(int byteIndex);
  int takeHeader(bool table, Token* token);

  int objectId_;
  uint32_t tag_;
  uint64_t valueLength_;
  State state_ = State::TableHeader;
  const unsigned char* in_ = nullptr;
  uint64_t left_ = 0;
  uint64_t offset_ = 0;
  unsigned char header_[8] = {};
  unsigned headerFill_ = 0;
  uint64_t itemRemainder_ = 0;
  std::vector<unsigned char> tableBytes_;
  OffsetTable table_;
  const unsigned char* data_ = nullptr;
  uint64_t dataLength_ = 0;
  bool itemEnds_ = false;
  uint32_t itemLength_ = 0;
  uint64_t itemOffset_ = 0;
};

}  // namespace qv::objects

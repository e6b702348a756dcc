// The item framing of encapsulated values, piece by piece.
#include "objects/item_parser.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "qv3msg.h"

namespace qv::objects {

namespace {

constexpr unsigned char kItemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
constexpr unsigned char kDelimiterThirdByte = 0xDD;
constexpr uint32_t kItemTagValue = 0xE000FFFE;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// Each entry is indexed by the position of the first header byte that failed the item-tag check,
// and names it in the log line.
const char* const kMissingTagByte[4] = {
    "QVI_SEGMENT_WAITING_DELIMITER",
    "QVI_SEGMENT_WAITING_DELIMITER_1",
    "QVI_SEGMENT_WAITING_DELIMITER_2",
    "QVI_SEGMENT_WAITING_DELIMITER_3",
};

uint32_t readLittle32(const unsigned char* p) {
  // Each byte is widened before shifting, so the value is assembled little-endian regardless of
  // host order.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

const char* offsetTableFault(uint32_t itemLength, const std::vector<uint32_t>& offsets,
                             uint64_t dataLength) {
  // The checks run in order and the first failure is returned as text; an empty string means the
  // table is usable.
  if (itemLength % 4 != 0) return "its length is not a multiple of 4";
  if (offsets.empty()) return "it holds no offsets";
  if (offsets[0] != 0) return "its first offset is not 0";
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] <= offsets[i - 1]) return "its offsets do not ascend";
  }
  // The last offset must start strictly inside the fragment data. For example, with dataLength
  // 500, the offsets {0, 200, 500} fail. An unknown length skips this check.
  if (dataLength != UINT64_MAX && offsets.back() >= dataLength) {
    return "an offset lies past the fragment data";
  }
  return "";
}

// This resets everything, including the table, for a fresh walk from the value's first byte.
void ItemParser::startAtValue() {
  state_ = State::TableHeader;
  offset_ = 0;
  headerFill_ = 0;
  itemRemainder_ = 0;
  tableBytes_.clear();
  table_ = OffsetTable{};
}

// This keeps table_ from an earlier walk and resumes parsing at an item header, for example at a
// frame's offset.
void ItemParser::startAtItem(uint64_t offset) {
  state_ = State::ItemHeader;
  offset_ = offset;
  headerFill_ = 0;
  itemRemainder_ = 0;
}

void ItemParser::feed(const unsigned char* data, uint64_t length) {
  in_ = data;
  // A null piece counts as empty, so next() simply asks for more input.
  left_ = data != nullptr ? length : 0;
}

int ItemParser::headerFault(int byteIndex) {
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%.4X,%.4X) %s is missing in [%x] ENCAP_ITEM_IDENTIFIER. Error %d (%s)",
        objectId_, tag_ >> 16, tag_ & 0xFFFF, kMissingTagByte[byteIndex], kItemTagValue,
        QV_MISSING_DELIMITER, QV_Error_Message(QV_MISSING_DELIMITER));
  return QV_MISSING_DELIMITER;
}

// Gathers an item header (8 bytes, across pieces) and checks it byte by
// byte as it arrives, so that a broken tag is reported at its first wrong
// byte and a delimiter is known after four.
int ItemParser::takeHeader(bool table, Token* token) {
  // Bytes are taken one at a time, so a header split across pieces resumes where headerFill_
  // stopped.
  while (left_ > 0 && headerFill_ < 8) {
    const unsigned char byte = *in_;
    const unsigned index = headerFill_;
    if (index < 4) {
      // A delimiter differs from the item tag only in its third byte. That byte is accepted only
      // outside the table header, where a delimiter cannot stand.
      const bool delimiterByte = !table && index == 2 && byte == kDelimiterThirdByte;
      const bool inDelimiter = !table && index == 3 && header_[2] == kDelimiterThirdByte;
      if (byte != kItemTag[index] && !delimiterByte && !(inDelimiter && byte == 0xE0)) {
        return headerFault(static_cast<int>(index));
      }
    }
    header_[headerFill_++] = byte;
    ++in_;
    --left_;
    ++offset_;
    // A delimiter is reported once its four tag bytes are in; the bytes after them are not taken
    // by this call.
    if (headerFill_ == 4 && header_[2] == kDelimiterThirdByte) {
      headerFill_ = 0;
      *token = Token::Delimiter;
      return QV_NORMAL_COMPLETION;
    }
  }
  if (headerFill_ < 8) {
    *token = Token::NeedInput;
    return QV_NORMAL_COMPLETION;
  }
  headerFill_ = 0;
  const uint32_t length = readLittle32(header_ + 4);
  const uint64_t itemOffset = offset_ - 8;
  // offset_ already points past the header, so this is what the value holds after it. For example,
  // with a value length of 1000 and the header ending at 108, 892 remain, and an item claiming 900
  // is rejected.
  const uint64_t remaining =
      valueLength_ == UINT64_MAX || valueLength_ < offset_ ? UINT64_MAX : valueLength_ - offset_;
  if (table) {
    // The table may not claim more than the value holds after its header.
    if (valueLength_ != UINT64_MAX && (valueLength_ < 8 || length > valueLength_ - 8)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Offset table length %u is larger than the value "
            "allows. Error %d (%s)",
            objectId_, tag_ >> 16, tag_ & 0xFFFF, length, QV_OFFSET_TABLE_TOO_SHORT,
            QV_Error_Message(QV_OFFSET_TABLE_TOO_SHORT));
      return QV_OFFSET_TABLE_TOO_SHORT;
    }
    table_.itemLength = length;
    itemRemainder_ = length;
    state_ = State::TableData;
    tableBytes_.clear();
    // The reservation is capped at 1 MiB, so a large claimed length does not allocate up front;
    // the vector grows only as bytes actually arrive.
    tableBytes_.reserve(std::min<uint64_t>(length, 1 << 20));
    // The call goes straight on into TableData, so a zero-length table yields the Table token at
    // once without needing more input.
    return next(token);
  }
  if (length == kUndefinedLength || (remaining != UINT64_MAX && length > remaining)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Item of length %u at byte offset (0x%llX) runs past the "
          "end of the value. Error %d (%s)",
          objectId_, tag_ >> 16, tag_ & 0xFFFF, length, static_cast<unsigned long long>(itemOffset),
          QV_MISSING_DELIMITER, QV_Error_Message(QV_MISSING_DELIMITER));
    return QV_MISSING_DELIMITER;
  }
  itemLength_ = length;
  itemOffset_ = itemOffset;
  itemRemainder_ = length;
  state_ = State::ItemData;
  *token = Token::ItemStart;
  return QV_NORMAL_COMPLETION;
}

int ItemParser::next(Token* token) {
  switch (state_) {
    case State::TableHeader:
      // Too short for the table item's header, however it arrives.
      if (valueLength_ < 8) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Value of %llu bytes is too short for an offset "
              "table. Error %d (%s)",
              objectId_, tag_ >> 16, tag_ & 0xFFFF, static_cast<unsigned long long>(valueLength_),
              QV_OFFSET_TABLE_TOO_SHORT, QV_Error_Message(QV_OFFSET_TABLE_TOO_SHORT));
        return QV_OFFSET_TABLE_TOO_SHORT;
      }
      return takeHeader(true, token);
    case State::TableData: {
      // Table bytes are copied, since the offsets must outlive the pieces they came in.
      const uint64_t take = std::min<uint64_t>(left_, itemRemainder_);
      tableBytes_.insert(tableBytes_.end(), in_, in_ + take);
      in_ += take;
      left_ -= take;
      offset_ += take;
      itemRemainder_ -= take;
      if (itemRemainder_ > 0) {
        *token = Token::NeedInput;
        return QV_NORMAL_COMPLETION;
      }
      table_.offsets.clear();
      // Only whole 4-byte groups become offsets; any leftover bytes are caught by the length check
      // in offsetTableFault.
      for (std::size_t at = 0; at + 4 <= tableBytes_.size(); at += 4) {
        table_.offsets.push_back(readLittle32(tableBytes_.data() + at));
      }
      tableBytes_.clear();
      tableBytes_.shrink_to_fit();
      const uint64_t dataLength = valueLength_ == UINT64_MAX ? UINT64_MAX
                                  : valueLength_ > offset_   ? valueLength_ - offset_
                                                             : 0;
      // An empty table item is not checked; its empty offsets already mean there is no usable
      // table.
      if (table_.itemLength > 0) {
        const char* fault = offsetTableFault(table_.itemLength, table_.offsets, dataLength);
        if (fault[0] != '\0') {
          QVlog(QV_LOG_WARNING,
                "Msg ID (%d): Tag (%.4X,%.4X) Basic Offset Table ignored: %s; frames are found "
                "from the items",
                objectId_, tag_ >> 16, tag_ & 0xFFFF, fault);
          // A faulty table is dropped, not treated as an error, so callers fall back to walking
          // the items.
          table_.offsets.clear();
        }
      }
      state_ = State::ItemHeader;
      *token = Token::Table;
      return QV_NORMAL_COMPLETION;
    }
    case State::ItemHeader:
      return takeHeader(false, token);
    case State::ItemData: {
      const uint64_t take = std::min<uint64_t>(left_, itemRemainder_);
      // A zero-length item still passes this test and yields one Data token of 0 bytes with
      // itemEnds set.
      if (take == 0 && itemRemainder_ > 0) {
        *token = Token::NeedInput;
        return QV_NORMAL_COMPLETION;
      }
      // data_ points into the caller's piece without copying, so it is valid only until the next
      // feed.
      data_ = in_;
      dataLength_ = take;
      in_ += take;
      left_ -= take;
      offset_ += take;
      itemRemainder_ -= take;
      itemEnds_ = itemRemainder_ == 0;
      if (itemEnds_) state_ = State::ItemHeader;
      *token = Token::Data;
      return QV_NORMAL_COMPLETION;
    }
  }
  // This is reached only if state_ holds a value outside the four cases.
  return QV_SYSTEM_ERROR;
}

}  // namespace qv::objects

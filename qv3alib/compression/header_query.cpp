// The header query: gathers the start of the first frame of an encapsulated
// value and asks the codec library in use for the image's size.
#include "compression/header_query.h"

#include <algorithm>

#include "compression/codec_adapters.h"
#include "compression/compression.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "objects/encapsulated_info.h"
#include "objects/value_source.h"
#include "qv3msg.h"

namespace qv::compression {

using qv::objects::ItemParser;

FragmentStripper::FragmentStripper(int objectId, uint32_t tag, uint64_t valueLength)
    : parser_(objectId, tag, valueLength) {
  // The parser starts at the value's first byte, where the offset table item comes first.
  parser_.startAtValue();
}

bool FragmentStripper::itemEndsFrame() const {
  // With a frame size from the offset table, the frame ends once the counted bytes, item headers
  // included, reach it. Offsets {0, 5000} end the first frame at 5000 bytes.
  if (firstFrameBytes_ > 0) return frameBytes_ >= firstFrameBytes_;
  // A table with entries but no second offset is taken as a single frame, which runs to the end of
  // the value.
  if (!parser_.table().offsets.empty() && parser_.table().itemLength > 0) {
    return false;  // a table of one frame: the value's end ends it
  }
  // Without a table, the item must end in the end marker FF D9, or in FF D9 followed by one zero
  // pad byte.
  const bool endsWithMarker = tailFill_ >= 2 && tail_[1] == 0xFF && tail_[2] == 0xD9;
  const bool endsWithPaddedMarker =
      tailFill_ >= 3 && tail_[0] == 0xFF && tail_[1] == 0xD9 && tail_[2] == 0x00;
  return endsWithMarker || endsWithPaddedMarker;
}

int FragmentStripper::frameEnd() const {
  // A known frame size means more frames may follow; otherwise the end is reported as the end of
  // the data.
  return firstFrameBytes_ > 0 ? QV_END_OF_FRAME : QV_END_OF_DATA;
}

int FragmentStripper::strip(const unsigned char* piece, uint64_t length,
                            std::vector<unsigned char>* out, std::size_t limit) {
  if (piece == nullptr || out == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (length == 0) return QV_NORMAL_COMPLETION;
  parser_.feed(piece, length);
  // Output is capped at limit + 1 bytes, so passing the limit ends the loop. With limit 1000, 990
  // held and 50 new bytes, 11 are copied.
  while (out->size() <= limit) {
    ItemParser::Token token = ItemParser::Token::NeedInput;
    const int status = parser_.next(&token);
    if (status != QV_NORMAL_COMPLETION) return status;
    switch (token) {
      case ItemParser::Token::NeedInput:
        return QV_NORMAL_COMPLETION;
      case ItemParser::Token::Table: {
        const auto& offsets = parser_.table().offsets;
        // The first frame's size is the difference of the first two offsets; fewer than two
        // offsets leaves it 0.
        firstFrameBytes_ = offsets.size() >= 2 ? offsets[1] - offsets[0] : 0;
        break;
      }
      case ItemParser::Token::ItemStart:
        // The 8 bytes of each item header count toward the frame, as they do in table offsets. The
        // tail is reset so that a marker is looked for within one item only.
        frameBytes_ += 8;
        tailFill_ = 0;
        break;
      case ItemParser::Token::Data: {
        const unsigned char* data = parser_.data();
        const uint64_t n = parser_.dataLength();
        const uint64_t room = limit + 1 - out->size();
        out->insert(out->end(), data, data + std::min(n, room));
        // All n bytes are counted even when fewer were copied, so the frame end is found
        // correctly.
        frameBytes_ += n;
        // Only the last three bytes of the data can matter for the marker, so only they are
        // shifted into the tail.
        for (uint64_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
          tail_[0] = tail_[1];
          tail_[1] = tail_[2];
          tail_[2] = data[i];
          tailFill_ = std::min(tailFill_ + 1, 3u);
        }
        if (parser_.itemEnds() && itemEndsFrame()) return frameEnd();
        break;
      }
      case ItemParser::Token::Delimiter:
        // The sequence delimiter ends the value.
        return QV_END_OF_DATA;
    }
  }
  return QV_NORMAL_COMPLETION;
}

namespace {

int openStatus(int status) {
  switch (status) {
    case QV_NO_CALLBACK:
    case QV_CALLBACK_CANNOT_COMPLY:
      return QV_CALLBACK_CANNOT_COMPLY;
    default:
      return status;  // 4017 no value, 4072 a NULL value
  }
}

}  // namespace

int gatherHeaderBytes(MsgObj* object, TagObj* node, std::vector<unsigned char>* gathered) {
  // Gathering ends when the output passes kHeaderQueryBytes, the value runs out, a frame or data
  // end is found, or the last piece is read.
  gathered->clear();
  qv::objects::ValueSource source(object, node);
  const int opened = source.open();
  if (opened != QV_NORMAL_COMPLETION) return openStatus(opened);
  source.seek(0, nullptr);
  FragmentStripper stripper(static_cast<int>(object->id), node->tag, source.length());
  int status = QV_NORMAL_COMPLETION;
  while (gathered->size() <= kHeaderQueryBytes) {
    const unsigned char* piece = nullptr;
    uint64_t length = 0;
    bool last = false;
    const int read = source.next(&piece, &length, &last);
    if (read == QV_NO_MORE_VALUES) break;
    if (read != QV_NORMAL_COMPLETION) {
      // A read error is logged only when the source holds no callback status, and is returned
      // either way.
      if (!source.callbackHeld()) {
        QVlog(QV_LOG_ERROR, "QVI_GetValue failed. Error: %s", QV_Error_Message(read));
      }
      return read;
    }
    status = stripper.strip(piece, length, gathered, kHeaderQueryBytes);
    if (status == QV_END_OF_FRAME || status == QV_END_OF_DATA) break;
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "stripEncapsulatedData failed. Error: %s", QV_Error_Message(status));
      return status;
    }
    if (last) break;
  }
  // Any gathered bytes count as success, even when the stripper stopped with an end status.
  // Nothing gathered returns that status, or QV_END_OF_DATA.
  if (!gathered->empty()) return QV_NORMAL_COMPLETION;
  return status != QV_NORMAL_COMPLETION ? status : QV_END_OF_DATA;
}

bool attachHeaderInfo(TagObj* node, uint32_t columns, uint32_t rows) {
  auto* header = static_cast<uint32_t*>(QVI_Malloc(2 * sizeof(uint32_t)));
  if (header == nullptr) return false;
  header[0] = columns;
  header[1] = rows;
  // Any earlier reader buffer is freed and replaced by the two values, columns then rows.
  QVI_Free(node->readerBuffer);
  node->readerBuffer = reinterpret_cast<unsigned char*>(header);
  node->readerBufferLength = 2 * sizeof(uint32_t);
  return true;
}

}  // namespace qv::compression

int QVI_QueryHeaderInfo(MsgObj* object, TagObj* node, const unsigned char* bytes, uint32_t length) {
  int syntax = 0;
  if (!QVI_GetEncapsulatedSyntax(object, &syntax)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d). Tag (0002,0010) Unable to convert Transfer Syntax. Error %d (%s)",
          static_cast<int>(object->id), QV_INVALID_TRANSFER_SYNTAX,
          QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  // The selected library's adapter reads the header.
  return QVI_Jpeg2000LibrarySelected()
             ? QVI_AstraQueryHeader(object, node, bytes, length, syntax)
             : QVI_PicturaQueryHeader(object, node, bytes, length, syntax);
}

int QVI_QueryEncapsulatedData(MsgObj* object, TagObj* node) {
  // Checks run in order: library started, null pointers, value representation, then transfer
  // syntax, where RLE is refused.
  if (!qv::core::libraryStarted()) return QV_LIBRARY_NOT_INITIALIZED;
  if (object == nullptr || node == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (isTextVR(node->vr) || node->vr == UN || node->vr == SQ) return QV_INCOMPATIBLE_VR;
  int syntax = 0;
  if (!QVI_GetEncapsulatedSyntax(object, &syntax) || syntax == RLE) {
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  std::vector<unsigned char> gathered;
  const int status = qv::compression::gatherHeaderBytes(object, node, &gathered);
  if (status != QV_NORMAL_COMPLETION) return status;
  return QVI_QueryHeaderInfo(object, node, gathered.data(), static_cast<uint32_t>(gathered.size()));
}

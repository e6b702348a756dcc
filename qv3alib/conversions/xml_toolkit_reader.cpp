// The toolkit XML reader: measures the application's text, then scans it
// once, where its blocks lie, for the markup the writer makes; the
// application failing in that scan leaves the message as it was.  Items are read in place, the
// open sequences and items kept on a stack (at most 128 items deep); text
// that cannot be the writer's (an "Attribute" without its tag, a document
// cut short, long stretches of foreign text) ends the reading with 4079.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "conversions/blocked_text.h"
#include "conversions/conversion_entry.h"
#include "conversions/reader_attributes.h"
#include "conversions/reader_rollback.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "conversions/xml_toolkit_model.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// Text the scan passes over between two pieces of markup it expects.
constexpr std::size_t kLongestGap = 255;
// Name and Encoding values longer than this many bytes are cut to it by parseStartTag, not
// refused.
constexpr std::size_t kLongestName = 67;

// The four XML blanks; they separate the name="value" pairs of a start tag and may end an element
// name in namedElement.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Each byte is cast to unsigned char before std::tolower so bytes above 127 stay within its
// domain. A prefix longer than the text gives false; an empty prefix gives true.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// An element name at the start of `text`, followed by a blank, "/" or ">".
bool namedElement(std::string_view text, std::string_view name) {
  // The match ignores case, so "attribute" counts as "Attribute". "Items" does not match "Item",
  // because the character after the name must be a blank, '>' or '/'. Text that stops right after
  // the name also matches, which is how a tag cut off by the text's end reaches the branches of
  // read.
  return startsWithNoCase(text, name) &&
         (text.size() == name.size() || isBlank(text[name.size()]) || text[name.size()] == '>' ||
          text[name.size()] == '/');
}

// The VRs whose text setValue hands to setBinary as bytes (Base64 or hexadecimal pairs) instead of
// decoding it as characters; UN also carries SV, UV and OV through StartTag::wideVR.
bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// -1 marks any other character, and callers refuse the whole value on it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal pairs separated by single blanks ("0A 1B 2C").
bool decodeHexPairs(std::string_view text, std::vector<unsigned char>& bytes) {
  // The vector is cleared so it holds only this text's bytes.
  bytes.clear();
  // n pairs take 3n-1 characters, so the length plus one must divide by 3. For "0A 1B", 5+1 is 6,
  // giving 2 bytes. An empty text gives 1, which fails.
  if ((text.size() + 1) % 3 != 0) return false;
  bytes.reserve((text.size() + 1) / 3);
  for (std::size_t at = 0; at < text.size(); at += 3) {
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    // The length check ensures text[at + 1] exists. A blank is required between pairs but not
    // after the last one.
    if (high < 0 || low < 0 || (at + 2 < text.size() && text[at + 2] != ' ')) return false;
    // "1B" gives 1 shifted by 4, or 16, ORed with 11, which is 27.
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

// The XML attributes of an "Attribute" start tag.
struct StartTag {
  // readAttribute refuses an "Attribute" without a Tag. Without a VR it keeps the VR of the
  // previous element from record_.
  bool hasTag = false;
  bool hasVR = false;
  uint32_t tag = 0;
  // UN unless the VR code is known and its index lies from 0 through SQ.
  int vr = UN;
  char wideVR = 0;  // SV, UV, OV: held as UN
  // Name and Encoding are held cut to kLongestName bytes; a creator longer than kCreatorMaxChars
  // refuses the tag instead.
  std::string name;
  std::string encoding;
  std::string creator;
};

// The frames_ stack always keeps the message read into at its front. Only "</Item>" and
// closeSequence pop, and only frames above it, so frames_.front() and id() stay valid for the
// whole read.
class ToolkitReader {
 public:
  // The text and the rollback are held by reference and must outlive the reader.
  ToolkitReader(MsgObj* object, BlockedText& text, ReaderRollback& rollback)
      : text_(text), rollback_(rollback) {
    frames_.push_back(Frame{object, false, {}, 0});
  }
  int read();

 private:
  // For a sequence frame, `object` holds the sequence attribute and `record` gives its tag and
  // creator, used when items are added or the empty sequence is set to null. `items` counts the
  // items opened in it.
  struct Frame {
    MsgObj* object;
    bool sequence;  // an open sequence (else an object: the root or an item)
    ReaderAttributeRecord record;
    int items;
  };

  // Logs `what` with at_ as the offset and always returns QV_SYSTEM_ERROR, so callers move at_
  // first to the spot the log should name.
  int fail(const char* what);
  int inputFailed();
  int readAttribute(std::size_t nameStart, std::size_t close);
  bool parseStartTag(std::string_view tag, StartTag& out);
  int openItem();
  int closeSequence();
  int setValue(MsgObj* object, std::string_view text);
  int setBinary(MsgObj* object, const AttributeTarget& target, std::string_view text);
  // Only the first failure is kept. Value failures do not stop the scan, and read returns this
  // status once the root ends properly.
  void noteFailure(int status) {
    if (failure_ == QV_NORMAL_COMPLETION) failure_ = status;
  }
  // The log lines name the message read into, even while an item is being filled.
  int id() const { return static_cast<int>(frames_.front().object->id); }

  BlockedText& text_;
  ReaderRollback& rollback_;
  // The scan position in text_, and the offset fail reports.
  std::size_t at_ = 0;
  std::vector<Frame> frames_;
  // The number of items open, checked against the nesting limit in openItem.
  int itemDepth_ = 0;
  // The name of the first element that is not a declaration, comment or end tag. Its end tag, seen
  // with only the root frame open, ends the scan.
  std::string rootName_;
  // One record serves every "Attribute", which is what lets a missing VR carry over from the
  // previous element.
  ReaderAttributeRecord record_;
  int failure_ = QV_NORMAL_COMPLETION;
  // These scratch buffers are reused for every tag and value. parseStartTag and setValue both use
  // unescaped_, but never at the same time.
  std::string unescaped_;
  std::string converted_;
  DcmStringConverter converter_;
  std::vector<unsigned char> bytes_;
};

int ToolkitReader::fail(const char* what) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): %s at offset %zu of the XML text. Error %d (%s)", id(), what,
        at_, QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
  return QV_SYSTEM_ERROR;
}

// The application's failure while its text is scanned; an answer that is
// no status (0, say) is handed on as 4006.
int reportInputFailure(int objectId, int status) {
  // The log shows the application's own answer before it is mapped.
  QVlog(QV_LOG_ERROR, "Msg ID (%d): UserFunction failed. Error %d (%s)", objectId, status,
        QV_Error_Message(status));
  return status > QV_NORMAL_COMPLETION ? status : QV_CALLBACK_CANNOT_COMPLY;
}

// The status is the one BlockedText kept from the application's failing read.
int ToolkitReader::inputFailed() {
  return reportInputFailure(id(), text_.status());
}

int ToolkitReader::read() {
  bool rootClosed = false;
  std::size_t gapStart = 0;
  while (!rootClosed) {
    // npos here means either the text has ended or the application failed while more blocks were
    // asked for; the status tells which.
    const std::size_t open = text_.find('<', at_);
    if (open == BlockedText::npos) {
      if (text_.status() != QV_NORMAL_COMPLETION) return inputFailed();
      // The offset logged is the text's length.
      at_ = text_.length();
      return fail(rootName_.empty() ? "No XML document" : "The XML text ends before its root ends");
    }
    // A stretch of plain text longer than kLongestGap since the last markup fails. An element's
    // value is not counted, because readAttribute leaves at_ on the '<' after it and gapStart
    // follows at_.
    if (open - gapStart > kLongestGap) {
      at_ = gapStart;
      return fail("Unexpected text between the XML elements");
    }
    // at_ now points just past the '<'.
    at_ = open + 1;
    // The markup up to its ">" (or the text's end) is taken whole.
    const std::size_t close = text_.find('>', at_, open);
    if (close == BlockedText::npos && text_.status() != QV_NORMAL_COMPLETION) return inputFailed();
    // The markup's name and attributes, through the '>' when there is one.
    const std::string_view rest =
        text_.span(at_, close == BlockedText::npos ? text_.length() : close + 1);
    // readAttribute moves at_ past the tag and its value itself, so the step to the '>' below is
    // skipped.
    if (namedElement(rest, "Attribute")) {
      const int status = readAttribute(at_, close);
      if (status != QV_NORMAL_COMPLETION) return status;
      gapStart = at_;
      continue;
    }
    if (namedElement(rest, "Item")) {
      const int status = openItem();
      if (status != QV_NORMAL_COMPLETION) return status;
    } else if (namedElement(rest, "/Item")) {
      // The top frame must be an item: at least two frames are needed, and a sequence on top means
      // no item is open.
      if (frames_.size() < 2 || frames_.back().sequence) return fail("\"</Item>\" outside an item");
      frames_.pop_back();
      --itemDepth_;
    } else if (namedElement(rest, "/Attribute")) {
      if (frames_.back().sequence) {
        const int status = closeSequence();
        if (status != QV_NORMAL_COMPLETION) return status;
      }
    } else if (!rootName_.empty() && frames_.size() == 1 && rest.size() > rootName_.size() &&
               rest[0] == '/' && namedElement(rest.substr(1), rootName_)) {
      rootClosed = true;
    } else if (rootName_.empty() && !rest.empty() && rest[0] != '?' && rest[0] != '!' &&
               rest[0] != '/') {
      // find_first_of gives npos when no separator follows; std::min keeps the whole rest in that
      // case.
      const std::size_t end = rest.find_first_of(" \t\r\n/>");
      rootName_ = std::string(rest.substr(0, std::min(end, rest.size())));
    }
    // This check comes after the dispatch, so an "Item" cut off at the text's end has already been
    // opened.
    if (close == BlockedText::npos) {
      at_ = text_.length();
      return fail("The XML text ends inside a tag");
    }
    // Markup passed over (a declaration, the root, a section) is short; a
    // long one (a comment, say) is no document of ours.
    if (close - open > kLongestGap) return fail("Unexpected markup between the XML elements");
    // The scan resumes after the '>'. gapStart restarts the plain-text count there.
    at_ = close + 1;
    gapStart = at_;
  }
  if (frames_.size() > 1) return fail("The root ends inside an item");
  // The first value failure noted in readAttribute, or normal completion.
  return failure_;
}

// name="value" pairs up to the ">" that ends the tag; the values are
// unescaped.  False for a tag that is not such pairs.
bool ToolkitReader::parseStartTag(std::string_view tag, StartTag& out) {
  std::size_t at = 0;
  while (true) {
    while (at < tag.size() && isBlank(tag[at])) ++at;
    // Reaching the tag's end between pairs is success. An empty tag passes here and then fails in
    // readAttribute for its missing Tag.
    if (at == tag.size()) return true;
    const std::size_t equals = tag.find('=', at);
    // The value must start with '"' right after '='. A single quote, or a blank after '=', refuses
    // the tag.
    if (equals == std::string_view::npos || equals + 1 >= tag.size() || tag[equals + 1] != '"') {
      return false;
    }
    std::string_view name = tag.substr(at, equals - at);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    // The value ends at the next '"'; a quote inside a value would have to be written escaped.
    const std::size_t quote = tag.find('"', equals + 2);
    if (quote == std::string_view::npos) return false;
    const std::string_view raw = tag.substr(equals + 2, quote - equals - 2);
    unescaped_.clear();
    unescapeXmlText(raw, unescaped_);
    // Names are matched by prefix without case, so "tag" and "TagX" both count as Tag. Names
    // matching no branch are ignored.
    if (startsWithNoCase(name, "Tag")) {
      // A second Tag is what an unescaped creator code would make.
      if (out.hasTag || unescaped_.empty() || unescaped_.size() > 8) return false;
      uint32_t value = 0;
      for (const char c : unescaped_) {
        const int digit = hexDigit(c);
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
      }
      out.tag = value;
      out.hasTag = true;
    } else if (startsWithNoCase(name, "VR")) {
      // Only the first two characters count. A wide code sets wideVR and leaves vr as UN.
      const std::string code = unescaped_.substr(0, 2);
      out.wideVR = wideVRLetterOf(code);
      const int index = code.size() == 2 && out.wideVR == 0 ? QVI_VRCodeToIndex(code.c_str()) : -1;
      // An unknown code, or an index above SQ, reads as UN.
      out.vr = index >= 0 && index <= SQ ? index : UN;
      out.hasVR = true;
    } else if (startsWithNoCase(name, "Name")) {
      out.name = unescaped_.substr(0, kLongestName);
    } else if (startsWithNoCase(name, "Encoding")) {
      out.encoding = unescaped_.substr(0, kLongestName);
    } else if (startsWithNoCase(name, "PCode")) {
      // An overlong creator code refuses the whole tag rather than being cut.
      if (unescaped_.size() > qv::dictionary::kCreatorMaxChars) return false;
      out.creator = unescaped_;
    }
    // The scan resumes after the value's closing quote.
    at = quote + 1;
  }
}

int ToolkitReader::readAttribute(std::size_t nameStart, std::size_t close) {
  if (close == BlockedText::npos) {
    at_ = text_.length();
    return fail("The XML text ends inside an \"Attribute\" start tag");
  }
  // Skipping the 9 letters of "Attribute" leaves the XML attributes, with a trailing '/' when the
  // tag closes itself. The '>' is not included.
  std::string_view tagText = text_.span(nameStart + 9, close);
  const bool selfClosed = !tagText.empty() && tagText.back() == '/';
  if (selfClosed) tagText.remove_suffix(1);
  StartTag tag;
  if (!parseStartTag(tagText, tag)) {
    QVlog(QV_LOG_ERROR, "Invalid format of the XML attribute description.");
    return fail("An \"Attribute\" start tag that cannot be read");
  }
  if (!tag.hasTag) return fail("An \"Attribute\" without a Tag");
  // Inside a sequence, an "Attribute" must sit in an "Item".
  if (frames_.back().sequence) return fail("An \"Attribute\" in a sequence outside its items");
  at_ = close + 1;
  MsgObj* object = frames_.back().object;
  const int objectId = static_cast<int>(object->id);
  // The VR carries over from the previous element when the tag has none.
  record_.tag = tag.tag;
  if (tag.hasVR) {
    record_.vr = tag.vr;
    record_.wideVR = tag.wideVR;
  }
  record_.name = tag.name;
  record_.encoding = tag.encoding;
  record_.creator = tag.creator;
  record_.text = {};
  // The element's text, up to the next "<", is taken whole.
  const std::size_t next = text_.find('<', at_, at_);
  if (next == BlockedText::npos && text_.status() != QV_NORMAL_COMPLETION) return inputFailed();
  // An attribute of the message read into is kept before it first changes.
  const bool root = frames_.size() == 1;
  if (!record_.creator.empty() && isCreatorElement(record_.tag)) {
    // The code comes from PCode; the element's text repeats it.
    int status = root ? rollback_.keep(record_.tag) : QV_NORMAL_COMPLETION;
    if (status != QV_NORMAL_COMPLETION) return status;
    status = addPrivateCreator(object, record_, record_.creator);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to add Private Creator '%s'. Error %d (%s)",
            objectId, groupOf(record_.tag), elementOf(record_.tag), record_.creator.c_str(), status,
            QV_Error_Message(status));
      // A creator that cannot be added is noted, but the scan goes on.
      noteFailure(status);
    }
    // at_ already points past the '/>'; otherwise at_ moves to the '<' of the end tag, which read
    // passes over.
    if (selfClosed) return QV_NORMAL_COMPLETION;
    if (next == BlockedText::npos) {
      at_ = text_.length();
      return fail("The XML text ends inside an \"Attribute\"");
    }
    at_ = next;
    return QV_NORMAL_COMPLETION;
  }
  // Only elements of a private block keep the creator; others are set as standard attributes.
  if (!isPrivateBlockElement(record_.tag)) record_.creator.clear();
  if (root) {
    const int kept = rollback_.keep(record_.tag, record_.creator);
    if (kept != QV_NORMAL_COMPLETION) return kept;
  }
  const int created = createReaderAttribute(object, record_);
  if (created != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to add attribute. Error %d (%s)",
          objectId, groupOf(record_.tag), elementOf(record_.tag), created,
          QV_Error_Message(created));
    return created;
  }
  // An SQ opens a sequence frame. A self-closed one is closed at once and, having no items, gets a
  // null value.
  if (record_.vr == SQ) {
    if (selfClosed) {
      frames_.push_back(Frame{object, true, record_, 0});
      return closeSequence();
    }
    frames_.push_back(Frame{object, true, record_, 0});
    return QV_NORMAL_COMPLETION;
  }
  // A self-closed element leaves the value empty, which setValue stores as null.
  std::string_view value;
  if (!selfClosed) {
    if (next == BlockedText::npos) {
      QVlog(QV_LOG_WARNING, "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to get attribute value",
            objectId, groupOf(record_.tag), elementOf(record_.tag));
      at_ = text_.length();
      return fail("The XML text ends inside an \"Attribute\"");
    }
    value = text_.span(at_, next);
    at_ = next;
  }
  const int status = setValue(object, value);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to convert attribute from XML to DICOM format. "
          "Error %d (%s)",
          objectId, groupOf(record_.tag), elementOf(record_.tag), status, QV_Error_Message(status));
    // A value that cannot be converted is logged and noted. The reading goes on, and read returns
    // the status at the end.
    noteFailure(status);
  }
  return QV_NORMAL_COMPLETION;
}

int ToolkitReader::openItem() {
  Frame& sequence = frames_.back();
  if (!sequence.sequence) return fail("An \"Item\" outside a sequence");
  // With N as kMaximumNestingDepth, the item is refused when it would make N items open, so at
  // most N-1 are open at once.
  if (itemDepth_ + 1 >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) nests items more than %d deep", id(),
          groupOf(sequence.record.tag), elementOf(sequence.record.tag),
          qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  const int objectId = static_cast<int>(sequence.object->id);
  int item = -1;
  // The item exists before it is attached; if attaching fails it is freed below.
  int status = QV_Open_Empty_Item(&item);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to open new Item. Error %d (%s)", objectId, status,
          QV_Error_Message(status));
    return status;
  }
  const AttributeTarget target{objectId, sequence.record.tag, sequence.record.creator};
  // The last argument is true only for the first item of a sequence with a creator.
  status =
      setTypedValue(target, Int, &item, !sequence.record.creator.empty() && sequence.items == 0);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to add Item %d. Error %d (%s)",
          objectId, groupOf(sequence.record.tag), elementOf(sequence.record.tag),
          sequence.items + 1, status, QV_Error_Message(status));
    QV_Free_Item(&item);
    return status;
  }
  ++sequence.items;
  // The item's object is pushed so that the following "Attribute" elements go into it.
  MsgObj* itemObject = QVI_FindMsgObj(item);
  if (itemObject == nullptr) return QV_INVALID_MESSAGE_ID;
  frames_.push_back(Frame{itemObject, false, {}, 0});
  ++itemDepth_;
  return QV_NORMAL_COMPLETION;
}

int ToolkitReader::closeSequence() {
  // The frame is copied because back() no longer refers to it once it is popped.
  const Frame sequence = frames_.back();
  frames_.pop_back();
  // A sequence with items is done. One without items is set to null so it is kept as an empty
  // sequence.
  if (sequence.items > 0) return QV_NORMAL_COMPLETION;
  const AttributeTarget target{static_cast<int>(sequence.object->id), sequence.record.tag,
                               sequence.record.creator};
  const int status = setNullValue(target, true);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to set value to NULL. Error %d (%s)",
          static_cast<int>(sequence.object->id), groupOf(sequence.record.tag),
          elementOf(sequence.record.tag), status, QV_Error_Message(status));
  }
  return status;
}

int ToolkitReader::setBinary(MsgObj* object, const AttributeTarget& target, std::string_view text) {
  // The encoding must be a case-insensitive prefix of "Base64" of 1 to 6 characters, so "base" and
  // "B" count. Anything else, or no encoding, means hexadecimal pairs.
  const bool base64 = !record_.encoding.empty() && record_.encoding.size() <= 6 &&
                      startsWithNoCase("Base64", record_.encoding);
  if (base64) {
    const int status = decodeBase64Value(text, record_.tag, bytes_);
    if (status != QV_NORMAL_COMPLETION) return status;
  } else if (!decodeHexPairs(text, bytes_)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%4.4X,%4.4X) value is not hexadecimal pairs separated by blanks",
          static_cast<int>(object->id), groupOf(record_.tag), elementOf(record_.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  // The buffer's length is passed as a uint32_t.
  if (bytes_.size() > UINT32_MAX) return QV_VALUE_TOO_LARGE;
  // SV, UV and OV are written as the bytes of their values, little endian.
  const int status =
      record_.wideVR != 0 && record_.vr == UN
          ? setWideValue(object, target, record_.wideVR, bytes_)
          : setBufferValue(target, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to set value from buffer. Error %d (%s)",
          static_cast<int>(object->id), groupOf(record_.tag), elementOf(record_.tag), status,
          QV_Error_Message(status));
  }
  return status;
}

int ToolkitReader::setValue(MsgObj* object, std::string_view text) {
  const int objectId = static_cast<int>(object->id);
  const AttributeTarget target{objectId, record_.tag, record_.creator};
  // An empty or self-closed element stores a null value.
  if (text.empty()) {
    const int status = setNullValue(target, true);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to set NULL value. Error %d (%s)",
            objectId, groupOf(record_.tag), elementOf(record_.tag), status,
            QV_Error_Message(status));
    }
    return status;
  }
  // Binary text goes to setBinary as it stands, without unescaping.
  if (isBinaryVR(record_.vr)) return setBinary(object, target, text);
  // Unescaping is skipped when no '&' could start a reference.
  if (text.find('&') != std::string_view::npos) {
    unescaped_.clear();
    unescapeXmlText(text, unescaped_);
    text = unescaped_;
  }
  // The object's character sets are read once for all the values.
  int status = converter_.start(object);
  if (status != QV_NORMAL_COMPLETION) return logDecodeFailure(object, record_, status);
  // For LT, ST and UT a backslash belongs to the value; for other VRs it separates values.
  const bool oneValue = record_.vr == LT || record_.vr == ST || record_.vr == UT ||
                        text.find('\\') == std::string_view::npos;
  if (oneValue) {
    status = decodeTextValue(converter_, record_, text, false, converted_);
    if (status != QV_NORMAL_COMPLETION) return status;
    return setValueFromText(objectId, record_, &converted_, true);
  }
  // Every part is appended, the first as well: values follow any the
  // attribute has already.  A standard attribute is found once for all.
  TagObj* node = nullptr;
  // A private attribute has no node found here, and each part goes through the id-based setter
  // instead.
  if (record_.creator.empty() &&
      QVI_FindOrCreateAttribute(object, record_.tag, nullptr, &node) != QV_NORMAL_COMPLETION) {
    node = nullptr;
  }
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\\', begin);
    const std::string_view part =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // An empty part between backslashes, as in the middle of "A\\B", is appended as a null value.
    if (part.empty()) {
      status = setNullValue(target, false);
    } else {
      status = decodeTextValue(converter_, record_, part, false, converted_);
      if (status == QV_NORMAL_COMPLETION) {
        status = node != nullptr
                     ? setValueFromText(object, node, record_, converted_.c_str(), false)
                     : setValueFromText(objectId, record_, &converted_, false);
      }
    }
    if (status != QV_NORMAL_COMPLETION) return status;
    if (end == std::string_view::npos) return QV_NORMAL_COMPLETION;
    begin = end + 1;
  }
}

// The application's text, measured: the scan takes no more than this.
int measureText(int objectId, void* userInfo, ConversionReadFunction read, std::size_t* total) {
  *total = 0;
  int status = QV_NORMAL_COMPLETION;
  std::string_view block;
  // This pass only counts bytes. DcmXmlToMessage makes a second InputBlocks for the scan.
  InputBlocks measure(objectId, userInfo, read);
  while (measure.next(&block, &status)) *total += block.size();
  return status;
}

}  // namespace

int DcmXmlToMessage(MsgObj* object, void* userInfo, ConversionReadFunction read) {
  const int id = static_cast<int>(object->id);
  std::size_t total = 0;
  const int status = measureText(id, userInfo, read, &total);
  // A failure of the application in the first pass returns before anything is changed.
  if (status != QV_NORMAL_COMPLETION) return reportInputFailure(id, status);
  InputBlocks blocks(id, userInfo, read);
  // The total bounds how much the scan takes from the second pass.
  BlockedText text(blocks, total);
  // The application failing in the second pass leaves the message as it
  // was, as when it fails in the first.
  ReaderRollback rollback(object);
  ToolkitReader reader(object, text, rollback);
  try {
    int result = reader.read();
    // Blocks after the root's end are still asked for: the application
    // failing on them fails the read, as a failure before it does.
    if (result == QV_NORMAL_COMPLETION && text.drain() != QV_NORMAL_COMPLETION) {
      result = reportInputFailure(id, text.status());
    }
    // The message is restored only when the application's input failed. Format or value failures
    // leave the attributes already set.
    if (result != QV_NORMAL_COMPLETION && text.status() != QV_NORMAL_COMPLETION) {
      rollback.restore();
    }
    return result;
  } catch (const std::bad_alloc&) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to allocate memory for the XML text", id);
    return QV_SYSTEM_ERROR;
  }
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_XML_To_Message(int messageId, void* userInfo,
                                                  ConversionReadFunction read) try {
  // The LibraryCall guard lives for the whole call.
  const qv::core::LibraryCall libraryCall;
  using namespace qv::conversions;
  MsgObj* object = nullptr;
  // The message id and the read function are checked, and the message object is found, before any
  // text is asked for.
  const int entry = checkReaderEntry(messageId, read, &object);
  if (entry != QV_NORMAL_COMPLETION) return entry;
  const int status = DcmXmlToMessage(object, userInfo, read);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert XML to a DICOM message. Error %d (%s)",
          messageId, status, QV_Error_Message(status));
  }
  return status;
} catch (...) {
  // Any other exception leaving the call is turned into a status here.
  return qv::core::statusOfEscapedException(__func__);
}

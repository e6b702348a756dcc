// The native DICOM XML writer (PS3.19): a "NativeDicomModel" root holding
// one "DicomAttribute" per attribute, written with libxml2's text writer
// into a document kept in memory and handed to the output run once whole.
// Text is escaped by the toolkit and written raw; a value that cannot stand
// in an XML 1.0 document (control characters other than TAB, LF and CR,
// text that is not UTF-8) fails the conversion instead of making an
// ill-formed document.
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/json_numbers.h"
#include "conversions/outside_libraries.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "conversions/xml_error_log.h"
#include "conversions/xml_native_model.h"
#include "core/escaped_exceptions.h"
#include "core/failing_allocations.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// The same namespace text goes into both the xmlns attribute and the xsi:schemaLocation attribute
// of the root element in writeNativeDocument.
constexpr const char* kNativeNamespace = "http://dicom.nema.org/PS3.19/models/NativeDICOM";
constexpr const char* kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
// Only this tag's binary value follows kWritePixelData; every other binary VR follows
// kWriteBinaryValues instead.
constexpr uint32_t kPixelData = 0x7FE00010;

// Deleter for the unique_ptr in writeNativeDocument: it frees the text writer through the loaded
// function table, so the writer is released on every return path there, early failures included.
struct WriterRelease {
  const Libxml2Functions* lx;
  void operator()(xmlTextWriter* writer) const { lx->freeTextWriter(writer); }
};

// A cast only: libxml2 takes unsigned xmlChar strings, and the bytes pass through unchanged.
const xmlChar* x(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// Attributes of these VRs go to writeBinary and come out as Base64 in an InlineBinary element, not
// as Value text.
bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// Text of these VRs passes through convertDcmString before it is checked and escaped; PN is also
// converted again in writePersonName, where a failed conversion fails the value.
bool isConvertedVR(int vr) {
  return vr == LO || vr == LT || vr == SH || vr == ST || vr == UC || vr == UT || vr == PN;
}

// Characters XML 1.0 allows: no C0 control other than TAB, LF and CR.
bool allowedInXml(std::string_view text) {
  // Bytes are checked one by one, so bytes of 0x80 and above pass here and are judged by the UTF-8
  // check after: "a\tb" passes, "A\x01B" fails at its second byte.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
  }
  return isWellFormedUtf8(text);
}

// The document as libxml2 writes it, and the places of the binary values
// whose Base64 text goes straight to the output run when the document is
// handed over: a frame's text is never held whole nor copied through
// libxml2.  The text grows by realloc, which moves large blocks by
// remapping their pages instead of copying them.
class NativeDocument {
 public:
  NativeDocument() = default;
  NativeDocument(const NativeDocument&) = delete;
  NativeDocument& operator=(const NativeDocument&) = delete;
  // text_ comes from realloc, so it is released with free; a document that never grew holds null,
  // which free accepts.
  ~NativeDocument() { std::free(text_); }

  // libxml2's output callback: the count written, -1 when out of memory.
  static int write(void* context, const char* bytes, int length) {
    // A negative count is libxml2's sign of a failed write, so a failed append shows up as a
    // failing writer call in the code that wrote the text.
    return static_cast<NativeDocument*>(context)->append(bytes, length) ? length : -1;
  }
  // The binary value of `node` goes here, after the text written so far.
  void deferBinary(MsgObj* object, TagObj* node) { deferred_.push_back({size_, object, node}); }
  // The text with every deferred value encoded in its place.
  int handOver(StreamWriteContext* context) const;

 private:
  // `at` is the byte offset in text_ where the value's Base64 text belongs; entries are pushed in
  // writing order, so offsets never decrease, which handOver relies on.
  struct Deferred {
    std::size_t at;
    MsgObj* object;
    TagObj* node;
  };
  bool append(const char* bytes, int length);

  char* text_ = nullptr;
  // size_ counts bytes in use and capacity_ bytes allocated; size_ never exceeds capacity_.
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<Deferred> deferred_;
};

bool NativeDocument::append(const char* bytes, int length) {
  // A negative length is refused as a failure; zero succeeds without touching memory.
  if (length <= 0) return length == 0;
  const auto n = static_cast<std::size_t>(length);
  // Written as a subtraction so that no sum can overflow.
  if (capacity_ - size_ < n) {
    // Growth at least doubles, with a floor of 4096 bytes: from capacity 0 a 100-byte write asks
    // for 4096; with capacity 4096, size 4000 and 200 more bytes it asks for max(4200, 8192) =
    // 8192.
    const std::size_t wanted = std::max(size_ + n, std::max<std::size_t>(capacity_ * 2, 4096));
    // A test hook that makes this growth fail on purpose.
    if (qv::core::allocationFailsForTests()) return false;
    char* grown = static_cast<char*>(std::realloc(text_, wanted));
    // On failure realloc keeps the old block, so text_ and capacity_ stay valid and unchanged.
    if (grown == nullptr) return false;
    text_ = grown;
    capacity_ = wanted;
  }
  std::memcpy(text_ + size_, bytes, n);
  size_ += n;
  return true;
}

// Walks the deferred values in order: the plain text up to each value's place goes out, then the
// value is encoded straight into the output through the lambda. With 20 bytes of text and one
// value at 8, bytes 0–7 go out, then the value's Base64, then bytes 8–19. The first failing status
// stops the hand-over.
int NativeDocument::handOver(StreamWriteContext* context) const {
  std::size_t from = 0;
  for (const Deferred& value : deferred_) {
    int status = appendOutput(context, text_ + from, value.at - from);
    if (status != QV_NORMAL_COMPLETION) return status;
    status = encodeBinaryValue(value.object, value.node,
                               [context](const char* text, std::size_t length) {
                                 return appendOutput(context, text, length);
                               });
    if (status != QV_NORMAL_COMPLETION) return status;
    // `from` moves only to the value's place, since the value itself has no bytes in text_.
    from = value.at;
  }
  return appendOutput(context, text_ + from, size_ - from);
}

// Writes one message's attributes as DicomAttribute elements through libxml2's writer, calling
// itself for sequence items. The scratch strings are reused from value to value, so their contents
// hold only until the next value is written.
class NativeWriter {
 public:
  NativeWriter(const Libxml2Functions& lx, xmlTextWriter* writer, NativeDocument& document,
               int options, int objectId)
      : lx_(lx), writer_(writer), document_(document), options_(options), objectId_(objectId) {}

  // Failures are logged where they happen; the result is a status.
  int writeAttributes(MsgObj* object, bool root, int depth);

 private:
  int writeAttribute(MsgObj* object, TagObj* node, int depth);
  int writeValues(MsgObj* object, TagObj* node, int depth);
  int writeBinary(MsgObj* object, TagObj* node);
  // SV and UV: one "Value" of decimal text per value.
  int writeWideNumbers(MsgObj* object, TagObj* node);
  int writeItems(TagObj* node, int depth);
  int writeTextValue(MsgObj* object, TagObj* node, int index);
  int writePersonName(MsgObj* object, TagObj* node, int index);
  int xmlFailed(const char* what, uint32_t tag);
  // These helpers turn libxml2's status into true when it is not negative.
  bool start(const char* name) { return lx_.startElement(writer_, x(name)) >= 0; }
  bool end() { return lx_.endElement(writer_) >= 0; }
  bool attribute(const char* name, const char* value) {
    return lx_.writeAttribute(writer_, x(name), x(value)) >= 0;
  }
  // Empty text is skipped without calling libxml2; a raw write bypasses libxml2's escaping, so
  // every caller escapes or checks the text first.
  bool raw(std::string_view text) {
    return text.empty() || lx_.writeRawLen(writer_, reinterpret_cast<const xmlChar*>(text.data()),
                                           static_cast<int>(text.size())) >= 0;
  }
  // Sixteen characters hold any int in decimal with its sign. The element is left open; the caller
  // must end it.
  bool numbered(const char* name, int number) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", number);
    return start(name) && attribute("number", text);
  }

  const Libxml2Functions& lx_;
  xmlTextWriter* writer_;
  NativeDocument& document_;
  int options_;
  int objectId_;
  // fetchBuffer_ and text_ receive a fetched value; converted_, escaped_ and base64_ hold its
  // converted, escaped or encoded forms.
  std::vector<char> fetchBuffer_;
  std::string text_;
  std::string converted_;
  std::string escaped_;
  std::string base64_;
};

// Logs and returns QV_SYSTEM_ERROR, so that callers can write `return xmlFailed(...)`.
int NativeWriter::xmlFailed(const char* what, uint32_t tag) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) xmlTextWriteDcmAttribute failed to write %s",
        objectId_, groupOf(tag), elementOf(tag), what);
  return QV_SYSTEM_ERROR;
}

int NativeWriter::writeAttributes(MsgObj* object, bool root, int depth) {
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    // Elements numbered 0000, the group lengths, are never written.
    if (elementOf(node->tag) == 0x0000) continue;
    const int status = writeAttribute(object, node, depth);
    // At the root the attribute's value cursor is cleared after each attribute, even a failed one,
    // before the status is checked.
    if (root) QVI_ClearValueCursor(node);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            root ? "Msg ID (%d): Tag (%4.4X,%4.4X) xmlTextWriteDcmMessage failed to write DICOM "
                   "attribute"
                 : "Item ID (%d): Tag (%.4X,%.4X) xmlTextWriteDcmItem failed to write DICOM "
                   "attribute",
            static_cast<int>(object->id), groupOf(node->tag), elementOf(node->tag));
      // The first failure stops the walk; the document is then left unfinished and never handed
      // over.
      return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

int NativeWriter::writeAttribute(MsgObj* object, TagObj* node, int depth) {
  const bool privateTag = isPrivateTag(node->tag);
  // With kLeaveOutPrivate set, every private attribute, creators included, is left out whole.
  if (privateTag && (options_ & kLeaveOutPrivate) != 0) return QV_NORMAL_COMPLETION;
  std::string keyword;
  std::string creator;
  char text[qv::dictionary::kCreatorMaxChars + 1] = {};
  const int id = static_cast<int>(object->id);
  // Public tags take their keyword from the dictionary, or "Unknown" when the lookup fails or
  // finds an empty name. Private elements below 0x0100 that are not creators keep an empty keyword
  // and no creator.
  if (!privateTag) {
    char found[128] = {};
    keyword = QV_Get_Tag_Keyword(node->tag, found, sizeof(found)) == QV_NORMAL_COMPLETION &&
                      found[0] != '\0'
                  ? found
                  : "Unknown";
  } else if (isCreatorElement(node->tag)) {
    // A creator element's own value is the creator code.
    const int status = QV_Get_Value_To_String(id, node->tag, sizeof(text), text);
    if (status == QV_NORMAL_COMPLETION) {
      keyword = "Private Creator Code";
      creator = text;
    } else {
      keyword = "Undefined";
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Invalid Private Creator code. Error %d (%s)", id,
            groupOf(node->tag), elementOf(node->tag), status, QV_Error_Message(status));
    }
  } else if (elementOf(node->tag) >= 0x0100) {
    // The creator sits in the same group at the high byte of this element: for (0029,1010) it is
    // 0x1010 >> 8 = 0x10, so the creator tag is (0029,0010).
    const uint32_t creatorTag =
        static_cast<uint32_t>(groupOf(node->tag)) << 16 | (elementOf(node->tag) >> 8);
    const int status = QV_Get_Value_To_String(id, creatorTag, sizeof(text), text);
    if (status == QV_NORMAL_COMPLETION) {
      creator = text;
      int vr = 0;
      uint16_t low = 0, high = 0;
      char name[128] = {};
      // The dictionary is searched under that creator; "Private" is used when nothing is found or
      // the name is empty.
      keyword = QVI_LookupTag(node->tag, creator.c_str(), &vr, &low, &high, name, sizeof(name)) ==
                            QV_NORMAL_COMPLETION &&
                        name[0] != '\0'
                    ? name
                    : "Private";
    } else {
      keyword = "ILLEGAL Private Attribute - No Creator Code";
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) No valid Private Creator code exists for private "
            "attribute. Error %d (%s)",
            id, groupOf(creatorTag), elementOf(creatorTag), status, QV_Error_Message(status));
    }
  }
  if (!start("DicomAttribute")) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): xmlTextWriteDcmAttribute failed to write XML start element",
          id);
    return QV_SYSTEM_ERROR;
  }
  char tag[9];
  // Eight uppercase hex digits: group 0x0010, element 0x0020 gives "00100020".
  std::snprintf(tag, sizeof(tag), "%4.4X%4.4X", groupOf(node->tag), elementOf(node->tag));
  // The attribute's own VR, as the children are written after it.
  char vr[3];
  // %2.2s takes at most two characters of the VR name.
  std::snprintf(vr, sizeof(vr), "%2.2s", documentVRName(node));
  // libxml2 escapes attribute values, but characters XML cannot hold would still make an
  // ill-formed document, so both the keyword and the creator are refused here.
  if (!allowedInXml(keyword) || !allowedInXml(creator)) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) private creator code is no XML text", id,
          groupOf(node->tag), elementOf(node->tag));
    return QV_SYSTEM_ERROR;
  }
  if (!attribute("tag", tag)) return xmlFailed("XML attribute 'tag'", node->tag);
  if (!attribute("vr", vr)) return xmlFailed("XML attribute 'vr'", node->tag);
  if (!attribute("keyword", keyword.c_str()))
    return xmlFailed("XML attribute 'keyword'", node->tag);
  // privateCreator appears only when a creator code was read.
  if (!creator.empty() && !attribute("privateCreator", creator.c_str())) {
    return xmlFailed("XML attribute 'privateCreator'", node->tag);
  }
  // The values are child elements, so they go in before the end tag.
  const int status = writeValues(object, node, depth);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) xmlTextWriteDcmAttribute failed to write DICOM attribute "
          "value to XML",
          id, groupOf(node->tag), elementOf(node->tag));
    return status;
  }
  return end() ? QV_NORMAL_COMPLETION : xmlFailed("XML end element", node->tag);
}

int NativeWriter::writeValues(MsgObj* object, TagObj* node, int depth) {
  // With kSequencesWithoutItems, a sequence is written as an attribute element with no Item
  // children.
  if (node->vr == SQ && (options_ & kSequencesWithoutItems) != 0) return QV_NORMAL_COMPLETION;
  // No values, or one zero-length value of a VR other than SQ, gives an element with no children;
  // a value stored by callback always takes the paths below.
  if ((node->count == 0 || (node->count == 1 && node->length == 0 && node->vr != SQ)) &&
      node->storage != kStoredByCallback) {
    return QV_NORMAL_COMPLETION;
  }
  // SV and UV as numbers; bytes that are no whole values stay Base64.
  if (isWideNumberNode(node) && node->length % 8 == 0) return writeWideNumbers(object, node);
  if (isBinaryVR(node->vr)) {
    // UN is written whatever kWriteBinaryValues says.
    const bool wanted = node->tag == kPixelData
                            ? (options_ & kWritePixelData) != 0
                            : (options_ & kWriteBinaryValues) != 0 || node->vr == UN;
    return wanted ? writeBinary(object, node) : QV_NORMAL_COMPLETION;
  }
  if (node->vr == SQ) return writeItems(node, depth);
  // UT and UR hold one value whatever the count, as the backslash is no separator for them.
  const int count = node->vr == UT || node->vr == UR ? 1 : node->count;
  for (int index = 0; index < count; ++index) {
    const int status =
        node->vr == PN ? writePersonName(object, node, index) : writeTextValue(object, node, index);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

// gatherBinaryValue collects the whole value into `bytes`; wideNumberTexts turns it into one
// decimal text per value, read by wideVR, and the Values are numbered from 1.
int NativeWriter::writeWideNumbers(MsgObj* object, TagObj* node) {
  std::vector<unsigned char> bytes;
  const int status = gatherBinaryValue(object, node, bytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  int number = 0;
  for (const std::string& text : wideNumberTexts(node->wideVR, bytes)) {
    if (!numbered("Value", ++number) || !raw(text) || !end()) return xmlFailed("Value", node->tag);
  }
  return QV_NORMAL_COMPLETION;
}

int NativeWriter::writeBinary(MsgObj* object, TagObj* node) {
  // When binaryValueHeldWhole holds, the value's Base64 text is made only at hand-over, straight
  // into the output.
  if (binaryValueHeldWhole(object, node)) {
    // The start tag closed by an empty raw write and all of libxml2's text
    // in the document, so that the value's place is where its text goes.
    if (!start("InlineBinary") ||
        lx_.writeRawLen(writer_, reinterpret_cast<const xmlChar*>(""), 0) < 0 ||
        lx_.flush(writer_) < 0) {
      return xmlFailed("InlineBinary", node->tag);
    }
    // The end tag written next lands after the recorded place, so the Base64 text falls between
    // the start and end tags.
    document_.deferBinary(object, node);
    return end() ? QV_NORMAL_COMPLETION : xmlFailed("InlineBinary", node->tag);
  }
  // Otherwise the value is encoded whole into base64_.
  const int status = encodeBinaryValue(object, node, base64_);
  if (status != QV_NORMAL_COMPLETION) return status;
  // An empty encoding writes no InlineBinary element at all.
  if (base64_.empty()) return QV_NORMAL_COMPLETION;
  if (!start("InlineBinary") || !raw(base64_) || !end())
    return xmlFailed("InlineBinary", node->tag);
  return QV_NORMAL_COMPLETION;
}

int NativeWriter::writeItems(TagObj* node, int depth) {
  // depth is 0 at the root and grows by one per sequence level; at the limit the conversion fails
  // with QV_INVALID_VALUE_FOR_VR.
  if (depth >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(node->tag),
          elementOf(node->tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  int number = 0;
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    // Every chunk is counted, null ones too, so items keep their positions: with a null second
    // chunk the next item is numbered 3.
    ++number;
    // The chunk's data holds the item's message object.
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    if (item == nullptr) continue;
    if (!numbered("Item", number)) return xmlFailed("Item", node->tag);
    // Items are written with root false, so their cursors are not cleared and failures are logged
    // with the item's id.
    const int status = writeAttributes(item, false, depth + 1);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (!end()) return xmlFailed("Item", node->tag);
  }
  return QV_NORMAL_COMPLETION;
}

int NativeWriter::writeTextValue(MsgObj* object, TagObj* node, int index) {
  if (!numbered("Value", index + 1)) return xmlFailed("Value", node->tag);
  // An AT value is read as one 32-bit number; the first argument is 1 for the first value and 0
  // for the rest, and writeValues calls this in index order.
  if (node->vr == AT) {
    uint32_t tag = 0;
    const int status = QVI_GetMessageValue(index == 0 ? 1 : 0, static_cast<int>(object->id),
                                           node->tag, ULongInt, sizeof(tag), &tag);
    if (status != QV_NORMAL_COMPLETION) return status;
    char text[9];
    // Eight uppercase hex digits, e.g. 0x00100010 gives "00100010".
    std::snprintf(text, sizeof(text), "%08" PRIX32, tag);
    if (!raw(text)) return xmlFailed("Value", node->tag);
  } else if (fetchValueText(object, node, index, fetchBuffer_, text_) == QV_NORMAL_COMPLETION &&
             !text_.empty()) {
    std::string_view text = text_;
    double special = 0;
    const char* word = nullptr;
    // When the float is not taken as text and nonFiniteText has a word for it, that word replaces
    // the text.
    if ((node->vr == FL || node->vr == FD) && floatNotTakenAsText(text, &special) &&
        (word = nonFiniteText(special)) != nullptr) {
      text = word;  // as the JSON model writes it
    }
    // A failed conversion keeps the fetched text instead of failing.
    if (isConvertedVR(node->vr) &&
        convertDcmString(object, text, converted_) == QV_NORMAL_COMPLETION) {
      text = converted_;
    }
    // The check comes after conversion, so it judges the text that is written.
    if (!allowedInXml(text)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) value %d holds characters an XML document cannot hold",
            objectId_, groupOf(node->tag), elementOf(node->tag), index);
      return QV_SYSTEM_ERROR;
    }
    escaped_.clear();
    // Escaping is done here because the raw write that follows bypasses libxml2's own escaping.
    escapeXmlText(text, escaped_);
    if (!raw(escaped_)) return xmlFailed("Value", node->tag);
  }
  return end() ? QV_NORMAL_COMPLETION : xmlFailed("Value", node->tag);
}

int NativeWriter::writePersonName(MsgObj* object, TagObj* node, int index) {
  if (!numbered("PersonName", index + 1)) return xmlFailed("PersonName", node->tag);
  if (fetchValueText(object, node, index, fetchBuffer_, text_) == QV_NORMAL_COMPLETION &&
      !text_.empty()) {
    // Unlike writeTextValue, a failed conversion here fails the whole value.
    const int status = convertDcmString(object, text_, converted_);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) xmlTextWriteDcmPN failed to convert Person Name "
            "attribute. Error %d (%s)",
            objectId_, groupOf(node->tag), elementOf(node->tag), status, QV_Error_Message(status));
      return status;
    }
    if (!allowedInXml(converted_)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) value %d holds characters an XML document cannot hold",
            objectId_, groupOf(node->tag), elementOf(node->tag), index);
      return QV_SYSTEM_ERROR;
    }
    static const char* const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
    static const char* const kComponents[] = {"FamilyName", "GivenName", "MiddleName", "NamePrefix",
                                              "NameSuffix"};
    // At most three '='-separated groups are written, Alphabetic, Ideographic and Phonetic; any
    // further groups are dropped.
    const std::vector<std::string> groups = splitString(converted_, '=');
    for (std::size_t g = 0; g < groups.size() && g < 3; ++g) {
      std::string group = groups[g];
      while (!group.empty() && group.back() == '^') group.pop_back();
      if (group.empty()) continue;
      if (!start(kGroups[g])) return xmlFailed(kGroups[g], node->tag);
      std::size_t begin = 0;
      // Up to five components; empty inner ones are still written, so "Doe^^Q" gives FamilyName
      // Doe, an empty GivenName and MiddleName Q. A sixth component and any after it are dropped.
      for (int c = 0; c < 5 && begin <= group.size(); ++c) {
        const std::size_t caret = group.find('^', begin);
        const std::string_view component = std::string_view(group).substr(
            begin, caret == std::string::npos ? std::string::npos : caret - begin);
        escaped_.clear();
        escapeXmlText(component, escaped_);
        if (!start(kComponents[c]) || !raw(escaped_) || !end()) {
          return xmlFailed(kComponents[c], node->tag);
        }
        // No further caret means this component was the last.
        if (caret == std::string::npos) break;
        begin = caret + 1;
      }
      if (!end()) return xmlFailed(kGroups[g], node->tag);
    }
  }
  // The PersonName element is closed even when the fetch gave nothing, which leaves it empty.
  return end() ? QV_NORMAL_COMPLETION : xmlFailed("PersonName", node->tag);
}

}  // namespace

namespace {

// The whole document into `document` through libxml2's writer, which is
// freed before the document is handed over.
int writeNativeDocument(const Libxml2Functions* lx, MsgObj* object, NativeDocument& document,
                        int options) {
  // Every byte libxml2 writes goes through NativeDocument::write into `document`; no close
  // callback is given.
  xmlOutputBuffer* output =
      lx->outputBufferCreateIO(&NativeDocument::write, nullptr, &document, nullptr);
  if (output == nullptr) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to create XML buffer, not enough memory");
    QVlog(QV_LOG_ERROR, "Error (Out Of Memory)");
    return QV_SYSTEM_ERROR;
  }
  // The writer owns the output buffer from here on, and closes it.
  std::unique_ptr<xmlTextWriter, WriterRelease> writer(lx->newTextWriter(output),
                                                       WriterRelease{lx});
  if (writer == nullptr) {
    lx->outputBufferClose(output);
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to create XML writer");
    return QV_SYSTEM_ERROR;
  }
  // A failure to set indentation is only logged, and writing goes on.
  const bool indent = (options & kNativeXmlIndent) != 0;
  if (lx->setIndent(writer.get(), indent ? 1 : 0) < 0 ||
      lx->setIndentString(writer.get(), x("    ")) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to set XML indentation");
  }
  // The declaration names UTF-8, which allowedInXml makes every value keep to.
  if (lx->startDocument(writer.get(), nullptr, "UTF-8", nullptr) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to write XML start document");
    return QV_SYSTEM_ERROR;
  }
  if (lx->startElement(writer.get(), x("NativeDicomModel")) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to write XML start element");
    return QV_SYSTEM_ERROR;
  }
  if (lx->writeAttribute(writer.get(), x("xsi:schemaLocation"), x(kNativeNamespace)) < 0 ||
      lx->writeAttribute(writer.get(), x("xmlns:xsi"), x(kSchemaInstance)) < 0 ||
      lx->writeAttribute(writer.get(), x("xmlns"), x(kNativeNamespace)) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to write XML attribute");
    return QV_SYSTEM_ERROR;
  }
  // The message's id goes into the writer's log messages.
  NativeWriter native(*lx, writer.get(), document, options, static_cast<int>(object->id));
  const int status = native.writeAttributes(object, true, 0);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to write DICOM message to XML");
    return status;
  }
  // endDocument closes every element still open, the root included.
  if (lx->endDocument(writer.get()) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to write XML end document");
    return QV_SYSTEM_ERROR;
  }
  // The flush moves the writer's buffered bytes into `document`, so a failed append shows up here
  // instead of being lost.
  if (lx->flush(writer.get()) < 0) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed to flush XML writer");
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int MessageToXMLNative(MsgObj* object, StreamWriteContext* context, int options) {
  // When the output cannot be started, the call returns before libxml2 is loaded.
  const int started = startWholeObjectOutput(object, context);
  if (started != QV_NORMAL_COMPLETION) return started;
  // libxml2 is reached through a function table; null means it could not be loaded.
  const Libxml2Functions* lx = libxml2();
  if (lx == nullptr) {
    QVlog(QV_LOG_ERROR, "MessageToXMLNative failed, the XML library cannot be loaded");
    return QV_SYSTEM_ERROR;
  }
  NativeDocument document;
  int status = QV_NORMAL_COMPLETION;
  {
    // What libxml2 reports goes to the log while it writes; the
    // application's write function runs after.
    const Libxml2ErrorRoute errors(*lx, static_cast<int>(object->id));
    status = writeNativeDocument(lx, object, document, options);
  }
  // On failure nothing of the document reaches the output.
  if (status != QV_NORMAL_COMPLETION) return status;
  return document.handOver(context);
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_Message_To_XML_Native(int messageId, void* userInfo, int options,
                                                         MessageWriteFunction write) try {
  // The guard is held for the whole exported call.
  const qv::core::LibraryCall libraryCall;
  using namespace qv::conversions;
  // runWriter calls the lambda with the message object and its output context.
  const int status = runWriter(messageId, userInfo, write, OddLength::kKeep,
                               [options](MsgObj* object, StreamWriteContext* context) {
                                 return MessageToXMLNative(object, context, options);
                               });
  // A library that is not initialized is not logged here, only returned.
  if (status != QV_NORMAL_COMPLETION && status != QV_LIBRARY_NOT_INITIALIZED) {
    MsgObj* object = QVI_FindMsgObj(messageId);
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert %s to XML. Error %d (%s)", messageId,
          object != nullptr ? objectKindName(object) : "MESSAGE", status, QV_Error_Message(status));
  }
  return status;
} catch (...) {
  // Any exception becomes a status, so none crosses the C boundary.
  return qv::core::statusOfEscapedException(__func__);
}

// The native DICOM XML reader (PS3.19): the application's text is fed to
// libxml2's push parser block by block (no network, no external entities,
// no DTD loading, libxml2's size and depth limits kept), then the tree's
// "DicomAttribute" elements become attributes.  The parser's events are
// gathered into a flat element tree (no libxml2 tree, no allocation per
// element or value).  Person-name groups and components are placed by
// name; text is decoded once, by libxml2.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "conversions/xml_element_tree.h"
#include "conversions/xml_native_model.h"
#include "core/log.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

struct ParserRelease {
  void operator()(xmlParserCtxt* context) const {
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

bool parseHexTag(std::string_view text, uint32_t* tag) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *tag = value;
  return true;
}

// Hexadecimal pairs separated by single blanks ("0A 1B 2C").
bool parseHexPairs(std::string_view text, std::vector<unsigned char>& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (at + 2 > text.size()) return false;
    uint32_t value = 0;
    if (!parseHexTag(text.substr(at, 2), &value)) return false;
    bytes.push_back(static_cast<unsigned char>(value));
    if (at + 2 < text.size() && text[at + 2] != ' ') return false;
    if (at + 2 == text.size() - 1) return false;  // a blank at the end
  }
  return true;
}

class NativeReader {
 public:
  NativeReader(const XmlElementTree& tree, int depth) : tree_(tree), depth_(depth) {}
  int addAttribute(MsgObj* object, int element);

 private:
  bool named(int element, std::string_view name) const { return tree_.named(element, name); }
  int setItems(MsgObj* object, ReaderAttributeRecord& record, int element);
  int setValue(MsgObj* object, ReaderAttributeRecord& record, int child, bool first);
  int setPersonName(MsgObj* object, ReaderAttributeRecord& record, int child, bool first);
  int setBinary(MsgObj* object, ReaderAttributeRecord& record, int child, bool first);
  int setText(MsgObj* object, ReaderAttributeRecord& record, std::string_view text, bool first);

  static constexpr int kNone = XmlElementTree::kNone;
  const XmlElementTree& tree_;
  int depth_;
  std::string value_;
  std::string decoded_;
  std::vector<unsigned char> bytes_;
};

int NativeReader::addAttribute(MsgObj* object, int element) {
  const int id = static_cast<int>(object->id);
  ReaderAttributeRecord record;
  bool hasTag = false;
  const std::string_view tagText = tree_.property(element, "tag", &hasTag);
  if (!hasTag || !parseHexTag(tagText, &record.tag)) {
    QVlog(QV_LOG_ERROR, "xmlMessageCreateDcmAttribute failed to convert XML to DICOM attribute");
    QVlog(QV_LOG_ERROR, "Msg ID (%d): XMLNativeToMessage failed to create DICOM attribute", id);
    return QV_INVALID_TAG;
  }
  const std::string vr(tree_.property(element, "vr").substr(0, 2));
  const int code = vr.size() == 2 ? QVI_VRCodeToIndex(vr.c_str()) : -1;
  record.vr = code >= 0 && code <= SQ ? code : UN;
  record.name = tree_.property(element, "keyword").substr(0, 67);
  const std::string_view creator = tree_.property(element, "privateCreator").substr(0, 513);
  if (isCreatorElement(record.tag)) {
    // A creator element names no creator (dcm2xml) or its own code (ours);
    // an element 0010-00FF under another creator is that creator's.
    std::string code;
    for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
      if (named(child, "Value")) {
        code = tree_.content(child);
        break;
      }
    }
    if (creator.empty() || code == creator) {
      if (code.empty()) return QV_REQUIRED_VALUE_MISSING;
      const int status = decodeTextValue(object, record, code, false, decoded_);
      if (status != QV_NORMAL_COMPLETION) return status;
      return addPrivateCreator(object, record, decoded_.empty() ? code : decoded_);
    }
  }
  if (!creator.empty() && isPrivateTag(record.tag)) {
    // dcm2xml names a block element by its low byte, under its creator.
    record.creator = creator;
    record.tag = (record.tag & 0xFFFF0000) | 0x1000 | (record.tag & 0xFF);
  }
  const int created = createReaderAttribute(object, record);
  if (created != QV_NORMAL_COMPLETION) return created;
  const AttributeTarget target{id, record.tag, record.creator};
  if (record.vr == SQ) return setItems(object, record, element);
  bool first = true;
  bool anyChild = false;
  for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
    if (!named(child, "InlineBinary") && !named(child, "Value") && !named(child, "PersonName")) {
      continue;
    }
    anyChild = true;
    const int status = setValue(object, record, child, first);
    first = false;
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to convert attribute from XML to DICOM format",
            id, groupOf(record.tag), elementOf(record.tag));
      return status;
    }
  }
  return anyChild ? QV_NORMAL_COMPLETION : setNullValue(target, true);
}

int NativeReader::setItems(MsgObj* object, ReaderAttributeRecord& record, int element) {
  const int id = static_cast<int>(object->id);
  const AttributeTarget target{id, record.tag, record.creator};
  if (depth_ + 1 >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(record.tag),
          elementOf(record.tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  bool anyItem = false;
  for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
    if (!named(child, "Item")) {
      QVlog(QV_LOG_WARNING, "Msg ID (%d): Tag (%.4X,%.4X) Invalid XML Item type", id,
            groupOf(record.tag), elementOf(record.tag));
      continue;
    }
    int item = -1;
    int status = QV_Open_Empty_Item(&item);
    if (status != QV_NORMAL_COMPLETION) return status;
    status = setTypedValue(target, Int, &item, !record.creator.empty() && !anyItem);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to add a new Item. Error %d (%s)",
            id, groupOf(record.tag), elementOf(record.tag), status, QV_Error_Message(status));
      QV_Free_Item(&item);
      return status;
    }
    anyItem = true;
    MsgObj* itemObject = QVI_FindMsgObj(item);
    if (itemObject == nullptr) return QV_INVALID_MESSAGE_ID;
    NativeReader nested(tree_, depth_ + 1);
    for (int attribute = tree_.firstChild(child); attribute != kNone;
         attribute = tree_.next(attribute)) {
      if (!named(attribute, "DicomAttribute")) continue;
      status = nested.addAttribute(itemObject, attribute);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return anyItem ? QV_NORMAL_COMPLETION : setNullValue(target, true);
}

int NativeReader::setValue(MsgObj* object, ReaderAttributeRecord& record, int child, bool first) {
  const bool binaryVR = record.vr == UN || record.vr == OB || record.vr == OW || record.vr == OL ||
                        record.vr == OD || record.vr == OF;
  if (binaryVR) return setBinary(object, record, child, first);
  if (named(child, "InlineBinary")) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) InlineBinary under VR %s",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag),
          QVI_VRCodeToName(record.vr));
    return QV_INCOMPATIBLE_VALUE;
  }
  if (record.vr == PN) return setPersonName(object, record, child, first);
  return setText(object, record, tree_.content(child), first);
}

int NativeReader::setPersonName(MsgObj* object, ReaderAttributeRecord& record, int child,
                                bool first) {
  static const char* const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
  static const char* const kComponents[] = {"FamilyName", "GivenName", "MiddleName", "NamePrefix",
                                            "NameSuffix"};
  std::string groups[3];
  for (int group = tree_.firstChild(child); group != kNone; group = tree_.next(group)) {
    for (int g = 0; g < 3; ++g) {
      if (!named(group, kGroups[g])) continue;
      std::string components[5];
      int last = -1;
      for (int part = tree_.firstChild(group); part != kNone; part = tree_.next(part)) {
        for (int c = 0; c < 5; ++c) {
          if (!named(part, kComponents[c])) continue;
          components[c] = tree_.content(part);
          last = std::max(last, c);
        }
      }
      for (int c = 0; c <= last; ++c) {
        if (c > 0) groups[g] += '^';
        groups[g] += components[c];
      }
    }
  }
  const std::string_view views[3] = {groups[0], groups[1], groups[2]};
  const std::string joined = joinPersonNameGroups(views);
  if (joined.empty()) return setValueFromText(static_cast<int>(object->id), record, nullptr, first);
  const int status = decodeTextValue(object, record, joined, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  return setValueFromText(static_cast<int>(object->id), record,
                          decoded_.empty() ? &joined : &decoded_, first);
}

int NativeReader::setBinary(MsgObj* object, ReaderAttributeRecord& record, int child, bool first) {
  const AttributeTarget target{static_cast<int>(object->id), record.tag, record.creator};
  const std::string_view text = tree_.content(child);
  if (text.empty()) return setNullValue(target, first);
  std::vector<unsigned char>& bytes = bytes_;
  if (named(child, "InlineBinary")) {
    const int status = decodeBase64Value(text, record.tag, bytes);
    if (status != QV_NORMAL_COMPLETION) return status;
  } else if (!parseHexPairs(text, bytes)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%4.4X,%4.4X) value is not hexadecimal pairs separated by blanks",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  if (bytes.size() > UINT32_MAX) return QV_VALUE_TOO_LARGE;
  const int status = setBufferValue(target, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): Tag (%4.4X,%4.4X) to set value from buffer. Error %d (%s)",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag), status,
          QV_Error_Message(status));
  }
  return status;
}

int NativeReader::setText(MsgObj* object, ReaderAttributeRecord& record, std::string_view text,
                          bool first) {
  const int id = static_cast<int>(object->id);
  const AttributeTarget target{id, record.tag, record.creator};
  if (text.empty()) return setNullValue(target, first);
  if (record.vr == AT) {
    std::string digits;
    for (const char c : text) {
      if (c != ',') digits += c;
    }
    uint32_t tag = 0;
    if (!parseHexTag(digits, &tag)) return QV_INCOMPATIBLE_VALUE;
    return setTypedValue(target, ULongInt, &tag, first);
  }
  const int status = decodeTextValue(object, record, text, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (decoded_.empty()) value_.assign(text);
  return setValueFromText(id, record, decoded_.empty() ? &value_ : &decoded_, first);
}

// The status of a failing read function: its own when it is a status
// code, 4006 for any other answer (0, say), which is no status to hand on.
int readFailure(int answer) {
  return answer > QV_NORMAL_COMPLETION ? answer : QV_CALLBACK_CANNOT_COMPLY;
}

}  // namespace

int XMLNativeToMessage(MsgObj* object, void* userInfo, ConversionReadFunction read) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  const int id = static_cast<int>(object->id);
  InputBlocks input(id, userInfo, read);
  std::string_view block;
  int status = QV_NORMAL_COMPLETION;
  input.next(&block, &status);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): User Callback Function unable to read XML data. Error %d (%s)", id, status,
          QV_Error_Message(status));
    return readFailure(status);
  }
  // The first bytes tell libxml2 the encoding; the rest goes through
  // parseBlock like every later block.
  const std::size_t head = std::min<std::size_t>(block.size(), 4);
  std::unique_ptr<xmlParserCtxt, ParserRelease> parser(
      xmlCreatePushParserCtxt(nullptr, nullptr, block.data(), static_cast<int>(head), nullptr));
  block.remove_prefix(head);
  if (parser == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to create XML parser context. Error %d (%s)", id,
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  // Options on this context alone: no network, no entity substitution, no
  // DTD loading or validation, and libxml2's limits on sizes and depth.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  XmlElementTree tree;
  tree.attach(parser.get());
  auto parseFailed = [&](int code) -> int {
    const xmlError* error = xmlCtxtGetLastError(parser.get());
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to parse XML chunk with error %d. Error %d (%s)", id,
          code, QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    if (!tree.limitReached().empty()) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): %s", id, tree.limitReached().c_str());
    } else if (error != nullptr && error->message != nullptr) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): XML line %d: %s", id, error->line, error->message);
      if (std::strstr(error->message, "huge") != nullptr) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): a text node holds at most %d bytes (a Base64 value of about 7.5 MB)",
              id, XML_MAX_TEXT_LENGTH);
      }
    }
    return QV_SYSTEM_ERROR;
  };
  // libxml2 takes a chunk's length as an int.
  auto parseBlock = [&](std::string_view text) -> int {
    constexpr std::size_t kLargestChunk = std::size_t{1} << 30;
    for (std::size_t at = 0; at < text.size(); at += kLargestChunk) {
      const std::size_t n = std::min(kLargestChunk, text.size() - at);
      const int code = xmlParseChunk(parser.get(), text.data() + at, static_cast<int>(n), 0);
      if (code != 0 || !tree.limitReached().empty()) return parseFailed(code);
    }
    return QV_NORMAL_COMPLETION;
  };
  status = parseBlock(block);
  while (status == QV_NORMAL_COMPLETION && !input.ended()) {
    if (!input.next(&block, &status)) {
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "Msg ID (%d): UserFunction failed. Error %d (%s)", id, status,
              QV_Error_Message(status));
        return readFailure(status);
      }
      break;
    }
    status = parseBlock(block);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  const int code = xmlParseChunk(parser.get(), nullptr, 0, 1);
  if (code != 0 || !tree.limitReached().empty()) return parseFailed(code);
  if (parser->wellFormed == 0 || parser->myDoc == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to parse XML document. Error %d (%s)", id,
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  const int root = tree.root();
  if (root == XmlElementTree::kNone) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): XMLNativeToMessage warning, empty XML document", id);
    return QV_NORMAL_COMPLETION;
  }
  if (!tree.named(root, "NativeDicomModel")) {
    const std::string name(tree.name(root));
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Invalid XML document type %s. Error %d (%s)", id,
          name.c_str(), QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  if (tree.firstChild(root) == XmlElementTree::kNone) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): Empty XML document.", id);
    return QV_NORMAL_COMPLETION;
  }
  NativeReader reader(tree, 0);
  for (int child = tree.firstChild(root); child != XmlElementTree::kNone;
       child = tree.next(child)) {
    if (!tree.named(child, "DicomAttribute")) continue;
    status = reader.addAttribute(object, child);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_XML_Native_To_Message(int messageId, void* userInfo,
                                                         ConversionReadFunction read) {
  using namespace qv::conversions;
  MsgObj* object = nullptr;
  const int entry = checkReaderEntry(messageId, read, &object);
  if (entry != QV_NORMAL_COMPLETION) return entry;
  const int status = XMLNativeToMessage(object, userInfo, read);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Failed to convert XML Native to a DICOM message. Error %d (%s)", messageId,
          status, QV_Error_Message(status));
  }
  return status;
}

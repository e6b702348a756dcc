// The toolkit XML writer: formats its text straight into the output run,
// attribute by attribute, without an XML library.  Names and creator codes
// are escaped like the values, so any code a file holds stays inside its
// XML attribute.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "conversions/xml_toolkit_model.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr uint32_t kSopClassUid = 0x00080016;

// Binary VRs are written through binaryText as one block of hexadecimal or Base64 text, instead of
// as values joined with backslashes, and options decide whether they are written at all.
bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// Only these text VRs pass through convertDcmString so their value reaches the XML in UTF-8; every
// other non-binary VR is copied as fetched.
bool isConvertedVR(int vr) {
  return vr == LO || vr == LT || vr == PN || vr == SH || vr == ST || vr == UC || vr == UT;
}

// Structured report items share the item root, and any kind not listed, message objects included,
// falls back to DcmMessage.
const char* rootName(const MsgObj* object) {
  switch (object->kind) {
    case kFileObject:
      return "DcmFile";
    case kDicomdirObject:
      return "DICOMDIR";
    case kItemObject:
    case kStructuredReportItem:
      return "DcmItem";
    default:
      return "DcmMessage";
  }
}

// One writer serves one document. Its buffers are members so each attribute reuses them, which
// makes the order of calls matter: writeAttribute reads bytes_ right after binaryText has filled
// it.
class ToolkitWriter {
 public:
  ToolkitWriter(StreamWriteContext* context, int options) : context_(context), options_(options) {}

  int writeDocument(MsgObj* object);

 private:
  int writeSection(MsgObj* object, uint32_t first, uint32_t last, const char* name, int depth);
  int writeSectionHead(MsgObj* object, const char* name);
  int writeAttribute(MsgObj* object, TagObj* node, int depth);
  // Name and creator code of the attribute; false when it is left out.
  bool describe(MsgObj* object, TagObj* node, std::string& name, std::string& creator);
  int binaryText(MsgObj* object, TagObj* node, std::string& text);
  int valuesText(MsgObj* object, TagObj* node, std::string& text);
  int writeItems(TagObj* node, int depth);
  int append(std::string_view text) { return appendOutput(context_, text); }
  int appendXmlAttribute(const char* name, std::string_view value);

  StreamWriteContext* context_;
  int options_;
  std::vector<char> fetchBuffer_;
  // Holds the last binary value gathered by binaryText; writeAttribute takes its size as the
  // Length, so nothing may gather another value between the two.
  std::vector<unsigned char> bytes_;
  std::string value_;
  std::string converted_;
  std::string joined_;
  std::string escaped_;
};

// Only file objects get a FileMetaInfo section, for group 0002. Every object then gets a DataSet
// section for tags from 0x00080000 up, so groups 0000 and 0003 to 0007 fall in neither range and
// are not written.
int ToolkitWriter::writeDocument(MsgObj* object) {
  const char* root = rootName(object);
  std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<";
  head += root;
  head += ">\n";
  int status = append(head);
  if (status == QV_NORMAL_COMPLETION && object->kind == kFileObject) {
    status = writeSection(object, 0x00020000, 0x0002FFFF, "FileMetaInfo", 0);
  }
  if (status == QV_NORMAL_COMPLETION) {
    status = writeSection(object, 0x00080000, 0xFFFFFFFF, "DataSet", 0);
  }
  // On failure the closing root tag is left off and whatever was already appended stays in the
  // output.
  if (status != QV_NORMAL_COMPLETION) return status;
  return append(std::string("</") + root + ">\n");
}

// Writes a leading blank, the name as given and the escaped value in quotes. Only the value is
// escaped, so name must already be valid XML. escaped_ is cleared first because it is reused on
// every call.
int ToolkitWriter::appendXmlAttribute(const char* name, std::string_view value) {
  escaped_.clear();
  escaped_ += ' ';
  escaped_ += name;
  escaped_ += "=\"";
  escapeXmlText(value, escaped_);
  escaped_ += '"';
  return append(escaped_);
}

int ToolkitWriter::writeSectionHead(MsgObj* object, const char* name) {
  int status = append(std::string("<") + name);
  // Any section not named Item counts as top level, so a file object's FileMetaInfo and DataSet
  // heads both carry Service and Command.
  const bool top = std::string_view(name) != "Item";
  if (top && (object->kind == kMessageObject || object->kind == kFileObject)) {
    std::string service = "Unknown Service";
    std::string command = "null";
    if (object->kind == kMessageObject) {
      // An empty or missing object name keeps "Unknown Service", and a command QVI_CommandName
      // does not know keeps "null".
      if (object->name != nullptr && object->name[0] != '\0') service = object->name;
      if (const char* known = QVI_CommandName(object->command)) command = known;
    } else {
      // A file object has no command of its own. Its service comes from mapping its SOP Class UID,
      // and any failed step keeps "Unknown Service", while Command is always C_STORE_RQ.
      char uid[65] = {};
      char found[130] = {};
      if (QV_Get_Value_To_String(static_cast<int>(object->id), kSopClassUid, sizeof(uid), uid) ==
              QV_NORMAL_COMPLETION &&
          QV_Get_Quorra_Service(uid, found, sizeof(found)) == QV_NORMAL_COMPLETION &&
          found[0] != '\0') {
        service = found;
      }
      command = "C_STORE_RQ";
    }
    if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("Service", service);
    if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("Command", command);
  }
  // TransferSyntax is written only on the DataSet head and only when (0002,0010) is present and
  // its value can be read. Otherwise the attribute is left out without an error.
  if (top && std::string_view(name) == "DataSet" && status == QV_NORMAL_COMPLETION) {
    char syntax[65] = {};
    if (QVI_FindAttribute(object, kTransferSyntaxUid) != nullptr &&
        QV_Get_Value_To_String(static_cast<int>(object->id), kTransferSyntaxUid, sizeof(syntax),
                               syntax) == QV_NORMAL_COMPLETION) {
      status = appendXmlAttribute("TransferSyntax", syntax);
    }
  }
  // The status of the first append is carried through every later step, so one failure stops all
  // further output.
  return status == QV_NORMAL_COMPLETION ? append(">\n") : status;
}

int ToolkitWriter::writeSection(MsgObj* object, uint32_t first, uint32_t last, const char* name,
                                int depth) {
  int status = writeSectionHead(object, name);
  if (status != QV_NORMAL_COMPLETION) return status;
  // Attributes come out in list order. Group length elements (element 0000) are skipped in every
  // section.
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->tag < first || node->tag > last || elementOf(node->tag) == 0x0000) continue;
    status = writeAttribute(object, node, depth);
    // The node's value cursor is cleared after every attribute, before its status is checked, so a
    // failed attribute is also reset.
    QVI_ClearValueCursor(node);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to convert attribute to XML string. Error %d "
            "(%s)",
            static_cast<int>(object->id), groupOf(node->tag), elementOf(node->tag), status,
            QV_Error_Message(status));
      return status;
    }
  }
  return append(std::string("</") + name + ">\n");
}

bool ToolkitWriter::describe(MsgObj* object, TagObj* node, std::string& name,
                             std::string& creator) {
  const int id = static_cast<int>(object->id);
  char text[qv::dictionary::kCreatorMaxChars + 1] = {};
  char found[65] = {};
  int vr = 0;
  uint16_t low = 0, high = 0;
  // Standard tags never get a creator, so they carry no PCode. A dictionary name truncated with
  // QV_BUFFER_TOO_SMALL is still used.
  if (!isPrivateTag(node->tag)) {
    const int status = QVI_LookupTag(node->tag, nullptr, &vr, &low, &high, found, sizeof(found));
    name = status == QV_NORMAL_COMPLETION || status == QV_BUFFER_TOO_SMALL
               ? found
               : "Non-standard attribute name";
    return true;
  }
  // With kLeaveOutPrivate a private attribute is left out entirely, creator elements included.
  if ((options_ & kLeaveOutPrivate) != 0) return false;
  if (isCreatorElement(node->tag)) {
    const int status = QV_Get_Value_To_String(id, node->tag, sizeof(text), text);
    if (status == QV_NORMAL_COMPLETION) {
      name = "Private Creator Code";
      creator = text;
    } else {
      name = "Undefined";
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Invalid Private Creator Code. Error %d (%s)", id,
            groupOf(node->tag), elementOf(node->tag), status, QV_Error_Message(status));
    }
  } else if (elementOf(node->tag) >= 0x0100) {
    // The creator element is the high byte of the element in the same group. For example, tag
    // 0x00291010 has element 0x1010, which shifted right by 8 gives 0x10, so the creator tag is
    // 0x00290010.
    const uint32_t creatorTag = (node->tag & 0xFFFF0000) | (elementOf(node->tag) >> 8);
    const int status = QV_Get_Value_To_String(id, creatorTag, sizeof(text), text);
    if (status == QV_NORMAL_COMPLETION) {
      creator = text;
      // The name is looked up under this creator's code; an empty or failed lookup gives
      // "Private".
      const int looked = QVI_LookupTag(node->tag, text, &vr, &low, &high, found, sizeof(found));
      name = (looked == QV_NORMAL_COMPLETION || looked == QV_BUFFER_TOO_SMALL) && found[0] != '\0'
                 ? found
                 : "Private";
    } else {
      name = "ILLEGAL Private Attribute - No Creator Code";
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) No valid Private Creator code exists for private "
            "attribute. Error %d (%s)",
            id, groupOf(node->tag), elementOf(node->tag), status, QV_Error_Message(status));
    }
  }
  // A private element below 0x0100 that is not a creator element reaches here with name and
  // creator both empty, so it is written with an empty Name and no PCode.
  return true;
}

// Hexadecimal pairs separated by blanks, or Base64 text whose lines end in
// CR LF, formatted piece by piece.
int ToolkitWriter::binaryText(MsgObj* object, TagObj* node, std::string& text) {
  text.clear();
  const int status = gatherBinaryValue(object, node, bytes_);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to get attribute value. Error %d (%s)",
          static_cast<int>(object->id), groupOf(node->tag), elementOf(node->tag), status,
          QV_Error_Message(status));
    return status;
  }
  // Empty values return here before the hexadecimal sizing, where bytes_.size() * 3 - 1 would wrap
  // around for zero bytes.
  if (bytes_.empty()) return QV_NORMAL_COMPLETION;
  if ((options_ & kToolkitXmlBase64) != 0) {
    // The buffer is first sized to QVI_Base64EncodedSize and then shrunk to the count the encoder
    // returns.
    text.resize(QVI_Base64EncodedSize(bytes_.size()));
    text.resize(QVI_Base64Encode(bytes_.data(), bytes_.size(), text.data(), 1));
    return QV_NORMAL_COMPLETION;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte takes two digits and every byte after the first adds one blank. For example, bytes
  // 0x0A 0xFF become "0A FF", which is 3 * 2 - 1 = 5 characters.
  text.resize(bytes_.size() * 3 - 1);
  char* out = text.data();
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i > 0) *out++ = ' ';
    *out++ = kDigits[bytes_[i] >> 4];
    *out++ = kDigits[bytes_[i] & 0x0F];
  }
  return QV_NORMAL_COMPLETION;
}

// The values joined with backslashes (a NULL value as an empty part), text
// VRs in UTF-8, then escaped.
int ToolkitWriter::valuesText(MsgObj* object, TagObj* node, std::string& text) {
  text.clear();
  joined_.clear();
  const int id = static_cast<int>(object->id);
  // These four VRs hold a single value, so at most one is written whatever the count; a count of
  // zero writes nothing.
  const int count = node->vr == UT || node->vr == UR || node->vr == LT || node->vr == ST
                        ? std::min(node->count, 1)
                        : node->count;
  for (int index = 0; index < count; ++index) {
    // The separator is added before a value is fetched, so a NULL or empty value still leaves its
    // slot. For example, values A, NULL, C give A\\C.
    if (index > 0) joined_ += '\\';
    if (node->vr == AT) {
      uint32_t tag = 0;
      const int status =
          QVI_GetMessageValue(index == 0 ? 1 : 0, id, node->tag, ULongInt, sizeof(tag), &tag);
      if (status == QV_NULL_VALUE) continue;
      if (status != QV_NORMAL_COMPLETION) return status;
      char decimal[16];
      // The tag is written as an unsigned decimal number, not in hexadecimal. For example,
      // (0010,0010) is 0x00100010, which becomes 1048592.
      std::snprintf(decimal, sizeof(decimal), "%" PRIu32, tag);
      joined_ += decimal;
      continue;
    }
    const int status = fetchValueText(object, node, index, fetchBuffer_, value_);
    if (status == QV_NULL_VALUE) continue;
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to get attribute value. Error %d (%s)", id,
            groupOf(node->tag), elementOf(node->tag), status, QV_Error_Message(status));
      return status;
    }
    if (value_.empty()) continue;
    if (isConvertedVR(node->vr)) {
      const int converted = convertDcmString(object, value_, converted_);
      if (converted != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (%.4X,%.4X) Failed to convert bytes to Unicode. Error %d (%s)", id,
              groupOf(node->tag), elementOf(node->tag), converted, QV_Error_Message(converted));
        return converted;
      }
      joined_ += converted_;
    } else {
      joined_ += value_;
    }
  }
  // The whole joined text is escaped once at the end, so writeAttribute's Length counts bytes
  // after escaping.
  escapeXmlText(joined_, text);
  return QV_NORMAL_COMPLETION;
}

int ToolkitWriter::writeItems(TagObj* node, int depth) {
  // Top-level attributes are at depth 0 and each level of items adds one. A sequence whose items
  // would reach kMaximumNestingDepth fails with QV_INVALID_VALUE_FOR_VR before any of its items is
  // written.
  if (depth + 1 >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(node->tag),
          elementOf(node->tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    // A chunk without an item is skipped here but is still counted in the sequence's Length by
    // writeAttribute.
    if (item == nullptr) continue;
    const int status = writeSection(item, 0x00080000, 0xFFFFFFFF, "Item", depth + 1);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return QV_NORMAL_COMPLETION;
}

int ToolkitWriter::writeAttribute(MsgObj* object, TagObj* node, int depth) {
  // With kSequencesWithoutItems a sequence is left out entirely, not just its items.
  if (node->vr == SQ && (options_ & kSequencesWithoutItems) != 0) return QV_NORMAL_COMPLETION;
  const bool binary = isBinaryVR(node->vr);
  if (binary) {
    // Pixel data depends only on kWritePixelData. Other binary values need kWriteBinaryValues,
    // except UN, which is always written.
    const bool wanted = node->tag == kPixelData
                            ? (options_ & kWritePixelData) != 0
                            : (options_ & kWriteBinaryValues) != 0 || node->vr == UN;
    if (!wanted) return QV_NORMAL_COMPLETION;
    // A value stored by callback with zero length and no values is left out, not written with
    // Length 0.
    if (node->storage == kStoredByCallback && node->callbackLength == 0 && node->count == 0) {
      return QV_NORMAL_COMPLETION;
    }
  }
  std::string name;
  std::string creator;
  if (!describe(object, node, name, creator)) return QV_NORMAL_COMPLETION;
  // An attribute without values is written with Length 0 and no text, so
  // that reading the document back gives it again.
  std::string text;
  std::string encoding;
  uint64_t length = 0;
  // For a sequence, Length is the number of item chunks; for binary values it is the byte count;
  // for other values it is the size of the escaped text.
  if (node->vr == SQ) {
    for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) ++length;
  } else if (binary) {
    const int status = binaryText(object, node, text);
    if (status != QV_NORMAL_COMPLETION) return status;
    length = bytes_.size();
    // Encoding is added only when the value is actually written as Base64; an empty binary value
    // gets no Encoding.
    if ((options_ & kToolkitXmlBase64) != 0 && !text.empty()) encoding = "Base64";
  } else if (node->count > 0) {
    const int status = valuesText(object, node, text);
    if (status != QV_NORMAL_COMPLETION) return status;
    length = text.size();
  }
  char tag[16];
  // The tag is written as eight hexadecimal digits without a comma. For example, (0010,0010)
  // becomes "00100010".
  std::snprintf(tag, sizeof(tag), "%4.4X%4.4X", groupOf(node->tag), elementOf(node->tag));
  char vr[3];
  // The VR text is cut to two characters whatever documentVRName returns.
  std::snprintf(vr, sizeof(vr), "%2.2s", documentVRName(node));
  int status = append("<Attribute");
  if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("Tag", tag);
  if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("VR", vr);
  if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("Name", name);
  if (status == QV_NORMAL_COMPLETION && !creator.empty()) {
    status = appendXmlAttribute("PCode", creator);
  }
  if (status == QV_NORMAL_COMPLETION && !encoding.empty()) {
    status = appendXmlAttribute("Encoding", encoding);
  }
  if (status == QV_NORMAL_COMPLETION) status = appendXmlAttribute("Length", std::to_string(length));
  if (status != QV_NORMAL_COMPLETION) return status;
  // Sequence items start on new lines inside the element, while any other value sits inline
  // between the tags.
  if (node->vr == SQ) {
    status = append(">\n");
    if (status == QV_NORMAL_COMPLETION) status = writeItems(node, depth);
  } else {
    status = append(">");
    if (status == QV_NORMAL_COMPLETION) status = append(text);
  }
  return status == QV_NORMAL_COMPLETION ? append("</Attribute>\n") : status;
}

}  // namespace

int MessageToDcmXml(MsgObj* object, StreamWriteContext* context, int options) {
  // The saved stream is decoded up to the highest tag before anything is written, so every
  // attribute can be read.
  const int decoded = QVI_DecodeSavedStream(object, 0xFFFFFFFF);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  if (object->attributes == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): No attributes. Error %d (%s)", static_cast<int>(object->id),
          QV_MESSAGE_EMPTY, QV_Error_Message(QV_MESSAGE_EMPTY));
    return QV_MESSAGE_EMPTY;
  }
  // The context's fill is reset so the document starts at the beginning of the output.
  context->fill = 0;
  ToolkitWriter writer(context, options);
  return writer.writeDocument(object);
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_Message_To_XML(int messageId, void* userInfo, int options,
                                                  MessageWriteFunction write) try {
  // The library call guard lasts for the whole conversion, including the logging below.
  const qv::core::LibraryCall libraryCall;
  using namespace qv::conversions;
  // Odd-length output is kept as written.
  const int status = runWriter(messageId, userInfo, write, OddLength::kKeep,
                               [options](MsgObj* object, StreamWriteContext* context) {
                                 return MessageToDcmXml(object, context, options);
                               });
  // The four statuses named here are returned without a log entry. For any other failure the
  // message is looked up again only to name its kind, and "MESSAGE" is used when it cannot be
  // found.
  if (status != QV_NORMAL_COMPLETION && status != QV_LIBRARY_NOT_INITIALIZED &&
      status != QV_NULL_POINTER_PARAMETER && status != QV_INVALID_MESSAGE_ID) {
    MsgObj* object = QVI_FindMsgObj(messageId);
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to convert %s to XML. Error %d (%s)", messageId,
          object != nullptr ? objectKindName(object) : "MESSAGE", status, QV_Error_Message(status));
  }
  return status;
} catch (...) {
  // Any exception that leaves the conversion becomes a status code instead of crossing the C
  // boundary.
  return qv::core::statusOfEscapedException(__func__);
}

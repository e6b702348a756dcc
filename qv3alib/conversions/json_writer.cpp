// The DICOM JSON writer: every attribute of an object, keyed by its tag,
// with its VR and its values, built as a jansson tree and dumped with
// sorted keys into the output run.  Numbers are written as strings and
// string values carry the XML escapes; person names are not escaped.
#include <jansson.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/json_model.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

struct JsonRelease {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonRef = std::unique_ptr<json_t, JsonRelease>;

constexpr uint32_t kPixelData = 0x7FE00010;

bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// Text VRs whose values follow the Specific Character Set.
bool isConvertedVR(int vr) {
  return vr == LO || vr == LT || vr == SH || vr == ST || vr == UC || vr == UT || vr == PN;
}

int createFailed() {
  QVlog(QV_LOG_ERROR, "MessageToJson failed to create JSON document");
  return QV_SYSTEM_ERROR;
}

class JsonWriter {
 public:
  explicit JsonWriter(int options) : options_(options) {}

  int writeAttributes(MsgObj* object, json_t* parent, bool root, int depth);

 private:
  int writeAttribute(MsgObj* object, TagObj* node, json_t* parent, int depth);
  int writeValue(MsgObj* object, TagObj* node, json_t* attribute, int depth);
  int writeBinary(MsgObj* object, TagObj* node, json_t* attribute);
  int writeItems(TagObj* node, json_t* attribute, int depth);
  int writeValues(MsgObj* object, TagObj* node, json_t* attribute);
  // The text of value `index` (fetched in order); 4072 for a NULL value.
  int valueToJson(MsgObj* object, TagObj* node, int index, JsonRef& value);
  int personName(MsgObj* object, TagObj* node, int index, JsonRef& value);

  int options_;
  std::vector<char> fetchBuffer_;
  std::string text_;
  std::string converted_;
  std::string escaped_;
  std::string base64_;
};

int JsonWriter::writeAttributes(MsgObj* object, json_t* parent, bool root, int depth) {
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (elementOf(node->tag) == 0x0000) continue;
    const int status = writeAttribute(object, node, parent, depth);
    if (root) QVI_ClearValueCursor(node);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            root ? "jsWriteDcmAttribute failed to write DICOM attribute (%4.4X,%4.4X) to JSON, "
                   "error \"%s\""
                 : "jsWriteDcmAttribute failed to write DICOM attribute for attribute "
                   "(%4.4X,%4.4X) to JSON, error \"%s\"",
            groupOf(node->tag), elementOf(node->tag), QV_Error_Message(status));
      return status;
    }
  }
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeAttribute(MsgObj* object, TagObj* node, json_t* parent, int depth) {
  if ((options_ & kLeaveOutPrivate) != 0 && isPrivateTag(node->tag)) return QV_NORMAL_COMPLETION;
  JsonRef attribute(json_object());
  if (attribute == nullptr) return createFailed();
  char vr[3];
  std::snprintf(vr, sizeof(vr), "%2.2s", QVI_VRCodeToName(node->vr));
  json_object_set_new(attribute.get(), "vr", json_string(vr));
  const int status = writeValue(object, node, attribute.get(), depth);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "jsWriteDcmValue failed to write DICOM attribute value for attribute (%4.4X,%4.4X) to "
          "JSON, error \"%s\"",
          groupOf(node->tag), elementOf(node->tag), QV_Error_Message(status));
    return status;
  }
  char key[9];
  std::snprintf(key, sizeof(key), "%4.4X%4.4X", groupOf(node->tag), elementOf(node->tag));
  return json_object_set_new(parent, key, attribute.release()) == 0 ? QV_NORMAL_COMPLETION
                                                                    : createFailed();
}

int JsonWriter::writeValue(MsgObj* object, TagObj* node, json_t* attribute, int depth) {
  if (node->vr == SQ && (options_ & kSequencesWithoutItems) != 0) return QV_NORMAL_COMPLETION;
  if (node->count == 0 || (node->count == 1 && node->length == 0 && node->vr != SQ)) {
    if (node->storage != kStoredByCallback) return QV_NORMAL_COMPLETION;
  }
  if (isBinaryVR(node->vr)) {
    const bool wanted = node->tag == kPixelData
                            ? (options_ & kWritePixelData) != 0
                            : (options_ & kWriteBinaryValues) != 0 || node->vr == UN;
    return wanted ? writeBinary(object, node, attribute) : QV_NORMAL_COMPLETION;
  }
  if (node->vr == SQ) return writeItems(node, attribute, depth);
  return writeValues(object, node, attribute);
}

int JsonWriter::writeBinary(MsgObj* object, TagObj* node, json_t* attribute) {
  const int status = encodeBinaryValue(object, node, base64_);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (base64_.empty()) return QV_NORMAL_COMPLETION;
  json_t* text = json_stringn_nocheck(base64_.data(), base64_.size());
  if (text == nullptr) return createFailed();
  json_object_set_new(attribute, "InlineBinary", text);
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeItems(TagObj* node, json_t* attribute, int depth) {
  if (depth >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(node->tag),
          elementOf(node->tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  JsonRef items(json_array());
  if (items == nullptr) return createFailed();
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    if (item == nullptr) continue;
    JsonRef itemObject(json_object());
    if (itemObject == nullptr) return createFailed();
    const int status = writeAttributes(item, itemObject.get(), false, depth + 1);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "jsWriteDcmItem failed for attribute %lX, error \"%s\"",
            static_cast<unsigned long>(node->tag), QV_Error_Message(status));
      return status;
    }
    json_array_append_new(items.get(), itemObject.release());
  }
  json_object_set_new(attribute, "Value", items.release());
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeValues(MsgObj* object, TagObj* node, json_t* attribute) {
  JsonRef values(json_array());
  if (values == nullptr) return createFailed();
  const int count = node->vr == UT || node->vr == UR ? 1 : node->count;
  for (int index = 0; index < count; ++index) {
    JsonRef value;
    const int status = valueToJson(object, node, index, value);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Attribute (%4.4X,%4.4X) value %d cannot be written to JSON: %s",
            groupOf(node->tag), elementOf(node->tag), index, QV_Error_Message(status));
      return status;
    }
    json_array_append_new(values.get(), value.release());
  }
  json_object_set_new(attribute, "Value", values.release());
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::valueToJson(MsgObj* object, TagObj* node, int index, JsonRef& value) {
  if (node->vr == PN) return personName(object, node, index, value);
  if (node->vr == AT) {
    uint32_t tag = 0;
    const int status = QVI_GetMessageValue(index == 0 ? 1 : 0, static_cast<int>(object->id),
                                           node->tag, ULongInt, sizeof(tag), &tag);
    if (status != QV_NORMAL_COMPLETION) return status;
    char text[9];
    std::snprintf(text, sizeof(text), "%08" PRIX32, tag);
    value.reset(json_string(text));
    return value != nullptr ? QV_NORMAL_COMPLETION : createFailed();
  }
  int status = fetchValueText(object, node, index, fetchBuffer_, text_);
  if (status == QV_NULL_VALUE) status = QV_NORMAL_COMPLETION;
  if (status != QV_NORMAL_COMPLETION) return status;
  std::string_view text = text_;
  if (isConvertedVR(node->vr) && !text.empty() &&
      convertDcmString(object, text, converted_) == QV_NORMAL_COMPLETION) {
    text = converted_;
  }
  escaped_.clear();
  escapeXmlText(text, escaped_);
  if (!isWellFormedUtf8(escaped_)) return QV_INVALID_CHARS_IN_VALUE;
  value.reset(json_stringn_nocheck(escaped_.data(), escaped_.size()));
  return value != nullptr ? QV_NORMAL_COMPLETION : createFailed();
}

int JsonWriter::personName(MsgObj* object, TagObj* node, int index, JsonRef& value) {
  value.reset(json_object());
  if (value == nullptr) return createFailed();
  // A name that cannot be fetched, a NULL or an empty one, is an empty object.
  if (fetchValueText(object, node, index, fetchBuffer_, text_) != QV_NORMAL_COMPLETION ||
      text_.empty()) {
    return QV_NORMAL_COMPLETION;
  }
  const int status = convertDcmString(object, text_, converted_);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "jsWriteDcmPN failed to convert Person Name attribute for attribute (%4.4X,%4.4X), "
          "error \"%s\"",
          groupOf(node->tag), elementOf(node->tag), QV_Error_Message(status));
    return status;
  }
  static const char* const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
  const std::vector<std::string> parts = splitString(converted_, '=');
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    if (!isWellFormedUtf8(parts[i])) return QV_INVALID_CHARS_IN_VALUE;
    json_object_set_new(value.get(), kGroups[i],
                        json_stringn_nocheck(parts[i].data(), parts[i].size()));
  }
  return QV_NORMAL_COMPLETION;
}

struct DumpState {
  StreamWriteContext* context;
  int status;
};

int dumpPiece(const char* buffer, size_t size, void* data) {
  auto* state = static_cast<DumpState*>(data);
  if (state == nullptr || state->context == nullptr) return -1;
  if (size == 0) return 0;
  state->status = appendOutput(state->context, buffer, size);
  return state->status == QV_NORMAL_COMPLETION ? 0 : -1;
}

}  // namespace

int MessageToJson(MsgObj* object, StreamWriteContext* context, int options) {
  const int decoded = QVI_DecodeSavedStream(object, 0xFFFFFFFF);
  if (decoded != QV_NORMAL_COMPLETION) return decoded;
  if (object->attributes == nullptr) {
    QVlog(QV_LOG_INFO, "Message has no attributes.");
    return QV_MESSAGE_EMPTY;
  }
  context->fill = 0;
  JsonRef root(json_object());
  if (root == nullptr) return createFailed();
  JsonWriter writer(options);
  int status = writer.writeAttributes(object, root.get(), true, 0);
  if (status == QV_NORMAL_COMPLETION) {
    const int indentation = (options & kJsonIndent) != 0 ? 4 : 0;
    DumpState state{context, QV_NORMAL_COMPLETION};
    if (json_dump_callback(root.get(), dumpPiece, &state,
                           JSON_INDENT(indentation) | JSON_SORT_KEYS | JSON_ENCODE_ANY) != 0) {
      status = QV_SYSTEM_ERROR;
    }
  }
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "MessageToJson failed to write DICOM message to JSON, error \"%s\"",
          QV_Error_Message(status));
  }
  return status;
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_Message_To_Json(int messageId, void* userInfo, int options,
                                                   MessageWriteFunction write) {
  return qv::conversions::runWriter(
      messageId, userInfo, write, qv::conversions::OddLength::kPadWithSpace,
      [options](MsgObj* object, StreamWriteContext* context) {
        return qv::conversions::MessageToJson(object, context, options);
      });
}

// The DICOM JSON writer: every attribute of an object, keyed by its tag,
// with its VR and its values, written as it is walked straight into the
// output run (no document tree): keys in sorted order, the values of the
// numeric VRs as numbers, strings with JSON's own escapes, binary values in
// Base64 slices from where they are held.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/json_model.h"
#include "conversions/json_numbers.h"
#include "conversions/json_text_output.h"
#include "conversions/reader_attributes.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

// The one tag whose binary value is written only with kWritePixelData; every other binary
// attribute follows kWriteBinaryValues (or is UN).
constexpr uint32_t kPixelData = 0x7FE00010;

// Values of these VRs go out as an "InlineBinary" Base64 string rather than a "Value" array,
// except SV/UV bytes that writeValue has already routed to writeWideNumbers.
bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// Text VRs whose values follow the Specific Character Set.
bool isConvertedVR(int vr) {
  return vr == LO || vr == LT || vr == SH || vr == ST || vr == UC || vr == UT || vr == PN;
}

// One writer per document. out_ keeps the first output failure, and each level checks
// outputFailed() after a child returns so that a refused block is reported as QV_SYSTEM_ERROR
// rather than the child's own status. The fetch, text, conversion and number buffers are reused by
// every value, so each fetch overwrites the last.
class JsonWriter {
 public:
  // Indentation is 4 with kJsonIndent and 0 otherwise, which selects the compact ", " separators
  // of JsonTextOutput.
  JsonWriter(StreamWriteContext* context, int options)
      : options_(options), out_(context, (options & kJsonIndent) != 0 ? 4 : 0) {}

  int writeDocument(MsgObj* object);

 private:
  int writeAttributes(MsgObj* object, bool root, int depth);
  int writeAttribute(MsgObj* object, TagObj* node, int depth);
  int writeValue(MsgObj* object, TagObj* node, int depth);
  int writeBinary(MsgObj* object, TagObj* node);
  int writeItems(TagObj* node, int depth);
  // SV and UV: numbers, and strings beyond the integers a double holds.
  int writeWideNumbers(MsgObj* object, TagObj* node);
  int writeValues(MsgObj* object, TagObj* node);
  // Value `index` (fetched in order) as a string; 4072 for a NULL value.
  int writeText(MsgObj* object, TagObj* node, int index);
  int writePersonName(MsgObj* object, TagObj* node, int index);
  // The application refusing a block fails the document as a whole.
  bool outputFailed() const { return out_.status() != QV_NORMAL_COMPLETION; }
  int outputStatus() const { return outputFailed() ? QV_SYSTEM_ERROR : QV_NORMAL_COMPLETION; }

  int options_;
  JsonTextOutput out_;
  std::vector<char> fetchBuffer_;
  std::string text_;
  std::string converted_;
  std::string number_;
};

// On a failing attribute the closing brace is never written; the failure status is returned and
// the partial text stays in the output run.
int JsonWriter::writeDocument(MsgObj* object) {
  out_.openObject();
  const int status = writeAttributes(object, true, 0);
  if (status != QV_NORMAL_COMPLETION) return status;
  out_.closeObject();
  return outputStatus();
}

// Elements 0x0000 of a group are skipped. An output failure is checked before the attribute's own
// status, so it returns without the error log line.
int JsonWriter::writeAttributes(MsgObj* object, bool root, int depth) {
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (elementOf(node->tag) == 0x0000) continue;
    const int status = writeAttribute(object, node, depth);
    // Only top-level attributes have their value cursor cleared here, even when writing them
    // failed; in-order fetches in writeText advance that cursor.
    if (root) QVI_ClearValueCursor(node);
    if (outputFailed()) return outputStatus();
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

// With kLeaveOutPrivate a private tag writes nothing, not even its key. The key is eight uppercase
// hex digits: tag 0x00100020 gives "00100020".
int JsonWriter::writeAttribute(MsgObj* object, TagObj* node, int depth) {
  if ((options_ & kLeaveOutPrivate) != 0 && isPrivateTag(node->tag)) return QV_NORMAL_COMPLETION;
  char key[9];
  std::snprintf(key, sizeof(key), "%4.4X%4.4X", groupOf(node->tag), elementOf(node->tag));
  out_.key(key);
  out_.openObject();
  // The members in sorted order: "InlineBinary" or "Value", then "vr".
  const int status = writeValue(object, node, depth);
  if (outputFailed()) return outputStatus();
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "jsWriteDcmValue failed to write DICOM attribute value for attribute (%4.4X,%4.4X) to "
          "JSON, error \"%s\"",
          groupOf(node->tag), elementOf(node->tag), QV_Error_Message(status));
    return status;
  }
  char vr[3];
  // "%2.2s" keeps at most the first two characters of documentVRName, which fits the three-byte
  // buffer.
  std::snprintf(vr, sizeof(vr), "%2.2s", documentVRName(node));
  out_.key("vr");
  out_.string(vr);
  out_.closeObject();
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeValue(MsgObj* object, TagObj* node, int depth) {
  if (node->vr == SQ && (options_ & kSequencesWithoutItems) != 0) return QV_NORMAL_COMPLETION;
  // No values, or one empty non-SQ value, leaves the object with only "vr". A callback-stored
  // value still goes on, because only its callback knows the real length.
  if (node->count == 0 || (node->count == 1 && node->length == 0 && node->vr != SQ)) {
    if (node->storage != kStoredByCallback) return QV_NORMAL_COMPLETION;
  }
  // SV and UV as numbers; bytes that are no whole values stay Base64.
  if (isWideNumberNode(node) && node->length % 8 == 0) return writeWideNumbers(object, node);
  if (isBinaryVR(node->vr)) {
    const bool wanted = node->tag == kPixelData
                            ? (options_ & kWritePixelData) != 0
                            : (options_ & kWriteBinaryValues) != 0 || node->vr == UN;
    return wanted ? writeBinary(object, node) : QV_NORMAL_COMPLETION;
  }
  if (node->vr == SQ) return writeItems(node, depth);
  return writeValues(object, node);
}

int JsonWriter::writeBinary(MsgObj* object, TagObj* node) {
  // The member starts with the first slice: an empty value has none.
  bool started = false;
  const int status =
      encodeBinaryValue(object, node, [this, &started](const char* text, std::size_t length) {
        // Empty slices are skipped so they never open the member; a value yielding no text writes
        // no "InlineBinary" key at all.
        if (length == 0) return outputStatus();
        if (!started) {
          out_.key("InlineBinary");
          out_.put('"');
          started = true;
        }
        out_.put(text, length);
        return outputStatus();
      });
  // The closing quote is written only if a slice opened the string. The encoder's status is
  // returned, and it includes the sink's outputStatus.
  if (started) out_.put('"');
  return status;
}

int JsonWriter::writeWideNumbers(MsgObj* object, TagObj* node) {
  std::vector<unsigned char> bytes;
  // The value is gathered whole and byte-swapped to host order before wideNumberTexts splits it
  // into 8-byte numbers.
  const int status = gatherBinaryValue(object, node, bytes);
  if (status != QV_NORMAL_COMPLETION) return status;
  out_.key("Value");
  out_.openArray();
  for (const std::string& text : wideNumberTexts(node->wideVR, bytes)) {
    out_.element();
    if (wideNumberFitsJson(text)) {
      out_.put(text);
    } else {
      out_.string(text);
    }
  }
  out_.closeArray();
  return outputStatus();
}

int JsonWriter::writeItems(TagObj* node, int depth) {
  // The depth is checked before the "Value" key is written, and each nested item adds one to it.
  if (depth >= qv::dictionary::kMaximumNestingDepth) {
    QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(node->tag),
          elementOf(node->tag), qv::dictionary::kMaximumNestingDepth);
    return QV_INVALID_VALUE_FOR_VR;
  }
  out_.key("Value");
  out_.openArray();
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    auto* item = reinterpret_cast<MsgObj*>(chunk->data);
    // A chunk with no item object writes no element, so the array can hold fewer items than
    // chunks.
    if (item == nullptr) continue;
    out_.element();
    out_.openObject();
    const int status = writeAttributes(item, false, depth + 1);
    if (outputFailed()) return outputStatus();
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "jsWriteDcmItem failed for attribute %lX, error \"%s\"",
            static_cast<unsigned long>(node->tag), QV_Error_Message(status));
      return status;
    }
    out_.closeObject();
  }
  out_.closeArray();
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeValues(MsgObj* object, TagObj* node) {
  out_.key("Value");
  out_.openArray();
  // UT and UR are written as one value, whatever node->count says.
  const int count = node->vr == UT || node->vr == UR ? 1 : node->count;
  // The loop stops at the first output failure, but still closes the array and returns normal
  // completion; callers notice through outputFailed().
  for (int index = 0; index < count && !outputFailed(); ++index) {
    out_.element();
    const int status =
        node->vr == PN ? writePersonName(object, node, index) : writeText(object, node, index);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Attribute (%4.4X,%4.4X) value %d cannot be written to JSON: %s",
            groupOf(node->tag), elementOf(node->tag), index, QV_Error_Message(status));
      return status;
    }
  }
  out_.closeArray();
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writeText(MsgObj* object, TagObj* node, int index) {
  if (node->vr == AT) {
    uint32_t tag = 0;
    // The first index fetches with the "first value" flag and later ones without it, so values
    // must be asked for in order 0, 1, 2. The tag is formatted like a key, for example 0x00280009
    // becomes "00280009".
    const int status = QVI_GetMessageValue(index == 0 ? 1 : 0, static_cast<int>(object->id),
                                           node->tag, ULongInt, sizeof(tag), &tag);
    if (status != QV_NORMAL_COMPLETION) return status;
    char text[9];
    std::snprintf(text, sizeof(text), "%08" PRIX32, tag);
    out_.string(text);
    return QV_NORMAL_COMPLETION;
  }
  int status = fetchValueText(object, node, index, fetchBuffer_, text_);
  // A NULL value is not an error here; writing goes on with the text fetchValueText left in text_.
  if (status == QV_NULL_VALUE) status = QV_NORMAL_COMPLETION;
  if (status != QV_NORMAL_COMPLETION) return status;
  std::string_view text = text_;
  double special = 0;
  if ((node->vr == FL || node->vr == FD) && floatNotTakenAsText(text, &special)) {
    // An infinity or NaN is no JSON number: the string PS3.18 gives it.
    // A negative zero keeps its sign as a real (-0 would read as integer 0).
    if (const char* word = nonFiniteText(special)) {
      out_.string(word);
    } else {
      out_.put("-0.0", 4);
    }
    return QV_NORMAL_COMPLETION;
  }
  if (isJsonNumberVR(node->vr)) {
    // A number; an empty value is null, and text that is no number stays
    // a string rather than being lost.
    if (jsonNumberOf(text, number_)) {
      out_.put(number_);
      return QV_NORMAL_COMPLETION;
    }
    if (text.find_first_not_of(' ') == std::string_view::npos) {
      out_.put("null", 4);
      return QV_NORMAL_COMPLETION;
    }
  }
  // If conversion fails, the unconverted text is used instead, and it must then pass the UTF-8
  // check or the whole document fails with QV_INVALID_CHARS_IN_VALUE.
  if (isConvertedVR(node->vr) && !text.empty() &&
      convertDcmString(object, text, converted_) == QV_NORMAL_COMPLETION) {
    text = converted_;
  }
  if (!isWellFormedUtf8(text)) return QV_INVALID_CHARS_IN_VALUE;
  out_.string(text);
  return QV_NORMAL_COMPLETION;
}

int JsonWriter::writePersonName(MsgObj* object, TagObj* node, int index) {
  // A name that cannot be fetched, a NULL or an empty one, is an empty object.
  if (fetchValueText(object, node, index, fetchBuffer_, text_) != QV_NORMAL_COMPLETION ||
      text_.empty()) {
    out_.openObject();
    out_.closeObject();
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
  // Component groups split on '=' map in order to the three keys, which are already in sorted
  // order: "A^B=C^D" gives {"Alphabetic": "A^B", "Ideographic": "C^D"}. Any fourth group is
  // dropped.
  const std::vector<std::string> parts = splitString(converted_, '=');
  out_.openObject();
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    // Returning here leaves the name object open; the caller's failure path stops the document.
    if (!isWellFormedUtf8(parts[i])) return QV_INVALID_CHARS_IN_VALUE;
    out_.key(kGroups[i]);
    out_.string(parts[i]);
  }
  out_.closeObject();
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int MessageToJson(MsgObj* object, StreamWriteContext* context, int options) {
  // The whole-object output must start successfully before any JSON text is written; its failure
  // is returned without the log line below.
  const int started = startWholeObjectOutput(object, context);
  if (started != QV_NORMAL_COMPLETION) return started;
  JsonWriter writer(context, options);
  const int status = writer.writeDocument(object);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "MessageToJson failed to write DICOM message to JSON, error \"%s\"",
          QV_Error_Message(status));
  }
  return status;
}

}  // namespace qv::conversions

// Any exception escaping the conversion is turned into a status by statusOfEscapedException
// instead of crossing the C boundary. Odd-length output is padded with a space.
extern "C" QV_EXPORT StatusCode QV_Message_To_Json(int messageId, void* userInfo, int options,
                                                   MessageWriteFunction write) try {
  const qv::core::LibraryCall libraryCall;
  return qv::conversions::runWriter(
      messageId, userInfo, write, qv::conversions::OddLength::kPadWithSpace,
      [options](MsgObj* object, StreamWriteContext* context) {
        return qv::conversions::MessageToJson(object, context, options);
      });
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// The listing of an object: header, attribute entries with their value
// texts, sequence items listed nested, to a stream or to the log; and the
// exports QV_List_Message and QV_List_Item.
#include "objects/listing.h"
#include "core/library_calls.h"

#include <cinttypes>
#include <cstring>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_cursor.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "streams/files.h"

namespace {

// One formatted line, including its terminator, must fit in this many bytes.
constexpr std::size_t kLineBytes = 2049;
// The indentation text stops growing at 20 blanks, although indentCount itself keeps counting the
// nesting depth.
constexpr int kMaxIndent = 20;
constexpr int kNameChars = 50;
constexpr int kLogBarLength = 50;
constexpr int kStreamBarLength = 66;
constexpr int kStreamValueChars = 50;
constexpr int kLogFirstValueChars = 15;
constexpr int kLogValueChars = 60;

// Where the lines go: a stream, or the log as continuation lines.
struct Destination {
  std::FILE* stream;
  bool toLog;

  // Log output goes out as continuation lines with no newline added; stream output gets one
  // newline a line.
  void emit(const char* line) const {
    if (toLog) {
      QVI_LogContinuation(QV_LOG_T2, line);
    } else {
      std::fputs(line, stream);
      std::fputc('\n', stream);
    }
  }
  template <class... Args>
  void emitf(const char* format, Args... args) const {
    char line[kLineBytes];
    QVI_Format(line, sizeof line, format, args...);
    emit(line);
  }
};

const char* kindWord(const MsgObj* object) {
  switch (object->kind) {
    case kMessageObject:
      return "MESSAGE";
    case kFileObject:
      return "FILE";
    case kDicomdirObject:
      return "DICOMDIR";
    default:
      return "ITEM";
  }
}

void emitServiceAndCommand(const Destination& out, const MsgObj* object) {
  const char* name = object->name != nullptr ? object->name : "(null)";
  // A negative serviceNumber means the service is unknown. The name is left out of that line only
  // when it is exactly "MOUSE".
  if (object->serviceNumber >= 0) {
    out.emitf("     Service Supported: %s (%4.4d)", name, object->serviceNumber);
  } else if (std::strcmp(name, "MOUSE") == 0) {
    out.emitf("     Service Supported: (Unknown Service)");
  } else {
    out.emitf("     Service Supported: %s (Unknown Service)", name);
  }
  const char* command = QVI_CommandName(object->command);
  out.emitf("     Command Supported: %s", command != nullptr ? command : "(null)");
}

// File name and preamble of a file or DICOMDIR object.
void emitFileBlock(const Destination& out, MsgObj* object) {
  const char* fileName = QVI_GetFileName(object);
  out.emitf("     Filename: %s", fileName != nullptr ? fileName : "(null)");
  // A missing preamble prints as zeros, in four rows of 32 bytes as 64 hex digits each.
  static const unsigned char kNoPreamble[128] = {};
  const unsigned char* preamble = QVI_GetFilePreamble(object);
  if (preamble == nullptr) preamble = kNoPreamble;
  for (int row = 0; row < 4; ++row) {
    char line[kLineBytes];
    int used = QVI_Format(line, sizeof line, "%s", row == 0 ? "     Prefix: " : "             ");
    for (int i = 0; i < 32; ++i) {
      used += QVI_Format(line + used, sizeof line - static_cast<std::size_t>(used), "%2.2X",
                         static_cast<unsigned>(preamble[row * 32 + i]));
    }
    out.emit(line);
  }
}

// The text of a private creator element's value; false when it cannot be read.
bool readCreator(MsgObj* object, uint32_t tag, char* creator, std::size_t size, int* status) {
  *status = QVI_GetTypedValue(1, object, tag, String, size, creator, nullptr);
  return *status == QV_NORMAL_COMPLETION;
}

struct NameAndMultiplicity {
  char name[kNameChars + 1];
  uint16_t vmLow;
  uint16_t vmHigh;
};

NameAndMultiplicity describe(MsgObj* object, TagObj* node) {
  NameAndMultiplicity result{};
  const uint32_t tag = node->tag;
  const uint16_t group = static_cast<uint16_t>(tag >> 16);
  const uint16_t element = static_cast<uint16_t>(tag & 0xFFFF);
  const bool privateTag = qv::dictionary::isPrivateTag(tag) && element != 0;
  char creator[80] = "";
  int status = QV_NORMAL_COMPLETION;
  // Elements 0x0010 to 0x00FF of a private group are creator elements themselves. A readable one
  // is named as such with multiplicity 1, skipping the dictionary.
  if (privateTag && element >= 0x0010 && element <= 0x00FF) {
    if (readCreator(object, tag, creator, sizeof creator, &status)) {
      QVI_CopyString(result.name, "Private creator code", sizeof result.name);
      result.vmLow = result.vmHigh = 1;
      return result;
    }
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Invalid Private Creator Code. Error %d (%s)",
          static_cast<int>(object->id), group, element, status, QV_Error_Message(status));
    creator[0] = '\0';
  } else if (privateTag && element >= 0x0100) {
    // The creator of a private element sits at the element's high byte in the same group. For
    // example, (0029,1010) looks to (0029,0010).
    const uint32_t creatorTag = (static_cast<uint32_t>(group) << 16) | (element >> 8);
    if (!readCreator(object, creatorTag, creator, sizeof creator, &status)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Failed to find Private Creator Code. Error %d (%s)",
            static_cast<int>(object->id), group, static_cast<unsigned>(creatorTag & 0xFFFF), status,
            QV_Error_Message(status));
      creator[0] = '\0';
    }
  }
  int vr = 0;
  uint16_t vmLow = 0;
  uint16_t vmHigh = 0;
  const int found = QVI_LookupTag(tag, creator, &vr, &vmLow, &vmHigh, result.name,
                                  static_cast<int>(sizeof result.name));
  // A name that only needed truncating still counts as found, so the dictionary's multiplicity is
  // kept.
  if (found == QV_NORMAL_COMPLETION || found == QV_BUFFER_TOO_SMALL) {
    result.vmLow = vmLow;
    result.vmHigh = vmHigh;
  } else {
    QVI_CopyString(result.name, "Non-standard attribute", sizeof result.name);
    // When the tag is not in the dictionary, the multiplicity stored on the attribute itself is
    // shown instead.
    result.vmLow = node->vmLow;
    result.vmHigh = node->vmHigh;
  }
  return result;
}

struct MultiplicityText {
  char low[8];
  const char* separator;
  char high[8];
};

// For example, (1,1) gives "1", (1,3) gives "1-3", and (2, unbounded) gives "2-n". The separator
// is only set when a high part is shown.
MultiplicityText multiplicityText(uint16_t low, uint16_t high) {
  MultiplicityText text{};
  if (low == kUnboundedMultiplicity) {
    QVI_CopyString(text.low, "n", sizeof text.low);
  } else {
    QVI_Format(text.low, sizeof text.low, "%u", static_cast<unsigned>(low));
  }
  text.separator = "";
  if (high == kUnboundedMultiplicity) {
    text.separator = "-";
    QVI_CopyString(text.high, "n", sizeof text.high);
  } else if (high != low) {
    text.separator = "-";
    QVI_Format(text.high, sizeof text.high, "%u", static_cast<unsigned>(high));
  }
  return text;
}

void emitStreamHeader(const Destination& out, const char* indent, const TagObj* node,
                      const NameAndMultiplicity& described) {
  const MultiplicityText vm = multiplicityText(described.vmLow, described.vmHigh);
  out.emitf("%s%4.4X,%4.4X %-50.50s VR: %2.2s  VM: %s%s%s", indent, node->tag >> 16,
            node->tag & 0xFFFF, described.name, QVI_VRCodeToName(node->vr), vm.low, vm.separator,
            vm.high);
}

// "|value|" then blanks up to 16 characters, the length and the name.
void emitLogHeader(const Destination& out, const char* indent, const TagObj* node,
                   const char* value, int shown, const char* name) {
  char line[kLineBytes];
  const int valueChars = static_cast<int>(strnlen(value, static_cast<std::size_t>(shown)));
  char blanks[kLogBarLength];
  // The blanks pad "|value|" so the length field lines up. For example, a 3-character value gets
  // 13 blanks, while 16 or more characters get none.
  const int blankCount = 16 - valueChars > 0 ? 16 - valueChars : 0;
  std::memset(blanks, ' ', static_cast<std::size_t>(blankCount));
  blanks[blankCount] = '\0';
  QVI_Format(line, sizeof line, "%s%4.4X,%4.4X %2.2s |%.*s|%s(%3" PRIu64 ")%-15s", indent,
             node->tag >> 16, node->tag & 0xFFFF, QVI_VRCodeToName(node->vr), valueChars, value,
             blanks, node->length, name);
  out.emit(line);
}

void listValue(const Destination& out, const char* indent, MsgObj* object, TagObj* node,
               const NameAndMultiplicity& described) {
  const char* fixedText = nullptr;
  // Attributes with length 0 and count 0 are skipped by listObject, so only a single empty value
  // reaches here as "<null>".
  if (node->length == 0 && node->count == 1) {
    fixedText = "<null>";
  } else if (node->storage == kStoredByCallback) {
    fixedText = "<Callback routine>";
  } else if (node->storage == kStoredInTempFile) {
    fixedText = "<Stored in file>";
  } else if (node->vr >= OB && node->vr <= OF) {
    fixedText = "<OB, OW, OL, OD or OF data>";
  } else if (node->vr == UN && !qv::core::boolSetting(qv::core::BoolSetting::LIST_UN_ATTRIBUTES)) {
    fixedText = "<UN data>";
  }
  char* built = nullptr;
  if (fixedText == nullptr) {
    built = qv::dictionary::listing::valueText(object, node);
    if (built == nullptr) {
      // When no value text can be built, the attribute still gets one line in either format, and
      // nothing is allocated to free.
      if (out.toLog) {
        emitLogHeader(out, indent, node, "<Value too large>", kLogFirstValueChars, described.name);
      } else {
        out.emitf("%s          (%7.7" PRIu64 ") %s", indent, node->length,
                  " <Too big. Can't print>");
      }
      return;
    }
  }
  const char* text = fixedText != nullptr ? fixedText : built;
  const std::size_t length = std::strlen(text);
  const int limit = qv::core::intSetting(qv::core::IntSetting::LIST_VALUE_LIMIT);
  if (out.toLog) {
    emitLogHeader(out, indent, node, text, kLogFirstValueChars, described.name);
    // In the log the header shows the first 15 characters, and the rest follows in 60-character
    // lines. For example, 130 characters give the header plus lines of 60 and 55. The limit counts
    // only these continuation lines.
    std::size_t at = length < kLogFirstValueChars ? length : kLogFirstValueChars;
    for (int lines = 0; at < length && (limit <= 0 || lines < limit); ++lines) {
      const std::size_t take = length - at < kLogValueChars ? length - at : kLogValueChars;
      out.emitf("%s    |%.*s|", indent, static_cast<int>(take), text + at);
      at += take;
    }
  } else {
    emitStreamHeader(out, indent, node, described);
    std::size_t at = 0;
    // On a stream each line holds 50 characters, and the first also carries the length. The lines
    // == 0 test still prints one line for an empty text, and a limit of 0 or less means no limit.
    for (int lines = 0; (lines == 0 || at < length) && (limit <= 0 || lines < limit); ++lines) {
      const std::size_t take = length - at < kStreamValueChars ? length - at : kStreamValueChars;
      char lengthField[16];
      if (lines == 0) {
        QVI_Format(lengthField, sizeof lengthField, "(%7.7" PRIu64 ")", node->length);
      } else {
        QVI_CopyString(lengthField, "         ", sizeof lengthField);
      }
      out.emitf("%s          %s |%.*s|", indent, lengthField, static_cast<int>(take), text + at);
      at += take;
    }
  }
  QVI_Free(built);
}

void listObject(int id, const Destination& out, int indentCount);

void listSequence(const Destination& out, const char* indent, int indentCount, MsgObj* object,
                  TagObj* node, const NameAndMultiplicity& described) {
  if (out.toLog) {
    emitLogHeader(out, indent, node, "", 0, described.name);
  } else {
    emitStreamHeader(out, indent, node, described);
  }
  const char* word = kindWord(object);
  const int depthLimit = qv::core::intSetting(qv::core::IntSetting::LIST_SQ_DEPTH_LIMIT);
  char bar[kStreamBarLength + 1];
  const int barLength = out.toLog ? kLogBarLength : kStreamBarLength;
  std::memset(bar, '=', static_cast<std::size_t>(barLength));
  bar[barLength] = '\0';
  // Each chunk's data is read as the item object of one sequence item; chunks with null data are
  // skipped.
  for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
    const auto* item = reinterpret_cast<const MsgObj*>(chunk->data);
    if (item == nullptr) continue;
    out.emitf("%s    %s", indent, object->kind == kMessageObject ? bar : "");
    // indentCount / 4 is the nesting depth, since each level adds 4. For example, with a limit of
    // 2, items at indent 8 get only their separator line and are not expanded.
    if (depthLimit > 0 && depthLimit <= indentCount / 4) continue;
    const int itemId = static_cast<int>(item->id);
    out.emitf("%s    <Sequence: Item %d of %s %d (%4.4X,%4.4X)>", indent, itemId, word,
              static_cast<int>(object->id), node->tag >> 16, node->tag & 0xFFFF);
    // Recursion lists the item's own attributes one level deeper, and their nested sequences in
    // turn.
    listObject(itemId, out, indentCount + 4);
    out.emitf("%s%s ID: %d (continued)", indent, word, static_cast<int>(object->id));
  }
  // The attribute's value cursor is cleared once the listing has walked it, as listObject does for
  // plain attributes.
  QVI_ClearValueCursor(node);
}

void listObject(int id, const Destination& out, int indentCount) {
  if (indentCount < 0) indentCount = 0;
  char indent[kMaxIndent + 1];
  const int blanks = indentCount < kMaxIndent ? indentCount : kMaxIndent;
  std::memset(indent, ' ', static_cast<std::size_t>(blanks));
  indent[blanks] = '\0';

  MsgObj* object = QVI_FindMsgObj(id);
  if (object == nullptr) {
    out.emitf("%sInvalid message/item ID: %d", indent, id);
    return;
  }
  const char* word = kindWord(object);
  char bar[kStreamBarLength + 1];
  const int barLength = out.toLog ? kLogBarLength : kStreamBarLength;
  std::memset(bar, '=', static_cast<std::size_t>(barLength));
  bar[barLength] = '\0';
  out.emitf("%s%s", indent, bar);
  // In the log only message objects get this ID line after the bar; on a stream every kind gets
  // it.
  if (!out.toLog || object->kind == kMessageObject) out.emitf("%s%s ID: %d", indent, word, id);
  if (object->kind == kMessageObject) {
    emitServiceAndCommand(out, object);
  } else if (object->kind == kFileObject || object->kind == kDicomdirObject) {
    emitServiceAndCommand(out, object);
    emitFileBlock(out, object);
  }
  if (object->attributes == nullptr) {
    out.emitf("%s%s has no attributes.", indent, word);
    out.emitf("%s===== End of %s ID: %d =====", indent, word, id);
    return;
  }
  out.emitf("%s%s Attributes:", indent, word);
  if (!out.toLog) out.emit("");

  const bool listPrivate =
      qv::core::boolSetting(qv::core::BoolSetting::EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK);
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    // Private attributes are listed only when export of private attributes to the network is
    // enabled.
    if (!listPrivate && qv::dictionary::isPrivateTag(node->tag)) continue;
    // A sequence with items is listed nested even when its length is 0, which is why it is tested
    // before the empty-value skip below.
    if (node->vr == SQ && node->count > 0) {
      const NameAndMultiplicity described = describe(object, node);
      listSequence(out, indent, indentCount, object, node, described);
      continue;
    }
    if (node->length == 0 && node->count == 0) continue;
    const NameAndMultiplicity described = describe(object, node);
    listValue(out, indent, object, node, described);
    QVI_ClearValueCursor(node);
  }
  out.emitf("%s===== End of %s ID: %d =====", indent, word, id);
}

void listToFile(int id, const char* fileName, bool flushAll) {
  if (!qv::core::libraryStarted()) return;
  std::FILE* file = nullptr;
  // If no name is given, or the file does not open, file stays null and the listing goes to
  // stdout.
  if (fileName != nullptr) QVI_FileOpen(&file, fileName, "w");
  QVI_ListObject(id, file, 0, 0);
  if (file != nullptr) {
    QVI_FileClose(&file);
  } else {
    // std::fflush(nullptr) flushes every open output stream; QV_List_Item asks for that, while
    // QV_List_Message flushes stdout alone.
    std::fflush(flushAll ? nullptr : stdout);
  }
}

}  // namespace

void QVI_ListObject(int id, std::FILE* stream, int indent, int toLog) {
  if (!qv::core::libraryStarted()) return;
  // A null stream means stdout, and any nonzero toLog sends the lines to the log instead.
  const Destination out{stream != nullptr ? stream : stdout, toLog != 0};
  listObject(id, out, indent);
}

extern "C" QV_EXPORT void QV_List_Message(int messageId, const char* fileName) try {
  const qv::core::LibraryCall libraryCall;
  listToFile(messageId, fileName, false);
} catch (...) {
  // This export returns nothing, so an escaped exception can only be noted, not reported as a
  // status.
  qv::core::noteEscapedException(__func__);
}

extern "C" QV_EXPORT void QV_List_Item(int itemId, const char* fileName) try {
  const qv::core::LibraryCall libraryCall;
  listToFile(itemId, fileName, true);
} catch (...) {
  qv::core::noteEscapedException(__func__);
}

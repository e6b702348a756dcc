// The element loop of the decoder: data element headers in the syntax in
// force, the preamble and the switch after group 0002 of files, implicit VR
// found where explicit was expected, the start of inflation, private blocks
// of the stream mapped onto the object's, the tag filter, duplicates, VR
// reconciliation and the judgement of values that do not fit their VR.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/carved_memory.h"
#include "core/config.h"
#include "core/config_files.h"
#include "core/list.h"
#include "core/log.h"
#include "core/object_arena.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/byte_order.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "objects/vr_resolution.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/element_codec.h"
#include "streams/encoder_internal.h"
#include "streams/value_marks.h"

using qv::core::BoolSetting;
using qv::core::boolSetting;

namespace qv::streams {
namespace {

// One private creator of the stream: its block in the stream and the block
// of the same creator in the object.
struct CreatorEntry {
  uint16_t group;
  uint16_t streamBlock;
  uint16_t messageBlock;
  std::string creator;
  bool ignored = false;  // the creator was not taken: its block's elements are skipped
};

struct ElementHeader {
  unsigned char bytes[12];
  uint32_t count = 0;
  uint32_t tag = 0;
  int streamVR = UN;
  char letters[2] = {'U', 'N'};
  uint32_t length = 0;
};

constexpr uint32_t kCreatorTextLimit = 512;

unsigned offsetText(uint64_t offset) {
  return static_cast<unsigned>(offset);
}

void logTagLine(int level, const StreamReadContext* c, uint32_t tag, const char* text) {
  QVlog(level, "Msg ID (%d): Tag (%.4X,%.4X) %s", static_cast<int>(c->msgID), tag >> 16,
        tag & 0xFFFF, text);
}

bool isFileObject(const MsgObj* object) {
  return object->kind == kFileObject || object->kind == kDicomdirObject;
}

PartialRead* partialRead(MsgObj* object) {
  auto* record = static_cast<PartialRead*>(object->readState);
  return record != nullptr && record->marker == kPartialReadMarker ? record : nullptr;
}

// Whether ALLOW_INVALID_VALUE_FOR_VR accepts a value of this VR that failed
// its checks: yes/true/all/on, no/false/off/empty, or a list of VR names.
bool invalidValueAccepted(int vr) {
  std::string text;
  {
    qv::core::LockGuard guard(qv::core::S.charParamSemaphore);
    text = qv::core::stringSetting(qv::core::StringSetting::ALLOW_INVALID_VALUE_FOR_VR);
  }
  auto equals = [&](const char* word) { return strcasecmp(text.c_str(), word) == 0; };
  if (equals("true") || equals("yes") || equals("all") || equals("on")) return true;
  if (text.empty() || equals("false") || equals("no") || equals("off")) return false;
  const char* name = QVI_VRCodeToName(vr);
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char ch = i < text.size() ? text[i] : ' ';
    if (ch == ' ' || ch == ',' || ch == ';' || ch == '/' || ch == '\\' || ch == '\t') {
      if (!word.empty() && strcasecmp(word.c_str(), name) == 0) return true;
      word.clear();
    } else {
      word += ch;
    }
  }
  return false;
}

std::string trimmedCreator(const unsigned char* bytes, uint64_t length) {
  if (bytes == nullptr || length == 0) return {};
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, kCreatorTextLimit + 1));
  const void* nul = std::memchr(bytes, 0, n);
  if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
  while (n > 0 && bytes[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

uint32_t readNodeUL(const TagObj* node) {
  uint32_t value = 0;
  if (node != nullptr && node->head != nullptr && node->head->data != nullptr &&
      node->head->length >= 4) {
    std::memcpy(&value, node->head->data, 4);
  }
  return value;
}

}  // namespace

int vrFromLetters(unsigned char first, unsigned char second) {
  // The codes by their two letters (A-Z each), made at the first call.
  constexpr int kLetters = 26;
  static const std::array<int8_t, kLetters* kLetters> kByLetters = [] {
    std::array<int8_t, kLetters * kLetters> table{};
    table.fill(-1);
    for (int vr = AE; vr <= SQ; ++vr) {
      table[(kVRCodeNames[vr][0] - 'A') * kLetters + (kVRCodeNames[vr][1] - 'A')] =
          static_cast<int8_t>(vr);
    }
    return table;
  }();
  if (first < 'A' || first > 'Z' || second < 'A' || second > 'Z') return -1;
  return kByLetters[(first - 'A') * kLetters + (second - 'A')];
}

}  // namespace qv::streams

int QVI_TagFilterMatches(uint32_t tag, const char* creator, int kindMask) {
  const CObList* list = qv::core::S.tagFilterList;
  if (list == nullptr) return 0;
  const uint32_t group = tag >> 16;
  for (const CNode* n = list->head; n != nullptr; n = n->next) {
    const auto* filter = static_cast<const TagFilter*>(n->data);
    if ((filter->kind & static_cast<uint32_t>(kindMask)) == 0) continue;
    if (creator != nullptr && std::strcmp(filter->creator, creator) != 0) continue;
    bool matches = false;
    switch (filter->kind) {
      case kTagFilterPrivate:
        matches = (group & 1) != 0;
        break;
      case kTagFilterGroup:
      case kTagFilterDuplicateGroup:
        matches = group == filter->from;
        break;
      case kTagFilterGroupRange:
      case kTagFilterDuplicateGroupRange:
        matches = filter->from <= group && group <= filter->to;
        break;
      case kTagFilterTag:
      case kTagFilterDuplicateTag:
        matches = tag == filter->from;
        break;
      case kTagFilterTagRange:
      case kTagFilterDuplicateTagRange:
        matches = filter->from <= tag && tag <= filter->to;
        break;
      default:
        break;
    }
    if (matches) return 1;
  }
  return 0;
}

int QVI_ReadFilePreamble(MsgObj* object, StreamReadContext* c) {
  const unsigned char* bytes = nullptr;
  const int status = QVI_GetStreamBytes(132, &bytes, c);
  if (status != QV_NORMAL_COMPLETION) return status;
  auto* block = static_cast<FilePreambleBlock*>(object->fileInfo);
  if (block != nullptr) {
    std::memcpy(block->preamble, bytes, 128);
    std::memcpy(block->prefix, bytes + 128, 4);
  }
  const unsigned char* prefix = bytes + 128;
  if (std::memcmp(prefix, "DICM", 4) == 0) return QV_NORMAL_COMPLETION;
  const char* name = c->fileName != nullptr ? c->fileName : "";
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && std::isprint(prefix[i]);
  char shown[16];
  if (printable) {
    std::snprintf(shown, sizeof(shown), "%c%c%c%c", prefix[0], prefix[1], prefix[2], prefix[3]);
  } else {
    std::snprintf(shown, sizeof(shown), "%X%X%X%X", prefix[0], prefix[1], prefix[2], prefix[3]);
  }
  if (!boolSetting(BoolSetting::FORCE_DICM_IN_PREFIX)) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Invalid DICOM file prefix '%s' in '%s'",
          static_cast<int>(c->msgID), shown, name);
    return QV_INVALID_FILE;
  }
  QVlog(QV_LOG_T8, "Replacing invalid DICOM file prefix '%s' in '%s' with 'DICM'", shown, name);
  if (block != nullptr) {
    std::memset(block->preamble, 0, 128);
    std::memcpy(block->prefix, "DICM", 4);
  }
  // No preamble after all: the 132 bytes are read again as elements, from
  // the stream's first byte, whichever provider blocks they came in.
  qv::streams::giveBack(c, bytes, 132);
  return QV_NORMAL_COMPLETION;
}

namespace {

void makeSwitch(StreamReadContext* c) {
  c->byteOrder = c->targetByteOrder;
  c->explicitVR = c->targetExplicitVR;
  c->encapsulated = c->targetEncapsulated;
  c->elementSyntax = c->explicitVR ? EXPLICIT_LITTLE_ENDIAN : IMPLICIT_LITTLE_ENDIAN;
  c->switchArmed = 0;
  c->syntaxSettled = 1;
  if (c->deflated && c->rawPhase) qv::streams::startInflating(c);
  c->rawPhase = 0;
}

}  // namespace

int HandleTransferSyntax(MsgObj* object, TagObj* previous, StreamReadContext* c) {
  if (previous != nullptr && previous->tag == 0x00020000) {
    c->metaEnd = uint64_t{qv::streams::readNodeUL(previous)} + 144;
    c->switchArmed = 1;
  } else if (previous != nullptr && previous->tag == 0x00020010) {
    char text[65] = {};
    TagObj* found = nullptr;
    const int read = QVI_GetTypedValue(1, object, 0x00020010, String, sizeof(text), text, &found);
    std::string uid = read == QV_NORMAL_COMPLETION ? text : "";
    if (uid.empty()) {
      QVlog_Function(
          "HandleTransferSyntax", QV_LOG_ERROR,
          "Msg ID (%d): Tag (0002,0010) Failed to get Transfer Syntax UID. Error %d (%s)",
          static_cast<int>(c->msgID), QV_INVALID_TRANSFER_SYNTAX,
          QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
      return QV_INVALID_TRANSFER_SYNTAX;
    }
    int syntax = 0;
    int status = QVI_ConvertSyntaxToEnum(uid.data(), &syntax);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (0002,0010) Failed to convert Transfer Syntax UID '%s'. Error %d "
            "(%s)",
            static_cast<int>(c->msgID), uid.c_str(), status, QV_Error_Message(status));
      return status;
    }
    int explicitVR = 0, byteOrder = 0, encapsulated = 0;
    if (QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated) !=
        QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (0002,0010) Failed to get parameters for Transfer Syntax (%d) '%s'. "
            "Error %d (%s)",
            static_cast<int>(c->msgID), syntax, uid.c_str(), QV_SYSTEM_ERROR,
            QV_Error_Message(QV_SYSTEM_ERROR));
      return QV_SYSTEM_ERROR;
    }
    c->syntax = syntax;
    c->deflated = syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? 1 : 0;
    c->targetExplicitVR = explicitVR;
    c->targetByteOrder = byteOrder;
    c->targetEncapsulated = encapsulated;
    // A group length that ended group 0002 before this element was wrong,
    // and the switch it made took the meta syntax's parameters: the switch
    // is made again at the first element after the group.
    if (c->metaEnd != 0 && !c->switchArmed) {
      c->switchArmed = 1;
      c->metaEnd = UINT64_MAX;
    }
  }
  if (c->switchArmed && c->streamOffset - c->offsetBase >= c->metaEnd) makeSwitch(c);
  return QV_NORMAL_COMPLETION;
}

TagObj* QVI_AddStreamAttribute(MsgObj* object, uint32_t tag, int vr, StreamReadContext* c,
                               uint32_t length, int* status) {
  using namespace qv::streams;
  *status = QV_NORMAL_COMPLETION;
  const bool privateTag = isPrivateTag(tag);
  const uint32_t element = tag & 0xFFFF;
  if (privateTag) {
    if (TagObj* existing = QVI_FindAttribute(object, tag)) return existing;
  }
  int createVR = vr;
  if (privateTag && element == 0) createVR = UL;
  const bool inferredSequence = vr == UN && length == kUndefinedLength && tag != kPixelDataTag;
  if (inferredSequence) createVR = SQ;
  int created = QV_INVALID_TAG;
  TagObj* node = nullptr;
  if (!privateTag) {
    int dictionaryVR = 0;
    if (QVI_LookupTag(tag, "", &dictionaryVR, nullptr, nullptr, nullptr, 0) ==
        QV_NORMAL_COMPLETION) {
      created = QVI_newTag(object, tag, dictionaryVR, 1, kUnboundedMultiplicity, &node);
    } else if (boolSetting(BoolSetting::TREAT_VR_OF_NOT_IN_DICTIONARY_TAG_AS_UN)) {
      if (vr == SQ) {
        QVlog(QV_LOG_WARNING,
              "Msg ID (%d): Non-private, non-standard Tag (%.4X,%.4X) is ignored: VR cannot be "
              "changed from SQ to UN",
              static_cast<int>(c->msgID), tag >> 16, element);
        *status = QVI_SkipValue(object, SQ, c, length);
        return nullptr;
      }
      if (createVR != UN && createVR != SQ) {
        QVlog(QV_LOG_WARNING,
              "Msg ID (%d): Non-private, non-standard Tag (%.4X,%.4X) VR changed from %s to UN",
              static_cast<int>(c->msgID), tag >> 16, element, QVI_VRCodeToName(createVR));
        createVR = UN;
      }
    }
  }
  if (node == nullptr) {
    created = QVI_newTag(object, tag, createVR, 1, kUnboundedMultiplicity, &node);
  }
  if (created != QV_NORMAL_COMPLETION || node == nullptr) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Failed to add Attribute, ignored. Error %d (%s)",
          static_cast<int>(c->msgID), tag >> 16, element, created, QV_Error_Message(created));
    *status = QVI_SkipValue(object, inferredSequence ? SQ : vr, c, length);
    return nullptr;
  }
  if (inferredSequence) node->decoderMark = kInferredSequenceMark;
  return node;
}

namespace qv::streams {
namespace {

struct LoopState {
  const char* failureText = "Error during QV_Stream_To_Message:";
};

// Reads the rest of an explicit-VR header: the VR and the length field.
int readLength(StreamReadContext* c, ElementHeader* h) {
  if (!c->explicitVR) {
    h->streamVR = UN;
    h->length = codecFor(0, c->byteOrder).readU32(h->bytes + 4);
    return QV_NORMAL_COMPLETION;
  }
  h->letters[0] = static_cast<char>(h->bytes[4]);
  h->letters[1] = static_cast<char>(h->bytes[5]);
  const int known = vrFromLetters(h->bytes[4], h->bytes[5]);
  const bool lettersUN = h->bytes[4] == 'U' && h->bytes[5] == 'N';
  if (known < 0 && !lettersUN && boolSetting(BoolSetting::REJECT_INVALID_VR)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Invalid VR (0x%.2x 0x%.2x) detected in stream at byte "
          "offset (0x%X). Error %d (%s)",
          static_cast<int>(c->msgID), h->tag >> 16, h->tag & 0xFFFF, h->bytes[4], h->bytes[5],
          offsetText(c->elementOffset), QV_INVALID_VR_IN_STREAM,
          QV_Error_Message(QV_INVALID_VR_IN_STREAM));
    return QV_INVALID_VR_IN_STREAM;
  }
  h->streamVR = known < 0 ? UN : known;
  const bool special =
      (h->bytes[4] == 'U' && h->bytes[5] == 'K') || (h->bytes[4] == '?' && h->bytes[5] == '?');
  const SyntaxCodec& codec = codecFor(1, c->byteOrder);
  if (isLongFormVR(h->streamVR) && !special) {
    if (h->bytes[6] == 0 && h->bytes[7] == 0) {
      const unsigned char* more = nullptr;
      const int status = QVI_GetStreamBytes(4, &more, c);
      if (status != QV_NORMAL_COMPLETION) return status;
      std::memcpy(h->bytes + 8, more, 4);
      h->count = 12;
      if (keepingRaw(c)) {
        const int kept = QVI_KeepRawBytes(c, more, 4);
        if (kept != QV_NORMAL_COMPLETION) return kept;
      }
      h->length = codec.readU32(h->bytes + 8);
      return QV_NORMAL_COMPLETION;
    }
    QVlog(QV_LOG_WARNING,
          "Msg ID (%d): Tag (%.4X,%.4X) VR [%c%c] reserved bytes are incorrect. Assuming encoded "
          "as 2 byte length",
          static_cast<int>(c->msgID), h->tag >> 16, h->tag & 0xFFFF, h->letters[0], h->letters[1]);
  }
  h->length = codec.readU16(h->bytes + 6);
  return QV_NORMAL_COMPLETION;
}

int skipElementValue(MsgObj* object, StreamReadContext* c, const ElementHeader& h) {
  const bool asSequence = h.streamVR == SQ || (h.streamVR == UN && h.length == kUndefinedLength &&
                                               h.tag != kPixelDataTag);
  int vr = asSequence ? SQ : h.streamVR;
  if (!c->explicitVR && h.length == kUndefinedLength && !asSequence) {
    // Implicit VR: only the dictionary knows; pixel data is fragments, the
    // rest of undefined length are sequences.
    vr = h.tag == kPixelDataTag ? OB : SQ;
  }
  c->skippedSequenceInferred = asSequence && h.streamVR == UN ? 1 : 0;
  return QVI_SkipValue(object, vr, c, h.length);
}

// 'S', 'U' or 'O' when the stream names SV, UV or OV (which have no VR
// code), else 0.
char wideVRFromStream(const ElementHeader& h) {
  if (h.letters[1] != 'V') return 0;
  const char first = h.letters[0];
  return first == 'S' || first == 'U' || first == 'O' ? first : 0;
}

// Values an attribute already holds when the stream gives it another VR:
// only a directory's offsets are held from the start, replaced rather than
// reported as duplicated.  Read as a sequence, a number would be taken for
// an item.
void dropValuesOfOtherVR(MsgObj* object, TagObj* node) {
  if (node->count > 0) {
    QVI_FreeAttributeValues(object, node, 0, boolSetting(BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0);
  }
}

void recordHead(MsgObj* object, const ElementHeader& h) {
  if (PartialRead* record = partialRead(object)) {
    std::memcpy(record->pendingHead, h.bytes, h.count);
    record->pendingCount = static_cast<int>(h.count);
  }
}

// Records where a block of the stream goes (a later creator element of the
// same block replaces the entry).
int mapBlock(std::vector<CreatorEntry>* map, CreatorEntry entry) {
  for (CreatorEntry& existing : *map) {
    if (existing.group == entry.group && existing.streamBlock == entry.streamBlock) {
      existing = std::move(entry);
      return QV_NORMAL_COMPLETION;
    }
  }
  map->push_back(std::move(entry));
  return QV_NORMAL_COMPLETION;
}

// A private creator element of the stream: its block is mapped onto the
// object's block of the same creator, or added at the stream's element.
int readCreator(MsgObj* object, StreamReadContext* c, const ElementHeader& h,
                std::vector<CreatorEntry>* map) {
  if (h.length > kUndefinedLength - 1 || h.length > 0x7FFFFFFF) {
    return QV_VALUE_TOO_LARGE;
  }
  ValueBytes bytes;
  int status = bytes.read(c, h.length);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (keepingRaw(c)) return QV_NORMAL_COMPLETION;
  const std::string creator = trimmedCreator(bytes.data(), bytes.length());
  const uint16_t group = static_cast<uint16_t>(h.tag >> 16);
  const uint16_t streamBlock = static_cast<uint16_t>(h.tag & 0xFF);
  uint32_t found = 0;
  status = QVI_FindPrivateBlock(object, creator.c_str(), group, &found);
  uint16_t messageBlock = streamBlock;
  if (status == QV_NOT_FOUND) {
    status = QVI_AddPrivateCreator(object, creator.c_str(), h.tag);
    // Out of memory, the read ends; a creator that cannot be stored is left out.
    if (status == QV_SYSTEM_ERROR) return status;
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_WARNING,
            "Msg ID (%d): Tag (%.4X,%.4X) Unable to add Private Creator '%s', ignoring. Error %d "
            "(%s)",
            static_cast<int>(c->msgID), h.tag >> 16, h.tag & 0xFFFF, creator.c_str(), status,
            QV_Error_Message(status));
      return mapBlock(map, {group, streamBlock, streamBlock, creator, true});
    }
  } else if (status != QV_FOUND) {
    return status;
  } else if (!boolSetting(BoolSetting::ALLOW_DUPLICATE_CREATOR_CODES)) {
    // A block of the same creator that this stream filled already, or that
    // holds values, is not taken over: the stream's block keeps its own
    // creator element when that element is free, so that both blocks'
    // elements stay as they stand in the stream.
    const uint16_t foundBlock = static_cast<uint16_t>(found & 0xFF);
    bool ownBlock = QVI_PrivateBlockInUse(object, creator.c_str(), group) != 0;
    for (const CreatorEntry& entry : *map) {
      if (entry.group == group && entry.messageBlock == foundBlock &&
          entry.streamBlock != streamBlock) {
        ownBlock = true;
      }
    }
    if (ownBlock) {
      if (found == h.tag || QVI_FindAttribute(object, h.tag) != nullptr) {
        QVlog(QV_LOG_WARNING,
              "Msg ID (%d): Tag (%.4X,%.4X) Ignoring duplicate Private Creator Code '%s'",
              static_cast<int>(c->msgID), h.tag >> 16, h.tag & 0xFFFF, creator.c_str());
        return mapBlock(map, {group, streamBlock, streamBlock, creator, true});
      }
      status = QVI_AddPrivateBlockTag(object, creator.c_str(), h.tag);
      if (status != QV_NORMAL_COMPLETION) return status;
    } else {
      messageBlock = foundBlock;
    }
  } else if (found != h.tag) {
    status = QVI_AddPrivateBlockTag(object, creator.c_str(), h.tag);
    if (status != QV_NORMAL_COMPLETION) return status;
  }
  return mapBlock(map, {group, streamBlock, messageBlock, creator, false});
}

int decodeElements(MsgObj* object, uint32_t start, uint32_t stop, StreamReadContext* c,
                   LoopState* loop) {
  std::vector<CreatorEntry> creators;
  const bool fileLevel = !c->nested && c->fileLayout && isFileObject(object);
  bool examineFirst = fileLevel || (c->nested && c->explicitVR && object->inferredSequenceItem);
  if (fileLevel) {
    const int status = QVI_ReadFilePreamble(object, c);
    if (status != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to read the file preamble and prefix. Error %d (%s)",
            static_cast<int>(c->msgID), status, QV_Error_Message(status));
      return status;
    }
  }
  TagObj* previous = nullptr;
  c->lastTag = 0;
  c->anyTagRead = 0;
  for (;;) {
    if (c->stopBeforeStopValue && c->anyTagRead && c->lastTag == c->stopTag) {
      return QV_NORMAL_COMPLETION;
    }
    const uint64_t consumed = c->streamOffset - c->offsetBase;
    if (c->itemLength != 0 && c->itemLength != kUndefinedLength && consumed >= c->itemLength) {
      return QV_NORMAL_COMPLETION;
    }
    if (fileLevel) {
      const int status = HandleTransferSyntax(object, previous, c);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
    previous = nullptr;

    ElementHeader h;
    const unsigned char* bytes = nullptr;
    // The data may end between elements; a header cut short is an end of
    // data inside an element.
    int status = c->limit > c->streamOffset ? ensureData(c) : QV_NORMAL_COMPLETION;
    if (status == QV_NORMAL_COMPLETION) {
      status = QVI_GetStreamBytes(8, &bytes, c);
      if (status == QV_END_OF_DATA) status = QV_UNEXPECTED_END_OF_DATA;
    }
    if (status == QV_END_OF_DATA) {
      c->elementOffset = c->streamOffset;
      if (PartialRead* record = partialRead(object)) {
        std::memset(record->pendingHead, 0, sizeof(record->pendingHead));
        record->pendingCount = 0;
      }
      if (fileLevel && !c->anyTagRead) {
        // Preamble and prefix, and nothing after them.
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): No File Meta Information (group 0002) after the prefix in '%s'. "
              "Error %d (%s)",
              static_cast<int>(c->msgID), c->fileName != nullptr ? c->fileName : "",
              QV_INVALID_TRANSFER_SYNTAX, QV_Error_Message(QV_INVALID_TRANSFER_SYNTAX));
        return QV_INVALID_TRANSFER_SYNTAX;
      }
      if (c->itemLength == 0) return QV_NORMAL_COMPLETION;
      if (c->itemLength == kUndefinedLength) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (FFFE,E000) Missing Item Delimiter in input stream at byte offset "
              "(0x%X). Error %d (%s)",
              static_cast<int>(c->msgID), offsetText(c->streamOffset), QV_INVALID_VALUE_FOR_VR,
              QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      } else {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (FFFE,E000) Stream data (%lu bytes) do not contain all Item data "
              "(%lu bytes) at offset (0x%X). Error %d (%s)",
              static_cast<int>(c->msgID), static_cast<unsigned long>(consumed),
              static_cast<unsigned long>(c->itemLength), offsetText(c->streamOffset),
              QV_INVALID_VALUE_FOR_VR, QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      }
      return QV_INVALID_VALUE_FOR_VR;
    }
    if (status == QV_INVALID_VALUE_FOR_VR) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (FFFE,E000) Element header runs past the end of its item at byte "
            "offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), offsetText(c->streamOffset), QV_INVALID_VALUE_FOR_VR,
            QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      return status;
    }
    if (status != QV_NORMAL_COMPLETION) return status;
    std::memcpy(h.bytes, bytes, 8);
    h.count = 8;

    // The first element of a file (or of an item of an inferred sequence)
    // shows whether the stream is explicit VR at all.
    if (examineFirst) {
      examineFirst = false;
      const int known = vrFromLetters(h.bytes[4], h.bytes[5]);
      if (known < 0 || known == UN) {
        if (boolSetting(BoolSetting::REJECT_INVALID_VR) &&
            !(h.bytes[4] == 'U' && h.bytes[5] == 'N')) {
          QVlog(QV_LOG_ERROR,
                "Msg ID (%d): Invalid VR (0x%.2x 0x%.2x) detected in stream at byte offset "
                "(0x%X). Error %d (%s)",
                static_cast<int>(c->msgID), h.bytes[4], h.bytes[5], offsetText(c->streamOffset - 8),
                QV_INVALID_VR_IN_STREAM, QV_Error_Message(QV_INVALID_VR_IN_STREAM));
          return QV_INVALID_VR_IN_STREAM;
        }
        c->elementSyntax = IMPLICIT_LITTLE_ENDIAN;
        c->byteOrder = kHostByteOrder;
        c->explicitVR = 0;
      }
    }
    // The raw phase of a deflated stream ends at the first element of a
    // group above 0003: it is read again, inflated.
    if (c->deflated && c->rawPhase && getU16LE(h.bytes) > 0x0003) {
      giveBack(c, h.bytes, 8);
      startInflating(c);
      continue;
    }
    c->elementOffset = c->streamOffset - 8;
    if (c->switchArmed && !(h.bytes[0] == 0x02 && h.bytes[1] == 0x00)) {
      if (c->deflated && c->rawPhase) {
        giveBack(c, h.bytes, 8);
        makeSwitch(c);
        continue;
      }
      makeSwitch(c);
    }
    // A file without a group length switches nowhere: its data set goes on
    // in the meta group's syntax.
    if (fileLevel && !(h.bytes[0] == 0x02 && h.bytes[1] == 0x00)) c->syntaxSettled = 1;
    recordHead(object, h);
    const SyntaxCodec& codec = codecFor(c->explicitVR, c->byteOrder);
    h.tag = codec.readTag(h.bytes);
    const uint32_t tag = h.tag;
    if (c->itemLength == kUndefinedLength && tag == kItemDelimiterTag) {
      if (c->keepDelimiters) return QVI_KeepRawBytes(c, h.bytes, 8);
      return QV_NORMAL_COMPLETION;
    }
    if ((tag >> 16) == 0xFFFE &&
        (tag == kItemTag || tag == kItemDelimiterTag || tag == kSequenceDelimiterTag)) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Item or delimiter where a data element was expected at "
            "byte offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), tag >> 16, tag & 0xFFFF, offsetText(c->elementOffset),
            QV_INVALID_VALUE_FOR_VR, QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      c->lastTag = tag;
      return QV_INVALID_VALUE_FOR_VR;
    }
    if (c->keepRaw) {
      if (c->keepRawPending && tag > c->keepRawAfterTag) c->keepRawPending = 0;
      if (!c->keepRawPending) {
        status = QVI_KeepRawBytes(c, h.bytes, 8);
        if (status != QV_NORMAL_COMPLETION) return status;
      }
    }
    if (c->anyTagRead && tag < c->lastTag) {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "Msg ID (%d): Tags not in ascending order: Tag (%.4X,%.4X) found after Tag "
                    "(%.4X,%.4X) at byte offset (0x%X)",
                    static_cast<int>(c->msgID), tag >> 16, tag & 0xFFFF, c->lastTag >> 16,
                    c->lastTag & 0xFFFF, offsetText(c->elementOffset));
      if (!boolSetting(BoolSetting::ALLOW_OUT_OF_ORDER_TAGS)) {
        QVlog(QV_LOG_ERROR, "%s. Error %d (%s)", text, QV_OUT_OF_ORDER_TAG,
              QV_Error_Message(QV_OUT_OF_ORDER_TAG));
        c->lastTag = tag;
        return QV_OUT_OF_ORDER_TAG;
      }
      QVlog(QV_LOG_WARNING, "%s", text);
    }
    c->lastTag = tag;
    c->anyTagRead = 1;
    object->decodedUpTo = tag + 1;

    status = readLength(c, &h);
    if (status != QV_NORMAL_COMPLETION) return status;
    recordHead(object, h);
    const bool undefined = h.length == kUndefinedLength;
    if (!undefined && h.length > c->limit - c->streamOffset) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Value length (%lu) runs past the end of its item at byte "
            "offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), tag >> 16, tag & 0xFFFF,
            static_cast<unsigned long>(h.length), offsetText(c->elementOffset),
            QV_INVALID_VALUE_FOR_VR, QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
      return QV_INVALID_VALUE_FOR_VR;
    }

    if (tag > stop) {
      object->decodedUpTo = tag;
      return QV_NORMAL_COMPLETION;
    }
    if (tag < start || QVI_TagFilterMatches(tag, nullptr, 0x1F)) {
      status = skipElementValue(object, c, h);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }

    const uint16_t group = static_cast<uint16_t>(tag >> 16);
    const uint32_t element = tag & 0xFFFF;
    const bool privateTag = isPrivateTag(tag);
    if (privateTag && element >= 0x0010 && element <= 0x00FF) {
      status = readCreator(object, c, h, &creators);
      if (status != QV_NORMAL_COMPLETION) return status;
      continue;
    }
    uint32_t objectTag = tag;
    const char* creator = nullptr;
    if (privateTag && element >= 0x1000) {
      const CreatorEntry* entry = nullptr;
      for (const CreatorEntry& e : creators) {
        if (e.group == group && e.streamBlock == (element >> 8)) entry = &e;
      }
      const uint32_t objectCreator = (uint32_t{group} << 16) | (element >> 8);
      if (entry != nullptr && !entry->ignored) {
        objectTag =
            (uint32_t{group} << 16) | (uint32_t{entry->messageBlock} << 8) | (element & 0xFF);
        creator = entry->creator.c_str();
      } else if ((entry != nullptr || QVI_FindAttribute(object, objectCreator) != nullptr) &&
                 !QVI_AllowInvalidPrivateAttributes()) {
        // The block's creator was not taken, or the object's block of that
        // number belongs to another creator: the element has no place.
        QVlog(QV_LOG_T8, "Msg ID (%d): Private Tag (%.4X,%.4X) is ignored: no Private Creator",
              static_cast<int>(c->msgID), tag >> 16, element);
        status = skipElementValue(object, c, h);
        if (status != QV_NORMAL_COMPLETION) return status;
        continue;
      } else {
        // Kept under the stream's tag, as other readers keep it.
        if (entry == nullptr) {
          QVlog(QV_LOG_WARNING,
                "Msg ID (%d): Private Tag (%.4X,%.4X) has no Private Creator: kept as it stands",
                static_cast<int>(c->msgID), tag >> 16, element);
        }
      }
    }

    TagObj* node = nullptr;
    status = QVI_FindOrCreateAttribute(object, objectTag, creator, &node);
    if (status == QV_SYSTEM_ERROR) return status;
    if (status != QV_NORMAL_COMPLETION || privateTag) {
      int added = QV_NORMAL_COMPLETION;
      node = QVI_AddStreamAttribute(object, objectTag, h.streamVR, c, h.length, &added);
      if (node == nullptr) {
        if (added != QV_NORMAL_COMPLETION) return added;
        continue;
      }
    }

    if (node->count > 0 && !(objectTag >= 0x00041200 && objectTag <= 0x00041504)) {
      logTagLine(QV_LOG_WARNING, c, objectTag, "is duplicated");
      if (QVI_TagFilterMatches(tag, nullptr, 0x1E0)) {
        logTagLine(QV_LOG_WARNING, c, objectTag,
                   "New value is ignored due to DECODER_TAG_FILTER settings");
        status = skipElementValue(object, c, h);
        if (status != QV_NORMAL_COMPLETION) return status;
        continue;
      }
      logTagLine(QV_LOG_WARNING, c, objectTag, "New value will be used");
      QVI_FreeAttributeValues(object, node, 0, boolSetting(BoolSetting::RELEASE_SQ_ITEMS) ? 1 : 0);
    }

    // A value that comes without its VR (implicit VR, or UN in explicit VR)
    // takes the VR the data set decides for an element whose VR is a
    // choice; SV, UV and OV are held as UN and remember which they are.
    if (!privateTag && (!c->explicitVR || h.streamVR == UN)) {
      node->vr = qv::dictionary::vrForValueWithoutVR(object, objectTag, node->vr, undefined);
    }
    if (c->explicitVR) node->wideVR = node->vr == UN ? wideVRFromStream(h) : 0;

    // Binary values must be whole elements.
    const int checkVR = h.streamVR == UN || !c->explicitVR ? node->vr : h.streamVR;
    const int size = isPackedBinaryVR(checkVR) ? packedValueSize(checkVR) : 1;
    if (size > 1 && !undefined && h.length % static_cast<uint32_t>(size) != 0) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Total attribute length (%lu) is not a multiple of size "
            "(%lu)",
            static_cast<int>(c->msgID), objectTag >> 16, objectTag & 0xFFFF,
            static_cast<unsigned long>(h.length), static_cast<unsigned long>(size));
      QVlog(QV_LOG_ERROR, "for VR (%s): %d at byte offset (0x%X). Error %d (%s)",
            QVI_VRCodeToName(checkVR), size, offsetText(c->elementOffset), QV_INVALID_LENGTH_FOR_VR,
            QV_Error_Message(QV_INVALID_LENGTH_FOR_VR));
      if (!boolSetting(BoolSetting::ALLOW_INVALID_LENGTH_FOR_VR)) {
        if (c->errorTag != nullptr) *c->errorTag = tag;
        return QV_INVALID_LENGTH_FOR_VR;
      }
    }

    // A new value: what was said of the old one's length goes with it.
    if (node->decoderMark == kUndefinedLengthValueMark) node->decoderMark = 0;
    // The VR the value is read with.
    if (h.streamVR == UN && undefined && tag != kPixelDataTag) {
      if (node->vr != SQ || node->decoderMark != kInferredSequenceMark) {
        logTagLine(QV_LOG_T8, c, objectTag,
                   "Attribute of VR UN with undefined length in stream, changing VR to SQ");
      }
      if (node->vr != SQ) dropValuesOfOtherVR(object, node);
      node->vr = SQ;
      node->decoderMark = kInferredSequenceMark;
    } else if (c->explicitVR && h.streamVR != UN && h.streamVR != node->vr) {
      QVlog(QV_LOG_T8, "Msg ID (%d): Tag (%.4X,%.4X) Changing VR from %s to %s encoded in stream",
            static_cast<int>(c->msgID), objectTag >> 16, objectTag & 0xFFFF, kVRCodeNames[node->vr],
            kVRCodeNames[h.streamVR]);
      dropValuesOfOtherVR(object, node);
      node->vr = h.streamVR;
    } else if (c->explicitVR && h.streamVR == UN && node->vr != UN && !undefined) {
      // An explicit UN value of a known attribute: its bytes are implicit VR
      // little endian of the attribute's own VR.  Pixel data of defined
      // length is no more allowed as UN than as OB or OW in an encapsulated
      // syntax.
      if (tag == kPixelDataTag && !c->nested && c->encapsulated) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): Tag (7FE0,0010) Defined length pixel data encountered in encapsulated "
              "transfer syntax at byte offset (0x%X). Error %d (%s)",
              static_cast<int>(c->msgID), offsetText(c->elementOffset), QV_INVALID_VALUE_FOR_VR,
              QV_Error_Message(QV_INVALID_VALUE_FOR_VR));
        if (c->errorTag != nullptr) *c->errorTag = tag;
        return QV_INVALID_VALUE_FOR_VR;
      }
      ValueBytes value;
      status = value.read(c, h.length);
      if (status != QV_NORMAL_COMPLETION) return status;
      if (keepingRaw(c)) continue;
      status = decodeValueFromBuffer(object, node, IMPLICIT_LITTLE_ENDIAN, h.length, value.data(),
                                     c->depth, c->maxDepth);
      if (status == QV_SYSTEM_ERROR) return status;
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_WARNING,
              "Msg ID (%d): Tag (%.4X,%.4X) Unable to convert from UN to %s, ignoring",
              static_cast<int>(c->msgID), objectTag >> 16, objectTag & 0xFFFF,
              QVI_VRCodeToName(node->vr));
      }
      // Group 0002 read this way still gives the group length and the
      // transfer syntax the rest of the file is read in.
      previous = node;
      continue;
    }
    // Values swapped by element must be whole elements: an odd OW would
    // take the next element's bytes.
    const int orderVR = byteOrderVR(node);
    const int swapElement = (orderVR >= OW && orderVR <= OF) ? QVI_ElementSize(orderVR) : 0;
    if (swapElement > 0 && c->byteOrder != kHostByteOrder && !undefined &&
        h.length % static_cast<uint32_t>(swapElement) != 0) {
      QVlog(QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) Value length (%lu) is no whole number of %d-byte "
            "elements at byte offset (0x%X). Error %d (%s)",
            static_cast<int>(c->msgID), objectTag >> 16, objectTag & 0xFFFF,
            static_cast<unsigned long>(h.length), swapElement, offsetText(c->elementOffset),
            QV_INVALID_LENGTH_FOR_VR, QV_Error_Message(QV_INVALID_LENGTH_FOR_VR));
      return QV_INVALID_LENGTH_FOR_VR;
    }

    c->valueOffset = c->streamOffset;
    uint32_t unread = 0;
    status = QVI_DecodeValue(object, node, h.length, &unread, c);
    if (status != QV_NORMAL_COMPLETION) {
      if (unread > 0 || node->storage == kStoredByCallback) {
        loop->failureText = "Error encountered during encode:";
        if (node->vr != SQ) QVI_FreeAttributeValues(object, node, 0, 0);
        return status;
      }
      char text[128];
      std::snprintf(text, sizeof(text), "Value from stream had problem at byte offset (0x%X)",
                    offsetText(c->valueOffset));
      QVlog(QV_LOG_T5, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)", static_cast<int>(c->msgID),
            objectTag >> 16, objectTag & 0xFFFF, text, status, QV_Error_Message(status));
      if (status == QV_SYSTEM_ERROR || !invalidValueAccepted(node->vr)) {
        QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)",
              static_cast<int>(c->msgID), objectTag >> 16, objectTag & 0xFFFF, text, status,
              QV_Error_Message(status));
        if (status == QV_SYSTEM_ERROR) return status;
        if (c->errorTag != nullptr) *c->errorTag = tag;
        return QV_INVALID_VALUE_FOR_VR;
      }
    }
    if (undefined && node->vr != SQ) node->decoderMark = kUndefinedLengthValueMark;
    if (keepingRaw(c)) {
      QVI_UnlinkAttribute(object, node);
      qv::core::poolDelete(qv::core::PoolId::TagObj, node);
      continue;
    }
    previous = node;
  }
}

// The network status of the last read of a network reader; 0 for any
// other provider.
int networkReadStatus(const StreamReadContext* c) {
  const auto* head = static_cast<const NetworkReadRecordHead*>(c->userInfo);
  return head != nullptr && head->marker == kPartialReadMarker ? head->networkStatus : 0;
}

}  // namespace
}  // namespace qv::streams

int QVI_DecodeStream(MsgObj* object, uint32_t start, uint32_t stop, StreamReadContext* c) {
  using namespace qv::streams;
  LoopState loop;
  // The settings items take are read again by each outer call: a read in
  // parts sees what they are when it goes on.
  if (c->depth == 0) c->itemLargeDataStore = 0;
  // Small values and item names the run makes are carved one after the
  // other from shared carriers: no pool element each.
  std::optional<qv::core::CarveRunScope> carving;
  if (!c->noCarveRun) carving.emplace();
  // A read that makes many records takes them from an arena of its own.
  std::optional<qv::core::ObjectArenaScope> arena;
  if (!c->noCarveRun) arena.emplace();
  int status = decodeElements(object, start, stop, c, &loop);
  if (status == QV_END_OF_DATA || status == QV_UNEXPECTED_END_OF_DATA) {
    status = QV_UNEXPECTED_END_OF_DATA;
    object->decodedUpTo = 0;
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%.4X,%.4X) Stream data truncated: they end inside an element at byte "
          "offset (0x%X). Error %d (%s)",
          static_cast<int>(c->msgID), c->lastTag >> 16, c->lastTag & 0xFFFF,
          static_cast<unsigned>(c->streamOffset), status, QV_Error_Message(status));
  }
  if (status != QV_NORMAL_COMPLETION) {
    if (c->errorTag != nullptr) *c->errorTag = c->lastTag;
    // A network read that timed out is the caller's to report; one that
    // another thread's abort ended is no error.
    const int network = status == QV_CALLBACK_CANNOT_COMPLY ? networkReadStatus(c) : 0;
    if (c->logErrors && network != kNetworkReadTimeout) {
      QVlog(network == kNetworkReadAbortRequested ? QV_LOG_INFO : QV_LOG_ERROR,
            "Msg ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)", static_cast<int>(c->msgID),
            c->lastTag >> 16, c->lastTag & 0xFFFF, loop.failureText, status,
            QV_Error_Message(status));
    }
    if (c->anyTagRead && stop < c->lastTag) status = QV_NORMAL_COMPLETION;
  }
  if (PartialRead* record = partialRead(object)) record->stopTag = c->lastTag;
  return status;
}

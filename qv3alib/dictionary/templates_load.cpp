// Loading templates from the message-information file and the process-wide
// template cache.
//
// A section is a run of records grouped by attribute in ascending tag order.
// Each attribute becomes a TagObj with a ValTagObj and a ValFuncObj; its
// default values and valid values are kept as their texts while the section
// is read and converted once the attribute's VR is final (the dictionary's
// VR replaces the file's), so that a binary value always has the layout of
// the VR its node ends up with.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_files.h"
#include "core/ini_dir.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "dictionary/templates.h"
#include "objects/value_conversion.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "validation/validation.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

// Function name passed to QVlog_Function by the reading helpers, so their errors are logged under
// the loader's name.
constexpr const char* kLoadFunction = "QVI_LoadMessageTemplate";
// Size of CurrentNode::creator; QVI_CopyString is given this size, so a longer creator text from a
// record is cut to fit.
constexpr std::size_t kCreatorTextBytes = 514;  // at most 513 characters and a NUL
// A default whose text is exactly this marker makes the node's default one empty value and drops
// any defaults read before it for that node.
constexpr const char kNullDefault[] = "<null>";
constexpr std::size_t kNullDefaultLength = sizeof(kNullDefault) - 1;

// Counts sections whose opening marker was read; templateSectionReads reads it, and its atomic add
// and load need no lock of their own.
std::atomic<uint64_t> sectionReads{0};

// A default value or valid value as read, converted when the node is finished.
struct PendingValue {
  // Record kind: kParmDefaultValue marks a default. From 1 to kParmLastValidValue it marks a valid
  // value, enumerated up to kParmDefinedTermBase and a defined term above it.
  uint16_t parmId;
  std::string text;
};

// GNU strerror_r returns the text, either in buffer or elsewhere; it becomes a std::string before
// buffer goes out of scope.
std::string systemErrorText(int number) {
  char buffer[128];
  return strerror_r(number, buffer, sizeof(buffer));  // GNU form: returns the text
}

// Copies exactly length bytes and adds a NUL, so the source need not be terminated; nullptr when
// QVI_Malloc fails.
char* copyText(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Frees each value's bytes and object before the list itself; a null list is a no-op, since a node
// gets its list only with its first valid value.
void freeValidValues(CObList* list) {
  if (list == nullptr) return;
  for (CNode* node = list->head; node != nullptr; node = node->next) {
    auto* value = static_cast<ValidValueObj*>(node->data);
    QVI_Free(value->value);
    qv::core::poolDelete(PoolId::ValidValueObj, value);
  }
  QVI_ListDelete(list);
}

// Resets count and length along with the chain, so the node can take new values afterwards, as the
// null-default marker needs.
void freeNodeValues(TagObj* node) {
  for (ValueChunk* chunk = node->head; chunk != nullptr;) {
    ValueChunk* next = chunk->next;
    QVI_Free(chunk);
    chunk = next;
  }
  node->head = node->tail = nullptr;
  node->count = 0;
  node->length = 0;
}

// Releases the node with its values, valid values, condition and info, but does not unlink it;
// callers pass only unlinked nodes, or whole chains through freeTemplateAttributes.
void freeTemplateNode(TagObj* node) {
  freeNodeValues(node);
  if (ValTagObj* info = node->valTag) {
    freeValidValues(info->validValues);
    qv::core::poolDelete(PoolId::ValFuncObj, info->condition);
    qv::core::poolDelete(PoolId::ValTagObj, info);
  }
  qv::core::poolDelete(PoolId::TagObj, node);
}

// A node with its template information, as a new attribute of a section
// starts: VR UN, VM 1-n, type not given, no condition.
TagObj* newTemplateNode(uint32_t tag) {
  // If any of the three allocations fails, the others are released and nullptr is returned, so a
  // caller never gets a half-built node.
  auto* node = qv::core::poolNew<TagObj>(PoolId::TagObj);
  auto* info = qv::core::poolNew<ValTagObj>(PoolId::ValTagObj);
  auto* condition = qv::core::poolNew<ValFuncObj>(PoolId::ValFuncObj);
  if (node == nullptr || info == nullptr || condition == nullptr) {
    qv::core::poolDelete(PoolId::TagObj, node);
    qv::core::poolDelete(PoolId::ValTagObj, info);
    qv::core::poolDelete(PoolId::ValFuncObj, condition);
    return nullptr;
  }
  condition->function = nullptr;
  condition->flag = 0;
  condition->argument = 0;
  info->validValues = nullptr;
  info->condition = condition;
  info->highestValueNumber = 0;
  info->typeCode = qv::dictionary::kAttributeTypeNotGiven;
  node->tag = tag;
  node->vr = UN;
  node->vmLow = 1;
  node->vmHigh = kUnboundedMultiplicity;
  node->count = 0;
  node->length = 0;
  node->storage = kStoredInMemory;
  node->valTag = info;
  return node;
}

// Appends one value of exactly `length` bytes to a template node.
bool appendTemplateValue(TagObj* node, const void* data, uint64_t length) {
  // The chunk is sized for the value. count counts values and length sums their bytes, so a
  // zero-length value still counts as one.
  ValueChunk* chunk = QVI_NewValueChunk(length);
  if (chunk == nullptr) return false;
  if (length > 0) std::memcpy(chunk->data, data, length);
  QVI_AppendChunk(node, chunk);
  node->count += 1;
  node->length += length;
  return true;
}

// The bytes a value text stands for under the node's VR: the text itself
// for the text VRs (and, for valid values, SQ, whose valid values name
// items), else its binary form.  The bulk binary VRs have no text form, and
// a sequence default would name a live item, so both are refused.
int convertTemplateText(TagObj* node, const std::string& text, bool validValue,
                        unsigned char* workArea, const void** data, uint64_t* length) {
  // Text VRs use the text's own bytes without a terminator, and data then points into text. Both
  // callers copy it before text or workArea is used again.
  if (isTextVR(node->vr) || (validValue && node->vr == SQ)) {
    *data = text.data();
    *length = text.size();
    return QV_NORMAL_COMPLETION;
  }
  // Only packed binary VRs have a text form to convert; any other VR, such as SQ for a default, is
  // refused.
  if (!isPackedBinaryVR(node->vr)) return QV_INCOMPATIBLE_VR;
  void* converted = nullptr;
  const int status = QVI_TemplateTextToValue(node, text.c_str(), workArea, &converted, length);
  *data = converted;
  return status;
}

int addValidValue(TagObj* node, const PendingValue& pending, unsigned char* workArea) {
  const void* data = nullptr;
  uint64_t length = 0;
  const int status = convertTemplateText(node, pending.text, true, workArea, &data, &length);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Failed to read valid value for tag 0x%X",
                   node->tag);
    return status;
  }
  ValTagObj* info = node->valTag;
  auto* value = qv::core::poolNew<ValidValueObj>(PoolId::ValidValueObj);
  if (value == nullptr) return QV_SYSTEM_ERROR;
  // One byte more than the value, and a NUL, so a text valid value can also be read as a C string;
  // length keeps the real size.
  value->value = static_cast<unsigned char*>(QVI_Malloc(length + 1));
  if (value->value == nullptr) {
    qv::core::poolDelete(PoolId::ValidValueObj, value);
    return QV_SYSTEM_ERROR;
  }
  if (length > 0) std::memcpy(value->value, data, length);
  value->value[length] = '\0';
  value->length = length;
  // For example, a parmId of kParmDefinedTermBase + 3 gives kind 0 and number 3, while any parmId
  // at or below the base keeps its own number as an enumerated value.
  const bool enumerated = pending.parmId <= qv::dictionary::kParmDefinedTermBase;
  value->kind = enumerated ? 1 : 0;
  value->number = static_cast<uint16_t>(
      enumerated ? pending.parmId : pending.parmId - qv::dictionary::kParmDefinedTermBase);
  // The list is made with the node's first valid value.
  if (info->validValues == nullptr) info->validValues = QVI_ListNew();
  // On failure only the value is freed; a list made just now stays empty on the node and goes when
  // the node is freed.
  if (info->validValues == nullptr || QVI_ListAddTail(info->validValues, value) == nullptr) {
    QVI_Free(value->value);
    qv::core::poolDelete(PoolId::ValidValueObj, value);
    return QV_SYSTEM_ERROR;
  }
  // highestValueNumber holds the largest number seen so far over both kinds.
  if (value->number > info->highestValueNumber) info->highestValueNumber = value->number;
  return QV_NORMAL_COMPLETION;
}

int addDefaultValue(TagObj* node, const PendingValue& pending, unsigned char* workArea) {
  // The length is compared first, so a text of any other size never reaches the string comparison;
  // defaults after the marker are appended after its empty value.
  if (pending.text.size() == kNullDefaultLength && pending.text == kNullDefault) {
    freeNodeValues(node);
    return appendTemplateValue(node, nullptr, 0) ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
  }
  const void* data = nullptr;
  uint64_t length = 0;
  const int status = convertTemplateText(node, pending.text, false, workArea, &data, &length);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Failed to read default for tag 0x%X", node->tag);
    return status;
  }
  return appendTemplateValue(node, data, length) ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
}

// Finishes a node: type check, dictionary description, its values in file
// order, the creator node of a private attribute, and the link at the tail.
int finishNode(TagObj* node, const char* creator, MsgTemplate* messageTemplate, TagObj* previous,
               const std::vector<PendingValue>& pending) {
  constexpr const char* kFunction = "QVI_FinishTemplateAttribute";
  // The type must have come from a kParmAttributeType record of this attribute; a node without one
  // is a file error.
  if (node->valTag->typeCode == qv::dictionary::kAttributeTypeNotGiven) {
    QVlog_Function(kFunction, QV_LOG_ERROR, "No type code for tag 0x%8.8X in Message File.",
                   node->tag);
    return QV_MESSAGE_INFO_FILE_ERROR;
  }
  const bool privateTag = qv::dictionary::isPrivateTag(node->tag);
  int vr = UN;
  uint16_t vmLow = 1;
  uint16_t vmHigh = kUnboundedMultiplicity;
  // A dictionary entry replaces the file's VR and VM. Without one, the file's VR is kept unless it
  // is still UN.
  if (QVI_LookupTag(node->tag, creator, &vr, &vmLow, &vmHigh, nullptr, 0) == QV_NORMAL_COMPLETION) {
    node->vr = vr;
    node->vmLow = vmLow;
    node->vmHigh = vmHigh;
  } else if (node->vr == UN) {
    if (privateTag) {
      QVlog_Function(kFunction, QV_LOG_ERROR,
                     "No dictionary entry for private tag 0x%4.4X, \"%s\", 0x%2.2X in Message "
                     "File.",
                     node->tag >> 16, creator, node->tag & 0xFF);
    } else {
      QVlog_Function(kFunction, QV_LOG_ERROR,
                     "No dictionary entry for tag 0x%8.8X in Message File.", node->tag);
    }
    return QV_MESSAGE_INFO_FILE_ERROR;
  }

  unsigned char workArea[qv::dictionary::kConversionWorkAreaBytes];
  // Values are converted only now that the VR is final, in file order; the first failure stops,
  // and values already added go when the caller discards the node.
  for (const PendingValue& value : pending) {
    const int status = value.parmId == qv::dictionary::kParmDefaultValue
                           ? addDefaultValue(node, value, workArea)
                           : addValidValue(node, value, workArea);
    if (status != QV_NORMAL_COMPLETION) return status;
  }

  // The creator element (gggg,00xx) that reserves the block of a private
  // data element (gggg,xxee); the template gets one with the creator code as
  // its value when it has none yet.
  const uint32_t element = node->tag & 0xFFFF;
  // For example, tag 0x00291010 has element 0x1010 and needs creator tag 0x00290010; a node
  // without creator text gets none.
  if (creator[0] != '\0' && privateTag && element >= 0x1000) {
    const uint32_t creatorTag = (node->tag & 0xFFFF0000) | (element >> 8);
    // The list is in ascending order, so the search walks back from the last finished node to the
    // first tag not above creatorTag.
    TagObj* found = previous;
    while (found != nullptr && found->tag > creatorTag) found = found->prev;
    if (found == nullptr || found->tag != creatorTag) {
      TagObj* creatorNode = newTemplateNode(creatorTag);
      if (creatorNode == nullptr) return QV_SYSTEM_ERROR;
      creatorNode->vr = LO;
      creatorNode->vmLow = 0;
      creatorNode->vmHigh = 1;
      creatorNode->valTag->typeCode = 0;
      std::string code(creator);
      // An odd-length code gets one trailing space, so "ABC" is stored as "ABC " with an even
      // length.
      if (code.size() % 2 != 0) code += ' ';
      if (!appendTemplateValue(creatorNode, code.data(), code.size())) {
        freeTemplateNode(creatorNode);
        return QV_SYSTEM_ERROR;
      }
      // After the last node whose tag is smaller, or at the head.
      TagObj* before = found;
      // Linked after found, whose tag is below creatorTag, or at the head when found is null,
      // which keeps the list ascending.
      creatorNode->prev = before;
      creatorNode->next = before != nullptr ? before->next : messageTemplate->attributes;
      if (creatorNode->next != nullptr) creatorNode->next->prev = creatorNode;
      if (before != nullptr) {
        before->next = creatorNode;
      } else {
        messageTemplate->attributes = creatorNode;
      }
    }
  }

  // The walk starts at previous and runs forward, since a creator node may have just been linked
  // after it.
  TagObj* tail = previous != nullptr ? previous : messageTemplate->attributes;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  node->prev = tail;
  node->next = nullptr;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    messageTemplate->attributes = node;
  }
  return QV_NORMAL_COMPLETION;
}

// The reusable buffer of record data: at least length + 1 bytes.
class RecordBuffer {
 public:
  // Grows only; it is reused for every record of a section and freed once on destruction.
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer() { QVI_Free(data_); }

  bool reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    // Old contents are dropped, not copied, which is fine because each record is read into the
    // buffer afresh.
    void* grown = QVI_Malloc(bytes);
    if (grown == nullptr) return false;
    QVI_Free(data_);
    data_ = static_cast<char*>(grown);
    capacity_ = bytes;
    return true;
  }
  char* data() { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The node being read, with what its records said.
struct CurrentNode {
  // Owned here until finishCurrent links it into the template; until then discard must free it.
  TagObj* node = nullptr;
  // Cleared whenever a new node starts, so one attribute's creator never carries over to the next.
  char creator[kCreatorTextBytes] = "";
  std::vector<PendingValue> pending;

  // Frees an unlinked node and its pending texts; harmless when no node is being read.
  void discard() {
    if (node != nullptr) freeTemplateNode(node);
    node = nullptr;
    pending.clear();
  }
};

// On success the node belongs to the template list and current is emptied. On failure it stays in
// current for the caller's discard.
int finishCurrent(CurrentNode& current, MsgTemplate* messageTemplate, TagObj* previous) {
  const int status =
      finishNode(current.node, current.creator, messageTemplate, previous, current.pending);
  if (status != QV_NORMAL_COMPLETION) return status;  // the caller discards the node
  current.node = nullptr;
  current.pending.clear();
  return QV_NORMAL_COMPLETION;
}

// Acts on one record of the current node.
int applyRecord(CurrentNode& current, uint16_t parmId, const char* data, uint16_t length) {
  TagObj* node = current.node;
  if (parmId == qv::dictionary::kParmDefaultValue) {
    // Value records without data are skipped; texts wait in pending until finishNode knows the VR.
    if (length > 0) current.pending.push_back({parmId, std::string(data, length)});
    return QV_NORMAL_COMPLETION;
  }
  if (parmId >= 1 && parmId <= qv::dictionary::kParmLastValidValue) {
    if (length > 0) current.pending.push_back({parmId, std::string(data, length)});
    return QV_NORMAL_COMPLETION;
  }
  switch (parmId) {
    case qv::dictionary::kParmAttributeType:
      // data is NUL-terminated by the loader, so the text helpers can read it as a C string.
      node->valTag->typeCode = QVI_AttributeTypeFromText(data);
      if (node->valTag->typeCode == qv::dictionary::kAttributeTypeNotGiven) {
        QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Invalid Cond.Type in message.");
        return QV_MESSAGE_INFO_FILE_ERROR;
      }
      return QV_NORMAL_COMPLETION;
    case qv::dictionary::kParmValueRepresentation:
      node->vr = QVI_VRCodeToIndex(data);
      // QVI_VRCodeToIndex gives UN for unknown codes, so UN is accepted only when the record
      // actually says UN.
      if (node->vr == UN && std::strncmp(data, "UN", 2) != 0) {
        QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Unknown VR Code [%.2s] in message.", data);
        return QV_MESSAGE_INFO_FILE_ERROR;
      }
      return QV_NORMAL_COMPLETION;
    case qv::dictionary::kParmPrivateCreator:
      // Only the last creator record of the node counts, since each one overwrites the last.
      QVI_CopyString(current.creator, data, sizeof(current.creator));
      return QV_NORMAL_COMPLETION;
    case qv::dictionary::kParmCondition: {
      ValidateFunction function = nullptr;
      ValFuncObj* condition = node->valTag->condition;
      const int status =
          QVI_FindValidateFunction(&function, &condition->flag, &condition->argument, data);
      // QVI_FindValidateFunction reports success with 1; any other result is passed up as the
      // status.
      if (status != 1) {
        QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Unknown validate function: %s", data);
        return status;
      }
      condition->function = reinterpret_cast<void*>(function);
      return QV_NORMAL_COMPLETION;
    }
    default:
      return QV_NORMAL_COMPLETION;  // records of other kinds carry nothing
  }
}

bool atEnd(InfoFile* file) {
  // A failing ftello counts as the end of the file, so the loop stops instead of reading on.
  const off_t position = ftello(file->file);
  return position < 0 || static_cast<uint64_t>(position) >= file->size;
}

}  // namespace

namespace qv::dictionary {

// Commands whose messages carry no data set: filling skips them, and a missing info file is no
// error for them.
bool isNoDataSetCommand(uint16_t command) {
  switch (command) {
    case 0x0030:  // C-ECHO-RQ
    case 0x0150:  // N-DELETE-RQ
    case 0x8001:  // C-STORE-RSP
    case 0x8030:  // C-ECHO-RSP
    case 0x8150:  // N-DELETE-RSP
      return true;
    default:
      return false;
  }
}

// Frees a whole chain by following next from head.
void freeTemplateAttributes(TagObj* head) {
  while (head != nullptr) {
    TagObj* next = head->next;
    freeTemplateNode(head);
    head = next;
  }
}

uint64_t templateSectionReads() {
  return sectionReads.load();
}

// Reads one section into messageTemplate->attributes, one node per run of records with the same
// tag, finishing each node when the next tag starts and the last one at the end.
int loadTemplateFromFile(InfoFile* file, MsgTemplate* messageTemplate) {
  const auto command = static_cast<uint16_t>(messageTemplate->command);
  // QVI_OpenInfoFile positions the stream at the section for this name and command.
  if (!QVI_OpenInfoFile(file, messageTemplate->name, command)) {
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Error getting offset in info file.");
    return QV_MESSAGE_INFO_FILE_ERROR;
  }
  const off_t sectionStart = ftello(file->file);
  uint32_t tag = 0;
  uint16_t parmId = 0;
  uint16_t length = 0;
  // The section must open with a marker record with parm 0 and no data; otherwise the stream is
  // put back where the section started.
  if (!QVI_ReadInfoRecordHeader(file, &tag, &parmId, &length) || tag != kInfoSectionMarkerTag ||
      parmId != 0 || length != 0) {
    if (sectionStart >= 0) fseeko(file->file, sectionStart, SEEK_SET);
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Cannot find beginning of message.");
    return QV_MESSAGE_INFO_FILE_ERROR;
  }
  sectionReads.fetch_add(1);

  CurrentNode current;
  TagObj* previous = nullptr;
  RecordBuffer buffer;
  for (;;) {
    // Reading stops at the end of the file or at the next section's marker record.
    if (atEnd(file)) break;
    if (!QVI_ReadInfoRecordHeader(file, &tag, &parmId, &length)) {
      QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Error reading message info file.");
      current.discard();
      return QV_MESSAGE_INFO_FILE_ERROR;
    }
    if (tag == kInfoSectionMarkerTag) break;  // the next section begins

    if (current.node != nullptr) {
      // Tags must ascend; records with equal tags belong to the current node.
      if (tag < current.node->tag) {
        QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Message is not in tag/parm sequence");
        current.discard();
        return QV_MESSAGE_INFO_FILE_ERROR;
      }
      if (tag > current.node->tag) {
        TagObj* finished = current.node;
        const int status = finishCurrent(current, messageTemplate, previous);
        if (status != QV_NORMAL_COMPLETION) {
          current.discard();
          return status;
        }
        // finishNode searches back from this node for creator elements and walks forward from it
        // to the tail.
        previous = finished;
      }
    }
    if (current.node == nullptr) {
      current.node = newTemplateNode(tag);
      // Nothing is held at this point, so there is nothing to discard.
      if (current.node == nullptr) return QV_SYSTEM_ERROR;
      current.creator[0] = '\0';
    }

    // The record's data, never past the end of the file.
    if (!buffer.reserve(static_cast<std::size_t>(length) + 1)) {
      QVlog_Function(kLoadFunction, QV_LOG_ERROR,
                     "Database error, failed to create attribute buffer: %ld",
                     static_cast<long>(length) + 1);
      current.discard();
      return QV_SYSTEM_ERROR;
    }
    const off_t position = ftello(file->file);
    // The record is refused if its declared length runs past the file size found when it was
    // opened.
    const bool fits = position >= 0 && static_cast<uint64_t>(position) + length <= file->size;
    if (!fits || std::fread(buffer.data(), 1, length, file->file) != length) {
      QVlog_Function(kLoadFunction, QV_LOG_ERROR, "%s: Unexpected EOF", file->path);
      current.discard();
      return QV_MESSAGE_INFO_FILE_ERROR;
    }
    buffer.data()[length] = '\0';
    const int status = applyRecord(current, parmId, buffer.data(), length);
    if (status != QV_NORMAL_COMPLETION) {
      current.discard();
      return status;
    }
  }
  // An empty section is valid and leaves the template without attributes.
  if (current.node == nullptr) return QV_NORMAL_COMPLETION;
  const int status = finishCurrent(current, messageTemplate, previous);
  if (status != QV_NORMAL_COMPLETION) current.discard();
  return status;
}

}  // namespace qv::dictionary

// Finishes a node with no pending values; a null creator is read as empty.
int QVI_FinishTemplateAttribute(TagObj* node, const char* creator, MsgTemplate* messageTemplate,
                                TagObj* previous) {
  return finishNode(node, creator != nullptr ? creator : "", messageTemplate, previous, {});
}

int QVI_LoadMessageTemplate(MsgTemplate* messageTemplate) {
  const wchar_t* setting = qv::core::pathSetting(qv::core::StringSetting::MSG_INFO_FILE);
  if (setting == nullptr || setting[0] == L'\0') {
    QVlog_Function(kLoadFunction, QV_LOG_ERROR,
                   "Could not open message info file, configuration value not set.");
    return QV_MESSAGE_INFO_FILE_ERROR;
  }
  wchar_t expanded[kConfigPathChars + 1];
  // Falls back to the raw setting when it cannot be expanded.
  const wchar_t* path = QVI_ExpandIniDir(setting, expanded) ? expanded : setting;
  char shown[kConfigPathChars + 1] = "";
  // An ASCII copy for log messages, with '?' for other characters, cut at kConfigPathChars; its
  // zero initialisation ends it with a NUL.
  for (std::size_t i = 0; i < kConfigPathChars && path[i] != L'\0'; ++i) {
    shown[i] = path[i] > 0x7F ? '?' : static_cast<char>(path[i]);
  }
  std::string systemPath;
  std::FILE* stream = nullptr;
  if (qv::core::wideToUtf8(path, systemPath)) stream = std::fopen(systemPath.c_str(), "rb");
  // Closed however the load ends (a container that cannot grow throws).
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(stream, std::fclose);
  if (stream == nullptr) {
    const int error = errno;
    // errno is saved first, since the calls that follow may change it.
    if (qv::dictionary::isNoDataSetCommand(static_cast<uint16_t>(messageTemplate->command))) {
      return QV_NORMAL_COMPLETION;  // such a template is empty anyway
    }
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Can't open message info file %s.", shown);
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "    Error: %d (%s)", error,
                   systemErrorText(error).c_str());
    return QV_MESSAGE_INFO_FILE_ERROR;
  }
  InfoFile file{stream, shown, 0};
  // The size bounds every record read; if the seek fails it stays 0.
  if (fseeko(stream, 0, SEEK_END) == 0) {
    const off_t size = ftello(stream);
    file.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  int status = QV_MESSAGE_INFO_FILE_ERROR;
  if (fseeko(stream, 0, SEEK_SET) == 0) {
    status = qv::dictionary::loadTemplateFromFile(&file, messageTemplate);
  } else {
    QVlog_Function(kLoadFunction, QV_LOG_ERROR, "Unable to seek in %s: %s", shown,
                   systemErrorText(errno).c_str());
  }
  return status;
}

int QVI_GetMessageTemplate(const char* name, int command, MsgTemplate** messageTemplate) {
  *messageTemplate = nullptr;
  // The lock is held across both the lookup and the load, so callers going through here never load
  // the same template twice.
  qv::core::LockGuard guard(S.templateCacheSemaphore);
  if (S.templateCache == nullptr) {
    S.templateCache = QVI_ListNew();
    if (S.templateCache == nullptr) {
      QVlog(QV_LOG_ERROR, "Can't allocate message template list");
      return QV_SYSTEM_ERROR;
    }
  }
  // Command 0 asks for an item, whose template is kept with command 0; it
  // never matches a message template, since a service and an item may share
  // a name.
  const auto wanted = static_cast<int16_t>(command);
  // Cached templates match only when both command and name are equal; names are compared exactly.
  for (CNode* entry = S.templateCache->head; entry != nullptr; entry = entry->next) {
    auto* cached = static_cast<MsgTemplate*>(entry->data);
    if (cached->command == wanted && std::strcmp(cached->name, name) == 0) {
      *messageTemplate = cached;
      return QV_NORMAL_COMPLETION;
    }
  }

  // Not yet cached: made now, loaded from the file, and added to the cache only if the whole load
  // succeeds.
  auto* created = static_cast<MsgTemplate*>(QVI_Malloc(sizeof(MsgTemplate)));
  if (created == nullptr) return QV_SYSTEM_ERROR;
  // Freed with what it holds unless it is cached, also when the load throws.
  struct Unkept {
    MsgTemplate* made;
    // Frees the template and all it holds unless made was cleared, so every early return and any
    // exception drops a partial template.
    ~Unkept() {
      if (made == nullptr) return;
      qv::dictionary::freeTemplateAttributes(made->attributes);
      QVI_Free(made->name);
      QVI_Free(made);
    }
  } unkept{created};
  created->name = copyText(name, std::strlen(name));
  created->command = wanted;
  created->attributes = nullptr;
  // Returning here frees created through unkept.
  if (created->name == nullptr) return QV_SYSTEM_ERROR;
  int status = QVI_LoadMessageTemplate(created);
  // New templates go to the head of the cache; a failure to add one frees it like a failed load.
  if (status == QV_NORMAL_COMPLETION && QVI_ListAddHead(S.templateCache, created) == nullptr) {
    status = QV_SYSTEM_ERROR;
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  // The cache now owns the template, so unkept must not free it.
  unkept.made = nullptr;
  *messageTemplate = created;
  return QV_NORMAL_COMPLETION;
}

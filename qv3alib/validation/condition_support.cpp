// The argument grammar, the object chain, the frame-type item searches and
// the value fetches that the condition functions share.
#include "validation/condition_support.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "objects/attribute_list.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_memo.h"
#include "validation/condition_table.h"

namespace {

// The sequences whose first item holds Frame Type (0008,9007) in enhanced
// multi-frame objects, in the order they are looked for.
constexpr uint32_t kFrameTypeSequences[] = {
    0x00189226,  // MR Image Frame Type
    0x00189227,  // MR Spectroscopy Frame Type
    0x00189329,  // CT Image Frame Type
    0x00189504,  // X-Ray 3D Frame Type
    0x00189751,  // PET Frame Type
    0x00409092,  // Parametric Map Frame Type
    0x00520025,  // Intravascular OCT Frame Type
    0x00289443,  // Frame Pixel Data Properties
    0x00189806,  // Ultrasound Image Frame Type
};
constexpr uint32_t kFrameTypeSequencesSix[] = {0x00189226, 0x00189227, 0x00189329,
                                               0x00189504, 0x00189751, 0x00189806};

template <std::size_t N>
MsgObj* findFrameTypeItem(int objectId, const uint32_t (&sequences)[N]) {
  for (uint32_t sequence : sequences) {
    MsgObj* holder = QVI_FindObjectInChain(objectId, sequence);
    if (holder == nullptr) continue;
    // The first sequence found decides, whether or not it names an item.
    int itemId = 0;
    if (!qv::validation::heldInt(holder, sequence, &itemId)) return nullptr;
    return QVI_FindMsgObj(itemId);
  }
  return nullptr;
}

bool holdsTag(MsgObj* object, uint32_t tag) {
  if (const auto* index = qv::validation::memoIndex(static_cast<int>(object->id))) {
    return index->find(tag) != nullptr;
  }
  return QVI_DecodeSavedStream(object, tag) == QV_NORMAL_COMPLETION &&
         QVI_FindAttribute(object, tag) != nullptr;
}

}  // namespace

MsgObj* QVI_FindObjectInChain(int objectId, uint32_t tag) {
  MsgObj* current = QVI_FindMsgObj(objectId);
  for (int step = 0; current != nullptr && step < qv::dictionary::kMaxEnclosingObjects; ++step) {
    if (holdsTag(current, tag)) return current;
    if (current->parentId <= 0) return nullptr;
    current = QVI_FindMsgObj(current->parentId);
  }
  return nullptr;
}

MsgObj* QVI_FindFrameTypeItem(int objectId) {
  return findFrameTypeItem(objectId, kFrameTypeSequences);
}

MsgObj* QVI_FindFrameTypeItemSix(int objectId) {
  return findFrameTypeItem(objectId, kFrameTypeSequencesSix);
}

int QVI_IsInList(const char* text, const char* list, const char* separators) {
  if (text == nullptr) return 0;
  const qv::validation::ArgumentParts parts(list, separators);
  return parts.containsFrom(0, text) ? 1 : 0;
}

namespace qv::validation {

ArgumentParts::ArgumentParts(const char* argument, const char* separators) {
  if (argument == nullptr || separators == nullptr) return;
  const std::size_t length = strnlen(argument, kArgumentBytes);
  if (length >= kArgumentBytes) return;
  text_ = argument;
  usable_ = true;
  const bool oneSeparator = separators[0] != '\0' && separators[1] == '\0';
  std::size_t at = 0;
  while (at < length) {
    const std::size_t start = at;
    if (oneSeparator) {
      const void* found = std::memchr(argument + at, separators[0], length - at);
      at = found == nullptr ? length : static_cast<const char*>(found) - argument;
    } else {
      while (at < length && std::strchr(separators, argument[at]) == nullptr) ++at;
    }
    if (at > start) {
      start_[count_] = static_cast<uint8_t>(start);
      length_[count_] = static_cast<uint8_t>(at - start);
      ++count_;
    }
    ++at;  // past the separator
  }
  tags_[0] = readTag(0);
  tags_[1] = readTag(1);
}

const ArgumentParts& argumentParts(const char* argument, std::optional<ArgumentParts>& scratch) {
  // The table's arguments live as long as the process; conditions read them
  // on every call, so they are read once here, keyed by their address.
  static const std::unordered_map<const char*, std::unique_ptr<ArgumentParts>> read = [] {
    std::unordered_map<const char*, std::unique_ptr<ArgumentParts>> parts;
    for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
      const char* text = ValidateFunctionTable[i].argument;
      if (text != nullptr && ValidateFunctionTable[i].function != QVI_CondCombination) {
        parts.try_emplace(text, std::make_unique<ArgumentParts>(text));
      }
    }
    return parts;
  }();
  if (const auto found = read.find(argument); found != read.end()) return *found->second;
  return scratch.emplace(argument);
}

uint32_t ArgumentParts::readTag(std::size_t index) const {
  const std::string_view part = (*this)[index];
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
  (void)end;
  return error == std::errc() ? value : 0;
}

bool ArgumentParts::containsFrom(std::size_t first, std::string_view text) const {
  for (std::size_t i = first; i < count_; ++i) {
    if ((*this)[i] == text) return true;
  }
  return false;
}

CursorKeeper::CursorKeeper(int objectId, uint32_t tag) {
  TagObj* node = nullptr;
  if (QVI_GetMessageAttribute(objectId, tag, nullptr, &node) == QV_NORMAL_COMPLETION) {
    node_ = node;
    saved_ = node->valueCursor;
  }
}

CursorKeeper::CursorKeeper(MsgObj* holder, uint32_t tag)
    : node_(holder != nullptr && holdsTag(holder, tag) ? QVI_FindAttribute(holder, tag) : nullptr) {
  if (node_ != nullptr) saved_ = node_->valueCursor;
}

CursorKeeper::CursorKeeper(TagObj* node) : node_(node) {
  if (node_ != nullptr) saved_ = node_->valueCursor;
}

CursorKeeper::~CursorKeeper() {
  if (node_ != nullptr) node_->valueCursor = saved_;
}

namespace {

// Reads a first value as text through `read`, or takes it from the memo of
// the validation under way (which `read` then fills).
template <class Read>
bool keptText(int objectId, uint32_t tag, int reader, char* buffer, std::size_t size, Read read) {
  MemoText* kept = memoText(objectId, tag, reader, size);
  if (kept != nullptr && kept->read) {
    if (kept->had) std::memcpy(buffer, kept->text, size);
    return kept->had;
  }
  const bool had = read();
  if (kept != nullptr) {
    kept->read = true;
    kept->had = had;
    if (had) std::memcpy(kept->text, buffer, size);
  }
  return had;
}

// The first value of the object's own attribute with the string rules of
// the value getters, its value cursor kept.  While a validation runs the
// attribute is found in its index, not looked up again for each read.
bool objectValue(int objectId, uint32_t tag, int dataType, std::size_t size, void* buffer) {
  if (const AttributeIndex* index = memoIndex(objectId)) {
    TagObj* node = index->find(tag);
    if (node == nullptr) return false;
    const CursorKeeper keep(node);
    return QVI_GetNodeMessageValue(1, index->object(), node, dataType, size, buffer) ==
           QV_NORMAL_COMPLETION;
  }
  const CursorKeeper keep(objectId, tag);
  return QVI_GetMessageValue(1, objectId, tag, dataType, size, buffer) == QV_NORMAL_COMPLETION;
}

// The attribute `tag` of `holder`: from the index of the validation under
// way, or looked up; NULL when absent.
TagObj* heldAttribute(MsgObj* holder, uint32_t tag) {
  if (const AttributeIndex* index = memoIndex(static_cast<int>(holder->id))) {
    return index->find(tag);
  }
  if (QVI_DecodeSavedStream(holder, tag) != QV_NORMAL_COMPLETION) return nullptr;
  return QVI_FindAttribute(holder, tag);
}

}  // namespace

bool objectText(int objectId, uint32_t tag, char* buffer, std::size_t size) {
  return keptText(objectId, tag, 0, buffer, size,
                  [&] { return objectValue(objectId, tag, String, size, buffer); });
}

bool objectInt(int objectId, uint32_t tag, int* value) {
  return objectValue(objectId, tag, Int, sizeof(int), value);
}

bool heldText(MsgObj* holder, uint32_t tag, int valueNumber, char* buffer, std::size_t size) {
  const auto read = [&] {
    TagObj* node = heldAttribute(holder, tag);
    if (node == nullptr) return false;
    const CursorKeeper keep(node);
    int status = QV_NO_MORE_VALUES;
    for (int n = 1; n <= valueNumber; ++n) {
      status = QVI_GetNodeTypedValue(n == 1 ? 1 : 0, holder, node, String, size, buffer);
      if (status != QV_NORMAL_COMPLETION) return false;
    }
    return status == QV_NORMAL_COMPLETION;
  };
  if (valueNumber != 1) return read();
  return keptText(static_cast<int>(holder->id), tag, 1, buffer, size, read);
}

bool heldInt(MsgObj* holder, uint32_t tag, int* value) {
  TagObj* node = heldAttribute(holder, tag);
  if (node == nullptr) return false;
  const CursorKeeper keep(node);
  return QVI_GetNodeTypedValue(1, holder, node, Int, sizeof(int), value) == QV_NORMAL_COMPLETION;
}

bool chainInt(int objectId, uint32_t tag, int* value) {
  MsgObj* holder = QVI_FindObjectInChain(objectId, tag);
  return holder != nullptr && heldInt(holder, tag, value);
}

MsgObj* rootObject(int objectId) {
  MsgObj* current = QVI_FindMsgObj(objectId);
  for (int step = 0;
       current != nullptr && current->parentId > 0 && step < qv::dictionary::kMaxEnclosingObjects;
       ++step) {
    MsgObj* parent = QVI_FindMsgObj(current->parentId);
    if (parent == nullptr) break;
    current = parent;
  }
  return current;
}

TagObj* objectAttribute(int objectId, uint32_t tag) {
  if (const AttributeIndex* index = memoIndex(objectId)) return index->find(tag);
  TagObj* node = nullptr;
  if (QVI_GetMessageAttribute(objectId, tag, nullptr, &node) != QV_NORMAL_COMPLETION) {
    return nullptr;
  }
  return node;
}

bool holdsValue(const TagObj* node, int* count) {
  int counted = 0;
  const bool holds =
      node != nullptr && QVI_GetValueCount(node, &counted) == QV_NORMAL_COMPLETION && counted > 0;
  if (count != nullptr) *count = counted;
  return holds;
}

}  // namespace qv::validation

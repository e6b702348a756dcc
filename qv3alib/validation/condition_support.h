// What the condition functions share: the argument grammar, the object
// chain, the frame-type item searches and the value fetches with their
// buffer sizes.  A fetch that fails (absent attribute, no value, a text that
// does not fit its buffer) is an answer for the caller, never a status:
// nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "objects/records.h"

// The object of the chain (the object, then its parent, and so on) whose
// attribute list holds `tag`, with or without values; NULL when none does.
// The walk follows at most kMaxEnclosingObjects objects, so a cycle of items
// cannot hold it.
MsgObj* QVI_FindObjectInChain(int objectId, uint32_t tag);

// The item that holds the frame type of an enhanced multi-frame object: the
// first item of the first of the frame-type sequences found along the chain
// (nine sequences, or six for the Six form); NULL when none is found or its
// first value names no object.
MsgObj* QVI_FindFrameTypeItem(int objectId);
MsgObj* QVI_FindFrameTypeItemSix(int objectId);

// 1 when `text` equals one of the parts of `list` split on any of
// `separators`; 0 otherwise (also for a list of 256 characters or more).
int QVI_IsInList(const char* text, const char* list, const char* separators);

namespace qv::validation {

enum Answer : int { kDoesNotHold = 0, kHolds = 1, kCannotTell = 2 };

inline int answer(bool holds) {
  return holds ? kHolds : kDoesNotHold;
}

inline int negated(int answer) {
  return answer == kHolds ? kDoesNotHold : answer == kDoesNotHold ? kHolds : answer;
}

// "begins with": the value's first characters, as many as the prefix has,
// equal the prefix.  "is": the whole value equals the text.  Both compare
// bytes, case-sensitive.
inline bool beginsWithAny(std::string_view value,
                          std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (value.starts_with(prefix)) return true;
  }
  return false;
}
inline bool isAnyOf(std::string_view value, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (value == text) return true;
  }
  return false;
}

// Buffer sizes of the value fetches, terminator included: a value needs one
// byte less than its buffer.
constexpr std::size_t kArgumentBytes = 256;
constexpr std::size_t kShortTextBytes = 20;
constexpr std::size_t kMediumTextBytes = 30;
constexpr std::size_t kLargeTextBytes = 50;
constexpr std::size_t kUidTextBytes = 64;
constexpr std::size_t kLongTextBytes = 66;

// An argument split on ";" (a run of separators counts as one; empty parts
// are skipped).  A missing argument, or one that does not fit the 256-byte
// work buffer, is unusable and has no parts.  The parts are views of the
// argument itself, which must outlive them (the table's arguments are
// static); nothing is copied, since conditions run for every conditional
// attribute a validation meets.
class ArgumentParts {
 public:
  explicit ArgumentParts(const char* argument, const char* separators = ";");
  ArgumentParts(const ArgumentParts&) = delete;
  ArgumentParts& operator=(const ArgumentParts&) = delete;

  bool usable() const { return usable_; }
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t index) const {
    return index < count_ ? std::string_view(text_ + start_[index], length_[index])
                          : std::string_view();
  }
  // Part `index` read as a tag of eight hexadecimal digits; 0 when the part
  // is missing, holds no hexadecimal digit at its start or does not fit 32
  // bits.  The first two are read when the argument is.
  uint32_t tag(std::size_t index) const { return index < 2 ? tags_[index] : readTag(index); }
  // True when one of the parts from `first` on equals `text`.
  bool containsFrom(std::size_t first, std::string_view text) const;

 private:
  uint32_t readTag(std::size_t index) const;

  const char* text_ = nullptr;
  uint32_t tags_[2] = {0, 0};
  // Where each part starts and how long it is; only the first count_ are
  // set (a text of fewer than 256 bytes has at most 128 parts).
  uint8_t start_[kArgumentBytes / 2];
  uint8_t length_[kArgumentBytes / 2];
  std::size_t count_ = 0;
  bool usable_ = false;
};

// The parts of `argument`: those of the arguments of the table of named
// conditions are read once, when first asked for, and kept; any other is
// read into `scratch`.
const ArgumentParts& argumentParts(const char* argument, std::optional<ArgumentParts>& scratch);

// A text value fetched into a buffer of N bytes.
template <std::size_t N>
struct ValueText {
  char text[N] = {};
  std::string_view view() const { return text; }
  bool operator==(std::string_view other) const { return view() == other; }
  bool beginsWith(std::initializer_list<std::string_view> prefixes) const {
    return beginsWithAny(view(), prefixes);
  }
  bool isAnyOf(std::initializer_list<std::string_view> texts) const {
    return qv::validation::isAnyOf(view(), texts);
  }
};

// Keeps the value cursor of an attribute where the application left it
// while a condition reads its values (restored when the keeper goes).
class CursorKeeper {
 public:
  CursorKeeper(int objectId, uint32_t tag);
  CursorKeeper(MsgObj* holder, uint32_t tag);
  explicit CursorKeeper(TagObj* node);  // NULL: keeps nothing
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;
  ~CursorKeeper();

 private:
  TagObj* node_ = nullptr;
  ValueCursor saved_{};
};

// The first value of `tag` in the object itself as text (the string getter's
// rules), into `size` bytes.  False when it cannot be had.
bool objectText(int objectId, uint32_t tag, char* buffer, std::size_t size);
template <std::size_t N>
bool objectText(int objectId, uint32_t tag, ValueText<N>& value) {
  return objectText(objectId, tag, value.text, N);
}

// Value `valueNumber` of `tag` of `holder` as text: values 1 to n are read
// in turn, and a value that cannot be had on the way fails the read.
bool heldText(MsgObj* holder, uint32_t tag, int valueNumber, char* buffer, std::size_t size);
template <std::size_t N>
bool heldText(MsgObj* holder, uint32_t tag, int valueNumber, ValueText<N>& value) {
  return heldText(holder, tag, valueNumber, value.text, N);
}
// The first value of `tag` of `holder` read as an int (4 bytes).
bool heldInt(MsgObj* holder, uint32_t tag, int* value);

// The first value of `tag` found along the chain as text: false when no
// object of the chain holds the tag or its value cannot be had.
template <std::size_t N>
bool chainText(int objectId, uint32_t tag, ValueText<N>& value) {
  MsgObj* holder = QVI_FindObjectInChain(objectId, tag);
  return holder != nullptr && heldText(holder, tag, 1, value);
}
// Frame Type (0008,9007) value 1 of the frame-type item: false when there is
// no item or the value cannot be had.
template <std::size_t N>
bool frameTypeText(int objectId, ValueText<N>& value) {
  MsgObj* item = QVI_FindFrameTypeItem(objectId);
  return item != nullptr && heldText(item, 0x00089007, 1, value);
}

// The top of the object's chain: the object whose parent is no object
// (the object itself when it has none); NULL when the identifier names none.
MsgObj* rootObject(int objectId);

// The first value of `tag` found along the chain as an int.
bool chainInt(int objectId, uint32_t tag, int* value);

// The first value of `tag` in the object itself converted to int.
bool objectInt(int objectId, uint32_t tag, int* value);

// The attribute `tag` of the object itself, NULL when absent: from the
// index of the validation under way, or looked up.
TagObj* objectAttribute(int objectId, uint32_t tag);

// The value count query succeeds: the attribute is in the object with a
// value of non-zero length or with two or more values.  *count (may be
// NULL) receives the count it reports.
bool holdsValue(const TagObj* node, int* count = nullptr);
inline bool holdsValue(int objectId, uint32_t tag, int* count = nullptr) {
  return holdsValue(objectAttribute(objectId, tag), count);
}
// The attribute is in the object with at least one value, a single
// zero-length value included.
inline bool isPresent(const TagObj* node) {
  return node != nullptr && node->count > 0;
}
inline bool isPresent(int objectId, uint32_t tag) {
  return isPresent(objectAttribute(objectId, tag));
}

}  // namespace qv::validation

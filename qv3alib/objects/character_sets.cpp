// Specific Character Set: reading the defined terms of an object (or of the
// objects that enclose it), turning them into CharacterSetBits, and stepping
// over a text value character by character.
//
// Values are byte strings with a length; nothing here reads at or beyond the
// end that the caller gives, whatever the bytes claim (a lead byte at the end
// of a value, an escape sequence cut short).
#include "objects/character_sets.h"

#include <cstring>
#include <string_view>

#include "objects/records.h"

using namespace qv::dictionary;

namespace {

constexpr unsigned char kEscape = 0x1B;

uint16_t groupOf(uint32_t tag) {
  return static_cast<uint16_t>(tag >> 16);
}
uint16_t elementOf(uint32_t tag) {
  return static_cast<uint16_t>(tag & 0xFFFF);
}

TagObj* findAttribute(const MsgObj* object, uint32_t tag) {
  // The list is sorted by ascending tag.
  for (TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->tag == tag) return node;
    if (node->tag > tag) break;
  }
  return nullptr;
}

bool isWholeValueVR(int vr) {
  return vr == UR || vr == UT || isOtherVR(vr);
}

// The number of values as the getters count them: 4017 no value, 4072 one
// NULL value.
StatusCode valueCount(const TagObj* node, int* count) {
  *count = 0;
  if (node->length == 0) {
    if (node->count == 1) return QV_NULL_VALUE;
    if (node->count > 1) {
      *count = node->count;
      return QV_NORMAL_COMPLETION;
    }
    return QV_EMPTY_VALUE;
  }
  if (isWholeValueVR(node->vr) || node->storage == kStoredByCallback) {
    *count = 1;
  } else {
    *count = node->count;
  }
  return QV_NORMAL_COMPLETION;
}

// Copies the values of the attribute into the slots.
StatusCode readTerms(const MsgObj* holder, const TagObj* node, char (*slots)[17], int n) {
  const uint32_t tag = node->tag;
  int count = 0;
  StatusCode status = valueCount(node, &count);
  if (status == QV_EMPTY_VALUE || status == QV_NULL_VALUE) return QV_NORMAL_COMPLETION;
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("QVI_GetSpecificCharSetValue", QV_LOG_ERROR,
                   "Msg ID (%d): Tag (%.4X,%.4X) QVI_GetValueCount failed. Error %d (%s)",
                   static_cast<int>(holder->id), groupOf(tag), elementOf(tag), status,
                   QV_Error_Message(status));
    return status;
  }
  if (count <= 0) return QV_NORMAL_COMPLETION;
  // The values are read in place from the memory chunks; the attribute's own
  // value cursor is left where the application put it.
  if (node->storage != kStoredInMemory || node->vr == SQ || isPackedBinaryVR(node->vr)) {
    // Values held by a callback or in the temporary-file store, and values
    // that are no text, cannot be read as defined terms here.
    status = node->storage != kStoredInMemory ? QV_SYSTEM_ERROR : QV_INCOMPATIBLE_VR;
    QVlog_Function("QVI_GetSpecificCharSetValue", QV_LOG_ERROR,
                   "Msg ID (%d): Tag (%.4X,%.4X) QVI_GetValue failed. Error %d (%s)",
                   static_cast<int>(holder->id), groupOf(tag), elementOf(tag), status,
                   QV_Error_Message(status));
    return status;
  }
  const ValueChunk* chunk = node->head;
  for (int i = 0; i < count && i < n; ++i) {
    if (i > 0 && chunk != nullptr) chunk = chunk->next;
    if (chunk == nullptr) {
      status = QV_NO_MORE_VALUES;
      QVlog_Function("QVI_GetSpecificCharSetValue", QV_LOG_ERROR,
                     "Msg ID (%d): Tag (%.4X,%.4X) QVI_GetValue failed. Error %d (%s)",
                     static_cast<int>(holder->id), groupOf(tag), elementOf(tag), status,
                     QV_Error_Message(status));
      return status;
    }
    const uint64_t length = chunk->data != nullptr ? chunk->length : 0;
    if (length > kCharacterSetSlotBytes - 1) return QV_VALUE_TOO_LARGE;
    if (length > 0) std::memcpy(slots[i], chunk->data, length);
    slots[i][length] = '\0';
  }
  return QV_NORMAL_COMPLETION;
}

bool contains(const char* text, const char* part) {
  return std::strstr(text, part) != nullptr;
}
bool equals(const char* text, const char* other) {
  return std::strcmp(text, other) == 0;
}

struct TermBit {
  const char* text;
  uint32_t bit;
};
// Matched by "contains", in this order: "IR 138" must be tried before "IR 13".
constexpr TermBit kContainedTerms[] = {
    {"IR 6", kIsoIr6},     {"IR 100", kIsoIr100}, {"IR 101", kIsoIr101}, {"IR 109", kIsoIr109},
    {"IR 110", kIsoIr110}, {"IR 126", kIsoIr126}, {"IR 127", kIsoIr127}, {"IR 138", kIsoIr138},
    {"IR 13", kIsoIr13},   {"IR 144", kIsoIr144}, {"IR 148", kIsoIr148}, {"IR 166", kIsoIr166},
};
// Matched by "equal".
constexpr TermBit kMultiByteTerms[] = {
    {"ISO 2022 IR 149", kIsoIr149},
    {"ISO 2022 IR 87", kIsoIr87},
    {"ISO 2022 IR 159", kIsoIr159},
    {"ISO 2022 IR 58", kIsoIr58},
};

// ---------------------------------------------------------------------------
// The walk.  `end` is one past the last byte the walk may read.

struct Walk {
  const unsigned char* value;
  uint64_t end;
  int* state;
  uint32_t* position;
  int* count;
};

void fail(Walk& walk) {
  *walk.state = kInvalidBytes;
}

// The rules of the two-byte sets that mix with single bytes (ISO-IR 149 and
// ISO-IR 58): the character starting at p.  Returns false (state 2, line
// logged) when it is invalid; *single is set when p holds a single byte.
bool koreanCharacter(Walk& walk, uint64_t p, bool* single) {
  const unsigned char first = walk.value[p];
  *single = first < 0xA0;
  if (*single) return true;
  if (p + 1 >= walk.end) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "IR 149 insufficient buffer length");
    return false;
  }
  const unsigned char second = walk.value[p + 1];
  if (second < 0xA0) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "IR 149 second byte out of encoding range %02x, %02x", first, second);
    return false;
  }
  return true;
}

bool chineseCharacter(Walk& walk, uint64_t p, bool* single) {
  const unsigned char first = walk.value[p];
  *single = first < 0x80;
  if (*single) return true;
  if (p + 1 >= walk.end) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "IR 58 insufficient buffer length");
    return false;
  }
  const unsigned char second = walk.value[p + 1];
  if (!((first >= 0xA1 && first <= 0xA9) || (first >= 0xB0 && first <= 0xF7))) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "IR 58 first byte out of encoding range %02x, %02x", first, second);
    return false;
  }
  if (second < 0xA0) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "IR 58 second byte out of encoding range %02x, %02x", first, second);
    return false;
  }
  return true;
}

using MixedCharacterRule = bool (*)(Walk&, uint64_t, bool*);

// A run of ISO-IR 149 or ISO-IR 58 characters after their escape sequence:
// the position is on the sequence's last byte and the run looks ahead.  A
// single byte ends the run with the position on it (state 0).
void mixedRunAfterEscape(Walk& walk, MixedCharacterRule rule) {
  uint64_t p = *walk.position;
  *walk.state = kCharacterConsumed;
  while (p + 1 < walk.end && walk.value[p + 1] != kEscape && walk.value[p + 1] != 0) {
    bool single = false;
    if (!rule(walk, p + 1, &single)) {
      fail(walk);
      break;
    }
    if (single) {
      *walk.position = static_cast<uint32_t>(p + 1);
      *walk.state = kSingleByteCharacter;
      return;
    }
    ++*walk.count;
    p += 2;
  }
  *walk.position = static_cast<uint32_t>(p);
}

// The same rules from the position itself, for the sets 0x90001 and
// 0x110001 before any escape sequence.  The position is left on the last
// byte consumed, so that an ESC that ends the run is read as an escape
// sequence by the caller's next step.
void mixedRunWithoutEscape(Walk& walk, MixedCharacterRule rule) {
  const uint64_t start = *walk.position;
  uint64_t p = start;
  *walk.state = kCharacterConsumed;
  if (walk.value[p] == 0) {
    // A NUL byte is a single byte for the caller's rule to judge.
    *walk.state = kSingleByteCharacter;
    return;
  }
  while (p < walk.end && walk.value[p] != kEscape && walk.value[p] != 0) {
    bool single = false;
    if (!rule(walk, p, &single)) {
      fail(walk);
      return;
    }
    if (single) {
      *walk.position = static_cast<uint32_t>(p);
      *walk.state = kSingleByteCharacter;
      return;
    }
    ++*walk.count;
    p += 2;
  }
  *walk.position = static_cast<uint32_t>(p - 1);
}

// A run of ISO-IR 87 or ISO-IR 159 characters after their escape sequence.
void kanjiRun(Walk& walk, const char* name, uint16_t low, uint16_t high) {
  uint64_t p = *walk.position;
  *walk.state = kCharacterConsumed;
  while (p + 1 < walk.end && walk.value[p + 1] != kEscape && walk.value[p + 1] != 0) {
    if (p + 2 >= walk.end) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "%s insufficent buffer length", name);
      fail(walk);
      break;
    }
    const unsigned char first = walk.value[p + 1];
    const unsigned char second = walk.value[p + 2];
    const uint16_t code = static_cast<uint16_t>(first << 8 | second);
    if (code < low || code > high) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "%s character out of range %02x, %02x",
                     name, first, second);
      fail(walk);
      break;
    }
    ++*walk.count;
    p += 2;
  }
  *walk.position = static_cast<uint32_t>(p);
}

struct SingleByteDesignation {
  unsigned char final;
  uint32_t bit;
  const char* line;
};
// ESC 2D xx: a 96-character set designated to G1.
constexpr SingleByteDesignation kG1Designations[] = {
    {0x41, kIsoIr100, "Unexpected ISO IR 100 escape sequence found: ESC %02x %02x"},
    {0x42, kIsoIr101, "Unexpected ISO IR 101 escape sequence found: ESC %02x %02x"},
    {0x43, kIsoIr109, "Unexpected ISO IR 109 escape sequence found: ESC %02x %02x"},
    {0x44, kIsoIr110, "Unexpected ISO IR 110 escape sequence found: ESC %02x %02x"},
    {0x46, kIsoIr126, "Unexpected ISO IR 126 escape sequence found: ESC %02x, %02x"},
    {0x47, kIsoIr127, "Unexpected ISO IR 127 escape sequence found: ESC %02x %02x"},
    {0x48, kIsoIr138, "Unexpected ISO IR 138 escape sequence found: ESC %02x %02x"},
    {0x4C, kIsoIr144, "Unexpected ISO IR 144 escape sequence found: ESC %02x %02x"},
    {0x4D, kIsoIr148, "Unexpected ISO IR 148 escape sequence found: ESC %02x %02x"},
    {0x54, kIsoIr166, "Unexpected ISO IR 166 escape sequence found: ESC %02x %02x"},
};

void escapeSequence(Walk& walk, uint32_t sets, uint32_t* current) {
  if ((sets & kCodeExtension) == 0) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "Specific Character Set doesn't contain code extension but ESC character found");
    fail(walk);
    return;
  }
  const uint64_t p = *walk.position + 1ull;  // the byte after ESC
  *walk.position = static_cast<uint32_t>(p);
  const uint64_t following = p < walk.end ? walk.end - p : 0;
  if (following < 2) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "Insufficient input in escape sequence");
    fail(walk);
    return;
  }
  const unsigned char b0 = walk.value[p];
  const unsigned char b1 = walk.value[p + 1];
  const bool three = following >= 3;
  const unsigned char b2 = three ? walk.value[p + 2] : 0;
  auto designate = [&](uint32_t bit, uint64_t last) {
    *current = bit;
    *walk.position = static_cast<uint32_t>(last);
    *walk.state = kCharacterConsumed;
  };

  if (b0 == 0x28 && b1 == 0x42) {  // ESC ( B
    if ((sets & kSingleByteSets) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_WARNING,
                     "Unexpected ISO IR 6 escape sequence found: ESC %02x %02x", b0, b1);
    }
    designate(kIsoIr6, p + 1);
    return;
  }
  if ((b0 == 0x28 && b1 == 0x4A) || (b0 == 0x29 && b1 == 0x49)) {  // ESC ( J, ESC ) I
    if ((sets & kIsoIr13) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Unexpected ISO IR 13 escape sequence found: ESC %02x %02x", b0, b1);
      fail(walk);
      return;
    }
    designate(kIsoIr13, p + 1);
    return;
  }
  if (b0 == 0x24 && b1 == 0x42) {  // ESC $ B
    if ((sets & kIsoIr87) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Unexpected ISO IR 87 escape sequence found: ESC 24 42");
      fail(walk);
      return;
    }
    designate(kIsoIr87, p + 1);
    kanjiRun(walk, "IR 87", 0x2121, 0x7426);
    return;
  }
  if (three && b0 == 0x24 && b1 == 0x28 && b2 == 0x44) {  // ESC $ ( D
    if ((sets & kIsoIr159) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Unexpected ISO IR 159 escape sequence found: ESC %02x %02x %02x", b0, b1, b2);
      fail(walk);
      return;
    }
    designate(kIsoIr159, p + 2);
    kanjiRun(walk, "IR 159", 0x2220, 0x6D6D);
    return;
  }
  if (three && b0 == 0x24 && (b1 == 0x28 || b1 == 0x29) && b2 == 0x43) {  // ESC $ ( C, ESC $ ) C
    if ((sets & kIsoIr149) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Unexpected ISO IR 149 escape sequence found: ESC %02x %02x %02x", b0, b1, b2);
      fail(walk);
      return;
    }
    designate(kIsoIr149, p + 2);
    mixedRunAfterEscape(walk, koreanCharacter);
    return;
  }
  if (three && b0 == 0x24 && b1 == 0x29 && b2 == 0x41) {  // ESC $ ) A
    if ((sets & kIsoIr58) == 0) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Unexpected ISO IR 58 escape sequence found: ESC %02x %02x %02x", b0, b1, b2);
      fail(walk);
      return;
    }
    designate(kIsoIr58, p + 2);
    mixedRunAfterEscape(walk, chineseCharacter);
    return;
  }
  if (b0 == 0x2D) {  // ESC - F
    for (const SingleByteDesignation& d : kG1Designations) {
      if (d.final != b1) continue;
      if ((sets & d.bit) == 0) {
        QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, d.line, b0, b1);
        fail(walk);
        return;
      }
      designate(d.bit, p + 1);
      return;
    }
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "Unexpected escape sequence found: ESC %02x %02x", b0, b1);
    fail(walk);
    return;
  }
  QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "Unknown escape sequence found: ESC %02x %02x",
                 b0, b1);
  fail(walk);
}

void gb18030Character(Walk& walk) {
  uint64_t p = *walk.position;
  const unsigned char first = walk.value[p];
  if (first <= 0x80 || first == 0xFF) {
    *walk.state = kSingleByteCharacter;
    return;
  }
  ++p;
  if (p >= walk.end) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "Insufficient input in GB18030 byte sequence");
    fail(walk);
    return;
  }
  if (walk.value[p] >= '0' && walk.value[p] <= '9') {
    // Four bytes: lead, digit, lead, digit.
    if (p + 2 >= walk.end) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                     "Insufficient input in GB18030 byte sequence");
      fail(walk);
      return;
    }
    p += 2;
  }
  *walk.position = static_cast<uint32_t>(p);
  ++*walk.count;
  *walk.state = kCharacterConsumed;
}

void gbkCharacter(Walk& walk) {
  const uint64_t p = *walk.position;
  const unsigned char first = walk.value[p];
  if (first < 0x80) {
    *walk.state = kSingleByteCharacter;
    return;
  }
  if (p + 1 >= walk.end) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "Insufficient input in GBK byte sequence");
    fail(walk);
    return;
  }
  const unsigned char second = walk.value[p + 1];
  if (first >= 0x81 && first <= 0xFE) {
    if (second >= 0x40) {
      *walk.position = static_cast<uint32_t>(p + 1);
      ++*walk.count;
      *walk.state = kCharacterConsumed;
      return;
    }
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "GBK second byte out of encoding range %02x, %02x", first, second);
  } else {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR,
                   "GBK first byte out of encoding range %02x, %02x", first, second);
  }
  fail(walk);
}

void utf8Character(Walk& walk) {
  const uint64_t p = *walk.position;
  const unsigned char lead = walk.value[p];
  int following = 0;
  if ((lead & 0xE0) == 0xC0) {
    following = 1;
    if (lead == 0xC0 || lead == 0xC1) {
      QVlog_Function("QVI_NextCharacter", QV_LOG_WARNING,
                     "Unexpected UTF-8 2-byte control code found: %02x", lead);
    }
  } else if ((lead & 0xF0) == 0xE0) {
    following = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    following = 3;
  } else if ((lead & 0xFC) == 0xF8) {
    following = 4;
    QVlog_Function("QVI_NextCharacter", QV_LOG_WARNING,
                   "Unexpected UTF-8 5-byte control code found: %02x", lead);
  } else if ((lead & 0xFE) == 0xFC) {
    following = 5;
    QVlog_Function("QVI_NextCharacter", QV_LOG_WARNING,
                   "Unexpected UTF-8 6-byte control code found: %02x", lead);
  } else {
    *walk.state = kSingleByteCharacter;
    return;
  }
  // A sequence cut off by the end of the value is no character.
  if (p + following >= walk.end) {
    QVlog_Function("QVI_NextCharacter", QV_LOG_ERROR, "Insufficient input in UTF-8 byte sequence");
    fail(walk);
    return;
  }
  *walk.position = static_cast<uint32_t>(p + following);
  ++*walk.count;
  *walk.state = kCharacterConsumed;
}

}  // namespace

StatusCode QVI_GetSpecificCharSetValue(MsgObj* object, char (*slots)[17], int n) {
  if (slots == nullptr || n <= 0) return QV_NORMAL_COMPLETION;
  for (int i = 0; i < n; ++i) slots[i][0] = '\0';
  const MsgObj* current = object;
  // Bounded: an item that (directly or through others) encloses itself must
  // not hang the walk; past the bound the object counts as having no set.
  for (int depth = 0; current != nullptr && depth < kMaxEnclosingObjects; ++depth) {
    const TagObj* node = findAttribute(current, kSpecificCharacterSetTag);
    if (node != nullptr) return readTerms(current, node, slots, n);
    const bool hasParent =
        current->parentId >= 0 && static_cast<uint32_t>(current->parentId) != current->id;
    current = hasParent ? QVI_FindMsgObj(current->parentId) : nullptr;
  }
  if (current != nullptr && object != nullptr) {
    QVlog_Function("QVI_GetSpecificCharSetValue", QV_LOG_WARNING,
                   "Msg ID (%d): more than %d enclosing objects (a cycle of items?); "
                   "no Specific Character Set taken",
                   static_cast<int>(object->id), kMaxEnclosingObjects);
  }
  return QV_NORMAL_COMPLETION;
}

StatusCode QVI_GetCharacterSets(MsgObj* object, uint32_t* sets, uint32_t* firstTermBits) {
  char terms[kMaxCharacterSetTerms][kCharacterSetSlotBytes];
  const StatusCode status = QVI_GetSpecificCharSetValue(object, terms, kMaxCharacterSetTerms);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function("QVI_GetCharacterSets", QV_LOG_ERROR,
                   "Msg ID (%d): QVI_GetSpecificCharSetValue failed. Error %d (%s)",
                   object != nullptr ? static_cast<int>(object->id) : -1, status,
                   QV_Error_Message(status));
    return status;
  }
  uint32_t bits = sets != nullptr ? *sets : 0;
  uint32_t first = 0;
  for (int i = 0; i < kMaxCharacterSetTerms; ++i) {
    const char* term = terms[i];
    if (term[0] == '\0') {
      if (i > 0) break;
      bits = kIsoIr6;
      first = kIsoIr6;
      continue;
    }
    if (equals(term, "GB18030")) {
      bits = kGb18030;
    } else if (equals(term, "GBK")) {
      bits = kGbk;
    } else if (equals(term, "ISO_IR 192")) {
      bits = kIsoIr192;
    } else {
      bool matched = false;
      for (const TermBit& t : kContainedTerms) {
        if (contains(term, t.text)) {
          bits |= t.bit;
          matched = true;
          break;
        }
      }
      if (!matched) {
        for (const TermBit& t : kMultiByteTerms) {
          if (equals(term, t.text)) {
            bits |= t.bit;
            matched = true;
            break;
          }
        }
      }
      // A term no one knows is read as the default repertoire, as other
      // readers do, rather than as no repertoire at all.
      if (!matched) bits |= kIsoIr6;
    }
    if (i == 0) first = bits;
    if (contains(term, "ISO 2022 IR")) bits |= kCodeExtension;
  }
  if (sets != nullptr) *sets = bits;
  if (firstTermBits != nullptr) *firstTermBits = first;
  return QV_NORMAL_COMPLETION;
}

void QVI_NextCharacter(uint32_t sets, const unsigned char* value, int* state, uint32_t* position,
                       uint32_t remaining, int* count, uint32_t* currentSet) {
  if (state == nullptr) return;
  if (value == nullptr || position == nullptr || count == nullptr || currentSet == nullptr ||
      remaining == 0) {
    *state = kInvalidBytes;
    return;
  }
  Walk walk{value, static_cast<uint64_t>(*position) + remaining, state, position, count};
  *state = kSingleByteCharacter;
  if (value[*position] == kEscape) {
    escapeSequence(walk, sets, currentSet);
    return;
  }
  switch (sets) {
    case kIsoIr6 | kIsoIr149 | kCodeExtension:
      mixedRunWithoutEscape(walk, koreanCharacter);
      return;
    case kIsoIr6 | kIsoIr58 | kCodeExtension:
      mixedRunWithoutEscape(walk, chineseCharacter);
      return;
    case kGb18030:
      gb18030Character(walk);
      return;
    case kGbk:
      gbkCharacter(walk);
      return;
    case kIsoIr192:
      utf8Character(walk);
      return;
    default:
      *state = kSingleByteCharacter;
      return;
  }
}

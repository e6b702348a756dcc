// Specific Character Set (0008,0005) of an object: its defined terms, read
// from the object or from the nearest enclosing object that has them, the bit
// set they stand for, and the walk over a text value one character at a time
// (single bytes, ISO 2022 escape sequences, the two-byte sets for Japanese,
// Korean and Chinese, GB18030, GBK and UTF-8).  The text checks and the
// stream decoder use these.
#pragma once

#include <cstdint>

#include "objects/message_object.h"
#include "qv3msg.h"

namespace qv::dictionary {

constexpr uint32_t kSpecificCharacterSetTag = 0x00080005;
// A defined term is at most 16 bytes; a slot holds it and its NUL.
constexpr int kCharacterSetSlotBytes = 17;
constexpr int kMaxCharacterSetTerms = 6;
// The walk from an item to its enclosing objects stops after this many
// objects (the deepest item the library nests and everything above it), so
// that a cycle of items cannot hang it.
constexpr int kMaxEnclosingObjects = kMaximumNestingDepth + 1;

// CharacterSetBits: one bit per repertoire named by the defined terms.
enum CharacterSetBit : uint32_t {
  kIsoIr6 = 0x1,  // default repertoire
  kIsoIr100 = 0x2,
  kIsoIr101 = 0x4,
  kIsoIr109 = 0x8,
  kIsoIr110 = 0x10,
  kIsoIr144 = 0x20,
  kIsoIr127 = 0x40,
  kIsoIr126 = 0x80,
  kIsoIr138 = 0x100,
  kIsoIr148 = 0x200,
  kIsoIr166 = 0x400,
  kIsoIr13 = 0x800,
  kIsoIr192 = 0x1000,  // UTF-8
  kGb18030 = 0x2000,
  kCodeExtension = 0x10000,  // some term is an ISO 2022 one
  kIsoIr87 = 0x20000,
  kIsoIr159 = 0x40000,
  kIsoIr149 = 0x80000,
  kIsoIr58 = 0x100000,
  kGbk = 0x200000,
};
constexpr uint32_t kSingleByteSets = 0x7FF;  // ISO-IR 6 .. ISO-IR 166

// NextCharacterState: what QVI_NextCharacter found at the position.
enum NextCharacterState : int {
  kSingleByteCharacter = 0,  // the caller tests the byte at the position
  kCharacterConsumed = 1,    // a character, a run or an escape sequence was consumed
  kInvalidBytes = 2,         // invalid bytes; the line has been logged
};

}  // namespace qv::dictionary

// Fills up to n slots of 17 bytes with the values of (0008,0005) of the
// object or, when it has none, of the nearest enclosing object that has it,
// each NUL-terminated; unused slots are empty.  An attribute without values or
// with a NULL value leaves all slots empty.  4094 for a value longer than 16
// bytes; failures to read the values are logged and returned.  A NULL object
// gives empty slots.
StatusCode QVI_GetSpecificCharSetValue(MsgObj* object, char (*slots)[17], int n);

// Reads up to 6 defined terms and ORs their bits into *sets (the caller
// passes 0); *firstTermBits (may be NULL) receives the bits of the first term
// without the code-extension bit.  No Specific Character Set, or an empty
// first value, gives the default repertoire.
StatusCode QVI_GetCharacterSets(MsgObj* object, uint32_t* sets, uint32_t* firstTermBits);

// Examines value[*position]; remaining counts the bytes from the position to
// the end of the value (at least 1), and no byte at or beyond
// *position + remaining is read.  On return *state is a NextCharacterState;
// *position is on the single-byte character (state 0) or on the last byte
// consumed (state 1), and the caller steps one byte on.  Each consumed
// character adds 1 to *count; escape sequences add nothing.  An escape
// sequence sets *currentSet to the bit of the set it designates.
void QVI_NextCharacter(uint32_t sets, const unsigned char* value, int* state, uint32_t* position,
                       uint32_t remaining, int* count, uint32_t* currentSet);

// Whether an object needs Specific Character Set (0008,0005): a value of a
// text attribute whose characters the character set governs (LO, LT, PN,
// SH, ST, UC, UT), in the object or in its items, holds a byte outside the
// default repertoire, or an escape, which starts a code extension.
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/records.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/named_conditions.h"

namespace {

bool isCharacterSetText(int vr) {
  return vr == LO || vr == LT || vr == PN || vr == SH || vr == ST || vr == UC || vr == UT;
}

bool holdsExtendedByte(const ValueChunk* chunk) {
  constexpr unsigned char kEscape = 0x1B;
  for (; chunk != nullptr; chunk = chunk->next) {
    for (uint64_t i = 0; i < chunk->length; ++i) {
      const unsigned char byte = chunk->data[i];
      if (byte >= 0x80 || byte == kEscape) return true;
    }
  }
  return false;
}

bool usesExtendedCharacters(const MsgObj* object, int depth) {
  if (object == nullptr || depth > qv::dictionary::kMaximumNestingDepth) return false;
  for (const TagObj* node = object->attributes; node != nullptr; node = node->next) {
    if (node->storage != kStoredInMemory) continue;
    if (node->vr == SQ) {
      for (const ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
        if (usesExtendedCharacters(reinterpret_cast<const MsgObj*>(chunk->data), depth + 1)) {
          return true;
        }
      }
    } else if (isCharacterSetText(node->vr) && holdsExtendedByte(node->head)) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace qv::validation::named {

int ExtendedCharacterSetUsed(int objectId, uint32_t, const char*) {
  const MsgObj* object = QVI_FindMsgObj(objectId);
  if (object == nullptr) return kCannotTell;
  return answer(usesExtendedCharacters(object, 0));
}

}  // namespace qv::validation::named

// What the checks that ask many combinations of the table of named
// conditions may learn of their shape: the named parts a combination needs,
// so that a part that does not hold, asked once, answers for every
// combination that needs it.
#pragma once

#include <cstdint>
#include <vector>

struct ValidateFunctionEntry;

namespace qv::validation {

struct CombinationPart {
  const ValidateFunctionEntry* entry;
  bool kept;  // its answer depends on the object alone and is kept in the memo
};

// The named parts joined by "&" at the top of the combination `argument`
// (the argument of a combining entry of the table), in order: when one of
// them does not hold, neither does the combination.  Empty for any other
// argument and for a combination whose top is not such a chain.
std::vector<CombinationPart> neededPartsOf(const char* argument);

// The answer of a needed part for (objectId, tag), asked as the combination
// asks it (the same memo, one level of nesting down).
int answerOfNeededPart(int objectId, uint32_t tag, CombinationPart part);

}  // namespace qv::validation

// What the validation subsystem offers the rest of the library: the table of
// named conditions that message-information templates refer to.
#pragma once

#include <cstdint>

// A named condition: (message or item ID, tag, argument text) -> 1 the
// condition holds, 0 it does not, 2 it cannot be told.
typedef int (*ValidateFunction)(int objectId, uint32_t tag, const char* argument);

// Looks a condition up by its exact name (case-sensitive, whole string).  A
// known name hands back its function, flag and argument (a word holding the
// address of the entry's argument text, 0 when it has none); an unknown
// name gets the default condition, which always answers 2, with flag and
// argument left as they were.  Returns 1 in both cases.  The table is
// constant: any thread may look names up at any time.
int QVI_FindValidateFunction(ValidateFunction* function, int* flag, int64_t* argument,
                             const char* name);

// The argument text a condition was bound with.
inline const char* QVI_ConditionArgument(int64_t argument) {
  return reinterpret_cast<const char*>(static_cast<intptr_t>(argument));
}

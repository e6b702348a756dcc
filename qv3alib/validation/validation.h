// What the validation subsystem offers the rest of the library: the table of
// named conditions that message-information templates refer to.
#pragma once

#include <cstdint>

// A named condition: (message or item ID, tag, argument text) -> 1 the
// condition holds, 0 it does not, 2 it cannot be told.
typedef int (*ValidateFunction)(int objectId, uint32_t tag, const char* argument);

// Looks a condition up by its exact name.  A known name hands back its
// function, flag and argument; an unknown name gets the table's default
// function with flag and argument left as they were.  Returns 1 in both
// cases.
int QVI_FindValidateFunction(ValidateFunction* function, int* flag, int64_t* argument,
                             const char* name);

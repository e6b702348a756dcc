// Looking a condition name up in the table of named conditions.  The
// template loader asks once per conditional attribute of a template it
// loads; validation then calls the bound function directly.
#include <cstring>

#include "validation/condition_table.h"
#include "validation/validation.h"

int QVI_FindValidateFunction(ValidateFunction* function, int* flag, int64_t* argument,
                             const char* name) {
  if (function == nullptr) return 1;
  *function = QVI_DefaultCondition;
  if (name == nullptr) return 1;
  for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
    const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
    if (std::strcmp(entry.name, name) != 0) continue;
    if (entry.function != nullptr) *function = entry.function;
    if (flag != nullptr) *flag = entry.flag;
    // The argument travels as a word holding the address of the entry's
    // text, which lives in static storage for the life of the process.
    if (argument != nullptr) *argument = reinterpret_cast<intptr_t>(entry.argument);
    return 1;
  }
  return 1;
}

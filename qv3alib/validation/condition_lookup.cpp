// Looking a condition name up in the table of named conditions.  The
// template loader asks once per conditional attribute of a template it
// loads, the combining condition once per name it joins; validation then
// calls the bound function directly.
#include <string_view>
#include <unordered_map>

#include "validation/condition_table.h"
#include "validation/validation.h"

const ValidateFunctionEntry* QVI_FindValidateFunctionEntry(std::string_view name) {
  // Names are unique; the index is built once, before any lookup sees it.
  static const std::unordered_map<std::string_view, const ValidateFunctionEntry*> index = [] {
    std::unordered_map<std::string_view, const ValidateFunctionEntry*> byName;
    byName.reserve(kValidateFunctionCount);
    for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
      byName.emplace(ValidateFunctionTable[i].name, &ValidateFunctionTable[i]);
    }
    return byName;
  }();
  const auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

int QVI_FindValidateFunction(ValidateFunction* function, int* flag, int64_t* argument,
                             const char* name) {
  if (function == nullptr) return 1;
  *function = QVI_DefaultCondition;
  if (name == nullptr) return 1;
  const ValidateFunctionEntry* entry = QVI_FindValidateFunctionEntry(name);
  if (entry == nullptr) return 1;
  if (entry->function != nullptr) *function = entry->function;
  if (flag != nullptr) *flag = entry->flag;
  // The argument travels as a word holding the address of the entry's text,
  // which lives in static storage for the life of the process.
  if (argument != nullptr) *argument = reinterpret_cast<intptr_t>(entry->argument);
  return 1;
}

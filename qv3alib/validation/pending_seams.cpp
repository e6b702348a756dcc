// Temporary definitions for the validation subsystem, which is not built
// yet; each goes when its real definition lands.
#include "validation/validation.h"

// TEMPORARY: the table of named conditions does not exist yet, so every
// name gets the default, which is no function.
int QVI_FindValidateFunction(ValidateFunction* function, int*, int64_t*, const char*) {
  if (function != nullptr) *function = nullptr;
  return 1;
}

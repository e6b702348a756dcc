// The validation engine: preparing an object (template information, command
// group, repeating groups, item names), walking it side by side with its
// template, checking each attribute and its values, and recording what is
// found in the object's error list.
//
// Each step returns 1 or the first other status it meets, which ends the
// whole validation; problems of the object itself are records, not
// statuses.  The engine takes no lock of its own: the object must not
// change while it is validated.
#pragma once

#include <cstdint>

#include "objects/records.h"

struct CObList;

namespace qv::validation {

// Severities of the records; a record is kept when level >= severity.
enum Severity : int { kError = 1, kWarning = 2, kInformation = 3 };

enum class PrepareMode : int { Whole = 0, Single = 1 };

}  // namespace qv::validation

// Algorithm of preparation: binds the object and its items to their
// templates.  `single` names the one attribute to bind (Single mode), NULL
// for the whole object.  4052 for an object without service and command (or
// item type).
[[nodiscard]] int QVI_PrepareForValidation(MsgObj* object, TagObj* single,
                                           qv::validation::PrepareMode mode);

// Walks an object side by side with its template at `depth`.
[[nodiscard]] int QVI_ValidateObject(int objectId, CObList* errors, int level, int depth);

// Checks one attribute (present in the object) and its values.
[[nodiscard]] int QVI_ValidateAttribute(MsgObj* object, TagObj* node, CObList* errors, int level,
                                        int depth);

// Appends a record when level >= severity, and writes its trace line.
// Returns 1, or 4079 when no record can be had.
[[nodiscard]] int QVI_AddValidateError(CObList* errors, TagObj* node, MsgObj* object,
                                       int valueNumber, int level, int severity, int depth,
                                       int status);

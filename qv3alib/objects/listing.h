// Listing of message, item, file and DICOMDIR objects as readable text: a
// header, then one entry per attribute with its tag, dictionary name, VR,
// multiplicity and values, sequence items nested below their sequence.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objects/records.h"

// Lists object `id` into `stream` (NULL: the standard output), every line
// indented by `indent` blanks (at most 20); with `toLog` set every line goes
// to the log as a continuation line at T2 instead.  Moves the value cursors
// of the attributes it lists (they are left never positioned).
void QVI_ListObject(int id, std::FILE* stream, int indent, int toLog);

namespace qv::dictionary::listing {

// The text of an attribute's values as the listing shows it, with every
// non-printable byte written as \xNN: a QVI_Malloc block the caller frees.
// NULL when a buffer for it could not be had (the listing then prints its
// "too large" form).
char* valueText(MsgObj* object, TagObj* node);

}  // namespace qv::dictionary::listing

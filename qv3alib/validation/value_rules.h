// The enumerated values that the standard's tables give an attribute of a
// storage service's data set under a condition (written by
// tools/gen_msginfo.py in value_rules.cpp), and their check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/list.h"
#include "objects/records.h"

namespace qv::validation {

// A row of the list: offsets of its texts in the list's block of text.
struct PackedValueRule {
  uint32_t tag;
  uint32_t service;    // the storage service's name
  uint32_t condition;  // an entry of the table of named conditions
  uint32_t values;     // the values, separated by ";"
};

struct ValueRules {
  const PackedValueRule* rows;  // by tag, ascending
  std::size_t count;
  const char* texts;
};

ValueRules valueRules();

// The values of an attribute of a data set (not of an item) against the
// rules of its service whose condition holds: a value that none of a rule's
// values equals gives error 4092 with its value number.  Returns 1, or the
// status of a record that could not be made.
int QVI_CheckValueRules(MsgObj* object, TagObj* node, CObList* errors, int level, int depth);

}  // namespace qv::validation

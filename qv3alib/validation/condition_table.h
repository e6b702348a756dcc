// The table of named conditions: every name the message information may give
// a Type 1C or 2C attribute, with the condition function, argument text and
// present-otherwise flag it stands for.  The table is constant data, built
// by the compiler: nothing builds it at run time, so no lookup can see it
// half done and library reset leaves it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "validation/validation.h"

struct ValidateFunctionEntry {
  const char* name;
  ValidateFunction function;  // NULL: the default condition
  int flag;                   // 1: an attribute present in the object meets its condition
  const char* argument;       // NULL for the conditions that take none
};

// Generated from tools/gen_msginfo_conditions.py (condition_table.cpp).
extern const ValidateFunctionEntry ValidateFunctionTable[];
extern const std::size_t kValidateFunctionCount;

// The default condition: answers "cannot tell" (2) whatever it is asked.
int QVI_DefaultCondition(int objectId, uint32_t tag, const char* argument);

// The generic conditions, which take the attribute and the values to test
// from their argument.  Each answers 1 (holds), 0 (does not hold) or 2
// (cannot tell); nothing is logged and no status leaves them.
int QVI_CondValueIs(int objectId, uint32_t tag, const char* argument);
int QVI_CondValueIsInChain(int objectId, uint32_t tag, const char* argument);
int QVI_CondValueIsNot(int objectId, uint32_t tag, const char* argument);
int QVI_CondValueIsNotInChain(int objectId, uint32_t tag, const char* argument);
int QVI_CondValueIsOneOf(int objectId, uint32_t tag, const char* argument);
int QVI_CondValueIsOneOfInChain(int objectId, uint32_t tag, const char* argument);
int QVI_CondIntValueIs(int objectId, uint32_t tag, const char* argument);
int QVI_CondIntValueNonZero(int objectId, uint32_t tag, const char* argument);
int QVI_CondIntValueNonZeroInChain(int objectId, uint32_t tag, const char* argument);
int QVI_CondHasValue(int objectId, uint32_t tag, const char* argument);
int QVI_CondNotPresent(int objectId, uint32_t tag, const char* argument);
int QVI_CondIsYes(int objectId, uint32_t tag, const char* argument);
int QVI_CondIsYesInChain(int objectId, uint32_t tag, const char* argument);
int QVI_CondSelectorVRIs(int objectId, uint32_t tag, const char* argument);
int QVI_CondValuesIncludeTag(int objectId, uint32_t tag, const char* argument);
int QVI_CondImageTypeValue3Is(int objectId, uint32_t tag, const char* argument);
int QVI_CondImageTypeValue4Is(int objectId, uint32_t tag, const char* argument);
int QVI_CondFrameTypeValue4Is(int objectId, uint32_t tag, const char* argument);
int QVI_CondOwnValuePresent(int objectId, uint32_t tag, const char* argument);

// The transfer syntaxes the library knows (100-145): their UIDs (taken from
// the configuration), names, encoding properties and descriptions.
#pragma once

#include <string>

#include "qv3msg.h"

constexpr int kFirstTransferSyntax = 100;
constexpr int kLastTransferSyntax = 145;
constexpr int kLittleEndian = 100;
constexpr int kBigEndian = 101;

// The UID of a syntax (NUL-free trailing blanks are removed from `uid` in
// place).  An empty text never matches.  1, or QV_INVALID_TRANSFER_SYNTAX
// with *value 100.
int QVI_ConvertSyntaxToEnum(char* uid, int* value);
// The configured UID of a syntax (a copy); "" for a value outside 100-145.
std::string QVI_SyntaxEnumToUID(int value);
int QVI_SyntaxNameToEnum(const char* name, int* value);
int QVI_GetSyntaxParmsForEnum(int value, int* explicitVR, int* byteOrder, int* encapsulated);
const char* QVI_SyntaxDescription(int value);

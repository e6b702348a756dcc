// SV, UV and OV in documents.  The object holds them as UN (their bytes in
// the object's byte order, the node's wideVR letter saying which they are);
// JSON and native XML give them under their own VR: SV and UV as numbers,
// OV as Base64, as PS3.18 and PS3.19 do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objects/records.h"

namespace qv::conversions {

// 'S', 'U' or 'O' for a VR name beginning "SV", "UV" or "OV"; 0 otherwise.
char wideVRLetterOf(std::string_view vrName);
// The two letters a document gives a node's VR: its 64-bit VR when it is
// one, else its own.
const char* documentVRName(const TagObj* node);
// An SV or UV node (values are numbers); an OV node is binary.
bool isWideNumberNode(const TagObj* node);

// Appends the eight little-endian bytes of a value read as SV or UV: a
// decimal integer text (blanks around it allowed), or an integer.  False,
// nothing appended, for a text that is no such integer or a value the VR
// does not hold.
bool appendWideNumber(char letter, std::string_view text, std::vector<unsigned char>& bytes);
bool appendWideNumber(char letter, int64_t value, std::vector<unsigned char>& bytes);

// The decimal text of each value of little-endian SV or UV bytes.
std::vector<std::string> wideNumberTexts(char letter, const std::vector<unsigned char>& bytes);

// Whether a JSON writer gives the value as a number: within the integers a
// double holds exactly, +-(2^53 - 1); beyond them PS3.18 has a string.
bool wideNumberFitsJson(std::string_view text);

}  // namespace qv::conversions

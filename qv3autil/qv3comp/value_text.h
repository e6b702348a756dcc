// Reading a value of a text or number attribute as text, whole.
#pragma once

#include <cstdint>
#include <string>

namespace qv::qv3comp {

// Value `valueNumber` (from 1, read in order: 1 puts the attribute's value
// cursor on the first value, every later number reads the next) of an
// attribute of VR `vr` as text.  The status of the string getter.
int readValueText(int objectId, uint32_t tag, int vr, int valueNumber, std::string* text);

}  // namespace qv::qv3comp

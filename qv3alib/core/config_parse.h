// Value parsing and key lookup shared by the configuration readers.
#pragma once

#include <cstdint>

#include "core/config.h"

namespace qv::core {

// An optional '-' and decimal digits; 0 only as "0" or "-".  False for any
// other text or a value out of int range.
bool parseConfigInt(const char* text, int* value);
// Decimal digits only (empty counts as 0).  False otherwise or out of range.
bool parseConfigLong(const char* text, uint32_t* value);
// TRUE/ON/YES/"1" and FALSE/OFF/NO/"0"; false for anything else.
bool parseConfigBool(const char* text, bool* value);
// The destination bits of a list of FILE, MEMORY, SCREEN, OFF words; 0 when none.
int parseLogDestinations(const char* text);

// Index of the setting with this key (without regard to case), or -1.
int findStringSetting(const char* key);
int findIntSetting(const char* key);
int findLongSetting(const char* key);
int findBoolSetting(const char* key);
int findLogClass(const char* key);

// Stores a path setting given as narrow text, expanding %VAR% and $(VAR)
// references.  False when the expansion fails; kConfigNoMemory through
// *status when storing fails.
bool storeExpandedPath(ConfigStructure* config, int id, const char* value, int* status);

}  // namespace qv::core

// What the configuration API offers the rest of the library: the
// configuration dump that start-up writes at T6 and the text of destination
// bits.
#pragma once

#include <cstddef>

#include "core/config.h"

namespace qv::core {

// Logs the whole configuration at T6: the library's two banners, tarn.ini
// and the profile by section, the services and items, and the applications
// list.  Start-up calls it when T6_MESSAGE has a File, Memory or Screen bit.
void writeConfigurationDump();
// The same with the banners given (tests pin them).
void writeConfigurationDump(const char* versionBanner, const char* platformBanner);

// "Off", "File", "Mem", "Screen" for the bits 8, 1, 2, 4, in that order,
// joined by ", " ("" for 0).
void logDestinationText(int bits, char* out, std::size_t outSize);

}  // namespace qv::core

// As logDestinationText, in a buffer of 80 bytes owned by the calling thread.
const char* QVI_LogDestinationText(int bits);

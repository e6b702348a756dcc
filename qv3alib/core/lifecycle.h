// Whether the library is started and a configuration is in force.
#pragma once

#include <cstdint>

namespace qv::core {

constexpr uint32_t kLibraryMagic = 0x23FE4399;
constexpr uint32_t kConfigurationMagic = 0x26FE4399;

// True between a successful QV_Library_Initialization and QV_Library_Release.
bool libraryStarted();
// True while a configuration record is in force (nothing is logged before).
bool configurationInForce();

void setLibraryStarted(bool started);
void setConfigurationInForce(bool inForce);

}  // namespace qv::core

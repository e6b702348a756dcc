// Whether the library is started and a configuration is in force.
#pragma once

#include <cstdint>
#include <cwchar>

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

struct ConfigStructure;

// The callbacks of QV_Library_Initialization, kept for reset.
using ConfigurationValuesFunction = void* (*)();
using DictionaryValuesFunction = void* (*)();

// Version texts (static buffers of the library).
const char* QVI_VersionText();
const char* QVI_ReleaseDateText();
const char* QVI_VersionBanner();
const char* QVI_PlatformBanner();

// The tarn.ini path given by QV_Set_TarnINI, or NULL.
const wchar_t* QVI_GetIniPath();
int QVI_GetStreamBinaryValues();
void QVI_SetStreamBinaryValues(int on);

namespace qv::core {
// A library-owned deep copy of an application's compiled-in record.
ConfigStructure* copyConfiguration(const ConfigStructure& source);
}  // namespace qv::core

// Starting, resetting and stopping the library.
#include "core/lifecycle.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "compression/astra_adapter.h"
#include "core/config.h"
#include "core/config_api.h"
#include "core/config_files.h"
#include "core/escaped_exceptions.h"
#include "core/exception_guard.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/runtime_libraries.h"
#include "core/services.h"
#include "core/startup_errors.h"
#include "core/state.h"
#include "network/acceptor.h"
#include "network/transport_lifecycle.h"
#include "qv3msg.h"

using qv::core::S;

// Defined by the dictionary.
int QVI_LoadDictionary();
void QVI_RemoveAllTempFiles();

namespace {

ConfigurationValuesFunction gConfigurationCallback = nullptr;
DictionaryValuesFunction gDictionaryCallback = nullptr;
void* gReserved = nullptr;
// The tarn.ini path named before start-up; kept on the heap because the
// pools do not exist yet when it is set.
std::wstring* gIniPath = nullptr;

enum class Phase { Starting, Resetting };

// Takes the configuration from the compiled-in record or the files.
int loadConfiguration(Phase phase) {
  if (gConfigurationCallback != nullptr) {
    const auto* record = static_cast<const ConfigStructure*>(gConfigurationCallback());
    if (record == nullptr) return QV_CONFIG_INFO_ERROR;
    if (record->Version != nullptr && std::strcmp(record->Version, QVI_VersionBanner()) != 0) {
      return QV_INVALID_VERSION;
    }
    ConfigStructure* copy = qv::core::copyConfiguration(*record);
    if (copy == nullptr) return QV_SYSTEM_ERROR;
    qv::core::setActiveConfig(copy);
    qv::core::applyConfigurationLimits(copy);
    qv::core::setConfigurationInForce(true);
    return QV_NORMAL_COMPLETION;
  }
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  if (config == nullptr) return QV_SYSTEM_ERROR;
  qv::core::setActiveConfig(config);
  const int result = QVI_LoadConfiguration(config);
  if (result != 1) {
    if (phase == Phase::Starting && result == 2002) return QV_NO_INI_FILE;
    return QV_CONFIG_INFO_ERROR;
  }
  qv::core::applyConfigurationLimits(config);
  return QV_NORMAL_COMPLETION;
}

int loadDictionary() {
  if (gDictionaryCallback != nullptr) {
    const auto* record = static_cast<const DictionaryRecord*>(gDictionaryCallback());
    if (record == nullptr || record->buckets == nullptr) return QV_DICTIONARY_FILE_ERROR;
    if (record->version != nullptr && std::strcmp(record->version, QVI_VersionBanner()) != 0) {
      return QV_INVALID_VERSION;
    }
    S.dictionaryBuckets = record->buckets;
    ConfigStructure* config = qv::core::activeConfig();
    const int id = static_cast<int>(qv::core::StringSetting::DICTIONARY_ACCESS);
    if (config->A2[id]) QVI_Free(config->A1[id]);
    config->A2[id] = ZUV_FALSE;
    QVI_SetStringParameter(config, id, "MEM");
    return QV_NORMAL_COMPLETION;
  }
  S.dictionaryBuckets = nullptr;
  return QVI_LoadDictionary();
}

void writeConfigurationDumpIfWanted() {
  const int destination = qv::core::logDestination(qv::core::LogClass::T6_MESSAGE);
  if (destination & (QV_LOG_TO_FILE | QV_LOG_TO_MEMORY | QV_LOG_TO_SCREEN)) {
    qv::core::writeConfigurationDump();
  }
}

// Undoes a start-up that failed after the state was built, so that nothing
// is left behind and a later start-up begins from nothing.
int abandonStartUp(int status, bool exceptionHandlingReady) {
  if (exceptionHandlingReady) QVI_ReleaseExceptionHandling();
  qv::core::closeLogFile();
  QVI_ReleaseState();
  gConfigurationCallback = nullptr;
  gDictionaryCallback = nullptr;
  gReserved = nullptr;
  return status;
}

void closeCaptureFiles() {
  if (qv::core::boolSetting(qv::core::BoolSetting::NETWORK_CAPTURE)) QVI_CloseCaptureFiles();
}

int resetState();
void releaseState();

// Closes the library to new calls and waits for those in progress on other
// threads (the echo sessions are stopped meanwhile: they wait on the
// network); QV_LIBRARY_NOT_INITIALIZED when there is nothing to release,
// QV_STATE_MACHINE_ERROR when the calling thread is itself inside a call.
// On success the caller reopens the library when done.
int quiesceForRelease() {
  if (!qv::core::libraryStarted() || qv::core::forkedWhileBusy()) {
    return QV_LIBRARY_NOT_INITIALIZED;
  }
  if (!qv::core::closeLibraryToNewCalls()) return QV_STATE_MACHINE_ERROR;
  if (!qv::core::libraryStarted()) {  // released by another thread meanwhile
    qv::core::reopenLibrary();
    return QV_LIBRARY_NOT_INITIALIZED;
  }
  qv::network::StopEchoSessionThreads();
  qv::core::waitForCallsInProgress(qv::network::StopEchoSessionThreads);
  return QV_NORMAL_COMPLETION;
}

}  // namespace

const wchar_t* QVI_GetIniPath() {
  return gIniPath != nullptr ? gIniPath->c_str() : nullptr;
}

int QVI_GetStreamBinaryValues() {
  return S.streamBinaryValues;
}
void QVI_SetStreamBinaryValues(int on) {
  S.streamBinaryValues = on;
}

extern "C" QV_EXPORT StatusCode
QV_Library_Initialization(ConfigurationValuesCallback configurationCallback,
                          DictionaryValuesCallback dictionaryCallback, void* reserved) try {
  if (qv::core::libraryStarted() || qv::core::forkedWhileBusy()) {
    return QV_LIBRARY_ALREADY_INITIALIZED;
  }
  qv::core::prepareCallCounting();
  // Counted, so that a fork meanwhile gives a child that is refused: the
  // state being built is half made, and its locks may be held.
  const qv::core::LibraryCall libraryCall;
  qv::core::forgetErrorLines();
  qv::core::setActiveConfig(nullptr);
  QVI_InitState();
  S.heapBypass = std::getenv("QV3_MALLOC") != nullptr ? 1 : 0;
  S.socketsNotStarted = 1;
  S.transportInitialised = 0;
  gConfigurationCallback = configurationCallback;
  gDictionaryCallback = dictionaryCallback;
  gReserved = reserved;

  int status = loadConfiguration(Phase::Starting);
  if (status != QV_NORMAL_COMPLETION) return abandonStartUp(status, false);
  writeConfigurationDumpIfWanted();
  if (qv::core::boolSetting(qv::core::BoolSetting::NETWORK_CAPTURE)) {
    QVI_InstallBuiltInCapture();
  }
  if (S.heapBypass) {
    QVlog(QV_LOG_INFO,
          "Overriding internal tool kit memory management and using malloc() directly.");
  }
  QVlog(QV_LOG_INFO, "%s", QVI_VersionBanner());
  QVlog(QV_LOG_INFO, "%s", QVI_PlatformBanner());
  if (!S.servicesLoaded && QVI_LoadServices() != QV_NORMAL_COMPLETION) {
    return abandonStartUp(QV_CONFIG_INFO_ERROR, false);
  }
  QVI_InitExceptionHandling();
  if (QVI_LoadDynamicLibraries() != QV_NORMAL_COMPLETION) {
    return abandonStartUp(QV_SYSTEM_ERROR, true);
  }
  status = loadDictionary();
  if (status != QV_NORMAL_COMPLETION) return abandonStartUp(status, true);
  qv::core::setLibraryStarted(true);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Library_Reset(void) try {
  const int quiesced = quiesceForRelease();
  if (quiesced != QV_NORMAL_COMPLETION) return quiesced;
  const int status = resetState();
  qv::core::reopenLibrary();
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Library_Release(void) try {
  const int quiesced = quiesceForRelease();
  if (quiesced != QV_NORMAL_COMPLETION) return quiesced;
  releaseState();
  qv::core::reopenLibrary();
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

namespace {

int resetState() {
  closeCaptureFiles();
  TL_Reset();
  if (S.echoApplicationID != -1) QV_Release_Application(&S.echoApplicationID);
  qv::compression::astra::releaseDetourApplication();
  // Objects are not freed one by one: their temporary files go here.
  QVI_RemoveAllTempFiles();
  qv::core::closeLogFile();
  QVI_ReleaseState();
  QVI_InitState();
  S.socketsNotStarted = 1;
  S.transportInitialised = 0;
  int status = loadConfiguration(Phase::Resetting);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (qv::core::boolSetting(qv::core::BoolSetting::NETWORK_CAPTURE)) {
    QVI_InstallBuiltInCapture();
  }
  if (QVI_LoadServices() != QV_NORMAL_COMPLETION) return QV_CONFIG_INFO_ERROR;
  return loadDictionary();
}

void releaseState() {
  closeCaptureFiles();
  TL_Reset();
  QVI_ReleaseExceptionHandling();
  if (S.echoApplicationID != -1) QV_Release_Application(&S.echoApplicationID);
  qv::compression::astra::releaseDetourApplication();
  // Objects are not freed one by one: their temporary files go here.
  QVI_RemoveAllTempFiles();
  qv::core::closeLogFile();
  QVI_ReleaseState();
  gConfigurationCallback = nullptr;
  gDictionaryCallback = nullptr;
  gReserved = nullptr;
  qv::core::setLibraryStarted(false);
  qv::core::setConfigurationInForce(false);
  delete gIniPath;
  gIniPath = nullptr;
}

// Replaces the stored tarn.ini path (NULL forgets it); before start-up only.
int storeIniPath(const wchar_t* path, const char* narrowPath) {
  if (qv::core::libraryStarted()) return QV_LIBRARY_ALREADY_INITIALIZED;
  delete gIniPath;
  gIniPath = nullptr;
  if (path == nullptr && narrowPath == nullptr) return QV_NORMAL_COMPLETION;
  try {
    // A narrow path is UTF-8, as TARN_INI is.
    gIniPath =
        new std::wstring(path != nullptr ? std::wstring(path) : qv::core::widenPath(narrowPath));
  } catch (const std::bad_alloc&) {
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

extern "C" QV_EXPORT StatusCode QV_Set_TarnINI(const char* path) try {
  const qv::core::LibraryCall libraryCall;
  return storeIniPath(nullptr, path);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_TarnINI_Unicode(const wchar_t* path) try {
  const qv::core::LibraryCall libraryCall;
  return storeIniPath(path, nullptr);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

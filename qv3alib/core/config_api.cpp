// The exported getters and setters of the running configuration.
//
// Each setter applies its setting's own range rule and tells the network
// capture and the log file about changes that concern them.  String settings
// are read and replaced under S.charParamSemaphore (a text is never freed
// while another thread copies it); numeric settings are single words.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "core/capture.h"
#include "core/config.h"
#include "core/config_api.h"
#include "core/config_files.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/log_store.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/transport_lifecycle.h"

using qv::core::S;

namespace qv::core {
namespace {

bool validId(int id, int count) {
  // The unsigned cast turns a negative id into a large value, so one comparison rejects both
  // sides. For example, -1 becomes 4294967295 with a 32-bit unsigned, which is above any count.
  return static_cast<unsigned>(id) < static_cast<unsigned>(count);
}

const char* intKey(IntSetting id) {
  return kIntSettings[static_cast<int>(id)].key;
}
const char* stringKey(int id) {
  // Ids without a key read as "", so the warning formats never receive NULL.
  return kStringSettings[id].key != nullptr ? kStringSettings[id].key : "";
}

// Tells the installed capture callbacks about new capture settings.
void notifyCapture(uint32_t fileSizeKilobytes, int fileCount, int rewrite) {
  CaptureCallbacks* callbacks = qv::core::captureCallbacks();
  // The file name is copied into a std::string under the lock, so a concurrent setter cannot free
  // the text while init uses it. The callback itself runs after the lock is released.
  if (callbacks == nullptr || callbacks->init == nullptr) return;
  std::string fileName;
  try {
    LockGuard guard(S.charParamSemaphore);
    fileName = stringSetting(StringSetting::CAPTURE_FILE);
  } catch (const std::bad_alloc&) {
    return;  // no memory for the copy: the capture keeps its settings
  }
  callbacks->init(callbacks->userData, static_cast<int32_t>(fileSizeKilobytes), fileName.c_str(),
                  fileCount, rewrite);
}

// Odd values raised to the next even number, without leaving int32 range.
int32_t raisedToEven(int32_t value) {
  // Some traces: 4097 becomes 4098, and -3 becomes -2 (since -3 % 2 is -1). INT32_MAX is odd and
  // moves down to INT32_MAX - 1, because adding one would overflow.
  if (value % 2 == 0) return value;
  return value == INT32_MAX ? value - 1 : value + 1;
}

// Each case either rejects with QV_MUST_BE_POSITIVE, leaving the stored value as it was, or
// adjusts the value, which is then stored at the end. The callers have already checked the id.
StatusCode setInt(ConfigStructure* config, int id, int value) {
  int& stored = config->A3[id];
  switch (static_cast<IntSetting>(id)) {
    case IntSetting::COMPRESSION_CHROM_FACTOR:
    case IntSetting::COMPRESSION_LUM_FACTOR:
      if (value < 0) return QV_MUST_BE_POSITIVE;
      // An out-of-range factor is not clamped to 255; for example, 300 is stored as 32.
      if (value > 255) value = 32;
      break;
    case IntSetting::COMPRESSION_J2K_LOSSY_QUALITY:
      if (value < 0 || value > 10) value = 1;
      break;
    case IntSetting::COMPRESSION_J2K_LOSSY_RATIO:
      if (value < 0 || value > 400) value = 10;
      break;
    case IntSetting::DEFLATE_COMPRESSION_LEVEL:
      if (value < -1 || value > 9) value = -1;
      break;
    case IntSetting::DESIRED_LAST_PDU_SIZE:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      if (value > 16) value = 16;
      // An odd size is rounded up after the cap, so 15 becomes 16 and 5 becomes 6, while 17 is
      // capped to 16 first.
      if (value % 2 != 0) ++value;
      break;
    case IntSetting::IGNORE_JPEG_BAD_SUFFIX:
      if (value < -1) value = -1;
      break;
    case IntSetting::LOG_FILE_LINE_LENGTH:
      // Once the log file exists, the new length is ignored but success is still returned. The
      // caller cannot tell that nothing was stored.
      if (logFileStarted()) {
        QVlog(QV_LOG_WARNING, "Log file already created, cannot set %s.",
              intKey(IntSetting::LOG_FILE_LINE_LENGTH));
        return QV_NORMAL_COMPLETION;
      }
      value = std::clamp(value, 16, 254);
      break;
    case IntSetting::LOG_FILE_SIZE:
      value = std::clamp(value, 100, 30720);
      break;
    case IntSetting::NUM_HISTORICAL_LOG_FILES:
      value = std::clamp(value, 1, 99);
      break;
    case IntSetting::NUMBER_OF_CAP_FILES:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      // The notification goes out before the store, so the new count is passed explicitly; the
      // record still holds the old one. Setting the same count sends nothing.
      if (value != stored) {
        notifyCapture(longSetting(LongSetting::CAPTURE_FILE_SIZE), value,
                      boolSetting(BoolSetting::REWRITE_CAPTURE_FILES) ? 1 : 0);
      }
      break;
    case IntSetting::TCPIP_RECEIVE_BUFFER_SIZE:
    case IntSetting::TCPIP_SEND_BUFFER_SIZE:
      if (value < 0) return QV_MUST_BE_POSITIVE;
      break;
    case IntSetting::WORK_BUFFER_SIZE:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      // Sizes from 1 to 1023 are replaced by 28672. An odd size is rounded down, so 2049 becomes
      // 2048.
      if (value < 1024) value = 28672;
      if (value % 2 != 0) --value;
      break;
    case IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE:
    case IntSetting::LARGE_DATA_SIZE:
    case IntSetting::LIST_SQ_DEPTH_LIMIT:
    case IntSetting::LIST_VALUE_LIMIT:
    case IntSetting::LOG_MEMORY_SIZE:
    case IntSetting::MAX_PENDING_CONNECTIONS:
    case IntSetting::OBOW_BUFFER_SIZE:
    case IntSetting::TCPIP_KEEP_ALIVE_TIME:
    case IntSetting::TCPIP_KEEP_ALIVE_INTERVAL:
    case IntSetting::TCPIP_LISTEN_PORT:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      break;
    default:  // time-outs and the thread count: as given
      break;
  }
  stored = value;
  return QV_NORMAL_COMPLETION;
}

StatusCode setLong(ConfigStructure* config, int id, int32_t value) {
  uint32_t& stored = config->A6[id];
  switch (static_cast<LongSetting>(id)) {
    case LongSetting::CALLBACK_MIN_DATA_SIZE:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      break;
    case LongSetting::CAPTURE_FILE_SIZE:
      // Both sides are widened to 64 bits so that the signed argument and the unsigned stored
      // value compare numerically. The comparison uses the value before clamping, so an equal raw
      // value returns without notifying.
      if (static_cast<int64_t>(value) == static_cast<int64_t>(stored)) return QV_NORMAL_COMPLETION;
      // Some traces: -5 is stored as 0, 10 as 32, and 3000000 as 2097151. The store happens before
      // the notification, so the capture receives the clamped size.
      if (value <= 0) {
        value = 0;
      } else if (value < 32) {
        value = 32;
      } else if (value > 2097151) {
        value = 2097151;
      }
      stored = static_cast<uint32_t>(value);
      notifyCapture(stored, intSetting(IntSetting::NUMBER_OF_CAP_FILES),
                    boolSetting(BoolSetting::REWRITE_CAPTURE_FILES) ? 1 : 0);
      return QV_NORMAL_COMPLETION;
    case LongSetting::PDU_MAXIMUM_LENGTH:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      // Sizes below 4096 are raised to 4096, and odd sizes to the next even number. For example,
      // 5001 becomes 5002.
      if (value < 4096) value = 4096;
      value = raisedToEven(value);
      break;
    case LongSetting::PIXEL_BUFFER_SIZE:
      if (value < 1) return QV_MUST_BE_POSITIVE;
      if (value < 131072) value = 131072;
      value = raisedToEven(value);
      break;
  }
  stored = static_cast<uint32_t>(value);
  return QV_NORMAL_COMPLETION;
}

StatusCode setBool(ConfigStructure* config, int id, int value) {
  // Any nonzero argument is stored as ZUV_TRUE, so the transition tests below compare normalized
  // values.
  const ZUV_BOOLEAN newValue = value != 0 ? ZUV_TRUE : ZUV_FALSE;
  ZUV_BOOLEAN& stored = config->A5[id];
  if (id == static_cast<int>(BoolSetting::NETWORK_CAPTURE)) {
    // Switching capture on installs the built-in capture, and switching it off closes the capture
    // file through the callbacks when they exist. Setting the same value again does neither.
    if (newValue != 0 && stored == 0) {
      QVI_InstallBuiltInCapture();
    } else if (newValue == 0 && stored != 0) {
      CaptureCallbacks* callbacks = qv::core::captureCallbacks();
      if (callbacks != nullptr && callbacks->closeFile != nullptr) {
        callbacks->closeFile(callbacks->userData);
      }
    }
  } else if (id == static_cast<int>(BoolSetting::REWRITE_CAPTURE_FILES) && newValue != stored) {
    // The new flag is passed explicitly because the record still holds the old one until the store
    // below.
    notifyCapture(longSetting(LongSetting::CAPTURE_FILE_SIZE),
                  intSetting(IntSetting::NUMBER_OF_CAP_FILES), newValue);
  }
  stored = newValue;
  return QV_NORMAL_COMPLETION;
}

// A run-time word that falls back to a default: "FILE" or "MEM" by the first
// character.
const char* fileOrMemory(const char* key, const char* text, const char* defaultNote) {
  // Only the first character decides, so "Memory" gives "MEM" and "files" gives "FILE". Any other
  // text logs both warnings and gives "MEM". The result is a literal, which the string setter then
  // copies.
  if (text[0] == 'F' || text[0] == 'f') return "FILE";
  if (text[0] == 'M' || text[0] == 'm') return "MEM";
  QVlog(QV_LOG_WARNING, "Invalid %s value: %s", key, text);
  QVlog(QV_LOG_WARNING, "%s", defaultNote);
  return "MEM";
}

// Whether a narrow text equals a wide text character by character.
bool sameText(const char* narrow, const wchar_t* wide) {
  // Comparing here lets a repeated LOG_FILE value skip the switch. Bytes are widened through
  // unsigned char, as the path setter widens them. For example, "a.log" against L"a.lo" is false
  // because the wide text ends first.
  if (wide == nullptr) wide = L"";
  std::size_t i = 0;
  for (; narrow[i] != '\0' && wide[i] != L'\0'; ++i) {
    if (static_cast<wchar_t>(static_cast<unsigned char>(narrow[i])) != wide[i]) return false;
  }
  return narrow[i] == '\0' && wide[i] == L'\0';
}

}  // namespace

CaptureCallbacks* captureCallbacks() {
  // std::atomic_ref gives atomic access to a plain field. Its acquire load pairs with the release
  // store below, so a table stored by one thread is seen whole by another.
  return std::atomic_ref<CaptureCallbacks*>(S.captureCallbacks).load(std::memory_order_acquire);
}

void setCaptureCallbacks(CaptureCallbacks* table) {
  std::atomic_ref<CaptureCallbacks*>(S.captureCallbacks).store(table, std::memory_order_release);
}

void notifyCaptureSettings() {
  // The three current capture settings are read from the active record and passed on together.
  notifyCapture(longSetting(LongSetting::CAPTURE_FILE_SIZE),
                intSetting(IntSetting::NUMBER_OF_CAP_FILES),
                boolSetting(BoolSetting::REWRITE_CAPTURE_FILES) ? 1 : 0);
}

}  // namespace qv::core

using namespace qv::core;

extern "C" QV_EXPORT StatusCode QV_Set_Int_Config_Value(int id, int value) try {
  // Every exported entry follows the same order: the LibraryCall guard, the started check, the id
  // check and then the work. Any exception that escapes is turned into a status by the catch-all.
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!validId(id, kIntSettingCount)) return QV_INVALID_PARAMETER_NAME;
  return setInt(activeConfig(), id, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Long_Config_Value(int id, int32_t value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!validId(id, kLongSettingCount)) return QV_INVALID_PARAMETER_NAME;
  return setLong(activeConfig(), id, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Bool_Config_Value(int id, int value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!validId(id, kBoolSettingCount)) return QV_INVALID_PARAMETER_NAME;
  return setBool(activeConfig(), id, value);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_Log_Destination(int logClass, int destination) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (!validId(logClass, kLogClassCount)) return QV_INVALID_PARAMETER_NAME;
  // The file bit is always OR'd into ERROR_MESSAGE. For example, QV_LOG_TO_SCREEN is stored as
  // screen plus file. No other bits are checked.
  if (logClass == static_cast<int>(LogClass::ERROR_MESSAGE)) destination |= QV_LOG_TO_FILE;
  activeConfig()->A4[logClass] = destination;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Set_String_Config_Value(int id, const char* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  // The NULL check comes before the id check, so a NULL value with a bad id reports
  // QV_NULL_POINTER_PARAMETER.
  if (value == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!validId(id, kStringSettingCount)) return QV_INVALID_PARAMETER_NAME;
  ConfigStructure* config = activeConfig();
  const char* key = stringKey(id);
  const char* text = value;
  // This buffer lives for the whole call, so text may point into it until QVI_SetStringParameter
  // has made its copy.
  char cut[17];
  {
    LockGuard guard(S.charParamSemaphore);
    bool newLogFile = false;
    switch (static_cast<StringSetting>(id)) {
      case StringSetting::COMPRESSION_RGB_TRANSFORM_FORMAT:
        // The comparison is case-sensitive, so "ybr_full" is also replaced by YBR_FULL_422. The
        // IP_TYPE and UNKNOWN_VR_CODE checks below behave the same way.
        if (std::strcmp(text, "YBR_FULL") != 0 && std::strcmp(text, "YBR_FULL_422") != 0) {
          QVlog(QV_LOG_WARNING, "Invalid %s value: %s.", key, text);
          QVlog(QV_LOG_WARNING, "Defaulting to color transform format of YBR_FULL_422.");
          text = "YBR_FULL_422";
        }
        break;
      case StringSetting::DECODER_TAG_FILTER:
        // A filter that fails to parse returns before anything is stored, so the old text stays in
        // place.
        if (QVI_ParseTagFilter(config, key, text) != 1) return QV_CANNOT_COMPLY;
        break;
      case StringSetting::DICTIONARY_ACCESS:
        text = fileOrMemory(key, text, "Defaulting to reading Data Dictionary from MEMory.");
        break;
      case StringSetting::IMPLEMENTATION_VERSION:
        // Texts longer than 16 characters keep only their first 16, which are copied into cut.
        if (std::strlen(text) > 16) {
          std::memcpy(cut, text, 16);
          cut[16] = '\0';
          text = cut;
          QVlog(QV_LOG_WARNING, "%s too long. Truncated to %s.", key, text);
        }
        break;
      case StringSetting::IP_TYPE:
        if (std::strcmp(text, "IPV4") != 0 && std::strcmp(text, "IPV6") != 0 &&
            std::strcmp(text, "AVAILABLE") != 0) {
          QVlog(QV_LOG_WARNING, "Invalid %s value: %s, must be AVAILABLE, IPV4, or IPV6", key,
                text);
          QVlog(QV_LOG_WARNING, "Defaulting to value of AVAILABLE");
          text = "AVAILABLE";
        }
        break;
      case StringSetting::LARGE_DATA_STORE:
        text = fileOrMemory(key, text, "Defaulting to storing large data in MEMory");
        break;
      case StringSetting::LOG_FILE:
        // The comparison must run before the store replaces A1[id]. The switch itself happens only
        // after the new wide text is stored.
        newLogFile = !sameText(text, reinterpret_cast<const wchar_t*>(config->A1[id]));
        break;
      case StringSetting::NULL_TYPE3_VALIDATION:
        // Only the first letter counts, and no warning is logged. For example, "warning" becomes
        // "WARN", while "" or "x" becomes "ERR".
        text = (text[0] == 'I' || text[0] == 'i')   ? "INFO"
               : (text[0] == 'W' || text[0] == 'w') ? "WARN"
                                                    : "ERR";
        break;
      case StringSetting::UNKNOWN_VR_CODE:
        if (std::strcmp(text, "OB") != 0 && std::strcmp(text, "UN") != 0) {
          QVlog(QV_LOG_WARNING, "Invalid %s value: %s, must be UN or OB.", key, text);
          QVlog(QV_LOG_WARNING, "Defaulting to value of UN.");
          text = "UN";
        }
        break;
      default:
        break;
    }
    // Store first, free the old text after: a failed store keeps the old
    // value intact, and the owned flag never describes the shared empty text.
    char* oldText = config->A1[id];
    const ZUV_BOOLEAN oldOwned = config->A2[id];
    config->A2[id] = ZUV_FALSE;
    // The setter writes A1[id] only on success, so after a failure only A2[id] needs restoring.
    if (QVI_SetStringParameter(config, id, text) != 1) {
      config->A2[id] = oldOwned;
      return QV_SYSTEM_ERROR;
    }
    if (newLogFile) switchLogFile(reinterpret_cast<const wchar_t*>(config->A1[id]));
    // The old text is freed only when A2 was set for it and the slot now holds a different
    // pointer. This happens after switchLogFile has been called.
    if (oldOwned != 0 && oldText != config->A1[id]) QVI_Free(oldText);
  }
  switch (static_cast<StringSetting>(id)) {
    case StringSetting::DICTIONARY_FILE:
    case StringSetting::QUORRA_3_APPLICATIONS:
    case StringSetting::QUORRA_3_PROFILE:
    case StringSetting::QUORRA_3_SERVICES:
      // The value has already been stored; this only warns that it will have no effect.
      QVlog(QV_LOG_WARNING,
            "The %s setting is checked only at initialization time (it is effectively "
            "read-only: any value set at run-time will be ignored).",
            key);
      break;
    default:
      break;
  }
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Int_Config_Value(int id, int* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (value == nullptr) return QV_NULL_POINTER_PARAMETER;
  // An invalid id writes 0 to the output before returning. A NULL output pointer is rejected
  // earlier, so nothing is written through it.
  if (!validId(id, kIntSettingCount)) {
    *value = 0;
    return QV_INVALID_PARAMETER_NAME;
  }
  *value = activeConfig()->A3[id];
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Long_Config_Value(int id, int32_t* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (value == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!validId(id, kLongSettingCount)) {
    *value = 0;
    return QV_INVALID_PARAMETER_NAME;
  }
  *value = static_cast<int32_t>(activeConfig()->A6[id]);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Bool_Config_Value(int id, int* value) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (value == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!validId(id, kBoolSettingCount)) {
    *value = 0;
    return QV_INVALID_PARAMETER_NAME;
  }
  *value = activeConfig()->A5[id] == ZUV_TRUE ? 1 : 0;
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_Log_Destination(int logClass, int* destination) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (destination == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!validId(logClass, kLogClassCount)) {
    *destination = 0;
    return QV_INVALID_PARAMETER_NAME;
  }
  *destination = activeConfig()->A4[logClass];
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Get_String_Config_Value(int id, int length, char* buffer) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (!validId(id, kStringSettingCount)) return QV_INVALID_PARAMETER_NAME;
  LockGuard guard(S.charParamSemaphore);
  // A NULL slot reads as "". For example, the text "UN" needs a length of at least 3 so that the
  // terminator fits, and any negative length is rejected.
  const char* text = activeConfig()->A1[id];
  const bool wide = QVI_IsPathParameter(id) != 0;
  const std::size_t textLength = text == nullptr ? 0
                                 : wide ? std::wcslen(reinterpret_cast<const wchar_t*>(text))
                                        : std::strlen(text);
  if (length < 0 || static_cast<std::size_t>(length) < textLength + 1) return QV_BUFFER_TOO_SMALL;
  if (wide) {
    const auto* wideText = reinterpret_cast<const wchar_t*>(text);
    for (std::size_t i = 0; i < textLength; ++i) {
      // Wide characters above 127 or below 0 become '?', mirroring the narrowing done by the wide
      // setter.
      buffer[i] = wideText[i] > 127 || wideText[i] < 0 ? '?' : static_cast<char>(wideText[i]);
    }
  } else if (textLength > 0) {
    std::memcpy(buffer, text, textLength);
  }
  buffer[textLength] = '\0';
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

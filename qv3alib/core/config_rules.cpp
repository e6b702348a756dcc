// Range rules of the numeric settings, shared by the configuration readers,
// the pass over a finished record and the run-time setters.
#include <climits>
#include <cstdio>

#include "core/config.h"
#include "core/config_files.h"
#include "core/log.h"
#include "qv3msg.h"

namespace qv::core {
namespace {

// Keeps the numeric settings within the range each one allows and reports every change as a
// warning. limitIntSetting and limitLongSetting switch on the setting id and replace an
// out-of-range value with the table default, a fixed bound, a fixed value or the next even number.
// They return the result and leave storing it to the caller. Warner carries the key and the given
// text so that every message can name them, and it stays silent when warn is false.
// applyConfigurationLimits runs both functions over every int and long slot of a finished record
// and repairs the log destinations; ids with no case pass through unchanged.
int defaultOf(IntSetting id) {
  return static_cast<int>(kIntSettings[static_cast<int>(id)].defaultValue);
}
const char* keyOf(IntSetting id) {
  return kIntSettings[static_cast<int>(id)].key;
}
const char* keyOf(LongSetting id) {
  return kLongSettings[static_cast<int>(id)].key;
}

// Raises an odd value to the next even one (the largest value stays in range).
int evenUp(int value) {
  // Callers pass only odd values, e.g. 4097 gives 4098; INT_MAX is odd and would overflow, so it
  // steps down to INT_MAX - 1.
  return value == INT_MAX ? value - 1 : value + 1;
}
uint32_t evenUp(uint32_t value) {
  // UINT32_MAX is odd too, so it gives UINT32_MAX - 1.
  return value == UINT32_MAX ? value - 1 : value + 1;
}

// invalid() logs the standard message, with or without a final full stop, and line() logs a
// follow-up format with its arguments; both do nothing when warn is false.
class Warner {
 public:
  Warner(const char* key, const char* given, bool warn) : key_(key), given_(given), warn_(warn) {}
  void invalid(bool withStop = true) {
    if (warn_)
      QVlog(QV_LOG_WARNING, withStop ? "Invalid %s value: %s." : "Invalid %s value: %s", key_,
            given_);
  }
  template <class... Args>
  void line(const char* format, Args... args) {
    if (warn_) QVlog(QV_LOG_WARNING, format, args...);
  }

 private:
  const char* key_;
  const char* given_;
  bool warn_;
};

}  // namespace

int limitIntSetting(IntSetting id, int value, int previous, const char* givenText, bool warn) {
  (void)previous;
  // Without caller text, as in the pass over a whole record, the number itself is printed, so
  // messages still show the rejected value; 24 bytes hold any int in decimal.
  char given[24];
  if (givenText == nullptr) {
    std::snprintf(given, sizeof(given), "%d", value);
    givenText = given;
  }
  Warner w(keyOf(id), givenText, warn);
  const int fallback = defaultOf(id);
  switch (id) {
    // Limits of the log settings.
    case IntSetting::LOG_FILE_SIZE:
      // A value below the bound is raised to the bound itself, not to the table default.
      if (value < 100) {
        w.invalid(false);
        w.line("Must be at least 100: Defaulting to 100");
        value = 100;
      }
      break;
    case IntSetting::LOG_MEMORY_SIZE:
    case IntSetting::NUM_HISTORICAL_LOG_FILES:
      if (value < 1) {
        w.invalid(false);
        w.line("Must be positive: Defaulting to 1");
        value = 1;
      }
      break;
    case IntSetting::LOG_FILE_LINE_LENGTH:
      // A value outside 16..510 becomes the fixed 78, not the table default, e.g. 600 gives 78.
      if (value < 16 || value > 510) {
        w.invalid(false);
        w.line("Must be between 16-%d: Defaulting to 78", 510);
        value = 78;
      }
      break;
    // Limits of the profile settings.
    case IntSetting::COMPRESSION_CHROM_FACTOR:
    case IntSetting::COMPRESSION_LUM_FACTOR:
    case IntSetting::LIST_SQ_DEPTH_LIMIT:
    case IntSetting::LIST_VALUE_LIMIT:
    case IntSetting::TCPIP_RECEIVE_BUFFER_SIZE:
    case IntSetting::TCPIP_SEND_BUFFER_SIZE:
      if (value < 0) {
        w.invalid();
        w.line("  Must be non-negative: Defaulting to %d.", fallback);
        value = fallback;
      }
      break;
    case IntSetting::COMPRESSION_J2K_LOSSY_QUALITY:
      if (value < 0 || value > 10) {
        w.invalid();
        w.line("Must be  >= 0 and <= 10: Defaulting to %d.", fallback);
        value = fallback;
      }
      break;
    case IntSetting::COMPRESSION_J2K_LOSSY_RATIO:
      if (value < 0 || value > 400) {
        w.invalid();
        w.line("  Must be >= 0 and <= 400: Defaulting to %d.", fallback);
        value = fallback;
      }
      break;
    case IntSetting::DEFLATE_COMPRESSION_LEVEL:
      if (value < -1 || value > 9) {
        w.invalid();
        w.line("  Must be -1 or 0 -> 9. Setting to default (%d).", fallback);
        value = fallback;
      }
      break;
    // Negative values take the default and values above 16 become 16, then the even check runs on
    // the result, e.g. 13 gives 14 and 20 gives 16.
    case IntSetting::DESIRED_LAST_PDU_SIZE:
      if (value < 0) {
        w.invalid();
        w.line("  Must be non-negative: Defaulting to %d.", fallback);
        value = fallback;
      } else if (value > 16) {
        w.invalid();
        w.line("  Must be <= 16: Setting to 16.");
        value = 16;
      }
      if (value % 2 != 0) {
        value = evenUp(value);
        w.invalid();
        w.line("  Must be even: Changing to %d.", value);
      }
      break;
    case IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE:
    case IntSetting::OBOW_BUFFER_SIZE:
      // The positive check runs before the even check, e.g. 0 takes the default and 5 becomes 6.
      if (value < 1) {
        w.invalid();
        w.line("  Must be positive: Defaulting to %d.", fallback);
        value = fallback;
      }
      if (value % 2 != 0) {
        value = evenUp(value);
        w.invalid();
        w.line(id == IntSetting::OBOW_BUFFER_SIZE ? "  Must be even: Changing to %d"
                                                  : "  Must be even: Changing to %d.",
               value);
      }
      break;
    case IntSetting::IGNORE_JPEG_BAD_SUFFIX:
      // -1, 0 and every positive value are accepted; only values below -1 take the default.
      if (value < -1) {
        w.invalid();
        w.line("  Must be -1, 0, or >0. Setting to default (%d).", fallback);
        value = fallback;
      }
      break;
    case IntSetting::LARGE_DATA_SIZE:
    case IntSetting::MAX_PENDING_CONNECTIONS:
    case IntSetting::NUMBER_OF_CAP_FILES:
    case IntSetting::TCPIP_LISTEN_PORT:
      if (value < 1) {
        w.invalid();
        w.line("  Must be positive: Defaulting to %d.", fallback);
        value = fallback;
      }
      break;
    case IntSetting::WORK_BUFFER_SIZE:
      // 1024 itself is rejected; 1025 passes the first check and then becomes 1026.
      if (value <= 1024) {
        w.invalid();
        w.line("  Must be greater than 1024: Defaulting to %d.", fallback);
        value = fallback;
      }
      if (value % 2 != 0) {
        value = evenUp(value);
        w.invalid();
        w.line("  Must be even: Changing to %d.", value);
      }
      break;
    default:
      break;
  }
  return value;
}

// Same pattern for the unsigned settings, except that a value failing a bound moves to that bound
// rather than to a table default.
uint32_t limitLongSetting(LongSetting id, uint32_t value, const char* givenText, bool warn) {
  char given[24];
  if (givenText == nullptr) {
    std::snprintf(given, sizeof(given), "%u", value);
    givenText = given;
  }
  Warner w(keyOf(id), givenText, warn);
  switch (id) {
    case LongSetting::CALLBACK_MIN_DATA_SIZE:
      if (value == 0) {
        w.invalid();
        w.line("  Must be >= 1: Defaulting to %ld.", 1L);
        value = 1;
      }
      break;
    case LongSetting::CAPTURE_FILE_SIZE:
      // 0 passes unchanged, 1..31 rise to 32, and anything above 2097151 drops to 2097151.
      if (value >= 1 && value <= 31) {
        w.invalid();
        w.line("  Positive number must be at least 32K: Defaulting to 32");
        value = 32;
      } else if (value > 2097151) {
        w.invalid();
        w.line("  Positive number must be at < %ld: Defaulting to %ld", 2097151L, 2097151L);
        value = 2097151;
      }
      break;
    case LongSetting::PDU_MAXIMUM_LENGTH:
      // e.g. 100 becomes 4096, and 5001 passes the first check and then becomes 5002.
      if (value < 4096) {
        w.invalid();
        w.line("  Must be larger than 4096: Defaulting to %ld.", 4096L);
        value = 4096;
      }
      if (value % 2 != 0) {
        value = evenUp(value);
        w.invalid();
        w.line("  Must be even: Changing to %ld.", static_cast<long>(value));
      }
      break;
    case LongSetting::PIXEL_BUFFER_SIZE:
      // e.g. 131073 passes the lower bound and then becomes 131074.
      if (value < 131072) {
        w.invalid();
        w.line("  Must be larger than %ld: Defaulting to %ld.", 131072L, 131072L);
        value = 131072;
      }
      if (value % 2 != 0) {
        value = evenUp(value);
        w.invalid();
        w.line("  Must be even: Changing to %d", static_cast<int>(value));
      }
      break;
  }
  return value;
}

// Each slot's own value is passed with no given text, so every warning shows the number that is
// being replaced.
void applyConfigurationLimits(ConfigStructure* config) {
  for (int i = 0; i < kIntSettingCount; ++i) {
    config->A3[i] =
        limitIntSetting(static_cast<IntSetting>(i), config->A3[i], config->A3[i], nullptr, true);
  }
  for (int i = 0; i < kLongSettingCount; ++i) {
    config->A6[i] = limitLongSetting(static_cast<LongSetting>(i), config->A6[i], nullptr, true);
  }
  for (int c = 0; c < kLogClassCount; ++c) {
    // A log class whose value has none of the four destination flags is set to QV_LOG_OFF alone,
    // and any other bits in it are dropped.
    if ((config->A4[c] & (QV_LOG_TO_FILE | QV_LOG_TO_MEMORY | QV_LOG_TO_SCREEN | QV_LOG_OFF)) ==
        0) {
      config->A4[c] = QV_LOG_OFF;
    }
  }
}

}  // namespace qv::core

// Unique identifiers the library makes (a DICOMDIR's media storage SOP
// instance UID): random digits under the implementation class UID, or the
// 2.25 form of a random 128-bit number.  The randomness comes from the
// system (getrandom, else std::random_device), never from rand(), whose
// state belongs to the application.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "core/config.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"
#include "streams/files.h"

namespace qv::streams {

namespace {

constexpr std::size_t kUidCharacters = 64;
// Random digits below the root: at least 20 (more than 66 bits).
constexpr std::size_t kLeastRandomDigits = 20;

bool randomBytes(unsigned char* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(bytes + got, count - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == count) return true;
  try {
    std::random_device device;
    for (; got < count; ++got) bytes[got] = static_cast<unsigned char>(device());
    return true;
  } catch (...) {
    return false;
  }
}

// A uniform digit in [low, 9] from the random bytes (bytes that would bias
// the result are drawn again).
class DigitSource {
 public:
  bool digit(int low, char* out) {
    const unsigned span = static_cast<unsigned>(10 - low);
    const unsigned limit = 256 - 256 % span;
    for (;;) {
      if (at_ == sizeof(pool_)) {
        if (!randomBytes(pool_, sizeof(pool_))) return false;
        at_ = 0;
      }
      const unsigned byte = pool_[at_++];
      if (byte < limit) {
        *out = static_cast<char>('0' + low + static_cast<int>(byte % span));
        return true;
      }
    }
  }

 private:
  unsigned char pool_[64] = {};
  std::size_t at_ = sizeof(pool_);
};

// A root that can head a UID: digits and dots, no empty component, no
// component with a leading zero.
bool validRoot(const std::string& root) {
  if (root.empty()) return false;
  std::size_t componentStart = 0;
  for (std::size_t i = 0; i <= root.size(); ++i) {
    if (i == root.size() || root[i] == '.') {
      const std::size_t length = i - componentStart;
      if (length == 0) return false;
      if (length > 1 && root[componentStart] == '0') return false;
      componentStart = i + 1;
    } else if (root[i] < '0' || root[i] > '9') {
      return false;
    }
  }
  return true;
}

std::string decimal128(const unsigned char* bytes) {
  unsigned __int128 value = 0;
  for (int i = 0; i < 16; ++i) value = (value << 8) | bytes[i];
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace

}  // namespace qv::streams

int QVI_MakeUniqueUid(char* buffer, std::size_t size) {
  using namespace qv::streams;
  if (buffer == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (size <= kUidCharacters) return QV_BUFFER_TOO_SMALL;
  std::string root;
  {
    qv::core::LockGuard guard(qv::core::S.charParamSemaphore);
    root = qv::core::stringSetting(qv::core::StringSetting::IMPLEMENTATION_CLASS_UID);
  }
  while (!root.empty() && (root.back() == ' ' || root.back() == '\0')) root.pop_back();
  std::string uid;
  if (validRoot(root) && root.size() + 1 + kLeastRandomDigits <= kUidCharacters) {
    uid = root + ".";
    DigitSource source;
    char digit = 0;
    if (!source.digit(1, &digit)) return QV_SYSTEM_ERROR;
    uid += digit;
    while (uid.size() < kUidCharacters) {
      if (!source.digit(0, &digit)) return QV_SYSTEM_ERROR;
      uid += digit;
    }
  } else {
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof(bytes))) return QV_SYSTEM_ERROR;
    uid = "2.25." + decimal128(bytes);
  }
  std::memcpy(buffer, uid.c_str(), uid.size() + 1);
  return QV_NORMAL_COMPLETION;
}

// Error texts, errno mapping, local time and thread identifiers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <thread>

#include "core/platform.h"

namespace {

// An error number and the exact text QVI_ErrorText must give for it.
struct ErrorCase {
  int number;
  const char* text;
};

TEST(PlatformErrors, FixedTexts) {
  const ErrorCase cases[] = {
      {0, "no error"},
      {2, "The system cannot find the file specified"},
      {41, "Directory not empty"},
      {10022, "EINVAL: Invalid argument"},
      {10035, "EWOULDBLOCK: Resource temporarily unavailable"},
      {10036, "EINPROGRESS: Operation now in progress"},
      {10048, "Address already in use"},
      {10049, "Can't assign requested address"},
      {10054, "Connection reset by peer"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10093, "Successful WSAStartup not yet performed"},
      {10059, "error 10059"},
      {1, "error 1"},
      {-5, "error -5"},
      {INT_MIN, "error -2147483648"},
  };
  // A number without a fixed text is formatted as "error " followed by its signed decimal value.
  // INT_MIN comes out in full, with eleven characters after the prefix.
  for (const ErrorCase& c : cases) EXPECT_STREQ(QVI_ErrorText(c.number), c.text) << c.number;
}

TEST(PlatformErrors, ErrnoValuesMapToWindowsNumbers) {
  const ErrorCase cases[] = {
      {ECONNREFUSED, "Connection refused"},
      {ETIMEDOUT, "Connection timed out"},
      {EWOULDBLOCK, "EWOULDBLOCK: Resource temporarily unavailable"},
      {EAGAIN, "EWOULDBLOCK: Resource temporarily unavailable"},
      {EINPROGRESS, "EINPROGRESS: Operation now in progress"},
      {EALREADY, "Operation already in progress"},
      {ENOTSOCK, "Socket operation on non-socket"},
      {EOPNOTSUPP, "Operation not supported on socket"},
      {EAFNOSUPPORT, "Address family not supported by protocol family"},
      {EADDRINUSE, "Address already in use"},
      {EADDRNOTAVAIL, "Can't assign requested address"},
      {ENETUNREACH, "Network is unreachable"},
      {ECONNRESET, "Connection reset by peer"},
      {EPIPE, "Connection reset by peer"},
      {ENOTCONN, "Socket is not connected"},
      {EINVAL, "EINVAL: Invalid argument"},
      {ENOENT, "The system cannot find the file specified"},
      {ENOTEMPTY, "Directory not empty"},
      {0, "no error"},
  };
  for (const ErrorCase& c : cases) {
    // errno values go through windowsErrorNumber first, and several share one text: EAGAIN and
    // EWOULDBLOCK, and ECONNRESET and EPIPE.
    EXPECT_STREQ(QVI_ErrorText(qv::core::windowsErrorNumber(c.number)), c.text) << c.number;
  }
  EXPECT_EQ(qv::core::windowsErrorNumber(ETIMEDOUT), 10060);
  EXPECT_EQ(qv::core::windowsErrorNumber(EHOSTUNREACH), 10065);
  // Windows numbers and values without a mapping pass unchanged.
  EXPECT_EQ(qv::core::windowsErrorNumber(10061), 10061);
  EXPECT_EQ(qv::core::windowsErrorNumber(ENOSPC), ENOSPC);
}

TEST(PlatformErrors, UnknownNumberTextBelongsToTheCallingThread) {
  // The text for an unknown number is held per thread. Another thread's call must not overwrite
  // the text behind mine, which is read only after the join.
  const char* mine = QVI_ErrorText(12345);
  std::string other;
  std::thread([&] { other = QVI_ErrorText(67890); }).join();
  EXPECT_STREQ(mine, "error 12345");
  EXPECT_EQ(other, "error 67890");
}

TEST(PlatformTime, LocalTimeWithHundredths) {
  std::tm fields{};
  // hundredths is preset to -1, so a call that leaves it unset fails the range check below.
  TimeOfDay now{&fields, -1};
  // time() reads the coarse clock, which may trail CLOCK_REALTIME by a tick
  // across a second boundary; compare against the clock the library reads.
  timespec before{};
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &before);
  QVI_GetLocalTime(&now);
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  // mktime normalizes its argument, so it is given a copy and fields keeps what was reported.
  std::tm copy = fields;
  const std::time_t reported = std::mktime(&copy);
  EXPECT_GE(reported, before.tv_sec);
  EXPECT_LE(reported, after.tv_sec);
  // A null TimeOfDay, or one whose tm pointer is null, must be accepted.
  QVI_GetLocalTime(nullptr);
  TimeOfDay noTime{nullptr, 0};
  QVI_GetLocalTime(&noTime);
}

TEST(PlatformThreads, ThreadIdentifiers) {
  const unsigned mine = QVI_GetThreadId();
  // The identifier is the kernel thread id from gettid. It stays the same across calls and differs
  // in another thread.
  EXPECT_EQ(mine, static_cast<unsigned>(gettid()));
  EXPECT_EQ(mine, QVI_GetThreadId());
  unsigned other = 0;
  std::thread([&] { other = QVI_GetThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

}  // namespace

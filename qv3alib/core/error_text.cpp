// Texts of error numbers, and the Windows numbers of errno values.
//
// Log lines and statuses of the library show the Windows run-time and Windows
// Sockets numbers (10035, 10060, ...) with their texts, so that logs read the
// same on every platform; errno values are mapped to those numbers first.
#include <cerrno>
#include <cstdio>

#include "core/platform.h"

namespace {

struct ErrorTextEntry {
  int number;
  const char* text;
};

constexpr ErrorTextEntry kErrorTexts[] = {
    {0, "no error"},
    {2, "The system cannot find the file specified"},
    {41, "Directory not empty"},
    {10022, "EINVAL: Invalid argument"},
    {10035, "EWOULDBLOCK: Resource temporarily unavailable"},
    {10036, "EINPROGRESS: Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10093, "Successful WSAStartup not yet performed"},
};

struct ErrnoMapping {
  int errnoValue;
  int windowsNumber;
};

// Windows Sockets numbers are 10000 plus the BSD number of the same name.
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, 2},
    {ENOTEMPTY, 41},
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

// Room for "error " and any int; one per thread, so that a caller's text is
// not replaced by another thread's call.
thread_local char tUnknownErrorText[32];

}  // namespace

const char* QVI_ErrorText(int errorNumber) {
  for (const ErrorTextEntry& entry : kErrorTexts) {
    if (entry.number == errorNumber) return entry.text;
  }
  std::snprintf(tUnknownErrorText, sizeof tUnknownErrorText, "error %d", errorNumber);
  return tUnknownErrorText;
}

namespace qv::core {

int windowsErrorNumber(int errnoValue) {
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.errnoValue == errnoValue) return mapping.windowsNumber;
  }
  return errnoValue;
}

}  // namespace qv::core

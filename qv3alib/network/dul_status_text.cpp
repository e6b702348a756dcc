// Texts of the upper-layer statuses.
#include <cstdio>

#include "network/upper_layer.h"

// Maps an upper-layer status code to a fixed message for logs. Codes 1 to 6 are completions or
// events, and the negative codes in the -1999 to -1987 and -999 to -989 ranges are failures. The
// returned pointer is never to be freed. Any other code is formatted into a 48-byte thread_local
// buffer, so 42 gives "Unknown Upper Layer status: 42". That text stays valid only until the same
// thread passes another unlisted code, and threads never overwrite each other's text. The longest
// int still fits the buffer with its terminator.
const char* DUL_status_text(int status) {
  switch (status) {
    case 1:
      return "Normal completion";
    case 2:
      return "Association release confirmed";
    case 3:
      return "No association received";
    case 4:
      return "Transport Layer system call interrupted";
    case 5:
      return "Peer requested release";
    case 6:
      return "Pdata arrived OK";
    case -1987:
      return "A request from another thread was received to abort the association";
    case -1989:
      return "Unknown remode node";
    case -1990:
      return "Unknown PDU type";
    case -1991:
      return "Unable to connect to remote host";
    case -1992:
      return "Transport initialization error";
    case -1993:
      return "Totally unexpected!!";
    case -1994:
      return "Insufficient memory to malloc needed structures";
    case -1995:
      return "Timeout during network write";
    case -1996:
      return "Transport has shut down";
    case -1997:
      return "Network I/O error";
    case -1998:
      return "Deformed PDU";
    case -1999:
      return "Can't create association handle";
    case -989:
      return "Unknown host";
    case -990:
      return "Function called in wrong order";
    case -991:
      return "UL Provider aborted the association";
    case -992:
      return "Peer rejected association";
    case -993:
      return "Peer aborted association";
    case -994:
      return "Null pointer to PDV list";
    case -995:
      return "Null pointer to abort code";
    case -996:
      return "Transport read timeout";
    case -997:
      return "NULL handle received";
    case -998:
      return "Invalid Handle: wrong structure tag";
    case -999:
      return "Null pointer to Association Parameters";
    default: {
      thread_local char text[48];
      std::snprintf(text, sizeof text, "Unknown Upper Layer status: %d", status);
      return text;
    }
  }
}

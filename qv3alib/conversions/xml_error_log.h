// libxml2's messages in the library's log.  Left to its defaults, libxml2
// prints what goes wrong ("I/O error : write error", "Memory allocation
// failed") on the standard error of the process, which is the host's, or
// hands it to handlers the host set for its own use of libxml2.  libxml2
// keeps those handlers per thread: a route takes them over on the calling
// thread only, for as long as the library works with libxml2, and gives
// them back as they were.  A parser context gets handlers of its own.
#pragma once

#include <cstddef>

#include "conversions/outside_libraries.h"

namespace qv::conversions {

class Libxml2ErrorRoute {
 public:
  // From here on the calling thread's libxml2 messages go to the log, the
  // lines naming the message `messageId`.
  Libxml2ErrorRoute(const Libxml2Functions& lx, int messageId);
  // The thread's handlers back as they were before.
  ~Libxml2ErrorRoute();
  Libxml2ErrorRoute(const Libxml2ErrorRoute&) = delete;
  Libxml2ErrorRoute& operator=(const Libxml2ErrorRoute&) = delete;

  // The parser's own handlers (set after its options, which clear some).
  void attach(xmlParserCtxt* parser) const;

  // While it lives the thread has its handlers as they were before the
  // route: the application's own code runs (a read callback), and its use
  // of libxml2 is its own.
  class Pause {
   public:
    explicit Pause(Libxml2ErrorRoute& route);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    Libxml2ErrorRoute& route_;
  };

  // Handler bodies (the handlers find the route of their thread).
  void logStructured(const xmlError* error);
  void logGeneric(int level, const char* text);

 private:
  struct Handlers {
    xmlGenericErrorFunc generic;
    void* genericContext;
    xmlStructuredErrorFunc structured;
    void* structuredContext;
  };
  Handlers current() const;
  void install(const Handlers& handlers) const;
  void takeOver();
  void giveBack();
  void logText(int level, int line, const char* text, std::size_t length);
  void flushPending();

  // The thread's handler slots in libxml2, looked up once (a route never
  // leaves its thread).
  struct Slots {
    xmlGenericErrorFunc* generic;
    void** genericContext;
    xmlStructuredErrorFunc* structured;
    void** structuredContext;
  };
  const Slots slots_;
  const int messageId_;
  Handlers saved_{};
  Libxml2ErrorRoute* outer_ = nullptr;  // the thread's route before this one
  // Generic messages come in pieces; a line is logged once it is whole.
  char pending_[512];
  std::size_t pendingLength_ = 0;
  int pendingLevel_ = 0;
  // A document can make libxml2 complain once per element: a run logs
  // the first few messages and counts the rest.
  int logged_ = 0;
  int unlogged_ = 0;
};

}  // namespace qv::conversions

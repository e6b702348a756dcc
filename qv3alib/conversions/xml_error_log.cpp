// libxml2's messages sent to the library's log, on the calling thread only.
#include "conversions/xml_error_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qv3msg.h"

namespace qv::conversions {
namespace {

// Once a route has logged this many messages, the rest are only counted. The destructor reports
// that count.
constexpr int kMostLoggedMessages = 20;
// libxml2's text in a line, with room left for the line's own words.
constexpr std::size_t kLongestText = 400;

// The route of this thread; libxml2 calls the handlers on the thread whose
// work raised the message.
thread_local Libxml2ErrorRoute* tRoute = nullptr;

// A message raised on a thread with no route is dropped.
void onStructuredError(void*, xmlErrorPtr error) noexcept {
  if (tRoute != nullptr && error != nullptr) tRoute->logStructured(error);
}

void logFormatted(int level, const char* format, std::va_list args) noexcept {
  if (tRoute == nullptr || format == nullptr) return;
  char text[512];
  // Text longer than the 512-byte buffer is cut short by vsnprintf. A formatting error drops the
  // message.
  if (std::vsnprintf(text, sizeof text, format, args) < 0) return;
  tRoute->logGeneric(level, text);
}

__attribute__((format(printf, 2, 3))) void onGenericError(void*, const char* format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  logFormatted(QV_LOG_ERROR, format, args);
  va_end(args);
}

__attribute__((format(printf, 2, 3))) void onGenericWarning(void*, const char* format,
                                                            ...) noexcept {
  std::va_list args;
  va_start(args, format);
  logFormatted(QV_LOG_WARNING, format, args);
  va_end(args);
}

bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

// The slot addresses are captured first, and then takeOver installs the route at once.
Libxml2ErrorRoute::Libxml2ErrorRoute(const Libxml2Functions& lx, int messageId)
    : slots_{lx.genericError(), lx.genericErrorContext(), lx.structuredError(),
             lx.structuredErrorContext()},
      messageId_(messageId) {
  takeOver();
}

Libxml2ErrorRoute::~Libxml2ErrorRoute() {
  // giveBack flushes any partial line before the unlogged count is reported.
  giveBack();
  if (unlogged_ > 0) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): %d more XML library messages not logged", messageId_,
          unlogged_);
  }
}

// The parser's SAX callbacks are pointed at the same free handlers, which find the route through
// tRoute rather than a context. A null parser or null SAX handler is ignored.
void Libxml2ErrorRoute::attach(xmlParserCtxt* parser) const {
  xmlSAXHandler* sax = parser != nullptr ? parser->sax : nullptr;
  if (sax == nullptr) return;
  sax->serror = onStructuredError;
  sax->error = onGenericError;
  sax->fatalError = onGenericError;
  sax->warning = onGenericWarning;
}

// A Pause flushes pending text and restores the earlier handlers. Its destructor takes over again,
// saving whatever handlers are current at that point.
Libxml2ErrorRoute::Pause::Pause(Libxml2ErrorRoute& route) : route_(route) {
  route_.giveBack();
}

Libxml2ErrorRoute::Pause::~Pause() {
  route_.takeOver();
}

Libxml2ErrorRoute::Handlers Libxml2ErrorRoute::current() const {
  return {*slots_.generic, *slots_.genericContext, *slots_.structured, *slots_.structuredContext};
}

void Libxml2ErrorRoute::install(const Handlers& handlers) const {
  *slots_.generic = handlers.generic;
  *slots_.genericContext = handlers.genericContext;
  *slots_.structured = handlers.structured;
  *slots_.structuredContext = handlers.structuredContext;
}

// The previous route is saved in outer_, so routes nested on one thread must end in reverse order.
// Each giveBack restores the handlers and tRoute that its own takeOver found.
void Libxml2ErrorRoute::takeOver() {
  saved_ = current();
  outer_ = tRoute;
  // The structured handler takes every message libxml2 raises; the generic
  // one what it prints straight away.
  install({onGenericError, this, onStructuredError, this});
  tRoute = this;
}

void Libxml2ErrorRoute::giveBack() {
  flushPending();
  install(saved_);
  tRoute = outer_;
}

void Libxml2ErrorRoute::logStructured(const xmlError* error) {
  const char* text = error->message != nullptr ? error->message : "";
  logText(error->level == XML_ERR_WARNING ? QV_LOG_WARNING : QV_LOG_ERROR, error->line, text,
          std::strlen(text));
}

// Characters are gathered until a line end, which flushes them. A full 512-byte buffer also
// flushes, so a longer line is logged in pieces. A pending line is logged at the level of the
// message that started it.
void Libxml2ErrorRoute::logGeneric(int level, const char* text) {
  for (const char* at = text; *at != '\0'; ++at) {
    if (isLineEnd(*at)) {
      flushPending();
      continue;
    }
    if (pendingLength_ == sizeof pending_) flushPending();
    if (pendingLength_ == 0) pendingLevel_ = level;
    pending_[pendingLength_++] = *at;
  }
}

void Libxml2ErrorRoute::flushPending() {
  const std::size_t length = pendingLength_;
  // The length is reset before logging. An empty buffer reaches logText with length 0 and is
  // neither logged nor counted.
  pendingLength_ = 0;
  logText(pendingLevel_, 0, pending_, length);
}

void Libxml2ErrorRoute::logText(int level, int line, const char* text, std::size_t length) {
  while (length > 0 && isLineEnd(text[length - 1])) --length;
  if (length == 0) return;
  if (logged_ == kMostLoggedMessages) {
    ++unlogged_;
    return;
  }
  ++logged_;
  // At most 400 characters are shown: a 450-byte text logs its first 400. %.*s needs no
  // terminator, which pending_ never has.
  const int shown = static_cast<int>(std::min(length, kLongestText));
  // Only structured messages carry a line number; generic text passes 0.
  if (line > 0) {
    QVlog(level, "Msg ID (%d): XML library, line %d: %.*s", messageId_, line, shown, text);
  } else {
    QVlog(level, "Msg ID (%d): XML library: %.*s", messageId_, shown, text);
  }
}

}  // namespace qv::conversions

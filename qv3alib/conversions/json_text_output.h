// JSON text composed straight into a writer's output run, laid out as
// jansson dumps a document: members and elements separated by ", " (or,
// indented, by "," and a new line), keys followed by ": ", strings with
// '"', '\\' and control characters escaped and everything else as it is.
// Keys are written in the order given: the caller gives them sorted.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "conversions/conversion_entry.h"
#include "qv3msg.h"

namespace qv::conversions {

class JsonTextOutput {
 public:
  JsonTextOutput(StreamWriteContext* context, int indentation)
      : context_(context), indentation_(indentation) {
    members_.reserve(64);
  }

  // The first failure of the output run, or 1.
  int status() const { return status_; }

  void openObject() { open('{'); }
  void closeObject() { close('}'); }
  void openArray() { open('['); }
  void closeArray() { close(']'); }
  // Starts the next element of the array being written.
  void element() { separate(); }
  // Starts the next member of the object being written: its key and ": ".
  void key(std::string_view name) {
    separate();
    put('"');
    put(name);
    put("\": ", 3);
  }
  // A whole string value, quoted and escaped.
  void string(std::string_view text) {
    put('"');
    stringPart(text);
    put('"');
  }
  // A piece of a string value whose quotes the caller writes.
  void stringPart(std::string_view text);
  // Text as it is (the caller knows it needs no escapes).
  void put(std::string_view text) { put(text.data(), text.size()); }
  void put(char byte) { put(&byte, 1); }
  void put(const char* text, std::size_t length) {
    StreamWriteContext* c = context_;
    if (length <= c->capacity - c->fill) {
      std::memcpy(c->outBuffer + c->fill, text, length);
      c->fill += static_cast<uint32_t>(length);
    } else if (status_ == QV_NORMAL_COMPLETION) {
      status_ = appendOutput(c, text, length);
    }
  }

 private:
  void open(char bracket) {
    put(bracket);
    members_.push_back(0);
  }
  void close(char bracket);
  void separate();
  // A new line and the indentation of `depth`, or one blank between
  // members when `blank` and the text is not indented.
  void newLine(std::size_t depth, bool blank);

  StreamWriteContext* context_;
  int indentation_;
  int status_ = QV_NORMAL_COMPLETION;
  std::vector<int> members_;  // per open object or array, its members so far
};

}  // namespace qv::conversions

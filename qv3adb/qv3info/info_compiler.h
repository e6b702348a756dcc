// The message-information compiler: turns the text source (info.pfl) into the
// binary message-information file.  It writes the signature and an empty
// preamble first, the index entries while it reads the source, then the
// command table and the info data, and finally the completed preamble over
// the start of the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qv::msginfo {

// Where the compiled file goes: qvbase3.msg on disk, or memory in tests.
class InfoOutput {
 public:
  virtual ~InfoOutput() = default;
  // Appends the bytes at the current position; false when they were not all written.
  [[nodiscard]] virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
  [[nodiscard]] virtual std::uint64_t position() const = 0;
  // Moves back to offset 0, where the next write overwrites the header.
  [[nodiscard]] virtual bool rewind() = 0;
  // The system's text for the last failed operation.
  [[nodiscard]] virtual std::string errorText() const = 0;
};

struct CompileResult {
  bool succeeded = false;
  // On failure: the message lines to show, each ended by a newline.
  std::string message;
};

// Compiles the whole source text.  Progress lines ("Service #0001, Command =
// C_STORE_RQ.") go to `progress` when it is not null.  The first error ends
// the compilation; the output then holds what was written so far, with an
// all-zero preamble.
CompileResult compileInfoSource(std::string_view source, InfoOutput& output,
                                std::ostream* progress);

}  // namespace qv::msginfo

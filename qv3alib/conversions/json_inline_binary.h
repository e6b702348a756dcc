// Large InlineBinary values kept away from the JSON parser. The parser grows
// a string byte by byte (and copies it as it grows), which made reading pixel
// data several times slower than decoding it. The JSON text is passed through
// this filter on its way to the parser: the Base64 text of an "InlineBinary"
// member of at least kMinimumCaptured characters is kept here whole, and the
// parser sees a short placeholder string instead, which `text` resolves.
// Anything unusual in the value (an escape, a character outside Base64) hands
// the value to the parser as it came.
//
// Outside strings the filter also makes two kinds of bare token strings, as
// the parser would otherwise refuse the whole document: Infinity, -Infinity
// and NaN (Python's json, and so pydicom, writes FL and FD so), and integers
// beyond 64 bits signed (a UV up to 2^64 - 1).  The readers take a string
// where a number belongs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conversions {

class InlineBinaryFilter {
 public:
  static constexpr std::size_t kMinimumCaptured = 4096;

  InlineBinaryFilter();
  // Moves JSON text from `input` (consuming what it reads) to `out`, at most
  // `size` bytes; returns the count written. Call again with more input
  // while 0 < count; text owed from earlier input comes out first.
  std::size_t pass(std::string_view* input, char* out, std::size_t size);
  // Ends the input: a value still being captured goes to the parser as it is.
  void finish();
  // The text of a parsed InlineBinary string: the captured Base64 for a
  // placeholder, else the string itself.
  std::string_view text(const char* value, std::size_t length) const;

 private:
  enum class State {
    kOutside,
    kInString,
    kAfterKey,
    kAfterColon,
    kCapturing,
    kToken,      // a bare token (number, literal) outside strings
    kLongToken,  // the rest of a token too long to be one we quote
  };
  // Handles the input's next byte or run of bytes.
  void step(std::string_view* input, char* out, std::size_t* written);
  void owe(std::string text);
  // Owes the bare token collected, made a string when it must be one.
  void oweToken();

  State state_ = State::kOutside;
  bool escaped_ = false;
  bool keyMatches_ = false;
  std::size_t keyLength_ = 0;
  std::string current_;
  std::string owed_;
  std::size_t owedAt_ = 0;
  std::string marker_;  // "\0" + a random tag of this load, then the index
  std::vector<std::string> captured_;
};

}  // namespace qv::conversions

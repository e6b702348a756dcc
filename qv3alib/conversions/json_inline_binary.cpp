// The filter that keeps large InlineBinary values away from the JSON parser.
#include "conversions/json_inline_binary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace qv::conversions {
namespace {

constexpr std::string_view kKey = "InlineBinary";

constexpr std::array<bool, 256> kBase64Character = [] {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  table['+'] = table['/'] = table['='] = true;
  return table;
}();

// Characters of a bare token: numbers and the literals.
bool isTokenCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// Bare tokens are collected up to this length; longer ones go on as they are.
constexpr std::size_t kLongestToken = 64;

// Whether a bare token must reach the parser as a string: a non-finite
// number, or an integer no 64-bit signed type holds.
bool quotedToken(std::string_view token) {
  if (token == "Infinity" || token == "-Infinity" || token == "NaN") return true;
  std::size_t at = token.size() > 0 && token[0] == '-' ? 1 : 0;
  if (at == token.size()) return false;
  for (std::size_t i = at; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  long long value = 0;
  return std::from_chars(token.data(), token.data() + token.size(), value).ec ==
         std::errc::result_out_of_range;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

uint64_t randomTag() {
  uint64_t tag = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    tag ^= static_cast<uint64_t>(device()) << 32 | device();
  } catch (...) {
    // The clock alone still keeps a document from naming the tag in advance.
  }
  return tag;
}

}  // namespace

InlineBinaryFilter::InlineBinaryFilter() {
  char tag[32];
  std::snprintf(tag, sizeof(tag), "qvib%016llx:", static_cast<unsigned long long>(randomTag()));
  marker_.assign(1, '\0');
  marker_ += tag;
}

void InlineBinaryFilter::owe(std::string text) {
  owed_ = std::move(text);
  owedAt_ = 0;
}

void InlineBinaryFilter::oweToken() {
  if (quotedToken(current_)) current_ = '"' + current_ + '"';
  owe(std::move(current_));
  current_.clear();
}

void InlineBinaryFilter::finish() {
  if (state_ == State::kToken) {
    oweToken();
    state_ = State::kOutside;
    return;
  }
  if (state_ != State::kCapturing) return;
  owe(std::move(current_));
  current_.clear();
  state_ = State::kInString;
}

std::size_t InlineBinaryFilter::pass(std::string_view* input, char* out, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    if (owedAt_ < owed_.size()) {
      const std::size_t n = std::min(size - written, owed_.size() - owedAt_);
      std::memcpy(out + written, owed_.data() + owedAt_, n);
      owedAt_ += n;
      written += n;
      continue;
    }
    if (input->empty()) break;
    step(input, out, &written);
  }
  return written;
}

void InlineBinaryFilter::step(std::string_view* input, char* out, std::size_t* written) {
  const char c = input->front();
  switch (state_) {
    case State::kToken:
    case State::kLongToken: {
      std::size_t run = 0;
      while (run < input->size() && isTokenCharacter((*input)[run])) ++run;
      if (state_ == State::kLongToken) {
        const std::size_t n = std::min(run, std::size_t{1} << 16);
        owe(std::string(input->data(), n));
        input->remove_prefix(n);
        if (n == run && !input->empty()) state_ = State::kOutside;
        return;
      }
      current_.append(input->data(), run);
      input->remove_prefix(run);
      if (current_.size() > kLongestToken) {
        owe(std::move(current_));
        current_.clear();
        state_ = State::kLongToken;
      } else if (!input->empty()) {
        // The byte after the token is read again outside it.
        oweToken();
        state_ = State::kOutside;
      }
      return;
    }
    case State::kCapturing: {
      std::size_t run = 0;
      while (run < input->size() && kBase64Character[static_cast<unsigned char>((*input)[run])]) {
        ++run;
      }
      current_.append(input->data(), run);
      input->remove_prefix(run);
      if (input->empty()) return;
      if (input->front() == '"' && current_.size() >= kMinimumCaptured) {
        captured_.push_back(std::move(current_));
        // The parser reads the escape \u0000 as the marker's NUL.
        owe("\\u0000" + marker_.substr(1) + std::to_string(captured_.size() - 1));
      } else {
        // A short value, or one the parser must judge, goes to it as it came.
        owe(std::move(current_));
      }
      // The byte after the value is read again as part of the string.
      current_.clear();
      state_ = State::kInString;
      escaped_ = false;
      keyMatches_ = false;
      return;
    }
    case State::kAfterKey:
    case State::kAfterColon:
      if (isBlank(c)) break;
      if (state_ == State::kAfterKey && c == ':') {
        state_ = State::kAfterColon;
        break;
      }
      if (state_ == State::kAfterColon && c == '"') {
        state_ = State::kCapturing;
        current_.clear();
        break;
      }
      state_ = State::kOutside;
      return;  // the byte is read again outside a string
    case State::kOutside:
      if (isTokenCharacter(c)) {
        state_ = State::kToken;
        current_.clear();
        return;
      }
      if (c == '"') {
        state_ = State::kInString;
        escaped_ = false;
        keyMatches_ = true;
        keyLength_ = 0;
      }
      break;
    case State::kInString:
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
        keyMatches_ = false;
      } else if (c == '"') {
        state_ = keyMatches_ && keyLength_ == kKey.size() ? State::kAfterKey : State::kOutside;
      } else if (keyMatches_ && keyLength_ < kKey.size() && c == kKey[keyLength_]) {
        ++keyLength_;
      } else {
        keyMatches_ = false;
      }
      break;
  }
  // The byte goes on to the parser.
  out[(*written)++] = c;
  input->remove_prefix(1);
}

std::string_view InlineBinaryFilter::text(const char* value, std::size_t length) const {
  const std::string_view whole(value, length);
  if (length <= marker_.size() || whole.substr(0, marker_.size()) != marker_) return whole;
  std::size_t index = 0;
  for (char c : whole.substr(marker_.size())) {
    if (c < '0' || c > '9' || index > captured_.size()) return whole;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index < captured_.size() ? std::string_view(captured_[index]) : whole;
}

}  // namespace qv::conversions

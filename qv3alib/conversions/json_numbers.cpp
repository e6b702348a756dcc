// Decimal texts made JSON numbers, and doubles made the shortest decimal
// text that reads back the same.
#include "conversions/json_numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "qv3msg.h"

namespace qv::conversions {
namespace {

// A decimal digit, '0' to '9', is all this takes; signs, points and exponent letters are handled
// by the callers.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// NUL counts as a blank, so NUL padding at either end of a value text is dropped like spaces.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\0';
}

}  // namespace

bool isJsonNumberVR(int vr) {
  return vr == IS || vr == DS || vr == FL || vr == FD || vr == SL || vr == SS || vr == UL ||
         vr == US;
}

// Builds `out` while scanning: "  -007.50e+3 " is trimmed to "-007.50e+3", keeps its '-', skips
// the zeros before 7, copies the fraction "50" and the exponent as written, giving "-7.50e+3". A
// '+' sign before the number is dropped, and zeros inside the exponent are kept.
bool jsonNumberOf(std::string_view text, std::string& out) {
  out.clear();
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  std::size_t at = 0;
  auto digitsFrom = [&text](std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    if (text[at] == '-') out += '-';
    ++at;
  }
  // The whole part without its leading zeros (one kept for zero itself).
  const std::size_t wholeEnd = digitsFrom(at);
  // Stops one digit short of wholeEnd, so "000" leaves a single "0" and "0.5" keeps its 0.
  std::size_t firstSignificant = at;
  while (firstSignificant + 1 < wholeEnd && text[firstSignificant] == '0') ++firstSignificant;
  const bool hasWhole = wholeEnd > at;
  at = wholeEnd;
  bool hasFraction = false;
  std::string_view fraction;
  // An empty fraction, as in "1.", leaves hasFraction false, and the point is not copied to `out`.
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    const std::size_t fractionEnd = digitsFrom(at + 1);
    fraction = text.substr(at + 1, fractionEnd - at - 1);
    hasFraction = !fraction.empty();
    at = fractionEnd;
  }
  if (!hasWhole && !hasFraction) {
    out.clear();
    return false;
  }
  if (hasWhole) {
    out.append(text.substr(firstSignificant, wholeEnd - firstSignificant));
  } else {
    out += '0';
  }
  if (hasFraction) {
    out += '.';
    out.append(fraction);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    std::string sign;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
      sign = text[exponent];
      ++exponent;
    }
    const std::size_t exponentEnd = digitsFrom(exponent);
    if (exponentEnd == exponent) {
      out.clear();
      return false;
    }
    out += 'e';
    out += sign;
    out.append(text.substr(exponent, exponentEnd - exponent));
    at = exponentEnd;
    // A number beyond a double (1e400) no reader takes as a number.
    double value = 0;
    const auto read = std::from_chars(out.data(), out.data() + out.size(), value);
    if (read.ec != std::errc() || !std::isfinite(value)) {
      out.clear();
      return false;
    }
  }
  // Anything left after the number or its exponent, such as the second point of "1.2.3" or a
  // trailing letter, rejects the whole text.
  if (at != text.size()) {
    out.clear();
    return false;
  }
  return true;
}

bool floatNotTakenAsText(std::string_view text, double* value) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // The sign comes off before the words are matched, so "+INF" and "-Infinity" both reach is(); a
  // sign before "nan" has no effect.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto is = [&text](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return true;
  };
  if (is("inf") || is("infinity")) {
    *value = negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    return true;
  }
  if (is("nan")) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Past the words, only a negative text can give true: "-0", "-0.0" or "-0e5" read as a zero
  // magnitude and give -0.0, while "-1" or "+0" give false.
  if (!negative || text.empty()) return false;
  double magnitude = 1;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || magnitude != 0) {
    return false;
  }
  *value = -0.0;
  return true;
}

const char* nonFiniteText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return nullptr;
}

std::string shortestDecimalText(double value) {
  // The shortest form of any double fits in this buffer; if to_chars reports an error, the result
  // is the empty string.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ec == std::errc() ? result.ptr : text);
}

}  // namespace qv::conversions

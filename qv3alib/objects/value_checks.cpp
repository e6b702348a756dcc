// The value check of every text VR.
//
// A value is a byte string with a length.  Every look-ahead (the digits of a
// month and day, the pair of an hour, the two characters after a '%') tests
// the length first: a value that ends where a character is still needed is
// malformed, never read past.
#include "objects/value_checks.h"

#include <cstring>
#include <string_view>

#include "core/config.h"
#include "objects/character_sets.h"
#include "objects/records.h"

using qv::core::BoolSetting;
using qv::core::boolSetting;
using namespace qv::dictionary;

namespace {

uint16_t groupOf(uint32_t tag) {
  return static_cast<uint16_t>(tag >> 16);
}
uint16_t elementOf(uint32_t tag) {
  return static_cast<uint16_t>(tag & 0xFFFF);
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool isUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLetter(unsigned char c) {
  return isUpper(c) || (c >= 'a' && c <= 'z');
}
bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isControlOrC1(unsigned char c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The three facts taken from a value before the VR's rule.
struct Value {
  const unsigned char* bytes;
  uint32_t length;       // len: the whole value
  uint32_t start;        // first byte after the leading spaces
  uint32_t remaining;    // n: the length without leading spaces and trailing padding
  bool leadingSpaces;    // at least one leading space
  bool trailingSpaces;   // at least one trailing space cut
  uint32_t trailingCut;  // spaces (and for UI NULs) cut at the end
  bool blank;            // spaces only

  unsigned char at(uint32_t i) const { return bytes[start + i]; }  // i < remaining
};

Value takeFacts(const unsigned char* bytes, uint32_t length, int vr) {
  Value v{bytes, length, 0, 0, false, false, 0, false};
  while (v.start < length && bytes[v.start] == ' ') ++v.start;
  v.leadingSpaces = v.start > 0;
  if (v.start == length) {
    v.blank = true;
    return v;
  }
  uint32_t end = length;
  // Trailing padding is cut back to the first kept byte; NUL counts as padding only for UI. For
  // example, "AB  " gives start 0, end 2, trailingCut 2, remaining 2.
  while (end > v.start && (bytes[end - 1] == ' ' || (vr == UI && bytes[end - 1] == 0))) {
    // `trailingSpaces` is set only by a cut space, so a UI value padded only with NUL keeps it
    // false.
    if (bytes[end - 1] == ' ') v.trailingSpaces = true;
    --end;
  }
  v.trailingCut = length - end;
  v.remaining = end - v.start;
  return v;
}

// ---------------------------------------------------------------------------
// The character walk: reads the object's character sets and steps over the
// remaining part of the value; each single-byte character is handed to
// `test` (byte, current set) and counted; `test` returns a status.

template <class Test>
StatusCode walkCharacters(MsgObj* object, const Value& v, int* count, Test&& test) {
  // `sets` and `current` are filled from the object; `current` may be changed by QVI_NextCharacter
  // as it steps.
  uint32_t sets = 0;
  uint32_t current = 0;
  const StatusCode status = QVI_GetCharacterSets(object, &sets, &current);
  if (status != QV_NORMAL_COMPLETION) return status;
  uint32_t position = v.start;
  const uint32_t end = v.start + v.remaining;
  while (position < end) {
    // Each step starts by assuming a single-byte character; QVI_NextCharacter reports what it
    // actually found and moves `position` accordingly.
    int state = kSingleByteCharacter;
    QVI_NextCharacter(sets, v.bytes, &state, &position, end - position, count, &current);
    if (state == kInvalidBytes) return QV_INVALID_CHARS_IN_VALUE;
    if (state == kSingleByteCharacter) {
      // The guard keeps `test` from reading past the value when the step ended at its end.
      if (position >= end) break;
      const StatusCode result = test(v.bytes[position], current);
      if (result != QV_NORMAL_COMPLETION) return result;
      // Only single-byte characters reach `test` and add one here; any counting of other
      // characters is left to QVI_NextCharacter through `count`.
      ++*count;
    }
    ++position;
  }
  return QV_NORMAL_COMPLETION;
}

// ---------------------------------------------------------------------------
// Per-VR rules.

StatusCode checkAE(const Value& v) {
  // A blank AE is refused, while the 16-byte limit counts the whole value, padding included.
  if (v.blank) return QV_INVALID_VALUE_FOR_VR;
  if (v.length > 16) return QV_INVALID_LENGTH_FOR_VR;
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (c < 0x20 || c > 0x7E || c == '\\') return QV_INVALID_CHARS_IN_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

StatusCode checkAS(const Value& v) {
  // AS allows no padding at all, so the value must be exactly four bytes, such as "030Y".
  if (v.leadingSpaces || v.trailingSpaces) return QV_INVALID_CHARS_IN_VALUE;
  if (v.length != 4) return QV_INVALID_LENGTH_FOR_VR;
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (isDigit(c)) continue;
    // A unit letter is accepted only as the fourth byte; "03Y0" fails here.
    if (c == 'D' || c == 'M' || c == 'W' || c == 'Y') {
      if (i != 3) return QV_INVALID_VALUE_FOR_VR;
      continue;
    }
    return QV_INVALID_CHARS_IN_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

StatusCode checkCS(const Value& v) {
  if (v.length > 16) return QV_INVALID_LENGTH_FOR_VR;
  // A blank CS within 16 bytes passes. Inner spaces, '_', '*' and '?' are also allowed among the
  // capitals and digits.
  if (v.blank) return QV_NORMAL_COMPLETION;
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (isUpper(c) || isDigit(c) || c == ' ' || c == '_' || c == '*' || c == '?') continue;
    return QV_INVALID_CHARS_IN_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

StatusCode checkDA(const Value& v) {
  if (v.leadingSpaces) return QV_INVALID_VALUE_FOR_VR;
  // At most one trailing space is allowed, the one that pads an odd-length value.
  if (v.trailingCut > 1) return QV_INVALID_VALUE_FOR_VR;
  if (v.length < 8) return QV_INVALID_LENGTH_FOR_VR;
  const uint32_t n = v.remaining;
  bool range = false;
  // Digits 1 to 4 are the year, so the fifth digit is the month's first. For "20240315", counter
  // reaches 5 at the '0' of "03", and the day's tens digit is the '1' at i + 2.
  int counter = 1;  // position within the current date, from 1
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char c = v.at(i);
    if (c == '-') {
      // An open range ("-DATE", "DATE-") is fine; two dashes are not.
      if (i + 1 < n && v.at(i + 1) == '-') return QV_INVALID_VALUE_FOR_VR;
      range = true;
      // A dash starts the second date of a range, so the position count starts over.
      counter = 1;
      continue;
    }
    if (!isDigit(c)) return QV_INVALID_CHARS_IN_VALUE;
    if (counter != 5) {
      ++counter;
      continue;
    }
    // The first digit of the month; the month's second digit and the day's
    // two digits must be there to be judged.
    if (c != '0' && c != '1') return QV_INVALID_VALUE_FOR_VR;
    // The month's second digit and the day's tens digit must both exist; "202401" fails here
    // rather than being read past.
    if (i + 2 >= n) return QV_INVALID_VALUE_FOR_VR;
    if (c == '1' && v.at(i + 1) > '2') return QV_INVALID_VALUE_FOR_VR;
    const unsigned char dayTens = v.at(i + 2);
    if (dayTens > '3') return QV_INVALID_VALUE_FOR_VR;
    if (dayTens == '3') {
      if (i + 3 >= n) return QV_INVALID_VALUE_FOR_VR;
      if (v.at(i + 3) > '1') return QV_INVALID_VALUE_FOR_VR;
    }
    // Setting the counter past 5 stops the month check from firing again for the remaining digits
    // of this date.
    counter = 6;
  }
  // A range, open or closed, may use up to 18 bytes (two dates and a dash, plus padding). A single
  // date must be exactly 8.
  if (range) return v.length > 18 ? QV_INVALID_LENGTH_FOR_VR : QV_NORMAL_COMPLETION;
  return v.length == 8 ? QV_NORMAL_COMPLETION : QV_INVALID_LENGTH_FOR_VR;
}

StatusCode checkDS(const Value& v) {
  // When multiple values are allowed in a string number, DS is not checked at all.
  if (boolSetting(BoolSetting::ALLOW_MULTIPLE_VALUES_FOR_STRING_NUMBER)) {
    return QV_NORMAL_COMPLETION;
  }
  if (v.length > 16) return QV_INVALID_LENGTH_FOR_VR;
  if (v.blank) return QV_NORMAL_COMPLETION;
  // The characters first, then the form.
  int dots = 0;
  int exponents = 0;
  int signs = 0;
  bool dotAfterExponent = false;
  // Only the first exponent's and the first two signs' positions are kept; a second exponent or a
  // third sign fails the count test below anyway.
  int64_t exponentAt = -1;
  int64_t signAt[2] = {-1, -1};
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (isDigit(c)) continue;
    if (c == '.') {
      ++dots;
      if (exponents > 0) dotAfterExponent = true;
    } else if (c == 'E' || c == 'e') {
      if (exponents == 0) exponentAt = i;
      ++exponents;
    } else if (c == '+' || c == '-') {
      if (signs < 2) signAt[signs] = i;
      ++signs;
    } else {
      return QV_INVALID_CHARS_IN_VALUE;
    }
  }
  // An exponent first ("E5") or a dot after it ("1E2.5") is refused.
  if (exponentAt == 0 || dotAfterExponent) return QV_INVALID_VALUE_FOR_VR;
  if (dots > 1 || exponents > 1 || signs > 2) return QV_INVALID_VALUE_FOR_VR;
  // A sign is accepted either at the very start or immediately after the exponent letter.
  auto followsExponent = [&](int64_t at) { return exponentAt >= 0 && at == exponentAt + 1; };
  if (signs == 1 && signAt[0] != 0 && !followsExponent(signAt[0])) {
    return QV_INVALID_VALUE_FOR_VR;
  }
  // With two signs, the first must lead and the second must follow the exponent. "-1.5E+3" has
  // signs at 0 and 5 and its exponent at 4, so it passes.
  if (signs == 2 && !(signAt[0] == 0 && followsExponent(signAt[1]))) {
    return QV_INVALID_VALUE_FOR_VR;
  }
  return QV_NORMAL_COMPLETION;
}

StatusCode checkDT(const Value& v) {
  if (v.leadingSpaces) return QV_INVALID_VALUE_FOR_VR;
  if (v.length > 54) return QV_INVALID_LENGTH_FOR_VR;
  const int64_t n = v.remaining;
  int dashes = 0;
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char c = v.at(static_cast<uint32_t>(i));
    if (isDigit(c)) continue;
    if (c == '+') {
      // A '+' needs at least four characters after it, as in an offset like "+0100".
      if (i > n - 5) return QV_INVALID_VALUE_FOR_VR;
    } else if (c == '-') {
      // A '-' may either end the value (an open range) or have at least four characters after it
      // (an offset or the second date-time).
      if (i != n - 1 && i > n - 5) return QV_INVALID_VALUE_FOR_VR;
      ++dashes;
    } else if (c == '.') {
      if (i == n - 1) return QV_INVALID_VALUE_FOR_VR;
    } else {
      return QV_INVALID_CHARS_IN_VALUE;
    }
  }
  // Without any dash the value can be neither a range nor an offset, so it is held to 26 bytes;
  // with one, up to 54.
  if (v.length > 26 && dashes == 0) return QV_INVALID_LENGTH_FOR_VR;
  if (dashes > 2) return QV_INVALID_VALUE_FOR_VR;
  return QV_NORMAL_COMPLETION;
}

StatusCode checkIS(const Value& v) {
  // As for DS, the setting turns the IS check off entirely.
  if (boolSetting(BoolSetting::ALLOW_MULTIPLE_VALUES_FOR_STRING_NUMBER)) {
    return QV_NORMAL_COMPLETION;
  }
  if (v.length > 12) return QV_INVALID_LENGTH_FOR_VR;
  if (v.blank) return QV_NORMAL_COMPLETION;
  bool negative = false;
  int digits = 0;
  uint32_t firstDigit = 0;
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (isDigit(c)) {
      if (digits == 0) firstDigit = i;
      ++digits;
    } else if (c == '+' || c == '-') {
      // A sign is allowed only as the first character, so the digits always form one unbroken run
      // starting at `firstDigit`.
      if (i != 0) return QV_INVALID_VALUE_FOR_VR;
      negative = c == '-';
    } else {
      return QV_INVALID_CHARS_IN_VALUE;
    }
  }
  if (digits > 10) return QV_INVALID_VALUE_FOR_VR;
  // A ten-digit run is compared byte by byte with the 32-bit limit of its sign. "2147483648"
  // fails, while "-2147483648" passes.
  if (digits == 10) {
    // The digits follow each other: only the first character may be a sign.
    const char* limit = negative ? "2147483648" : "2147483647";
    if (std::memcmp(v.bytes + v.start + firstDigit, limit, 10) > 0) {
      return QV_INVALID_VALUE_FOR_VR;
    }
  }
  return QV_NORMAL_COMPLETION;
}

// LO, SH and UC: no control characters, no backslash.
StatusCode checkLongString(MsgObj* object, const Value& v, uint32_t tag, int* count) {
  return walkCharacters(object, v, count, [tag](unsigned char c, uint32_t current) -> StatusCode {
    if (isControlOrC1(c) || c == '\\') return QV_INVALID_CHARS_IN_VALUE;
    return QVI_CheckDefaultRepertoire(current, tag, c);
  });
}

StatusCode checkString(MsgObj* object, const Value& v, uint32_t tag, int limit) {
  // A blank value that fits the limit needs no character walk.
  if (v.blank && v.length <= static_cast<uint32_t>(limit)) return QV_NORMAL_COMPLETION;
  int count = 0;
  const StatusCode status = checkLongString(object, v, tag, &count);
  if (status != QV_NORMAL_COMPLETION) return status;
  // The leading and trailing spaces count as characters too.
  const int64_t characters = static_cast<int64_t>(count) + (v.length - v.remaining);
  return QVI_CheckCharacterCount(characters > INT32_MAX ? INT32_MAX : static_cast<int>(characters),
                                 limit, tag);
}

// LT, ST and UT: text with TAB, LF, FF and CR; limit 0 for none.
StatusCode checkText(MsgObj* object, const Value& v, uint32_t tag, int limit) {
  // LT, ST and UT differ from the long strings in allowing TAB, LF, FF and CR and in allowing a
  // backslash.
  int count = 0;
  const StatusCode status =
      walkCharacters(object, v, &count, [tag](unsigned char c, uint32_t current) -> StatusCode {
        if (c >= 0xA0) return QVI_CheckDefaultRepertoire(current, tag, c);
        if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
          return QV_NORMAL_COMPLETION;
        }
        return QV_INVALID_CHARS_IN_VALUE;
      });
  // A limit of 0 (UT) skips the character count; a failed walk returns its own status.
  if (status != QV_NORMAL_COMPLETION || limit == 0) return status;
  const int64_t characters = static_cast<int64_t>(count) + (v.length - v.remaining);
  return QVI_CheckCharacterCount(characters > INT32_MAX ? INT32_MAX : static_cast<int>(characters),
                                 limit, tag);
}

StatusCode checkPN(MsgObj* object, const Value& v, uint32_t tag) {
  // Each group (up to three, split by '=') may hold 64 characters, and each may contain at most
  // four '^'.
  constexpr int kGroupLimit = 64;
  constexpr int kMaxComponentSeparators = 4;
  if (v.blank) return QV_NORMAL_COMPLETION;
  int count = 0;
  int groupStart = 0;  // character count when the current group began
  int groupSeparators = 0;
  int carets = 0;
  const StatusCode status =
      walkCharacters(object, v, &count, [&](unsigned char c, uint32_t current) -> StatusCode {
        if (isControlOrC1(c)) return QV_INVALID_CHARS_IN_VALUE;
        if (c == '=') {
          ++groupSeparators;
          // A third '=' would open a fourth group, which is refused.
          if (groupSeparators > 2) {
            QVlog_Function("QVI_ValidateValue", QV_LOG_ERROR,
                           "Too many component group separators '=' (%d) in PN value",
                           groupSeparators);
            return QV_INVALID_VALUE_FOR_VR;
          }
          // The previous group's '^' count is checked when its '=' arrives; "A^B^C^D^E^F=X" fails
          // here with 5.
          if (carets > kMaxComponentSeparators) {
            QVlog_Function("QVI_ValidateValue", QV_LOG_ERROR,
                           "Too many component separators '^' (%d) in PN value", carets);
            return QV_INVALID_VALUE_FOR_VR;
          }
          // `count` does not yet include this '=' because the walk adds it after the test returns.
          // So `count - groupStart` is exactly the previous group's length.
          const StatusCode length = QVI_CheckCharacterCount(count - groupStart, kGroupLimit, tag);
          if (length != QV_NORMAL_COMPLETION) return length;
          // The '=' is the first character of the next group (counted by the walk).
          groupStart = count;
          carets = 0;
        } else if (c == '^') {
          ++carets;
        }
        return QVI_CheckDefaultRepertoire(current, tag, c);
      });
  if (status != QV_NORMAL_COMPLETION) return status;
  // The last group has no closing '=', so its carets and length are checked once the walk ends.
  if (carets > kMaxComponentSeparators) {
    QVlog_Function("QVI_ValidateValue", QV_LOG_ERROR,
                   "Too many component separators '^' (%d) in PN value", carets);
    return QV_INVALID_VALUE_FOR_VR;
  }
  return QVI_CheckCharacterCount(count - groupStart, kGroupLimit, tag);
}

StatusCode checkTM(const Value& v) {
  if (v.leadingSpaces) return QV_INVALID_VALUE_FOR_VR;
  if (v.length > 28) return QV_INVALID_LENGTH_FOR_VR;
  const int64_t n = v.remaining;
  // `mark` starts at -1, so `offset = i - mark` is the 1-based position within the current time.
  // Positions 1, 3 and 5 are the first digits of hours, minutes and seconds.
  int64_t mark = -1;  // the '-' that began the current time of a range
  bool range = false;
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char c = v.at(static_cast<uint32_t>(i));
    if (c == '.') {
      // A fraction must follow six digits, HHMMSS, of the current time.
      if (i != mark + 7) return QV_INVALID_VALUE_FOR_VR;
      continue;
    }
    if (c == '-') {
      // A dash at an odd index below 8 would split an hour, minute or second pair; "093-" fails
      // here, "0930-" does not.
      if (i < 8 && (i % 2) == 1) return QV_INVALID_VALUE_FOR_VR;
      range = true;
      mark = i;
      continue;
    }
    if (!isDigit(c)) return QV_INVALID_CHARS_IN_VALUE;
    const int64_t offset = i - mark;
    if (offset != 1 && offset != 3 && offset != 5) continue;
    // The first digit of hours, minutes or seconds: its pair must be complete.
    if (i + 1 >= n || !isDigit(v.at(static_cast<uint32_t>(i + 1)))) {
      return QV_INVALID_VALUE_FOR_VR;
    }
    const unsigned char next = v.at(static_cast<uint32_t>(i + 1));
    if (offset == 1) {
      // The hour runs from 00 to 23, so "24" or a tens digit above 2 fails. The tens digit of
      // minutes and seconds may be at most 5.
      if (c > '2' || (c == '2' && next >= '4')) return QV_INVALID_VALUE_FOR_VR;
    } else if (c > '5') {
      return QV_INVALID_VALUE_FOR_VR;
    }
  }
  // A single time may be 14 bytes long, and a range up to the 28 checked above.
  if (v.length <= 14 || range) return QV_NORMAL_COMPLETION;
  return QV_INVALID_LENGTH_FOR_VR;
}

StatusCode checkUR(const Value& v) {
  if (v.leadingSpaces) return QV_INVALID_VALUE_FOR_VR;
  const uint32_t n = v.remaining;
  // A value of spaces only is accepted.
  if (n == 0) return QV_NORMAL_COMPLETION;
  auto forbidden = [](unsigned char c) {
    return c < 0x21 || c > 0x7E || c == 0x22 || c == 0x3C || c == 0x3E || c == 0x5C || c == 0x5E ||
           c == 0x60 || c == 0x7C;
  };
  auto slashesAt = [&](uint32_t i) {  // "//" at i and i + 1, within the value
    return i + 1 < n && v.at(i) == '/' && v.at(i + 1) == '/';
  };
  // A leading letter starts a scheme, which must end in "://". A leading '/' must begin "//". A
  // leading digit or any other byte is refused.
  bool inScheme = false;  // a scheme began with a letter and its "://" has not come
  bool startedWithLetter = false;
  bool hadSchemeEnd = false;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char c = v.at(i);
    if (forbidden(c)) return QV_INVALID_CHARS_IN_VALUE;
    if (i == 0) {
      if (isDigit(c)) return QV_INVALID_VALUE_FOR_VR;
      if (isLetter(c)) {
        inScheme = true;
        startedWithLetter = true;
        continue;
      }
      if (c == '/') {
        if (!(i + 1 < n && v.at(i + 1) == '/')) return QV_INVALID_VALUE_FOR_VR;
        continue;
      }
      return QV_INVALID_VALUE_FOR_VR;
    }
    if (inScheme) {
      if (c == ':') {
        if (!slashesAt(i + 1)) return QV_INVALID_VALUE_FOR_VR;
        inScheme = false;
        hadSchemeEnd = true;
        continue;
      }
      if (isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.') continue;
      return QV_INVALID_CHARS_IN_VALUE;
    }
    if (c == '%') {
      // A percent escape needs two more bytes, and both must be hex digits; "a%4" fails on length
      // before reading.
      if (i + 2 >= n) return QV_INVALID_VALUE_FOR_VR;
      if (!isHexDigit(v.at(i + 1)) || !isHexDigit(v.at(i + 2))) return QV_INVALID_CHARS_IN_VALUE;
    }
  }
  // A value that began a scheme but never reached ":" is not accepted, so "abc" fails.
  if (startedWithLetter && !hadSchemeEnd) return QV_INVALID_VALUE_FOR_VR;
  return QV_NORMAL_COMPLETION;
}

StatusCode checkUI(const Value& v) {
  // Spaces on either side are refused, while trailing NULs are already cut by `takeFacts`. The
  // 64-byte limit counts the NUL padding.
  if (v.leadingSpaces || v.trailingSpaces) return QV_INVALID_CHARS_IN_VALUE;
  if (v.length > 64) return QV_INVALID_LENGTH_FOR_VR;
  for (uint32_t i = 0; i < v.remaining; ++i) {
    const unsigned char c = v.at(i);
    if (!isDigit(c) && c != '.') return QV_INVALID_CHARS_IN_VALUE;
  }
  return QV_NORMAL_COMPLETION;
}

// Components separated by '.': none empty, none with a leading zero.
StatusCode checkUIDComponents(std::string_view uid) {
  std::size_t componentStart = 0;
  // The loop runs one past the end, so the last component is closed without a trailing dot.
  for (std::size_t i = 0; i <= uid.size(); ++i) {
    if (i < uid.size() && uid[i] != '.') continue;
    const std::size_t componentLength = i - componentStart;
    if (componentLength == 0) return QV_INVALID_VALUE_FOR_VR;
    // "1.02" fails for its leading zero, and "1..2" fails for its empty component. A lone "0" is
    // accepted.
    if (componentLength > 1 && uid[componentStart] == '0') return QV_INVALID_VALUE_FOR_VR;
    componentStart = i + 1;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

StatusCode QVI_CheckStoredValueForm(int vr, const unsigned char* value, uint32_t length,
                                    bool queryKey) {
  // Only UI and DA values are checked here; anything else, or a null value, passes.
  if ((vr != UI && vr != DA) || value == nullptr) return QV_NORMAL_COMPLETION;
  std::string_view text(reinterpret_cast<const char*>(value), length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return QV_NORMAL_COMPLETION;
  if (vr == UI) return checkUIDComponents(text);
  const bool range = text.find('-') != std::string_view::npos;
  // A DA holding a '-' is a range, allowed only when `queryKey` is set.
  return range && !queryKey ? QV_INVALID_VALUE_FOR_VR : QV_NORMAL_COMPLETION;
}

StatusCode QVI_CheckCharacterCount(int count, int limit, uint32_t tag) {
  if (count <= limit) return QV_NORMAL_COMPLETION;
  char name[100];
  // If the tag's name can't be looked up, the message prints an empty name.
  if (QV_Get_Tag_Info(tag, name, static_cast<int>(sizeof name)) != QV_NORMAL_COMPLETION) {
    name[0] = '\0';
  }
  // The last byte is forced to NUL so the name is always terminated, whatever the lookup wrote.
  name[sizeof name - 1] = '\0';
  QVlog_Function("QVI_CheckCharacterCount", QV_LOG_WARNING,
                 "Attribute %s (%04X,%04X): value exceeds %d characters", name, groupOf(tag),
                 elementOf(tag), limit);
  return QV_INVALID_LENGTH_FOR_VR;
}

StatusCode QVI_CheckDefaultRepertoire(uint32_t currentSets, uint32_t tag, unsigned char byte) {
  // Only bytes from 0xA0 upward are judged, and only when the current sets include ISO-IR 6.
  if ((currentSets & kIsoIr6) == 0 || byte < 0xA0) return QV_NORMAL_COMPLETION;
  QVlog_Function("QVI_CheckDefaultRepertoire", QV_LOG_WARNING,
                 "Tag (%04X,%04X) Character (0x%02X) invalid for ISO-IR 6 character set",
                 groupOf(tag), elementOf(tag), byte);
  // With the tolerance setting on, the byte is only logged, and the value passes.
  return boolSetting(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET) ? QV_NORMAL_COMPLETION
                                                                       : QV_INVALID_CHARS_IN_VALUE;
}

StatusCode QVI_ValidateValue(MsgObj* object, TagObj* node, const unsigned char* value,
                             uint32_t length) {
  if (node == nullptr) return QV_NULL_POINTER_PARAMETER;
  const int vr = node->vr;
  // VR codes outside the AE to UI span and empty values pass before `value` is looked at, so a
  // null pointer with length 0 is accepted.
  if (vr < AE || vr > UI || length == 0) return QV_NORMAL_COMPLETION;
  if (value == nullptr) return QV_NULL_POINTER_PARAMETER;
  const Value v = takeFacts(value, length, vr);
  const uint32_t tag = node->tag;
  switch (vr) {
    case AE:
      return checkAE(v);
    case AS:
      return checkAS(v);
    case CS:
      return checkCS(v);
    case DA:
      return checkDA(v);
    case DS:
      return checkDS(v);
    case DT:
      return checkDT(v);
    case IS:
      return checkIS(v);
    case LO:
      return checkString(object, v, tag, 64);
    case LT:
      return checkText(object, v, tag, 10240);
    case PN:
      return checkPN(object, v, tag);
    case SH:
      return checkString(object, v, tag, 16);
    case ST:
      return checkText(object, v, tag, 1024);
    case TM:
      return checkTM(v);
    case UC: {
      // UC refuses leading spaces, then checks characters like LO and SH but with no character
      // limit.
      if (v.leadingSpaces) return QV_INVALID_VALUE_FOR_VR;
      int count = 0;
      return checkLongString(object, v, tag, &count);
    }
    case UR:
      return checkUR(v);
    case UT:
      // UT has no character limit, so 0 skips the count in `checkText`.
      return checkText(object, v, tag, 0);
    case UI:
      return checkUI(v);
    default:
      return QV_NORMAL_COMPLETION;
  }
}

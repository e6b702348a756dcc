// Bounded copies, formatting, comparisons, tokenizers and the stripping of
// non-printable characters.
#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

#include "core/platform.h"

namespace {

// Reads at most limit characters, so a buffer with no terminator inside the limit is never read
// past it.
template <class Char>
std::size_t boundedLength(const Char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

template <class Char>
Char* copyBounded(Char* destination, const Char* source, std::size_t n) {
  if (destination == nullptr || n == 0) return destination;
  std::size_t length = source == nullptr ? 0 : boundedLength(source, n - 1);
  // memmove allows source and destination to overlap. With n = 4, "hello" becomes "hel".
  if (length > 0) std::memmove(destination, source, length * sizeof(Char));
  destination[length] = 0;
  return destination;
}

template <class Char>
Char asciiLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// The "C" locale, made once, so that printf-style number formatting does not
// follow whatever locale the application has set.
locale_t cLocale() {
  // Made on the first call only. If newlocale fails the value is 0, CLocaleScope then changes
  // nothing, and formatting follows the thread's current locale.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Switches the calling thread, and only it, to the "C" locale for the scope's lifetime and
// restores the thread's previous locale afterwards.
class CLocaleScope {
 public:
  CLocaleScope() {
    locale_t c = cLocale();
    if (c != static_cast<locale_t>(0)) previous_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

template <class Char>
Char* tokenize(Char* text, const Char* delimiters, Char** context) {
  if (context == nullptr) return nullptr;
  // After the last token *context points at the terminator, so every further call with a NULL text
  // returns NULL.
  if (text == nullptr) text = *context;
  if (text == nullptr) return nullptr;
  auto isDelimiter = [delimiters](Char c) {
    if (delimiters == nullptr) return false;
    for (const Char* d = delimiters; *d != 0; ++d) {
      if (*d == c) return true;
    }
    return false;
  };
  while (*text != 0 && isDelimiter(*text)) ++text;
  if (*text == 0) {
    *context = text;
    return nullptr;
  }
  Char* token = text;
  while (*text != 0 && !isDelimiter(*text)) ++text;
  // Only a delimiter is overwritten; a token that ends the text leaves *context on its terminator.
  // "a,,b" with "," gives "a", then "b", then NULL.
  if (*text != 0) {
    *text = 0;
    ++text;
  }
  *context = text;
  return token;
}

bool isPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

}  // namespace

char* QVI_CopyString(char* destination, const char* source, std::size_t n) {
  return copyBounded(destination, source, n);
}

wchar_t* QVI_CopyWideString(wchar_t* destination, const wchar_t* source, std::size_t n) {
  return copyBounded(destination, source, n);
}

char* QVI_AppendString(char* destination, const char* source, std::size_t n) {
  if (destination == nullptr || n == 0) return destination;
  // used is at most n - 1, so n - used is at least 1 and the copy always terminates. With n = 6,
  // "abc" plus "defg" gives "abcde".
  std::size_t used = boundedLength(destination, n - 1);
  copyBounded(destination + used, source, n - used);
  return destination;
}

int QVI_Format(char* destination, std::size_t n, const char* format, ...) {
  if (destination == nullptr || n == 0) return 0;
  if (format == nullptr) {
    destination[0] = 0;
    return 0;
  }
  int written = 0;
  {
    // The block ends the scope, restoring the thread's locale before the result is checked.
    CLocaleScope scope;
    std::va_list args;
    va_start(args, format);
    written = std::vsnprintf(destination, n, format, args);
    va_end(args);
  }
  if (written < 0) {
    destination[0] = 0;
    return 0;
  }
  // vsnprintf returns the length the whole output would have; with n = 4 and "12345" it returns 5,
  // and 3 is reported, the length of the stored "123".
  if (static_cast<std::size_t>(written) >= n) return static_cast<int>(n - 1);
  return written;
}

int QVI_FormatWide(wchar_t* destination, std::size_t n, const wchar_t* format, ...) {
  if (destination == nullptr || n == 0) return 0;
  if (format == nullptr) {
    destination[0] = 0;
    return 0;
  }
  CLocaleScope scope;
  std::va_list args;
  va_start(args, format);
  int written = std::vswprintf(destination, n, format, args);
  va_end(args);
  if (written >= 0) return written;
  // vswprintf gives -1 both for output that does not fit and for a text it
  // cannot convert.  Format into a larger buffer to tell them apart and to
  // deliver the cut output.
  constexpr std::size_t kLargestAttempt = std::size_t{1} << 24;
  // Each attempt restarts the argument list, since the previous vswprintf consumed it; sizes
  // double from 256 (or 2n) up to 2^24 wide characters.
  for (std::size_t size = n < 128 ? 256 : 2 * n; size <= kLargestAttempt; size *= 2) {
    std::vector<wchar_t> buffer(size);
    va_start(args, format);
    written = std::vswprintf(buffer.data(), size, format, args);
    va_end(args);
    if (written >= 0) {
      copyBounded(destination, buffer.data(), n);
      return static_cast<int>(boundedLength(destination, n));
    }
  }
  destination[0] = 0;
  return 0;
}

int QVI_CompareNoCase(const char* first, const char* second) {
  return QVI_CompareNoCaseN(first, second, SIZE_MAX);
}

int QVI_CompareNoCaseN(const char* first, const char* second, std::size_t n) {
  if (first == nullptr || second == nullptr) {
    // Two NULLs compare equal; NULL against a text gives -1, a text against NULL gives 1.
    return (first == nullptr ? 0 : 1) - (second == nullptr ? 0 : 1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are read as unsigned, so 0x80..0xFF sort after ASCII. The difference is returned:
    // "abc" against "ABD" gives 'c' - 'd' = -1.
    int a = asciiLower(static_cast<unsigned char>(first[i]));
    int b = asciiLower(static_cast<unsigned char>(second[i]));
    if (a != b) return a - b;
    // The characters matched, so a zero here means both texts ended together.
    if (a == 0) break;
  }
  return 0;
}

int QVI_CompareNoCaseWide(const wchar_t* first, const wchar_t* second) {
  if (first == nullptr || second == nullptr) {
    return (first == nullptr ? 0 : 1) - (second == nullptr ? 0 : 1);
  }
  for (std::size_t i = 0;; ++i) {
    wchar_t a = asciiLower(first[i]);
    wchar_t b = asciiLower(second[i]);
    // Compared rather than subtracted: wchar_t values span the whole int range.
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

char* QVI_Tokenize(char* text, const char* delimiters, char** context) {
  return tokenize(text, delimiters, context);
}

wchar_t* QVI_TokenizeWide(wchar_t* text, const wchar_t* delimiters, wchar_t** context) {
  return tokenize(text, delimiters, context);
}

void QVI_StripNonPrintable(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != 0; ++in) {
    // Compacts in place; out never gets ahead of in, so no character is overwritten before it is
    // read.
    if (isPrintable(*in)) *out++ = *in;
  }
  *out = 0;
}

void QVI_StripComment(char* text) {
  if (text == nullptr) return;
  QVI_StripNonPrintable(text);
  char* hash = std::strchr(text, '#');
  if (hash != nullptr) *hash = 0;
}

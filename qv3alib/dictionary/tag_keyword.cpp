// Keywords of standard tags, derived from their dictionary names:
// "Patient's Name" becomes PatientName.  Words are joined with capitals;
// the exceptions below keep the spelling the standard's keywords use
// (Suboperations, Deidentification, Precision, Cutoff, Multienergy, Ascan,
// units such as uA, mAs, mGy and ppm, ISO Speed Latitude zzz).
#include <cctype>
#include <cstring>

#include "core/config.h"
#include "dictionary/dictionary.h"

namespace qv::dictionary {
namespace {

constexpr std::size_t kWorkChars = 127;  // keyword and name are at most this long
constexpr const char* kRetiredSuffix = " RETIRED";

// Tags whose names join their words without capitals.
constexpr uint32_t kLowerCaseJoins[] = {0x00221642, 0x00240068, 0x40101029};

bool joinsWithoutCapitals(uint32_t tag) {
  for (const uint32_t t : kLowerCaseJoins) {
    if (t == tag) return true;
  }
  return false;
}

bool restEquals(const char* name, std::size_t i, std::size_t length, const char* text) {
  return length - i - 1 == std::strlen(text) && std::strcmp(name + i + 1, text) == 0;
}

// A '-' that joins word parts without starting a new word.
bool hyphenKeepsCase(const char* name, std::size_t i, std::size_t length) {
  if (i > 3 && std::strncmp(name + i - 3, "Sub", 3) == 0 && i + 10 < length &&
      std::strncmp(name + i + 1, "operations", 10) == 0) {
    return true;
  }
  if (i >= 2 && (name[i - 2] == 'd' || name[i - 2] == 'D') && name[i - 1] == 'e') return true;
  if (i >= 3 && (name[i - 3] == 'p' || name[i - 3] == 'P') && name[i - 2] == 'r' &&
      name[i - 1] == 'e') {
    return true;
  }
  if (i >= 13 && std::strncmp(name + i - 3, "Cut", 3) == 0) return true;
  if (i == 5 && length >= 12 && std::strncmp(name, "Multi-energy", 12) == 0) return true;
  if (i >= 1 && (name[i - 1] == 'A' || name[i - 1] == 'B') && i + 4 < length &&
      std::strncmp(name + i + 1, "scan", 4) == 0) {
    return true;
  }
  return false;
}

// A letter that starts a word but keeps its case: the unit prefixes u, m
// and p, and the z of "ISO Speed Latitude zzz".
bool startKeepsCase(const char* name, std::size_t i, std::size_t length) {
  const char c = name[i];
  if (c == 'u') {
    return restEquals(name, i, length, "As") || restEquals(name, i, length, "A") ||
           restEquals(name, i, length, "S");
  }
  if (c == 'm') {
    return restEquals(name, i, length, "Gy") || restEquals(name, i, length, "As") ||
           restEquals(name, i, length, "A") || restEquals(name, i, length, "s");
  }
  if (c == 'p') return restEquals(name, i, length, "pm");
  return i == 19 && std::strncmp(name, "ISO Speed Latitude ", 19) == 0;
}

}  // namespace

int keywordFromName(uint32_t tag, const char* name, char* keyword, std::size_t keywordLength) {
  // The name as the walk sees it: no " RETIRED", a leading digit spelled out.
  char work[kWorkChars + 1];
  std::size_t length = strnlen(name, kWorkChars);
  const std::size_t suffixLength = std::strlen(kRetiredSuffix);
  if (length >= suffixLength &&
      std::strncmp(name + length - suffixLength, kRetiredSuffix, suffixLength) == 0) {
    length -= suffixLength;
  }
  const char* prefix = name[0] == '3' ? "Three" : name[0] == '2' ? "Two" : "";
  const std::size_t skipped = prefix[0] != '\0' ? 1 : 0;
  std::size_t w = 0;
  for (const char* p = prefix; *p != '\0' && w < kWorkChars; ++p) work[w++] = *p;
  for (std::size_t i = skipped; i < length && w < kWorkChars; ++i) work[w++] = name[i];
  work[w] = '\0';
  length = w;
  if (prefix[0] == '\0' && length >= 2 && work[0] == 'k' && work[1] == '-') work[0] = 'K';

  char out[kWorkChars + 1];
  std::size_t o = 0;
  bool capitalizeNext = false;
  const bool lowerCaseJoins = joinsWithoutCapitals(tag);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = work[i];
    if (c == ' ') {
      if (!lowerCaseJoins) capitalizeNext = true;
    } else if (c == '-') {
      if (!hyphenKeepsCase(work, i, length)) capitalizeNext = true;
    } else if (c == '/' || c == '(' || c == ')') {
      // dropped; the next word keeps the case it had
    } else if (c == '\'' && i + 1 < length && work[i + 1] == 's') {
      ++i;  // "'s" is dropped whole
    } else if (c == 's' && i + 1 < length && work[i + 1] == '\'') {
      out[o++] = c;  // "s'" keeps its s
      ++i;
    } else if (capitalizeNext) {
      capitalizeNext = false;
      out[o++] = startKeepsCase(work, i, length)
                     ? c
                     : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      out[o++] = c;
    }
  }
  out[o] = '\0';

  if (keywordLength == 0) return QV_BUFFER_TOO_SMALL;
  const std::size_t kept = o < keywordLength - 1 ? o : keywordLength - 1;
  std::memcpy(keyword, out, kept);
  keyword[kept] = '\0';
  return o >= keywordLength ? QV_BUFFER_TOO_SMALL : QV_NORMAL_COMPLETION;
}

}  // namespace qv::dictionary

StatusCode QVI_GetTagKeyword(uint32_t tag, char* keyword, int keywordLength) {
  if (qv::core::pathSetting(qv::core::StringSetting::DICTIONARY_FILE)[0] == L'\0') {
    return QV_MISSING_CONFIG_PARAMETER;
  }
  if (qv::dictionary::isPrivateTag(tag)) return QV_INVALID_TAG;
  char name[128];
  const int status = QVI_LookupTag(tag, nullptr, nullptr, nullptr, nullptr, name, sizeof(name));
  if (status != QV_NORMAL_COMPLETION) return status;
  if (keywordLength <= 0) return QV_BUFFER_TOO_SMALL;
  return qv::dictionary::keywordFromName(tag, name, keyword,
                                         static_cast<std::size_t>(keywordLength));
}

// Bounded copies, formatting, comparisons, tokenizers, stripping and
// wide/narrow conversion of the platform layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform.h"

namespace {

struct CopyCase {
  const char* source;
  std::size_t n;
  const char* expected;
};

TEST(PlatformStrings, CopyStringCutsAndTerminates) {
  const CopyCase cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abcd", 4, "abc"},
      {"abc", 1, ""},       {"", 8, ""},       {nullptr, 8, ""},
  };
  for (const CopyCase& c : cases) {
    char buffer[16];
    // Filling with 'X' lets the loop below catch any byte written past the n bytes the call was
    // given.
    std::memset(buffer, 'X', sizeof buffer);
    // The call returns its destination pointer. With n = 4, "abcdef" keeps three characters and
    // byte 3 holds the terminator. A null source gives an empty string rather than a failure.
    EXPECT_EQ(QVI_CopyString(buffer, c.source, c.n), buffer);
    EXPECT_STREQ(buffer, c.expected) << (c.source ? c.source : "(null)") << " n=" << c.n;
    // Nothing past the n bytes is touched.
    for (std::size_t i = c.n; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'X') << i;
  }
  char untouched = 'X';
  // With n = 0 nothing may be written, not even a terminator, so the single char must still hold
  // 'X'.
  QVI_CopyString(&untouched, "abc", 0);
  EXPECT_EQ(untouched, 'X');
}

TEST(PlatformStrings, CopyWideStringCountsWideCharacters) {
  wchar_t buffer[8];
  std::wmemset(buffer, L'X', 8);
  // n counts wchar_t elements, not bytes: with n = 4, three characters and the terminator fill
  // buffer[0..3], and buffer[4] keeps its fill.
  QVI_CopyWideString(buffer, L"abcdef", 4);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EQ(buffer[4], L'X');
  QVI_CopyWideString(buffer, L"\u00e9t\u00e9", 8);
  EXPECT_EQ(std::wstring(buffer), L"\u00e9t\u00e9");
}

// n is the size of the whole destination buffer, not the room left after start.
struct AppendCase {
  const char* start;
  const char* source;
  std::size_t n;
  const char* expected;
};

TEST(PlatformStrings, AppendStringFillsWhatFits) {
  // With "ab" and n = 5, only two characters of "cdefgh" fit before the terminator, giving "abcd".
  // With "abcd" and n = 5 the buffer is already full, so nothing is added.
  const AppendCase cases[] = {
      {"ab", "cd", 8, "abcd"}, {"ab", "cdefgh", 5, "abcd"}, {"abcd", "ef", 5, "abcd"},
      {"", "abc", 1, ""},      {"ab", "", 8, "ab"},         {"ab", nullptr, 8, "ab"},
  };
  for (const AppendCase& c : cases) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    // strcpy leaves 'X' bytes after the terminator, so the append must find the end of start by
    // its terminator.
    std::strcpy(buffer, c.start);
    QVI_AppendString(buffer, c.source, c.n);
    EXPECT_STREQ(buffer, c.expected) << c.start << " + " << (c.source ? c.source : "(null)");
  }
  // n = 1 only terminates, even an unterminated destination.
  char single = 'X';
  QVI_AppendString(&single, "abc", 1);
  EXPECT_EQ(single, '\0');
}

TEST(PlatformStrings, FormatReturnsWhatWasWritten) {
  char buffer[8];
  // The return value is the number of characters actually stored, not the full length that
  // snprintf reports. "abcdefghijk" into 8 bytes stores 7 characters and returns 7.
  EXPECT_EQ(QVI_Format(buffer, sizeof buffer, "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buffer, "42-ab");
  EXPECT_EQ(QVI_Format(buffer, sizeof buffer, "%s", "abcdefghijk"), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(QVI_Format(buffer, 1, "%s", "abc"), 0);
  EXPECT_STREQ(buffer, "");
  // A size of 0 writes nothing and returns 0.
  EXPECT_EQ(QVI_Format(buffer, 0, "%s", "abc"), 0);
}

// Builds a locale with a decimal comma in a temporary folder (the machine may
// have none installed) and makes it the numeric locale of the process.
class CommaLocale : public ::testing::Test {
 protected:
  // The test is skipped rather than failed when localedef is absent or the built locale cannot be
  // selected.
  void SetUp() override {
    if (access("/usr/bin/localedef", X_OK) != 0) GTEST_SKIP() << "no localedef";
    // QV_TEST_TMP, when it is set and non-empty, chooses where the folder is made; otherwise /tmp
    // is used.
    const char* base = std::getenv("QV_TEST_TMP");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/comma_locale_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    {
      std::ofstream source(folder_ + "/comma.src");
      // The locale definition copies character handling from POSIX and sets the decimal point to a
      // comma.
      source << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                "grouping 3;3\nEND LC_NUMERIC\n";
    }
    // localedef warns about the categories left out and exits with 1.
    const std::string command = "/usr/bin/localedef -c -i '" + folder_ + "/comma.src' -f UTF-8 '" +
                                folder_ + "/qvcomma.UTF-8' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    // LOCPATH must be set before the setlocale call below, so that the name is looked up in the
    // temporary folder.
    setenv("LOCPATH", folder_.c_str(), 1);
    // setlocale with a null name only queries. The current numeric locale is saved here so that
    // TearDown can restore it.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "qvcomma.UTF-8") == nullptr) {
      GTEST_SKIP() << "the comma locale could not be built";
    }
    char check[16];
    // This confirms the process really formats with a comma before the tests rely on it.
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ(check, "0,5");  // the locale is in force
  }
  // If SetUp skipped or failed before mkdtemp, folder_ stays empty and nothing is removed.
  void TearDown() override {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    unsetenv("LOCPATH");
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string folder_;
  std::string saved_ = "C";
};

TEST_F(CommaLocale, FormatIgnoresTheProcessLocale) {
  char buffer[32];
  // Expects "1.50 0.25", which is 9 characters, with dots even though the process locale uses
  // commas.
  EXPECT_EQ(QVI_Format(buffer, sizeof buffer, "%.2f %g", 1.5, 0.25), 9);
  EXPECT_STREQ(buffer, "1.50 0.25");
  wchar_t wide[32];
  QVI_FormatWide(wide, 32, L"%.2f", 2.25);
  EXPECT_EQ(std::wstring(wide), L"2.25");
  // The caller's locale is left as it was.
  char check[16];
  std::snprintf(check, sizeof check, "%.1f", 0.5);
  EXPECT_STREQ(check, "0,5");
}

TEST(PlatformStrings, FormatWideCutsOutputThatDoesNotFit) {
  wchar_t buffer[6];
  // A buffer of 6 wide characters holds at most 5 plus the terminator. "key=7" just fits, while
  // "longer=12345" is cut to its first 5 characters and the call still returns 5.
  EXPECT_EQ(QVI_FormatWide(buffer, 6, L"%ls=%d", L"key", 7), 5);
  EXPECT_EQ(std::wstring(buffer), L"key=7");
  EXPECT_EQ(QVI_FormatWide(buffer, 6, L"%ls=%d", L"longer", 12345), 5);
  EXPECT_EQ(std::wstring(buffer), L"longe");
  // Longer than the first retry buffer.
  std::wstring big(1000, L'w');
  // A 1000-character result must still be cut to 5 characters and report 5.
  EXPECT_EQ(QVI_FormatWide(buffer, 6, L"%ls", big.c_str()), 5);
  EXPECT_EQ(std::wstring(buffer), L"wwwww");
}

struct CompareCase {
  const char* first;
  const char* second;
  std::size_t n;  // 0: whole texts
  // The expected sign of the result: -1, 0 or 1.
  int sign;
};

int sign(int value) {
  // Reduces any comparison result to -1, 0 or 1, because only the sign is checked. For example, -7
  // gives 0 - 1 = -1.
  return (value > 0) - (value < 0);
}

TEST(PlatformStrings, CompareNoCaseFoldsAsciiLettersOnly) {
  const CompareCase cases[] = {
      {"DICOM", "dicom", 0, 0},
      {"abc", "ABD", 0, -1},
      {"ABD", "abc", 0, 1},
      {"abc", "abcd", 0, -1},
      {"", "", 0, 0},
      // Letters compare as lower case: '_' (0x5F) sorts after 'Z' upper but
      // before 'z' lower.
      {"a_", "aZ", 0, -1},
      // Bytes above 0x7F are not folded and sort after ASCII.
      {"\xc9", "\xe9", 0, -1},
      {"\xe9", "a", 0, 1},
      {"ORIGINAL", "origin", 6, 0},
      {"ORIGINAL", "origin", 7, 1},
      {"abc", "abd", 2, 0},
      {"abc", "xyz", 0, -1},
  };
  for (const CompareCase& c : cases) {
    // n = 0 in a case selects the unbounded comparison. The bounded form with n = 0 is checked
    // separately below.
    int result = c.n == 0 ? QVI_CompareNoCase(c.first, c.second)
                          : QVI_CompareNoCaseN(c.first, c.second, c.n);
    EXPECT_EQ(sign(result), c.sign) << c.first << " vs " << c.second << " n=" << c.n;
  }
  // Comparing zero characters gives 0 whatever the texts hold.
  EXPECT_EQ(QVI_CompareNoCaseN("abc", "xyz", 0), 0);
  // Null pointers are accepted: two nulls compare equal, and a null sorts before an empty string.
  EXPECT_EQ(QVI_CompareNoCase(nullptr, nullptr), 0);
  EXPECT_LT(QVI_CompareNoCase(nullptr, ""), 0);
}

TEST(PlatformStrings, CompareNoCaseWide) {
  EXPECT_EQ(QVI_CompareNoCaseWide(L"Tarn.INI", L"tarn.ini"), 0);
  EXPECT_LT(QVI_CompareNoCaseWide(L"abc", L"ABD"), 0);
  EXPECT_GT(QVI_CompareNoCaseWide(L"abcd", L"ABC"), 0);
  // Non-ASCII letters keep their case; large code points compare correctly.
  EXPECT_NE(QVI_CompareNoCaseWide(L"\u00c9", L"\u00e9"), 0);
  EXPECT_GT(QVI_CompareNoCaseWide(L"\U0010FFFF", L"a"), 0);
}

std::vector<std::string> tokens(const char* text, const char* delimiters) {
  // The copy includes the terminator, because the tokenizer writes terminators into its text and
  // the caller's literal must not be touched.
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  std::vector<std::string> result;
  char* context = nullptr;
  // The first call passes the text. Each later call passes null with the same context, until null
  // is returned.
  for (char* t = QVI_Tokenize(copy.data(), delimiters, &context); t != nullptr;
       t = QVI_Tokenize(nullptr, delimiters, &context)) {
    result.emplace_back(t);
  }
  return result;
}

TEST(PlatformStrings, TokenizeSkipsRunsOfDelimiters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens("a,b,,c", ","), (V{"a", "b", "c"}));
  EXPECT_EQ(tokens(",;a;;", ",;"), (V{"a"}));
  EXPECT_EQ(tokens(",,,", ","), V{});
  EXPECT_EQ(tokens("", ","), V{});
  // An empty delimiter set gives back the whole text as one token.
  EXPECT_EQ(tokens("abc", ""), V{"abc"});
  // Two texts tokenized in turn do not disturb each other.
  char first[] = "1 2 3";
  char second[] = "x y";
  // With separate context pointers, calls on the two texts can interleave, and each call resumes
  // where its own text stopped.
  char* c1 = nullptr;
  char* c2 = nullptr;
  EXPECT_STREQ(QVI_Tokenize(first, " ", &c1), "1");
  EXPECT_STREQ(QVI_Tokenize(second, " ", &c2), "x");
  EXPECT_STREQ(QVI_Tokenize(nullptr, " ", &c1), "2");
  EXPECT_STREQ(QVI_Tokenize(nullptr, " ", &c2), "y");
  EXPECT_STREQ(QVI_Tokenize(nullptr, " ", &c1), "3");
  // Once its text is used up, each context keeps returning null.
  EXPECT_EQ(QVI_Tokenize(nullptr, " ", &c1), nullptr);
  EXPECT_EQ(QVI_Tokenize(nullptr, " ", &c2), nullptr);
  // A null text with a context that was never started returns null.
  char* fresh = nullptr;
  EXPECT_EQ(QVI_Tokenize(nullptr, " ", &fresh), nullptr);
}

TEST(PlatformStrings, TokenizeWide) {
  wchar_t text[] = L"  one\u00e9 two ";
  wchar_t* context = nullptr;
  // Leading spaces are skipped, and the non-ASCII character stays inside its token.
  EXPECT_EQ(std::wstring(QVI_TokenizeWide(text, L" ", &context)), L"one\u00e9");
  EXPECT_EQ(std::wstring(QVI_TokenizeWide(nullptr, L" ", &context)), L"two");
  EXPECT_EQ(QVI_TokenizeWide(nullptr, L" ", &context), nullptr);
}

struct StripCase {
  const char* text;
  const char* comment;    // after QVI_StripComment
  const char* printable;  // after QVI_StripNonPrintable
};

// StripComment cuts at the first '#' and also drops non-printable bytes such as tab, CR, LF, 0x01,
// 0x7F and 0xE9. Spaces stay, so "CT, MR # remark" keeps its trailing space. StripNonPrintable
// drops the same bytes but keeps '#' and what follows, so "a\x01#b" becomes "a" in one and "a#b"
// in the other.
TEST(PlatformStrings, StripRemovesNonPrintableCharacters) {
  const StripCase cases[] = {
      {"CT, MR # remark", "CT, MR ", "CT, MR # remark"},
      {"a\tb\r\n", "ab", "ab"},
      {"\x01x\x7f\xe9y~", "xy~", "xy~"},
      {"# all remark", "", "# all remark"},
      {"a\x01#b", "a", "a#b"},
      {"", "", ""},
  };
  for (const StripCase& c : cases) {
    std::string comment = c.text;
    std::string printable = c.text;
    QVI_StripComment(comment.data());
    QVI_StripNonPrintable(printable.data());
    EXPECT_STREQ(comment.c_str(), c.comment) << c.text;
    EXPECT_STREQ(printable.c_str(), c.printable) << c.text;
  }
  // A null text is accepted and changes nothing.
  QVI_StripComment(nullptr);
  QVI_StripNonPrintable(nullptr);
}

TEST(PlatformStrings, WideToNarrowNeedsRoomForTheTerminator) {
  char buffer[8];
  std::memset(buffer, 'X', sizeof buffer);
  // The size counts the terminator: five characters need 6 bytes. With 5 the call returns 0 and
  // writes nothing at all.
  EXPECT_EQ(QVI_WideToNarrow(L"abcde", buffer, 5), 0);
  EXPECT_EQ(buffer[0], 'X');  // nothing copied
  EXPECT_EQ(QVI_WideToNarrow(L"abcde", buffer, 6), 1);
  EXPECT_STREQ(buffer, "abcde");
  // Each wide character above 0x7F becomes a single '?', whatever its code point, while 0x7F
  // itself passes unchanged.
  EXPECT_EQ(QVI_WideToNarrow(L"a\u00e9\u4e2d\U0001F600\x7f", buffer, 8), 1);
  EXPECT_STREQ(buffer, "a???\x7f");
  EXPECT_EQ(QVI_WideToNarrow(L"", buffer, 1), 1);
  EXPECT_STREQ(buffer, "");
}

TEST(PlatformStrings, NarrowToWideCountsBytesOfWideCharacters) {
  wchar_t buffer[8];
  std::wmemset(buffer, L'X', 8);
  // "abc" needs 4 wide characters: 4 * sizeof(wchar_t) bytes, not 2 * 3 + 2.
  EXPECT_EQ(QVI_NarrowToWide("abc", buffer, 2 * 3 + 2), 0);
  EXPECT_EQ(buffer[0], L'X');
  // One byte short of 4 wide characters still fails. Exactly 4 * sizeof(wchar_t) succeeds and
  // writes nothing past buffer[3].
  EXPECT_EQ(QVI_NarrowToWide("abc", buffer, 4 * sizeof(wchar_t) - 1), 0);
  EXPECT_EQ(QVI_NarrowToWide("abc", buffer, 4 * sizeof(wchar_t)), 1);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EQ(buffer[4], L'X');
  // Bytes above 0x7F widen one to one to the same code value, so the narrow text is not read as
  // UTF-8.
  EXPECT_EQ(QVI_NarrowToWide("\xe9\xff", buffer, sizeof buffer), 1);
  EXPECT_EQ(std::wstring(buffer), L"\u00e9\u00ff");
}

TEST(PlatformStrings, Utf8ConversionOfWidePaths) {
  std::string utf8;
  // A round trip through UTF-8 keeps the two-, three- and four-byte characters of the path intact.
  ASSERT_TRUE(qv::core::wideToUtf8(L"/tmp/\u00e9\u4e2d\U0001F600.dcm", utf8));
  EXPECT_EQ(utf8, "/tmp/\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80.dcm");
  std::wstring wide;
  ASSERT_TRUE(qv::core::utf8ToWide(utf8.c_str(), wide));
  EXPECT_EQ(wide, L"/tmp/\u00e9\u4e2d\U0001F600.dcm");

  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
  // A lone surrogate fails the conversion and leaves the output empty: the 'a' before it is not
  // kept.
  EXPECT_FALSE(qv::core::wideToUtf8(surrogate, utf8));
  EXPECT_TRUE(utf8.empty());
  EXPECT_FALSE(qv::core::wideToUtf8(tooLarge, utf8));

  const char* malformed[] = {
      "\x80",              // continuation without lead
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong '/'
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xc3",              // cut at the end
      "\xe4\xb8",          // cut at the end
      "\xff",
  };
  for (const char* text : malformed) {
    // Each malformed input returns false and clears wide, even though wide still held the valid
    // result of the round trip above.
    EXPECT_FALSE(qv::core::utf8ToWide(text, wide)) << testing::PrintToString(text);
    EXPECT_TRUE(wide.empty());
  }
}

}  // namespace

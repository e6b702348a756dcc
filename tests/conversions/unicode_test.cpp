// Character sets to UTF-16 and back: decoding values with escape sequences,
// encoding into one set or several with code extensions, substitution
// characters, the value exports, enabling and disabling ICU, and first use
// of converters from several threads at once.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unicode/uvernum.h>
#include "conversions/unicode_support.h"

#include "core/runtime_libraries.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;
using qv::test::decodeBytes;
using qv::test::encodeText;
using qv::test::hexOf;
using qv::test::unitsOf;

// Tags written as group in the high 16 bits and element in the low 16 bits, so (0010,0010) becomes
// 0x00100010.
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kSpecificCharacterSet = 0x00080005;
constexpr uint32_t kModality = 0x00080060;

// Counts the captured log lines that contain the text, so a test can check that a warning was
// logged exactly once.
std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(text) != std::string::npos;
  }));
}

// Log capture starts after the base fixture has enabled conversion, so the log checks count only
// messages from the test body.
class Unicode : public qv::test::UnicodeFixture {
 protected:
  void SetUp() override {
    UnicodeFixture::SetUp();
    qv::test::LogCapture::start();
  }
};

// One decoding case: the status expected from QV_Byte_To_Unicode, the buffer's text afterwards
// (even after a failure), and an optional log line that must appear exactly once.
struct DecodeCase {
  const char* name;
  const char* charset;  // nullptr: none given
  std::string bytes;
  int bufferSize;  // -1: room for everything
  int status;
  std::u16string text;  // what the buffer holds afterwards
  const char* warning;  // a warning expected in the log, or nullptr
  // Lets gtest print a failing case by its name rather than by its bytes.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class UnicodeDecode : public Unicode, public ::testing::WithParamInterface<DecodeCase> {};

// A case that expects normal completion must report its text's length as the unit count, and any
// other case must report 0. Partial text still counts: with a 14-byte buffer, "Yamada" fills 12
// bytes, the kanji segment needs 4 more, so only "Yamada" is left and the status is 4005.
TEST_P(UnicodeDecode, GivesTheText) {
  const DecodeCase& c = GetParam();
  const qv::test::Decoded decoded = decodeBytes(c.charset, c.bytes, c.bufferSize);
  EXPECT_EQ(decoded.status, c.status);
  EXPECT_EQ(unitsOf(decoded.text), unitsOf(c.text));
  EXPECT_EQ(decoded.unitCount,
            c.status == QV_NORMAL_COMPLETION ? static_cast<int>(c.text.size()) : 0);
  // Cases without a warning do not check the log at all.
  if (c.warning != nullptr) {
    EXPECT_EQ(countContaining(qv::test::LogCapture::messages(), c.warning), 1u);
  }
}

// ASCII "Yamada", an escape into a two-byte set, two characters of two bytes each, and an escape
// back: 16 bytes that decode to 8 units.
const std::string kYamadaJis = "Yamada\x1b$B;3ED\x1b(B";

// Latin1 fits exactly: two units need 4 bytes, so a size of 4 succeeds and a size of 3 gives 4005
// with an empty buffer. The test names come from the case names.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeDecode,
    ::testing::Values(
        DecodeCase{"Latin1", "ISO_IR 100", "\xC4\xE9", 4, 1, u"\u00C4\u00E9", nullptr},
        DecodeCase{"Latin1NoRoomForTheUnits", "ISO_IR 100", "\xC4\xE9", 3, 4005, u"", nullptr},
        // An empty declared set is the default repertoire with code
        // extensions; no set at all is plain ASCII, escapes included.
        DecodeCase{"EmptyTermFollowsEscapes", "", "A\x1b$B;3ED\x1b(B", -1, 1, u"A\u5C71\u7530",
                   nullptr},
        DecodeCase{"NoTermKeepsEscapeBytes", nullptr, "A\x1b(B", -1, 1, u"A\x1b(B", nullptr},
        DecodeCase{"UnknownTermAsAscii", "ISO_IR 999", "abc", -1, 1, u"abc",
                   "Unknown character set ISO_IR 999. Decoding using charset ISO_IR 6"},
        DecodeCase{"KanjiBetweenEscapes", "ISO 2022 IR 6", kYamadaJis, -1, 1, u"Yamada\u5C71\u7530",
                   nullptr},
        DecodeCase{"SegmentsThatFitStay", "ISO 2022 IR 6", kYamadaJis, 14, 4005, u"Yamada",
                   nullptr},
        DecodeCase{"OwnEscapeAddsNothing", "ISO 2022 IR 100", "\x1b-A\xE9t\xE9", -1, 1,
                   u"\u00E9t\u00E9", nullptr},
        // An escape that designates nothing known: the text from the ESC up
        // to the next escape is UTF-8, and decoding goes on after it.
        DecodeCase{"UnknownEscapeAsUtf8", "ISO 2022 IR 6", "AB\x1b%G\xC3\xA9\x1b(BC", -1, 1,
                   u"AB\x1b%G\u00E9C", "Unknown escape sequence in string value"},
        DecodeCase{"UnknownEscapeAtTheEnd", "ISO 2022 IR 6", "A\x1b", -1, 1, u"A\x1b",
                   "Unknown escape sequence in string value"},
        // A value declared with JIS X 0212 first goes on past its first escape.
        DecodeCase{"Jis0212ThenAscii", "ISO 2022 IR 159", "\x1b$(D\x30\x21\x1b(BAB", -1, 1,
                   u"\u4E02AB", nullptr},
        DecodeCase{"StopsAtZeroByte", "ISO_IR 100", "AB\0CD"s, -1, 1, u"AB", nullptr},
        DecodeCase{"Gb18030FourBytes", "GB18030", "\x95\x32\x82\x36", -1, 1, u"\U00020000",
                   nullptr},
        DecodeCase{"KatakanaAndKanjiInIr13", "ISO 2022 IR 13", "\xD4\xCF\xC0\xDE^\x1b$B;3\x1b(J^",
                   -1, 1, u"\uFF94\uFF8F\uFF80\uFF9E^\u5C71^", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One encoding case: the sets in order, the buffer size in bytes, the expected status and bytes,
// and how many "is not in a valid range" warnings must be logged, one per character that was
// replaced.
struct EncodeCase {
  const char* name;
  std::vector<const char*> sets;
  std::u16string text;
  int bufferSize;
  int status;
  std::string bytes;
  std::size_t rangeWarnings;
  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class UnicodeEncode : public Unicode, public ::testing::WithParamInterface<EncodeCase> {};

// Comparing hex strings shows a mismatch byte by byte.
TEST_P(UnicodeEncode, GivesTheBytes) {
  const EncodeCase& c = GetParam();
  const qv::test::Encoded encoded = encodeText(c.sets, c.text, c.bufferSize);
  EXPECT_EQ(encoded.status, c.status);
  EXPECT_EQ(hexOf(encoded.bytes), hexOf(c.bytes));
  EXPECT_EQ(countContaining(qv::test::LogCapture::messages(), "is not in a valid range"),
            c.rangeWarnings);
}

// ExtensionOutputTooLong needs "ab", a 3-byte escape, 2 kanji bytes and a 3-byte escape back,
// which is 10 bytes against a limit of 4, so it gives 4005 and no bytes. A Hangul character in a
// G1 set is preceded by ESC $ ) C, and the caret follows it without an escape back. Kanji starting
// from Latin1 gets ESC - A before the caret.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeEncode,
    ::testing::Values(
        EncodeCase{"NoUnits", {"ISO_IR 100"}, u"", 16, 1, "", 0},
        EncodeCase{"NoSetIsAscii", {}, u"Abc", 16, 1, "Abc", 0},
        EncodeCase{"Latin1", {"ISO_IR 100"}, u"J\u00E9r\u00F4me", 16, 1, "J\xE9r\xF4me", 0},
        EncodeCase{"OneByteShort", {"ISO_IR 100"}, u"abc", 2, 4005, "", 0},
        // Outside 0020-007e and 00a1-00df: the kanji; the text controls are
        // themselves in every set.
        EncodeCase{"Ir13Substitutes", {"ISO_IR 13"}, u"\t\u5C71A\r\n", 16, 1, "\t?A\r\n", 1},
        // ICU substitutes without a word; the character still counts as lost.
        EncodeCase{"KanjiIntoLatin1", {"ISO_IR 100"}, u"a\u5C71", 16, 1, "a\x1A", 1},
        EncodeCase{"LoneHighSurrogateAtEnd", {"ISO_IR 192"}, u"a\xD800", 16, 1, "a\xEF\xBF\xBD", 1},
        EncodeCase{"HighSurrogateBeforeLetter",
                   {"ISO_IR 192"},
                   u"\xD800"
                   u"b",
                   16,
                   1,
                   "\xEF\xBF\xBD"
                   "b",
                   1},
        EncodeCase{"SurrogatePair", {"ISO_IR 192"}, u"\U0001F600", 16, 1, "\xF0\x9F\x98\x80", 0},
        EncodeCase{"Gb18030Pair", {"GB18030"}, u"\U00020000", 16, 1, "\x95\x32\x82\x36", 0},
        EncodeCase{"JapaneseNameExample",
                   {"ISO 2022 IR 6", "ISO 2022 IR 87"},
                   u"Yamada^Tarou=\u5C71\u7530",
                   64,
                   1,
                   "Yamada^Tarou=\x1b$B;3ED\x1b(B",
                   0},
        // G1 sets leave ASCII in G0: no escape back before the delimiter.
        EncodeCase{"HangulThenCaret",
                   {"ISO 2022 IR 6", "ISO 2022 IR 149"},
                   u"A\uD64D^B",
                   64,
                   1,
                   "A\x1b$)C\xC8\xAB^B",
                   0},
        EncodeCase{"KanjiThenCaretBackToLatin1",
                   {"ISO 2022 IR 100", "ISO 2022 IR 87"},
                   u"\u5C71^",
                   64,
                   1,
                   "\x1b$B;3\x1b-A^",
                   0},
        EncodeCase{"KatakanaIr13ThenKanji",
                   {"ISO 2022 IR 13", "ISO 2022 IR 87"},
                   u"\uFF94^\u5C71",
                   64,
                   1,
                   "\xD4^\x1b$B;3\x1b(J",
                   0},
        EncodeCase{
            "EmptyEntryIsDefault", {"", "ISO 2022 IR 87"}, u"\u5C71", 64, 1, "\x1b$B;3\x1b(B", 0},
        EncodeCase{"SevenSets",
                   {"ISO 2022 IR 6", "ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109",
                    "ISO 2022 IR 110", "ISO 2022 IR 144", "ISO 2022 IR 87"},
                   u"a",
                   64,
                   4011,
                   "",
                   0},
        EncodeCase{"UnknownSet", {"ISO_IR 999"}, u"a", 64, 4011, "", 0},
        EncodeCase{"SetWithoutEscapesAmongSeveral",
                   {"ISO 2022 IR 6", "ISO_IR 100"},
                   u"a",
                   64,
                   4011,
                   "",
                   0},
        EncodeCase{"NoSetHoldsTheCharacter",
                   {"ISO 2022 IR 6", "ISO 2022 IR 100"},
                   u"a\u5C71",
                   64,
                   4027,
                   "",
                   0},
        EncodeCase{"ExtensionOutputTooLong",
                   {"ISO 2022 IR 6", "ISO 2022 IR 87"},
                   u"ab\u5C71",
                   4,
                   4005,
                   "",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of -1 means the text or bytes end at their zero. A null count or a null output buffer
// gives QV_NULL_POINTER_PARAMETER.
TEST_F(Unicode, TextOfMinusOneUnitsEndsAtItsZero) {
  const char16_t text[] = u"Ab";
  const char* sets[] = {"ISO_IR 100"};
  char buffer[8];
  int count = -1;
  // A size of 7 for the 8-byte buffer leaves one byte for the zero that std::string(buffer) relies
  // on.
  EXPECT_EQ(QV_Unicode_To_Byte(sets, 1, text, -1, 7, &count, buffer), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(buffer), "Ab");
  const char16_t empty[] = u"";
  EXPECT_EQ(QV_Unicode_To_Byte(sets, 1, empty, -1, 7, &count, buffer), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 0);
  char16_t units[8];
  // 14 of the 16 bytes in units, so two input bytes decode to a count of 2.
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "\xE9z", -1, 14, &count, units), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "", 0, 14, &count, units), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "a", 1, 14, nullptr, units),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Unicode_To_Byte(sets, 1, text, 2, 7, &count, nullptr), QV_NULL_POINTER_PARAMETER);
}

// The size is passed in as the buffer's room and comes back as the length of the substitution
// bytes. '?' succeeds with a size of 2 but gives 4005 with a size of 1. Latin1 and the empty set
// give 0x1A. UTF-8 gives EF BF BD, the UTF-8 form of U+FFFD. An unknown set gives 4011.
TEST_F(Unicode, SubstitutionCharacters) {
  struct Row {
    const char* charset;
    int size;
    int status;
    std::string bytes;
  };
  const Row rows[] = {
      {"ISO_IR 13", 2, 1, "?"},    {"ISO 2022 IR 13", 2, 1, "?"},
      {"ISO_IR 13", 1, 4005, ""},  {"ISO_IR 100", 4, 1, "\x1A"},
      {"", 4, 1, "\x1A"},          {"ISO_IR 192", 4, 1, "\xEF\xBF\xBD"},
      {"ISO_IR 999", 4, 4011, ""},
  };
  for (const Row& row : rows) {
    char buffer[8] = {};
    int size = row.size;
    EXPECT_EQ(QV_Unicode_Get_Substitution_Characters(row.charset, buffer, &size), row.status)
        << row.charset;
    if (row.status == QV_NORMAL_COMPLETION) {
      // Only calls that succeed have their bytes compared, read back through the returned size.
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(size)), row.bytes) << row.charset;
    }
  }
}

TEST_F(Unicode, ValueExportsFollowTheObjectsCharacterSet) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  // An empty first value followed by ISO 2022 IR 87 gives the default repertoire with code
  // extensions, which the Unicode setters use to encode.
  ASSERT_EQ(QV_Set_Value(id, kSpecificCharacterSet, String, ""), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Next_Value(id, kSpecificCharacterSet, String, "ISO 2022 IR 87"),
            QV_NORMAL_COMPLETION);
  const std::u16string first = u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE";
  const std::u16string second = u"\u3084\u307E\u3060";
  ASSERT_EQ(QV_Set_Value_From_UnicodeString(id, kPatientName, -1, first.c_str()),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Next_Value_From_UnicodeString(id, kPatientName, static_cast<int>(second.size()),
                                                 second.c_str()),
            QV_NORMAL_COMPLETION);
  char raw[128] = {};
  ASSERT_EQ(QV_Get_Value_To_String(id, kPatientName, sizeof(raw), raw), QV_NORMAL_COMPLETION);
  // Only the first value comes back here. Each kanji run sits between its escape and ESC ( B, so
  // every '^' and '=' is in ASCII.
  EXPECT_EQ(std::string(raw), "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B");

  char16_t buffer[64];
  int units = -1;
  // sizeof(buffer) is 128 bytes, so 126 leaves room for one terminating unit.
  ASSERT_EQ(QV_Get_Value_To_UnicodeString(id, kPatientName, sizeof(buffer) - 2, &units, buffer),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(units)), first);
  ASSERT_EQ(
      QV_Get_Next_Value_To_UnicodeString(id, kPatientName, sizeof(buffer) - 2, &units, buffer),
      QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(units)), second);
  // A third Next call after two values reports QV_NO_MORE_VALUES.
  EXPECT_EQ(
      QV_Get_Next_Value_To_UnicodeString(id, kPatientName, sizeof(buffer) - 2, &units, buffer),
      QV_NO_MORE_VALUES);

  // Statuses of the value exports.
  ASSERT_EQ(QV_Set_Value(id, kModality, String, "CT"), QV_NORMAL_COMPLETION);
  // Modality is CS, and both Unicode exports refuse it with QV_INCOMPATIBLE_VR.
  EXPECT_EQ(QV_Get_Value_To_UnicodeString(id, kModality, 64, &units, buffer), QV_INCOMPATIBLE_VR);
  EXPECT_EQ(QV_Set_Value_From_UnicodeString(id, kModality, -1, u"CT"), QV_INCOMPATIBLE_VR);
  // A size of 0 is refused with the same status as a null count.
  EXPECT_EQ(QV_Get_Value_To_UnicodeString(id, kPatientName, 0, &units, buffer),
            QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Get_Value_To_UnicodeString(id, kPatientName, 64, nullptr, buffer),
            QV_NULL_POINTER_PARAMETER);
  // (0010,0020) was never set in this message.
  EXPECT_EQ(QV_Get_Value_To_UnicodeString(id, 0x00100020, 64, &units, buffer), QV_INVALID_TAG);
  // Hangul is in neither declared set. Unlike byte conversion, the setter refuses the value with
  // QV_INVALID_CHARS_IN_VALUE instead of substituting a character.
  EXPECT_EQ(QV_Set_Value_From_UnicodeString(id, kPatientName, -1, u"\uD64D"),
            QV_INVALID_CHARS_IN_VALUE);
  QV_Free_Message(&id);
}

// The item has no (0008,0005) of its own. Once linked into the message's sequence, its name is
// encoded under the message's ISO_IR 192.
TEST_F(Unicode, ItemsTakeTheCharacterSetOfTheirMessage) {
  int id = -1;
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(id, kSpecificCharacterSet, String, "ISO_IR 192"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value(id, 0x00081120, Int, &item), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_UnicodeString(item, kPatientName, -1, u"\u738B^\u5C0F\u6771"),
            QV_NORMAL_COMPLETION);
  char raw[64] = {};
  ASSERT_EQ(QV_Get_Value_To_String(item, kPatientName, sizeof(raw), raw), QV_NORMAL_COMPLETION);
  // Three characters of three UTF-8 bytes each, with an ASCII caret between the first and second.
  EXPECT_EQ(std::string(raw), "\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1");
  QV_Free_Message(&id);
}

// Enabling succeeds without a started library, but converting reports QV_LIBRARY_NOT_INITIALIZED.
// Enabling or disabling twice also succeeds. While disabled, conversion gives QV_CANNOT_COMPLY.
// After release, both the conversion and the value exports report that the library is not
// initialized.
TEST(UnicodeLifecycle, EnableDisableEnableAndNoConversionOutsideTheLibrary) {
  char16_t units[8];
  int count = 0;
  // Enabling needs no started library; converting does.
  ASSERT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "a", 1, 14, &count, units),
            QV_LIBRARY_NOT_INITIALIZED);
  ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "\xE9", 1, 14, &count, units), QV_NORMAL_COMPLETION);
  EXPECT_EQ(units[0], u'\u00E9');
  EXPECT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);  // already enabled
  EXPECT_EQ(QV_Enable_Unicode_Conversion(0), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "a", 1, 14, &count, units), QV_CANNOT_COMPLY);
  EXPECT_EQ(QV_Enable_Unicode_Conversion(0), QV_NORMAL_COMPLETION);  // already disabled
  ASSERT_EQ(QV_Enable_Unicode_Conversion(1), QV_NORMAL_COMPLETION);
  // Five bytes: an escape and one two-byte character with no escape back, which still decodes to
  // one unit.
  EXPECT_EQ(QV_Byte_To_Unicode("ISO 2022 IR 6", "\x1b$B;3", 5, 14, &count, units),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(units[0], u'\u5C71');
  QV_Library_Release();
  const char* sets[] = {"ISO_IR 100"};
  char bytes[8];
  EXPECT_EQ(QV_Unicode_To_Byte(sets, 1, u"a", 1, 7, &count, bytes), QV_LIBRARY_NOT_INITIALIZED);
  // Message id 100 is never opened; the not-initialized status is expected regardless.
  EXPECT_EQ(QV_Get_Value_To_UnicodeString(100, kPatientName, 14, &count, units),
            QV_LIBRARY_NOT_INITIALIZED);
  // With no fixture in this test, disabling here leaves conversion off for later tests.
  EXPECT_EQ(QV_Enable_Unicode_Conversion(0), QV_NORMAL_COMPLETION);
}

TEST(UnicodeLifecycle, MissingLibraryGivesCannotComply) {
  ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
  qv::test::LogCapture::start();
  // Pointing the ICU file at a path that does not exist makes enabling fail and log two messages.
  qv::core::setLibraryFileForTests(kIcuLibrary, "/nonexistent/libicuuc.so");
  EXPECT_EQ(QV_Enable_Unicode_Conversion(1), QV_CANNOT_COMPLY);
  // The versioned library name is restored straight away so later tests can load ICU.
  qv::core::setLibraryFileForTests(kIcuLibrary, "libicuuc.so." U_ICU_VERSION_SHORT);
  const auto lines = qv::test::LogCapture::messages();
  EXPECT_EQ(countContaining(lines, "Failed to load ICU4C library"), 1u);
  EXPECT_EQ(countContaining(lines, "Can't initialize Unicode library, check dependencies path"),
            1u);
  char16_t units[8];
  int count = 0;
  // After a failed enable, conversion gives QV_CANNOT_COMPLY and logs that the library is not
  // initialized.
  EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "a", 1, 14, &count, units), QV_CANNOT_COMPLY);
  EXPECT_EQ(countContaining(qv::test::LogCapture::messages(), "Unicode library not initialized"),
            1u);
  QV_Library_Release();
}

// Threads that enable conversion at the same time load ICU once: each
// gets success and conversions work afterwards.
TEST_F(Unicode, ConcurrentEnablesLoadTheLibraryOnce) {
  // Ten rounds, each starting disabled, so all eight threads race to make the first load.
  for (int round = 0; round < 10; ++round) {
    QV_Enable_Unicode_Conversion(0);
    std::vector<int> statuses(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < statuses.size(); ++t) {
      // Each thread writes only its own slot, so statuses needs no lock.
      threads.emplace_back([&statuses, t] { statuses[t] = QV_Enable_Unicode_Conversion(1); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int status : statuses) EXPECT_EQ(status, QV_NORMAL_COMPLETION);
    char16_t units[8];
    int count = 0;
    EXPECT_EQ(QV_Byte_To_Unicode("ISO_IR 100", "\xE9", 1, 8, &count, units), QV_NORMAL_COMPLETION);
    EXPECT_EQ(units[0], u'\u00E9');
  }
}

// Threads that make the first use of sets at the same time get what one
// thread alone gets.
TEST_F(Unicode, FirstUseFromEightThreads) {
  struct Work {
    std::vector<const char*> sets;
    std::u16string text;
  };
  const std::vector<Work> work = {
      {{"ISO_IR 101"}, u"\u0141\u00F3d\u017A"},
      {{"ISO_IR 144"}, u"\u041B\u044E\u043A"},
      {{"ISO_IR 126"}, u"\u0394\u03B9\u03BF"},
      {{"ISO 2022 IR 6", "ISO 2022 IR 87", "ISO 2022 IR 149"}, u"A\u5C71^\uD64D"},
      {{"GB18030"}, u"\u738B\U00020000"},
      {{"ISO_IR 166"}, u"\u0E01\u0E02"},
      {{"ISO 2022 IR 6", "ISO 2022 IR 58"}, u"B\u4E2D"},
      {{"ISO_IR 13"}, u"\uFF71\u5C71"},
  };
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t]() {
      for (std::size_t k = 0; k < work.size(); ++k) {
        // Thread t starts at item t, so each item is first touched by a different thread.
        const Work& w = work[(k + t) % work.size()];
        const qv::test::Encoded encoded = encodeText(w.sets, w.text);
        // Items with several sets decode under "", the default repertoire with code extensions;
        // items with one set decode under that set.
        const qv::test::Decoded decoded =
            decodeBytes(w.sets.size() > 1 ? "" : w.sets[0], encoded.bytes);
        // Status, encoded bytes and decoded units go into one string, so a single comparison
        // covers all three.
        results[t].push_back(std::to_string(encoded.status) + hexOf(encoded.bytes) +
                             unitsOf(decoded.text));
      }
      // Rotating the last t results to the front puts them in work order. For t = 2, the results
      // ran items 2..7, 0, 1, and after the rotation they run 0..7.
      std::rotate(results[t].begin(), results[t].end() - static_cast<long>(t % work.size()),
                  results[t].end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every thread must match thread 0 item for item.
  for (std::size_t t = 1; t < 8; ++t) EXPECT_EQ(results[t], results[0]) << t;
  // The three-set item's status must begin with "1", so the threads cannot match by all failing in
  // the same way.
  EXPECT_EQ(results[0][3].substr(0, 1), "1");
}

}  // namespace

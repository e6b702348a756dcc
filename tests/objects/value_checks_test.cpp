// The value check of every text VR: valid and invalid values with their
// statuses, values that end where a look-ahead needs a character, and the
// settings that change the checks.  Every value lies in a heap block of
// exactly its length, so that a read past its end shows under the address
// sanitizer.
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "objects/value_checks.h"
#include "value_test_support.h"

namespace {

using qv::core::BoolSetting;

// Short names for the four statuses the table expects, compared by EXPECT_EQ with what
// QVI_ValidateValue returns.
constexpr int kOk = QV_NORMAL_COMPLETION;
constexpr int kChars = QV_INVALID_CHARS_IN_VALUE;
constexpr int kLength = QV_INVALID_LENGTH_FOR_VR;
constexpr int kBad = QV_INVALID_VALUE_FOR_VR;

// One table row. The value is held in a std::string so that embedded zero bytes and bytes above
// 0x7F stay part of it.
struct CheckCase {
  int vr;
  std::string value;
  int expected;
};

// Builds the runs used at the length limits: for example repeat('A', 16) is the longest AE the
// table accepts and repeat('A', 17) the first one refused with kLength.
std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// Renders a value for a failure message. Bytes 0x20 to 0x7E pass unchanged and every other byte
// becomes \xHH, so "Caf\xE9" prints as Caf\xE9. The backslash is escaped too, as \x5C, so that a
// literal backslash can't be mistaken for the start of an escape.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Builds a new vector on each call, so runTable sees the same rows under each locale.
std::vector<CheckCase> checkTable() {
  using namespace std::string_literals;
  // The "A\x01" "B" row is split into two literals because a hex escape takes every hex digit that
  // follows it, so "\x01B" would be read as one character; the "\0"s and "\xFF\x00"s literals use
  // the std::string suffix so that the zero byte stays inside the value instead of ending it.
  return {
      // AE
      {AE, "STORESCP", kOk},
      {AE, "STORESCP ", kOk},
      {AE, " STORESCP", kOk},
      {AE, repeat('A', 16), kOk},
      {AE, repeat('A', 17), kLength},
      {AE, "    ", kBad},
      {AE, "A\\B", kChars},
      {AE,
       "A\x01"
       "B",
       kChars},
      {AE, "A\x7F", kChars},
      {AE, "A\xC9", kChars},
      // AS
      {AS, "030Y", kOk},
      {AS, "030D", kOk},
      {AS, "0300", kOk},
      {AS, "03Y0", kBad},
      {AS, "Y030", kBad},
      {AS, "030Y ", kChars},
      {AS, " 30Y", kChars},
      {AS, "030", kLength},
      {AS, "030YY", kLength},
      {AS, "030X", kChars},
      // CS
      {CS, "ORIGINAL", kOk},
      {CS, "ORIGINAL ", kOk},
      {CS, "A B_C*?9", kOk},
      {CS, "    ", kOk},
      {CS, "original", kChars},
      {CS, "A-B", kChars},
      {CS, repeat('A', 16), kOk},
      {CS, repeat('A', 17), kLength},
      {CS, repeat(' ', 17), kLength},
      // DA
      {DA, "20240229", kOk},
      {DA, "20241231", kOk},
      {DA, "20241201", kOk},
      {DA, "20240131", kOk},
      {DA, "20241301", kBad},
      {DA, "20242001", kBad},
      {DA, "20240132", kBad},
      {DA, "20240140", kBad},
      {DA, "2024-0101", kOk},
      {DA, "20240101-20241231", kOk},
      {DA, "20240101-", kOk},
      {DA, "-20240101", kOk},
      {DA, "20240101-2024123101", kLength},
      {DA, "20240101 ", kLength},
      {DA, "20240101  ", kBad},
      {DA, " 20240101", kBad},
      {DA, "2024--01", kBad},
      {DA, "2024010", kLength},
      {DA, "2024a101", kChars},
      {DA, "20240101-2024121X", kChars},
      // The month and day digits are needed to judge them: a value that ends
      // before them is malformed (nothing past the end is read).
      {DA, "1999-20241", kBad},
      {DA, "1999-202403", kBad},
      {DA, "1999-2024013", kBad},
      {DA, "19990101-20240", kBad},
      // DS
      {DS, "1.5E+3", kOk},
      {DS, "-1.5E-3", kOk},
      {DS, "+1e-5", kOk},
      {DS, "+1", kOk},
      {DS, " 1.5", kOk},
      {DS, "1.5 ", kOk},
      {DS, "    ", kOk},
      {DS, "1.5-3", kBad},
      {DS, "E5", kBad},
      {DS, "1.2.3", kBad},
      {DS, "1E5E6", kBad},
      {DS, "1E5.5", kBad},
      {DS, "+-1", kBad},
      {DS, "1E-5-", kBad},
      {DS, "-1E-5-", kBad},
      {DS, "1,5", kChars},
      {DS, "E.x", kChars},  // the characters are judged before the form
      {DS, repeat('1', 16), kOk},
      {DS, repeat('1', 17), kLength},
      // DT
      {DT, "20240101120000.000000+0100", kOk},
      {DT, "20240101120000.000000+01000", kLength},
      {DT, "2024", kOk},
      {DT, "2024-2025", kOk},
      {DT, "2024-", kOk},
      {DT, "2024-2025-2026-", kBad},
      {DT, "2024-20", kBad},
      {DT, "2024+", kBad},
      {DT, "2024.", kBad},
      {DT, "2024a", kChars},
      {DT, " 2024", kBad},
      {DT, repeat('1', 26), kOk},
      {DT, repeat('1', 27), kLength},
      {DT, "20240101120000.000000+0100-20240101120000.000000+0100", kOk},
      {DT, repeat('1', 55), kLength},
      // IS
      {IS, "2147483647", kOk},
      {IS, "+2147483647", kOk},
      {IS, "2147483648", kBad},
      {IS, "-2147483648", kOk},
      {IS, "-2147483649", kBad},
      {IS, "0000000012", kOk},
      {IS, "00000000001", kBad},
      {IS, " 12 ", kOk},
      {IS, "   ", kOk},
      {IS, "+12", kOk},
      {IS, "1-2", kBad},
      {IS, "12a", kChars},
      {IS, "1234567890123", kLength},
      // LO
      {LO, repeat('x', 64), kOk},
      {LO, repeat('x', 64) + " ", kLength},
      {LO, " " + repeat('x', 63), kOk},
      {LO, repeat(' ', 64), kOk},
      {LO, repeat(' ', 65), kLength},
      {LO, "A\\B", kChars},
      {LO, "A\tB", kChars},
      {LO, "A\x85", kChars},
      {LO, "A\x7F", kChars},
      {LO, "Caf\xE9", kOk},  // outside ISO-IR 6, tolerated by default
      // SH
      {SH, repeat('x', 16), kOk},
      {SH, repeat('x', 17), kLength},
      {SH, repeat(' ', 16), kOk},
      {SH, repeat(' ', 17), kLength},
      {SH, "A\\B", kChars},
      // LT
      {LT, "line\r\nnext\ttab\fA\\B", kOk},
      {LT, "A\x01", kChars},
      {LT, "A\x7F", kChars},
      {LT, "A\x9F", kChars},
      {LT, "Caf\xE9", kOk},
      {LT, repeat('x', 10240), kOk},
      {LT, repeat('x', 10241), kLength},
      {LT, repeat('x', 10239) + "  ", kLength},
      // ST
      {ST, repeat('x', 1024), kOk},
      {ST, repeat('x', 1025), kLength},
      {ST, "A\x0B", kChars},
      // UT
      {UT, repeat('x', 20000), kOk},
      {UT, "  leading spaces are text", kOk},
      {UT, "A\x01", kChars},
      // UC
      {UC, repeat('x', 100), kOk},
      {UC, "A ", kOk},
      {UC, " A", kBad},
      {UC, "A\\B", kChars},
      {UC, "A\x1F", kChars},
      // PN
      {PN, "doe^john^^^", kOk},
      {PN, "a^b^c^d^e", kOk},
      {PN, "a^b^c^d^e^f", kBad},
      {PN, "a^b^c^d^e^f=x", kBad},
      {PN, "x=a^b^c^d^e^f", kBad},
      {PN, "a=b=c", kOk},
      {PN, "a=b=c=d", kBad},
      {PN, "A\\B", kOk},
      {PN, "A\x1F", kChars},
      {PN, "A\x85", kChars},
      {PN, "  ", kOk},
      {PN, repeat('x', 64), kOk},
      {PN, repeat('x', 65), kLength},
      {PN, repeat('x', 65) + "=y", kLength},
      {PN, "x=" + repeat('y', 63), kOk},
      {PN, "x=" + repeat('y', 64), kLength},
      {PN, "x=" + repeat('y', 63) + "=z", kOk},
      {PN, "x=" + repeat('y', 64) + "=z", kLength},
      // TM
      {TM, "235959.999999", kOk},
      {TM, "12", kOk},
      {TM, "1200", kOk},
      {TM, "120000.", kOk},
      {TM, "240000", kBad},
      {TM, "300000", kBad},
      {TM, "1260", kBad},
      {TM, "126000", kBad},
      {TM, "120060", kBad},
      {TM, "1200.5", kBad},
      {TM, "12-13", kOk},
      {TM, "-1200", kOk},
      {TM, "1200-", kOk},
      {TM, "1-13", kBad},
      {TM, "120000.123456-130000.123456", kOk},
      {TM, repeat('1', 14), kOk},
      {TM, "12" + repeat('0', 13), kLength},
      {TM, repeat('0', 29), kLength},
      {TM, "12a0", kChars},
      {TM, " 1200", kBad},
      // A pair cut by the end of the value.
      {TM, "1", kBad},
      {TM, "123", kBad},
      {TM, "12-1", kBad},
      // UR
      {UR, "abc://x/a%20b", kOk},
      {UR, "http://example.com/path?q=1#frag", kOk},
      {UR, "//x", kOk},
      {UR, "http://x ", kOk},
      {UR, "abc:x", kBad},
      {UR, "abc:", kBad},
      {UR, "abc:/", kBad},
      {UR, "abc", kBad},
      {UR, "1abc", kBad},
      {UR, "/x", kBad},
      {UR, "?x", kBad},
      {UR, " http://x", kBad},
      {UR, "   ", kBad},
      {UR, "http://a b", kChars},
      {UR, "http://a\"b", kChars},
      {UR, "http://a<b", kChars},
      {UR, "http://a^b", kChars},
      {UR, "http://a|b", kChars},
      {UR, "http://a\xE9", kChars},
      {UR, "ab_c://x", kChars},
      {UR, "ab%20c://x", kChars},
      {UR, "http://x/%zz", kChars},
      // The two characters after '%' are needed within the value.
      {UR, "http://x/%2", kBad},
      {UR, "http://x/%", kBad},
      // UI
      {UI, "1.2.840.10008.1.2", kOk},
      {UI, "1.2.840.10008.1.2\0"s, kOk},
      {UI, "1.2.840.10008.1.2 ", kChars},
      {UI, " 1.2", kChars},
      {UI, "1.2a", kChars},
      {UI, repeat('1', 64), kOk},
      {UI, repeat('1', 65), kLength},
      // Binary VRs and SQ are not checked.
      {US, "abc", kOk},
      {OB, "\xFF\x00"s, kOk},
      {SQ, "x", kOk},
  };
}

class ValueChecks : public qv::test::ValueFixture {
 protected:
  // Gives the value a node of the given tag and VR and copies it into an ExactBytes block, whose
  // data and size are passed. No terminator lies after the value. The default tag 0x00100010 is
  // the one the log test names Patient's Name.
  int check(MsgObj* object, int vr, const std::string& value, uint32_t tag = 0x00100010) {
    TagObj* node = newNode(tag, vr);
    const qv::test::ExactBytes bytes(value);
    return QVI_ValidateValue(object, node, bytes.data(), bytes.size());
  }

  // All rows share one object, and each row gets a new node. A failing row is reported with its VR
  // code and escaped value, and the rows after it still run.
  void runTable() {
    MsgObj* object = newObject();
    for (const CheckCase& c : checkTable()) {
      EXPECT_EQ(check(object, c.vr, c.value), c.expected)
          << "VR " << c.vr << " value \"" << printable(c.value) << "\"";
    }
  }
};

TEST_F(ValueChecks, EveryTextVR) {
  runTable();
}

// Runs the same rows with a decimal-comma locale in force, so every result, such as DS "1,5" being
// kChars, must not depend on the process's decimal separator. When the locale can't be set, the
// test is skipped with its reason.
TEST_F(ValueChecks, SameResultsUnderADecimalCommaLocale) {
  qv::test::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  runTable();
}

// Walks every VR code from AE through SQ with a null pointer and length zero, and each one passes.
// A null node is still refused at length zero, so the node is checked before the empty case
// returns.
TEST_F(ValueChecks, EmptyValuesPassAtOnce) {
  MsgObj* object = newObject();
  for (int vr = AE; vr <= SQ; ++vr) {
    TagObj* node = newNode(0x00100010, vr);
    EXPECT_EQ(QVI_ValidateValue(object, node, nullptr, 0), kOk) << "VR " << vr;
  }
  EXPECT_EQ(QVI_ValidateValue(object, nullptr, nullptr, 0), QV_NULL_POINTER_PARAMETER);
}

// By default a backslash in DS or IS is kChars. With the setting on, "1,5\\2" passes even with its
// comma, and 40 digits pass although the table refuses DS past 16 characters and IS at 13. This
// shows that both the character and the length checks are dropped for these VRs.
TEST_F(ValueChecks, NumberStringsWithMultipleValuesAllowed) {
  MsgObj* object = newObject();
  EXPECT_EQ(check(object, DS, "1,5\\2"), kChars);
  EXPECT_EQ(check(object, IS, "1\\2"), kChars);
  setBool(BoolSetting::ALLOW_MULTIPLE_VALUES_FOR_STRING_NUMBER, true);
  EXPECT_EQ(check(object, DS, "1,5\\2"), kOk);
  EXPECT_EQ(check(object, DS, repeat('1', 40)), kOk);
  EXPECT_EQ(check(object, IS, "1\\2"), kOk);
  EXPECT_EQ(check(object, IS, repeat('1', 40)), kOk);
}

// A byte of 0xA0 or above is outside the default repertoire: tolerated with
// a warning by default, refused when the setting is off.
TEST_F(ValueChecks, DefaultRepertoire) {
  MsgObj* object = newObject();
  struct RepertoireCase {
    int vr;
    const char* value;
  };
  // 0xE9 lies at or above 0xA0 in each of these seven VRs.
  const RepertoireCase cases[] = {
      {LO, "Caf\xE9"}, {SH, "Caf\xE9"}, {PN, "Caf\xE9"}, {LT, "Caf\xE9"},
      {ST, "Caf\xE9"}, {UT, "Caf\xE9"}, {UC, "Caf\xE9"},
  };
  for (const RepertoireCase& c : cases) {
    // Set again on every pass because the previous pass left it off.
    setBool(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET, true);
    EXPECT_EQ(check(object, c.vr, c.value), kOk) << "VR " << c.vr;
    setBool(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET, false);
    EXPECT_EQ(check(object, c.vr, c.value), kChars) << "VR " << c.vr;
  }
  // Under ISO_IR 100 the byte is a letter.
  MsgObj* latin = newObject();
  // Set on a second object. The tolerate setting is still off from the last loop pass, so these
  // passes show that ISO_IR 100 accepts 0xE9 on its own.
  setCharacterSets(latin, {"ISO_IR 100"});
  for (const RepertoireCase& c : cases) {
    EXPECT_EQ(check(latin, c.vr, c.value), kOk) << "VR " << c.vr;
  }
  // Without an object the default repertoire applies.
  TagObj* node = newNode(0x00100010, LO);
  const qv::test::ExactBytes bytes("Caf\xE9");
  // The tolerate setting is still off here, so the null object's default repertoire refuses 0xE9.
  EXPECT_EQ(QVI_ValidateValue(nullptr, node, bytes.data(), bytes.size()), kChars);
}

// QVI_CheckCharacterCount passes a count equal to the limit and refuses one above it.
// QVI_CheckDefaultRepertoire accepts 0xA0 under 0x1 while tolerance is on. With tolerance off,
// 0xA0 under 0x1 and 0xFF under 0x10001 are refused, but 0xFF under 0x800 still passes, so the
// first argument alone can let a byte through.
TEST_F(ValueChecks, Helpers) {
  EXPECT_EQ(QVI_CheckCharacterCount(64, 64, 0x00100010), kOk);
  EXPECT_EQ(QVI_CheckCharacterCount(65, 64, 0x00100010), kLength);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x1, 0x00100010, 0x9F), kOk);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x2, 0x00100010, 0xE9), kOk);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x1, 0x00100010, 0xA0), kOk);
  setBool(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET, false);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x1, 0x00100010, 0xA0), kChars);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x10001, 0x00100010, 0xFF), kChars);
  EXPECT_EQ(QVI_CheckDefaultRepertoire(0x800, 0x00100010, 0xFF), kOk);
}

// A Specific Character Set that cannot be read fails every check that walks
// the characters of a value, with the reading's status.
TEST_F(ValueChecks, UnreadableCharacterSetsFailTheWalkingChecks) {
  MsgObj* object = newObject();
  // A 17-character name that the checks can't read as a Specific Character Set.
  setCharacterSets(object, {repeat('X', 17)});
  for (int vr : {LO, LT, PN, SH, ST, UC, UT}) {
    EXPECT_EQ(check(object, vr, "abc"), QV_VALUE_TOO_LARGE) << "VR " << vr;
  }
  // These VRs must not return the reading's status, which shows that their checks never consult
  // the character set.
  for (int vr : {AE, CS, DA, DS, IS, TM, UI}) {
    EXPECT_NE(check(object, vr, "1"), QV_VALUE_TOO_LARGE) << "VR " << vr;
  }
  // An item inherits the failure.
  MsgObj* item = newObject(kItemObject);
  // Links the item to the object through parentId, so the item's check reads the parent's
  // unreadable set and fails the same way.
  item->parentId = static_cast<int>(object->id);
  EXPECT_EQ(check(item, PN, "abc"), QV_VALUE_TOO_LARGE);
}

// The lines a check logs name the attribute, the character and the counts.
TEST_F(ValueChecks, LogLines) {
  // Log capture starts before any check so that every line is recorded. The dictionary is loaded
  // so that 0x00100010 is named Patient's Name in the warning.
  captureLog();
  ASSERT_EQ(QVI_SetStringParameter(config_, DICTIONARY_FILE, QV_TEST_DATA_DIR "/qvbase3.dct"), 1);
  ASSERT_EQ(QVI_LoadDictionary(), QV_NORMAL_COMPLETION);
  MsgObj* object = newObject();

  // 64 x's plus one space make 65 characters: the trailing space counts toward LO's limit.
  EXPECT_EQ(check(object, LO, repeat('x', 64) + " "), kLength);
  EXPECT_TRUE(logged("W", "Attribute Patient's Name (0010,0010): value exceeds 64 characters"))
      << allLogged();
  EXPECT_EQ(check(object, SH, repeat('x', 17), 0x7FE10010), kLength);
  // The tag has no name in the loaded dictionary, so an empty name sits between "Attribute" and
  // the tag, leaving two spaces.
  EXPECT_TRUE(logged("W", "Attribute  (7FE1,0010): value exceeds 16 characters")) << allLogged();

  EXPECT_EQ(check(object, PN, "a^b^c^d^e^f"), kBad);
  // "a^b^c^d^e^f" holds five '^' and "a=b=c=d" three '=', which are the counts the messages
  // report.
  EXPECT_TRUE(logged("E", "Too many component separators '^' (5) in PN value")) << allLogged();
  EXPECT_EQ(check(object, PN, "a=b=c=d"), kBad);
  EXPECT_TRUE(logged("E", "Too many component group separators '=' (3) in PN value"))
      << allLogged();

  // Cleared so that the next assertion finds the warning from this check alone. The second clear
  // leaves only the lines of the ISO_IR 100 check, which must log none.
  qv::test::loggedLines().clear();
  EXPECT_EQ(check(object, LO, "Caf\xE9"), kOk);
  EXPECT_TRUE(logged("W", "Tag (0010,0010) Character (0xE9) invalid for ISO-IR 6 character set"))
      << allLogged();
  MsgObj* latin = newObject();
  setCharacterSets(latin, {"ISO_IR 100"});
  qv::test::loggedLines().clear();
  EXPECT_EQ(check(latin, LO, "Caf\xE9"), kOk);
  EXPECT_TRUE(qv::test::loggedLines().empty()) << allLogged();
}

}  // namespace

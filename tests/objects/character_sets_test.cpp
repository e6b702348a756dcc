// Specific Character Set: the bits of the defined terms, the walk from an
// item to the objects that enclose it, stepping over escape sequences and
// multi-byte characters, and the Patient Names of pydicom's character set
// test files checked under their own sets.
#include <cstring>
#include <string>
#include <vector>

#include "data/charset_patient_names.h"
#include "objects/character_sets.h"
#include "objects/value_checks.h"
#include "value_test_support.h"

namespace {

using namespace std::string_literals;
using qv::core::BoolSetting;
using Terms = std::vector<std::string>;

constexpr uint32_t kPatientName = 0x00100010;

class CharacterSets : public qv::test::ValueFixture {
 protected:
  struct Bits {
    int status;
    uint32_t sets;
    uint32_t first;
  };
  Bits bitsOf(MsgObj* object) {
    Bits bits{0, 0, 0xDEAD};
    bits.status = QVI_GetCharacterSets(object, &bits.sets, &bits.first);
    return bits;
  }
  MsgObj* objectWith(const Terms& terms) {
    MsgObj* object = newObject();
    setCharacterSets(object, terms);
    return object;
  }
  int checkName(MsgObj* object, std::string_view name, int vr = PN) {
    TagObj* node = newNode(kPatientName, vr);
    const qv::test::ExactBytes bytes(name);
    return QVI_ValidateValue(object, node, bytes.data(), bytes.size());
  }
};

struct TermCase {
  Terms terms;
  uint32_t sets;
  uint32_t first;
};

TEST_F(CharacterSets, DefinedTermsGiveTheirBits) {
  const TermCase cases[] = {
      {{"ISO_IR 100"}, 0x2, 0x2},
      {{"ISO_IR 101"}, 0x4, 0x4},
      {{"ISO_IR 109"}, 0x8, 0x8},
      {{"ISO_IR 110"}, 0x10, 0x10},
      {{"ISO_IR 144"}, 0x20, 0x20},
      {{"ISO_IR 127"}, 0x40, 0x40},
      {{"ISO_IR 126"}, 0x80, 0x80},
      {{"ISO_IR 138"}, 0x100, 0x100},  // not "IR 13"
      {{"ISO_IR 148"}, 0x200, 0x200},
      {{"ISO_IR 166"}, 0x400, 0x400},
      {{"ISO_IR 13"}, 0x800, 0x800},
      {{"ISO_IR 6"}, 0x1, 0x1},
      {{"ISO_IR 192"}, 0x1000, 0x1000},
      {{"GB18030"}, 0x2000, 0x2000},
      {{"GBK"}, 0x200000, 0x200000},
      // Unknown terms (equal-only terms padded are unknown) are read as the
      // default repertoire.
      {{"GBK "}, 0x1, 0x1},
      {{"UNKNOWN"}, 0x1, 0x1},
      {{"UNKNOWN", "ISO 2022 IR 87"}, 0x30001, 0x1},
      {{""}, 0x1, 0x1},
      {{"ISO 2022 IR 13"}, 0x10800, 0x800},
      {{"", "ISO 2022 IR 87"}, 0x30001, 0x1},
      {{"ISO 2022 IR 6", "ISO 2022 IR 87"}, 0x30001, 0x1},
      {{"ISO 2022 IR 13", "ISO 2022 IR 87"}, 0x30800, 0x800},
      {{"", "ISO 2022 IR 159"}, 0x50001, 0x1},
      {{"", "ISO 2022 IR 87", "ISO 2022 IR 159"}, 0x70001, 0x1},
      {{"", "ISO 2022 IR 149"}, 0x90001, 0x1},
      {{"", "ISO 2022 IR 58"}, 0x110001, 0x1},
      {{"ISO 2022 IR 100", "ISO 2022 IR 126"}, 0x10082, 0x2},
      // A later empty term ends the list.
      {{"ISO_IR 100", "", "ISO 2022 IR 87"}, 0x2, 0x2},
      // UTF-8, GB18030 and GBK replace what came before them.
      {{"ISO_IR 100", "ISO_IR 192"}, 0x1000, 0x2},
      {{"", "GB18030"}, 0x2000, 0x1},
      {{"ISO 2022 IR 6", "GBK"}, 0x200000, 0x1},
  };
  for (const TermCase& c : cases) {
    MsgObj* object = objectWith(c.terms);
    const Bits bits = bitsOf(object);
    std::string text;
    for (const std::string& t : c.terms) text += "[" + t + "]";
    EXPECT_EQ(bits.status, QV_NORMAL_COMPLETION) << text;
    EXPECT_EQ(bits.sets, c.sets) << text;
    EXPECT_EQ(bits.first, c.first) << text;
  }
}

TEST_F(CharacterSets, ValuesFillTheSlots) {
  MsgObj* object = objectWith({"ISO 2022 IR 100", "", "ISO 2022 IR 159"});
  char slots[2][17];
  std::memset(slots, 'X', sizeof slots);
  ASSERT_EQ(QVI_GetSpecificCharSetValue(object, slots, 2), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(slots[0], "ISO 2022 IR 100");
  EXPECT_STREQ(slots[1], "");
  // Sixteen bytes fit a slot; seventeen are refused.
  MsgObj* longest = objectWith({std::string(16, 'A')});
  ASSERT_EQ(QVI_GetSpecificCharSetValue(longest, slots, 1), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::string(slots[0]), std::string(16, 'A'));
  MsgObj* tooLong = objectWith({"ISO_IR 100", std::string(17, 'A')});
  EXPECT_EQ(QVI_GetSpecificCharSetValue(tooLong, slots, 2), QV_VALUE_TOO_LARGE);
  EXPECT_EQ(bitsOf(tooLong).status, QV_VALUE_TOO_LARGE);
  // The seventeenth byte is not needed when only the first value is read.
  EXPECT_EQ(QVI_GetSpecificCharSetValue(tooLong, slots, 1), QV_NORMAL_COMPLETION);
  // No object: empty slots.
  std::memset(slots, 'X', sizeof slots);
  EXPECT_EQ(QVI_GetSpecificCharSetValue(nullptr, slots, 2), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(slots[0], "");
  EXPECT_STREQ(slots[1], "");
}

TEST_F(CharacterSets, ItemsInheritFromTheObjectsThatEncloseThem) {
  MsgObj* message = objectWith({"ISO_IR 100"});
  MsgObj* item = newObject(kItemObject);
  item->parentId = static_cast<int>(message->id);
  MsgObj* nested = newObject(kItemObject);
  nested->parentId = static_cast<int>(item->id);
  EXPECT_EQ(bitsOf(item).sets, 0x2u);
  EXPECT_EQ(bitsOf(nested).sets, 0x2u);

  // An item's own attribute decides, even without a value or with a NULL one.
  MsgObj* withoutValue = newObject(kItemObject);
  withoutValue->parentId = static_cast<int>(message->id);
  addAttribute(withoutValue, 0x00080005, CS);
  EXPECT_EQ(bitsOf(withoutValue).sets, 0x1u);
  MsgObj* withNull = newObject(kItemObject);
  withNull->parentId = static_cast<int>(message->id);
  setCharacterSets(withNull, {""});
  EXPECT_EQ(bitsOf(withNull).sets, 0x1u);
  MsgObj* own = newObject(kItemObject);
  own->parentId = static_cast<int>(message->id);
  setCharacterSets(own, {"ISO_IR 192"});
  EXPECT_EQ(bitsOf(own).sets, 0x1000u);

  // Latin-1 text in the nested item passes under the inherited set.
  setBool(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET, false);
  EXPECT_EQ(checkName(nested, "J\xE9r\xF4me"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(checkName(withNull, "J\xE9r\xF4me"), QV_INVALID_CHARS_IN_VALUE);
}

// Items that enclose each other (a corrupt or hostile object graph) end the
// walk: the set is the default repertoire and nothing hangs.
TEST_F(CharacterSets, ParentWalkIsBounded) {
  MsgObj* first = newObject(kItemObject);
  MsgObj* second = newObject(kItemObject);
  first->parentId = static_cast<int>(second->id);
  second->parentId = static_cast<int>(first->id);
  EXPECT_EQ(bitsOf(first).sets, 0x1u);
  MsgObj* self = newObject(kItemObject);
  self->parentId = static_cast<int>(self->id);
  EXPECT_EQ(bitsOf(self).sets, 0x1u);

  // A chain within the bound still finds the set at its top.
  MsgObj* top = objectWith({"ISO_IR 144"});
  MsgObj* below = top;
  for (int depth = 1; depth < qv::dictionary::kMaxEnclosingObjects; ++depth) {
    MsgObj* item = newObject(kItemObject);
    item->parentId = static_cast<int>(below->id);
    below = item;
  }
  EXPECT_EQ(bitsOf(below).sets, 0x20u);
  MsgObj* deeper = newObject(kItemObject);
  deeper->parentId = static_cast<int>(below->id);
  EXPECT_EQ(bitsOf(deeper).sets, 0x1u);
}

TEST_F(CharacterSets, ValuesOutsideMemoryCannotBeRead) {
  MsgObj* object = newObject();
  TagObj* node = setCharacterSets(object, {"ISO_IR 100"});
  node->storage = kStoredInTempFile;
  EXPECT_EQ(bitsOf(object).status, QV_SYSTEM_ERROR);
  node->storage = kStoredInMemory;
  node->vr = US;
  EXPECT_EQ(bitsOf(object).status, QV_INCOMPATIBLE_VR);
  // A count that promises more chunks than there are.
  node->vr = CS;
  node->count = 2;
  EXPECT_EQ(bitsOf(object).status, QV_NO_MORE_VALUES);
}

// ---------------------------------------------------------------------------
// Stepping over a value.

struct WalkResult {
  bool invalid = false;
  int characters = 0;  // counted by QVI_NextCharacter
  int singles = 0;     // single bytes handed back to the caller
  uint32_t current = 0;
};

WalkResult walk(uint32_t sets, uint32_t first, std::string_view value) {
  const qv::test::ExactBytes bytes(value);
  WalkResult result;
  result.current = first;
  uint32_t position = 0;
  while (position < bytes.size()) {
    int state = -1;
    QVI_NextCharacter(sets, bytes.data(), &state, &position, bytes.size() - position,
                      &result.characters, &result.current);
    if (state == qv::dictionary::kInvalidBytes) {
      result.invalid = true;
      break;
    }
    EXPECT_LT(position, bytes.size());
    if (state == qv::dictionary::kSingleByteCharacter) ++result.singles;
    ++position;
  }
  return result;
}

struct StepCase {
  const char* name;
  uint32_t sets;
  uint32_t first;
  std::string value;
  bool invalid;
  int characters;
  int singles;
  uint32_t current;
};

TEST_F(CharacterSets, SteppingOverCharacters) {
  const StepCase cases[] = {
      // ISO 2022 Japanese: kanji runs after ESC $ B, back with ESC ( B.
      {"kanji", 0x30001, 0x1, "\x1B$B0!\x1B(B", false, 1, 0, 0x1},
      {"kanji then text", 0x30001, 0x1, "A\x1B$B0!0!\x1B(BB", false, 2, 2, 0x1},
      {"kanji out of range", 0x30001, 0x1, "\x1B$B\x7F\x7F", true, 0, 0, 0},
      {"kanji cut", 0x30001, 0x1, "\x1B$B0", true, 0, 0, 0},
      {"kanji run ends at NUL", 0x30001, 0x1, "\x1B$B0!\0"s, false, 1, 1, 0x20000},
      {"kanji without its term", 0x50001, 0x1, "\x1B$B0!", true, 0, 0, 0},
      {"supplementary kanji", 0x50001, 0x1, "\x1B$(D\x22\x20", false, 1, 0, 0x40000},
      {"supplementary out of range", 0x50001, 0x1, "\x1B$(D\x22\x1F", true, 0, 0, 0},
      {"katakana", 0x30800, 0x800, "\xD4\xCF\x1B$B0!\x1B(J\xB3", false, 1, 3, 0x800},
      {"katakana without its term", 0x30001, 0x1, "\x1B(JA", true, 0, 0, 0},
      {"ISO-IR 6 without a single-byte set", 0x30000, 0x0, "\x1B(BA", false, 0, 1, 0x1},
      // ISO 2022 Korean, with and without its escape sequence.
      {"hangul", 0x90001, 0x1, "Hong=\x1B$)C\xFB\xF3^\xD1\xCE", false, 2, 6, 0x80000},
      {"hangul second byte", 0x90001, 0x1, "\x1B$)C\xFB\x41", true, 0, 0, 0},
      {"hangul cut", 0x90001, 0x1, "\x1B$)C\xFB", true, 0, 0, 0},
      {"hangul without escape", 0x90001, 0x1, "\xB1\xE8\xC8\xF1", false, 2, 0, 0x1},
      {"hangul without escape cut", 0x90001, 0x1, "\xB1\xE8\xC8", true, 0, 0, 0},
      // A run that began without an escape sequence stops before an ESC,
      // which is then read as an escape sequence.
      {"hangul then ESC", 0x90001, 0x1, "\xB1\xE8\x1B(BA", false, 1, 1, 0x1},
      {"hangul without its term", 0x30001, 0x1, "\x1B$)C\xB1\xE8", true, 0, 0, 0},
      // ISO 2022 simplified Chinese.
      {"hanzi", 0x110001, 0x1, "\x1B$)A\xB0\xA1", false, 1, 0, 0x100000},
      {"hanzi without escape", 0x110001, 0x1, "\xB0\xA1\x41", false, 1, 1, 0x1},
      {"hanzi first byte", 0x110001, 0x1, "\xAA\xA1", true, 0, 0, 0},
      {"hanzi second byte", 0x110001, 0x1, "\xB0\x41", true, 0, 0, 0},
      {"hanzi cut", 0x110001, 0x1, "\xB0", true, 0, 0, 0},
      // Single-byte sets designated to G1.
      {"latin-1", 0x10082, 0x2, "\x1B-F\xC4\x1B-A\xE9", false, 0, 2, 0x2},
      {"undeclared latin-4", 0x10003, 0x1, "\x1B-D", true, 0, 0, 0},
      {"unexpected ESC -", 0x10003, 0x1, "\x1B-Z", true, 0, 0, 0},
      {"unknown escape", 0x10003, 0x1, "\x1B%G", true, 0, 0, 0},
      {"ESC without code extension", 0x2, 0x2, "A\x1B-A", true, 0, 0, 0},
      {"ESC at the end", 0x30001, 0x1, "A\x1B", true, 0, 0, 0},
      {"ESC and one byte", 0x30001, 0x1, "\x1B(", true, 0, 0, 0},
      {"three-byte escape cut", 0x90001, 0x1, "\x1B$)", true, 0, 0, 0},
      // GB18030 and GBK.
      {"GB18030 two bytes", 0x2000, 0x2000,
       "\xCD\xF5"
       "A",
       false, 1, 1, 0x2000},
      {"GB18030 four bytes", 0x2000, 0x2000, "\x81\x30\x81\x30", false, 1, 0, 0x2000},
      {"GB18030 four bytes cut", 0x2000, 0x2000, "\x81\x30\x81", true, 0, 0, 0},
      {"GB18030 lead at the end", 0x2000, 0x2000, "A\xCD", true, 0, 0, 0},
      {"GB18030 single bytes", 0x2000, 0x2000, "\x80\xFF", false, 0, 2, 0x2000},
      {"GBK", 0x200000, 0x200000, "\xCD\xF5\x81\x40", false, 2, 0, 0x200000},
      {"GBK second byte", 0x200000, 0x200000, "\x81\x3F", true, 0, 0, 0},
      {"GBK first byte", 0x200000, 0x200000, "\xFF\x41", true, 0, 0, 0},
      {"GBK lead at the end", 0x200000, 0x200000, "\xCD", true, 0, 0, 0},
      // UTF-8: the lead byte gives the length; continuation bytes are not judged.
      {"UTF-8 three-byte characters", 0x1000, 0x1000, "\xE4\xB8\xAD\xE6\x96\x87", false, 2, 0,
       0x1000},
      {"UTF-8 mixed", 0x1000, 0x1000, "a\xC3\xA9\xF0\x9F\x98\x80z", false, 2, 2, 0x1000},
      {"UTF-8 overlong control", 0x1000, 0x1000, "\xC0\x80", false, 1, 0, 0x1000},
      {"UTF-8 five bytes", 0x1000, 0x1000, "\xF8\x88\x80\x80\x80", false, 1, 0, 0x1000},
      {"UTF-8 six bytes", 0x1000, 0x1000, "\xFC\x84\x80\x80\x80\x80", false, 1, 0, 0x1000},
      {"UTF-8 cut", 0x1000, 0x1000, "a\xE4\xB8", true, 0, 0, 0},
      {"UTF-8 lead at the end", 0x1000, 0x1000, "a\xC3", true, 0, 0, 0},
      {"UTF-8 stray bytes", 0x1000, 0x1000, "\x80\xFF", false, 0, 2, 0x1000},
      // Other sets hand every byte back.
      {"latin-1 bytes", 0x2, 0x2, "\xC4\xE9", false, 0, 2, 0x2},
  };
  for (const StepCase& c : cases) {
    const WalkResult result = walk(c.sets, c.first, c.value);
    EXPECT_EQ(result.invalid, c.invalid) << c.name;
    if (c.invalid || result.invalid) continue;
    EXPECT_EQ(result.characters, c.characters) << c.name;
    EXPECT_EQ(result.singles, c.singles) << c.name;
    EXPECT_EQ(result.current, c.current) << c.name;
  }
}

TEST_F(CharacterSets, PositionAfterAStep) {
  const unsigned char value[] = {0x1B, '(', 'B', 'A'};
  uint32_t position = 0;
  int count = 0;
  uint32_t current = 0x20000;
  int state = -1;
  QVI_NextCharacter(0x30001, value, &state, &position, sizeof value, &count, &current);
  EXPECT_EQ(state, qv::dictionary::kCharacterConsumed);
  EXPECT_EQ(position, 2u);  // the escape sequence's last byte
  EXPECT_EQ(current, 0x1u);
  EXPECT_EQ(count, 0);
  position = 3;
  QVI_NextCharacter(0x30001, value, &state, &position, 1, &count, &current);
  EXPECT_EQ(state, qv::dictionary::kSingleByteCharacter);
  EXPECT_EQ(position, 3u);
  // Nothing to examine.
  QVI_NextCharacter(0x30001, value, &state, &position, 0, &count, &current);
  EXPECT_EQ(state, qv::dictionary::kInvalidBytes);
}

// Limits in characters count a multi-byte character once and an escape
// sequence not at all.
TEST_F(CharacterSets, CharacterLimitsCountCharacters) {
  MsgObj* utf8 = objectWith({"ISO_IR 192"});
  std::string chinese;
  for (int i = 0; i < 64; ++i) chinese += "\xE4\xB8\xAD";
  EXPECT_EQ(checkName(utf8, chinese, LO), QV_NORMAL_COMPLETION);
  EXPECT_EQ(checkName(utf8, chinese + "\xE4\xB8\xAD", LO), QV_INVALID_LENGTH_FOR_VR);

  MsgObj* japanese = objectWith({"", "ISO 2022 IR 87"});
  std::string kanji = "\x1B$B";
  for (int i = 0; i < 16; ++i) kanji += "0!";
  EXPECT_EQ(checkName(japanese, kanji + "\x1B(B", SH), QV_NORMAL_COMPLETION);
  EXPECT_EQ(checkName(japanese, kanji + "0!\x1B(B", SH), QV_INVALID_LENGTH_FOR_VR);

  // A PN component group counts its characters the same way.
  std::string group = "A=";
  for (int i = 0; i < 63; ++i) group += "\xE4\xB8\xAD";
  EXPECT_EQ(checkName(utf8, group), QV_NORMAL_COMPLETION);
  EXPECT_EQ(checkName(utf8, group + "\xE4\xB8\xAD"), QV_INVALID_LENGTH_FOR_VR);
}

TEST_F(CharacterSets, LogLines) {
  captureLog();
  walk(0x30001, 0x1, "\x1B$B\x7F\x7F");
  EXPECT_TRUE(logged("E", "IR 87 character out of range 7f, 7f")) << allLogged();
  walk(0x10003, 0x1, "\x1B-D");
  EXPECT_TRUE(logged("E", "Unexpected ISO IR 110 escape sequence found: ESC 2d 44")) << allLogged();
  walk(0x2, 0x2, "A\x1B-A");
  EXPECT_TRUE(logged("E",
                     "Specific Character Set doesn't contain code extension but ESC "
                     "character found"))
      << allLogged();
  walk(0x30000, 0x0, "\x1B(B");
  EXPECT_TRUE(logged("W", "Unexpected ISO IR 6 escape sequence found: ESC 28 42")) << allLogged();
  walk(0x1000, 0x1000, "\xC1\x81");
  EXPECT_TRUE(logged("W", "Unexpected UTF-8 2-byte control code found: c1")) << allLogged();

  MsgObj* object = objectWith({"ISO_IR 100", std::string(17, 'A')});
  bitsOf(object);
  EXPECT_TRUE(logged("E", "Msg ID (" + std::to_string(object->id) +
                              "): QVI_GetSpecificCharSetValue failed. Error 4094 (" +
                              QV_Error_Message(QV_VALUE_TOO_LARGE) + ")"))
      << allLogged();
}

// ---------------------------------------------------------------------------
// Real data: the Patient Names of pydicom's character set test files.

Terms termsOf(const CharsetFileName& file) {
  return Terms(file.terms, file.terms + file.termCount);
}

// Bytes that the file's own set cannot hold, appended to its name.
std::string foreignBytes(const CharsetFileName& file) {
  const Terms terms = termsOf(file);
  if (terms[0] == "ISO_IR 192") return "\xE4\xB8";  // a character cut short
  if (terms[0] == "GB18030") return "\xCD";         // a lead byte without its pair
  for (const std::string& t : terms) {
    if (t == "ISO 2022 IR 149") return "\x1B$B0!";        // Japanese in a Korean name
    if (t == "ISO 2022 IR 87") return "\x1B$)C\xB1\xE8";  // Korean in a Japanese name
  }
  return "\x1B$B0!";  // an escape sequence without code extensions
}

TEST_F(CharacterSets, PatientNamesOfRealFilesPassUnderTheirSets) {
  setBool(BoolSetting::TOLERATE_INVALID_IN_DEFAULT_CHARSET, false);
  ASSERT_EQ(std::size(kCharsetFileNames), 13u);
  for (const CharsetFileName& file : kCharsetFileNames) {
    MsgObj* object = objectWith(termsOf(file));
    EXPECT_EQ(checkName(object, file.patientName), QV_NORMAL_COMPLETION) << file.file;
    // The same walk serves LO, where '^' and '=' are plain characters.
    EXPECT_EQ(checkName(object, file.patientName, LO), QV_NORMAL_COMPLETION) << file.file;

    const std::string name(file.patientName);
    EXPECT_EQ(checkName(object, name + foreignBytes(file)), QV_INVALID_CHARS_IN_VALUE) << file.file;
    EXPECT_EQ(checkName(object, name + "\x85"), QV_INVALID_CHARS_IN_VALUE) << file.file;

    // Under the default repertoire every name is refused: each has bytes
    // above 0x9F or switches sets with escape sequences.
    MsgObj* plain = newObject();
    EXPECT_EQ(checkName(plain, file.patientName), QV_INVALID_CHARS_IN_VALUE) << file.file;
  }
}

}  // namespace

// Splitting delimited texts and setting lists into QVI_Malloc string arrays.
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/platform.h"
#include "support/state_fixture.h"

namespace {

class PlatformSplit : public qv::test::StateFixture {
 protected:
  // The strings of an array up to its NULL, and the number of slots in its
  // block (which must all be NULL after the strings); frees the array.
  static std::vector<std::string> take(char** array, std::size_t* slots = nullptr) {
    std::vector<std::string> result;
    if (array == nullptr) return result;
    const std::size_t count = QVI_BlockSize(array) / sizeof(char*);
    std::size_t i = 0;
    for (; i < count && array[i] != nullptr; ++i) result.emplace_back(array[i]);
    for (; i < count; ++i) EXPECT_EQ(array[i], nullptr) << "slot " << i;
    if (slots != nullptr) *slots = count;
    QVI_FreeStringArray(array);
    return result;
  }
};

using Names = std::vector<std::string>;

struct SplitCase {
  const char* text;
  const char* delimiters;
  Names expected;
  std::size_t slots;  // pieces counted + 1
};

TEST_F(PlatformSplit, SplitStringTrimsEachPiece) {
  const SplitCase cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}, 4},
      {",abc", ",", {"abc"}, 3},  // begins with its delimiter
      {"abc,", ",", {"abc"}, 2},
      {"  one , two  ;three", ",;", {"one", "two", "three"}, 4},
      {"a,,b", ",", {"a", "b"}, 4},
      {",,,", ",", {}, 4},
      {"single", ",", {"single"}, 2},
      {"a, ,b", ",", {"a", "", "b"}, 4},  // a piece of blanks gives an empty string
  };
  for (const SplitCase& c : cases) {
    std::string text = c.text;
    std::size_t slots = 0;
    char** array = QVI_SplitString(text.data(), c.delimiters);
    ASSERT_NE(array, nullptr) << c.text;
    EXPECT_EQ(take(array, &slots), c.expected) << c.text;
    EXPECT_EQ(slots, c.slots) << c.text;
  }
  EXPECT_EQ(QVI_SplitString(nullptr, ","), nullptr);
  char empty[] = "";
  EXPECT_EQ(QVI_SplitString(empty, ","), nullptr);
}

TEST_F(PlatformSplit, SplitStringChangesItsText) {
  char text[] = "x;y";
  QVI_FreeStringArray(QVI_SplitString(text, ";"));
  EXPECT_EQ(std::memcmp(text, "x\0y", 4), 0);
}

struct NameListCase {
  const char* text;
  Names expected;
};

TEST_F(PlatformSplit, SplitNameListReadsSettingLists) {
  const NameListCase cases[] = {
      {"   CS, DS ;IS # trailing remark", {"CS", "DS", "IS"}},
      {"lib1.so/lib2.so\\lib3.so", {"lib1.so", "lib2.so", "lib3.so"}},
      {"\tUI,\r\nPN\x01", {"UI", "PN"}},
      {"AE", {"AE"}},
      {"a#b,c", {"a"}},
  };
  for (const NameListCase& c : cases) {
    const std::string before = c.text;
    EXPECT_EQ(take(QVI_SplitNameList(c.text)), c.expected) << c.text;
    EXPECT_EQ(before, c.text);  // the caller's text is left alone
  }
  for (const char* nothing : {"   # only a remark", "", "  \t  ", "#", "\x01\x02"}) {
    EXPECT_EQ(QVI_SplitNameList(nothing), nullptr) << testing::PrintToString(nothing);
  }
  EXPECT_EQ(QVI_SplitNameList(nullptr), nullptr);
  // The working copy and everything handed out are returned to the pools.
  uint64_t allocated = 0, inUse = 0, trueInUse = 0;
  QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
  const uint64_t before = trueInUse;
  for (int i = 0; i < 50; ++i) QVI_FreeStringArray(QVI_SplitNameList("  CS, DS ;IS # x"));
  QVI_MemoryStatistics(&allocated, &inUse, &trueInUse);
  EXPECT_EQ(trueInUse, before);
  QVI_FreeStringArray(nullptr);
}

}  // namespace

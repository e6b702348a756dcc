// The table of named conditions: lookups by name, and the bindings the
// template loader makes from the names of the shipped message information,
// also when templates are loaded from many threads at once and after a
// library reset.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dictionary/templates.h"
#include "objects/records.h"
#include "qv3msg.h"
#include "validation/condition_table.h"
#include "validation/validation.h"
#include "validation_fixture.h"

namespace {

const ValidateFunctionEntry* entryNamed(const std::string& name) {
  for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
    if (name == ValidateFunctionTable[i].name) return &ValidateFunctionTable[i];
  }
  return nullptr;
}

struct LookupRow {
  const char* name;
  ValidateFunction function;
  int flag;              // expected flag (kUntouched: left as it was)
  const char* argument;  // expected argument text (kUntouchedText: left as it was)
};
constexpr int kUntouched = 77;
const char kUntouchedText[] = "caller's";

TEST(ConditionTable, LookupsByName) {
  const LookupRow rows[] = {
      {"A00080060_IS_MG", QVI_CondValueIs, 1, "00080060;MG"},
      {"a00080060_is_mg", QVI_DefaultCondition, kUntouched, kUntouchedText},
      {"A00080060_IS_MG ", QVI_DefaultCondition, kUntouched, kUntouchedText},
      {"", QVI_DefaultCondition, kUntouched, kUntouchedText},
      {"NoSuchConditionAnywhere", QVI_DefaultCondition, kUntouched, kUntouchedText},
      {"MULTIFRAME_IMAGE", QVI_DefaultCondition, 0, nullptr},
      {"LOSSY_COMPRESSION_PERFORMED", QVI_DefaultCondition, 1, nullptr},
      {"A00741032_IS_BEFORE_BEAM_OR_AFTER_BEAM", QVI_CondValueIsOneOf, 0,
       "00741032;BEFORE_BEAM;AFTER_BEAM"},
      {"A00080008_VAL3_IS_WHOLE_BODY", QVI_CondImageTypeValue3Is, 0, "WHOLE BODY"},
      {"A00720304_IS_CINE", QVI_CondValueIs, 0, "00720304;CINE"},
      {"A00181508_IS_DYNAMIC", QVI_CondValueIs, 0, "00181500;DYNAMIC"},
      {"A00287019_IS_USER_DEFINED_MBPO", QVI_CondValueIs, 0, "00287019;USER_DEFINED"},
      {"OVERLAY_DATA_IN_GROUP", QVI_CondOwnValuePresent, 0, nullptr},
  };
  for (const LookupRow& row : rows) {
    SCOPED_TRACE(row.name);
    ValidateFunction function = nullptr;
    int flag = kUntouched;
    int64_t argument = reinterpret_cast<intptr_t>(kUntouchedText);
    EXPECT_EQ(QVI_FindValidateFunction(&function, &flag, &argument, row.name), 1);
    EXPECT_EQ(function, row.function);
    EXPECT_EQ(flag, row.flag);
    const char* text = QVI_ConditionArgument(argument);
    if (row.argument == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, row.argument);
    }
  }
}

// The entries of the list come first, in its families; the entries made
// from the standard's tables follow.
TEST(ConditionTable, HoldsEveryNameOnceWithTheFamilySizesOfTheList) {
  EXPECT_EQ(kListedValidateFunctionCount, 668u);
  EXPECT_GT(kValidateFunctionCount, kListedValidateFunctionCount);
  std::set<std::string> names;
  std::map<ValidateFunction, int> perFunction;
  int presentOtherwise = 0;
  for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
    const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_TRUE(entry.flag == 0 || entry.flag == 1) << entry.name;
    // Every argument of a generic entry fits the conditions' work buffer (a
    // combination reads its own, of any length).
    if (entry.argument != nullptr && entry.function != QVI_CondCombination) {
      EXPECT_LT(std::strlen(entry.argument), 256u) << entry.name;
    }
    if (i >= kListedValidateFunctionCount) continue;
    ++perFunction[entry.function];
    presentOtherwise += entry.flag;
  }
  EXPECT_EQ(presentOtherwise, 131);
  EXPECT_EQ(perFunction[QVI_CondValueIs], 150);
  EXPECT_EQ(perFunction[QVI_CondHasValue], 82);
  EXPECT_EQ(perFunction[QVI_CondNotPresent], 70);
  EXPECT_EQ(perFunction[QVI_CondSelectorVRIs], 31);
  EXPECT_EQ(perFunction[QVI_CondOwnValuePresent], 3);
}

// The condition name of an attribute line of info.pfl, "" when it has none:
// GGGG,EEEE@VR@TYPE@..., where a conditional type reads 1C(NAME) or 2C(NAME).
std::string conditionOfAttributeLine(const std::string& line) {
  const std::size_t first = line.find('@');
  const std::size_t typeStart = first == std::string::npos ? 0 : line.find('@', first + 1) + 1;
  if (typeStart == 0 || line.compare(typeStart + 1, 2, "C(") != 0) return "";
  const std::size_t open = typeStart + 3;
  return line.substr(open, line.find(')', open) - open);
}

// Every condition name the shipped message information uses, from every
// section, and the names of the list the table is generated from.
std::set<std::string> conditionNamesOfShippedData() {
  std::ifstream in(QV_TEST_SOURCE_DIR "/../qv3msg/info.pfl");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::string condition = conditionOfAttributeLine(line);
    if (!condition.empty()) names.insert(std::move(condition));
  }
  return names;
}

std::set<std::string> namesOfGeneratorList() {
  std::ifstream in(QV_TEST_SOURCE_DIR "/../tools/gen_msginfo_conditions.py");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // Entries read    ('NAME', 'Check', 'argument', flag),
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "('") != 0) continue;
    names.insert(line.substr(start + 2, line.find('\'', start + 2) - start - 2));
  }
  return names;
}

// Every condition name the shipped message information gives is an entry
// of the table with a function of its own, except the conditions the
// standard's tables give only in words (or that depend on more than the
// data set): those are bound to the default condition, which cannot tell,
// so that an attribute that is there draws "Unable to check condition";
// NoCondition, where the tables give no condition at all, has the
// present-otherwise flag instead, so that an attribute that is there is
// checked for its values only.  They are few, and the generator prints
// their names and count.
TEST(ConditionTable, EveryConditionNameOfTheShippedDataResolves) {
  const std::set<std::string> used = conditionNamesOfShippedData();
  ASSERT_GT(used.size(), 800u);
  std::set<std::string> cannotTell;
  for (const std::string& name : used) {
    SCOPED_TRACE(name);
    const ValidateFunctionEntry* entry = entryNamed(name);
    ASSERT_NE(entry, nullptr) << "condition name missing from the table";
    ValidateFunction function = nullptr;
    int flag = kUntouched;
    int64_t argument = 0;
    ASSERT_EQ(QVI_FindValidateFunction(&function, &flag, &argument, name.c_str()), 1);
    EXPECT_EQ(flag, entry->flag);
    if (entry->function == nullptr) {
      EXPECT_EQ(function, QVI_DefaultCondition);
      // Only where the tables give no condition is a present attribute
      // checked for its values alone; elsewhere it draws "Unable to check
      // condition".
      EXPECT_EQ(entry->flag, name == "NoCondition" ? 1 : 0);
      cannotTell.insert(name);
    } else {
      EXPECT_EQ(function, entry->function);
      EXPECT_NE(function, QVI_DefaultCondition);
    }
  }
  EXPECT_LE(cannotTell.size(), 25u);
  EXPECT_EQ(cannotTell.count("NoCondition"), 1u);
}

// The parts a combination names are entries of the table, and its text
// reads: a combination whose text does not read cannot tell whatever the
// object holds, and one that names a missing entry would do the same.
TEST(ConditionTable, EveryCombinationNamesEntriesOfTheTable) {
  int combinations = 0;
  for (std::size_t i = 0; i < kValidateFunctionCount; ++i) {
    const ValidateFunctionEntry& entry = ValidateFunctionTable[i];
    if (entry.function != QVI_CondCombination) continue;
    ++combinations;
    SCOPED_TRACE(entry.name);
    ASSERT_NE(entry.argument, nullptr);
    const std::string text = entry.argument;
    int open = 0;
    for (std::size_t at = 0; at < text.size();) {
      const char c = text[at];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        const std::size_t end = text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", at);
        const std::string word = text.substr(at, end == std::string::npos ? end : end - at);
        if (word != "0" && word != "1" && word != "2") {
          EXPECT_NE(entryNamed(word), nullptr) << word;
        }
        at = end == std::string::npos ? text.size() : end;
        continue;
      }
      EXPECT_NE(std::string("&|!()").find(c), std::string::npos) << text;
      open += c == '(' ? 1 : c == ')' ? -1 : 0;
      EXPECT_GE(open, 0) << text;
      ++at;
    }
    EXPECT_EQ(open, 0) << text;
  }
  EXPECT_GT(combinations, 500);
}

TEST(ConditionTable, HoldsExactlyTheNamesOfTheGeneratorList) {
  const std::set<std::string> listed = namesOfGeneratorList();
  std::set<std::string> table;
  for (std::size_t i = 0; i < kListedValidateFunctionCount; ++i)
    table.insert(ValidateFunctionTable[i].name);
  EXPECT_EQ(listed.size(), kListedValidateFunctionCount);
  for (const std::string& name : listed)
    EXPECT_TRUE(table.count(name)) << "not in the table: " << name;
  for (const std::string& name : table)
    EXPECT_TRUE(listed.count(name)) << "not in the list: " << name;
}

// ---------------------------------------------------------------------------
// The names the shipped message information gives, and what templates bind.

struct Binding {
  ValidateFunction function;
  int flag;
  int64_t argument;
  bool operator==(const Binding&) const = default;
};
// (template name, command, tag) -> binding
using Bindings = std::map<std::tuple<std::string, int, uint32_t>, Binding>;

// Service and item numbers of the shipped services file.
std::map<std::string, std::string> numberedNames(const std::string& table) {
  std::ifstream in(QV_TEST_DATA_DIR "/quorra.srv");
  std::map<std::string, std::string> names;  // number -> name
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      inside = line == "[" + table + "]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inside || equals == std::string::npos || line.find("NUMBER_OF") != std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, equals);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    names[line.substr(line.find_first_not_of(' ', equals + 1))] = name;
  }
  return names;
}

// The storage requests and items of the shipped info.pfl with the binding
// each conditional attribute must get from its condition name.
Bindings expectedBindings() {
  const auto services = numberedNames("SERVICE_TABLE");
  const auto items = numberedNames("ITEM_TABLE");
  std::ifstream in(QV_TEST_SOURCE_DIR "/../qv3msg/info.pfl");
  Bindings expected;
  std::string line, name;
  int command = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      const std::string number = line.substr(2, 4);
      const std::string kind = line.substr(7, line.find(' ', 7) - 7);
      command = -1;
      if (kind == "ITEM" && items.count(number)) {
        name = items.at(number);
        command = 0;
      } else if (kind == "C_STORE_RQ" && services.count(number)) {
        name = services.at(number);
        command = 1;
      }
      continue;
    }
    const std::string condition = conditionOfAttributeLine(line);
    if (command < 0 || condition.empty()) continue;
    const uint32_t tag = static_cast<uint32_t>(std::stoul(line.substr(0, 4), nullptr, 16) << 16 |
                                               std::stoul(line.substr(5, 4), nullptr, 16));
    Binding binding{QVI_DefaultCondition, 0, 0};
    if (const ValidateFunctionEntry* entry = entryNamed(condition)) {
      binding = {entry->function != nullptr ? entry->function : QVI_DefaultCondition, entry->flag,
                 reinterpret_cast<intptr_t>(entry->argument)};
    }
    expected[{name, command, tag}] = binding;
  }
  return expected;
}

// Loads the templates of `keys` and reads the bindings of their
// conditional attributes.
Bindings loadBindings(const std::vector<std::pair<std::string, int>>& keys) {
  Bindings bound;
  for (const auto& [name, command] : keys) {
    MsgTemplate* found = nullptr;
    if (QVI_GetMessageTemplate(name.c_str(), command, &found) != QV_NORMAL_COMPLETION) continue;
    for (const TagObj* node = found->attributes; node != nullptr; node = node->next) {
      const ValTagObj* info = node->valTag;
      if (info == nullptr || (info->typeCode != 1 && info->typeCode != 3)) continue;
      bound[{name, command, node->tag}] = {
          reinterpret_cast<ValidateFunction>(info->condition->function), info->condition->flag,
          info->condition->argument};
    }
  }
  return bound;
}

class TemplateBindings : public qv::test::ShippedLibrary {};

TEST_F(TemplateBindings, EightThreadsAndAResetBindWhatTheNamesSay) {
  const Bindings expected = expectedBindings();
  std::set<std::pair<std::string, int>> keySet;
  int named = 0;
  for (const auto& [key, binding] : expected) {
    keySet.insert({std::get<0>(key), std::get<1>(key)});
    if (binding.function != QVI_DefaultCondition) ++named;
  }
  const std::vector<std::pair<std::string, int>> keys(keySet.begin(), keySet.end());
  ASSERT_GT(keys.size(), 300u);
  ASSERT_GT(named, 1000);

  auto loadFromThreads = [&keys] {
    std::vector<Bindings> perThread(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread walks the templates from its own starting point.
      threads.emplace_back([&keys, &perThread, t] {
        std::vector<std::pair<std::string, int>> mine(keys.begin() + t * keys.size() / 8,
                                                      keys.end());
        mine.insert(mine.end(), keys.begin(), keys.begin() + t * keys.size() / 8);
        perThread[t] = loadBindings(mine);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < 8; ++t) EXPECT_TRUE(perThread[t] == perThread[0]) << "thread " << t;
    return perThread[0];
  };

  const Bindings first = loadFromThreads();
  ASSERT_EQ(first.size(), expected.size());
  int mismatches = 0;
  for (const auto& [key, binding] : expected) {
    auto found = first.find(key);
    if (found == first.end() || !(found->second == binding)) {
      if (++mismatches <= 10) {
        ADD_FAILURE() << std::get<0>(key) << " " << std::hex << std::get<2>(key);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);

  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(loadFromThreads() == first);
}

}  // namespace

// Loading the binary dictionary file: valid layouts, where a file may end,
// and the damaged files that must be refused with a status.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/state.h"
#include "dictionary_fixture.h"
#include "support/log_capture.h"

namespace {

using qv::core::S;
using qv::test::DictionaryBytes;

class DictionaryFile : public qv::test::DictionaryFixture {};

// A small valid dictionary: two standard elements, then two private
// creators of group 0009 that both use element byte 10.
DictionaryBytes smallDictionary() {
  DictionaryBytes d;
  d.signature()
      .record(0x00080005, CS, 1, 255, "Specific Character Set")
      .record(0x00100010, PN, 1, 1, "Patient's Name")
      .record(0x00090010, LO, 1, 1, "First Creator Element")
      .creator("CREATOR1")
      .record(0x00090011, US, 2, 2, "Second Element Of First")
      .creator("CREATOR1")
      .record(0x00090010, SQ, 1, 1, "First Element Of Second")
      .creator("CREATOR2");
  return d;
}

const DictEntry* findEntry(uint32_t tag, const char* creator) {
  for (const DictEntry* e = S.dictionaryBuckets[tag % 850]; e != nullptr; e = e->next) {
    if (e->tag != tag) continue;
    if ((creator == nullptr) == (e->creator == nullptr) &&
        (creator == nullptr || std::strcmp(creator, e->creator) == 0)) {
      return e;
    }
  }
  return nullptr;
}

TEST_F(DictionaryFile, LoadsEveryRecordIntoItsBucket) {
  useBytes(smallDictionary().bytes());
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(entryCount(), 5u);
  const DictEntry* charset = findEntry(0x00080005, nullptr);
  ASSERT_NE(charset, nullptr);
  EXPECT_EQ(charset->vr, CS);
  EXPECT_EQ(charset->vmLow, 1);
  EXPECT_EQ(charset->vmHigh, 255);
  EXPECT_STREQ(charset->name, "Specific Character Set");
  const DictEntry* second = findEntry(0x00090010, "CREATOR2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->vr, SQ);
  EXPECT_STREQ(second->name, "First Element Of Second");
  ASSERT_NE(findEntry(0x00090010, "CREATOR1"), nullptr);
  EXPECT_EQ(S.dictionaryFirstRecord, 0);
}

// Entries are made in blocks sized by the file at 256 bytes a record, at
// least 2048 of them: a file of short standard names needs several blocks,
// and every entry of each lands in its bucket.  A second load in the same
// state replaces the first's blocks (unmapped with the first image).
TEST_F(DictionaryFile, EntriesOfSeveralBlocksAreAllFound) {
  constexpr uint32_t kRecords = 5000;
  DictionaryBytes d;
  d.signature();
  for (uint32_t i = 0; i < kRecords; ++i) d.record(0x00200000 + i, US, 1, 1, "N");
  useBytes(d.bytes());
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(QVI_LoadDictionary(), 1);
    EXPECT_EQ(entryCount(), kRecords);
    for (const uint32_t i : {0u, 2047u, 2048u, 4095u, 4096u, kRecords - 1}) {
      const DictEntry* entry = findEntry(0x00200000 + i, nullptr);
      ASSERT_NE(entry, nullptr) << i;
      EXPECT_EQ(entry->vr, US);
      EXPECT_STREQ(entry->name, "N");
    }
  }
  EXPECT_NE(S.dictionaryEntryBlocks, nullptr);
}

// A file of several MiB, as the shipped one is (read whole onto huge pages
// where the system has them, its first entries beside it), loads as a small
// one does: every entry found with its name and creator in place, a load
// again replacing the first, a last record cut inside its creator block
// dropped, and a fault at its end refusing the whole file.
TEST_F(DictionaryFile, LargeFileLoadsAsASmallOneDoes) {
  constexpr uint32_t kRecords = 6000;  // 6000 x (8 + 7 + 513) bytes: about 3 MiB
  const auto largeDictionary = [] {
    DictionaryBytes d;
    d.signature();
    for (uint32_t i = 0; i < kRecords; ++i) {
      d.record(0x00090010 + (i % 240), LO, 1, 1, "Name " + std::to_string(i % 10))
          .creator("CREATOR" + std::to_string(i / 240));
    }
    return d;
  };
  const DictionaryBytes whole = largeDictionary();
  ASSERT_GT(whole.bytes().size(), 3000000u);
  useBytes(whole.bytes());
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(QVI_LoadDictionary(), 1);
    EXPECT_EQ(entryCount(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
      const DictEntry* entry =
          findEntry(0x00090010 + (i % 240), ("CREATOR" + std::to_string(i / 240)).c_str());
      ASSERT_NE(entry, nullptr) << i;
      EXPECT_EQ(entry->vr, LO);
      EXPECT_EQ(entry->name, "Name " + std::to_string(i % 10));
    }
  }
  DictionaryBytes cut = largeDictionary();
  useBytes(cut.cut(100).bytes());
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(entryCount(), kRecords - 1);
  DictionaryBytes damaged = largeDictionary();
  damaged.record(0x00100010, PN, 1, 1, "A").record(0x00100010, PN, 1, 1, "B");
  useBytes(damaged.bytes());
  EXPECT_EQ(QVI_LoadDictionary(), QV_DICTIONARY_FILE_ERROR);
}

TEST_F(DictionaryFile, SignatureAloneIsAnEmptyDictionary) {
  useBytes(DictionaryBytes().signature().bytes());
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(entryCount(), 0u);
  EXPECT_NE(S.dictionaryBuckets, nullptr);
}

TEST_F(DictionaryFile, ReadsTheOlderLayoutWithFixedNameFields) {
  DictionaryBytes d;
  d.raw({0xF0, 0x05, 0xF0, 0x05, 0, 0, 0, 0});
  std::vector<uint8_t> bytes = d.bytes();
  bytes.resize(bytes.size() + 64, 0);  // empty name field of the signature
  const uint8_t header[] = {0x00, 0x10, 0x00, 0x10, 0x00, PN, 1, 1};
  bytes.insert(bytes.end(), std::begin(header), std::end(header));
  std::string name = "Patient's Name";
  name.resize(64, '\0');
  bytes.insert(bytes.end(), name.begin(), name.end());
  // A name that fills the whole field has no NUL.
  const uint8_t second[] = {0x00, 0x10, 0x00, 0x20, 0x00, LO, 1, 1};
  bytes.insert(bytes.end(), std::begin(second), std::end(second));
  bytes.insert(bytes.end(), 64, 'x');
  useBytes(bytes);
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  ASSERT_NE(findEntry(0x00100010, nullptr), nullptr);
  EXPECT_STREQ(findEntry(0x00100010, nullptr)->name, "Patient's Name");
  EXPECT_EQ(std::strlen(findEntry(0x00100020, nullptr)->name), 64u);
}

struct EndCase {
  const char* name;
  std::size_t dropBytes;  // cut from the end of smallDictionary()
  int status;
  std::size_t entries;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class DictionaryFileEnd : public qv::test::DictionaryFixture,
                          public ::testing::WithParamInterface<EndCase> {};

// The last record is 8 + 24 bytes ("First Element Of Second" and NUL) and a
// 513-byte creator block.
TEST_P(DictionaryFileEnd, EndsOrIsRefused) {
  const EndCase& c = GetParam();
  useBytes(smallDictionary().cut(c.dropBytes).bytes());
  EXPECT_EQ(QVI_LoadDictionary(), c.status);
  if (c.status == 1) {
    EXPECT_EQ(entryCount(), c.entries);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Truncation, DictionaryFileEnd,
    ::testing::Values(EndCase{"Complete", 0, 1, 5}, EndCase{"InsideLastCreatorBlock", 1, 1, 4},
                      EndCase{"BeforeLastCreatorBlock", 513, 1, 4},
                      EndCase{"InsideLastName", 513 + 5, QV_DICTIONARY_FILE_ERROR, 0},
                      EndCase{"BeforeLastName", 513 + 24, QV_DICTIONARY_FILE_ERROR, 0},
                      EndCase{"BeforeLastVmHigh", 513 + 24 + 1, QV_DICTIONARY_FILE_ERROR, 0},
                      EndCase{"InsideLastVr", 513 + 24 + 3, QV_DICTIONARY_FILE_ERROR, 0},
                      EndCase{"InsideLastTag", 513 + 24 + 6, 1, 4},
                      EndCase{"BetweenRecords", 513 + 24 + 8, 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedCase {
  const char* name;
  DictionaryBytes file;
  friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedDictionaryFile : public qv::test::DictionaryFixture,
                              public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedDictionaryFile, IsRefused) {
  useBytes(GetParam().file.bytes());
  EXPECT_EQ(QVI_LoadDictionary(), QV_DICTIONARY_FILE_ERROR);
}

DictionaryBytes withSignature() {
  return DictionaryBytes().signature();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, DamagedDictionaryFile,
    ::testing::Values(
        DamagedCase{"EmptyFile", DictionaryBytes()},
        DamagedCase{"SignatureCutShort", DictionaryBytes().raw({0xF0, 0x06, 0xF0})},
        DamagedCase{"UnknownSignature", DictionaryBytes().signature(0xF004F004)},
        DamagedCase{"ElementInsteadOfSignature",
                    DictionaryBytes().record(0x00100010, PN, 1, 1, "Patient's Name")},
        DamagedCase{
            "SameStandardTagTwice",
            withSignature().record(0x00100010, PN, 1, 1, "A").record(0x00100010, PN, 1, 1, "B")},
        DamagedCase{
            "StandardTagsDescending",
            withSignature().record(0x00100020, LO, 1, 1, "A").record(0x00100010, PN, 1, 1, "B")},
        DamagedCase{"PrivateRunDescending", withSignature()
                                                .record(0x00090012, LO, 1, 1, "A")
                                                .creator("X")
                                                .record(0x00090011, LO, 1, 1, "B")
                                                .creator("X")},
        DamagedCase{"VrCodeAbove30", withSignature().record(0x00100010, 31, 1, 1, "A")},
        DamagedCase{"VrCodeHuge", withSignature().record(0x00100010, 0xFFFF, 1, 1, "A")},
        DamagedCase{"NameOf100Characters",
                    withSignature().record(0x00100010, PN, 1, 1, std::string(100, 'n'))},
        DamagedCase{"NameWithoutEnd",
                    withSignature().raw({0x00, 0x10, 0x00, 0x10, 0x00, PN, 1, 1, 'A', 'B'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictionaryFile, VrCodeAbove30IsLoggedWithTheElementAndFile) {
  struct VrCase {
    uint16_t vr;
    const char* code;
  };
  for (const VrCase& c : {VrCase{31, "31"}, VrCase{0xFFFF, "65535"}}) {
    useBytes(withSignature()
                 .record(0x00080005, CS, 1, 255, "Specific Character Set")
                 .record(0x00100010, c.vr, 1, 1, "A")
                 .bytes());
    qv::test::LogCapture::start();
    EXPECT_EQ(QVI_LoadDictionary(), QV_DICTIONARY_FILE_ERROR);
    EXPECT_EQ(qv::test::LogCapture::messages(),
              std::vector<std::string>{"Dictionary element 00100010 in " + files_.back() +
                                       " has the invalid VR code " + c.code})
        << c.code;
  }
  // Code 30, the highest there is, loads.
  useBytes(withSignature().record(0x00100010, 30, 1, 1, "A").bytes());
  EXPECT_EQ(QVI_LoadDictionary(), 1);
}

TEST_F(DictionaryFile, NameOf99CharactersIsKept) {
  useBytes(withSignature().record(0x00100010, PN, 1, 1, std::string(99, 'n')).bytes());
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(std::strlen(findEntry(0x00100010, nullptr)->name), 99u);
}

TEST_F(DictionaryFile, CreatorBlockWithoutNulIsCutAt512) {
  DictionaryBytes d = withSignature().record(0x00090010, LO, 1, 1, "A");
  std::vector<uint8_t> bytes = d.bytes();
  bytes.insert(bytes.end(), 513, 'C');
  useBytes(bytes);
  ASSERT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_NE(findEntry(0x00090010, std::string(512, 'C').c_str()), nullptr);
}

TEST_F(DictionaryFile, UnsetSettingAndMissingFile) {
  setDictionaryFile("");
  EXPECT_EQ(QVI_LoadDictionary(), QV_MISSING_CONFIG_PARAMETER);
  setDictionaryFile("/nonexistent/folder/qvbase3.dct");
  EXPECT_EQ(QVI_LoadDictionary(), QV_DICTIONARY_FILE_ERROR);
}

TEST_F(DictionaryFile, ConfigurationDirectoryMarkerIsExpanded) {
  useBytes(smallDictionary().bytes());
  const std::string& path = files_.back();
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  const std::string file = path.substr(path.rfind('/'));
  std::mbstowcs(S.configDirectory, folder.c_str(), qv::core::kConfigDirectoryChars);
  setDictionaryFile("%QV3INIDIR%" + file);
  EXPECT_EQ(QVI_LoadDictionary(), 1);
  setDictionaryFile("$(QV3INIDIR)" + file);
  EXPECT_EQ(QVI_LoadDictionary(), 1);
  EXPECT_EQ(entryCount(), 5u);  // a reload replaces the table
}

// Two dictionaries of one size: a few long names, or many short ones.
std::vector<uint8_t> uniformDictionary(int records, std::size_t nameChars) {
  DictionaryBytes d;
  d.signature();
  for (int i = 0; i < records; ++i) {
    d.record(0x00080000u + static_cast<uint32_t>(i), LO, 1, 1, std::string(nameChars, 'N'));
  }
  return d.bytes();
}

// A mapped dictionary rewritten in place while it loads: each load builds a
// table of what it read or is refused, and never fills more entries than
// its first walk counted (the sanitizer build sees any write past them).
TEST_F(DictionaryFile, RewrittenWhileLoadingInAnotherThreadIsWholeOrRefused) {
  const std::vector<uint8_t> few = uniformDictionary(1000, 99);   // 108 bytes a record
  const std::vector<uint8_t> many = uniformDictionary(10800, 1);  // 10 bytes a record
  ASSERT_EQ(few.size(), many.size());
  useBytes(few);
  const int fd = open(files_.back().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int turn = 0; !stop.load(); ++turn) {
      const std::vector<uint8_t>& bytes = turn % 2 == 0 ? many : few;
      if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) break;
    }
  });
  for (int load = 0; load < 100; ++load) {
    const int status = QVI_LoadDictionary();
    if (status == 1) {
      EXPECT_LE(entryCount(), 10800u);
    } else {
      EXPECT_EQ(status, QV_DICTIONARY_FILE_ERROR);
    }
  }
  stop = true;
  writer.join();
  close(fd);
}

}  // namespace

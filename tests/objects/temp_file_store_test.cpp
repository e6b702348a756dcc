// The temporary-file value store: records and files of large values,
// reading back, deletion with compaction, the first-value file, the
// overflow file, the item-length patch, names and file safety, and removal
// of the files with their values, their object and the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/list.h"
#include "core/platform.h"
#include "core/state.h"
#include "objects/attribute_list.h"
#include "objects/encapsulated_info.h"
#include "objects/message_object.h"
#include "objects/temp_file_store.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::core::IntSetting;
using qv::core::StringSetting;

// OB attribute used for large binary values; with the fixture's buffer size of 4096 a 10000-byte
// value is split into records of 4096, 4096 and 1808 bytes.
constexpr uint32_t kDocumentTag = 0x00420011;  // OB
// A UC attribute whose values are stored with a first store followed by appends, so each value
// becomes its own record in the main file.
constexpr uint32_t kTextTag = 0x00291010;      // a private UC, values appended one by one

// Byte i is (i * 7 + seed) modulo 256; seed 0 gives 0, 7, 14, and so on, and different seeds make
// values of equal length distinguishable when they are read back.
std::vector<unsigned char> pattern(std::size_t length, unsigned seed = 0) {
  std::vector<unsigned char> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
  return bytes;
}

// The store keeps file names as wide strings; converting them to UTF-8 lets std::filesystem and
// std::ifstream open the same files.
std::string narrow(const wchar_t* wide) {
  std::string out;
  qv::core::wideToUtf8(wide, out);
  return out;
}

// Each test gets a private temporary folder and an empty object whose large values go to files in
// that folder.
class TempFileStore : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ConfigStructure* config = qv::core::activeConfig();
    // The directory and the store kind are set before the object is opened, because the object
    // takes its large-data store when it is created, which the check on largeDataStore confirms.
    setDirectory(folder_.path());
    QVI_SetStringParameter(config, LARGE_DATA_STORE, "FILE");
    // A value of 200 bytes or more goes to a file, so 199 bytes stays in memory while 1000 bytes
    // does not.
    config->A3[LARGE_DATA_SIZE] = 200;
    // OB values are split into records of at most 4096 bytes: 10000 bytes gives 4096 + 4096 +
    // 1808.
    config->A3[OBOW_BUFFER_SIZE] = 4096;
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    object_ = QVI_FindMsgObj(id_);
    ASSERT_NE(object_, nullptr);
    // 'F' shows that the FILE setting reached the new object; without it no test below would touch
    // the folder.
    ASSERT_EQ(object_->largeDataStore, 'F');
  }
  void TearDown() override {
    // Puts the overflow threshold back to 0 so a threshold lowered by one test does not carry over
    // into the next.
    qv::dictionary::setTempFileOverflowThresholdForTests(0);
    LibraryFixture::TearDown();
  }

  // Static so it can be called again after a library reset, when the active configuration has
  // reverted to its defaults.
  static void setDirectory(const std::string& directory) {
    QVI_SetStringParameter(qv::core::activeConfig(), TEMP_FILE_DIRECTORY, directory.c_str());
  }

  // Creates the attribute with a multiplicity from 1 to unbounded; EXPECT is used instead of
  // ASSERT because gtest's ASSERT macros only work in functions returning void.
  TagObj* attribute(uint32_t tag, int vr) {
    TagObj* node = nullptr;
    EXPECT_EQ(QVI_newTag(object_, tag, vr, 1, kUnboundedMultiplicity, &node), QV_NORMAL_COMPLETION);
    return node;
  }

  // Stores a value the way the setters do: a first value replaces, a next
  // value is appended.
  int store(TagObj* node, const std::vector<unsigned char>& bytes, bool first, bool last = true) {
    // The first flag selects replace (1) or append (0); the last flag marks whether this piece
    // ends a value that is still being delivered.
    return QVI_StoreValueData(object_, node, bytes.data(), bytes.size(), first ? 1 : 0,
                              last ? 1 : 0, 0, 100, 0);
  }

  // The status is reported only when asked for; a failed read returns an empty vector, and the
  // chunk is copied out and then released with QVI_Free, so the caller owns nothing.
  std::vector<unsigned char> readBack(TagObj* node, int valueNumber, int* status = nullptr) {
    ValueChunk* chunk = nullptr;
    const int result = QVI_ReadTempValue(object_, node, &chunk, valueNumber);
    if (status != nullptr) *status = result;
    std::vector<unsigned char> bytes;
    if (chunk != nullptr) {
      bytes.assign(chunk->data, chunk->data + chunk->length);
      QVI_Free(chunk);
    }
    return bytes;
  }

  // Every value read back, one after the other.
  std::vector<unsigned char> wholeValue(TagObj* node) {
    // Concatenates values 1 through count in order, giving the attribute's full byte stream for
    // comparison with an expected encoding.
    std::vector<unsigned char> stream;
    for (int v = 1; v <= node->count; ++v) {
      int status = 0;
      const auto bytes = readBack(node, v, &status);
      EXPECT_EQ(status, QV_NORMAL_COMPLETION) << v;
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
  }

  // Copies every record in list order, so index 0 is the first value's record; copies stay valid
  // when the store later rewrites or frees its list.
  static std::vector<FileValueObj> records(const FileObj* file) {
    std::vector<FileValueObj> out;
    for (CNode* n = file->values->head; n != nullptr; n = n->next) {
      out.push_back(*static_cast<FileValueObj*>(n->data));
    }
    return out;
  }

  // Names of every entry in the test folder; used to check when files are created and when they
  // are removed.
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Owns the folder that TEMP_FILE_DIRECTORY points to for each test.
  qv::test::TempFolder folder_;
  int id_ = -1;
  MsgObj* object_ = nullptr;
};

// Offsets follow from the 4-byte length prefix ahead of each record: 0, then 0 + 4 + 4096 = 4100,
// then 4100 + 4 + 4096 = 8200.
TEST_F(TempFileStore, LargeObValueIsWrittenInPiecesAndReadBackByRecord) {
  TagObj* node = attribute(kDocumentTag, OB);
  const auto value = pattern(10000);
  ASSERT_EQ(store(node, value, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->storage, kStoredInTempFile);
  EXPECT_EQ(node->count, 3);
  EXPECT_EQ(node->length, 10000u);
  // The value bytes are not also kept in memory once they are in the file.
  EXPECT_EQ(node->head, nullptr);

  ASSERT_NE(object_->tempFiles, nullptr);
  ASSERT_EQ(object_->tempFiles->count, 1);
  FileObj* file = QVI_FindFileObj(node, object_);
  ASSERT_NE(file, nullptr);
  const auto list = records(file);
  ASSERT_EQ(list.size(), 3u);
  const uint64_t lengths[] = {4096, 4096, 1808};
  const int64_t offsets[] = {0, 4100, 8200};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].length, lengths[i]) << i;
    EXPECT_EQ(list[i].offset, offsets[i]) << i;
    EXPECT_EQ(list[i].kind, kMainFile) << i;
  }
  // Each record: its 4-byte length, then its bytes.
  const std::string main = narrow(file->names[kMainFile]);
  // 10000 value bytes plus three 4-byte length prefixes gives 10012.
  EXPECT_EQ(fs::file_size(main), 10012u);
  std::ifstream in(main, std::ios::binary);
  int32_t stored = 0;
  // Seeks to the length prefix of the second record, which must hold its length, 4096.
  in.seekg(4100);
  in.read(reinterpret_cast<char*>(&stored), 4);
  EXPECT_EQ(stored, 4096);

  int status = 0;
  const auto second = readBack(node, 2, &status);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  EXPECT_EQ(second, std::vector<unsigned char>(value.begin() + 4096, value.begin() + 8192));
  // Value numbers start at 1 and end at count, so both 4 and 0 lie outside the three stored
  // values.
  readBack(node, 4, &status);
  EXPECT_EQ(status, QV_NO_MORE_VALUES);
  readBack(node, 0, &status);
  EXPECT_EQ(status, QV_NO_MORE_VALUES);
}

// Unlike OB, a text value is not split at the 4096-byte buffer size: 5000 bytes stays one record.
TEST_F(TempFileStore, TextValueIsOneRecordWhateverItsLength) {
  TagObj* node = attribute(0x00204000, LT);
  const std::vector<unsigned char> text(5000, 'x');
  ASSERT_EQ(store(node, text, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 1);
  const auto list = records(QVI_FindFileObj(node, object_));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].length, 5000u);
  EXPECT_EQ(readBack(node, 1), text);
}

// 199 bytes is one below LARGE_DATA_SIZE, so neither a file record nor a file is created.
TEST_F(TempFileStore, ValueBelowTheLargeDataSizeStaysInMemory) {
  TagObj* node = attribute(kDocumentTag, OB);
  ASSERT_EQ(store(node, pattern(199), true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->storage, kStoredInMemory);
  EXPECT_EQ(object_->tempFiles, nullptr);
  EXPECT_TRUE(filesInFolder().empty());
}

// Three values of 250, 260 and 270 bytes give a file of 3 * 4 + 780 = 792 bytes.
TEST_F(TempFileStore, DeletingAMiddleValueRewritesTheFile) {
  TagObj* node = attribute(kTextTag, UC);
  const std::vector<unsigned char> a(250, 'A'), b(260, 'B'), c(270, 'C');
  ASSERT_EQ(store(node, a, true), QV_NORMAL_COMPLETION);
  ASSERT_EQ(store(node, b, false), QV_NORMAL_COMPLETION);
  ASSERT_EQ(store(node, c, false), QV_NORMAL_COMPLETION);
  ASSERT_EQ(node->count, 3);
  FileObj* file = QVI_FindFileObj(node, object_);
  const std::string main = narrow(file->names[kMainFile]);
  EXPECT_EQ(fs::file_size(main), 3u * 4 + 780);

  // The cursor's value number selects which value the delete removes.
  node->valueCursor.valueNumber = 2;
  ASSERT_EQ(QVI_DeleteValue(object_, node, &node->valueCursor, 0), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 2);
  EXPECT_EQ(node->length, 520u);
  // The delete reads the surviving values into memory to write the new file, and those copies must
  // be released afterwards.
  EXPECT_EQ(node->head, nullptr);  // the copies used for the rewrite are gone
  EXPECT_EQ(node->tail, nullptr);
  // With value 2 gone the cursor moves back to value 1.
  EXPECT_EQ(node->valueCursor.valueNumber, 1);
  const auto list = records(file);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].offset, 0);
  // After compaction the second record starts right after the first: 4 + 250 = 254, and the file
  // shrinks to 2 * 4 + 520 = 528.
  EXPECT_EQ(list[1].offset, 254);
  EXPECT_EQ(fs::file_size(narrow(file->names[kMainFile])), 2u * 4 + 520);
  EXPECT_EQ(readBack(node, 1), a);
  EXPECT_EQ(readBack(node, 2), c);

  // The value after a deletion is appended to the fresh file.
  ASSERT_EQ(store(node, b, false), QV_NORMAL_COMPLETION);
  EXPECT_EQ(readBack(node, 3), b);
}

// A read leaves the main stream positioned for reading, so each later append must still land at
// the end of the file and not overwrite earlier records.
TEST_F(TempFileStore, AppendAfterReadingKeepsEveryValue) {
  TagObj* node = attribute(kTextTag, UC);
  const std::vector<unsigned char> a(300, 'a'), b(310, 'b'), c(320, 'c');
  ASSERT_EQ(store(node, a, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(readBack(node, 1), a);  // leaves the main stream open for reading
  ASSERT_EQ(store(node, b, false), QV_NORMAL_COMPLETION);
  EXPECT_EQ(readBack(node, 2), b);
  ASSERT_EQ(store(node, c, false), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 3);
  EXPECT_EQ(readBack(node, 1), a);
  EXPECT_EQ(readBack(node, 2), b);
  EXPECT_EQ(readBack(node, 3), c);
}

// Reading while the value is unfinished: the first 5000-byte piece becomes records of 4096 and 904
// bytes, and the second piece of 3000 bytes becomes its own third record rather than being merged
// into the second, for a total length of 8000.
TEST_F(TempFileStore, ReadingBetweenPiecesOfAValueInProgress) {
  TagObj* node = attribute(kDocumentTag, OB);
  const auto first = pattern(5000, 1), second = pattern(3000, 2);
  ASSERT_EQ(store(node, first, true, false), QV_NORMAL_COMPLETION);
  EXPECT_EQ(readBack(node, 2), std::vector<unsigned char>(first.begin() + 4096, first.end()));
  ASSERT_EQ(store(node, second, false, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 3);
  EXPECT_EQ(node->length, 8000u);
  EXPECT_EQ(readBack(node, 3), second);
}

// Replacing a 9000-byte value with 300 bytes must truncate the file to 300 + 4 = 304 bytes.
TEST_F(TempFileStore, NewFirstValueReplacesTheFiles) {
  TagObj* node = attribute(kDocumentTag, OB);
  ASSERT_EQ(store(node, pattern(9000, 1), true), QV_NORMAL_COMPLETION);
  const auto replacement = pattern(300, 9);
  ASSERT_EQ(store(node, replacement, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 1);
  EXPECT_EQ(node->length, 300u);
  FileObj* file = QVI_FindFileObj(node, object_);
  EXPECT_EQ(fs::file_size(narrow(file->names[kMainFile])), 304u);  // no stale bytes kept
  EXPECT_EQ(readBack(node, 1), replacement);
}

// Regular file with mode 0600; lstat is used so that a link in the file's place would show up as a
// link and not as its target.
TEST_F(TempFileStore, FilesArePrivateAndGoWithTheirValuesAndObject) {
  TagObj* node = attribute(kDocumentTag, OB);
  ASSERT_EQ(store(node, pattern(1000), true), QV_NORMAL_COMPLETION);
  const auto names = filesInFolder();
  ASSERT_EQ(names.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::lstat(folder_.file(names[0]).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Freeing the values removes the files but keeps the record for reuse.
  QVI_FreeAttributeValues(object_, node, 0, 0);
  // The file is gone and storage is back to memory, yet the object still holds one file record
  // with no values, ready for the next store.
  EXPECT_TRUE(filesInFolder().empty());
  EXPECT_EQ(node->storage, kStoredInMemory);
  ASSERT_EQ(object_->tempFiles->count, 1);
  EXPECT_EQ(QVI_FindFileObj(node, object_)->values->count, 0);

  ASSERT_EQ(store(node, pattern(1000), true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(filesInFolder().size(), 1u);
  // Freeing the object removes the file that the second store created.
  ASSERT_EQ(QV_Free_Message(&id_), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(filesInFolder().empty());
}

// Both QV_Library_Reset and QV_Library_Release must remove the files of objects that are still
// open.
TEST_F(TempFileStore, ReleaseAndResetRemoveTheFilesOfLiveObjects) {
  TagObj* node = attribute(kDocumentTag, OB);
  ASSERT_EQ(store(node, pattern(1000), true), QV_NORMAL_COMPLETION);
  ASSERT_EQ(filesInFolder().size(), 1u);
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(filesInFolder().empty());

  // After reset the settings are those of the configuration again.
  setDirectory(folder_.path());
  // Reset restored the configured settings, so the directory and the FILE store must be set again
  // before opening a new object.
  QVI_SetStringParameter(qv::core::activeConfig(), LARGE_DATA_STORE, "FILE");
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  object_ = QVI_FindMsgObj(id);
  node = attribute(kDocumentTag, OB);
  ASSERT_EQ(store(node, pattern(1000), true), QV_NORMAL_COMPLETION);
  ASSERT_EQ(filesInFolder().size(), 1u);
  // Release stops the library; it is initialised again right after so the fixture's TearDown has a
  // running library to release.
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(filesInFolder().empty());
  // The fixture's own release then finds the library stopped.
  ASSERT_EQ(QV_Library_Initialization(qv::test::compiledConfigurationCallback, nullptr, nullptr),
            QV_NORMAL_COMPLETION);
}

// QVI_GetFileObj creates the names before any file exists, which lets the test put a symbolic link
// where the main file would be created.
TEST_F(TempFileStore, TakenNamesAndLinksAreNeverOpened) {
  TagObj* node = attribute(kDocumentTag, OB);
  FileObj* file = QVI_GetFileObj(node, object_, nullptr);
  ASSERT_NE(file, nullptr);
  // Another user plants a link where the main file will be created.
  const std::string victim = folder_.write("victim", "keep me");
  const std::string planted = narrow(file->names[kMainFile]);
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);

  const auto value = pattern(1000);
  // The store must not write through the link: the victim keeps its text, the main file gets a
  // different name, and the value still reads back.
  ASSERT_EQ(store(node, value, true), QV_NORMAL_COMPLETION);
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  EXPECT_NE(narrow(file->names[kMainFile]), planted);
  EXPECT_EQ(readBack(node, 1), value);

  QVI_FreeAttributeValues(object_, node, 0, 0);
  struct stat info {};
  // Freeing the values removes only the store's own files; the planted link and its target remain.
  EXPECT_EQ(::lstat(planted.c_str(), &info), 0);  // not ours: left alone
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(fs::exists(victim));
}

// Names take the form prefix, TID and the thread id, RND and the random part, TAG and eight hex
// digits, N and the kind, then a dot and the first argument in three digits.
TEST_F(TempFileStore, NamesFollowTheirPatternInTheConfiguredFolder) {
  const std::string thread = std::to_string(QVI_GetThreadId());
  struct NameCase {
    std::string directory;
    std::string expectedPrefix;
  };
  // A trailing slash is added once, and an empty directory or one of 300 characters falls back to
  // "./".
  const NameCase cases[] = {
      {".", "./"}, {"/var/tmp/", "/var/tmp/"},    {"/var/tmp", "/var/tmp/"},
      {"", "./"},  {std::string(300, 'd'), "./"},
  };
  for (const NameCase& c : cases) {
    setDirectory(c.directory);
    for (int kind = 0; kind < kTempFileKinds; ++kind) {
      wchar_t* name = QVI_MakeTempFileName(105, 0x00100010, 77, kind);
      ASSERT_NE(name, nullptr) << c.directory;
      EXPECT_EQ(narrow(name), c.expectedPrefix + "TID" + thread + "RND77TAG00100010N" +
                                  std::to_string(kind) + ".105")
          << c.directory;
      QVI_Free(name);
    }
  }
  // The tag is written in lowercase hex and the first argument is zero-padded: 7 becomes ".007".
  wchar_t* name = QVI_MakeTempFileName(7, 0x7FE00010, 1, 1);
  EXPECT_EQ(narrow(name), "./TID" + thread + "RND1TAG7fe00010N1.007");
  QVI_Free(name);
  // A folder whose names would not fit 259 characters gives no name.
  setDirectory(std::string(240, 'e'));
  EXPECT_EQ(QVI_MakeTempFileName(105, 0x00100010, 77, 1), nullptr);
}

// Two attributes get different random parts, so their files never collide in one folder.
TEST_F(TempFileStore, NameRandomPartsDiffer) {
  FileObj* first = QVI_GetFileObj(attribute(0x00420011, OB), object_, nullptr);
  FileObj* second = QVI_GetFileObj(attribute(0x00420012, OB), object_, nullptr);
  const std::string a = narrow(first->names[kMainFile]);
  const std::string b = narrow(second->names[kMainFile]);
  // Takes the text between "RND" and "TAG".
  const auto randomPart = [](const std::string& name) {
    const auto start = name.find("RND") + 3;
    return name.substr(start, name.find("TAG") - start);
  };
  EXPECT_NE(randomPart(a), randomPart(b));
  // The three names of one attribute share theirs.
  EXPECT_EQ(randomPart(narrow(first->names[kFirstValueFile])), randomPart(a));
}

// A missing folder makes the store fail with QV_TEMP_FILE_ERROR after logging exactly one message
// with the file name and the system's error text; the file record still exists, but no value was
// kept, so value 1 cannot be read.
TEST_F(TempFileStore, UnwritableFolderGivesTheFileStatus) {
  setDirectory(folder_.file("missing"));
  TagObj* node = attribute(kDocumentTag, OB);
  qv::test::LogCapture::start();
  EXPECT_EQ(store(node, pattern(1000), true), QV_TEMP_FILE_ERROR);
  const std::string name = narrow(QVI_FindFileObj(node, object_)->names[kMainFile]);
  EXPECT_EQ(qv::test::LogCapture::messages(),
            std::vector<std::string>{"Could not open temporary file (" + name +
                                     "): No such file or directory"});
  int status = 0;
  readBack(node, 1, &status);
  EXPECT_EQ(status, QV_NO_MORE_VALUES);
}

// Encapsulated pixel data in files: the offset table through the
// first-value file, fragments through the main file.
TEST_F(TempFileStore, FirstValueFileHoldsTheReplacedFirstValue) {
  // The offset table item is tag bytes FE FF 00 E0, length 4, then one zero offset: 12 bytes.
  TagObj* node = attribute(0x7FE00010, OB);
  QVI_SetStorageKind(node, object_);
  const std::vector<unsigned char> table0 = {0xFE, 0xFF, 0x00, 0xE0, 4, 0, 0, 0, 0, 0, 0, 0};
  // Last argument 0: the first value is stored without keeping any others, so count is 1.
  ASSERT_EQ(QVI_PutFirstToFile(object_, node, table0.data(), table0.size(), 0),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 1);
  const std::vector<unsigned char> header = {0xFE, 0xFF, 0x00, 0xE0, 16, 0, 0, 0};
  const auto fragment = pattern(16);
  ASSERT_EQ(QVI_PutToFile(object_, node, header.data(), header.size(), 0, 0, 1),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_PutToFile(object_, node, fragment.data(), fragment.size(), 0, 1, 1),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 3);
  // Table, fragment header and fragment: 12 + 8 + 16 = 36 bytes.
  EXPECT_EQ(node->length, 12u + 8 + 16);

  // A second frame: the table grows by one entry and replaces the first one.
  const std::vector<unsigned char> table1 = {0xFE, 0xFF, 0x00, 0xE0, 8,  0, 0, 0,
                                             0,    0,    0,    0,    24, 0, 0, 0};
  // Last argument 1 keeps the header and fragment: count stays 3 and the length grows by 4, from
  // 36 to 40.
  ASSERT_EQ(QVI_PutFirstToFile(object_, node, table1.data(), table1.size(), 1),
            QV_NORMAL_COMPLETION);
  EXPECT_EQ(node->count, 3);
  EXPECT_EQ(node->length, 16u + 8 + 16);
  const auto list = records(QVI_FindFileObj(node, object_));
  ASSERT_EQ(list.size(), 3u);
  // The first value lives in the first-value file at offset 0, separate from the main file that
  // holds the other records.
  EXPECT_EQ(list[0].kind, kFirstValueFile);
  EXPECT_EQ(list[0].offset, 0);
  EXPECT_EQ(readBack(node, 1), table1);
  EXPECT_EQ(readBack(node, 2), header);
  EXPECT_EQ(readBack(node, 3), fragment);

  // Without keeping the others, the first value is all that is left.
  ASSERT_EQ(QVI_PutFirstToFile(object_, node, table0.data(), table0.size(), 0),
            QV_NORMAL_COMPLETION);
  // Storing the first value again with 0 drops the other two records, leaving a length of 12 and
  // one file in the folder.
  EXPECT_EQ(node->count, 1);
  EXPECT_EQ(node->length, 12u);
  EXPECT_EQ(records(QVI_FindFileObj(node, object_)).size(), 1u);
  EXPECT_EQ(filesInFolder().size(), 1u);
}

TEST_F(TempFileStore, OverflowFileTakesTheAppendsPastTheThreshold) {
  // With a threshold of 10000, a record that would end the main file at or past 10000 bytes goes
  // to the overflow file.
  qv::dictionary::setTempFileOverflowThresholdForTests(10000);
  TagObj* node = attribute(kDocumentTag, OB);
  const auto value = pattern(10000);
  ASSERT_EQ(store(node, value, true, false), QV_NORMAL_COMPLETION);
  FileObj* file = QVI_FindFileObj(node, object_);
  auto list = records(file);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].kind, kMainFile);
  // The third record would end the main file at 8200 + 4 + 1808 = 10012, so it starts the overflow
  // file at offset 0.
  EXPECT_EQ(list[2].kind, kOverflowFile);  // 8200 + 1808 + 4 reaches 10000
  EXPECT_EQ(list[2].offset, 0);
  EXPECT_EQ(file->overflow, 1);
  const auto more = pattern(500, 3);
  ASSERT_EQ(store(node, more, false, true), QV_NORMAL_COMPLETION);
  list = records(file);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].kind, kOverflowFile);
  // The next record follows the first one in the overflow file: 1808 + 4 = 1812, and the file
  // becomes 1812 + 504 bytes while the main file stays at 8200.
  EXPECT_EQ(list[3].offset, 1812);
  EXPECT_EQ(fs::file_size(narrow(file->names[kMainFile])), 8200u);
  EXPECT_EQ(fs::file_size(narrow(file->names[kOverflowFile])), 1812u + 504);

  // Reading back moves between the two files in any order.
  EXPECT_EQ(readBack(node, 3), std::vector<unsigned char>(value.begin() + 8192, value.end()));
  EXPECT_EQ(readBack(node, 1), std::vector<unsigned char>(value.begin(), value.begin() + 4096));
  EXPECT_EQ(readBack(node, 4), more);
  // An append after reading the main file still goes to the overflow file.
  ASSERT_EQ(store(node, more, false, true), QV_NORMAL_COMPLETION);
  EXPECT_EQ(records(file)[4].kind, kOverflowFile);
  // The main file is still 8200 bytes, so the append after a read of the main file did not land
  // there.
  EXPECT_EQ(fs::file_size(narrow(file->names[kMainFile])), 8200u);
  EXPECT_EQ(readBack(node, 5), more);

  // Freeing the object removes the main and overflow files together.
  ASSERT_EQ(QV_Free_Message(&id_), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(filesInFolder().empty());
}

// The fragment header is the second record; after the switch to the
// overflow file it still lies in the main file, and that is where its
// length is patched.
TEST_F(TempFileStore, ItemLengthIsPatchedInTheFileTheHeaderLiesIn) {
  // Two passes with fresh tags; they differ in the argument to the third put that the trace
  // describes as leaving the main stream open for writing.
  for (const bool streamOpen : {false, true}) {
    SCOPED_TRACE(streamOpen ? "main stream open for writing" : "streams closed");
    // Threshold 40: table (8 + 4) and header (8 + 4) end the main file at 24, and the 100-byte
    // piece would bring it to 128, so the piece goes to the overflow file.
    qv::dictionary::setTempFileOverflowThresholdForTests(40);
    TagObj* node = attribute(streamOpen ? 0x7FE00010 : 0x7FE00020, OB);
    QVI_SetStorageKind(node, object_);
    const std::vector<unsigned char> table = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0};
    const std::vector<unsigned char> header = {0xFE, 0xFF, 0x00, 0xE0, 100, 0, 0, 0};
    const auto piece = pattern(100);
    ASSERT_EQ(QVI_PutToFile(object_, node, table.data(), 8, 0, 0, 1), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QVI_PutToFile(object_, node, header.data(), 8, 0, 0, 1), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QVI_PutToFile(object_, node, piece.data(), 100, 0, streamOpen ? 0 : 1, 1),
              QV_NORMAL_COMPLETION);
    FileObj* file = QVI_FindFileObj(node, object_);
    ASSERT_EQ(file->overflow, 1);
    ASSERT_EQ(records(file)[1].kind, kMainFile);

    // The new length is written little-endian into the header's last four bytes, giving 04 03 02
    // 01, in the main file where the header lies.
    ASSERT_EQ(QVI_PatchTempItemLength(object_, node, 0x01020304), QV_NORMAL_COMPLETION);
    const std::vector<unsigned char> patched = {0xFE, 0xFF, 0x00, 0xE0, 4, 3, 2, 1};
    EXPECT_EQ(readBack(node, 2), patched);
    EXPECT_EQ(readBack(node, 3), piece);
    EXPECT_EQ(readBack(node, 1), table);
    // Appends go on at the end of the overflow file.
    ASSERT_EQ(QVI_PutToFile(object_, node, piece.data(), 100, 0, 1, 1), QV_NORMAL_COMPLETION);
    EXPECT_EQ(readBack(node, 4), piece);
    // Two 100-byte pieces, each with a 4-byte prefix, make 208 bytes, so the patch did not move
    // the overflow file's write position.
    EXPECT_EQ(fs::file_size(narrow(file->names[kOverflowFile])), 208u);
  }
}

// With no records, the patch reports QV_NO_MORE_VALUES; with a second record of 3 bytes, too short
// for an 8-byte fragment header, it reports QV_TEMP_FILE_ERROR.
TEST_F(TempFileStore, PatchWithoutAFragmentHeaderIsRefused) {
  TagObj* node = attribute(0x7FE00010, OB);
  QVI_SetStorageKind(node, object_);
  EXPECT_EQ(QVI_PatchTempItemLength(object_, node, 5), QV_NO_MORE_VALUES);
  const std::vector<unsigned char> shortRecord = {1, 2, 3};
  ASSERT_EQ(QVI_PutToFile(object_, node, shortRecord.data(), 3, 0, 0, 1), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QVI_PutToFile(object_, node, shortRecord.data(), 3, 0, 1, 1), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVI_PatchTempItemLength(object_, node, 5), QV_TEMP_FILE_ERROR);
}

// A frame delivered in pieces to pixel data kept in files: the offset table
// item, the fragment header with the total patched in, then the pieces,
// with and without a built offset table.
TEST_F(TempFileStore, FragmentDeliveredInPiecesIsFramedInTheFiles) {
  for (const bool buildTable : {false, true}) {
    SCOPED_TRACE(buildTable ? "offset table built" : "empty offset table");
    // Alternates between building the offset table and leaving it empty.
    qv::core::activeConfig()->A5[CREATE_OFFSET_TABLE] = buildTable ? 1 : 0;
    TagObj* node = attribute(buildTable ? 0x7FE00010 : 0x7FE00020, OB);
    QVI_SetStorageKind(node, object_);
    const auto a = pattern(3000, 1), b = pattern(5000, 2), c = pattern(10, 3);
    // 3000 + 5000 + 10 = 8010, which is 0x1F4A and is encoded as 4A 1F 00 00 in the fragment
    // header.
    const uint32_t total = 8010;
    // The fourth argument marks the first piece and the fifth the last; the total is passed with
    // every piece.
    ASSERT_EQ(QVI_AppendFragmentPiece(object_, node, a.data(), 3000, 1, 0, total),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QVI_AppendFragmentPiece(object_, node, b.data(), 5000, 0, 0, total),
              QV_NORMAL_COMPLETION);
    ASSERT_EQ(QVI_AppendFragmentPiece(object_, node, c.data(), 10, 0, 1, total),
              QV_NORMAL_COMPLETION);

    const std::vector<unsigned char> stream = wholeValue(node);
    std::vector<unsigned char> expected = {0xFE, 0xFF, 0x00, 0xE0};
    if (buildTable) {
      expected.insert(expected.end(), {4, 0, 0, 0, 0, 0, 0, 0});  // one entry: frame 0 at 0
    } else {
      expected.insert(expected.end(), {0, 0, 0, 0});
    }
    expected.insert(expected.end(), {0xFE, 0xFF, 0x00, 0xE0, 0x4A, 0x1F, 0, 0});  // 8010
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(node->length, expected.size());
    // Only a built table is kept in the first-value file; an empty table item is an ordinary first
    // record in the main file.
    EXPECT_EQ(records(QVI_FindFileObj(node, object_))[0].kind,
              buildTable ? kFirstValueFile : kMainFile);
  }
}

// Frame after frame the offset table item grows in place in the first-value
// file: one record there holding the whole table, the fragments in the main
// file, and the file no longer than the record.
TEST_F(TempFileStore, OffsetTableGrowsInPlaceOverManyFrames) {
  // With the table on, each fragment adds one offset entry to the table item.
  qv::core::activeConfig()->A5[CREATE_OFFSET_TABLE] = 1;
  TagObj* node = attribute(0x7FE00010, OB);
  QVI_SetStorageKind(node, object_);
  std::vector<std::vector<unsigned char>> frames;
  for (uint32_t f = 0; f < 40; ++f) {
    // Frame sizes cycle through 2, 4, 6, 8 and 10 bytes.
    frames.push_back(pattern(2 + 2 * (f % 5), static_cast<unsigned char>(f)));
    ASSERT_EQ(QVI_AppendFragment(object_, node, frames.back().data(),
                                 static_cast<uint32_t>(frames.back().size()), 1, 1, f),
              QV_NORMAL_COMPLETION)
        << f;
  }
  std::vector<unsigned char> expected = {0xFE, 0xFF, 0x00, 0xE0};
  // The table item length is 40 * 4 = 160, written little-endian after the item tag.
  for (uint32_t word = static_cast<uint32_t>(frames.size() * 4), i = 0; i < 4; ++i)
    expected.push_back(static_cast<unsigned char>(word >> (8 * i)));
  // Each frame's offset adds the previous frame's size plus its 8-byte header: 0, then 2 + 8 = 10,
  // then 10 + 4 + 8 = 22.
  uint32_t offset = 0;
  for (const auto& frame : frames) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<unsigned char>(offset >> (8 * i)));
    offset += static_cast<uint32_t>(frame.size()) + 8;
  }
  // 8 bytes of item header plus 160 bytes of entries: 168.
  const std::size_t tableBytes = expected.size();
  for (const auto& frame : frames) {
    const auto size = static_cast<uint32_t>(frame.size());
    expected.insert(expected.end(), {0xFE, 0xFF, 0x00, 0xE0});
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<unsigned char>(size >> (8 * i)));
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  const std::vector<unsigned char> stream = wholeValue(node);
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(node->length, expected.size());
  const FileObj* file = QVI_FindFileObj(node, object_);
  const auto kept = records(file);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].kind, kFirstValueFile);
  EXPECT_EQ(kept[0].length, tableBytes);
  // The first-value file holds one prefix and the table, 168 + 4 = 172 bytes, so no bytes of the
  // smaller earlier tables remain.
  EXPECT_EQ(fs::file_size(narrow(file->names[kFirstValueFile])), tableBytes + 4);
}

// The set road of the exports reaches the files by the large-data rule.
TEST_F(TempFileStore, ValuesSetThroughTheExportsLiveInTheFiles) {
  // The 10000-byte buffer goes through the OB splitting into three records, yet the exports count
  // it as one value.
  const auto document = pattern(10000);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, kDocumentTag, document.data(), 10000),
            QV_NORMAL_COMPLETION);
  const std::string comment(300, 'c');
  // 300 characters exceed LARGE_DATA_SIZE, so this LT value also goes to a file, while the short
  // name stays in memory: two files in all.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00204000, comment.c_str()), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00100010, "SHORT^NAME"), QV_NORMAL_COMPLETION);
  int count = 0;
  ASSERT_EQ(QV_Get_Attribute_Info(id_, kDocumentTag, nullptr, &count), QV_NORMAL_COMPLETION);
  EXPECT_EQ(count, 1);  // one value, however many records hold it
  EXPECT_EQ(filesInFolder().size(), 2u);

  TagObj* documentNode = QVI_FindAttribute(object_, kDocumentTag);
  TagObj* commentNode = QVI_FindAttribute(object_, 0x00204000);
  TagObj* nameNode = QVI_FindAttribute(object_, 0x00100010);
  EXPECT_EQ(documentNode->storage, kStoredInTempFile);
  EXPECT_EQ(documentNode->count, 3);
  EXPECT_EQ(readBack(documentNode, 3),
            std::vector<unsigned char>(document.begin() + 8192, document.end()));
  EXPECT_EQ(commentNode->storage, kStoredInTempFile);
  EXPECT_EQ(readBack(commentNode, 1), std::vector<unsigned char>(comment.begin(), comment.end()));
  EXPECT_EQ(nameNode->storage, kStoredInMemory);

  // Emptying the document removes its file, and deleting the comment attribute removes the last
  // one.
  ASSERT_EQ(QV_Set_Value_To_Empty(id_, kDocumentTag), QV_NORMAL_COMPLETION);
  EXPECT_EQ(filesInFolder().size(), 1u);
  ASSERT_EQ(QV_Delete_Attribute(id_, 0x00204000), QV_NORMAL_COMPLETION);
  EXPECT_TRUE(filesInFolder().empty());
}

}  // namespace

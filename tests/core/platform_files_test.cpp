// File streams with 64-bit positions, existence tests, and path building and
// splitting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform.h"

namespace {

// A fresh folder under $QV_TEST_TMP (or the system's), removed with what the
// test left in it.
class PlatformFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so the same string becomes the folder's name;
  // an unset or empty QV_TEST_TMP falls back to /tmp, and a failed ASSERT here ends the test
  // before its body runs.
  void SetUp() override {
    const char* base = std::getenv("QV_TEST_TMP");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/platform_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    folder_ = pattern;
  }
  // Only the paths handed out by path() are unlinked; rmdir removes the folder only once it is
  // empty, so anything else the test left keeps it in place.
  void TearDown() override {
    for (const std::string& name : created_) unlink(name.c_str());
    rmdir(folder_.c_str());
  }
  // Records the name for TearDown whether or not the test ever creates the file; unlinking a name
  // that was never made does nothing.
  std::string path(const std::string& name) {
    created_.push_back(folder_ + "/" + name);
    return created_.back();
  }
  std::string folder_;
  std::vector<std::string> created_;
};

// ftruncate lengthens the file to 5 GiB without writing, so the high positions exist without their
// bytes being written first.
TEST_F(PlatformFiles, SeeksAndTellsPastTwoGibibytes) {
  const std::string name = path("sparse.bin");
  FILE* stream = nullptr;
  ASSERT_EQ(QVI_FileOpen(&stream, name.c_str(), "w+b"), 0);
  ASSERT_TRUE(QVI_FileIsOpen(&stream));
  // A 5 GiB sparse file: positions above 2^31 and 2^32 must not wrap.
  const int64_t size = int64_t{5} << 30;
  ASSERT_EQ(ftruncate(fileno(stream), size), 0) << std::strerror(errno);
  // The first position passes the signed 32-bit limit, the second the unsigned one, and the third
  // puts the 4-byte marker flush against the end, so the writes never grow the file.
  const int64_t positions[] = {(int64_t{1} << 31) + 17, (int64_t{1} << 32) + 3, size - 4};
  for (int64_t position : positions) {
    ASSERT_EQ(QVI_FileSeek(&stream, position, SEEK_SET), 0) << position;
    EXPECT_EQ(QVI_FileTell(&stream), position);
    // The third byte ties each marker to its position: 2^31+17 gives 17, 2^32+3 gives 3, and 5
    // GiB-4 gives 124, since 5 GiB is a multiple of 128.
    const char marker[4] = {'Q', 'V', static_cast<char>(position & 0x7F), '!'};
    EXPECT_EQ(QVI_FileWrite(&stream, marker, 1, 4), 4u);
    EXPECT_EQ(QVI_FileTell(&stream), position + 4);
  }
  EXPECT_EQ(QVI_FileFlush(&stream), 0);
  ASSERT_EQ(QVI_FileSeek(&stream, 0, SEEK_END), 0);
  EXPECT_EQ(QVI_FileTell(&stream), size);
  for (int64_t position : positions) {
    // Each marker is found again from the end with a negative offset; for the last position that
    // offset is -4.
    ASSERT_EQ(QVI_FileSeek(&stream, position - size, SEEK_END), 0);
    char marker[4] = {};
    EXPECT_EQ(QVI_FileRead(&stream, marker, 1, 4), 4u);
    EXPECT_EQ(marker[2], static_cast<char>(position & 0x7F)) << position;
  }
  // The last read stopped exactly at the end, so stepping back 8 bytes leaves 8 readable bytes
  // before the end.
  ASSERT_EQ(QVI_FileSeek(&stream, -8, SEEK_CUR), 0);
  EXPECT_EQ(QVI_FileTell(&stream), size - 8);
  // Reading on past the end gives a short count and the end-of-file mark.
  char tail[16];
  EXPECT_EQ(QVI_FileRead(&stream, tail, 1, sizeof tail), 8u);
  EXPECT_NE(QVI_FileEof(&stream), 0);
  EXPECT_EQ(QVI_FileClose(&stream), 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_FALSE(QVI_FileIsOpen(&stream));
}

TEST_F(PlatformFiles, OpenFailuresAndClosedHandles) {
  // The sentinel is not null, so seeing null afterwards shows that a failed open clears the
  // handle.
  FILE* stream = reinterpret_cast<FILE*>(0x1);  // must be replaced by NULL
  EXPECT_EQ(QVI_FileOpen(&stream, (folder_ + "/missing/x").c_str(), "rb"), -1);
  EXPECT_EQ(stream, nullptr);
  // The missing folder in the middle of the path makes the open fail with ENOENT.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(QVI_FileOpen(&stream, nullptr, "rb"), -1);
  EXPECT_EQ(QVI_FileOpen(nullptr, "x", "rb"), -1);

  // Every operation on a closed handle fails without touching a stream.
  EXPECT_EQ(QVI_FileClose(&stream), EOF);
  // Closing the cleared handle reports EBADF, as POSIX close does for a descriptor that is not
  // open.
  EXPECT_EQ(errno, EBADF);
  char byte = 0;
  EXPECT_EQ(QVI_FileRead(&stream, &byte, 1, 1), 0u);
  EXPECT_EQ(QVI_FileWrite(&stream, &byte, 1, 1), 0u);
  EXPECT_EQ(QVI_FileTell(&stream), -1);
  EXPECT_EQ(QVI_FileSeek(&stream, 0, SEEK_SET), -1);
  EXPECT_EQ(QVI_FileFlush(&stream), EOF);
  // A closed handle reads as being at the end of the file, not as an error.
  EXPECT_NE(QVI_FileEof(&stream), 0);
  EXPECT_EQ(QVI_FileIsOpen(nullptr), 0);
  EXPECT_EQ(QVI_FileClose(nullptr), EOF);
}

// Two streams are opened on one file; the writer's flush is what makes its buffered bytes visible
// to the reader.
TEST_F(PlatformFiles, OpenedFilesAreSharedAndCloseOnExec) {
  const std::string name = path("shared.txt");
  FILE* writer = nullptr;
  FILE* reader = nullptr;
  ASSERT_EQ(QVI_FileOpen(&writer, name.c_str(), "wb"), 0);
  ASSERT_EQ(QVI_FileOpen(&reader, name.c_str(), "rb"), 0);
  // FD_CLOEXEC means a program started with exec does not inherit the descriptor.
  EXPECT_NE(fcntl(fileno(writer), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(QVI_FileWrite(&writer, "shared", 1, 6), 6u);
  EXPECT_EQ(QVI_FileFlush(&writer), 0);
  char text[7] = {};
  EXPECT_EQ(QVI_FileRead(&reader, text, 1, 6), 6u);
  EXPECT_STREQ(text, "shared");
  EXPECT_EQ(QVI_FileClose(&reader), 0);
  EXPECT_EQ(QVI_FileClose(&writer), 0);
}

TEST_F(PlatformFiles, WidePathsReachTheFileSystemAsUtf8) {
  // The same name is given as raw UTF-8 bytes, so QVI_FileExists can check what the wide open
  // created.
  const std::string name = path("\xc3\xa9t\xc3\xa9-\xe4\xb8\xad.dcm");  // "été-中.dcm"
  const std::wstring wideName =
      std::wstring(folder_.begin(), folder_.end()) + L"/\u00e9t\u00e9-\u4e2d.dcm";
  FILE* stream = nullptr;
  ASSERT_EQ(QVI_FileOpenWide(&stream, wideName.c_str(), L"wb"), 0);
  EXPECT_EQ(QVI_FileWrite(&stream, "x", 1, 1), 1u);
  EXPECT_EQ(QVI_FileClose(&stream), 0);
  EXPECT_EQ(QVI_FileExists(name.c_str()), 1);

  // 0xDC00 is a lone surrogate with no UTF-8 form, so the path cannot be converted and the open
  // fails with EINVAL.
  const wchar_t badPath[] = {L'/', L't', static_cast<wchar_t>(0xDC00), 0};
  EXPECT_EQ(QVI_FileOpenWide(&stream, badPath, L"rb"), -1);
  EXPECT_EQ(errno, EINVAL);
  // A mode holding a non-ASCII character is refused, and the handle is left null.
  EXPECT_EQ(QVI_FileOpenWide(&stream, wideName.c_str(), L"r\u00e9"), -1);
  EXPECT_EQ(stream, nullptr);
}

TEST_F(PlatformFiles, ExistsForFilesAndFolders) {
  const std::string name = path("exists.txt");
  EXPECT_EQ(QVI_FileExists(name.c_str()), 0);
  FILE* stream = nullptr;
  ASSERT_EQ(QVI_FileOpen(&stream, name.c_str(), "w"), 0);
  QVI_FileClose(&stream);
  EXPECT_EQ(QVI_FileExists(name.c_str()), 1);
  EXPECT_EQ(QVI_FileExists(folder_.c_str()), 1);
  // An empty path and a null one both count as absent.
  EXPECT_EQ(QVI_FileExists(""), 0);
  EXPECT_EQ(QVI_FileExists(nullptr), 0);
}

struct MakeCase {
  const char* folder;
  const char* name;
  const char* extension;
  const char* expected;
};

// The drive "C:" never shows in the result; a folder's trailing '/' and an extension's leading '.'
// are not doubled, and a null folder or extension counts as empty.
TEST(PlatformPaths, MakePath) {
  const MakeCase cases[] = {
      {"/data/in", "image", "dcm", "/data/in/image.dcm"},
      {"/data/in/", "image", ".dcm", "/data/in/image.dcm"},
      {"", "image", "dcm", "image.dcm"},
      {nullptr, "tarn", nullptr, "tarn"},
      {"rel", "", "", "rel/"},
      {"/", "x", "", "/x"},
  };
  for (const MakeCase& c : cases) {
    char path[QVI_PATH_SIZE];
    EXPECT_EQ(QVI_MakePath(path, "C:", c.folder, c.name, c.extension), 1);
    EXPECT_STREQ(path, c.expected);
    wchar_t widePath[QVI_PATH_SIZE];
    auto widen = [](const char* text) {
      // Widens byte by byte, which is enough for the ASCII texts in these cases.
      return text == nullptr ? std::wstring() : std::wstring(text, text + std::strlen(text));
    };
    const std::wstring folder = widen(c.folder), name = widen(c.name), ext = widen(c.extension);
    EXPECT_EQ(QVI_MakePathWide(widePath, nullptr, c.folder ? folder.c_str() : nullptr, name.c_str(),
                               c.extension ? ext.c_str() : nullptr),
              1);
    EXPECT_EQ(std::wstring(widePath), widen(c.expected));
  }
}

TEST(PlatformPaths, MakePathRefusesAPathThatDoesNotFit) {
  char path[QVI_PATH_SIZE];
  const std::string folder(250, 'f');
  // 250 + '/' + 4 + ".dcm" = 259 characters: just fits.
  EXPECT_EQ(QVI_MakePath(path, "", folder.c_str(), "name", "dcm"), 1);
  EXPECT_EQ(std::strlen(path), 259u);
  EXPECT_EQ(QVI_MakePath(path, "", folder.c_str(), "names", "dcm"), 0);
  EXPECT_STREQ(path, "");
}

struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
  const char* extension;
};

// The folder keeps its trailing '/', and the extension runs from the last '.' after the last '/',
// so a name that starts with a dot is all extension.
TEST(PlatformPaths, SplitPath) {
  const SplitCase cases[] = {
      {"/data/in/image.dcm", "/data/in/", "image", ".dcm"},
      {"image.tar.gz", "", "image.tar", ".gz"},
      {"/data/in/", "/data/in/", "", ""},
      {"/data.d/README", "/data.d/", "README", ""},
      {".profile", "", "", ".profile"},
      {"dir\\name.x", "", "dir\\name", ".x"},  // '\' is an ordinary character here
      {"", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    // The drive is preset to "X" to show that the split writes an empty drive.
    char drive[QVI_DRIVE_SIZE] = "X";
    char folder[QVI_FOLDER_SIZE], name[QVI_NAME_SIZE], extension[QVI_EXTENSION_SIZE];
    EXPECT_EQ(QVI_SplitPath(c.path, drive, folder, name, extension), 1);
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
    // Building the parts again gives the path back.
    char rebuilt[QVI_PATH_SIZE];
    QVI_MakePath(rebuilt, drive, folder, name, extension);
    EXPECT_STREQ(rebuilt, c.path);
  }
  char folder[QVI_FOLDER_SIZE];
  // Null output pointers are skipped; only the parts that were asked for are written.
  EXPECT_EQ(QVI_SplitPath("/a/b.c", nullptr, folder, nullptr, nullptr), 1);
  EXPECT_STREQ(folder, "/a/");

  wchar_t wideDrive[QVI_DRIVE_SIZE], wideFolder[QVI_FOLDER_SIZE], wideName[QVI_NAME_SIZE],
      wideExtension[QVI_EXTENSION_SIZE];
  EXPECT_EQ(
      QVI_SplitPathWide(L"/d\u00e9/n\u4e2d.dcm", wideDrive, wideFolder, wideName, wideExtension),
      1);
  EXPECT_EQ(std::wstring(wideFolder), L"/d\u00e9/");
  EXPECT_EQ(std::wstring(wideName), L"n\u4e2d");
  EXPECT_EQ(std::wstring(wideExtension), L".dcm");
}

TEST(PlatformPaths, SplitPathRefusesPartsThatDoNotFit) {
  char drive[QVI_DRIVE_SIZE], folder[QVI_FOLDER_SIZE], name[QVI_NAME_SIZE],
      extension[QVI_EXTENSION_SIZE];
  // The folder here is '/', 255 letters and '/', too long for its buffer; the split returns 0 and
  // empties the outputs.
  const std::string longFolder = "/" + std::string(255, 'f') + "/x.dcm";  // folder of 257
  EXPECT_EQ(QVI_SplitPath(longFolder.c_str(), drive, folder, name, extension), 0);
  EXPECT_STREQ(folder, "");
  EXPECT_STREQ(name, "");
  const std::string longName = "/d/" + std::string(256, 'n');
  EXPECT_EQ(QVI_SplitPath(longName.c_str(), drive, folder, name, extension), 0);
  EXPECT_STREQ(folder, "");
  // Parts not asked for do not count.
  EXPECT_EQ(QVI_SplitPath(longName.c_str(), drive, folder, nullptr, extension), 1);
  EXPECT_STREQ(folder, "/d/");
}

}  // namespace

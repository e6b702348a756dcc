// The helper module the utilities share: transfer-syntax probe, Part 10
// test, the read callbacks' blocks, status lines and group 0002.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"
#include "support/library_fixture.h"
#include "utility_support.h"

namespace {

using qv::test::TempFolder;

// Builds a byte string from small integers, one char each, so zero bytes stay inside the string
// and values above 255 would wrap.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// One probe row: the name becomes the test's suffix and, through PrintTo, its printed form;
// content is written to a file as is; expected is the syntax constant ProbeStreamSyntax must
// return for it.
struct ProbeCase {
  const char* name;
  std::string content;
  int expected;
  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeStreamSyntaxBytes : public ::testing::TestWithParam<ProbeCase> {};

// Each row's bytes go to a fresh file in a temporary folder, since ProbeStreamSyntax takes a path
// and not a buffer.
TEST_P(ProbeStreamSyntaxBytes, JudgesTheFirstElement) {
  TempFolder folder;
  const std::string path = folder.write("stream.raw", GetParam().content);
  EXPECT_EQ(ProbeStreamSyntax(path.c_str()), GetParam().expected);
}

// Each row is the start of a stream: group, element, then VR and length.
INSTANTIATE_TEST_SUITE_P(
    Helpers, ProbeStreamSyntaxBytes,
    ::testing::Values(
        ProbeCase{"ExplicitLittleCs10", bytes({0x08, 0, 0x05, 0, 'C', 'S', 10, 0}) + "ISO_IR 100",
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigCs10", bytes({0, 0x08, 0, 0x05, 'C', 'S', 0, 10}) + "ISO_IR 100",
                  kSyntaxExplicitBig},
        ProbeCase{"ExplicitLittleLength0", bytes({0x08, 0, 0x50, 0, 'S', 'H', 0, 0}),
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigLength0", bytes({0, 0x08, 0, 0x50, 'S', 'H', 0, 0}),
                  kSyntaxExplicitBig},
        ProbeCase{"ExplicitLittleLength256", bytes({0x08, 0, 0x50, 0, 'L', 'O', 0, 1}),
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigLength256", bytes({0, 0x08, 0, 0x50, 'L', 'O', 1, 0}),
                  kSyntaxExplicitBig},
        ProbeCase{"ExplicitLittleLength65536",
                  bytes({0xE0, 0x7F, 0x10, 0, 'O', 'W', 0, 0, 0, 0, 1, 0}), kSyntaxExplicitLittle},
        ProbeCase{"ExplicitLittleUn", bytes({0x09, 0, 0x10, 0, 'U', 'N', 0, 0, 4, 0, 0, 0}),
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigUn", bytes({0, 0x09, 0, 0x10, 'U', 'N', 0, 0, 0, 0, 0, 4}),
                  kSyntaxExplicitBig},
        ProbeCase{"ExplicitLittleUt", bytes({0x08, 0, 0x80, 0x41, 'U', 'T', 0, 0, 2, 0, 0, 0}),
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigUt", bytes({0, 0x08, 0x41, 0x80, 'U', 'T', 0, 0, 0, 0, 0, 2}),
                  kSyntaxExplicitBig},
        ProbeCase{"ExplicitBigOv", bytes({0, 0x08, 0, 0x10, 'O', 'V', 0, 0, 0, 0, 0, 8}),
                  kSyntaxExplicitBig},
        ProbeCase{"ReservedBytesNotZero", bytes({0x08, 0, 0x10, 0, 'O', 'B', 1, 0, 2, 0, 0, 0}),
                  kSyntaxUnknown},
        ProbeCase{"ImplicitLittleLength4", bytes({0x08, 0, 0x16, 0, 4, 0, 0, 0}),
                  kSyntaxImplicitLittle},
        ProbeCase{"ImplicitLittleLength256", bytes({0x08, 0, 0x16, 0, 0, 1, 0, 0}),
                  kSyntaxImplicitLittle},
        ProbeCase{"ImplicitLittleLength0", bytes({0x08, 0, 0x16, 0, 0, 0, 0, 0}),
                  kSyntaxImplicitLittle},
        ProbeCase{"ImplicitBigLength4", bytes({0, 0x08, 0, 0x16, 0, 0, 0, 4}), kSyntaxImplicitBig},
        ProbeCase{"ImplicitBigLength0", bytes({0, 0x08, 0, 0x16, 0, 0, 0, 0}), kSyntaxImplicitBig},
        ProbeCase{"ImplicitBigLength65536", bytes({0, 0x08, 0, 0x16, 0, 1, 0, 0}),
                  kSyntaxImplicitBig},
        ProbeCase{"ImplicitLittleGroup0000", bytes({0, 0, 0, 0, 4, 0, 0, 0, 0x4C, 0, 0, 0}),
                  kSyntaxImplicitLittle},
        ProbeCase{"ImplicitBigGroup0000", bytes({0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x4C}),
                  kSyntaxImplicitBig},
        ProbeCase{"ExplicitLittleGroup0000", bytes({0, 0, 0, 0, 'U', 'L', 4, 0, 0x4C, 0, 0, 0}),
                  kSyntaxExplicitLittle},
        ProbeCase{"ExplicitBigGroup0000", bytes({0, 0, 0, 0, 'U', 'L', 0, 4, 0, 0, 0, 0x4C}),
                  kSyntaxExplicitBig},
        ProbeCase{"Empty", "", kSyntaxUnknown},
        ProbeCase{"OnlyAGroup", bytes({8, 0}), kSyntaxUnknown},
        ProbeCase{"NoVr", bytes({8, 0, 5, 0}), kSyntaxUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the probe against streams made by other tools: pydicom's meta-less files in explicit
// little and big endian, and the streams dcmconv makes from CT_small.dcm in each of its three
// syntaxes. It ends with a path that was never written, which must give kSyntaxUnknown.
TEST(Helpers, ProbeStreamSyntaxOfOutsideStreams) {
  TempFolder folder;
  EXPECT_EQ(ProbeStreamSyntax(qv::test::pydicomFile("ExplVR_LitEndNoMeta.dcm").c_str()),
            kSyntaxExplicitLittle);
  EXPECT_EQ(ProbeStreamSyntax(qv::test::pydicomFile("ExplVR_BigEndNoMeta.dcm").c_str()),
            kSyntaxExplicitBig);
  // Each dcmconv option is paired with the syntax its output must probe as; the option also ends
  // the stream's name, for example "ct+ti".
  const struct {
    const char* option;
    int expected;
  } rows[] = {
      {"+ti", kSyntaxImplicitLittle}, {"+te", kSyntaxExplicitLittle}, {"+tb", kSyntaxExplicitBig}};
  for (const auto& row : rows) {
    const std::string stream = qv::test::makeRawStream(
        folder, qv::test::pydicomFile("CT_small.dcm"), row.option, std::string("ct") + row.option);
    // makeRawStream returns an empty path when dcmconv fails, and probing that path would test
    // nothing, so the whole test stops here.
    ASSERT_FALSE(stream.empty()) << row.option;
    EXPECT_EQ(ProbeStreamSyntax(stream.c_str()), row.expected) << row.option;
  }
  // folder.file only names a path inside the folder and creates nothing, so this probes a missing
  // file.
  EXPECT_EQ(ProbeStreamSyntax(folder.file("missing").c_str()), kSyntaxUnknown);
}

// 131 bytes is one short of the 128-byte preamble plus the 4-byte marker, so the check fails and
// prints an error. After that, nothing may be printed. A lowercase "dicm" is refused quietly,
// which shows the marker is compared case by case. An uppercase "DICM" and a real Part 10 file are
// both accepted.
TEST(Helpers, CheckMediaFile) {
  TempFolder folder;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckMediaFile(folder.write("short", std::string(131, 'x')).c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: in CheckMediaFile with"),
            std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckMediaFile(folder.write("lower", std::string(128, 0) + "dicm").c_str()), 0);
  EXPECT_EQ(CheckMediaFile(folder.write("upper", std::string(128, 0) + "DICM").c_str()), 1);
  EXPECT_EQ(CheckMediaFile(qv::test::pydicomFile("CT_small.dcm").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The blocks FileReadCallback hands out for a file of each size.
TEST(Helpers, FileReadCallbackBlocks) {
  // The rows show a block size of 131072 bytes. A file of exactly that size gives a full block and
  // then an empty block marked last. One byte more gives 131072 then 1. An empty file gives a
  // single empty block that is already the last one.
  TempFolder folder;
  const struct {
    std::size_t size;
    std::vector<uint32_t> blocks;  // the last one is marked last
  } rows[] = {{0, {0}}, {1, {1}}, {131071, {131071}}, {131072, {131072, 0}}, {131073, {131072, 1}}};
  for (const auto& row : rows) {
    std::string content(row.size, '\0');
    // The byte pattern i * 7 + 3 makes each position differ from its neighbours, so a block that
    // is repeated, dropped or moved would not match content.
    for (std::size_t i = 0; i < row.size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    std::string path = folder.write("f" + std::to_string(row.size), content);
    auto info = std::make_unique<CallbackFileInfo>();
    std::string read;
    std::vector<uint32_t> blocks;
    int last = 0;
    // call == 0 is passed as the first-call flag. The cap of five calls stops the loop if last is
    // never set, and the following checks then fail.
    for (int call = 0; !last && call < 5; ++call) {
      uint32_t length = 0;
      void* data = nullptr;
      // path.data() gives the non-const char pointer the callback takes for the file name.
      ASSERT_EQ(FileReadCallback(path.data(), info.get(), &length, &data, call == 0, &last), 1);
      blocks.push_back(length);
      read.append(static_cast<const char*>(data), length);
    }
    EXPECT_EQ(blocks, row.blocks) << row.size;
    EXPECT_TRUE(last) << row.size;
    EXPECT_EQ(read, content) << row.size;
    // After handing out the last block, the callback closes the file and clears fp, so the caller
    // has nothing to close.
    EXPECT_EQ(info->fp, nullptr) << "closed after the last block, size " << row.size;
  }
  uint32_t length = 0;
  void* data = nullptr;
  int last = 0;
  // A null name and a null info block make the callback refuse before it touches any file.
  EXPECT_EQ(FileReadCallback(nullptr, nullptr, &length, &data, 1, &last), QV_CANNOT_COMPLY);
  auto info = std::make_unique<CallbackFileInfo>();
  std::string missing = folder.file("missing");
  EXPECT_EQ(FileReadCallback(missing.data(), info.get(), &length, &data, 1, &last),
            QV_CANNOT_COMPLY);
}

// info->msgID is set to 120, so the call for message 121 must fail and print the mismatch. ftell
// staying 0 shows that nothing was read. The call for 120 then returns the whole 4-byte file as a
// single block marked last. Unlike FileReadCallback, it leaves fp open.
TEST(Helpers, StreamReadCallbackChecksTheMessage) {
  TempFolder folder;
  auto info = std::make_unique<CallbackFileInfo>();
  info->msgID = 120;
  info->fp = std::fopen(folder.write("s", "abcd").c_str(), "rb");
  uint32_t length = 99;
  void* data = nullptr;
  int last = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(StreamReadCallback(121, info.get(), 1, &length, &data, &last), QV_CANNOT_COMPLY);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tFile to stream error, wrong message ID!\n");
  EXPECT_EQ(std::ftell(info->fp), 0) << "nothing read";
  EXPECT_EQ(StreamReadCallback(120, info.get(), 1, &length, &data, &last), 1);
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "abcd");
  EXPECT_EQ(last, 1);
  EXPECT_NE(info->fp, nullptr) << "the caller closes the stream";
  std::fclose(info->fp);
}

// /dev/full opens without error, but writes to it fail with ENOSPC, so each write callback's
// failure path runs. XmlWriteCallback works from info->fileName and leaves fp null afterwards.
// With a null info it returns QV_NULL_POINTER_PARAMETER. StreamWriteCallback still fails once fp
// is null. Across the calls, exactly three "fwrite error" lines and an open failure must be
// printed.
TEST(Helpers, WriteCallbacksReportAFullDisk) {
  auto info = std::make_unique<CallbackFileInfo>();
  char devFull[] = "/dev/full";
  char block[4] = {1, 2, 3, 4};
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileWriteCallback(devFull, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
  info->fp = std::fopen("/dev/full", "wb");
  EXPECT_EQ(StreamWriteCallback(100, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
  info->fileName = "/dev/full";
  EXPECT_EQ(XmlWriteCallback(100, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
  EXPECT_EQ(info->fp, nullptr);
  EXPECT_EQ(XmlWriteCallback(100, nullptr, 4, block, 1, 1), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(StreamWriteCallback(100, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qv::test::countOf(printed, "fwrite error"), 3u) << printed;
  EXPECT_NE(printed.find("\tUnable to open file\n"), std::string::npos);
}

// A callback that cannot open, write or close its file keeps the system's
// reason, which the utilities name instead of the status text.
TEST(Helpers, WriteCallbacksKeepTheSystemsReason) {
  // A missing folder makes the open fail with ENOENT. /dev/full opens, and its write then fails
  // with ENOSPC. Both numbers must be kept in info->error.
  char missing[] = "/nonexistent-folder-of-qv3-tests/out.dcm";
  char devFull[] = "/dev/full";
  char block[4] = {1, 2, 3, 4};
  const struct {
    char* path;
    int error;
  } rows[] = {{missing, ENOENT}, {devFull, ENOSPC}};
  testing::internal::CaptureStdout();
  for (const auto& row : rows) {
    auto info = std::make_unique<CallbackFileInfo>();
    EXPECT_EQ(FileWriteCallback(row.path, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
    EXPECT_EQ(info->error, row.error) << row.path;
    // CallbackFailureReason returns the system's text for the kept errno rather than the status
    // text.
    EXPECT_STREQ(CallbackFailureReason(*info, QV_CANNOT_COMPLY), std::strerror(row.error));
    // A fresh info block, so the error seen from XmlWriteCallback cannot be one left by
    // FileWriteCallback.
    info = std::make_unique<CallbackFileInfo>();
    info->fileName = row.path;
    EXPECT_EQ(XmlWriteCallback(100, info.get(), 4, block, 1, 1), QV_CANNOT_COMPLY);
    EXPECT_EQ(info->error, row.error) << row.path;
  }
  // The callbacks' printed lines are not checked here; capturing them only keeps them out of the
  // test log.
  testing::internal::GetCapturedStdout();
  // Without a system reason, the status text.
  auto info = std::make_unique<CallbackFileInfo>();
  // In a fresh block error is zero, so the reason falls back to the library's message for the
  // status.
  EXPECT_STREQ(CallbackFailureReason(*info, QV_CANNOT_COMPLY), QV_Error_Message(QV_CANNOT_COMPLY));
}

// An output the callbacks write goes beside it, under a new name of its
// own, and takes its place only when the write succeeded.
TEST(Helpers, OutputFileReplacesTheOutputOnlyOnceSettled) {
  // The target starts as "earlier". A failed write must leave it alone, and a successful one must
  // replace it. Either way, no reserved file may be left in the folder.
  TempFolder folder;
  const std::string target = folder.write("out", "earlier");
  // The unusual mode 0640 lets the check at the end show that the replacement takes on the mode of
  // the file it replaces.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto readBack = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Writes through the reserved path by name, in the way a write callback would, before the output
  // is settled.
  auto writeByName = [](const std::string& path, const char* text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text, file);
    std::fclose(file);
  };
  auto info = std::make_unique<CallbackFileInfo>();
  // The failing status runs first, so the target still reads "earlier" when the successful round
  // starts.
  for (const int status : {QV_CALLBACK_CANNOT_COMPLY, QV_NORMAL_COMPLETION}) {
    OutputFile output;
    OutputFile other;
    // Two reservations of the same target must get different paths, each starting with the
    // target's name and a dot, so the two writers cannot meet.
    ASSERT_EQ(ReserveOutput(output, target, *info), QV_NORMAL_COMPLETION);
    ASSERT_EQ(ReserveOutput(other, target, *info), QV_NORMAL_COMPLETION);
    EXPECT_EQ(output.path().rfind(target + ".", 0), 0u) << output.path();
    EXPECT_NE(output.path(), other.path());
    writeByName(output.path(), "new");
    // Until SettleOutput runs, the new bytes sit only in the reserved file.
    EXPECT_EQ(readBack(target), "earlier");
    // SettleOutput hands back the status it was given, so callers can return its result directly.
    EXPECT_EQ(SettleOutput(output, *info, status), status);
    // Discarding the second reservation removes its file. Only then can the folder be expected to
    // hold just the target.
    other.discard();
    EXPECT_EQ(readBack(target), status == QV_NORMAL_COMPLETION ? "new" : "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  }
  struct stat replaced {};
  ASSERT_EQ(::stat(target.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
  // A folder that does not exist; a device, written directly and kept.
  OutputFile output;
  // When the folder does not exist, reserving fails with the callback status and keeps ENOENT for
  // the failure message.
  EXPECT_EQ(ReserveOutput(output, folder.file("none/out"), *info), QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_EQ(info->error, ENOENT);
  // A device is used under its own name, with no reserved file beside it, and a failed settle does
  // not remove it.
  ASSERT_EQ(ReserveOutput(output, "/dev/null", *info), QV_NORMAL_COMPLETION);
  EXPECT_EQ(output.path(), "/dev/null");
  EXPECT_EQ(SettleOutput(output, *info, QV_CALLBACK_CANNOT_COMPLY), QV_CALLBACK_CANNOT_COMPLY);
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

// The level word comes from the bits of the first argument: 1024 gives Warning, 2048 gives Error
// and 4 gives Info. The extra 0x10000 bit beside 2048 leaves the word unchanged. Each line is
// indented four spaces, and the status's message follows in parentheses.
TEST(Helpers, StatusLines) {
  testing::internal::CaptureStdout();
  PrintStatusLevel(1024, "a", QV_NORMAL_COMPLETION);
  PrintStatusLevel(0x10000 | 2048, "b", QV_NULL_POINTER_PARAMETER);
  PrintStatusLevel(4, "c", QV_CANNOT_COMPLY);  // 4011
  PrintError("d", QV_INVALID_MESSAGE_ID);
  PrintWarning("e", QV_INVALID_MESSAGE_ID);
  PrintInfo("f", QV_INVALID_MESSAGE_ID);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    Warning: a (Normal Completion)\n"
            "    Error: b (Null parameter)\n"
            "    Info: c (Callback cannot comply with request)\n"
            "    Error: d (Message ID parameter invalid)\n"
            "    Warning: e (Message ID parameter invalid)\n"
            "    Info: f (Message ID parameter invalid)\n");
}

// LibraryFixture provides a started library, which the file functions need.
class GroupTwo : public qv::test::LibraryFixture {};

// A file object made from values alone gets its group 0002 and is written
// as a Part 10 file an outside reader accepts.
TEST_F(GroupTwo, FileAfterAddGroupTwoElementsPassesDcmftest) {
  // The object gets only the SOP Class UID, SOP Instance UID and Patient's Name, so the group 0002
  // elements checked below can only come from AddGroupTwoElements.
  TempFolder folder;
  const std::string path = folder.file("made.dcm");
  int fileId = -1;
  ASSERT_EQ(QV_Create_Empty_File(&fileId, path.c_str()), 1);
  ASSERT_EQ(QV_Set_Value_From_String(fileId, 0x00080016, "1.2.840.10008.5.1.4.1.1.7"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(fileId, 0x00080018, "2.25.1234567"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(fileId, 0x00100010, "Doe^Jane"), 1);
  testing::internal::CaptureStdout();
  // Success here is 2 and prints nothing; the failure at the end of the test returns 1.
  EXPECT_EQ(AddGroupTwoElements(EXPLICIT_LITTLE_ENDIAN, fileId), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto info = std::make_unique<CallbackFileInfo>();
  // Writing with FileWriteCallback must also leave fp cleared, as in the read case.
  ASSERT_EQ(QV_Write_File(fileId, 0, info.get(), FileWriteCallback), 1);
  EXPECT_EQ(info->fp, nullptr);
  QV_Free_File(&fileId);
  // dcmftest exits with 0 only for a file that has the Part 10 preamble and marker.
  EXPECT_EQ(qv::test::runShell("dcmftest " + qv::test::shellQuoted(path) + " >/dev/null"), 0);
  const qv::test::ToolRun dump = qv::test::runTool(folder.path(), "dcmdump", {"-M", path});
  // The meta header must hold version 00\01, a Media Storage SOP Instance UID copied from
  // (0008,0018), the source AE title QV3Conv and the explicit little endian syntax that was asked
  // for.
  EXPECT_NE(dump.output.find("(0002,0001) OB 00\\01"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("(0002,0003) UI [2.25.1234567]"), std::string::npos);
  EXPECT_NE(dump.output.find("(0002,0016) AE [QV3Conv]"), std::string::npos);
  EXPECT_NE(dump.output.find("=LittleEndianExplicit"), std::string::npos);

  // A file without SOP Instance UID stops at that step, saying so.
  ASSERT_EQ(QV_Create_Empty_File(&fileId, path.c_str()), 1);
  ASSERT_EQ(QV_Set_Value_From_String(fileId, 0x00080016, "1.2.840.10008.5.1.4.1.1.7"), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddGroupTwoElements(EXPLICIT_LITTLE_ENDIAN, fileId), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "    Error: Unable to get SOP Instance UID from image file ("),
            std::string::npos);
  QV_Free_File(&fileId);
}

}  // namespace

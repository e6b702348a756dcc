// Eight threads read, write and read back files of their own at once, in
// every native syntax: every value each of them reads is the value a single
// thread reads from the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

// Each source name is joined to this folder. A missing or unreadable file makes readValues return
// a "status ..." line, and the first pass asserts against that before any thread starts.
constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
// Thread t takes jobs t, t+8, t+16 and so on. The 8 sources in 4 syntaxes make 32 jobs, so each
// thread runs 4.
constexpr int kThreads = 8;

// A file on disk, read and written through the file callbacks by the name
// the file object carries.
struct DiskFile {
  // Opened by the callback on its first call, not by the constructor. The destructor closes it
  // only when a call left it open: after a read, or after a write that stopped before its last
  // block.
  std::FILE* file = nullptr;
  // Each read call hands the library a pointer into this buffer, so every call overwrites the
  // bytes the previous call gave out.
  unsigned char block[4096];
  ~DiskFile() {
    if (file != nullptr) std::fclose(file);
  }
};

int readFromDisk(char* name, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* disk = static_cast<DiskFile*>(user);
  if (first) disk->file = std::fopen(name, "rb");
  // A failed fopen ends the read with 0, and so does a call that came before any first call.
  if (disk->file == nullptr) return 0;
  const std::size_t got = std::fread(disk->block, 1, sizeof(disk->block), disk->file);
  *length = static_cast<uint32_t>(got);
  *data = disk->block;
  *last = got < sizeof(disk->block) ? 1 : 0;
  return 1;
}

int writeToDisk(char* name, void* user, uint32_t length, void* data, int first, int last) {
  auto* disk = static_cast<DiskFile*>(user);
  if (first) disk->file = std::fopen(name, "wb");
  if (disk->file == nullptr) return 0;
  // A short fwrite fails the write at once.
  if (length > 0 && std::fwrite(data, 1, length, disk->file) != length) return 0;
  if (last) {
    // A close error on the last call fails the write. The handle is cleared so the destructor does
    // not close it a second time.
    const bool closed = std::fclose(disk->file) == 0;
    disk->file = nullptr;
    return closed ? 1 : 0;
  }
  return 1;
}

// Reads a file from disk into a new file object; the object's values as
// text, or the failing status.
std::string readValues(int app, const std::string& path) {
  int id = -1;
  // The file object carries the disk path as its name, and readFromDisk opens the file by that
  // name.
  if (QV_Create_Empty_File(&id, path.c_str()) != QV_NORMAL_COMPLETION) return "no file object";
  DiskFile disk;
  const int status = QV_Open_File(app, id, &disk, readFromDisk);
  // Dumped without VRs, so a copy in implicit VR compares equal to a source in explicit VR.
  std::string values = status == QV_NORMAL_COMPLETION ? qv::test::canonicalDump(id, false)
                                                      : "status " + std::to_string(status);
  QV_Free_File(&id);
  return values;
}

// Reads a file from disk and writes it to another in `syntax`.
int copyInSyntax(int app, const std::string& from, const std::string& to, int syntax) {
  int id = -1;
  if (QV_Create_Empty_File(&id, from.c_str()) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  DiskFile source;
  int status = QV_Open_File(app, id, &source, readFromDisk);
  char uid[65];
  if (status == QV_NORMAL_COMPLETION) {
    // A 64-character UID and its NUL fit the 65-byte buffer.
    status = QV_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof(uid));
  }
  // The value of (0002,0010) is what picks the syntax of the data set QV_Write_File writes.
  if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_String(id, 0x00020010, uid);
  // Renaming makes writeToDisk open the target path rather than the source.
  if (status == QV_NORMAL_COMPLETION) status = QV_Reset_Filename(id, to.c_str());
  DiskFile target;
  // Block size 0 means the file is written without padding.
  if (status == QV_NORMAL_COMPLETION) status = QV_Write_File(id, 0, &target, writeToDisk);
  QV_Free_File(&id);
  return status;
}

class FileThreads : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "FILETHREADS"), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  int app_ = -1;
  qv::test::TempFolder folder_;
};

TEST_F(FileThreads, EightThreadsReadAndWriteFilesOfTheirOwn) {
  const std::vector<std::string> sources = {
      "CT_small.dcm", "MR_small.dcm",      "MR_small_bigendian.dcm", "image_dfl.dcm",
      "rtplan.dcm",   "rtdose_1frame.dcm", "reportsi.dcm",           "waveform_ecg.dcm",
  };
  const int syntaxes[] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                          DEFLATED_EXPLICIT_LITTLE_ENDIAN};
  std::vector<std::string> expected;
  for (const std::string& name : sources) {
    expected.push_back(readValues(app_, std::string(kPydicomFiles) + "/" + name));
    // rfind at position 0 tests for the "status " prefix that readValues gives on failure.
    ASSERT_EQ(expected.back().rfind("status ", 0), std::string::npos) << name;
  }

  struct Job {
    std::size_t source;
    int syntax;
    std::string problem;
  };
  std::vector<Job> jobs;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (const int syntax : syntaxes) jobs.push_back({s, syntax, ""});
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Every thread captures jobs, sources and expected by reference. Each thread writes only the
    // problem field of the jobs at its own indices, and nothing resizes the vectors while the
    // threads run.
    threads.emplace_back([&, t] {
      for (std::size_t j = static_cast<std::size_t>(t); j < jobs.size(); j += kThreads) {
        Job& job = jobs[j];
        const std::string from = std::string(kPydicomFiles) + "/" + sources[job.source];
        // The job index is in the name, so no two jobs write the same target file.
        const std::string to = folder_.file("copy" + std::to_string(j) + ".dcm");
        // Three checks, in order. The source must read the same while the other threads run. The
        // copy must be written. The copy must read back to the single-thread values.
        if (readValues(app_, from) != expected[job.source]) {
          job.problem = "the source read differently";
        } else if (const int status = copyInSyntax(app_, from, to, job.syntax);
                   status != QV_NORMAL_COMPLETION) {
          job.problem = "writing failed with " + std::to_string(status);
        } else if (const std::string copy = readValues(app_, to); copy != expected[job.source]) {
          job.problem = qv::test::textDifferences(copy, expected[job.source]);
        }
      }
    });
  }
  // All threads are joined before any job's problem is read.
  for (std::thread& thread : threads) thread.join();
  for (const Job& job : jobs) {
    // An empty problem means the job passed. Otherwise the source and the syntax enum name the
    // failing pair.
    EXPECT_EQ(job.problem, "") << sources[job.source] << " in syntax " << job.syntax;
  }
}

}  // namespace

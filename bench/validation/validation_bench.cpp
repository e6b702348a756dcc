// Validation of pydicom's CT_small.dcm: QV_Validate_File at level 3 on a file
// already read (templates cached after the first round), and reading plus
// validating from the file on disk, against dicom3tools' dciodvfy on the
// same file (a process per file, as it is used) and /bin/true for the cost
// of starting a process.  The ratio is the counter "times_faster_than_dciodvfy".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv3msg.h"

namespace {

constexpr char kFile[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// The library started from the build's data folder, once per program.
int application() {
  static const int id = [] {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(QV_TEST_DATA_DIR) != 0) return -1;
    unsetenv("TARN_INI");
    const int started = QV_Library_Initialization(nullptr, nullptr, nullptr);
    if (chdir(cwd) != 0 || started != QV_NORMAL_COMPLETION) return -1;
    int app = -1;
    return QV_Register_Application(&app, "BENCH") == QV_NORMAL_COMPLETION ? app : -1;
  }();
  return id;
}

struct Source {
  const std::vector<uint8_t>* bytes;
  bool given;
};

int readAll(char*, void* user, uint32_t* length, void** data, int, int* last) {
  auto* source = static_cast<Source*>(user);
  *data = const_cast<uint8_t*>(source->bytes->data());
  *length = source->given ? 0 : static_cast<uint32_t>(source->bytes->size());
  *last = 1;
  source->given = true;
  return 1;
}

// Reads the file from disk into a new file object with its service.
int openFile() {
  std::ifstream in(kFile, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  Source source{&bytes, false};
  int id = -1;
  char uid[65];
  char service[65];
  if (QV_Create_Empty_File(&id, kFile) != QV_NORMAL_COMPLETION ||
      QV_Open_File(application(), id, &source, readAll) != QV_NORMAL_COMPLETION ||
      QV_Get_Value_To_String(id, 0x00080016, sizeof uid, uid) != QV_NORMAL_COMPLETION ||
      QV_Get_Quorra_Service_From_UID(uid, service, sizeof service) != QV_NORMAL_COMPLETION ||
      QV_Set_Service_Command(id, service, 0x0001) != QV_NORMAL_COMPLETION) {
    return -1;
  }
  return id;
}

double secondsOf(const std::string& command, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (std::system(command.c_str()) != 0) return -1.0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void ValidateFileLevel3(benchmark::State& state) {
  int id = openFile();
  if (id < 0) {
    state.SkipWithError("CT_small.dcm could not be read");
    return;
  }
  for (auto _ : state) {
    ValErrObj* first = nullptr;
    benchmark::DoNotOptimize(QV_Validate_File(id, &first, 3));
  }
  QV_Free_File(&id);
}
BENCHMARK(ValidateFileLevel3);

void OpenAndValidateFromDisk(benchmark::State& state) {
  if (application() < 0) {
    state.SkipWithError("library not started");
    return;
  }
  for (auto _ : state) {
    int id = openFile();
    ValErrObj* first = nullptr;
    benchmark::DoNotOptimize(QV_Validate_File(id, &first, 3));
    QV_Free_File(&id);
  }
  // The peer in the same run: dciodvfy on the same file, 20 times (its exit
  // status is that of the validation, so it is not looked at).
  static const double peer =
      secondsOf("dciodvfy '" + std::string(kFile) + "' > /dev/null 2>&1; true", 20);
  static const double empty = secondsOf("/bin/true", 20);
  state.counters["dciodvfy_seconds"] = peer;
  state.counters["bin_true_seconds"] = empty;
  state.counters["times_faster_than_dciodvfy"] = benchmark::Counter(
      peer * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(OpenAndValidateFromDisk)->UseRealTime();

}  // namespace

// File speed: a 512x512 16-bit CT image and a multi-frame image of 100
// frames of 1024x1024 16-bit samples (200 MB) written with QV_Write_File to
// a temporary file and read back with QV_Open_File, in explicit VR little
// endian (bytes per second of the file, wall time).  file_bench.py measures the same
// files read with pydicom and dcmtk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "block_reader.h"
#include "qv3msg.h"

namespace {

using qv::bench::addValue;

// The temporary file: one per process, removed at exit.
const std::string& tempPath() {
  // Built once per process: mkstemp creates a unique empty file and its descriptor is closed at
  // once, since the benchmarks reopen the file by path; the exit handler calls tempPath() again,
  // which returns the already-built string.
  static const std::string path = [] {
    char name[] = "/tmp/qv_file_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::atexit([] { std::remove(tempPath().c_str()); });
    return std::string(name);
  }();
  return path;
}

// Returns 1 only when fwrite took all `length` bytes, so a short write (for example, a full disk)
// gives 0.
int writeBlock(char*, void* user, uint32_t length, void* data, int, int) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(user)) == length ? 1 : 0;
}

using qv::bench::readBlock;
using Reader = qv::bench::BlockReader;

void addText(MsgObj* object, uint32_t tag, int vr, const char* text) {
  std::string value(text);
  // Values must have an even length: UIDs are padded with a NUL, other text with a space, so the
  // 19-character transfer syntax UID becomes 20 bytes while "CT" stays 2.
  if (value.size() % 2 != 0) value.push_back(vr == UI ? '\0' : ' ');
  addValue(object, tag, vr, value.data(), value.size());
}

void addUS(MsgObj* object, uint32_t tag, uint16_t value) {
  addValue(object, tag, US, &value, 2);
}

// A CT image file of `frames` frames of rows x columns 16-bit samples (12
// bits stored), group 0002 complete so the writer fills nothing in.
int imageFile(uint16_t rows, uint16_t columns, int frames) {
  qv::bench::library();
  int id = -1;
  MsgObj* object = nullptr;
  QVI_CreateMessageObject(&id, &object, kMessageObject);
  // Multi-frame images get a different SOP Class UID from single-frame ones, and only they get
  // Number of Frames below.
  const char* sopClass = frames > 1 ? "1.2.840.10008.5.1.4.1.1.2.1" : "1.2.840.10008.5.1.4.1.1.2";
  const char* sopInstance = "1.2.826.0.1.3680043.2.1125.1.1";
  const uint8_t version[2] = {0, 1};
  addValue(object, 0x00020001, OB, version, 2);
  addText(object, 0x00020002, UI, sopClass);
  addText(object, 0x00020003, UI, sopInstance);
  addText(object, 0x00020010, UI, "1.2.840.10008.1.2.1");
  addText(object, 0x00020012, UI, "1.2.826.0.1.3680043.2.1125.99");
  addText(object, 0x00020013, SH, "QVBENCH");
  addText(object, 0x00080016, UI, sopClass);
  addText(object, 0x00080018, UI, sopInstance);
  addText(object, 0x00080060, CS, "CT");
  addText(object, 0x00100010, PN, "Bench^File");
  addText(object, 0x00100020, LO, "BENCH1");
  addText(object, 0x0020000D, UI, "1.2.826.0.1.3680043.2.1125.1.2");
  addText(object, 0x0020000E, UI, "1.2.826.0.1.3680043.2.1125.1.3");
  addUS(object, 0x00280002, 1);
  addText(object, 0x00280004, CS, "MONOCHROME2");
  if (frames > 1) addText(object, 0x00280008, IS, std::to_string(frames).c_str());
  addUS(object, 0x00280010, rows);
  addUS(object, 0x00280011, columns);
  // Bits allocated 16, bits stored 12, high bit 11, pixel representation 0 (unsigned), which
  // agrees with the 12-bit samples generated below.
  addUS(object, 0x00280100, 16);
  addUS(object, 0x00280101, 12);
  addUS(object, 0x00280102, 11);
  addUS(object, 0x00280103, 0);
  // rows is widened to size_t before multiplying, so 1024 x 1024 x 2 x 100 = 209,715,200 bytes
  // does not overflow int; the CT image gives 524,288 bytes.
  std::vector<uint8_t> pixels(static_cast<std::size_t>(rows) * columns * 2 * frames);
  std::mt19937 random(1);
  // Each 32-bit draw fills two samples, and the mask keeps each within 0..4095; both sizes are
  // multiples of 4. The fixed seed gives the same pixels on every run.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const uint32_t word = random() & 0x0FFF0FFF;
    std::memcpy(&pixels[i], &word, 4);
  }
  addValue(object, 0x7FE00010, OW, pixels.data(), pixels.size());
  // On failure the caller gets -1, and writeFile and readFile then skip with an error.
  if (QV_Message_To_File(id, tempPath().c_str()) != QV_NORMAL_COMPLETION) return -1;
  return id;
}

int ctImage() {
  // The object is built on first use, before writeFile or readFile starts its timing loop, so
  // building it is never timed.
  static int id = imageFile(512, 512, 1);
  return id;
}
int multiFrame() {
  static int id = imageFile(1024, 1024, 100);
  return id;
}

uint64_t writeTo(int id, const std::string& path, int* status) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *status = QV_SYSTEM_ERROR;
    return 0;
  }
  *status = QV_Write_File(id, 0, file, writeBlock);
  // The position after writing is the file's size; an ftell error (-1) is reported as 0 bytes.
  const long size = std::ftell(file);
  std::fclose(file);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

void writeFile(benchmark::State& state, int id) {
  if (id < 0) {
    state.SkipWithError("no file object");
    return;
  }
  uint64_t size = 0;
  for (auto _ : state) {
    int status = 0;
    size = writeTo(id, tempPath(), &status);
    if (status != QV_NORMAL_COMPLETION) state.SkipWithError("writing failed");
  }
  // Uses the size from the last write; every write of the same object has the same size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void readFile(benchmark::State& state, int source) {
  if (source < 0) {
    state.SkipWithError("no file object");
    return;
  }
  int status = 0;
  // The file is written once, before the loop, so every timed iteration reads the same bytes.
  const uint64_t size = writeTo(source, tempPath(), &status);
  if (status != QV_NORMAL_COMPLETION) {
    state.SkipWithError("writing failed");
    return;
  }
  // Registered only on the first call, so later read benchmarks reuse the same application.
  static int application = -1;
  if (application < 0) QV_Register_Application(&application, "QVBENCH");
  Reader reader;
  reader.file = std::fopen(tempPath().c_str(), "rb");
  for (auto _ : state) {
    // Creating and freeing the file object are kept out of the timing, so only QV_Open_File is
    // measured.
    state.PauseTiming();
    int id = -1;
    QV_Create_Empty_File(&id, tempPath().c_str());
    state.ResumeTiming();
    if (QV_Open_File(application, id, &reader, readBlock) != QV_NORMAL_COMPLETION) {
      state.SkipWithError("reading failed");
    }
    state.PauseTiming();
    QV_Free_File(&id);
    state.ResumeTiming();
  }
  std::fclose(reader.file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_WriteCTImageFile(benchmark::State& state) {
  writeFile(state, ctImage());
}
void BM_ReadCTImageFile(benchmark::State& state) {
  readFile(state, ctImage());
}
void BM_WriteMultiFrameFile(benchmark::State& state) {
  writeFile(state, multiFrame());
}
void BM_ReadMultiFrameFile(benchmark::State& state) {
  readFile(state, multiFrame());
}

// Wall time is used because time spent waiting on file I/O would not show in CPU time. The 200 MB
// benchmarks run for at least 2 seconds, enough for several iterations.
BENCHMARK(BM_WriteCTImageFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadCTImageFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteMultiFrameFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadMultiFrameFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

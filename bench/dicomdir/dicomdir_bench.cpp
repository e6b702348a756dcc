// DICOMDIR speed: a directory of 100,000 records (1,000 patients, each
// with one study, one series and 97 images) built in memory, written with
// QV_Write_File, read with QV_Open_File and walked through the navigation
// exports.  BM_HandleWalkVsWholeRead sets a handle's walk of 10,500
// records against reading the same file whole.  The large file is left at
// $QV_BENCH_DICOMDIR (default /tmp/qv_dicomdir_bench.dcm) for
// dicomdir_bench.py, which times pydicom's dcmread and FileSet on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/bench_library.h"

namespace {

constexpr int kPatients = 1000;
constexpr int kImagesPerSeries = 97;

// Reads the path from the environment on every call, so BM_TraverseHandle and directoryBytes agree
// only while QV_BENCH_DICOMDIR stays unchanged during the run.
std::string benchPath() {
  const char* path = std::getenv("QV_BENCH_DICOMDIR");
  return path != nullptr ? path : "/tmp/qv_dicomdir_bench.dcm";
}

// The lambda runs on the first call only, so the library is started and "DIRBENCH" is registered
// once; every later call returns the same id, including -1 if registration left it unset.
int application() {
  static const int id = [] {
    qv::bench::startLibrary();
    int app = -1;
    QV_Register_Application(&app, "DIRBENCH");
    return app;
  }();
  return id;
}

// Makes one directory record whose next-record (0004,1400) and lower-record (0004,1420) links
// start at 0; buildDirectory overwrites them as it links the chains.
int newRecord(const char* type, const char* keyText, uint32_t keyTag) {
  int item = -1;
  QV_Open_Empty_Item(&item);
  QV_Set_Value_From_UInt(item, 0x00041400, 0);
  QV_Set_Value_From_UShortInt(item, 0x00041410, 0xFFFF);
  QV_Set_Value_From_UInt(item, 0x00041420, 0);
  QV_Set_Value_From_String(item, 0x00041430, type);
  QV_Set_Value_From_String(item, keyTag, keyText);
  return item;
}

// Appends records to (0004,1220) and links each chain.
struct Builder {
  int dir;
  bool first = true;
  void add(int item) {
    if (first) {
      QV_Set_Value_From_Int(dir, 0x00041220, item);
      first = false;
    } else {
      QV_Set_Next_Value_From_Int(dir, 0x00041220, item);
    }
  }
};

// Adds records depth first (patient, study, series, then its 97 images), so each patient makes 100
// records: 1,000 patients give 100,000, and 105 give 10,500. Link fields are given the item IDs of
// the records they point to.
int buildDirectory(int patients = kPatients) {
  int dir = -1;
  QV_Create_Empty_File(&dir, "DICOMDIR");
  QV_Set_Service_Command(dir, "DICOMDIR", 0x0001);
  QV_Set_Value_From_String(dir, 0x00020010, "1.2.840.10008.1.2.1");
  QV_Set_Value_From_String(dir, 0x00041130, "BENCH");
  Builder builder{dir};
  int previousPatient = 0;
  for (int p = 0; p < patients; ++p) {
    const std::string id = "PAT" + std::to_string(p);
    const std::string uid = "1.2.826.0.1.3680043.2.1125." + std::to_string(p);
    const int patient = newRecord("PATIENT", id.c_str(), 0x00100020);
    builder.add(patient);
    // 0 marks "no patient yet", so this takes item IDs to be nonzero; the first patient goes into
    // (0004,1200) and each later one is chained from its predecessor's next-record link.
    if (previousPatient == 0) {
      QV_Set_Value_From_UInt(dir, 0x00041200, static_cast<unsigned>(patient));
    } else {
      QV_Set_Value_From_UInt(previousPatient, 0x00041400, static_cast<unsigned>(patient));
    }
    previousPatient = patient;
    const int study = newRecord("STUDY", (uid + ".1").c_str(), 0x0020000D);
    builder.add(study);
    QV_Set_Value_From_UInt(patient, 0x00041420, static_cast<unsigned>(study));
    const int series = newRecord("SERIES", (uid + ".2").c_str(), 0x0020000E);
    builder.add(series);
    QV_Set_Value_From_UInt(study, 0x00041420, static_cast<unsigned>(series));
    int previous = 0;
    for (int i = 0; i < kImagesPerSeries; ++i) {
      const int image = newRecord("IMAGE", (uid + ".3." + std::to_string(i)).c_str(), 0x00041511);
      QV_Set_Value_From_String(image, 0x00041500, "DATA\\IMG00001");
      QV_Set_Value_From_String(image, 0x00041510, "1.2.840.10008.5.1.4.1.1.2");
      QV_Set_Value_From_String(image, 0x00041512, "1.2.840.10008.1.2.1");
      QV_Set_Value_From_String(image, 0x00200013, std::to_string(i + 1).c_str());
      builder.add(image);
      if (previous == 0) {
        QV_Set_Value_From_UInt(series, 0x00041420, static_cast<unsigned>(image));
      } else {
        QV_Set_Value_From_UInt(previous, 0x00041400, static_cast<unsigned>(image));
      }
      previous = image;
    }
  }
  // After the loop previousPatient holds the last patient, which goes into (0004,1202); with zero
  // patients it stays 0.
  QV_Set_Value_From_UInt(dir, 0x00041202, static_cast<unsigned>(previousPatient));
  return dir;
}

// Appends each block the writer passes and returns 1 after every block.
int collect(char*, void* user, uint32_t length, void* data, int, int) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 1;
}

struct Source {
  const std::vector<uint8_t>* bytes;
};
// Hands over the whole buffer in one call with `last` set, so the reader asks for no second block.
int provide(char*, void* user, uint32_t* length, void** data, int, int* last) {
  auto* source = static_cast<Source*>(user);
  *data = const_cast<uint8_t*>(source->bytes->data());
  *length = static_cast<uint32_t>(source->bytes->size());
  *last = 1;
  return 1;
}

// Built, serialised and written to benchPath() on the first call only; a failed fopen skips the
// file but still returns the bytes.
const std::vector<uint8_t>& directoryBytes() {
  static const std::vector<uint8_t> bytes = [] {
    application();
    int dir = buildDirectory();
    std::vector<uint8_t> out;
    QV_Write_File(dir, 0, &out, collect);
    QV_Free_File(&dir);
    if (std::FILE* f = std::fopen(benchPath().c_str(), "wb")) {
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    }
    return out;
  }();
  return bytes;
}

// Each call parses the shared in-memory bytes into a fresh DICOMDIR object, which the caller must
// free.
int readDirectory() {
  int dir = -1;
  QV_Create_Empty_File(&dir, "DICOMDIR");
  QV_Set_Service_Command(dir, "DICOMDIR", 0x0001);
  Source source{&directoryBytes()};
  QV_Open_File(application(), dir, &source, provide);
  return dir;
}

// Depth-first walk with an explicit stack of entities: each record is counted and its lower
// entity, if any, pushed for later, so 100,000 records come back for the large directory.
int walk(int dir) {
  int visited = 0;
  int root = 0, record = 0, isLast = 0;
  char* name = nullptr;
  QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast);
  std::vector<int> entities{root};
  while (!entities.empty()) {
    const int entity = entities.back();
    entities.pop_back();
    int status = QV_Dir_First_Record(dir, entity, &record, &name, &isLast);
    while (status == QV_NORMAL_COMPLETION && record != 0) {
      ++visited;
      int lower = 0, first = 0, lowerLast = 0;
      char* lowerName = nullptr;
      QV_Dir_Next_Entity(dir, record, &lower, &first, &lowerName, &lowerLast);
      if (lower != 0) entities.push_back(lower);
      // Stops on the last record of the entity before asking for a next one.
      if (isLast) break;
      status = QV_Dir_Next_Record(dir, entity, &record, &name, &isLast);
    }
  }
  return visited;
}

void BM_ReadDicomdir(benchmark::State& state) {
  directoryBytes();
  for (auto _ : state) {
    int dir = readDirectory();
    // Freeing happens outside the timed region, so only the parse is measured.
    state.PauseTiming();
    QV_Free_File(&dir);
    state.ResumeTiming();
  }
  // Bytes processed is the input size times iterations, giving a read throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * directoryBytes().size()));
}

void BM_WalkDicomdir(benchmark::State& state) {
  // Parsed once before the loop, so only the walk itself is timed.
  int dir = readDirectory();
  int visited = 0;
  for (auto _ : state) visited = walk(dir);
  state.counters["records"] = visited;
  QV_Free_File(&dir);
}

void BM_WriteDicomdir(benchmark::State& state) {
  int dir = readDirectory();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    QV_Write_File(dir, 0, &out, collect);
  }
  // Uses the size of the last write; every iteration writes the same object, so the sizes match.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  QV_Free_File(&dir);
}

// One series of 10,000 IMAGE records in shuffled instance-number order,
// sorted with QV_Dir_Sort.  No peer sorts directories: the time alone.
void BM_SortSeries(benchmark::State& state) {
  application();
  constexpr int kImages = 10000;
  for (auto _ : state) {
    // Building the 10,000 records is untimed; only QV_Dir_Sort at the next ResumeTiming is
    // measured.
    state.PauseTiming();
    int dir = -1;
    QV_Create_Empty_File(&dir, "DICOMDIR");
    QV_Set_Service_Command(dir, "DICOMDIR", 0x0001);
    int root = 0, record = 0, isLast = 0, patient = 0, study = 0, series = 0, entity = 0;
    char* name = nullptr;
    QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast);
    QV_Dir_Add_Record(dir, root, "DIR_REC_PATIENT", &patient);
    QV_Set_Value_From_String(patient, 0x00041430, "PATIENT");
    QV_Dir_Add_Entity(dir, patient, "DIR_REC_STUDY", &entity, &study);
    QV_Set_Value_From_String(study, 0x00041430, "STUDY");
    QV_Dir_Add_Entity(dir, study, "DIR_REC_SERIES", &entity, &series);
    QV_Set_Value_From_String(series, 0x00041430, "SERIES");
    int images = 0, image = 0;
    QV_Dir_Add_Entity(dir, series, "DIR_REC_IMAGE", &images, &image);
    for (int i = 0; i < kImages; ++i) {
      // The first image record comes from QV_Dir_Add_Entity; later ones are added to that same
      // entity.
      if (i > 0) QV_Dir_Add_Record(dir, images, "DIR_REC_IMAGE", &image);
      QV_Set_Value_From_String(image, 0x00041430, "IMAGE");
      // 7919 shares no factor with 10,000, so i*7919 mod 10,000 visits every residue once and
      // numbers 1 to 10,000 each appear once, shuffled: i=0 gives 1, i=1 gives 7920, i=2 gives
      // 5839.
      const int number = static_cast<int>((static_cast<unsigned>(i) * 7919u) % kImages) + 1;
      QV_Set_Value_From_String(image, 0x00200013, std::to_string(number).c_str());
    }
    state.ResumeTiming();
    QV_Dir_Sort(dir);
    state.PauseTiming();
    QV_Free_File(&dir);
    state.ResumeTiming();
  }
}

// The same 100,000 records through a DICOMDIR handle: each patient's
// subtree traversed, then the patient released, so that memory holds one
// patient at a time.  Peak RSS is reported beside the time.
int countRecord(int, void* user) {
  // Counts each record handed to it through the int behind `user` and returns 0 every time.
  ++*static_cast<int*>(user);
  return 0;
}

// Reads VmHWM, the process-wide high-water mark, so the figure also covers memory used earlier in
// the run; 0 when the line is not found.
long peakRssKb() {
  long peak = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    }
    std::fclose(f);
  }
  return peak;
}

void BM_TraverseHandle(benchmark::State& state) {
  directoryBytes();
  int visited = 0;
  for (auto _ : state) {
    int handle = -1;
    QV_DDH_Open(benchPath().c_str(), &handle);
    visited = 0;
    int patient = 0;
    QV_DDH_Get_First_Lower_Record(handle, &patient);
    // `visited` counts each patient here plus every record the traversal reports below it.
    while (patient != 0) {
      ++visited;
      QV_DDH_Traverse_Records(patient, &visited, countRecord);
      int next = 0;
      // The next patient is fetched before the release, since the released record's item ID can no
      // longer be used.
      QV_DDH_Get_Next_Record(patient, &next);
      QV_DDH_Release_Record(patient);  // its item ID goes with it
      patient = next;
    }
    QV_Free_File(&handle);
  }
  state.counters["records"] = visited;
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}

// A directory of 10,500 records (105 patients of 100 records each) read
// two ways from its file, run after run in turn: whole, with QV_Open_File
// into a DICOMDIR object, and through a handle, QV_DDH_Open and every
// record traversed (each read from the file by its offset).  Both end with
// the object freed.  "ratio" is the whole read's median time over the
// handle walk's (1 or more: the walk is at least as fast).
constexpr int kHandlePatients = 105;

// The 10,500-record file, written once and removed at exit.
struct SmallDirectory {
  // A path of its own beside the large file, so the two benchmarks do not overwrite each other.
  std::string path = benchPath() + ".10500";
  SmallDirectory() {
    application();
    int dir = buildDirectory(kHandlePatients);
    std::vector<uint8_t> out;
    QV_Write_File(dir, 0, &out, collect);
    QV_Free_File(&dir);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    }
  }
  // Runs at static destruction, removing the file once the process exits.
  ~SmallDirectory() { std::remove(path.c_str()); }
};

const std::string& smallDirectoryPath() {
  // Constructed on first call, which builds and writes the 10,500-record file once.
  static const SmallDirectory directory;
  return directory.path;
}

// Feeds the file in 64 KiB pieces from one reused per-thread buffer, so each returned pointer
// holds only until the next call; a short read sets `last`. A 150 KiB file gives 64, 64 and 22
// KiB, the third marked last; a read error returns 0.
int readFromFile(char*, void* user, uint32_t* length, void** data, int, int* last) {
  static thread_local std::vector<uint8_t> block(64 * 1024);
  auto* file = static_cast<std::FILE*>(user);
  const std::size_t got = std::fread(block.data(), 1, block.size(), file);
  *data = block.data();
  *length = static_cast<uint32_t>(got);
  *last = got < block.size() ? 1 : 0;
  return std::ferror(file) ? 0 : 1;
}

// The timed span covers opening the file, parsing, counting and freeing; `records` is the number
// of values in (0004,1220), and -1 is returned when the parse failed.
double wholeReadSeconds(int* records) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* file = std::fopen(smallDirectoryPath().c_str(), "rb");
  if (file == nullptr) return -1;
  int dir = -1;
  QV_Create_Empty_File(&dir, "DICOMDIR");
  QV_Set_Service_Command(dir, "DICOMDIR", 0x0001);
  const int status = QV_Open_File(application(), dir, file, readFromFile);
  std::fclose(file);
  int count = 0;
  QV_Get_Value_Count(dir, 0x00041220, &count);
  QV_Free_File(&dir);
  *records = count;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == QV_NORMAL_COMPLETION ? seconds : -1;
}

// The traversal starts at the handle itself, reading records from the file by offset as it goes,
// and the handle is freed inside the timed span.
double handleWalkSeconds(int* records) {
  const auto start = std::chrono::steady_clock::now();
  int handle = -1;
  if (QV_DDH_Open(smallDirectoryPath().c_str(), &handle) != QV_NORMAL_COMPLETION) return -1;
  int visited = 0;
  const int status = QV_DDH_Traverse_Records(handle, &visited, countRecord);
  QV_Free_File(&handle);
  *records = visited;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == QV_NORMAL_COMPLETION ? seconds : -1;
}

// Sorts a copy; with an even count it takes the upper middle, and with 21 runs it returns index
// 10.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_HandleWalkVsWholeRead(benchmark::State& state) {
  smallDirectoryPath();
  std::vector<double> whole, walked;
  int wholeRecords = 0, walkedRecords = 0;
  // Both reads run in every iteration, one after the other, so they see the same machine state;
  // the manual iteration time reported is the handle walk's.
  for (auto _ : state) {
    const double read = wholeReadSeconds(&wholeRecords);
    const double walk = handleWalkSeconds(&walkedRecords);
    if (read < 0 || walk < 0) {
      state.SkipWithError("reading failed");
      return;
    }
    whole.push_back(read);
    walked.push_back(walk);
    state.SetIterationTime(walk);
  }
  state.counters["records"] = walkedRecords;
  state.counters["whole_records"] = wholeRecords;
  state.counters["whole_ms"] = median(whole) * 1000;
  state.counters["handle_ms"] = median(walked) * 1000;
  // Above 1 means the handle walk was faster than the whole read.
  state.counters["ratio"] = median(whole) / median(walked);
}

}  // namespace

// An odd iteration count gives each median one middle run.
BENCHMARK(BM_HandleWalkVsWholeRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
BENCHMARK(BM_TraverseHandle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortSeries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDicomdir)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkDicomdir)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteDicomdir)->Unit(benchmark::kMillisecond)->UseRealTime();

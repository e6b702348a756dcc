// RLE Lossless speed in bytes of native pixel data per second: 640 frames
// of 512x512 16-bit CT-like samples (335 MB per run; 8 distinct frames
// cycled), compressed and decompressed through the codec callbacks, and
// through the encapsulated setters and the frame getter.  In the same run
// dcmcrle and dcmdrle convert the same 640 frames file to file; the
// counter "ratio" of their benchmarks is our speed over theirs for the same
// direction (the better of the callbacks and the setters/getter), measured
// in CPU seconds (theirs from the process accounting of the child), and
// "duplicate_ratio" that of QV_Duplicate_Message between explicit VR little
// endian and RLE over theirs.  BM_RleFileToFileVsDcmdrle runs qv3conv and
// dcmdrle as whole processes on a file of 60 such frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/bench_library.h"
#include "support/peer_cpu_time.h"

namespace {

constexpr int kRows = 512;
constexpr int kColumns = 512;
constexpr int kFrames = 640;
constexpr int kPool = 8;
constexpr uint32_t kFrameBytes = kRows * kColumns * 2;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr double kRunBytes = double{kFrameBytes} * kFrames;

using Bytes = std::vector<unsigned char>;

// A body-like disc of smooth 12-bit values with a little noise on air.
Bytes ctFrame(int seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  Bytes frame(kFrameBytes);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const double dx = x - 256.0, dy = y - 256.0 - seed;
      const double r = std::sqrt(dx * dx + dy * dy);
      int value = 0;
      if (r < 220) value = 900 + static_cast<int>(100 * std::sin(x / 17.0) + r) + rng() % 24;
      const std::size_t at = 2 * (static_cast<std::size_t>(y) * kColumns + x);
      frame[at] = static_cast<unsigned char>(value);
      frame[at + 1] = static_cast<unsigned char>(value >> 8);
    }
  }
  return frame;
}

const std::vector<Bytes>& pool() {
  static const std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    for (int i = 0; i < kPool; ++i) out.push_back(ctFrame(i));
    return out;
  }();
  return frames;
}

void setImageAttributes(int id, int frames) {
  const int samples = 1, rows = kRows, columns = kColumns, bits = 16, stored = 12, high = 11,
            zero = 0;
  QV_Set_Value(id, 0x00080016, String, "1.2.840.10008.5.1.4.1.1.2.1");
  QV_Set_Value(id, 0x00080018, String, "1.2.826.0.1.3680043.2.1125.7.1");
  QV_Set_Value(id, 0x00080060, String, "CT");
  QV_Set_Value(id, 0x00280002, Int, &samples);
  QV_Set_Value(id, 0x00280004, String, "MONOCHROME2");
  QV_Set_Value(id, 0x00280008, String, std::to_string(frames).c_str());
  QV_Set_Value(id, 0x00280010, Int, &rows);
  QV_Set_Value(id, 0x00280011, Int, &columns);
  QV_Set_Value(id, 0x00280100, Int, &bits);
  QV_Set_Value(id, 0x00280101, Int, &stored);
  QV_Set_Value(id, 0x00280102, Int, &high);
  QV_Set_Value(id, 0x00280103, Int, &zero);
}

// A message of RLE syntax with the image, for the codec's attribute reads.
int rleMessage() {
  qv::bench::startLibrary();
  int id = -1;
  QV_Open_Empty_Message(&id);
  setImageAttributes(id, kFrames);
  QV_Set_Message_Transfer_Syntax(id, RLE);
  QV_Register_Compression_Callbacks(id, QV_RLE_Compressor, QV_RLE_Decompressor);
  return id;
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Best speeds per direction (bytes per CPU second), for the ratios: the
// codec's own (callbacks, setters, getter) and duplication's.
struct Speeds {
  double encode = 0;
  double decode = 0;
};
Speeds& ours() {
  static Speeds speeds;
  return speeds;
}
Speeds& duplication() {
  static Speeds speeds;
  return speeds;
}

void finish(benchmark::State& state, double cpuSeconds, double* best) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunBytes));
  const double speed = state.iterations() * kRunBytes / cpuSeconds;
  if (speed > *best) *best = speed;
}

std::vector<Bytes> encodedPool(int id) {
  std::vector<Bytes> encoded;
  for (const Bytes& frame : pool()) {
    void* context = nullptr;
    uint32_t length = 0;
    void* output = nullptr;
    QV_RLE_Compressor(id, &context, kFrameBytes, const_cast<unsigned char*>(frame.data()), &length,
                      &output, 1, 1, 0);
    const auto* bytes = static_cast<const unsigned char*>(output);
    encoded.emplace_back(bytes, bytes + length);
    QV_RLE_Compressor(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1);
  }
  return encoded;
}

// The codec reads the Pixel Data attribute's VR: the callbacks alone need
// one in place.
int rleMessageWithPixelData() {
  const int id = rleMessage();
  TagObj* node = nullptr;
  QVI_FindOrCreateAttribute(QVI_FindMsgObj(id), kPixelData, nullptr, &node);
  node->vr = OB;
  return id;
}

// One frame through a codec callback and its release call; the output's
// length, 0 on failure.
uint32_t codeFrame(CompressionCallback codec, int id, Bytes& input) {
  void* context = nullptr;
  uint32_t length = 0;
  void* output = nullptr;
  const int status = codec(id, &context, static_cast<uint32_t>(input.size()), input.data(), &length,
                           &output, 1, 1, 0);
  benchmark::DoNotOptimize(output);
  codec(id, &context, 0, nullptr, nullptr, nullptr, 0, 0, 1);
  return status == QV_NORMAL_COMPLETION ? length : 0;
}

void BM_RleEncodeCallbacks(benchmark::State& state) {
  const int id = rleMessageWithPixelData();
  std::vector<Bytes> frames = pool();
  uint64_t encodedBytes = 0;
  const double start = processCpuSeconds();
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      const uint32_t length = codeFrame(QV_RLE_Compressor, id, frames[f % kPool]);
      if (length == 0) state.SkipWithError("compression failed");
      encodedBytes += length;
    }
  }
  finish(state, processCpuSeconds() - start, &ours().encode);
  state.counters["compression"] = state.iterations() * kRunBytes / double(encodedBytes);
  QV_Free_Message(const_cast<int*>(&id));
}

void BM_RleDecodeCallbacks(benchmark::State& state) {
  const int id = rleMessageWithPixelData();
  std::vector<Bytes> encoded = encodedPool(id);
  const double start = processCpuSeconds();
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      if (codeFrame(QV_RLE_Decompressor, id, encoded[f % kPool]) != kFrameBytes) {
        state.SkipWithError("decompression failed");
      }
    }
  }
  finish(state, processCpuSeconds() - start, &ours().decode);
  QV_Free_Message(const_cast<int*>(&id));
}

int supplyFrame(int, uint32_t, int, void* user, int* length, void** data, int* last) {
  auto* frame = static_cast<const Bytes*>(user);
  *length = static_cast<int>(frame->size());
  *data = const_cast<unsigned char*>(frame->data());
  *last = 1;
  return 1;
}

// The 640 frames compressed into a new message through the setters.
int compressedMessage() {
  const int id = rleMessage();
  for (int f = 0; f < kFrames; ++f) {
    void* frame = const_cast<Bytes*>(&pool()[f % kPool]);
    const int status =
        f == 0 ? QV_Set_Encapsulated_Value_From_Function(id, kPixelData, frame, supplyFrame)
               : QV_Set_Next_Encapsulated_Value_From_Function(id, kPixelData, frame, supplyFrame);
    if (status != QV_NORMAL_COMPLETION) {
      int doomed = id;
      QV_Free_Message(&doomed);
      return -1;
    }
  }
  QV_Close_Encapsulated_Value(id, kPixelData);
  return id;
}

void BM_RleEncodeSetters(benchmark::State& state) {
  const double start = processCpuSeconds();
  for (auto _ : state) {
    int id = compressedMessage();
    if (id < 0) state.SkipWithError("setter failed");
    QV_Free_Message(&id);
  }
  finish(state, processCpuSeconds() - start, &ours().encode);
}

int countFrame(int, uint32_t, void* user, uint32_t length, void*, int, int) {
  *static_cast<uint64_t*>(user) += length;
  return 1;
}

void BM_RleDecodeFrameGetter(benchmark::State& state) {
  int id = compressedMessage();
  const double start = processCpuSeconds();
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (int f = 0; f < kFrames; ++f) {
      if (QV_Get_Frame_To_Function(id, f, &bytes, countFrame) != QV_NORMAL_COMPLETION) {
        state.SkipWithError("frame getter failed");
      }
    }
    if (bytes != uint64_t{kFrameBytes} * kFrames) state.SkipWithError("short frames");
  }
  finish(state, processCpuSeconds() - start, &ours().decode);
  QV_Free_Message(&id);
}

// The 640 frames as native pixel data (OW) of an object.
void appendNativeFrames(int id) {
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = nullptr;
  QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node);
  node->vr = OW;
  for (int f = 0; f < kFrames; ++f) {
    QVI_AppendValue(object, node, pool()[f % kPool].data(), kFrameBytes, 0, 100, 0, nullptr);
  }
}

// The image as a message in explicit VR little endian.
int nativeMessage() {
  qv::bench::startLibrary();
  int id = -1;
  QV_Open_Empty_Message(&id);
  setImageAttributes(id, kFrames);
  QV_Set_Message_Transfer_Syntax(id, EXPLICIT_LITTLE_ENDIAN);
  appendNativeFrames(id);
  return id;
}

// QV_Duplicate_Message of the whole image into `syntax`, once per iteration.
void duplicateInto(benchmark::State& state, int source, int syntax, CompressionCallback compressor,
                   double* best) {
  if (source < 0) {
    state.SkipWithError("source not made");
    return;
  }
  const double start = processCpuSeconds();
  for (auto _ : state) {
    int copy = -1;
    if (QV_Duplicate_Message(source, &copy, syntax, compressor, nullptr) != QV_NORMAL_COMPLETION) {
      state.SkipWithError("duplication failed");
    }
    QV_Free_Message(&copy);
  }
  finish(state, processCpuSeconds() - start, best);
  QV_Free_Message(&source);
}

void BM_RleDuplicateNativeToRle(benchmark::State& state) {
  duplicateInto(state, nativeMessage(), RLE, QV_RLE_Compressor, &duplication().encode);
}

void BM_RleDuplicateRleToNative(benchmark::State& state) {
  duplicateInto(state, compressedMessage(), EXPLICIT_LITTLE_ENDIAN, nullptr, &duplication().decode);
}

// The peers' files under /tmp, made once and removed at exit.
struct PeerFiles {
  std::string native = "/tmp/qv_rle_bench_native.dcm";
  std::string rle = "/tmp/qv_rle_bench_rle.dcm";
  std::string out = "/tmp/qv_rle_bench_out.dcm";
  bool ready = false;
  ~PeerFiles() {
    std::remove(native.c_str());
    std::remove(rle.c_str());
    std::remove(out.c_str());
  }
};

int writeToFile(char*, void* user, uint32_t length, void* data, int, int) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(user)) == length ? 1 : 0;
}

double peerCpuSeconds(const char* tool, const std::string& in, const std::string& out) {
  return qv::bench::peerCpuSeconds({tool, in.c_str(), out.c_str()});
}

PeerFiles& peerFiles() {
  static PeerFiles files;
  if (files.ready) return files;
  qv::bench::startLibrary();
  int id = -1;
  QV_Create_Empty_File(&id, files.native.c_str());
  setImageAttributes(id, kFrames);
  QV_Set_Value(id, 0x00020010, String, "1.2.840.10008.1.2.1");
  appendNativeFrames(id);
  FILE* file = std::fopen(files.native.c_str(), "wb");
  const int status = file != nullptr ? QV_Write_File(id, 0, file, writeToFile) : 0;
  if (file != nullptr) std::fclose(file);
  QV_Free_Message(&id);
  files.ready =
      status == QV_NORMAL_COMPLETION && peerCpuSeconds("dcmcrle", files.native, files.rle) >= 0;
  return files;
}

void peer(benchmark::State& state, const char* tool, bool encode) {
  PeerFiles& files = peerFiles();
  if (!files.ready) {
    state.SkipWithError("peer files not made (dcmcrle missing?)");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double seconds = encode ? peerCpuSeconds(tool, files.native, files.out)
                                  : peerCpuSeconds(tool, files.rle, files.out);
    if (seconds < 0) state.SkipWithError("peer failed");
    cpu += seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunBytes));
  const double theirs = state.iterations() * kRunBytes / cpu;
  state.counters["peer_MBps"] = theirs / 1e6;
  const Speeds& codec = ours();
  const Speeds& copy = duplication();
  state.counters["ours_MBps"] = (encode ? codec.encode : codec.decode) / 1e6;
  state.counters["ratio"] = (encode ? codec.encode : codec.decode) / theirs;
  state.counters["duplicate_MBps"] = (encode ? copy.encode : copy.decode) / 1e6;
  state.counters["duplicate_ratio"] = (encode ? copy.encode : copy.decode) / theirs;
}

void BM_PeerDcmcrle(benchmark::State& state) {
  peer(state, "dcmcrle", true);
}
void BM_PeerDcmdrle(benchmark::State& state) {
  peer(state, "dcmdrle", false);
}

// File to file, whole processes: qv3conv turns the RLE file of 60 frames
// into explicit VR little endian, and dcmdrle does the same, run after run
// in turn; "ratio" is dcmdrle's median CPU time over qv3conv's (above 1:
// faster), "qv3conv_MBps" the native bytes written per CPU second.  The
// floor, a bare C program reading, decoding and writing the same file
// (support/rle_file_floor.c), runs in turn with them: "over_floor" is
// qv3conv's median CPU time over its.
constexpr int kFileFrames = 60;

struct FileToFile {
  std::string native = "/tmp/qv_rle_bench_file_native.dcm";
  std::string rle = "/tmp/qv_rle_bench_file_rle.dcm";
  std::string ours = "/tmp/qv_rle_bench_file_ours.dcm";
  std::string theirs = "/tmp/qv_rle_bench_file_theirs.dcm";
  std::string bare = "/tmp/qv_rle_bench_file_bare.dcm";
  bool ready = false;
  ~FileToFile() {
    for (const std::string* path : {&native, &rle, &ours, &theirs, &bare}) {
      std::remove(path->c_str());
    }
  }
};

FileToFile& fileToFile() {
  static FileToFile files;
  if (files.ready) return files;
  qv::bench::startLibrary();
  int id = -1;
  QV_Create_Empty_File(&id, files.native.c_str());
  setImageAttributes(id, kFileFrames);
  QV_Set_Value(id, 0x00020010, String, "1.2.840.10008.1.2.1");
  MsgObj* object = QVI_FindMsgObj(id);
  TagObj* node = nullptr;
  QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node);
  node->vr = OW;
  for (int f = 0; f < kFileFrames; ++f) {
    QVI_AppendValue(object, node, pool()[f % kPool].data(), kFrameBytes, 0, 100, 0, nullptr);
  }
  FILE* file = std::fopen(files.native.c_str(), "wb");
  const int status = file != nullptr ? QV_Write_File(id, 0, file, writeToFile) : 0;
  if (file != nullptr) std::fclose(file);
  QV_Free_Message(&id);
  files.ready =
      status == QV_NORMAL_COMPLETION && peerCpuSeconds("dcmcrle", files.native, files.rle) >= 0;
  return files;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RleFileToFileVsDcmdrle(benchmark::State& state) {
  FileToFile& files = fileToFile();
  if (!files.ready) {
    state.SkipWithError("files not made (dcmcrle missing?)");
    return;
  }
  setenv("TARN_INI", QV_DATA_TARN_INI, 1);
  const std::string frameBytes = std::to_string(kFrameBytes);
  std::vector<double> ours, theirs, floor;
  for (auto _ : state) {
    std::remove(files.ours.c_str());
    const double mine = qv::bench::peerCpuSeconds(
        {QV_QV3CONV, files.rle.c_str(), files.ours.c_str(), "-t", "el", "-m"}, true);
    const double peer = peerCpuSeconds("dcmdrle", files.rle, files.theirs);
    const double bare = qv::bench::peerCpuSeconds(
        {QV_RLE_FILE_FLOOR, files.rle.c_str(), files.bare.c_str(), frameBytes.c_str()});
    if (mine < 0 || peer < 0 || bare < 0) {
      state.SkipWithError(mine < 0   ? "qv3conv failed"
                          : peer < 0 ? "dcmdrle failed"
                                     : "floor failed");
      break;
    }
    ours.push_back(mine);
    theirs.push_back(peer);
    floor.push_back(bare);
    state.SetIterationTime(mine);
  }
  const double native = double{kFrameBytes} * kFileFrames;
  state.counters["qv3conv_cpu_ms"] = median(ours) * 1000;
  state.counters["dcmdrle_cpu_ms"] = median(theirs) * 1000;
  state.counters["floor_cpu_ms"] = median(floor) * 1000;
  state.counters["qv3conv_MBps"] = native / median(ours) / 1e6;
  state.counters["ratio"] = median(theirs) / median(ours);
  state.counters["over_floor"] = median(ours) / median(floor);
}

BENCHMARK(BM_RleEncodeCallbacks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RleDecodeCallbacks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RleEncodeSetters)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RleDecodeFrameGetter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RleDuplicateNativeToRle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RleDuplicateRleToNative)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerDcmcrle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeerDcmdrle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RleFileToFileVsDcmdrle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

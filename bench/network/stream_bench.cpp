// A streamed C-STORE of one large file, file to file on 127.0.0.1: 640
// frames of 512x512 16-bit pixels (335 MB, explicit VR little endian,
// generated once by pydicom).  Each transfer is timed by wall clock from the
// first byte read to the answer that the stored file is complete:
//   OursToOurs          QV_Send_Request from the file to the streaming test
//                       SCP (QV_Read_To_Stream into a file) in this process,
//                       each run paired with the bare floor: the file read
//                       in the same 1 MiB blocks, sent over a loopback socket
//                       with our socket buffer sizes in pieces of the PDU
//                       size and written on the other side piece by
//                       piece, with one byte back at the end;
//   StorescuToOurs      dcmtk's storescu to the same SCP;
//   OursToStorescp      QV_Send_Request to dcmtk's storescp -od;
//   StorescuToStorescp  the peer pair.
// The (first) argument says whether dcmtk runs with TCP_NODELAY=1 in its
// environment and our TCPIP_DISABLE_NAGLE is on; OursToOurs's second is the
// PDU size both sides offer (0: the configuration's, 64234 by default).
// Each transfer ends with the C-STORE response, which both SCPs send once
// the file is written.  Counters are means over the iterations, memory the
// largest.  "MB_per_s" is the rate, "vs_bare" our rate / the bare floor's in
// the same iteration, "cpu_vs_bare" the CPU time of both our sides / the
// bare floor's (steadier on a loaded machine), "vs_peer" our rate / the peer
// pair's rate in the same environment (measured once per run),
// "rss_growth_MB" the growth of this process's peak resident memory during
// the transfer (both of our sides when both are ours), "storescp_rss_MB"
// storescp's peak resident memory.
//
// For quiet figures run it on cores of its own, e.g.
//   taskset -c 6,7 nice -n 10 build/bench/qv_bench_network
//       --benchmark_filter=BM_Stream
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_library.h"
#include "support/loopback_pair.h"
#include "support/peak_memory.h"
#include "support/peer_process.h"
#include "support/storescp_peer.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFolder = "/tmp/qv_bench_stream";
constexpr const char* kInstanceUid = "1.2.826.0.1.3680043.2.1125.28.335";

constexpr const char* kApplications =
    "[OURSCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = STREAM_LIST\n"
    "[STREAMSTORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = STREAM_LIST\n"
    "[EXPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "[STREAM_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n"
    "SYNTAX_LIST_1 = EXPLICIT_ONLY\n";

int application() {
  static const int app = qv::bench::registerApplication(kApplications, "OURSCP");
  return app;
}

std::string folder(const char* name) {
  const std::string path = std::string(kFolder) + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

// The large file, made once.
const std::string& largeFile() {
  static const std::string path = [] {
    const std::string file = folder("source") + "/large.dcm";
    if (std::filesystem::exists(file)) return file;
    const std::string script =
        std::string(
            "import numpy,pydicom,sys\n"
            "from pydicom.dataset import Dataset,FileMetaDataset\n"
            "m=FileMetaDataset(); m.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.2'\n"
            "m.MediaStorageSOPInstanceUID='") +
        kInstanceUid +
        "'\n"
        "m.TransferSyntaxUID='1.2.840.10008.1.2.1'\n"
        "d=Dataset(); d.file_meta=m; d.SOPClassUID=m.MediaStorageSOPClassUID\n"
        "d.SOPInstanceUID=m.MediaStorageSOPInstanceUID\n"
        "d.PatientName='BENCH^LARGE'; d.SamplesPerPixel=1\n"
        "d.PhotometricInterpretation='MONOCHROME2'; d.NumberOfFrames=640\n"
        "d.Rows=d.Columns=512; d.BitsAllocated=d.BitsStored=16; d.HighBit=15\n"
        "d.PixelRepresentation=0\n"
        "d.PixelData=(numpy.arange(512*512,dtype=numpy.uint32)%65521).astype('<u2')"
        ".tobytes()*640\n"
        "d.is_little_endian=True; d.is_implicit_VR=False\n"
        "d.save_as(sys.argv[1],write_like_original=False)\n";
    qv::test::PeerProcess python;
    python.start({"/usr/bin/python3", "-c", script, file}, std::string(kFolder) + "/python.out");
    python.wait(600);
    return file;
  }();
  return path;
}

// The argument's mode for our side too: TCPIP_DISABLE_NAGLE on with
// dcmtk's TCP_NODELAY=1.
void ourNagleMode(benchmark::State& state) {
  (void)QV_Set_Bool_Config_Value(static_cast<int>(qv::core::BoolSetting::TCPIP_DISABLE_NAGLE),
                                 state.range(0) != 0 ? 1 : 0);
}

void clearFolder(const std::string& where) {
  for (const auto& e : std::filesystem::directory_iterator(where)) std::filesystem::remove(e);
}

// The file handed to QV_Send_Request in blocks of 1 MiB.
struct FileSource {
  std::FILE* file = nullptr;
  std::vector<char> block = std::vector<char>(1 << 20);
  explicit FileSource(const std::string& path) : file(std::fopen(path.c_str(), "rb")) {}
  ~FileSource() {
    if (file != nullptr) std::fclose(file);
  }
  static int callback(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
                      int* last) {
    auto* s = static_cast<FileSource*>(user);
    if (s->file == nullptr) return QV_CALLBACK_CANNOT_COMPLY;
    if (request == QV_CALLBACK_GIVE_DATA_FROM &&
        std::fseek(s->file, static_cast<long>(*length), SEEK_SET) != 0)
      return QV_CALLBACK_CANNOT_COMPLY;
    const std::size_t got = std::fread(s->block.data(), 1, s->block.size(), s->file);
    *length = static_cast<uint32_t>(got);
    *data = s->block.data();
    *last = got < s->block.size() ? 1 : 0;
    return 1;
  }
};

// CPU seconds of this process so far (every thread, user and system).
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One timed transfer: wall and CPU seconds (-1: it failed).
struct Timing {
  double seconds = -1;
  double cpu = 0;
};

class Stopwatch {
 public:
  Timing stop() const {
    return {std::chrono::duration<double>(Clock::now() - start_).count(),
            processCpuSeconds() - cpuStart_};
  }

 private:
  double cpuStart_ = processCpuSeconds();
  Clock::time_point start_ = Clock::now();
};

// The bare floor: the file read in 1 MiB blocks, sent over a loopback
// socket with the buffer sizes our transport sets in pieces of the PDU
// size, received piece by piece and each piece written to `target`; one
// byte goes back once the file is closed.
Timing bareTransfer(const std::string& target, bool noDelay) {
  const auto piece =
      static_cast<std::size_t>(qv::core::longSetting(qv::core::LongSetting::PDU_MAXIMUM_LENGTH));
  const uint64_t total = std::filesystem::file_size(largeFile());
  auto [client, server] = qv::bench::loopbackPair(
      qv::core::intSetting(qv::core::IntSetting::TCPIP_RECEIVE_BUFFER_SIZE), noDelay);
  const Stopwatch watch;
  std::thread receiver([&, server = server] {
    std::vector<char> in(piece);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = out >= 0;
    // Each piece is taken in whole, as a PDU is, then written.
    for (uint64_t got = 0; ok && got < total;) {
      const std::size_t whole = total - got < piece ? total - got : piece;
      std::size_t have = 0;
      while (have < whole) {
        const ssize_t n = ::recv(server, in.data() + have, whole - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      ok = have == whole && ::write(out, in.data(), whole) == static_cast<ssize_t>(whole);
      got += whole;
    }
    if (out >= 0) ok = ::close(out) == 0 && ok;
    const char answer = 1;
    if (!ok || ::send(server, &answer, 1, MSG_NOSIGNAL) != 1) ::shutdown(server, SHUT_RDWR);
  });
  std::vector<char> block(1 << 20);
  const int in = ::open(largeFile().c_str(), O_RDONLY);
  bool sent = in >= 0;
  for (ssize_t n = 0; sent && (n = ::read(in, block.data(), block.size())) > 0;) {
    for (ssize_t done = 0; sent && done < n;) {
      const std::size_t want = std::min(piece, static_cast<std::size_t>(n - done));
      const ssize_t d = ::send(client, block.data() + done, want, MSG_NOSIGNAL);
      sent = d > 0;
      done += d > 0 ? d : 0;
    }
  }
  if (in >= 0) ::close(in);
  char answer = 0;
  const bool answered = sent && ::recv(client, &answer, 1, MSG_WAITALL) == 1 && answer == 1;
  if (!answered) ::shutdown(client, SHUT_RDWR);
  receiver.join();
  const Timing timing = watch.stop();
  ::close(client);
  ::close(server);
  std::filesystem::remove(target);
  return answered ? timing : Timing{};
}

// Our send of the large file to a port; empty when the store succeeded,
// else what failed.
std::string sendOurs(const char* title, int port) {
  int association = -1;
  int status =
      QV_Open_Association(application(), &association, title, &port, "127.0.0.1", "STREAM_LIST");
  if (status != 1) return std::string("open: ") + QV_Error_Message(status);
  FileSource source(largeFile());
  status = QV_Send_Request(association, nullptr, &source, FileSource::callback);
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  if (status == 1) status = QV_Read_Message(association, 600, &response, &service, &command);
  unsigned answer = 0xFFFF;
  if (status == 1) QV_Get_Value_To_UInt(response, 0x00000900, &answer);
  if (response != -1) QV_Free_Message(&response);
  QV_Close_Association(&association);
  if (status != 1) return std::string("send: ") + QV_Error_Message(status);
  return answer == 0 ? "" : "status " + std::to_string(answer);
}

bool runStorescu(int port, const char* title, bool noDelay) {
  return qv::bench::peerWallSeconds(
             {"storescu", "-xe", "-aec", title, "127.0.0.1", std::to_string(port), largeFile()},
             std::string(kFolder) + "/storescu.out", noDelay) >= 0;
}

// One transfer of the peer pair: its seconds (-1 when it failed) and
// storescp's peak resident memory.
double peerPairSeconds(bool noDelay, double* storescpRss) {
  const std::string stored = folder("storescp");
  clearFolder(stored);
  qv::bench::Storescp scp({"-od", stored}, std::string(kFolder) + "/storescp.out", noDelay);
  if (!scp.ready()) return -1;
  const auto start = Clock::now();
  const bool sent = runStorescu(scp.port(), "STORESCP", noDelay);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *storescpRss =
      qv::test::statusKilobytes("/proc/" + std::to_string(scp.pid()) + "/status", "VmHWM:") /
      1024.0;
  scp.stop();
  clearFolder(stored);
  return sent ? seconds : -1;
}

// The peer pair's rate (MB/s) in an environment, measured once per run.
double peerRate(bool noDelay, double* storescpRss) {
  static double rates[2] = {0, 0};
  static double rss[2] = {0, 0};
  if (rates[noDelay] == 0) {
    const double seconds = peerPairSeconds(noDelay, &rss[noDelay]);
    if (seconds <= 0) return -1;
    rates[noDelay] = std::filesystem::file_size(largeFile()) / 1e6 / seconds;
  }
  *storescpRss = rss[noDelay];
  return rates[noDelay];
}

// A counter averaged over the iterations.
void addAverage(benchmark::State& state, const char* name, double value) {
  benchmark::Counter& counter = state.counters[name];
  counter.value += value;
  counter.flags = benchmark::Counter::kAvgIterations;
}

// The largest value over the iterations.
void keepMaximum(benchmark::State& state, const char* name, double value) {
  benchmark::Counter& counter = state.counters[name];
  if (value > counter.value) counter.value = value;
}

void report(benchmark::State& state, double seconds, double growth) {
  const double rate = std::filesystem::file_size(largeFile()) / 1e6 / seconds;
  double storescpRss = 0;
  const double peer = peerRate(state.range(0) != 0, &storescpRss);
  state.SetIterationTime(seconds);
  addAverage(state, "MB_per_s", rate);
  if (growth >= 0) keepMaximum(state, "rss_growth_MB", growth);
  if (peer > 0) {
    addAverage(state, "peer_MB_per_s", peer);
    addAverage(state, "vs_peer", rate / peer);
    keepMaximum(state, "storescp_rss_MB", storescpRss);
  }
}

// Our streaming SCP (the test SCP in streaming mode) on a free port.
struct OurScp {
  OurScp() : stored(folder("ours")) {
    clearFolder(stored);
    scp.setStreaming(true);
    port = qv::test::freeLoopbackPort();
    // The listen port is opened (and stays open) before the listener
    // waits, so that a peer may connect at once.
    int socket = -1;
    (void)QV_Wait_For_Connection_On_Port(0, port, &socket);
    scp.start(application(), port, "STREAM_LIST", stored, 1);
  }
  ~OurScp() {
    scp.stop();
    clearFolder(stored);
  }
  std::string stored;
  int port = 0;
  qv::test::TestScp scp;
};

// The second argument is the PDU size both of our sides offer (0: the
// configured one); the bare floor sends pieces of the same size.
void BM_StreamOursToOurs(benchmark::State& state) {
  largeFile();
  ourNagleMode(state);
  const auto setting = static_cast<int>(qv::core::LongSetting::PDU_MAXIMUM_LENGTH);
  int32_t configured = 0;
  (void)QV_Get_Long_Config_Value(setting, &configured);
  if (state.range(1) != 0)
    (void)QV_Set_Long_Config_Value(setting, static_cast<int32_t>(state.range(1)));
  int iteration = 0;
  for (auto _ : state) {
    std::string failed = "bare";
    double growth = 0;
    auto bare = [&] { return bareTransfer(folder("bare") + "/large.dcm", state.range(0) != 0); };
    auto ours = [&] {
      OurScp scp;
      qv::test::PeakGrowth peak;
      const Stopwatch watch;
      // The response leaves once the stored file is closed.
      failed = sendOurs("OURSCP", scp.port);
      const Timing timing = watch.stop();
      growth = peak.megabytes();
      return failed.empty() && scp.scp.stored() == 1 ? timing : Timing{};
    };
    // Taken in turns first, so that neither always meets the other's
    // page-cache leftovers.
    Timing bareTime;
    Timing ourTime;
    if (iteration++ % 2 == 0) {
      bareTime = bare();
      ourTime = ours();
    } else {
      ourTime = ours();
      bareTime = bare();
    }
    if (ourTime.seconds <= 0 || bareTime.seconds <= 0) {
      state.SkipWithError(("store failed: " + failed).c_str());
      break;
    }
    report(state, ourTime.seconds, growth);
    // CPU time of both sides: on a loaded machine a steadier measure than
    // the rates.
    addAverage(state, "cpu_ms", ourTime.cpu * 1e3);
    addAverage(state, "bare_cpu_ms", bareTime.cpu * 1e3);
    addAverage(state, "cpu_vs_bare", ourTime.cpu / bareTime.cpu);
    addAverage(state, "bare_MB_per_s",
               std::filesystem::file_size(largeFile()) / 1e6 / bareTime.seconds);
    addAverage(state, "vs_bare", bareTime.seconds / ourTime.seconds);
  }
  (void)QV_Set_Long_Config_Value(setting, configured);
}

void BM_StreamStorescuToOurs(benchmark::State& state) {
  largeFile();
  ourNagleMode(state);
  for (auto _ : state) {
    OurScp ours;
    qv::test::PeakGrowth peak;
    const auto start = Clock::now();
    if (!runStorescu(ours.port, "OURSCP", state.range(0) != 0) || ours.scp.stored() != 1) {
      state.SkipWithError("store failed");
      return;
    }
    report(state, std::chrono::duration<double>(Clock::now() - start).count(), peak.megabytes());
  }
}

void BM_StreamOursToStorescp(benchmark::State& state) {
  largeFile();
  ourNagleMode(state);
  const bool noDelay = state.range(0) != 0;
  const std::string stored = folder("storescp");
  for (auto _ : state) {
    clearFolder(stored);
    qv::bench::Storescp scp({"-od", stored}, std::string(kFolder) + "/storescp.out", noDelay);
    if (!scp.ready()) {
      state.SkipWithError("no storescp");
      return;
    }
    qv::test::PeakGrowth peak;
    const auto start = Clock::now();
    const std::string failed = sendOurs("STREAMSTORESCP", scp.port());
    if (!failed.empty()) {
      state.SkipWithError(("store failed: " + failed).c_str());
      return;
    }
    report(state, std::chrono::duration<double>(Clock::now() - start).count(), peak.megabytes());
    scp.stop();
  }
  clearFolder(stored);
}

void BM_StreamStorescuToStorescp(benchmark::State& state) {
  largeFile();
  for (auto _ : state) {
    double storescpRss = 0;
    const double seconds = peerPairSeconds(state.range(0) != 0, &storescpRss);
    if (seconds <= 0) {
      state.SkipWithError("store failed");
      return;
    }
    state.SetIterationTime(seconds);
    addAverage(state, "MB_per_s", std::filesystem::file_size(largeFile()) / 1e6 / seconds);
    keepMaximum(state, "storescp_rss_MB", storescpRss);
  }
}

BENCHMARK(BM_StreamOursToOurs)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1 << 20})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamStorescuToOurs)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamOursToStorescp)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamStorescuToStorescp)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

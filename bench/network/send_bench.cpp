// Sending one large CT file (200 frames of 512x512 16-bit pixels, 105 MB,
// explicit VR little endian, made once by pydicom) over 127.0.0.1, in the
// same run:
//   storescu         dcmtk's storescu, a whole process (association, file
//                    read, C-STORE, release), timed by wall clock;
//   ours             the same in this process: an association, the file
//                    opened (QV_Open_File from 4 MiB blocks read with
//                    fread) and made a message, the C-STORE and its
//                    response, the release (argument 0); or the file sent
//                    as a stream (QV_Send_Request, 1 MiB blocks; argument 1);
//   floor            a bare sender (support/bare_store.h): the same C-STORE
//                    written by hand, the file read in the same 4 MiB blocks
//                    and sent as PDUs of the receiver's size with writev,
//                    our socket options: what the receiver allows;
//   bare             the file read in the same blocks and sent over a
//                    loopback socket (our socket options) to a thread that
//                    reads and drops it, one byte back at the end: what the
//                    loopback allows.
// BM_SendLargeFile sends to dcmtk's storescp --ignore (which reads and
// drops it), BM_SendLargeFileToOurs to our own acceptor (the test SCP in
// this process, which reads each message whole and drops it).
// "vs_storescu" = storescu's time / ours (above 1 we are faster),
// "vs_floor" = the floor's time / ours (at most 1), "vs_bare" = bare /
// ours, all medians of alternating runs; "read_ms" is the part of ours
// spent opening the file as a message (argument 0), "read_floor_ms" the
// same file read into one new buffer of its size.  Our library start-up
// is not counted (it runs once); storescu's is (a few ms).
//   build/bench/qv_bench_network --benchmark_filter=BM_SendLargeFile
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "support/bare_store.h"
#include "support/bench_library.h"
#include "support/loopback_pair.h"
#include "support/peer_process.h"
#include "support/storescp_peer.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kApplications =
    "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SEND_LIST\n"
    "[SENDER]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SEND_LIST\n"
    "[SEND_EXPLICIT]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "[SEND_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_CT\n"
    "SYNTAX_LIST_1 = SEND_EXPLICIT\n";

int application() {
  static const int app = qv::bench::registerApplication(kApplications, "SENDER");
  return app;
}

std::string folder() {
  static const std::string path = (qv::bench::temporaryFolder() / "send").string();
  std::filesystem::create_directories(path);
  return path;
}

const std::string& largeFile() {
  static const std::string path = [] {
    const std::string file = folder() + "/large_ct.dcm";
    if (std::filesystem::exists(file)) return file;
    const std::string script =
        "import numpy,pydicom,sys\n"
        "from pydicom.dataset import Dataset,FileMetaDataset\n"
        "from pydicom.uid import generate_uid\n"
        "m=FileMetaDataset(); m.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.2'\n"
        "m.MediaStorageSOPInstanceUID=generate_uid()\n"
        "m.TransferSyntaxUID='1.2.840.10008.1.2.1'\n"
        "d=Dataset(); d.file_meta=m; d.SOPClassUID=m.MediaStorageSOPClassUID\n"
        "d.SOPInstanceUID=m.MediaStorageSOPInstanceUID\n"
        "d.PatientName='BENCH^SEND'; d.Modality='CT'; d.SamplesPerPixel=1\n"
        "d.PhotometricInterpretation='MONOCHROME2'; d.NumberOfFrames=200\n"
        "d.Rows=d.Columns=512; d.BitsAllocated=d.BitsStored=16; d.HighBit=15\n"
        "d.PixelRepresentation=0\n"
        "d.PixelData=(numpy.arange(512*512,dtype=numpy.uint32)%65521).astype('<u2')"
        ".tobytes()*200\n"
        "d.is_little_endian=True; d.is_implicit_VR=False\n"
        "d.save_as(sys.argv[1],write_like_original=False)\n";
    qv::test::PeerProcess python;
    python.start({"/usr/bin/python3", "-c", script, file}, folder() + "/python.out");
    python.wait(600);
    return file;
  }();
  return path;
}

// A file read with fread in blocks of a fixed size.
struct BlockReader {
  std::FILE* file;
  std::vector<char> block;
  BlockReader(const std::string& path, std::size_t size)
      : file(std::fopen(path.c_str(), "rb")), block(size) {}
  ~BlockReader() {
    if (file != nullptr) std::fclose(file);
  }
  // QV_Open_File's read function.
  static int read(char*, void* user, uint32_t* length, void** data, int, int* last) {
    auto* r = static_cast<BlockReader*>(user);
    const std::size_t got = std::fread(r->block.data(), 1, r->block.size(), r->file);
    *length = static_cast<uint32_t>(got);
    *data = r->block.data();
    *last = got < r->block.size() ? 1 : 0;
    return 1;
  }
  // QV_Send_Request's stream function.
  static int stream(int, uint32_t, void* user, int request, uint32_t* length, void** data, int,
                    int* last) {
    auto* r = static_cast<BlockReader*>(user);
    if (request == QV_CALLBACK_GIVE_DATA_FROM &&
        std::fseek(r->file, static_cast<long>(*length), SEEK_SET) != 0)
      return QV_CALLBACK_CANNOT_COMPLY;
    return read(nullptr, user, length, data, 0, last);
  }
};

double storescuSeconds(int port, const char* title) {
  return qv::bench::peerWallSeconds(
      {"storescu", "-aec", title, "127.0.0.1", std::to_string(port), largeFile()},
      folder() + "/storescu.out", true);
}

// The floor: the same C-STORE from a bare sender, in the same blocks.
double floorSeconds(int port, const char* title) {
  return qv::bench::bareStoreSeconds(
      largeFile(), port, title, 4 << 20,
      qv::core::intSetting(qv::core::IntSetting::TCPIP_SEND_BUFFER_SIZE), true);
}

bool readResponse(int association) {
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  if (QV_Read_Message(association, 60, &response, &service, &command) != 1) return false;
  unsigned status = 0xFFFF;
  QV_Get_Value_To_UInt(response, 0x00000900, &status);
  QV_Free_Message(&response);
  return status == 0;
}

// Our whole send; negative on failure.  The object path's time to open
// the file as a message goes to `readSeconds`.
double ourSeconds(int port, const char* title, bool streamed, double* readSeconds) {
  const auto start = Clock::now();
  int association = -1;
  int target = port;
  if (QV_Open_Association(application(), &association, title, &target, nullptr, nullptr) != 1)
    return -1;
  bool ok = true;
  if (streamed) {
    BlockReader reader(largeFile(), 1 << 20);
    ok = QV_Send_Request(association, nullptr, &reader, BlockReader::stream) == 1;
  } else {
    const auto readStart = Clock::now();
    BlockReader reader(largeFile(), 4 << 20);
    int id = -1;
    ok = QV_Create_Empty_File(&id, largeFile().c_str()) == 1 &&
         QV_Open_File(application(), id, &reader, BlockReader::read) == 1 &&
         QV_File_To_Message(id) == 1 && QV_Set_Service_Command(id, "STANDARD_CT", 0x0001) == 1;
    *readSeconds = std::chrono::duration<double>(Clock::now() - readStart).count();
    char uid[65] = "";
    ok = ok && QV_Get_Value_To_String(id, 0x00080018, sizeof uid, uid) == 1 &&
         QV_Set_Value_From_String(id, 0x00001000, uid) == 1 &&
         QV_Send_Request_Message(association, id) == 1;
    if (id != -1) QV_Free_Message(&id);
  }
  ok = ok && readResponse(association);
  if (QV_Close_Association(&association) != 1) ok = false;
  if (!ok) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of the object path's read: the whole file read with fread in
// the same 4 MiB blocks into one new buffer the size of the file (as the
// message's values are new memory), then freed.
double readFloorSeconds() {
  const auto start = Clock::now();
  BlockReader reader(largeFile(), 4 << 20);
  const std::size_t size = std::filesystem::file_size(largeFile());
  std::unique_ptr<char[]> whole(new char[size]);
  std::size_t at = 0;
  for (std::size_t got;
       reader.file != nullptr && at < size &&
       (got = std::fread(whole.get() + at, 1, std::min<std::size_t>(4 << 20, size - at),
                         reader.file)) > 0;)
    at += got;
  whole.reset();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return at == size ? seconds : -1;
}

// The bare loop: the file read in 4 MiB blocks and sent over a loopback
// pair with our buffer sizes, drained by a thread; one byte back at the end.
double bareSeconds() {
  const int buffers = qv::core::intSetting(qv::core::IntSetting::TCPIP_SEND_BUFFER_SIZE);
  auto [client, server] = qv::bench::loopbackPair(buffers, true);
  std::thread sink([server = server] {
    std::vector<char> buffer(1 << 20);
    while (::recv(server, buffer.data(), buffer.size(), 0) > 0) {
    }
    const char done = 1;
    (void)::send(server, &done, 1, MSG_NOSIGNAL);
  });
  const auto start = Clock::now();
  BlockReader reader(largeFile(), 4 << 20);
  bool ok = reader.file != nullptr;
  for (std::size_t got;
       ok && (got = std::fread(reader.block.data(), 1, reader.block.size(), reader.file)) > 0;) {
    for (std::size_t sent = 0; ok && sent < got;) {
      const ssize_t n = ::send(client, reader.block.data() + sent, got - sent, MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) sent += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(client, SHUT_WR);
  char done = 0;
  ok = ::recv(client, &done, 1, 0) == 1 && ok;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sink.join();
  ::close(client);
  ::close(server);
  return ok ? seconds : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration runs ours, storescu, the floor and the bare loop in turn
// against the receiver on `port`; the counters are their medians.
void sendRuns(benchmark::State& state, int port, const char* title) {
  const bool streamed = state.range(0) != 0;
  std::vector<double> ours, reads, readFloors, peer, floors, bare;
  for (auto _ : state) {
    double read = 0;
    const double own = ourSeconds(port, title, streamed, &read);
    if (!streamed) readFloors.push_back(readFloorSeconds());
    const double dcmtk = storescuSeconds(port, title);
    const double floor = floorSeconds(port, title);
    const double loop = bareSeconds();
    if (own < 0 || dcmtk < 0 || floor < 0 || loop < 0) {
      state.SkipWithError("a send failed");
      return;
    }
    ours.push_back(own);
    reads.push_back(read);
    peer.push_back(dcmtk);
    floors.push_back(floor);
    bare.push_back(loop);
  }
  state.counters["ours_ms"] = median(ours) * 1000;
  if (!streamed) {
    state.counters["read_ms"] = median(reads) * 1000;
    state.counters["read_floor_ms"] = median(readFloors) * 1000;
  }
  state.counters["storescu_ms"] = median(peer) * 1000;
  state.counters["floor_ms"] = median(floors) * 1000;
  state.counters["bare_ms"] = median(bare) * 1000;
  state.counters["vs_storescu"] = median(peer) / median(ours);
  state.counters["vs_floor"] = median(floors) / median(ours);
  state.counters["vs_bare"] = median(bare) / median(ours);
}

// The CPU seconds a process has used so far (user and system), from
// /proc; negative when unknown.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// To dcmtk's storescp --ignore.  "storescp_cpu_ms" is the receiver's CPU
// time per transfer (each iteration makes three: ours, storescu's and the
// floor's); near the floor's wall time it shows that the receiver sets
// the pace.
void BM_SendLargeFile(benchmark::State& state) {
  (void)application();
  (void)largeFile();
  qv::bench::Storescp scp({"--ignore"}, folder() + "/storescp.out", true);
  if (!scp.ready()) {
    state.SkipWithError("storescp did not start");
    return;
  }
  const double before = processCpuSeconds(scp.pid());
  sendRuns(state, scp.port(), "STORESCP");
  const double after = processCpuSeconds(scp.pid());
  if (before >= 0 && after >= 0 && state.iterations() > 0) {
    state.counters["storescp_cpu_ms"] =
        (after - before) * 1000 / (3 * static_cast<double>(state.iterations()));
  }
}

// To our own acceptor, which reads each message whole and drops it.
void BM_SendLargeFileToOurs(benchmark::State& state) {
  (void)largeFile();
  const int port = qv::test::freeLoopbackPort();
  // The listen port is opened (and stays open) before the listeners wait,
  // so that a peer may connect at once.
  int socket = -1;
  (void)QV_Wait_For_Connection_On_Port(0, port, &socket);
  qv::test::TestScp scp;
  scp.start(application(), port, "SEND_LIST", "", 1);
  sendRuns(state, port, "SENDER");
  scp.stop();
}

BENCHMARK(BM_SendLargeFile)->Arg(0)->Arg(1)->UseRealTime()->Iterations(7);
BENCHMARK(BM_SendLargeFileToOurs)->Arg(0)->Arg(1)->UseRealTime()->Iterations(5);

}  // namespace

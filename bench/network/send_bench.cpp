// Sending one large file (200 frames of 512x512 16-bit pixels, 105 MB,
// explicit VR little endian, made once by pydicom) over 127.0.0.1 to
// dcmtk's storescp --ignore (which reads and drops it), in the same run:
//   storescu         dcmtk's storescu, a whole process (association, file
//                    read, C-STORE, release), timed by wall clock;
//   ours             the same in this process: an association, the file
//                    opened (QV_Open_File from 4 MiB blocks read with
//                    fread) and made a message, the C-STORE and its
//                    response, the release (argument 0); or the file sent
//                    as a stream (QV_Send_Request, 1 MiB blocks; argument 1);
//   bare             the floor: the file read in the same blocks and sent
//                    over a loopback socket (our socket options) to a
//                    thread that reads and drops it, one byte back at the end.
// "vs_storescu" = storescu's time / ours (above 1 we are faster), medians of
// alternating runs; "vs_bare" = the floor's time / ours.  Our library
// start-up is not counted (it runs once); storescu's is (a few ms).
//   build/bench/qv_bench_network --benchmark_filter=BM_SendLargeFile
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "support/bench_library.h"
#include "support/loopback_pair.h"
#include "support/peer_process.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFolder = "/tmp/qv_bench_send";

constexpr const char* kApplications =
    "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SEND_LIST\n"
    "[SEND_EXPLICIT]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
    "[SEND_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_SEC_CAPTURE\n"
    "SYNTAX_LIST_1 = SEND_EXPLICIT\n";

int application() {
  static const int app = qv::bench::registerApplication(kApplications, "SENDER");
  return app;
}

const std::string& largeFile() {
  static const std::string path = [] {
    std::filesystem::create_directories(kFolder);
    const std::string file = std::string(kFolder) + "/large.dcm";
    if (std::filesystem::exists(file)) return file;
    const std::string script =
        "import numpy,pydicom,sys\n"
        "from pydicom.dataset import Dataset,FileMetaDataset\n"
        "from pydicom.uid import generate_uid\n"
        "m=FileMetaDataset(); m.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.7'\n"
        "m.MediaStorageSOPInstanceUID=generate_uid()\n"
        "m.TransferSyntaxUID='1.2.840.10008.1.2.1'\n"
        "d=Dataset(); d.file_meta=m; d.SOPClassUID=m.MediaStorageSOPClassUID\n"
        "d.SOPInstanceUID=m.MediaStorageSOPInstanceUID\n"
        "d.PatientName='BENCH^SEND'; d.Modality='OT'; d.SamplesPerPixel=1\n"
        "d.PhotometricInterpretation='MONOCHROME2'; d.NumberOfFrames=200\n"
        "d.Rows=d.Columns=512; d.BitsAllocated=d.BitsStored=16; d.HighBit=15\n"
        "d.PixelRepresentation=0\n"
        "d.PixelData=(numpy.arange(512*512,dtype=numpy.uint32)%65521).astype('<u2')"
        ".tobytes()*200\n"
        "d.is_little_endian=True; d.is_implicit_VR=False\n"
        "d.save_as(sys.argv[1],write_like_original=False)\n";
    qv::test::PeerProcess python;
    python.start({"/usr/bin/python3", "-c", script, file}, std::string(kFolder) + "/python.out");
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

double storescuSeconds(int port) {
  qv::test::PeerProcess peer;
  const auto start = Clock::now();
  if (!peer.start({"storescu", "-aec", "STORESCP", "127.0.0.1", std::to_string(port), largeFile()},
                  std::string(kFolder) + "/storescu.out", {"TCP_NODELAY=1"}))
    return -1;
  if (peer.wait(600) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// Our whole send; negative on failure.
double ourSeconds(int port, bool streamed) {
  const auto start = Clock::now();
  int association = -1;
  int target = port;
  if (QV_Open_Association(application(), &association, "STORESCP", &target, nullptr, nullptr) != 1)
    return -1;
  bool ok = true;
  if (streamed) {
    BlockReader reader(largeFile(), 1 << 20);
    ok = QV_Send_Request(association, nullptr, &reader, BlockReader::stream) == 1;
  } else {
    BlockReader reader(largeFile(), 4 << 20);
    int id = -1;
    ok = QV_Create_Empty_File(&id, largeFile().c_str()) == 1 &&
         QV_Open_File(application(), id, &reader, BlockReader::read) == 1 &&
         QV_File_To_Message(id) == 1 &&
         QV_Set_Service_Command(id, "STANDARD_SEC_CAPTURE", 0x0001) == 1;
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

// The floor: the file read in 4 MiB blocks and sent over a loopback pair
// with our buffer sizes, drained by a thread; one byte back at the end.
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

void BM_SendLargeFile(benchmark::State& state) {
  const bool streamed = state.range(0) != 0;
  (void)application();
  (void)largeFile();
  const int port = qv::test::freeLoopbackPort();
  qv::test::PeerProcess scp;
  scp.start({"storescp", "--ignore", std::to_string(port)}, std::string(kFolder) + "/storescp.out",
            {"TCP_NODELAY=1"});
  if (!qv::test::waitForPort(port, 10)) {
    state.SkipWithError("storescp did not start");
    return;
  }
  std::vector<double> ours, peer, bare;
  for (auto _ : state) {
    const double own = ourSeconds(port, streamed);
    const double dcmtk = storescuSeconds(port);
    const double floor = bareSeconds();
    if (own < 0 || dcmtk < 0 || floor < 0) {
      state.SkipWithError("a send failed");
      break;
    }
    ours.push_back(own);
    peer.push_back(dcmtk);
    bare.push_back(floor);
  }
  scp.stop();
  state.counters["ours_ms"] = median(ours) * 1000;
  state.counters["storescu_ms"] = median(peer) * 1000;
  state.counters["bare_ms"] = median(bare) * 1000;
  state.counters["vs_storescu"] = median(peer) / median(ours);
  state.counters["vs_bare"] = median(bare) / median(ours);
}

BENCHMARK(BM_SendLargeFile)->Arg(0)->Arg(1)->UseRealTime()->Iterations(7);

}  // namespace

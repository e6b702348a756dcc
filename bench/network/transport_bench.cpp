// Loopback throughput of TL_Write/TL_Read against a bare send/recv loop on
// the same machine, for 64 KiB and 1 MiB blocks, with the socket buffers at
// the default setting (131400) and at 0 (the system's autotuning).  Each
// library row reports its ratio to the bare row of the same sizes, measured
// in the same run ("vs_bare").
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/config.h"
#include "network/transport.h"
#include "support/bench_library.h"
#include "support/loopback_pair.h"

namespace {

// Each timed iteration moves 64 MiB (67,108,864 bytes). With 64 KiB blocks that is 1,024 writes
// per iteration, and with 1 MiB blocks it is 64.
constexpr uint64_t kBytesPerIteration = 64ull << 20;

// Bare-loop rates in bytes per second, keyed by (block, buffers). BM_LoopbackBare fills this map
// and BM_LoopbackLibrary reads it. A library row therefore gets "vs_bare" only if the bare row
// with the same arguments ran earlier in the same process.
std::map<std::pair<int64_t, int64_t>, double>& bareRates() {
  static std::map<std::pair<int64_t, int64_t>, double> rates;
  return rates;
}

// Sets the send and receive buffer settings of the active configuration to the same byte count.
// BM_LoopbackLibrary calls this before building its pair, then puts the value back to 131400 after
// the run, so a row run with 0 does not carry over to the next row.
void setBuffers(int bytes) {
  ConfigStructure* config = qv::core::activeConfig();
  config->A3[static_cast<int>(qv::core::IntSetting::TCPIP_SEND_BUFFER_SIZE)] = bytes;
  config->A3[static_cast<int>(qv::core::IntSetting::TCPIP_RECEIVE_BUFFER_SIZE)] = bytes;
}

// A connected pair of library transports over 127.0.0.1.
std::pair<TCPObj*, TCPObj*> libraryPair() {
  // Listening on port 0 lets the system choose a free port. getsockname then reads that port back
  // so the connecting side can use it.
  ListenPortObj* listen = nullptr;
  (void)TL_Open_Listen_Port(0, "127.0.0.1", &listen);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listen->socket, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  TCPObj* accepted = nullptr;
  // Waiting for the connection runs on its own thread, so the accept and the connect on this
  // thread proceed together. `accepted` is read only after join.
  std::thread acceptor([&] { (void)TL_Wait_For_Connection(&accepted, 10, listen->socket, 0, 0); });
  TCPObj* connected = TL_newTCPObj(nullptr, nullptr);
  (void)TL_Connect(connected, "127.0.0.1", port.c_str(), 0, 10);
  acceptor.join();
  // Once its single connection has been accepted, the listener is not needed.
  TL_removeListenPortObj(listen);
  return {connected, accepted};
}

void BM_LoopbackBare(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  const int buffers = static_cast<int>(state.range(1));
  auto [client, server] = qv::bench::loopbackPair(buffers, false);
  std::vector<uint8_t> out(block, 0x5A), in(block);
  const auto start = std::chrono::steady_clock::now();
  // A fresh reader thread is started and joined in every iteration, so thread start-up counts
  // toward the measured time.
  for (auto _ : state) {
    std::thread reader([&, server = server] {
      uint64_t got = 0;
      while (got < kBytesPerIteration) {
        // MSG_WAITALL asks recv for a whole block. A return of 0 or less ends the reader early,
        // and join then ends the iteration.
        const ssize_t n = recv(server, in.data(), block, MSG_WAITALL);
        if (n <= 0) return;
        got += static_cast<uint64_t>(n);
      }
    });
    for (uint64_t sent = 0; sent < kBytesPerIteration; sent += block) {
      std::size_t done = 0;
      while (done < block) {
        // send may take fewer bytes than asked, hence the inner loop. MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE.
        const ssize_t n = send(client, out.data() + done, block - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    reader.join();
  }
  // The rate comes from wall time over all iterations, thread starts included, not from the
  // benchmark's own timer.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(client);
  close(server);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
  // Example: 10 iterations of 64 MiB in 2 s store 335,544,320 bytes per second.
  bareRates()[{state.range(0), state.range(1)}] =
      static_cast<double>(state.iterations() * kBytesPerIteration) / seconds;
}

void BM_LoopbackLibrary(benchmark::State& state) {
  qv::bench::startLibrary();
  const auto block = static_cast<std::size_t>(state.range(0));
  setBuffers(static_cast<int>(state.range(1)));
  auto [client, server] = libraryPair();
  std::vector<uint8_t> out(block, 0x5A), in(block);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::thread reader([&, server = server] {
      // Progress counts one full block per successful TL_Read, not the `received` value.
      for (uint64_t got = 0; got < kBytesPerIteration; got += block) {
        uint64_t received = 0;
        if (TL_Read(server, in.data(), block, &received, 10, 10) != 1) return;
      }
    });
    for (uint64_t sent = 0; sent < kBytesPerIteration; sent += block) {
      if (TL_Write("bench", client, out.data(), block, 10) != 1) break;
    }
    reader.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TL_Close_Transport(client);
  TL_Close_Transport(server);
  // Restores the default so the next row starts from 131400.
  setBuffers(131400);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
  // The library's rate over the bare loop's of the same sizes, same run.
  const auto bare = bareRates().find({state.range(0), state.range(1)});
  if (bare != bareRates().end()) {
    // Example: a library rate of 300 MB/s against a bare rate of 400 MB/s gives vs_bare 0.75.
    state.counters["vs_bare"] =
        static_cast<double>(state.iterations() * kBytesPerIteration) / seconds / bare->second;
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  // Four rows per benchmark: (65536, 131400), (65536, 0), (1048576, 131400) and (1048576, 0).
  for (int64_t block : {64 << 10, 1 << 20}) {
    for (int64_t buffers : {131400, 0}) b->Args({block, buffers});
  }
  // Real time is used because the reader thread does half the work, which the main thread's CPU
  // time would miss. Each row runs for at least one second.
  b->UseRealTime()->MinTime(1.0);
}

// Registered first so that, in registration order, the bare rates exist before the library rows
// look them up.
BENCHMARK(BM_LoopbackBare)->Apply(Sizes);
BENCHMARK(BM_LoopbackLibrary)->Apply(Sizes);

}  // namespace

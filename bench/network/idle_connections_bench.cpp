// How much connections that say nothing delay a real association: echoscu
// (one C-ECHO, a whole process) to our acceptor (the test SCP, 4 listener
// threads) while N connections are open to it and silent, against echoscu
// to a second acceptor of ours with none, alternating, in the same run.
// "delay_ms" is the median of (time behind N silent connections - time
// without).  The peer: dcmtk's storescp behind a single silent connection
// (it serves one connection at a time), echoscu's time there less its time
// to an idle storescp ("storescp_delay_ms"; storescp runs with an ACSE
// time-out of 2 s, which bounds the wait).  ARTIM is 120 s here, so no
// silent connection is closed during the run.
//   build/bench/qv_bench_network --benchmark_filter=BM_EchoscuBehindSilentConnections
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_files.h"
#include "support/bench_library.h"
#include "support/peer_process.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kApplications =
    "[IDLE_IMPLICIT]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[IDLE_LIST]\nSERVICES_SUPPORTED = 1\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = "
    "IDLE_IMPLICIT\n";

int acceptorApplication() {
  static const int app = [] {
    qv::bench::startLibrary();
    std::string text = kApplications;
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    (void)QVI_ReadApplicationsFile(qv::core::activeConfig(), file);
    std::fclose(file);
    qv::core::activeConfig()->A3[static_cast<int>(qv::core::IntSetting::ARTIM_TIMEOUT)] = 120;
    int made = -1;
    (void)QV_Register_Application(&made, "ACCEPTOR");
    return made;
  }();
  return app;
}

// Enough descriptors for both ends of every silent connection.
void raiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Silent connections to a port on 127.0.0.1, closed on destruction.
struct SilentConnections {
  std::vector<int> sockets;
  SilentConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port));
      if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0) ::close(s);
        break;
      }
      sockets.push_back(s);
    }
  }
  ~SilentConnections() {
    for (int s : sockets) ::close(s);
  }
};

// Wall seconds of one echoscu run to the port; negative when it failed.
double echoscuSeconds(int port) {
  qv::test::PeerProcess peer;
  const auto start = Clock::now();
  if (!peer.start({"echoscu", "-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port)},
                  "/tmp/qv_bench_idle_echoscu.out", {"TCP_NODELAY=1"}))
    return -1;
  if (peer.wait(120) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Opens our listen port before any connection comes.
void openPort(int port) {
  int socket = -1;
  (void)QV_Wait_For_Connection_On_Port(0, port, &socket);
}

void BM_EchoscuBehindSilentConnections(benchmark::State& state) {
  const int silent = static_cast<int>(state.range(0));
  raiseDescriptorLimit(static_cast<rlim_t>(2 * silent + 256));
  const int app = acceptorApplication();
  const int busyPort = qv::test::freeLoopbackPort();
  qv::test::TestScp busy;
  busy.start(app, busyPort, "IDLE_LIST", "", 4);
  openPort(busyPort);
  const int quietPort = qv::test::freeLoopbackPort();
  qv::test::TestScp quiet;
  quiet.start(app, quietPort, "IDLE_LIST", "", 4);
  openPort(quietPort);
  SilentConnections connections(busyPort, silent);
  if (static_cast<int>(connections.sockets.size()) != silent) {
    state.SkipWithError("could not open the silent connections");
    return;
  }
  // storescp behind one silent connection, and an idle one.
  const int heldPort = qv::test::freeLoopbackPort();
  qv::test::PeerProcess held;
  held.start({"storescp", "--ignore", "-ta", "2", std::to_string(heldPort)},
             "/tmp/qv_bench_idle_storescp.out", {"TCP_NODELAY=1"});
  const int freePort = qv::test::freeLoopbackPort();
  qv::test::PeerProcess idleStorescp;
  idleStorescp.start({"storescp", "--ignore", "-ta", "2", std::to_string(freePort)},
                     "/tmp/qv_bench_idle_storescp2.out", {"TCP_NODELAY=1"});
  if (!qv::test::waitForPort(freePort, 10) || !qv::test::waitForPort(heldPort, 10)) {
    state.SkipWithError("storescp did not start");
    return;
  }
  std::vector<double> delays;
  std::vector<double> peerDelays;
  for (auto _ : state) {
    const double behind = echoscuSeconds(busyPort);
    const double alone = echoscuSeconds(quietPort);
    double peerBehind = 0;
    {
      SilentConnections one(heldPort, 1);
      peerBehind = echoscuSeconds(heldPort);
    }
    const double peerAlone = echoscuSeconds(freePort);
    if (behind < 0 || alone < 0) {
      state.SkipWithError("echoscu failed");
      break;
    }
    delays.push_back(behind - alone);
    // A storescp that never served echoscu counts its whole wait.
    if (peerBehind >= 0 && peerAlone >= 0) peerDelays.push_back(peerBehind - peerAlone);
  }
  busy.stop();
  quiet.stop();
  held.stop();
  idleStorescp.stop();
  state.counters["delay_ms"] = median(delays) * 1000;
  state.counters["storescp_delay_ms"] = median(peerDelays) * 1000;
  state.counters["silent"] = silent;
}

BENCHMARK(BM_EchoscuBehindSilentConnections)->Arg(1000)->UseRealTime()->Iterations(5);

}  // namespace

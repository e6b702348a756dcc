// Our acceptor (the test SCP: a listener and a worker thread per
// association, data sets dropped) against dcmtk's storescp --ignore, both
// started in the same run: the same dcmtk requesters (echoscu --repeat with
// the row's argument, 200 or 1000; storescu of 1,000 copies of one small
// image; TCP_NODELAY=1 in their environment) timed as whole processes
// against each, and our requester's C-ECHO round trip and 1,000 C-STOREs on
// one association to each.
// "vs_storescp" = the time with our acceptor / the time with storescp.
// The cost of an association: blocks of separate echoscu runs (one
// association, one C-ECHO each) to either acceptor in turn, with the CPU
// that our acceptor's threads spent against storescp's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/config_files.h"
#include "support/bench_library.h"
#include "support/peer_cpu_time.h"
#include "support/peer_process.h"
#include "support/request_round_trip.h"
#include "support/small_image.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEchoes = 200;
constexpr int kStores = 1000;

constexpr const char* kApplications =
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[ACCEPT_LIST]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = "
    "IMPLICIT_ONLY\nSERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n";

struct Applications {
  int acceptor = -1;
  int requester = -1;
};

const Applications& applications() {
  static const Applications apps = [] {
    qv::bench::startLibrary();
    std::string text = kApplications;
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    (void)QVI_ReadApplicationsFile(qv::core::activeConfig(), file);
    std::fclose(file);
    Applications made;
    (void)QV_Register_Application(&made.acceptor, "ACCEPTOR");
    (void)QV_Register_Application(&made.requester, "ACCEPTOR_RQ");
    return made;
  }();
  return apps;
}

// Both acceptors on ports of their own for one benchmark.
struct Acceptors {
  Acceptors() {
    const Applications& apps = applications();
    ownPort = qv::test::freeLoopbackPort();
    own.start(apps.acceptor, ownPort, "ACCEPT_LIST", "", 2);
    int socket = -1;
    (void)QV_Wait_For_Connection_On_Port(0, ownPort, &socket);  // listening from now on
    storescpPort = qv::test::freeLoopbackPort();
    storescp.start({"storescp", "--ignore", std::to_string(storescpPort)},
                   "/tmp/qv_bench_acceptor_storescp.out", {"TCP_NODELAY=1"});
    ready = qv::test::waitForPort(storescpPort, 10);
  }
  ~Acceptors() {
    own.stop();
    storescp.stop();
  }
  qv::test::TestScp own;
  int ownPort = -1;
  qv::test::PeerProcess storescp;
  int storescpPort = -1;
  bool ready = false;
};

// Wall seconds of a dcmtk requester run to `port`; negative when it failed.
double peerSeconds(std::vector<std::string> argv, int port) {
  argv.insert(argv.begin() + 1, {"-aec", "ACCEPTOR", "127.0.0.1", std::to_string(port)});
  qv::test::PeerProcess peer;
  const auto start = Clock::now();
  if (!peer.start(argv, "/tmp/qv_bench_acceptor_peer.out", {"TCP_NODELAY=1"})) return -1;
  if (peer.wait(600) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double own, double storescp, int operations) {
  if (own <= 0 || storescp <= 0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.counters["own_us"] = own / operations * 1e6;
  state.counters["storescp_us"] = storescp / operations * 1e6;
  state.counters["vs_storescp"] = own / storescp;
}

void BM_EchoscuToAcceptor(benchmark::State& state) {
  Acceptors acceptors;
  double own = 0;
  double storescp = 0;
  const auto echoes = static_cast<int>(state.range(0));
  const std::vector<std::string> argv{"echoscu", "--repeat", std::to_string(echoes)};
  for (auto _ : state) {
    own += peerSeconds(argv, acceptors.ownPort);
    storescp += peerSeconds(argv, acceptors.storescpPort);
  }
  report(state, own, storescp, echoes * static_cast<int>(state.iterations()));
}

void BM_StorescuToAcceptor(benchmark::State& state) {
  Acceptors acceptors;
  std::vector<std::string> argv{"storescu"};
  for (int i = 0; i < kStores; ++i) argv.push_back(qv::bench::smallImageFile());
  double own = 0;
  double storescp = 0;
  for (auto _ : state) {
    own += peerSeconds(argv, acceptors.ownPort);
    storescp += peerSeconds(argv, acceptors.storescpPort);
  }
  report(state, own, storescp, kStores * static_cast<int>(state.iterations()));
}

// CPU seconds that `acceptor` spends on `associations` separate echoscu
// runs to `port`; negative when a run failed.  The benchmark's own thread
// only starts and waits for echoscu, so ours is the CPU of the other
// threads; storescp runs in one thread.  After the block a short pause lets
// the acceptor end the last association before the count is taken.
double acceptorCpuSeconds(int port, int associations, const std::function<double()>& acceptor) {
  const std::string portText = std::to_string(port);
  const double before = acceptor();
  for (int i = 0; i < associations; ++i) {
    if (qv::bench::peerCpuSeconds({"echoscu", "-aec", "ACCEPTOR", "127.0.0.1", portText.c_str()},
                                  true, nullptr, {"TCP_NODELAY=1"}) < 0)
      return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double after = acceptor();
  return before < 0 || after < 0 ? -1 : after - before;
}

void BM_EchoAssociationCpu(benchmark::State& state) {
  Acceptors acceptors;
  const auto associations = static_cast<int>(state.range(0));
  const pid_t storescp = acceptors.storescp.pid();
  double own = 0;
  double storescpCpu = 0;
  bool failed = !acceptors.ready;
  for (auto _ : state) {
    const double ours =
        acceptorCpuSeconds(acceptors.ownPort, associations, qv::bench::otherThreadsCpuSeconds);
    const double theirs = acceptorCpuSeconds(acceptors.storescpPort, associations, [storescp] {
      return qv::bench::runningPeerCpuSeconds(storescp);
    });
    failed = failed || ours < 0 || theirs < 0;
    own += ours;
    storescpCpu += theirs;
  }
  if (failed || acceptors.own.failures() != 0) {
    state.SkipWithError("a run failed");
    return;
  }
  const double count = static_cast<double>(associations) * static_cast<double>(state.iterations());
  state.counters["own_cpu_us"] = own / count * 1e6;
  state.counters["storescp_cpu_us"] = storescpCpu / count * 1e6;
  state.counters["cpu_vs_storescp"] = own / storescpCpu;
}

// Seconds for `count` round trips of `request` on one association to the
// port (association set-up and release left out); negative on failure.
double ourRequests(int port, int request, int count) {
  int association = -1;
  int target = port;
  if (QV_Open_Association(applications().requester, &association, "ACCEPTOR", &target, "127.0.0.1",
                          "ACCEPT_LIST") != 1)
    return -1;
  const auto start = Clock::now();
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) ok = qv::bench::roundTrip(association, request);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  QV_Close_Association(&association);
  return ok ? seconds : -1;
}

void BM_OurEchoToAcceptor(benchmark::State& state) {
  Acceptors acceptors;
  int echo = -1;
  QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030);
  double own = 0;
  double storescp = 0;
  for (auto _ : state) {
    own += ourRequests(acceptors.ownPort, echo, kEchoes * 10);
    storescp += ourRequests(acceptors.storescpPort, echo, kEchoes * 10);
  }
  QV_Free_Message(&echo);
  report(state, own, storescp, kEchoes * 10 * static_cast<int>(state.iterations()));
}

void BM_OurStoresToAcceptor(benchmark::State& state) {
  Acceptors acceptors;
  int image = qv::bench::smallImage();
  double own = 0;
  double storescp = 0;
  for (auto _ : state) {
    own += ourRequests(acceptors.ownPort, image, kStores);
    storescp += ourRequests(acceptors.storescpPort, image, kStores);
  }
  QV_Free_Message(&image);
  report(state, own, storescp, kStores * static_cast<int>(state.iterations()));
  state.counters["own_1000_s"] = own / static_cast<double>(state.iterations());
}

BENCHMARK(BM_EchoscuToAcceptor)->Arg(kEchoes)->Arg(1000)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EchoAssociationCpu)->Arg(100)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StorescuToAcceptor)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurEchoToAcceptor)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurStoresToAcceptor)->UseRealTime()->Iterations(3);

}  // namespace

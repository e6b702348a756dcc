// DIMSE messages to dcmtk's storescp (--ignore), with and without
// TCP_NODELAY=1 in its environment (first argument 1 and 0), and with our
// TCPIP_DISABLE_NAGLE setting on and off (second argument): a C-ECHO round trip
// and 1,000 small C-STOREs (128x128 16-bit CT images, generated) on one
// association, through the library's exports.  In the same run dcmtk's
// echoscu --repeat and storescu (the same image given 1,000 times) do the
// same against the same storescp, in the same environment.  The dcmtk tools
// are timed as whole processes (wall clock, start-up and association
// included), and again for one operation: "vs_peer" = our time per
// operation / the peer's marginal time per operation (the two runs'
// difference), "vs_peer_whole" = ours / the peer's whole run per operation.
// "peer_startup_s" is the wall time of one `echoscu --version`.
// Ours to ours: a C-ECHO round trip from our requester to our acceptor (an
// application thread reading each request and sending its response), with
// TCPIP_DISABLE_NAGLE off and on, against a bare one-byte socket ping-pong
// measured in the same run ("vs_bare" = our time / bare time; "goal_us" is
// the round trip we aim at).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_library.h"
#include "support/loopback_pair.h"
#include "support/peer_process.h"
#include "support/request_round_trip.h"
#include "support/small_image.h"
#include "support/storescp_peer.h"
#include "support/test_scp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEchoes = 200;   // per echoscu run
constexpr int kStores = 1000;  // per association

constexpr const char* kApplications =
    "[STORESCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = BENCH_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[BENCH_LIST]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = "
    "IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_CT\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n"
    "[OURSCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = BENCH_LIST\n";

int application() {
  static const int app = qv::bench::registerApplication(kApplications, "BENCH");
  return app;
}

// Wall seconds of a peer tool run to its end, in the given environment;
// negative when it failed.
double peerWallSeconds(const std::vector<std::string>& argv, bool noDelay) {
  return qv::bench::peerWallSeconds(argv, "/tmp/qv_bench_dimse_peer.out", noDelay);
}

// dcmtk's storescp --ignore.
struct Storescp : qv::bench::Storescp {
  explicit Storescp(bool noDelay)
      : qv::bench::Storescp({"--ignore"}, "/tmp/qv_bench_dimse_scp.out", noDelay) {}
};

// An association to storescp; -1 (and the benchmark skipped) when none.
int openTo(int app, const Storescp& scp, benchmark::State& state) {
  int association = -1;
  int port = scp.port();
  const int status =
      scp.ready() ? QV_Open_Association(app, &association, "STORESCP", &port, nullptr, nullptr)
                  : QV_CONNECTION_REFUSED;
  if (status == 1) return association;
  state.SkipWithError(("no association: " + std::string(QV_Error_Message(status))).c_str());
  return -1;
}

// Seconds per C-ECHO round trip over the benchmark's iterations on an open
// association, which is then released.
double echoRoundTrips(int association, benchmark::State& state) {
  int echo = -1;
  QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!qv::bench::roundTrip(association, echo)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  const double perTrip = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  QV_Free_Message(&echo);
  QV_Close_Association(&association);
  return perTrip;
}

// The peer's time per operation, whole (its run of n operations / n) and
// marginal (the run of n less the run of one, / (n - 1): start-up,
// association and release taken out).
struct PeerTimes {
  double whole = -1;
  double marginal = -1;
};
PeerTimes peerTimes(double runOfN, double runOfOne, int n) {
  PeerTimes times;
  if (runOfN > 0) times.whole = runOfN / n;
  if (runOfN > 0 && runOfOne > 0) times.marginal = (runOfN - runOfOne) / (n - 1);
  return times;
}

void reportAgainstPeer(benchmark::State& state, double oursPerOperation, const PeerTimes& peer,
                       bool noDelay) {
  state.counters["ours_us"] = oursPerOperation * 1e6;
  if (peer.whole > 0) {
    state.counters["peer_whole_us"] = peer.whole * 1e6;
    state.counters["vs_peer_whole"] = oursPerOperation / peer.whole;
  }
  if (peer.marginal > 0) {
    state.counters["peer_us"] = peer.marginal * 1e6;
    state.counters["vs_peer"] = oursPerOperation / peer.marginal;
  }
  state.counters["peer_startup_s"] = peerWallSeconds({"echoscu", "--version"}, noDelay);
}

// The peers' mode from the first argument, ours from the second.
bool peersWithoutNagle(benchmark::State& state) {
  (void)QV_Set_Bool_Config_Value(static_cast<int>(qv::core::BoolSetting::TCPIP_DISABLE_NAGLE),
                                 state.range(1) != 0 ? 1 : 0);
  return state.range(0) != 0;
}

void BM_EchoRoundTrip(benchmark::State& state) {
  const int app = application();
  const bool noDelay = peersWithoutNagle(state);
  Storescp scp(noDelay);
  int association = openTo(app, scp, state);
  if (association == -1) return;
  const double ours = echoRoundTrips(association, state);
  const auto echoscu = [&](int repeat) {
    return peerWallSeconds(
        {"echoscu", "--repeat", std::to_string(repeat), "127.0.0.1", std::to_string(scp.port())},
        noDelay);
  };
  reportAgainstPeer(state, ours, peerTimes(echoscu(kEchoes), echoscu(1), kEchoes), noDelay);
}

void BM_ThousandStores(benchmark::State& state) {
  const int app = application();
  const bool noDelay = peersWithoutNagle(state);
  Storescp scp(noDelay);
  int image = qv::bench::smallImage();
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    int association = openTo(app, scp, state);
    if (association == -1) break;
    for (int i = 0; i < kStores; ++i) {
      if (!qv::bench::roundTrip(association, image)) {
        state.SkipWithError("store failed");
        break;
      }
    }
    QV_Close_Association(&association);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  QV_Free_Message(&image);
  const auto storescu = [&](int files) {
    std::vector<std::string> argv{"storescu", "127.0.0.1", std::to_string(scp.port())};
    for (int i = 0; i < files; ++i) argv.push_back(qv::bench::smallImageFile());
    return peerWallSeconds(argv, noDelay);
  };
  state.counters["stores"] = kStores;
  reportAgainstPeer(state, ours / static_cast<double>(state.iterations()) / kStores,
                    peerTimes(storescu(kStores), storescu(1), kStores), noDelay);
}

constexpr double kEchoGoalSeconds = 30e-6;
constexpr int kBareTrips = 20000;

// Our acceptor on a free port, serving on threads of its own.
struct OurScp {
  OurScp() {
    static int app = -1;
    if (app == -1) (void)QV_Register_Application(&app, "OURSCP");
    port = qv::test::freeLoopbackPort();
    // The port listens before anyone waits on it, so that our requester may
    // connect at once.
    int socket = -1;
    ready = QV_Wait_For_Connection_On_Port(0, port, &socket) == QV_TIMEOUT;
    scp.start(app, port, "BENCH_LIST", "/tmp", 1);
  }
  ~OurScp() { scp.stop(); }
  qv::test::TestScp scp;
  int port = -1;
  bool ready = false;
};

void BM_EchoOursToOurs(benchmark::State& state) {
  const int app = application();
  const bool nagleOff = state.range(0) != 0;
  (void)QV_Set_Bool_Config_Value(static_cast<int>(qv::core::BoolSetting::TCPIP_DISABLE_NAGLE),
                                 nagleOff ? 1 : 0);
  OurScp ours;
  int association = -1;
  int port = ours.port;
  const int opened = ours.ready
                         ? QV_Open_Association(app, &association, "OURSCP", &port, nullptr, nullptr)
                         : QV_CONNECTION_REFUSED;
  if (opened != 1) {
    state.SkipWithError(("no association: " + std::string(QV_Error_Message(opened))).c_str());
    return;
  }
  const double perTrip = echoRoundTrips(association, state);
  double bare = 0;
  {
    qv::bench::BarePingPong pingPong(nagleOff);
    const auto bareStart = Clock::now();
    for (int i = 0; i < kBareTrips; ++i) pingPong.trip();
    bare = std::chrono::duration<double>(Clock::now() - bareStart).count() / kBareTrips;
  }
  state.counters["ours_us"] = perTrip * 1e6;
  state.counters["bare_us"] = bare * 1e6;
  state.counters["vs_bare"] = perTrip / bare;
  state.counters["goal_us"] = kEchoGoalSeconds * 1e6;
}

BENCHMARK(BM_EchoOursToOurs)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EchoRoundTrip)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_ThousandStores)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

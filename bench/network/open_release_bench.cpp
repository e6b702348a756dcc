// Opening and releasing an association through the library's exports
// (QV_Open_Association + QV_Close_Association, verification only), against
// storescp (TCP_NODELAY=1) and against our own acceptor at the upper layer
// (DUL_wait_for_associate_RQ, accept, release response) in the same run;
// "vs_storescp" = our acceptor's cycle time / storescp's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "network/association_parameters.h"
#include "network/upper_layer.h"
#include "support/bench_library.h"
#include "support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double& storescpCycle() {
  static double seconds = 0;
  return seconds;
}

int registerApplication() {
  qv::bench::startLibrary();
  static int app = -1;
  if (app == -1) (void)QV_Register_Application(&app, "BENCH");
  return app;
}

// One open and close; false when either failed.
bool cycle(int app, int port) {
  int id = -1;
  if (QV_Open_Association(app, &id, "ANY-SCP", &port, "127.0.0.1", "RLN_ECHO_SERVICE_LIST") != 1)
    return false;
  return QV_Close_Association(&id) == 1;
}

// Our acceptor: accepts every proposed context with its first syntax and
// answers the release, one association after the other, until stopped.
void serve(int port, const std::atomic<bool>& stop) {
  while (!stop) {
    AssocParmsObj* parameters = qv::network::newAssociationParameters();
    AssocObj* association = nullptr;
    if (DUL_wait_for_associate_RQ(1, port, "127.0.0.1", 16384, parameters, &association, 0, 0,
                                  nullptr, nullptr) == 1) {
      for (int i = 0; i < parameters->presentationContextCount; ++i) {
        PresentationContextSlot& slot = parameters->presentationContexts[i];
        slot.result = 0;
        std::strcpy(slot.acceptedSyntaxUID, slot.proposedSyntaxes[0].uid);
      }
      std::strcpy(parameters->implementationClassUID, "2.25.1");
      parameters->maxPduLength = 16384;
      if (DUL_associate_accept(association, parameters) == 1 &&
          DUL_read_pdvs(association, 10) == 5) {
        (void)DUL_release_response(association);
      }
    }
    Destroy_Association_Handle(&association);
    qv::network::freeAssociationParameters(parameters);
  }
}

void BM_OpenReleaseStorescp(benchmark::State& state) {
  const int app = registerApplication();
  const int port = qv::test::freeLoopbackPort();
  qv::test::PeerProcess scp;
  scp.start({"storescp", "-od", "/tmp", std::to_string(port)}, "/tmp/qv_bench_open_storescp.out",
            {"TCP_NODELAY=1"});
  qv::test::waitForPort(port, 10);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!cycle(app, port)) {
      state.SkipWithError("open or close failed");
      break;
    }
  }
  storescpCycle() = std::chrono::duration<double>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  scp.stop();
}

void BM_OpenReleaseOwnAcceptor(benchmark::State& state) {
  const int app = registerApplication();
  const int port = qv::test::freeLoopbackPort();
  std::atomic<bool> stop{false};
  std::thread acceptor(serve, port, std::cref(stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // listening by then
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!cycle(app, port)) {
      state.SkipWithError("open or close failed");
      break;
    }
  }
  const double perCycle = std::chrono::duration<double>(Clock::now() - start).count() /
                          static_cast<double>(state.iterations());
  stop = true;
  acceptor.join();
  if (storescpCycle() > 0) state.counters["vs_storescp"] = perCycle / storescpCycle();
}

BENCHMARK(BM_OpenReleaseStorescp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OpenReleaseOwnAcceptor)->UseRealTime()->MinTime(1.0);

}  // namespace

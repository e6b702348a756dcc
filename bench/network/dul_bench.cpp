// The upper layer's costs on loopback, each against what the same machine
// does without it, measured in the same run:
// - one-PDU round trip between two of our handles, against a bare
//   one-byte socket ping-pong ("vs_bare" = our time / bare time) and
//   against the same PDU exchanged over bare non-blocking sockets with a
//   poll before each receive, the floor of any transport whose waits are
//   bounded and abortable: in one receive ("vs_waiting1") and in two, a
//   head and then the rest ("vs_waiting2"), as a reader must that never
//   takes in bytes past the PDU it reads before it knows where that ends;
// - a C-ECHO round trip against storescp (started with TCP_NODELAY=1, else
//   its Nagle delay dominates);
// - one-way P-DATA-TF throughput at maximum lengths 64234 and 1 MiB,
//   against a bare blocking send/recv loop of the same block size
//   ("vs_bare" = our rate / bare rate) and a bare non-blocking loop that
//   polls whenever a call comes back short ("vs_waiting"), with the socket
//   buffers at the library's default setting (131400) and at 0 (the
//   system's sizing) on both sides (the third argument);
// each with TCPIP_DISABLE_NAGLE off and on (the second argument).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/memory.h"
#include "network/association_parameters.h"
#include "network/transport.h"
#include "network/upper_layer.h"
#include "support/bench_library.h"
#include "support/loopback_pair.h"
#include "support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void setNagle(bool disabled) {
  qv::core::activeConfig()->A5[static_cast<int>(qv::core::BoolSetting::TCPIP_DISABLE_NAGLE)] =
      disabled ? 1 : 0;
}

constexpr int kDefaultBuffers = 131400;

void setBuffers(int bytes) {
  ConfigStructure* config = qv::core::activeConfig();
  config->A3[static_cast<int>(qv::core::IntSetting::TCPIP_SEND_BUFFER_SIZE)] = bytes;
  config->A3[static_cast<int>(qv::core::IntSetting::TCPIP_RECEIVE_BUFFER_SIZE)] = bytes;
}

AssocParmsObj* echoParameters(int port) {
  AssocParmsObj* p = qv::network::newAssociationParameters();
  std::strcpy(p->calledAETitle, "US");
  std::strcpy(p->callingAETitle, "BENCH");
  std::strcpy(p->applicationContextName, "1.2.840.10008.3.1.1.1");
  std::strcpy(p->implementationClassUID, "2.25.70706450900318777471594929855319085362");
  std::strcpy(p->calledHostName, "127.0.0.1");
  std::snprintf(p->calledPortText, sizeof p->calledPortText, "%d", port);
  (void)qv::network::allocatePresentationContexts(*p, 1);
  PresentationContextSlot& slot = p->presentationContexts[0];
  slot.presentationContextID = 1;
  std::strcpy(slot.abstractSyntaxUID, "1.2.840.10008.1.1");
  slot.proposedSyntaxes =
      static_cast<TransferSyntaxEntry*>(QVI_Malloc(sizeof(TransferSyntaxEntry)));
  slot.proposedSyntaxCount = 1;
  std::strcpy(slot.proposedSyntaxes[0].uid, "1.2.840.10008.1.2");
  return p;
}

// Two of our handles associated over loopback, each with maximum `maximum`.
struct HandlePair {
  AssocObj* requester = nullptr;
  AssocObj* acceptor = nullptr;
  AssocParmsObj* requested = nullptr;
  AssocParmsObj* accepted = nullptr;
  HandlePair(uint32_t maximum) {
    const int port = qv::test::freeLoopbackPort();
    accepted = qv::network::newAssociationParameters();
    std::thread serve([&] {
      if (DUL_wait_for_associate_RQ(10, port, "127.0.0.1", maximum, accepted, &acceptor, 0, 0,
                                    nullptr, nullptr) != 1) {
        return;
      }
      accepted->presentationContexts[0].result = 0;
      std::strcpy(accepted->presentationContexts[0].acceptedSyntaxUID, "1.2.840.10008.1.2");
      accepted->maxPduLength = maximum;
      (void)DUL_associate_accept(acceptor, accepted);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requested = echoParameters(port);
    requested->maxPduLength = maximum;
    (void)DUL_associate_request(maximum, requested, &requester, 0, nullptr, nullptr);
    serve.join();
  }
  ~HandlePair() {
    Destroy_Association_Handle(&requester);
    Destroy_Association_Handle(&acceptor);
    qv::network::freeAssociationParameters(requested);
    qv::network::freeAssociationParameters(accepted);
  }
};

// One data-set PDV; `last` ends the data set (and pushes it out).
int writePdv(AssocObj** association, std::vector<uint8_t>& buffer, uint32_t dataLength,
             bool last = true) {
  PDataRequest request{1,
                       1,
                       last ? 1 : 0,
                       0,
                       buffer.data(),
                       static_cast<int>(dataLength + 12),
                       static_cast<int>(dataLength),
                       buffer.data()};
  return DUL_write_pdvs(association, &request);
}

std::map<std::string, double>& bareResults() {
  static std::map<std::string, double> results;
  return results;
}
// The bare row's key: its kind and the arguments it shares with ours.
std::string key(const std::string& what, benchmark::State& state, bool withBuffers = false) {
  std::string text =
      what + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
  return withBuffers ? text + "/" + std::to_string(state.range(2)) : text;
}

void reportAgainst(benchmark::State& state, const char* counter, const std::string& bareKey,
                   double ours, bool oursOverBare) {
  const auto bare = bareResults().find(bareKey);
  if (bare == bareResults().end()) return;
  state.counters[counter] = oursOverBare ? ours / bare->second : bare->second / ours;
}

void BM_BarePingPong(benchmark::State& state) {
  qv::bench::BarePingPong pingPong(state.range(1) != 0);
  const auto start = Clock::now();
  for (auto _ : state) pingPong.trip();
  bareResults()[key("pingpong", state)] =
      std::chrono::duration<double>(Clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

// The PDU of a round trip (a PDV of `payload` bytes) over bare
// non-blocking sockets, a poll before each receive, in 1 or 2 receives
// (the third argument).
void BM_BareWaitingPingPong(benchmark::State& state) {
  const auto pduLength = static_cast<std::size_t>(state.range(0) + 12);
  qv::bench::WaitingPingPong pingPong(state.range(1) != 0, pduLength,
                                      static_cast<int>(state.range(2)));
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!pingPong.trip()) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  bareResults()[key("waiting" + std::to_string(state.range(2)), state)] =
      std::chrono::duration<double>(Clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

void BM_HandleRoundTrip(benchmark::State& state) {
  qv::bench::startLibrary();
  setNagle(state.range(1) != 0);
  HandlePair pair(64234);
  if (pair.requester == nullptr || pair.acceptor == nullptr) {
    state.SkipWithError("no association");
    return;
  }
  const auto payload = static_cast<uint32_t>(state.range(0));
  std::thread echo([&pair, payload] {
    std::vector<uint8_t> out(payload + 12);
    while (DUL_read_pdvs(pair.acceptor, 30) == 6) {
      if (writePdv(&pair.acceptor, out, payload) != 1) return;
    }
  });
  std::vector<uint8_t> buffer(payload + 12);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (writePdv(&pair.requester, buffer, payload) != 1 || DUL_read_pdvs(pair.requester, 30) != 6) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  const double perTrip = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  Destroy_Association_Handle(&pair.requester);  // the echo thread's read ends
  echo.join();
  reportAgainst(state, "vs_bare", key("pingpong", state), perTrip, true);
  reportAgainst(state, "vs_waiting1", key("waiting1", state), perTrip, true);
  reportAgainst(state, "vs_waiting2", key("waiting2", state), perTrip, true);
  setNagle(false);
}

void BM_EchoToStorescp(benchmark::State& state) {
  qv::bench::startLibrary();
  setNagle(state.range(1) != 0);
  const int port = qv::test::freeLoopbackPort();
  qv::test::PeerProcess scp;
  scp.start({"storescp", "-od", "/tmp", std::to_string(port)}, "/tmp/qv_bench_storescp.out",
            {"TCP_NODELAY=1"});
  qv::test::waitForPort(port, 10);
  AssocParmsObj* p = echoParameters(port);
  AssocObj* association = nullptr;
  if (DUL_associate_request(16384, p, &association, 0, nullptr, nullptr) != 1) {
    state.SkipWithError("storescp did not accept");
    return;
  }
  // C-ECHO-RQ, implicit VR little endian, message id 1.
  const uint8_t command[] = {0,   0,   0,   0,   4,   0,   0,   0,   56,  0,   0,   0,   0,   0,
                             2,   0,   18,  0,   0,   0,   '1', '.', '2', '.', '8', '4', '0', '.',
                             '1', '0', '0', '0', '8', '.', '1', '.', '1', 0,   0,   0,   0,   1,
                             2,   0,   0,   0,   48,  0,   0,   0,   16,  1,   2,   0,   0,   0,
                             1,   0,   0,   0,   0,   8,   2,   0,   0,   0,   1,   1};
  std::vector<uint8_t> buffer(12 + sizeof command);
  std::memcpy(buffer.data() + 12, command, sizeof command);
  for (auto _ : state) {
    PDataRequest request{1,
                         0,
                         1,
                         0,
                         buffer.data(),
                         static_cast<int>(buffer.size()),
                         static_cast<int>(sizeof command),
                         buffer.data()};
    if (DUL_write_pdvs(&association, &request) != 1 || DUL_read_pdvs(association, 10) != 6) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  if (association != nullptr) (void)DUL_release_request(association);
  Destroy_Association_Handle(&association);
  qv::network::freeAssociationParameters(p);
  scp.stop();
  setNagle(false);
}

constexpr uint64_t kStreamBytes = 64ull << 20;

// One-way throughput of a bare loop: blocking (the third template
// argument false) or non-blocking, polling whenever a call comes back short.
template <bool kWaiting>
void BM_BareStream(benchmark::State& state) {
  auto [client, server] =
      qv::bench::loopbackPair(static_cast<int>(state.range(2)), state.range(1) != 0);
  if (kWaiting) {
    qv::bench::setNonBlocking(client);
    qv::bench::setNonBlocking(server);
  }
  const auto block = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> out(block), in(block);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::thread reader([&, server = server] {
      if (kWaiting) {
        qv::bench::receiveWaitingStream(server, in.data(), block, kStreamBytes);
        return;
      }
      for (uint64_t got = 0; got < kStreamBytes;) {
        const ssize_t n = recv(server, in.data(), block, MSG_WAITALL);
        if (n <= 0) return;
        got += static_cast<uint64_t>(n);
      }
    });
    if (kWaiting) {
      qv::bench::sendWaiting(client, out.data(), block, kStreamBytes);
    } else {
      for (uint64_t sent = 0; sent < kStreamBytes; sent += block) {
        for (std::size_t done = 0; done < block;) {
          const ssize_t n = send(client, out.data() + done, block - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
    }
    reader.join();
  }
  bareResults()[key(kWaiting ? "waitingstream" : "stream", state, true)] =
      static_cast<double>(state.iterations() * kStreamBytes) /
      std::chrono::duration<double>(Clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  close(client);
  close(server);
}

void BM_PdataStream(benchmark::State& state) {
  qv::bench::startLibrary();
  setNagle(state.range(1) != 0);
  setBuffers(static_cast<int>(state.range(2)));
  const auto maximum = static_cast<uint32_t>(state.range(0));
  HandlePair pair(maximum);
  if (pair.requester == nullptr || pair.acceptor == nullptr) {
    state.SkipWithError("no association");
    return;
  }
  const uint32_t dataLength = maximum - 6;  // one PDV filling a PDU
  std::vector<uint8_t> buffer(dataLength + 12);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::thread reader([&pair] {
      for (uint64_t got = 0; got < kStreamBytes;) {
        if (DUL_read_pdvs(pair.acceptor, 30) != 6) return;
        got += pair.acceptor->pdv_info[0].dataLength + 6u;
      }
    });
    // One long data set: only its final PDV is the last.
    for (uint64_t sent = 0; sent < kStreamBytes; sent += dataLength + 6u) {
      const bool last = sent + dataLength + 6u >= kStreamBytes;
      if (writePdv(&pair.requester, buffer, dataLength, last) != 1) break;
    }
    reader.join();
  }
  const double rate = static_cast<double>(state.iterations() * kStreamBytes) /
                      std::chrono::duration<double>(Clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  reportAgainst(state, "vs_bare", key("stream", state, true), rate, true);
  reportAgainst(state, "vs_waiting", key("waitingstream", state, true), rate, true);
  setNagle(false);
  setBuffers(kDefaultBuffers);
}

void RoundTripArgs(benchmark::internal::Benchmark* b) {
  for (int64_t nagleOff : {0, 1}) b->Args({16, nagleOff});
  b->UseRealTime();
}
void WaitingRoundTripArgs(benchmark::internal::Benchmark* b) {
  for (int64_t nagleOff : {0, 1}) {
    for (int64_t pieces : {1, 2}) b->Args({16, nagleOff, pieces});
  }
  b->UseRealTime();
}
void StreamArgs(benchmark::internal::Benchmark* b) {
  for (int64_t maximum : {64234, 1 << 20}) {
    for (int64_t nagleOff : {0, 1}) {
      for (int64_t buffers : {kDefaultBuffers, 0}) b->Args({maximum, nagleOff, buffers});
    }
  }
  b->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_BarePingPong)->Apply(RoundTripArgs);
BENCHMARK(BM_BareWaitingPingPong)->Apply(WaitingRoundTripArgs);
BENCHMARK(BM_HandleRoundTrip)->Apply(RoundTripArgs);
BENCHMARK(BM_EchoToStorescp)->Apply(RoundTripArgs);
BENCHMARK_TEMPLATE(BM_BareStream, false)->Apply(StreamArgs);
BENCHMARK_TEMPLATE(BM_BareStream, true)->Apply(StreamArgs);
BENCHMARK(BM_PdataStream)->Apply(StreamArgs);

}  // namespace

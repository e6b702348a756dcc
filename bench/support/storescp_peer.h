// dcmtk's storescp and storescu as peers of the network benchmarks.
// storescp listens on a free loopback port and is stopped by its process id
// when it goes out of scope; a storescu run is timed to its end in steps of
// a millisecond, so that no coarser polling interval adds to its time.
// dcmtk turns the Nagle algorithm off when TCP_NODELAY=1 is in its
// environment.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace qv::bench {

inline std::vector<std::string> nagleEnvironment(bool noDelay) {
  if (noDelay) return {"TCP_NODELAY=1"};
  return {};
}

// storescp with `options` before the port, its output in `outputFile`.
class Storescp {
 public:
  Storescp(const std::vector<std::string>& options, const std::string& outputFile, bool noDelay)
      : port_(qv::test::freeLoopbackPort()) {
    std::vector<std::string> argv{"storescp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(std::to_string(port_));
    ready_ = process_.start(argv, outputFile, nagleEnvironment(noDelay)) &&
             qv::test::waitForPort(port_, 10);
  }
  Storescp(const Storescp&) = delete;
  Storescp& operator=(const Storescp&) = delete;
  ~Storescp() { stop(); }

  // True once it accepts connections.
  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  void stop() { process_.stop(); }

 private:
  int port_;
  qv::test::PeerProcess process_;
  bool ready_ = false;
};

// Runs a peer tool (argv[0] found on the PATH) to its end, ten minutes at
// most, its output in `outputFile`: its wall seconds, negative when it
// could not run or failed.
inline double peerWallSeconds(const std::vector<std::string>& argv, const std::string& outputFile,
                              bool noDelay) {
  qv::test::PeerProcess peer;
  const auto start = std::chrono::steady_clock::now();
  if (!peer.start(argv, outputFile, nagleEnvironment(noDelay))) return -1;
  if (peer.wait(600, 1) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qv::bench

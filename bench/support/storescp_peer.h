// dcmtk's storescp and storescu as peers of the network benchmarks.
// storescp listens on a free loopback port and is stopped by its process id
// when it goes out of scope; a storescu run is timed to its end in steps of
// a millisecond, so that no coarser polling interval adds to its time.
// dcmtk turns the Nagle algorithm off when TCP_NODELAY=1 is in its
// environment.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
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

// Runs a peer tool (argv[0] found on the PATH) to its end, its output in
// `outputFile`: its wall seconds, negative when it could not run or failed.
inline double peerWallSeconds(const std::vector<std::string>& argv, const std::string& outputFile,
                              bool noDelay) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  for (const std::string& e : nagleEnvironment(noDelay)) variables.push_back(e);
  std::vector<char*> environment;
  for (std::string& e : variables) environment.push_back(e.data());
  environment.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // Waited for in steps of a millisecond, ten minutes at most.
  int status = 0;
  for (pid_t done = 0; done != pid;) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0) return -1;
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace qv::bench

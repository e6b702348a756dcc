// Driving the scripted Python peer (peers/pdu_peer.py) and reading PDUs by
// hand over a transport record, for the network tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "network/transport.h"
#include "support/pdu_bytes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"

namespace qv::test {

// One run of the Python peer: the script is a JSON array of steps.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const TempFolder& folder, const std::string& name = "peer")
      : folder_(folder), name_(name) {}

  // Listens on a free port; the port, or -1 when the peer did not start.
  int listen(const std::string& scriptJson, const std::vector<std::string>& tls = {},
             const std::string& host = "127.0.0.1") {
    if (!start("listen", host + ":0", scriptJson, tls)) return -1;
    if (!process_.waitForOutput("PORT ", 10)) return -1;
    std::smatch match;
    const std::string out = process_.output();
    if (!std::regex_search(out, match, std::regex("PORT (\\d+)"))) return -1;
    return std::stoi(match[1]);
  }
  bool connect(int port, const std::string& scriptJson, const std::vector<std::string>& tls = {},
               const std::string& host = "127.0.0.1") {
    return start("connect", host + ":" + std::to_string(port), scriptJson, tls);
  }
  // Waits for the script to end (bounded); the log lines written.
  std::vector<std::string> finish(double seconds = 20) {
    process_.wait(seconds);
    process_.stop();
    std::vector<std::string> lines;
    std::ifstream in(folder_.file(name_ + ".log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The hex of the first logged PDU of the given type, or "".
  static std::string pduHex(const std::vector<std::string>& lines, int type) {
    const std::string key = "\"pdu\": " + std::to_string(type) + ",";
    for (const std::string& l : lines) {
      if (l.find(key) == std::string::npos) continue;
      // No std::regex here: its matcher recurses per character of a long PDU.
      const std::string field = "\"hex\": \"";
      const std::size_t start = l.find(field);
      if (start == std::string::npos) continue;
      const std::size_t from = start + field.size();
      return l.substr(from, l.find('"', from) - from);
    }
    return "";
  }
  PeerProcess& process() { return process_; }

 private:
  bool start(const std::string& mode, const std::string& target, const std::string& scriptJson,
             const std::vector<std::string>& tls) {
    const std::string script = folder_.write(name_ + ".json", scriptJson);
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(QV_NETWORK_PEERS_DIR) + "/pdu_peer.py",
                                  mode,
                                  target,
                                  script,
                                  folder_.file(name_ + ".log")};
    argv.insert(argv.end(), tls.begin(), tls.end());
    return process_.start(argv, folder_.file(name_ + ".out"));
  }
  const TempFolder& folder_;
  std::string name_;
  PeerProcess process_;
};

// Reads one whole PDU (head and body) through the transport.
inline int readPdu(TCPObj* transport, pdu::Bytes& out, int timeoutSeconds = 10) {
  out.assign(6, 0);
  uint64_t received = 0;
  int status = TL_Read(transport, out.data(), 6, &received, timeoutSeconds, timeoutSeconds);
  if (status != 1) return status;
  const uint32_t length =
      (uint32_t{out[2]} << 24) | (uint32_t{out[3]} << 16) | (uint32_t{out[4]} << 8) | out[5];
  if (length > (4u << 20)) return -1998;
  out.resize(6 + length);
  return TL_Read(transport, out.data() + 6, length, &received, timeoutSeconds, timeoutSeconds);
}

inline std::string hexOf(const pdu::Bytes& b) {
  return pdu::hex(b);
}

// Steps of the peer's script.
namespace steps {
inline std::string recvPdu(double seconds = 5) {
  return "[\"recv_pdu\", " + std::to_string(seconds) + "]";
}
inline std::string sendBytes(const pdu::Bytes& bytes, int chunk = 0, double delay = 0) {
  return "[\"send\", \"" + pdu::hex(bytes) + "\", " + std::to_string(chunk) + ", " +
         std::to_string(delay) + "]";
}
inline std::string sleepFor(double seconds) {
  return "[\"sleep\", " + std::to_string(seconds) + "]";
}
inline std::string expectClose(double seconds = 5) {
  return "[\"expect_close\", " + std::to_string(seconds) + "]";
}
inline std::string script(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out + "]";
}
}  // namespace steps

}  // namespace qv::test

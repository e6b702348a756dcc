// The conversion benchmarks' peers, measured in the same run: the data sets
// written once as Part 10 files under /tmp (removed at exit), a peer tool's
// CPU time on one of them, and ours on the same work, reported as counters
// (seconds each and the ratio of theirs to ours).
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversions/conversion_data.h"
#include "qv3msg.h"
#include "support/peer_cpu_time.h"

namespace qv::bench {

inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Files made for the peers, removed when the program ends.
struct PeerFolder {
  std::map<std::string, std::string> files;
  ~PeerFolder() {
    for (const auto& [name, path] : files) std::remove(path.c_str());
  }
};
inline PeerFolder& peerFolder() {
  static PeerFolder folder;
  return folder;
}
inline std::string peerPath(const std::string& name) {
  std::string& path = peerFolder().files[name];
  if (path.empty()) path = "/tmp/qv_conversion_bench_" + std::to_string(getpid()) + "_" + name;
  return path;
}

inline int writeToFile(char*, void* user, uint32_t length, void* data, int, int) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(user)) == length ? 1 : 0;
}

// A data set as an Explicit VR Little Endian file; its path, or "" when it
// could not be written.
inline std::string dataSetFile(const std::string& name, void (*fill)(int)) {
  const std::string path = peerPath(name + ".dcm");
  static std::map<std::string, bool> written;
  if (written[name]) return path;
  qv::bench::startLibrary();
  int id = -1;
  QV_Create_Empty_File(&id, path.c_str());
  QV_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.5.1.4.1.1.7");
  QV_Set_Value_From_String(id, 0x00020003, "1.2.3.4");
  QV_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1");
  QV_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
  QV_Set_Value_From_String(id, 0x00080018, "1.2.3.4");
  fill(id);
  FILE* file = std::fopen(path.c_str(), "wb");
  const int status = file != nullptr ? QV_Write_File(id, 0, file, writeToFile) : 0;
  if (file != nullptr) std::fclose(file);
  QV_Free_File(&id);
  written[name] = status == QV_NORMAL_COMPLETION;
  return written[name] ? path : std::string();
}

// Runs the peer once per iteration and `ours` (the same work in the
// toolkit) up to three times (once when it takes seconds), keeping our best
// CPU time, and the first on its own: the first run grows the pools (its
// memory is new to the process, as a peer's always is), later runs reuse
// them.
inline void comparePeer(benchmark::State& state, const std::vector<std::string>& command,
                        const std::function<bool()>& ours) {
  std::vector<const char*> arguments;
  for (const std::string& argument : command) {
    if (argument.empty()) {
      state.SkipWithError("peer input not made");
      return;
    }
    arguments.push_back(argument.c_str());
  }
  double theirs = 0;
  for (auto _ : state) {
    const double seconds = peerCpuSeconds(arguments, true);
    if (seconds < 0) {
      state.SkipWithError(("peer failed: " + command[0]).c_str());
      return;
    }
    theirs += seconds;
  }
  theirs /= static_cast<double>(state.iterations());
  double best = 0;
  double first = 0;
  for (int run = 0; run < 3; ++run) {
    const double start = processCpuSeconds();
    if (!ours()) {
      state.SkipWithError("the toolkit failed");
      return;
    }
    const double seconds = processCpuSeconds() - start;
    if (run == 0) first = seconds;
    if (run == 0 || seconds < best) best = seconds;
    if (seconds > 5) break;
  }
  state.counters["peer_cpu_s"] = theirs;
  state.counters["ours_cpu_s"] = best;
  state.counters["ours_first_cpu_s"] = first;
  state.counters["ratio"] = best > 0 ? theirs / best : 0;
}

// Ours writing the data set `id` as text through `writer` (counted, not
// kept, as a tool writing a file would) against `command`.
inline void comparePeerWrite(benchmark::State& state, const std::vector<std::string>& command,
                             int id, int options, TextWriter writer) {
  comparePeer(state, command, [id, options, writer] {
    std::size_t bytes = 0;
    return writer(id, &bytes, options, count) == QV_NORMAL_COMPLETION;
  });
}

// Ours reading our own text of the data set `id` (written by `writer`)
// through `reader`, against xml2dcm reading dcm2xml's own format of the same
// data set written as file `name` (made before the timing: xml2dcm reads no
// other format).
inline void compareXml2dcmRead(benchmark::State& state, const std::string& name, void (*fill)(int),
                               int id, int options, TextWriter writer, TextReader reader) {
  const std::string in = dataSetFile(name, fill);
  const std::string dcmtkXml = peerPath(name + ".dcmtk.xml");
  if (in.empty() || peerCpuSeconds({"dcm2xml", "+M", "+Wb", in.c_str(), dcmtkXml.c_str()}) < 0) {
    state.SkipWithError("dcm2xml could not make xml2dcm's input");
    return;
  }
  std::string text;
  writer(id, &text, options, collect);
  comparePeer(state, {"xml2dcm", dcmtkXml, peerPath(name + ".back.dcm")}, [&text, reader] {
    int message = -1;
    QV_Open_Empty_Message(&message);
    Text source{&text, 0};
    const int status = reader(message, &source, provide);
    QV_Free_Message(&message);
    return status == QV_NORMAL_COMPLETION;
  });
}

}  // namespace qv::bench

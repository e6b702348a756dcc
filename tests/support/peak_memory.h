// The growth of a process's peak resident memory over a stretch of work:
// the peak is reset at construction (Linux's clear_refs), and megabytes()
// is the peak since then less the resident memory then.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

namespace qv::test {

// A "Field:   123 kB" line of a /proc status file, in kilobytes; -1 when
// missing.
inline long statusKilobytes(const std::string& statusFile, const char* field) {
  std::ifstream in(statusFile);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = statusKilobytes("/proc/self/status", "VmRSS:");
  }
  long kilobytes() const { return statusKilobytes("/proc/self/status", "VmHWM:") - before_; }
  double megabytes() const { return static_cast<double>(kilobytes()) / 1024.0; }

 private:
  long before_ = 0;
};

}  // namespace qv::test

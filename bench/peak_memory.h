// This process's memory as the kernel counts it, for the benchmarks' "memory stays flat" goals.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vornak {

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
inline int64_t StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return 0;
}

// Restarts the peak (VmHWM) at the current size, so that a later VmHWM is the peak of what ran
// in between.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vornak

// Timing one of ours against a baseline tool in the same benchmark run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace vornak {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs `baseline` and `ours` once an iteration, swapping which goes first each time, so that load
// from other work on the machine hits both alike.
template <class Baseline, class Ours>
void Alternate(benchmark::State& state, Baseline baseline, Ours ours) {
  bool baseline_first = true;
  for (auto _ : state) {
    if (baseline_first) baseline();
    ours();
    if (!baseline_first) baseline();
    baseline_first = !baseline_first;
  }
}

}  // namespace vornak

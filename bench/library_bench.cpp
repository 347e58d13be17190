// The footage library's index of 100 000 files in 1000 folders against `find DIR -type f` over
// the same tree. Goal: at most 1.5× find's time. The files are empty camera-original names, so
// every one is indexed; a Find of a name that is not there makes each fresh Library index the
// whole tree. The two alternate per iteration, both on a warm cache, so that load from other work
// on the machine hits both.
// Run by hand: build/bench/library_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/paired_runs.h"
#include "core/media/process.h"
#include "core/media/testclips.h"
#include "core/resolve/library.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 1000;
constexpr int kPerFolder = 100;

struct Tree {
  testclips::TempDir dir{"library-bench"};

  Tree() {
    char name[32];
    for (int f = 0; f < kFolders; ++f) {
      std::snprintf(name, sizeof name, "A%03dC%03d", f / 100, f % 100);
      const fs::path folder = dir / "Footage" / name;
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        std::snprintf(name, sizeof name, "C%05d.MXF", f * kPerFolder + i);
        std::ofstream(folder / name);
      }
    }
  }
};

void BM_LibraryIndexVsFind(benchmark::State& state) {
  static Tree tree;
  const fs::path root = tree.dir / "Footage";
  RenderAsset missing;
  missing.OriginalFilename = "NOT_THERE.MXF";
  double ours = 0, find = 0;
  auto run_find = [&] {
    ProcessSpec cmd;
    cmd.Program = "find";
    cmd.Args = {root.string(), "-type", "f"};
    size_t lines = 0;
    cmd.OnStdoutLine = [&](std::string_view) { ++lines; };
    auto t0 = Clock::now();
    auto ran = RunProcess(Context::Background(), cmd);
    find += Seconds(t0);
    if (!ran || !ran->Succeeded() || lines != size_t(kFolders * kPerFolder))
      state.SkipWithError("find failed");
  };
  auto run_ours = [&] {
    auto t0 = Clock::now();
    Library lib({root});
    auto found = lib.Find(Context::Background(), missing);
    ours += Seconds(t0);
    if (found) state.SkipWithError("found a file that is not there");
  };
  Alternate(state, run_find, run_ours);
  const double n = double(state.iterations());
  state.counters["library_s"] = ours / n;
  state.counters["find_s"] = find / n;
  state.counters["ratio"] = ours / find;  // the library's time ÷ find's
}
BENCHMARK(BM_LibraryIndexVsFind)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

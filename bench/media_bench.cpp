// Media costs against baselines measured in the same run:
//   (a) MakeProxy against the same ffmpeg command started bare (posix_spawn, outputs to
//       /dev/null, waitpid): the runner's pipes, progress parsing and file handling. Goal ≤ 1.05×.
//   (b) Analyse of the proxy against the proxy's encode. Goal ≤ 0.15.
// The two are interleaved per iteration so that load from other work on the machine hits both;
// each is given as wall time and as CPU time (ours plus the children's), the steadier figure on a
// shared machine. The clip is 1080p25 with sensor-like grain at about 50 Mbit/s, like a camera's
// file: a clean, low-rate test card would make the encode unrealistically cheap.
// Run by hand: build/bench/media_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/media/analyse.h"
#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "core/media/testclips.h"

extern char** environ;

namespace vornak {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds used so far by this process and its reaped children.
double CPUSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total +=
        double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Wall and CPU time of a stretch of work, added up over iterations.
struct Timer {
  double wall = 0, cpu = 0;
  template <typename F>
  void Time(F&& work) {
    auto t0 = Clock::now();
    double c0 = CPUSeconds();
    work();
    wall += Seconds(t0);
    cpu += CPUSeconds() - c0;
  }
};

// A camera-like clip: 1080p25 H.264 at about 50 Mbit/s, with sound.
struct Camera {
  testclips::TempDir dir{"media-bench"};
  std::filesystem::path clip = dir / "C0001.mp4";
  MediaInfo info;
  Camera() {
    if (!testclips::MakeClip(clip, {.Seconds = 6, .Width = 1920, .Height = 1080, .Grain = 8, .CRF = 20}))
      std::abort();
    auto probed = Probe(Context::Background(), testclips::TestTools(), clip);
    if (!probed) std::abort();
    info = *probed;
  }
};

Camera& TheCamera() {
  static Camera camera;
  return camera;
}

void RunBare(const std::vector<std::string>& args) {
  std::vector<std::string> words = {testclips::TestTools().FFmpeg};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_MakeProxyVsBareFfmpeg(benchmark::State& state) {
  Camera& cam = TheCamera();
  const auto proxy = cam.dir / "proxy.mp4", bare_out = cam.dir / "bare.mp4";
  const auto bare_args = proxyArgs(cam.clip, cam.info, bare_out, 720, 24);
  Timer bare, ours;
  int progress_calls = 0;
  bool bare_first = true;
  for (auto _ : state) {
    Status st;
    auto run_ours = [&] {
      ours.Time([&] {
        st = MakeProxy(Context::Background(), testclips::TestTools(), cam.clip, cam.info, proxy, 720, 24,
                       [&](double) { ++progress_calls; });
      });
    };
    if (!bare_first) run_ours();
    bare.Time([&] { RunBare(bare_args); });
    if (bare_first) run_ours();
    bare_first = !bare_first;
    if (!st) state.SkipWithError(st.error().Message().c_str());
  }
  const double n = double(state.iterations());
  state.counters["bare_s"] = bare.wall / n;
  state.counters["makeproxy_s"] = ours.wall / n;
  state.counters["ratio"] = ours.wall / bare.wall;
  state.counters["cpu_ratio"] = ours.cpu / bare.cpu;
  state.counters["progress_calls"] = double(progress_calls) / n;
}
BENCHMARK(BM_MakeProxyVsBareFfmpeg)->Iterations(4)->Unit(benchmark::kSecond);

void BM_AnalyseVsEncode(benchmark::State& state) {
  Camera& cam = TheCamera();
  const auto proxy = cam.dir / "proxy-a.mp4";
  Timer encode, analyse;
  for (auto _ : state) {
    Status st;
    encode.Time([&] {
      st = MakeProxy(Context::Background(), testclips::TestTools(), cam.clip, cam.info, proxy, 720, 24);
    });
    if (!st) state.SkipWithError(st.error().Message().c_str());
    Result<Analysis> marks;
    analyse.Time([&] { marks = Analyse(Context::Background(), testclips::TestTools(), proxy, cam.info); });
    if (!marks) state.SkipWithError(marks.error().Message().c_str());
  }
  const double n = double(state.iterations());
  state.counters["encode_s"] = encode.wall / n;
  state.counters["analyse_s"] = analyse.wall / n;
  state.counters["ratio"] = analyse.wall / encode.wall;
  state.counters["cpu_ratio"] = analyse.cpu / encode.cpu;
}
BENCHMARK(BM_AnalyseVsEncode)->Iterations(4)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

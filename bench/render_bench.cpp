// A 20-clip 1080p25 edit with 6 dissolves rendered to "mp4_1080" by Render and, in the same run
// and with the same encoder settings, by MLT's melt (the usual free tool for this job). Prints
// both times, their ratio and both films' frame counts (the edit is 1000 frames).
//
// Run by bench/render_vs_melt.sh, which installs melt when it is missing:
//   bench/render_vs_melt.sh            (or build/bench/render_bench after installing melt)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/base/text.h"
#include "core/media/process.h"
#include "core/media/testclips.h"
#include "core/render/render.h"
#include "core/resolve/library.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

constexpr int kClips = 20;
constexpr int kDissolveFrames = 10;
constexpr int64_t kEditFrames = kClips * 50;        // 2 s of each clip on the timeline
bool Dissolves(int clip) { return clip % 3 == 2; }  // clips 2, 5, 8, 11, 14, 17

struct Bench {
  testclips::TempDir dir{"render-bench"};
  std::vector<fs::path> clips;
  double renderSeconds = 0, meltSeconds = 0;
  double renderCPU = 0, meltCPU = 0;  // seconds of processor time of the ffmpeg or melt children
  int64_t renderFrames = 0, meltFrames = 0;
  std::string error;
};
Bench* bench = nullptr;

fs::path ClipPath(int i) { return bench->dir / Sprintf("clip%02d.mp4", i); }

// 4 s clips; the edit uses 1.0–3.0 s of each, so a dissolve has 1 s of handle before it.
Status MakeFootage() {
  for (int i = 0; i < kClips; ++i) {
    testclips::ClipOptions o;
    o.Seconds = 4;
    o.Width = 1920;
    o.Height = 1080;
    if (auto r = testclips::MakeClip(ClipPath(i), o); !r) return r;
  }
  return {};
}

RenderModel Edit() {
  RenderModel m;
  m.Title = "Benchmark edit";
  m.RateNum = 25, m.RateDen = 1, m.Width = 1920, m.Height = 1080;
  for (int i = 0; i < kClips; ++i) {
    RenderAsset a;
    a.VersionID = i + 1;
    a.Kind = RenderAssetKind::kVideo;
    a.Name = Sprintf("clip%02d", i);
    a.OriginalPath = ClipPath(i).string();
    m.Assets.push_back(a);
    RenderItem it;
    it.Type = RenderItemType::kVideo;
    it.Track = "V1";
    it.VersionID = i + 1;
    it.Start = 2.0 * i, it.In = 1.0, it.Out = 3.0;
    it.Sound = true;
    if (Dissolves(i)) it.Tin = Transition{"dissolve", kDissolveFrames / 25.0};
    m.Items.push_back(it);
  }
  return m;
}

// The same edit for melt: a dissolve's clip starts its pre-roll early and mixes over the one
// before it, so the film keeps the timeline's length.
std::vector<std::string> MeltArgs(const fs::path& out) {
  std::vector<std::string> a = {"-silent", "-profile", "atsc_1080p_25"};
  for (int i = 0; i < kClips; ++i) {
    a.push_back(ClipPath(i).string());
    a.push_back(Sprintf("in=%d", Dissolves(i) ? 25 - kDissolveFrames : 25));
    a.push_back("out=74");
    if (Dissolves(i))
      a.insert(a.end(), {"-mix", std::to_string(kDissolveFrames), "-mixer", "luma", "-mixer", "mix:-1"});
  }
  a.insert(a.end(), {"-consumer", "avformat:" + out.string(), "f=mp4", "vcodec=libx264", "preset=medium",
                     "crf=18", "vprofile=high", "pix_fmt=yuv420p", "acodec=aac", "ab=320k", "ar=48000",
                     "movflags=+faststart", "real_time=-1", "threads=0"});
  return a;
}

int64_t CountFrames(const fs::path& film) {
  ProcessSpec cmd;
  cmd.Program = testclips::TestTools().FFprobe;
  cmd.Args = {"-v",      "error",         "-count_frames",         "-select_streams",
              "v:0",     "-show_entries", "stream=nb_read_frames", "-of",
              "csv=p=0", film.string()};
  auto r = RunProcess(Context::Background(), std::move(cmd));
  return r && r->Succeeded() ? std::atoll(r->Stdout.c_str()) : -1;
}

double ChildrenCPU() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall time of f; the processor time its children used goes to *cpu. The machine is shared, so
// both are reported: processor time says how much work each tool does whatever the load.
template <typename F>
double Seconds(double* cpu, F&& f) {
  const double c0 = ChildrenCPU();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  *cpu = ChildrenCPU() - c0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RenderVornak(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path out = bench->dir / "vornak.mp4";
    RenderSettings s;
    s.Preset = *FindRenderPreset("mp4_1080");
    s.OutPath = out.string();
    Result<RenderReport> r;
    const double t = Seconds(&bench->renderCPU, [&] {
      r = Render(Context::Background(), testclips::TestTools(), Edit(), FootageResolver({}), nullptr, s);
    });
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    state.SetIterationTime(t);
    bench->renderSeconds = t;
    bench->renderFrames = CountFrames(out);
  }
}

void BM_RenderMelt(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path out = bench->dir / "melt.mp4";
    Result<ProcessResult> r;
    const double t = Seconds(&bench->meltCPU, [&] {
      ProcessSpec cmd;
      cmd.Program = "melt";
      cmd.Args = MeltArgs(out);
      r = RunProcess(Context::Background(), std::move(cmd));
    });
    if (!r || !r->Succeeded()) {
      state.SkipWithError(r ? ("melt failed: " + r->StderrTail).c_str() : r.error().Message().c_str());
      return;
    }
    state.SetIterationTime(t);
    bench->meltSeconds = t;
    bench->meltFrames = CountFrames(out);
  }
}

BENCHMARK(BM_RenderVornak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RenderMelt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vornak

int main(int argc, char** argv) {
  using namespace vornak;
  benchmark::Initialize(&argc, argv);
  bench = new Bench;
  if (auto r = MakeFootage(); !r) {
    std::fprintf(stderr, "could not make the footage: %s\n", r.error().Message().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("frames: vornak %lld, melt %lld (edit %lld)\n", (long long)bench->renderFrames,
              (long long)bench->meltFrames, (long long)kEditFrames);
  if (bench->renderSeconds > 0 && bench->meltSeconds > 0) {
    std::printf("vornak/melt wall time ratio: %.3f (goal <= 0.8)\n",
                bench->renderSeconds / bench->meltSeconds);
    std::printf("vornak/melt processor time ratio: %.3f (%.1f s / %.1f s)\n",
                bench->renderCPU / bench->meltCPU, bench->renderCPU, bench->meltCPU);
  }
  const bool exact = bench->renderFrames == kEditFrames;
  delete bench;
  benchmark::Shutdown();
  return exact ? 0 : 1;
}

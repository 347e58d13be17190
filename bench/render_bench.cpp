// Render against MLT's melt (the usual free tool for this job) and against the bare-x264 bound,
// in the same run, on two 1000-frame 1080p25 cuts rendered to "mp4_1080" with the same encoder
// settings: 20 clips with 6 dissolves, and 3 long clips with no transitions. The bound is x264
// alone encoding the render's own 1000 finished frames from a raw file (decoded beforehand,
// untimed), so it is the least any render of these frames with these settings can cost.
//
// The render also runs a second time on each cut with the footage reports its first run kept
// ("again"), as the desktop program renders a cut again after a change.
//
// Prints, per cut and tool, wall time, the processor time of the children (ffmpeg, melt) and
// how busy that kept the machine's cores, then the ratios and their goals (wall time: render
// ≤ 0.8 × melt, ≤ 1.2 × x264), decoding the cut's footage alone and the floor it sets with the
// encode, the frame counts (each film must be exactly as long as the cut),
// and the load average before and after: on a shared machine the wall times mean little
// without it, the processor times much more. With --rounds=N every cut is measured N times,
// round after round, and the ratios (each paired within its round) are also given as medians:
// a virtual machine's speed may wander by a tenth from one minute to the next.
//
// Run by bench/render_vs_melt.sh, which installs melt when it is missing:
//   bench/render_vs_melt.sh [--rounds=3]   (or build/bench/render_bench after installing melt)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/base/text.h"
#include "core/media/probe_cache.h"
#include "core/media/process.h"
#include "core/media/testclips.h"
#include "core/render/render.h"
#include "core/resolve/library.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kCutFrames = 1000;

// One clip of a cut: `lenF` frames of the source from frame `inF` (25 fps), the first
// `dissolveF` of them a dissolve from the clip before, whose pre-roll lies before `inF`.
struct Shot {
  int source = 0;
  int64_t inF = 0, lenF = 0, dissolveF = 0;
};

struct Cut {
  std::string name;
  double sourceSeconds = 0;
  int sources = 0;
  std::vector<Shot> shots;
};

// 20 clips of 2 s from 4 s sources (1 s of handle before each for its dissolve); clips 2, 5,
// 8, 11, 14 and 17 dissolve in over 10 frames.
Cut Dissolves() {
  Cut c{"20 clips, 6 dissolves", 4, 20, {}};
  for (int i = 0; i < 20; ++i) c.shots.push_back({i, 25, 50, i % 3 == 2 ? 10 : 0});
  return c;
}

// 3 clips of about 13 s from 14 s sources, hard cuts only.
Cut LongClips() {
  Cut c{"3 long clips, no transitions", 14, 3, {}};
  c.shots = {{0, 12, 334, 0}, {1, 12, 333, 0}, {2, 12, 333, 0}};
  return c;
}

struct Measure {
  double wall = 0, cpu = 0;  // seconds; cpu is the children's processor time
  int64_t frames = 0;
  std::string error;
};

// One round: each tool once on the cut, one after another under similar load; `again` is the
// second render, with the footage reports the first one kept in `probes`.
struct Round {
  Measure vornak, again, melt, x264, decode;
  std::shared_ptr<ProbeCache> probes;
};

struct Row {
  Cut cut;
  std::vector<Round> rounds;
};

struct Bench {
  testclips::TempDir dir{"render-bench"};
  std::vector<Row> rows;
};
Bench* bench = nullptr;

fs::path SourcePath(const Row& row, int i) {
  return bench->dir / Sprintf("%s-%02d.mp4", row.cut.sources == 20 ? "short" : "long", i);
}

Status MakeFootage(const Row& row) {
  for (int i = 0; i < row.cut.sources; ++i) {
    testclips::ClipOptions o;
    o.Seconds = row.cut.sourceSeconds;
    o.Width = 1920;
    o.Height = 1080;
    if (auto r = testclips::MakeClip(SourcePath(row, i), o); !r) return r;
  }
  return {};
}

RenderModel Model(const Row& row) {
  RenderModel m;
  m.Title = "Benchmark edit";
  m.RateNum = 25, m.RateDen = 1, m.Width = 1920, m.Height = 1080;
  for (int i = 0; i < row.cut.sources; ++i) {
    RenderAsset a;
    a.VersionID = i + 1;
    a.Kind = RenderAssetKind::kVideo;
    a.Name = Sprintf("clip%02d", i);
    a.OriginalPath = SourcePath(row, i).string();
    m.Assets.push_back(a);
  }
  int64_t at = 0;
  for (const Shot& s : row.cut.shots) {
    RenderItem it;
    it.Type = RenderItemType::kVideo;
    it.Track = "V1";
    it.VersionID = s.source + 1;
    it.Start = double(at) / 25, it.In = double(s.inF) / 25, it.Out = double(s.inF + s.lenF) / 25;
    it.Sound = true;
    if (s.dissolveF > 0) it.Tin = Transition{"dissolve", double(s.dissolveF) / 25};
    m.Items.push_back(it);
    at += s.lenF;
  }
  return m;
}

// The same cut for melt: a dissolve's clip starts its pre-roll early and mixes over the one
// before it, so the film keeps the cut's length.
std::vector<std::string> MeltArgs(const Row& row, const fs::path& out) {
  std::vector<std::string> a = {"-silent", "-profile", "atsc_1080p_25"};
  for (const Shot& s : row.cut.shots) {
    a.push_back(SourcePath(row, s.source).string());
    a.push_back(Sprintf("in=%lld", (long long)(s.inF - s.dissolveF)));
    a.push_back(Sprintf("out=%lld", (long long)(s.inF + s.lenF - 1)));
    if (s.dissolveF > 0)
      a.insert(a.end(), {"-mix", std::to_string(s.dissolveF), "-mixer", "luma", "-mixer", "mix:-1"});
  }
  a.insert(a.end(), {"-consumer", "avformat:" + out.string(), "f=mp4", "vcodec=libx264", "preset=medium",
                     "crf=18", "vprofile=high", "pix_fmt=yuv420p", "acodec=aac", "ab=320k", "ar=48000",
                     "movflags=+faststart", "real_time=-1", "threads=0"});
  return a;
}

Status Run(const std::string& program, std::vector<std::string> args) {
  ProcessSpec cmd;
  cmd.Program = program;
  cmd.Args = std::move(args);
  auto r = RunProcess(Context::Background(), std::move(cmd));
  if (!r) return Fail(r.error());
  if (!r->Succeeded()) return Fail(program + " failed: " + r->StderrTail);
  return {};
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

// Times f (wall and the children's processor time) into m, and the frames of its film.
void Time(benchmark::State& state, Measure& m, const fs::path& film, const std::function<Status()>& f) {
  for (auto _ : state) {
    const double c0 = ChildrenCPU();
    const auto t0 = std::chrono::steady_clock::now();
    Status r = f();
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu = ChildrenCPU() - c0;
    if (!r) {
      m.error = r.error().Message();
      state.SkipWithError(m.error.c_str());
      return;
    }
    state.SetIterationTime(m.wall);
    state.counters["cpu_s"] = m.cpu;
    m.frames = film.empty() ? -1 : CountFrames(film);
  }
}

// The benchmark's cut (its first argument) and round (its second).
Row& RowOf(const benchmark::State& state) { return bench->rows.at(size_t(state.range(0))); }
Round& RoundOf(const benchmark::State& state) { return RowOf(state).rounds.at(size_t(state.range(1))); }

// Renders the cut with the round's footage reports: none kept yet for its first render.
void RenderCut(benchmark::State& state, Measure& m) {
  Row& row = RowOf(state);
  Round& round = RoundOf(state);
  if (!round.probes) round.probes = std::make_shared<ProbeCache>();
  const fs::path out = bench->dir / "vornak.mp4";
  Time(state, m, out, [&]() -> Status {
    RenderSettings s;
    s.Preset = *FindRenderPreset("mp4_1080");
    s.OutPath = out.string();
    s.Probes = round.probes;
    auto r =
        Render(Context::Background(), testclips::TestTools(), Model(row), FootageResolver({}), nullptr, s);
    if (!r) return Fail(r.error());
    return {};
  });
}

void BM_Render(benchmark::State& state) { RenderCut(state, RoundOf(state).vornak); }
void BM_Again(benchmark::State& state) { RenderCut(state, RoundOf(state).again); }

void BM_Melt(benchmark::State& state) {
  Row& row = RowOf(state);
  const fs::path out = bench->dir / "melt.mp4";
  Time(state, RoundOf(state).melt, out, [&] { return Run("melt", MeltArgs(row, out)); });
}

// x264 alone on the render's finished frames, read from a raw file made beforehand.
void BM_X264(benchmark::State& state) {
  Measure& m = RoundOf(state).x264;
  const std::string ffmpeg = testclips::TestTools().FFmpeg;
  const fs::path raw = bench->dir / "frames.yuv", out = bench->dir / "x264.mp4";
  if (auto r = Run(ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", (bench->dir / "vornak.mp4").string(),
                            "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw.string()});
      !r) {
    m.error = r.error().Message();
    state.SkipWithError(m.error.c_str());
    return;
  }
  Time(state, m, out, [&] {
    return Run(ffmpeg,
               {"-v",      "error",    "-nostdin",  "-y",        "-f",         "rawvideo",  "-pix_fmt",
                "yuv420p", "-s",       "1920x1080", "-r",        "25",         "-i",        raw.string(),
                "-c:v",    "libx264",  "-preset",   "medium",    "-crf",       "18",        "-profile:v",
                "high",    "-pix_fmt", "yuv420p",   "-movflags", "+faststart", out.string()});
  });
  std::error_code ec;
  fs::remove(raw, ec);
}

// Decoding alone: every shot's source read as the render reads it (from the whole second at least
// half a second before its first frame, pre-roll included, to two frames past its end) and
// thrown away. Any render of the cut does this work besides the encode.
void BM_Decode(benchmark::State& state) {
  const Row& row = RowOf(state);
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  for (const Shot& s : row.cut.shots) {
    const double t0 = double(s.inF - s.dissolveF) / 25, seek = std::max(0.0, std::floor(t0 - 0.5));
    args.insert(args.end(), {"-threads", "1", "-ss", Sprintf("%.6f", seek), "-t",
                             Sprintf("%.6f", t0 - seek + double(s.lenF + s.dissolveF + 2) / 25), "-i",
                             SourcePath(row, s.source).string()});
  }
  for (size_t i = 0; i < row.cut.shots.size(); ++i)
    args.insert(args.end(), {"-map", Sprintf("%d:v", int(i))});
  args.insert(args.end(), {"-f", "null", "-"});
  Time(state, RoundOf(state).decode, {}, [&] { return Run(testclips::TestTools().FFmpeg, args); });
}

// Registered round by round and, within a round, cut by cut, so that a cut's four runs follow
// one another under similar load and the rounds spread the machine's drift over all of them.
void Register(int rounds) {
  for (int k = 0; k < rounds; ++k)
    for (size_t i = 0; i < bench->rows.size(); ++i) {
      const std::string name = bench->rows[i].cut.name + (rounds > 1 ? Sprintf(" (round %d)", k + 1) : "");
      for (auto [tool, fn] : {std::pair{"render", &BM_Render},
                              {"again", &BM_Again},
                              {"melt", &BM_Melt},
                              {"x264", &BM_X264},
                              {"decode", &BM_Decode}})
        benchmark::RegisterBenchmark((std::string(tool) + "/" + name).c_str(), fn)
            ->Args({int64_t(i), int64_t(k)})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

std::string LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return "unknown";
  return Sprintf("%.2f %.2f %.2f", load[0], load[1], load[2]);
}

bool Ran(const Measure& m) { return m.wall > 0 && m.error.empty(); }

void Print(const char* tool, const Measure& m, unsigned cores) {
  if (m.wall <= 0 && m.error.empty()) return;  // not run (--benchmark_filter)
  if (!m.error.empty()) {
    std::printf("  %-7s failed: %s\n", tool, m.error.c_str());
    return;
  }
  std::printf("  %-7s wall %7.1f s   cpu %7.1f s   cores busy %3.0f %%", tool, m.wall, m.cpu,
              m.wall > 0 ? 100 * m.cpu / (m.wall * cores) : 0.0);
  if (m.frames >= 0) std::printf("   frames %lld", (long long)m.frames);
  std::printf("\n");
}

// The ratios of one round, each paired within the round; nothing where a run is missing.
struct Ratios {
  std::optional<double> melt, meltCPU, x264, x264CPU, floorMelt, floorX264, again;
};

Ratios RatiosOf(const Round& r, unsigned cores) {
  Ratios q;
  if (Ran(r.vornak) && Ran(r.melt))
    q.melt = r.vornak.wall / r.melt.wall, q.meltCPU = r.vornak.cpu / r.melt.cpu;
  if (Ran(r.vornak) && Ran(r.x264))
    q.x264 = r.vornak.wall / r.x264.wall, q.x264CPU = r.vornak.cpu / r.x264.cpu;
  if (Ran(r.vornak) && Ran(r.again)) q.again = r.again.wall / r.vornak.wall;
  // The least wall time of any render of the cut: the encode and the decoding, with every core
  // busy the whole time (x264 alone keeps them about as busy as its own line shows).
  if (Ran(r.x264) && Ran(r.decode) && Ran(r.melt)) {
    const double floor = (r.x264.cpu + r.decode.cpu) / cores;
    q.floorMelt = floor / r.melt.wall, q.floorX264 = floor / r.x264.wall;
  }
  return q;
}

// The median of the values the rounds have.
std::optional<double> Median(const std::vector<Ratios>& all, std::optional<double> Ratios::*field) {
  std::vector<double> v;
  for (const Ratios& q : all)
    if (q.*field) v.push_back(*(q.*field));
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRatios(const Ratios& q) {
  if (q.melt) std::printf("  render/melt  wall %.3f (goal <= 0.8)   cpu %.3f\n", *q.melt, *q.meltCPU);
  if (q.x264) std::printf("  render/x264  wall %.3f (goal <= 1.2)   cpu %.3f\n", *q.x264, *q.x264CPU);
  if (q.floorMelt)
    std::printf("  floor        (x264 + decode cpu) / cores: %.3f of melt's wall, %.3f of x264's\n",
                *q.floorMelt, *q.floorX264);
  if (q.again)
    std::printf("  again/render wall %.3f (footage reports kept from the first render)\n", *q.again);
}

// Takes "--rounds=N" (default 1) out of the arguments google benchmark left.
int RoundsArg(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view a = argv[i]; a.starts_with("--rounds=")) return std::max(1, std::atoi(a.data() + 9));
  return 1;
}

}  // namespace
}  // namespace vornak

int main(int argc, char** argv) {
  using namespace vornak;
  benchmark::Initialize(&argc, argv);
  const int rounds = RoundsArg(argc, argv);
  bench = new Bench;
  for (Cut cut : {Dissolves(), LongClips()}) bench->rows.push_back({cut, std::vector<Round>(size_t(rounds))});
  for (const Row& row : bench->rows)
    if (auto r = MakeFootage(row); !r) {
      std::fprintf(stderr, "could not make the footage: %s\n", r.error().Message().c_str());
      return 1;
    }
  const std::string loadBefore = LoadAverage();
  Register(rounds);
  benchmark::RunSpecifiedBenchmarks();

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("\nload average before %s, after %s; %u cores\n", loadBefore.c_str(), LoadAverage().c_str(),
              cores);
  bool exact = true;
  for (const Row& row : bench->rows) {
    std::printf("%s (%lld frames, mp4_1080):\n", row.cut.name.c_str(), (long long)kCutFrames);
    std::vector<Ratios> all;
    for (size_t k = 0; k < row.rounds.size(); ++k) {
      const Round& r = row.rounds[k];
      if (rounds > 1) std::printf(" round %d\n", int(k) + 1);
      Print("render", r.vornak, cores);
      Print("again", r.again, cores);
      Print("melt", r.melt, cores);
      Print("x264", r.x264, cores);
      Print("decode", r.decode, cores);
      all.push_back(RatiosOf(r, cores));
      PrintRatios(all.back());
      for (const Measure* m : {&r.vornak, &r.again, &r.melt})
        if (m->wall > 0 && m->frames != kCutFrames) exact = false;
    }
    if (rounds > 1) {
      std::printf(" median of %d rounds\n", rounds);
      PrintRatios({Median(all, &Ratios::melt), Median(all, &Ratios::meltCPU), Median(all, &Ratios::x264),
                   Median(all, &Ratios::x264CPU), Median(all, &Ratios::floorMelt),
                   Median(all, &Ratios::floorX264), Median(all, &Ratios::again)});
    }
  }
  if (!exact) std::printf("a film is not exactly %lld frames long\n", (long long)kCutFrames);
  delete bench;
  benchmark::Shutdown();
  return exact ? 0 : 1;
}

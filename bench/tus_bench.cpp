// (c) TusUpload of a 1 GiB proxy to the stand-in's tus server against one curl PATCH of the same
// file to the same server (curl -T streams the file; both send without "Expect: 100-continue").
// Goal: throughput ≥ 0.9× curl's, and < 64 MiB growth of this process's peak memory during the
// upload (the file is read at its offsets, never held). The two runs alternate per iteration so
// that load from other work on the machine hits both.
// Run by hand: build/bench/tus_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "bench/paired_runs.h"
#include "bench/peak_memory.h"
#include "core/api/identity.h"
#include "core/api/prod_media.h"
#include "core/base/random.h"
#include "core/media/process.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"
#include "core/tus/tus.h"

namespace vornak {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kSize = 1024 * kMiB;

struct Bench {
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  testclips::TempDir dir{"tus-bench"};
  std::filesystem::path file = dir / "proxy.mp4";

  Bench() {
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedIn();
    if (!s) std::abort();
    svc = std::move(s->service);
    client = std::move(s->client);
    std::ofstream out(file, std::ios::binary);
    std::string block = RandomURLSafe(kMiB);
    block.resize(kMiB);
    for (int64_t at = 0; at < kSize; at += kMiB) out.write(block.data(), kMiB);
  }

  std::string NewUpload() {
    json body = {{"original_name", "C0001.MP4"}, {"mime_type", "video/mp4"},  {"size_bytes", kSize},
                 {"duration_seconds", 60},       {"title", "C0001"},          {"asset_type", "daily"},
                 {"source_path", "C0001.MP4"},   {"camera_roll", ""},         {"exif_camera_make", ""},
                 {"exif_camera_model", ""},      {"metadata", json::object()}};
    auto r = Reserve(Context::Background(), *client, 101, body);
    if (!r) std::abort();
    auto loc = CreateViaWorker(Context::Background(), *r, 101, "C0001.MP4", kSize, client->Origin());
    if (!loc) std::abort();
    return *loc;
  }
};

void BM_TusUploadVsCurlPatch(benchmark::State& state) {
  static Bench b;
  double ours = 0, curl = 0;
  int64_t peak_growth_kib = 0;
  auto run_ours = [&] {
    const std::string loc = b.NewUpload();
    ResetPeak();
    const int64_t rss0 = StatusKiB("VmRSS");
    auto t0 = Clock::now();
    auto sent = TusUpload(Context::Background(), loc, b.file, b.client->Origin());
    ours += Seconds(t0);
    peak_growth_kib = std::max(peak_growth_kib, StatusKiB("VmHWM") - rss0);
    if (!sent) state.SkipWithError(sent.error().Message().c_str());
  };
  auto run_curl = [&] {
    const std::string loc = b.NewUpload();
    ProcessSpec cmd;
    cmd.Program = "curl";
    cmd.Args = {"-sS", "-f",
                "-o",  "/dev/null",
                "-X",  "PATCH",
                "-T",  b.file.string(),
                "-H",  "Tus-Resumable: 1.0.0",
                "-H",  "Upload-Offset: 0",
                "-H",  "Content-Type: application/offset+octet-stream",
                "-H",  "Expect:",
                "-H",  "Origin: " + b.client->Origin(),
                loc};
    auto t0 = Clock::now();
    auto ran = RunProcess(Context::Background(), cmd);
    curl += Seconds(t0);
    if (!ran || !ran->Succeeded()) state.SkipWithError("curl failed");
  };
  Alternate(state, run_curl, run_ours);
  const double n = double(state.iterations());
  state.counters["tus_s"] = ours / n;
  state.counters["curl_s"] = curl / n;
  state.counters["throughput_ratio"] = curl / ours;  // ours ÷ curl's, in bytes per second
  state.counters["tus_MiB_per_s"] = double(kSize) / kMiB / (ours / n);
  state.counters["peak_growth_MiB"] = double(peak_growth_kib) / 1024;
}
BENCHMARK(BM_TusUploadVsCurlPatch)->Iterations(4)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

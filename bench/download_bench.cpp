// A 1 GiB download through Client::DownloadTo (the signed-in service link) and through
// Client::downloadPublic (the storage listener's https address), each against one curl of the
// same address to a file. Goal: throughput ≥ 0.9× curl's, and this process's peak memory flat
// during each download (growth well under the 1 GiB it saves). Both of ours flush the file to the
// disk before renaming it, which curl does not: throughput_ratio counts that flush against us, and
// synced_ratio sets ours against curl followed by `sync FILE` (the same flush), which shows what
// the download itself costs. The runs alternate per iteration so that load from other work on the
// machine hits both.
// Run by hand: build/bench/download_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

#include "bench/paired_runs.h"
#include "bench/peak_memory.h"
#include "core/api/identity.h"
#include "core/media/process.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kSize = 1024 * kMiB;

struct Bench {
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  DevService::Storage storage;
  testclips::TempDir dir{"download-bench"};
  fs::path dest = dir / "proxy.mp4";
  Query link;  // the service link's query for a footage version of kSize bytes

  Bench() {
    SetClientIdentity(OstrelIdentity());  // the stand-in's scripted sign-in is the proxy program's
    auto s = StartSignedInTrustingStorage();
    if (!s) std::abort();
    svc = std::move(s->service);
    client = std::move(s->client);
    auto st = svc->StorageListener();
    auto media = svc->Control("/__test/media", {{"prod_id", 101}, {"size", kSize}});
    if (!st || !media) std::abort();
    storage = *st;
    link = {{"action", "proxy_file"},
            {"prod_id", "101"},
            {"version_id", std::to_string(GetInt(*media, "version_id"))}};
  }
  ~Bench() { UntrustStorage(); }

  std::string LinkURL() const {
    std::string url = client->Site() + "/api/prod_cut_room.php";
    char sep = '?';
    for (const auto& [k, v] : link) {
      url += sep + k + "=" + v;
      sep = '&';
    }
    return url;
  }
  std::string BlobURL() const { return storage.origin + "/storage/blob/" + std::to_string(kSize); }
};

struct Totals {
  double ours = 0, curl = 0, flush = 0;  // flush: `sync FILE` after each curl
  int64_t rss_before_kib = 0, rss_after_kib = 0, peak_growth_kib = 0;
};

// One of our downloads: its time, and the memory around it.
void RunOurs(benchmark::State& state, Bench& b, Totals& t,
             const std::function<Result<int64_t>(const fs::path&)>& download) {
  ResetPeak();
  const int64_t rss0 = StatusKiB("VmRSS");
  auto t0 = Clock::now();
  auto got = download(b.dest);
  t.ours += Seconds(t0);
  t.rss_before_kib = rss0;
  t.rss_after_kib = StatusKiB("VmRSS");
  t.peak_growth_kib = std::max(t.peak_growth_kib, StatusKiB("VmHWM") - rss0);
  if (!got)
    state.SkipWithError(got.error().Message().c_str());
  else if (*got != kSize)
    state.SkipWithError("short download");
  fs::remove(b.dest);
}

void RunCurl(benchmark::State& state, Bench& b, Totals& t, std::vector<std::string> args) {
  ProcessSpec cmd;
  cmd.Program = "curl";
  cmd.Args = {"-sS", "-f", "-o", b.dest.string()};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  auto t0 = Clock::now();
  auto ran = RunProcess(Context::Background(), cmd);
  t.curl += Seconds(t0);
  if (!ran || !ran->Succeeded())
    state.SkipWithError("curl failed");
  else if (fs::file_size(b.dest) != uint64_t(kSize))
    state.SkipWithError("curl: short download");
  ProcessSpec sync;
  sync.Program = "sync";
  sync.Args = {b.dest.string()};
  t0 = Clock::now();
  auto synced = RunProcess(Context::Background(), sync);
  t.flush += Seconds(t0);
  if (!synced || !synced->Succeeded()) state.SkipWithError("sync failed");
  fs::remove(b.dest);
}

void Report(benchmark::State& state, const Totals& t) {
  const double n = double(state.iterations());
  state.counters["ours_s"] = t.ours / n;
  state.counters["curl_s"] = t.curl / n;
  state.counters["sync_s"] = t.flush / n;
  state.counters["throughput_ratio"] = t.curl / t.ours;  // ours ÷ curl's, in bytes per second
  state.counters["synced_ratio"] = (t.curl + t.flush) / t.ours;
  state.counters["ours_MiB_per_s"] = double(kSize) / kMiB / (t.ours / n);
  state.counters["rss_before_MiB"] = double(t.rss_before_kib) / 1024;
  state.counters["rss_after_MiB"] = double(t.rss_after_kib) / 1024;
  state.counters["peak_growth_MiB"] = double(t.peak_growth_kib) / 1024;
}

Bench& Shared() {
  static Bench b;
  return b;
}

void BM_DownloadToVsCurl(benchmark::State& state) {
  Bench& b = Shared();
  Totals t;
  // The token is read each time: DownloadTo may have refreshed it.
  auto curl = [&] {
    const std::string token = b.client->Tokens()->Access;
    RunCurl(state, b, t,
            {"-H", "Authorization: Bearer " + token, "-H", "X-Vornak-Desktop-Authorization: Bearer " + token,
             "-H", "Origin: " + b.client->Origin(), b.LinkURL()});
  };
  auto ours = [&] {
    RunOurs(state, b, t, [&](const fs::path& dest) {
      return b.client->DownloadTo(Context::Background(), "GET", "/api/prod_cut_room.php", b.link, {}, dest,
                                  0);
    });
  };
  Alternate(state, curl, ours);
  Report(state, t);
}
BENCHMARK(BM_DownloadToVsCurl)->Iterations(2)->Unit(benchmark::kSecond);

void BM_DownloadPublicVsCurl(benchmark::State& state) {
  Bench& b = Shared();
  Totals t;
  auto curl = [&] { RunCurl(state, b, t, {"--cacert", b.storage.ca_file, b.BlobURL()}); };
  auto ours = [&] {
    RunOurs(state, b, t, [&](const fs::path& dest) {
      return b.client->downloadPublic(Context::Background(), b.BlobURL(), dest);
    });
  };
  Alternate(state, curl, ours);
  Report(state, t);
}
BENCHMARK(BM_DownloadPublicVsCurl)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

// An unchanged backup of 200 scripts, 50 productions and 500 cuts against the calls it cannot do
// without: the manifest and the 50 cut lists, through the same client, alone. Goal: the run
// downloads nothing and takes at most 2× the calls alone. The two alternate per iteration so that
// load from other work on the machine hits both.
// Run by hand: build/bench/backup_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "core/api/identity.h"
#include "core/backup/backup_run.h"
#include "core/testing/devservice.h"
#include "platform/make_dirs.h"

namespace vornak {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Bench {
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  std::filesystem::path dir;
  BackupState state;
  BackupOptions opt;

  Bench() {
    SetClientIdentity({"vornak-desktop", "Vornak for Windows", "VornakForWindows", "3.0.0"});
    auto s = StartSignedIn();
    if (!s) std::abort();
    svc = std::move(s->service);
    client = std::move(s->client);
    if (!svc->Faults({{"backup_bench", {{"scripts", 200}, {"productions", 50}, {"cuts", 500}}}}))
      std::abort();
    dir = MakeUniqueDir(std::filesystem::temp_directory_path(), "backup-bench-", 0700).value();
    opt.data_dir = dir / "data";
    opt.root = dir / "Backup";
    auto first = RunBackup(Context::Background(), *client, state, opt);
    if (!first || first->Scripts != 200 || first->Cuts != 500) std::abort();
  }
};

void BM_UnchangedBackupVsItsCalls(benchmark::State& st) {
  static Bench b;
  double run = 0, calls = 0;
  size_t fetched = 0;
  for (auto _ : st) {
    size_t before =
        b.svc->CallsTo("/modules/export.php")->size() + b.svc->CallsTo("/api/vornak_export.php")->size();
    auto t0 = Clock::now();
    auto s = RunBackup(Context::Background(), *b.client, b.state, b.opt);
    run += Seconds(t0);
    if (!s) std::abort();
    fetched += size_t(s->Scripts + s->Packages + s->Cuts) +
               (b.svc->CallsTo("/modules/export.php")->size() +
                b.svc->CallsTo("/api/vornak_export.php")->size() - before);

    t0 = Clock::now();
    json manifest;
    if (!b.client->Call(Context::Background(), "GET", "/api/desktop/backup.php", {{"action", "manifest"}},
                        nullptr, &manifest))
      std::abort();
    for (const auto& p : manifest["productions"]) {
      json reply;
      if (!b.client->Call(Context::Background(), "GET", "/api/prod_cut_room.php",
                          {{"action", "list"}, {"prod_id", std::to_string(p["id"].get<int64_t>())}}, nullptr,
                          &reply))
        std::abort();
    }
    calls += Seconds(t0);
  }
  st.counters["run_s"] = run / double(st.iterations());
  st.counters["calls_s"] = calls / double(st.iterations());
  st.counters["ratio"] = run / calls;
  st.counters["fetched"] = double(fetched);
}
BENCHMARK(BM_UnchangedBackupVsItsCalls)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

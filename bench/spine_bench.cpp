// The proxy program's spine: building the state view for a large queue (including the
// file-existence checks it makes per clip), and handling the largest message the bridge accepts.
// Baselines in the same run: a bare JSON parse of the same message, and the existence checks
// alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/base/text.h"
#include "ostrel/app/app.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

fs::path BigQueue(int n) {
  fs::path dir = fs::temp_directory_path() / ("vornak-bench-" + std::to_string(n));
  fs::create_directories(dir / "card");
  json items = json::array();
  for (int i = 0; i < n; ++i) {
    fs::path clip = dir / "card" / Sprintf("C%05d.MP4", i);
    if (i % 2 == 0) std::ofstream(clip) << "x";  // half the originals exist
    Item it;
    it.ID = Sprintf("%040d", i);
    it.Path = clip.string();
    it.CardLabel = "A001";
    it.Production = "Night Shoot";
    it.Size = 1 << 30;
    it.Stage = i % 3 == 0 ? stage::kDone : stage::kProxied;
    it.ProxyPath = (dir / "card" / Sprintf("P%05d.mp4", i)).string();
    it.ProxySize = 1 << 20;
    it.Info = MediaInfo{65, 1920, 1080, 25, 1, "01:00:00:00", 2, true, true, "", "h264", "", ""};
    items.push_back(it.ToJSON());
  }
  std::ofstream(dir / "queue.json") << json{{"items", items}}.dump();
  return dir;
}

void BM_StateView(benchmark::State& state) {
  fs::path dir = BigQueue(int(state.range(0)));
  AppOptions o;
  o.dir = dir;
  App app(std::move(o));
  for (auto _ : state) benchmark::DoNotOptimize(app.State());
  fs::remove_all(dir);
}
BENCHMARK(BM_StateView)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExistenceChecksOnly(benchmark::State& state) {
  fs::path dir = BigQueue(int(state.range(0)));
  auto items = LoadQueue(dir)->Snapshot();
  for (auto _ : state) {
    int n = 0;
    std::error_code ec;
    for (const auto& it : items) n += fs::exists(it.Path, ec) + fs::exists(it.ProxyPath, ec);
    benchmark::DoNotOptimize(n);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ExistenceChecksOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string BigMessage() {
  std::string m = "{\"id\":1,\"method\":\"state\",\"params\":{\"pad\":\"\"}}";
  m.insert(m.size() - 3, std::string(1048576 - m.size(), 'x'));
  return m;
}

void BM_HandleMessage1MiB(benchmark::State& state) {
  std::string msg = BigMessage();
  BridgeConfig c;
  c.object_name = "vornakOstrel";
  c.program_name = "Ostrel";
  c.app_origin = "vornak://ostrel";
  c.dispatch = [](const std::string&, const json&, Trust) -> DispatchResult { return std::optional<json>(); };
  c.eval = [](const std::string& s) { benchmark::DoNotOptimize(s.size()); };
  Bridge bridge(c);
  for (auto _ : state) {
    bridge.HandleMessage(msg, "vornak://ostrel/index.html");
    bridge.WaitIdle();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(msg.size()));
}
BENCHMARK(BM_HandleMessage1MiB)->Unit(benchmark::kMillisecond);

void BM_ParseOnly1MiB(benchmark::State& state) {
  std::string msg = BigMessage();
  for (auto _ : state) benchmark::DoNotOptimize(ParseJSON(msg));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(msg.size()));
}
BENCHMARK(BM_ParseOnly1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();

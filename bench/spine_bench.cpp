// The proxy program's spine: building the state view for a large queue (including the
// file-existence checks it makes per clip), a `state` request answered through the bridge, and
// handling the largest message the bridge accepts. Baselines in the same run: the existence
// checks alone made one lookup per file (as the view made them before it listed each folder
// once), a request the dispatcher refuses at once, and a bare JSON parse of the largest message.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/text.h"
#include "core/bridge/quiet_host.h"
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
    it.Stage = i % 3 == 0 ? StageKind::kDone : StageKind::kProxied;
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
  for (auto _ : state) benchmark::DoNotOptimize(app.StateText());
  fs::remove_all(dir);
}
BENCHMARK(BM_StateView)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExistenceChecksOnly(benchmark::State& state) {
  fs::path dir = BigQueue(int(state.range(0)));
  auto items = LoadQueue(dir)->Snapshot();
  for (auto _ : state) {
    int n = 0;
    for (const auto& it : items) {
      if (it.Stage != StageKind::kDone) n += ::access(it.Path.c_str(), F_OK) == 0;
      n += ::access(it.ProxyPath.c_str(), F_OK) == 0;
    }
    benchmark::DoNotOptimize(n);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ExistenceChecksOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// The window's side of a request: the delivery script is where the page takes over.
class ScriptSink final : public QuietHost {
 public:
  void Eval(const std::string& script) override { benchmark::DoNotOptimize(script.size()); }
};

// One request at a time from the page's origin to the delivered reply script.
void Requests(benchmark::State& state, const char* method) {
  fs::path dir = BigQueue(int(state.range(0)));
  AppOptions o;
  o.dir = dir;
  o.host = std::make_shared<ScriptSink>();
  App app(std::move(o));
  const std::string msg = Sprintf(R"({"id":1,"method":"%s","params":{}})", method);
  const std::string page = std::string(kOstrelOrigin) + "/index.html";
  for (auto _ : state) {
    app.bridge().HandleMessage(msg, page);
    app.bridge().WaitIdle();
  }
  fs::remove_all(dir);
}
void BM_StateRequest(benchmark::State& state) { Requests(state, "state"); }
void BM_RefusedRequest(benchmark::State& state) { Requests(state, "noSuchRequest"); }
BENCHMARK(BM_StateRequest)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedRequest)->Arg(1000)->Unit(benchmark::kMillisecond);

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
  TaskRunner tasks;
  Bridge bridge(c, tasks);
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

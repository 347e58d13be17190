#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/text.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

constexpr const char* kUsage = "import TIMELINE --production ID [--find DIR]... [--dry-run] [--data DIR]";

// The pipeline as the import needs it: it queues the timeline's clips and edit, and leaves the
// work itself to `vornak run` (or the window), so that nothing starts in this short command.
class QueueOnly final : public PipelinePort {
 public:
  explicit QueueOnly(std::shared_ptr<Processor> p) : p_(std::move(p)) {}
  void Attach(Queue& q, std::function<void()> on_change) override { p_->Attach(q, std::move(on_change)); }
  void Start() override {}
  void Pause() override {}
  bool Running() const override { return false; }
  Result<std::pair<int64_t, int64_t>> QueueTimeline(const Context& ctx, const Timeline& timeline, int64_t id,
                                                    const std::string& title) override {
    return p_->QueueTimeline(ctx, timeline, id, title);
  }

 private:
  std::shared_ptr<Processor> p_;
};

// The page's import dialog, headless: open the timeline, look for its media in the given
// folders, and queue it for the production (or, with --dry-run, only describe it).
const Command kImport("import", kUsage, [](const Args& args) {
  ArgReader a(args, {"data", "production", "find"}, {"dry-run"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1 || !a.Flag("production")) return Die(std::string("usage: vornak ") + kUsage);
  // The window and `vornak run` keep the queue in memory; a second writer would be overwritten.
  auto instance = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
  if (!instance) return Die("Ostrel is open: import the timeline in its window, or close it first");

  std::filesystem::path dir = OstrelDataDir(a);
  auto service = OpenOstrelService(dir);
  AppOptions options;
  options.dir = dir;
  options.service = service;
  options.pipeline = std::make_shared<QueueOnly>(MakeOstrelPipeline(*service, dir).processor);
  options.dry_run = a.Has("dry-run");  // a dry run writes nothing
  App app(std::move(options));
  if (!service->CurrentTokens()) return Die("sign in to Vornak before importing a timeline");
  if (auto loaded = app.loadProductions(); !loaded) return Die(loaded.error().Message());
  auto chosen = app.dispatch("chooseProduction", json{{"id", std::atoll(a.Flag("production")->c_str())}});
  if (!chosen) return Die(chosen.error().Message());

  auto summary = app.openTimeline(a.Positional()[0], a.Flags("find"));
  if (!summary) return Die(summary.error().Message());
  if (a.Has("dry-run")) {
    auto text = DumpJSON(*summary, 1);
    if (!text) return Die(text.error().Message());
    std::cout << *text << "\n";
    return 0;
  }
  auto done = app.importConfirm(GetString(*summary, "token"));
  if (!done) return Die(done.error().Message());
  const int64_t queued = GetInt(*done, "queued"), already = GetInt(*done, "already");
  std::cout << Sprintf(
      "“%s”: %lld clip%s queued, %lld already in Vornak. vornak run sends them and the edit.\n",
      GetString(*summary, "name").c_str(), static_cast<long long>(queued), queued == 1 ? "" : "s",
      static_cast<long long>(already));
  return 0;
});

}  // namespace
}  // namespace vornak::cli

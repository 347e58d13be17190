#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "apps/vornak/command.h"
#include "core/base/text.h"
#include "core/queue/processor.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "platform/interrupt.h"
#include "platform/single_instance.h"
#include "platform/terminal.h"

namespace vornak::cli {
namespace {

// Status changes as the user reads them: one line per change, or on a terminal one live line
// for the clip at work above the lines of clips that have finished or stopped.
class RunDisplay {
 public:
  explicit RunDisplay(bool live) : live_(live) {}

  void Show(const std::vector<Item>& items, const std::vector<TimelineImport>& imports) {
    std::lock_guard lock(mu_);
    for (const TimelineImport& imp : imports) {
      std::string& last = shown_["import\n" + imp.ID];
      if (imp.Detail == last) continue;
      last = imp.Detail;
      std::printf("%s%s: %s\n", live_ ? "\r\033[K" : "", imp.Name.c_str(), imp.Detail.c_str());
    }
    int64_t done = 0;
    for (const Item& i : items) done += InVornak(i.Stage);
    for (size_t k = 0; k < items.size(); ++k) {
      const Item& i = items[k];
      std::string& last = shown_[i.Path + "\n" + std::to_string(i.ProductionID)];
      std::string label = i.Status.Label();
      if (label == last || label.empty()) continue;
      last = label;
      std::string line = Sprintf("%s: %s", i.Title().c_str(), label.c_str());
      if (!live_) {
        std::printf("%s\n", line.c_str());
        continue;
      }
      // A clip that is still being worked on is redrawn in place; anything else stays.
      bool transient = !Finished(i.Stage) && !i.Status.Held() && i.Status.Kind != StatusKind::kRetrying;
      std::printf("\r\033[K[%lld/%zu] %s%s", static_cast<long long>(done), items.size(), line.c_str(),
                  transient ? "" : "\n");
    }
    std::fflush(stdout);
  }

  void End() {
    std::lock_guard lock(mu_);
    if (live_) std::printf("\r\033[K");
    std::fflush(stdout);
  }

 private:
  const bool live_;
  std::mutex mu_;
  std::map<std::string, std::string> shown_;  // guarded by mu_: last status by clip or import
};

// The processor as the controller sees it, with the display told of every change as well.
class Watched final : public PipelinePort {
 public:
  Watched(std::shared_ptr<Processor> p, RunDisplay& display) : p_(std::move(p)), display_(display) {}
  void Attach(Queue& q, std::function<void()> on_change) override {
    p_->Attach(q, [this, &q, on_change = std::move(on_change)] {
      if (on_change) on_change();
      display_.Show(q.Snapshot(), q.Snapshot2Imports());
    });
  }
  void Start() override { p_->Start(); }
  void Pause() override { p_->Pause(); }
  bool Running() const override { return p_->Running(); }
  void Stop() override { p_->Stop(); }
  Result<std::pair<int64_t, int64_t>> QueueTimeline(const Context& ctx, const Timeline& timeline, int64_t id,
                                                    const std::string& title) override {
    return p_->QueueTimeline(ctx, timeline, id, title);
  }

 private:
  std::shared_ptr<Processor> p_;
  RunDisplay& display_;
};

// One clip's entry, told apart from an older entry of the same clip.
std::string clipKey(const Item& i) {
  return i.ID + "\n" + std::to_string(i.ProductionID) + "\n" + i.AddedAt.RFC3339();
}

// Works through the proxy program's queue without its window, as the window would: the same data
// folder, queue, settings, session and service origin, and never beside an open window.
const Command kRun("run", "run [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak run [--data DIR]");
  Context interrupted = CancelOnInterrupt(SecondInterrupt::EndsProgram);  // before any thread starts

  auto lock = SingleInstance::Acquire("Local\\VornakOstrel", [] {
    std::fprintf(
        stderr,
        "Vornak Ostrel cannot open while vornak run works through the queue — press Ctrl-C here first.\n");
  });
  if (!lock)
    return Die(
        "Vornak Ostrel is already open — close its window (it works through the same queue) and try again");

  const std::filesystem::path dir = OstrelDataDir(a);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto service = OpenOstrelService(dir);
  if (!service->CurrentTokens()) return Die("sign in to Vornak first");
  auto [processor, tools_error] = MakeOstrelPipeline(*service, dir);
  if (tools_error) return Die(tools_error->Message());

  RunDisplay display(IsTerminal(StdStream::Out));
  AppOptions o;
  o.dir = dir;
  o.service = service;
  o.pipeline = std::make_shared<Watched>(processor, display);
  App app(std::move(o));

  // What had failed before this run: an old failure is not this run's, and does not fail it.
  std::set<std::string> failedBefore;
  for (const Item& i : app.queue().Snapshot())
    if (i.Stage == StageKind::kFailed) failedBefore.insert(clipKey(i));
  for (const TimelineImport& imp : app.queue().Snapshot2Imports())
    if (imp.Status == ImportStatusKind::kFailed) failedBefore.insert("import\n" + imp.ID);

  // Ctrl-C pauses as closing the window does: the clip at work shows "Paused" and resumes next time.
  CancelRegistration pause = interrupted.OnCancel([&app] { (void)app.Close(); });
  processor->Start();
  processor->Wait();
  pause.Reset();
  display.End();
  const Status saved = app.Close();

  int64_t done = 0, local = 0, failed = 0, failedNow = 0;
  bool signed_out = !service->CurrentTokens();
  const auto items = app.queue().Snapshot();
  for (const Item& i : items) {
    done += InVornak(i.Stage);
    local += i.Stage == StageKind::kLocal;
    failed += i.Stage == StageKind::kFailed;
    failedNow += i.Stage == StageKind::kFailed && !failedBefore.contains(clipKey(i));
    signed_out = signed_out || i.Status.Kind == StatusKind::kSignInNeeded;
  }
  std::printf("%lld of %zu clip%s in Vornak, %lld proxy only, %lld failed%s\n", static_cast<long long>(done),
              items.size(), items.size() == 1 ? "" : "s", static_cast<long long>(local),
              static_cast<long long>(failed), interrupted.Done() ? " (paused)" : "");
  // Imports still waiting when the worker has nothing left to do, and what they wait for.
  std::optional<std::string> importFailed;
  for (const TimelineImport& imp : app.queue().Snapshot2Imports()) {
    if (imp.Status == ImportStatusKind::kWaiting)
      std::printf("%s: %s\n", imp.Name.c_str(), ImportWaitReason(imp, items).c_str());
    if (imp.Status == ImportStatusKind::kFailed && !failedBefore.contains("import\n" + imp.ID) &&
        !importFailed)
      importFailed = Sprintf("%s: %s", imp.Name.c_str(), imp.Detail.c_str());
  }
  std::fflush(stdout);
  if (!saved) return Die(saved.error().Message());
  if (signed_out) return Die("sign in to Vornak first");
  if (importFailed) return Die(*importFailed);
  return interrupted.Done() || failedNow > 0 ? 1 : 0;
});

}  // namespace
}  // namespace vornak::cli

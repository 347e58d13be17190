#include <chrono>
#include <cstdio>
#include <thread>

#include "apps/vornak/roughcut.h"
#include "core/automation/check_event.h"
#include "core/base/text.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "platform/interrupt.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

using namespace std::chrono_literals;

// How `wait` ends.
constexpr int kNeedsCheck = 3;
constexpr int kNeedsPayment = 4;

// Follows one order as the window does — the clip pipeline working through the queue and the
// rough-cut loop every 8 seconds — until it is finished (0), failed or cancelled (1), or needs
// the user: the names-and-places check (3, its data as JSON on stdout) or payment (4: the
// order's open checkout address, or the `pay` command to run). Its detail is written to stderr
// as it changes. It never makes a checkout session itself: only `order`, `retry` and `pay` do.
const RoughcutCommand kWait("wait", "wait ID [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1) return Die("usage: vornak roughcut wait ID [--data DIR]");
  Context interrupted = CancelOnInterrupt(SecondInterrupt::EndsProgram);  // before any thread starts
  auto instance = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
  if (!instance) return Die("Ostrel is open: follow the rough cut in its window, or close it first");

  const std::string& id = a.Positional()[0];
  const std::filesystem::path dir = OstrelDataDir(a);
  auto service = OpenOstrelService(dir);
  if (!service->CurrentTokens()) return Die("sign in to Vornak first");
  auto [processor, tools_error] = MakeOstrelPipeline(*service, dir);
  if (tools_error) return Die(tools_error->Message());
  AppOptions o;
  o.dir = dir;
  o.service = service;
  o.pipeline = processor;
  App app(std::move(o));
  auto find = [&]() -> std::optional<Automation> {
    for (const Automation& r : app.queue().Automations())
      if (r.ID == id) return r;
    return std::nullopt;
  };
  if (!find()) return Die("that rough cut is no longer listed");

  app.Start();
  app.WaitForTasks();  // the sign-in checked, the clips resumed and the first pass made
  CancelRegistration stop = interrupted.OnCancel([&app] { app.Close(); });
  Client& client = service->client();
  std::string shown;
  // The service is asked for a check at the window's pace, not at every look at the queue.
  auto nextAsk = std::chrono::steady_clock::now();
  for (;; std::this_thread::sleep_for(200ms)) {
    if (interrupted.Done()) return Die("stopped; the rough cut carries on the next time Ostrel runs");
    if (!service->CurrentTokens()) return Die("sign in to Vornak first");
    auto r = find();
    if (!r) return Die("that rough cut is no longer listed");
    if (r->Detail != shown) {
      shown = r->Detail;
      std::fprintf(stderr, "%s\n", shown.c_str());
    }
    if (r->Status == AutoStatusKind::kDone) {
      std::printf("%s\n", r->Detail.c_str());
      if (!r->ProjectURL.empty()) std::printf("Rough cut: %s\n", r->ProjectURL.c_str());
      if (!r->ScriptURL.empty()) std::printf("Script: %s\n", r->ScriptURL.c_str());
      if (!r->TranscriptURL.empty()) std::printf("Transcript: %s\n", r->TranscriptURL.c_str());
      return 0;
    }
    if (r->Status == AutoStatusKind::kFailed || r->Status == AutoStatusKind::kCancelled)
      return Die(r->Detail);
    if (r->Status == AutoStatusKind::kAwaitingPayment) {
      if (auto url = r->OpenCheckout(Time::Now()))
        std::printf("Pay in your browser: %s\n", url->c_str());
      else
        std::printf("Waiting for payment: run vornak roughcut pay %s\n", r->ID.c_str());
      return kNeedsPayment;
    }
    if (r->Status == AutoStatusKind::kConfirm && std::chrono::steady_clock::now() >= nextAsk) {
      nextAsk = std::chrono::steady_clock::now() + AppOptions{}.automation_period;
      auto st = RoughCutState(interrupted, client, r->ProductionID);
      if (st && st->Job && st->Job->ID == r->JobID &&
          st->Job->Status == JobStatusKind::kAwaitingConfirmation && st->Job->Discovery) {
        auto text = DumpJSON(CheckEvent(*r, *st->Job->Discovery), 1);
        if (!text) return Die(text.error().Message());
        std::printf("%s\n", text->c_str());
        return kNeedsCheck;
      }
    }
  }
});

}  // namespace
}  // namespace vornak::cli

#include <cstdio>

#include "apps/vornak/roughcut.h"
#include "ostrel/app/app.h"
#include "ostrel/app/service.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

// Cancels an order that has no job on the service yet, as the window's cancel does.
const RoughcutCommand kCancel("cancel", "cancel ID [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1) return Die("usage: vornak roughcut cancel ID [--data DIR]");
  // The window and `vornak run` keep the queue in memory; a second writer would be overwritten.
  auto instance = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
  if (!instance) return Die("Ostrel is open: cancel the rough cut in its window, or close it first");
  const std::string& id = a.Positional()[0];
  const std::filesystem::path dir = OstrelDataDir(a);
  AppOptions o;
  o.dir = dir;
  o.service = OpenOstrelService(dir);
  App app(std::move(o));
  if (app.automator()->Cancel(id)) {
    std::printf("Cancelled\n");
    return 0;
  }
  for (const Automation& r : app.queue().Automations()) {
    if (r.ID != id) continue;
    if (r.Status == AutoStatusKind::kCancelled) {
      std::printf("Cancelled\n");
      return 0;
    }
    if (r.JobID != 0)
      return Die("that rough cut has started on Vornak and can't be cancelled; follow it in the Cut Room");
    if (r.Status == AutoStatusKind::kStarting)
      return Die(
          "that rough cut may have started on Vornak, so it can't be cancelled now; Ostrel finds out on its "
          "next "
          "pass");
    return Die("that rough cut is finished and can't be cancelled");
  }
  return Die("that rough cut is no longer listed");
});

}  // namespace
}  // namespace vornak::cli

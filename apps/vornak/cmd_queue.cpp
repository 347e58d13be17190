#include <iostream>
#include <memory>

#include "apps/vornak/command.h"
#include "ostrel/app/app.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

constexpr const char* kUsage = "queue [--clear-finished] [--data DIR]";

// The proxy program's state view for its queue, as the window would show it signed out; with
// --clear-finished, after removing finished work as the window's "clear finished" does.
const Command kQueue("queue", kUsage, [](const Args& args) {
  ArgReader a(args, {"data"}, {"clear-finished"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die(std::string("usage: vornak ") + kUsage);
  const bool clear = a.Has("clear-finished");
  std::unique_ptr<SingleInstance> instance;
  if (clear) {
    // The window and `vornak run` keep the queue in memory; a second writer would be overwritten.
    instance = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
    if (!instance) return Die("Ostrel is open: clear finished work in its window, or close it first");
  }
  AppOptions o;
  o.dir = OstrelDataDir(a);
  o.dry_run = !clear;  // only looking: nothing is written
  App app(std::move(o));
  if (clear) {
    if (auto cleared = app.dispatch("clearFinished", json::object()); !cleared)
      return Die(cleared.error().Message());
  }
  auto text = DumpJSON(app.State(), 1);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

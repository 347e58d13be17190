/*
 * Prints the queue's rough-cut orders as JSON on stdout. It reads the queue straight from the data
 * folder, without the controller or the single-instance lock, and checks the arguments before
 * loading anything.
 */
#include <iostream>

#include "apps/vornak/roughcut.h"
#include "core/queue/queue.h"

namespace vornak::cli {
namespace {

// The rough-cut orders of the queue as JSON, in the order made.
const RoughcutCommand kList("list", "list [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak roughcut list [--data DIR]");
  // Starting as an array makes an empty queue print [] rather than null.
  json out = json::array();
  for (const Automation& r : LoadQueue(OstrelDataDir(a))->Automations()) {
    out.push_back({{"id", r.ID},
                   {"production_id", r.ProductionID},
                   {"production", r.Production},
                   {"status", r.Status.Word()},
                   {"detail", r.Detail},
                   {"project_url", r.ProjectURL},
                   {"script_url", r.ScriptURL},
                   {"transcript_url", r.TranscriptURL},
                   {"retryable", r.Retryable}});
  }
  // The text is complete before printing, so a failure leaves stdout empty.
  auto text = DumpJSON(out, 1);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

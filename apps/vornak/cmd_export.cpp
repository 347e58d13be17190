/*
 * Writes the saved queue out as an edit document for other editing software. The queue is loaded
 * from the data folder, a snapshot of it goes to PrepareEditExport with the chosen clips, and
 * SaveEditExport writes the result and returns the path that is printed.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/text.h"
#include "core/queue/queue.h"
#include "ostrel/app/edit_export.h"

namespace vornak::cli {
namespace {

// "Export for editing…" without the window: the queue's clips as an FCPXML edit saved at OUT.
const Command kExport("export", "export OUT [--proxies] [--clip ID]... [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data", "clip"}, {"proxies"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1)
    return Die("usage: vornak export OUT [--proxies] [--clip ID]... [--data DIR]");
  // No single-instance claim is taken here, unlike in `vornak add`.
  auto q = LoadQueue(OstrelDataDir(a));
  auto ex = PrepareEditExport(q->Snapshot(), a.Flags("clip"), a.Has("proxies"));
  if (!ex) return Die(ex.error().Message());
  auto path = SaveEditExport(a.Positional()[0], ex->Document);
  if (!path) return Die(path.error().Message());
  std::cout << Sprintf("Exported %lld clip%s for editing: %s\n", (long long)ex->Clips,
                       ex->Clips == 1 ? "" : "s", path->c_str());
  return 0;
});

}  // namespace
}  // namespace vornak::cli

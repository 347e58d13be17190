#include <iostream>

#include "apps/vornak/command.h"
#include "ostrel/app/app.h"

namespace vornak::cli {
namespace {

// The proxy program's state view for its queue, as the window would show it signed out.
const Command kQueue("queue", "queue [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak queue [--data DIR]");
  AppOptions o;
  o.dir = OstrelDataDir(a);
  App app(std::move(o));
  auto text = DumpJSON(app.State(), 1);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

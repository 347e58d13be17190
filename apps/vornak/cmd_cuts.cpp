// vornak cuts [--data DIR]: the cut list as the desktop program's page gets it, the backup's and
// the service's merged, as JSON.
#include <iostream>

#include "apps/vornak/command.h"
#include "apps/vornak/desktop_app.h"

namespace vornak::cli {
namespace {

const Command kCuts("cuts", "cuts [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak cuts [--data DIR]");
  auto app = OpenDesktop(a);
  if (!app) return Die(app.error().Message());
  auto reply = (*app)->dispatch("cuts", json::object(), Trust::kApp);
  if (!reply) return Die(reply.error().Message());
  auto text = DumpJSON(reply->has_value() ? std::get<json>(**reply) : json::array(), 1);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

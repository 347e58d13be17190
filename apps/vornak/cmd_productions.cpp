/*
 * Asks the service for the productions, using the session in the proxy program's data folder, and
 * prints them as JSON.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "ostrel/app/service.h"

namespace vornak::cli {
namespace {

// The signed-in user's productions, as a JSON list.
const Command kProductions("productions", "productions [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak productions [--data DIR]");
  auto service = OpenOstrelService(OstrelDataDir(a));
  auto list = service->ProductionsDetail(Context::Background());
  if (!list) return Die(list.error().Message());
  // Starting from an array makes an empty list print as [] and not null, so a reader can rely on
  // the type.
  json out = json::array();
  for (const auto& p : list->productions) out.push_back(p.ToJSON());
  auto text = DumpJSON(out, 1);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

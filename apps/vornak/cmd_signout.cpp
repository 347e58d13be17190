#include <iostream>

#include "apps/vornak/command.h"
#include "ostrel/app/service.h"

namespace vornak::cli {
namespace {

// Ends the saved session on the service (when it can be reached) and forgets it here.
const Command kSignOut("signout", "signout [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak signout [--data DIR]");
  auto service = OpenOstrelService(OstrelDataDir(a));
  service->SignOut(Context::Background());
  std::cout << "Signed out\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli

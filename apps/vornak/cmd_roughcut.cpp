/*
 * Runs `vornak roughcut NAME` by looking NAME up in a shared list that RoughcutCommand objects
 * join as they are constructed. The usage text is built from the same list, and a missing or
 * unknown name ends there with Die's status.
 */
#include <string>

#include "apps/vornak/roughcut.h"
#include "core/base/text.h"

namespace vornak::cli {
namespace {

std::vector<const RoughcutCommand*>& registry() {
  // Being local, the list is created on first use, so commands in other files can register before
  // this file's statics are initialised.
  static std::vector<const RoughcutCommand*> commands;
  return commands;
}

int usage() {
  std::string text = "usage:";
  for (const RoughcutCommand* c : registry()) text += "\n  vornak roughcut " + c->usage;
  return Die(text);
}

// "vornak roughcut NAME …": the subcommands are list, wait and cancel (cmd_roughcut_*.cpp), and
// whatever else registers a RoughcutCommand.
const Command kRoughcut("roughcut", "roughcut list|wait|cancel|… (vornak roughcut for details)",
                        [](const Args& args) {
                          if (args.empty()) return usage();
                          for (const RoughcutCommand* c : registry())
                            if (c->name == args[0]) return c->run(Args(args.begin() + 1, args.end()));
                          return usage();
                        });

}  // namespace

RoughcutCommand::RoughcutCommand(std::string n, std::string u, std::function<int(const Args&)> fn)
    : name(std::move(n)), usage(std::move(u)), run(std::move(fn)) {
  registry().push_back(this);
}

const std::vector<const RoughcutCommand*>& RoughcutCommands() { return registry(); }

}  // namespace vornak::cli

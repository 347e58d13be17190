// The `vornak roughcut` subcommands: the rough-cut orders of the proxy program's queue, headless.
// cmd_roughcut.cpp dispatches "vornak roughcut NAME …" to the RoughcutCommand of that name; each
// subcommand lives in its own cmd_roughcut_*.cpp and registers itself with a static object, as
// the tool's commands do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/vornak/command.h"

namespace vornak::cli {

struct RoughcutCommand {
  std::string name;
  std::string usage;  // one line, after "vornak roughcut "
  std::function<int(const Args&)> run;

  RoughcutCommand(std::string n, std::string u, std::function<int(const Args&)> fn);
};

const std::vector<const RoughcutCommand*>& RoughcutCommands();

}  // namespace vornak::cli

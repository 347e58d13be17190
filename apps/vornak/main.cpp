/*
 * Runs the subcommand named by the first argument, and holds the option parsing the subcommands
 * share. Each Command adds itself to one registry as it is constructed, so main finds it there
 * without a central table. An unknown or absent name prints the usage and returns 2.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "apps/vornak/command.h"
#include "platform/appdata.h"

namespace vornak::cli {

namespace {
// A function-local static is built on first use, so Commands constructed during static
// initialisation can register in any order across source files.
std::vector<const Command*>& Registry() {
  static std::vector<const Command*> commands;
  return commands;
}
}  // namespace

Command::Command(std::string n, std::string u, std::function<int(const Args&)> fn)
    : name(std::move(n)), usage(std::move(u)), run(std::move(fn)) {
  // The registry keeps this address, so a Command must stay in place and alive until main is done
  // with it.
  Registry().push_back(this);
}

const std::vector<const Command*>& Commands() { return Registry(); }

int Die(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

ArgReader::ArgReader(const Args& args, std::vector<std::string> value_flags,
                     std::vector<std::string> bool_flags) {
  auto known = [](const std::vector<std::string>& list, const std::string& f) {
    return std::find(list.begin(), list.end(), f) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A bare "--" or a single-dash word such as "-x" counts as positional, and options may follow
    // positionals.
    if (a.size() > 2 && a.starts_with("--")) {
      std::string name = a.substr(2);
      if (known(bool_flags, name)) {
        flags_.emplace_back(name, "");
      } else if (known(value_flags, name)) {
        if (i + 1 >= args.size()) {
          error_ = "--" + name + " needs a value";
          return;
        }
        // The next word is taken whatever it looks like: "--data --x" stores "--x" when data takes
        // a value.
        flags_.emplace_back(name, args[++i]);
      } else {
        error_ = "unknown option " + a;
        return;
      }
    } else {
      positional_.push_back(a);
    }
  }
}

std::optional<std::string> ArgReader::Flag(const std::string& name) const {
  // Searching backwards makes the last repeat win; Flags returns them all in the order given.
  for (auto it = flags_.rbegin(); it != flags_.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

std::vector<std::string> ArgReader::Flags(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [flag, value] : flags_)
    if (flag == name) out.push_back(value);
  return out;
}

bool ArgReader::Has(const std::string& name) const { return Flag(name).has_value(); }

std::filesystem::path OstrelDataDir(const ArgReader& a) {
  auto dir = a.Flag("data");
  return dir ? std::filesystem::path(*dir) : AppDataDir("Ostrel");
}

std::filesystem::path DesktopDataDir(const ArgReader& a) {
  auto dir = a.Flag("data");
  return dir ? std::filesystem::path(*dir) : AppDataDir("Vornak for Windows");
}

}  // namespace vornak::cli

int main(int argc, char** argv) {
  using namespace vornak::cli;
  auto usage = [] {
    std::cerr << "usage:\n";
    // Sorts a copy, leaving the registry in registration order.
    auto cmds = Commands();
    std::sort(cmds.begin(), cmds.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const Command* c : cmds) std::cerr << "  vornak " << c->usage << "\n";
    return 2;
  };
  if (argc < 2) return usage();
  std::string name = argv[1];
  for (const Command* c : Commands()) {
    if (c->name == name) return c->run(Args(argv + 2, argv + argc));
  }
  return usage();
}

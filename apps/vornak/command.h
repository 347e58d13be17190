// The `vornak` tool's subcommands. Each lives in its own cmd_*.cpp, registers itself with a
// static Command object, and only parses arguments, calls the core and prints.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornak::cli {

using Args = std::vector<std::string>;

struct Command {
  std::string name;
  std::string usage;  // one line, after "vornak "
  std::function<int(const Args&)> run;

  Command(std::string n, std::string u, std::function<int(const Args&)> fn);
};

const std::vector<const Command*>& Commands();

// Prints the user-facing error text on stderr and returns exit status 1.
int Die(const std::string& text);

// A small argument reader: flags "--name value" anywhere, the rest positional.
class ArgReader {
 public:
  ArgReader(const Args& args, std::vector<std::string> value_flags, std::vector<std::string> bool_flags = {});
  const std::string& error() const { return error_; }
  std::optional<std::string> Flag(const std::string& name) const;  // the last one given
  std::vector<std::string> Flags(const std::string& name) const;   // every one given, in order
  bool Has(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> flags_;
  std::vector<std::string> positional_;
  std::string error_;
};

// The proxy program's data folder: --data DIR when given, else the program's own.
std::filesystem::path OstrelDataDir(const ArgReader& a);
// The desktop program's data folder (settings, session, backup state): --data DIR when given,
// else the program's own.
std::filesystem::path DesktopDataDir(const ArgReader& a);

}  // namespace vornak::cli

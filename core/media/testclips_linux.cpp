/*
 * Lets a test watch the processes it starts: its direct children, read from /proc, and a count of
 * runs. The count comes from a wrapper script that appends a line to a ".runs" file beside itself
 * before handing over to the real program.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/media/testclips.h"

namespace vornak::testclips {

std::vector<ProcessId> LiveChildren() {
  std::vector<ProcessId> kids;
  const ProcessId self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string stat = ss.str();
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    size_t close = stat.rfind(')');
    // A process that ended after the listing gives an empty text, without a ")".
    if (close == std::string::npos) continue;
    // From "12 (a) b) S 7" this leaves " S 7": state "S", ppid 7.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) kids.push_back(std::stoll(name));
  }
  return kids;
}

Status WriteCountingTool(const std::filesystem::path& script, const std::string& program) {
  const std::string runs = script.string() + ".runs";
  // exec keeps the shell's process id, so the program itself is the caller's child.
  std::ofstream(script) << "#!/bin/sh\necho run >> '" << runs << "'\nexec '" << program << "' \"$@\"\n";
  if (::chmod(script.c_str(), 0755) != 0) return Fail("could not make " + script.string() + " runnable");
  return {};
}

int CountedRuns(const std::filesystem::path& script) {
  std::ifstream in(script.string() + ".runs");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace vornak::testclips

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/desktop.h"
#include "platform/os_error.h"

extern char** environ;

namespace vornak {

Status StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("could not start " + program + ": " + ErrnoText(rc));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Status OpenFolder(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return Fail("that folder no longer exists");
  return StartDetached("xdg-open", {path.string()});
}

Status OpenInBrowser(const std::string& url) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return Fail("there is no desktop to open a browser on");
  }
  return StartDetached("xdg-open", {url});
}

}  // namespace vornak

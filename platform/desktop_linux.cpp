#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/desktop.h"
#include "platform/os_error.h"

extern char** environ;

namespace vornak {

namespace {

using namespace std::chrono_literals;

// Starts a program with stdin on /dev/null (and its output too when `quiet`).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, bool quiet) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("could not start " + program + ": " + ErrnoText(rc));
  return pid;
}

// Collects the program's exit in the background, so it never lingers as a zombie.
void reapLater(pid_t pid) {
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

// Starts a helper and gives it `wait` to fail: an exit status other than 0 in that time is a
// failure; one still running then is taken to be doing its work (a file manager that xdg-open
// runs in the foreground) and is reaped in the background.
Status runHelper(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds wait) {
  auto pid = spawn(program, args, {}, true);
  if (!pid) return Fail(pid.error());
  for (auto end = std::chrono::steady_clock::now() + wait;;) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status))
        return Fail(Sprintf("%s ended with exit status %d", program.c_str(), WEXITSTATUS(status)));
      return Fail(program + " was stopped by a signal");
    }
    if (done < 0 && errno != EINTR) return Fail("wait for " + program + ": " + ErrnoText(errno));
    if (std::chrono::steady_clock::now() >= end) {
      reapLater(*pid);
      return {};
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

Status StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd) {
  auto pid = spawn(program, args, cwd, false);
  if (!pid) return Fail(pid.error());
  reapLater(*pid);
  return {};
}

Status OpenFolder(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return Fail("that folder no longer exists");
  // xdg-open gives up at once when no program on this desktop opens folders.
  if (Status opened = runHelper("xdg-open", {path.string()}, 2s); !opened)
    return Fail(Wrap(opened.error(), "could not open " + path.string() + " in a file manager"));
  return {};
}

Status RevealFile(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  if (ec) return Fail("that file no longer exists");
  // The desktop's file manager shows the file selected when it offers the FileManager1 service;
  // the reply says whether one did. Without one, the file's folder is the next best thing.
  Status shown =
      runHelper("dbus-send",
                {"--session", "--print-reply", "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                 "array:string:file://" + PathEscape(full.string()), "string:"},
                6s);
  if (shown) return {};
  return OpenFolder(full.parent_path());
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

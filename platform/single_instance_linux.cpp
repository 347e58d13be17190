#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/appdata.h"
#include "platform/file_lock.h"
#include "platform/make_dirs.h"
#include "platform/single_instance.h"

namespace vornak {

namespace {

std::string BaseName(const std::string& lock_name) {
  auto slash = lock_name.find_last_of("\\/");
  return slash == std::string::npos ? lock_name : lock_name.substr(slash + 1);
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

std::string RuntimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return x;
  // Never a shared folder such as /tmp: another local user could hold the lock there and stop
  // every start. The data root is this user's own.
  std::string dir = (VornakDataRoot() / "run").string();
  (void)MakeDirs(dir, 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
  // Made earlier with a wider mode, it becomes this user's alone.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

struct SingleInstance::Impl {
  std::optional<FileLock> lock;  // released last, when the Impl goes
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::string socket_path;
  std::thread listener;

  ~Impl() {
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    if (listener.joinable()) listener.join();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& lock_name,
                                                        std::function<void()> on_raise) {
  const std::string dir = RuntimeDir();
  auto impl = std::make_unique<Impl>();
  if (dir.empty()) {
    // No folder of this user's own to hold the lock: run unguarded rather than not at all.
    std::unique_ptr<SingleInstance> out(new SingleInstance());
    out->impl_ = std::move(impl);
    return out;
  }
  std::string base = dir + "/" + BaseName(lock_name);
  impl->socket_path = base + ".sock";
  auto lock = FileLock::TryLock(base + ".lock");
  if (lock) impl->lock.emplace(std::move(*lock));
  if (!lock && Is(lock.error(), ErrLockHeld)) {
    // Another instance runs: ask it to come forward.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    if (fd >= 0 && SocketAddress(impl->socket_path, addr) &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      (void)!::write(fd, "raise\n", 6);
    }
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // We are the first (or the lock file cannot be made, in which case we run unguarded).
  ::unlink(impl->socket_path.c_str());
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (impl->listen_fd >= 0 && SocketAddress(impl->socket_path, addr) &&
      ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(impl->listen_fd, 4) == 0 && ::pipe2(impl->wake, O_CLOEXEC) == 0) {
    ::chmod(impl->socket_path.c_str(), 0600);
    int lfd = impl->listen_fd, wfd = impl->wake[0];
    impl->listener = std::thread([lfd, wfd, on_raise = std::move(on_raise)] {
      for (;;) {
        pollfd fds[2] = {{lfd, POLLIN, 0}, {wfd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[16] = {};
        pollfd cp{c, POLLIN, 0};
        if (::poll(&cp, 1, 1000) > 0 && ::read(c, buf, sizeof buf - 1) > 0 &&
            std::strncmp(buf, "raise", 5) == 0 && on_raise)
          on_raise();
        ::close(c);
      }
    });
  }
  std::unique_ptr<SingleInstance> out(new SingleInstance());
  out->impl_ = std::move(impl);
  return out;
}

SingleInstance::~SingleInstance() = default;

}  // namespace vornak

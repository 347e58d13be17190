/*
 * Runs a node child process for the test helper and owns its lifetime. Launch starts node with its
 * stdout on a pipe, waits for the first line and leaves the rest of the output to a drain thread;
 * Stop ends and reaps the process, then joins that thread. Both work on server_, which is null
 * before Launch and after Stop. The destructor calls Stop before it removes a folder the object
 * owns.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/testing/devservice.h"
#include "platform/fd.h"

namespace vornak {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(30);
}  // namespace

struct DevService::Server {
  pid_t pid = -1;
  UniqueFd out;
  std::thread drain;  // reads the stand-in's stdout after the first line, so it never blocks
};

DevService::DevService() = default;

Result<std::string> DevService::Launch() {
  server_ = std::make_unique<Server>();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::string server = std::string(VORNAK_SOURCE_DIR) + "/devservice/server.mjs";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // The stand-in must not outlive a test binary that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come, so a changed parent pid
    // ends the child here.
    if (getppid() != parent) _exit(127);
    // The copy made by dup2 does not inherit O_CLOEXEC, so it survives the exec while both
    // original pipe ends close.
    dup2(write_end.get(), STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execlp("node", "node", server.c_str(), "--port", "0", "--data", data_dir_.c_str(), nullptr);
    _exit(127);
  }
  // With the parent's copy closed, the child's exit shows as end of file, which ends the read
  // loops below.
  write_end.Reset();
  server_->pid = pid;
  server_->out = std::move(read_end);

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{server_->out.get(), POLLIN, 0};
    if (left.count() <= 0 || RetryOnEintr([&] { return poll(&p, 1, static_cast<int>(left.count())); }) <= 0) {
      return Fail("the devservice did not start within 30 s");
    }
    char buf[256];
    ssize_t n = RetryOnEintr([&] { return read(server_->out.get(), buf, sizeof buf); });
    if (n <= 0) return Fail("the devservice exited before listening (is node installed?)");
    line.append(buf, static_cast<size_t>(n));
  }
  line.resize(line.find('\n'));
  int fd = server_->out.get();
  server_->drain = std::thread([fd] {
    char buf[4096];
    while (RetryOnEintr([&] { return read(fd, buf, sizeof buf); }) > 0) {
    }
  });
  return line;
}

void DevService::Stop() {
  if (!server_) return;
  if (server_->pid > 0) {
    kill(server_->pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(server_->pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(server_->pid, SIGKILL);
        waitpid(server_->pid, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
  // Comes after the process is reaped: its closed stdout ends the drain's read, and the descriptor
  // must stay open until that thread has finished.
  if (server_->drain.joinable()) server_->drain.join();
  server_.reset();
}

DevService::~DevService() {
  Stop();
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

}  // namespace vornak

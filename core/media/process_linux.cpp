/*
 * Starts a program with fork and execve, collects its output and reaps it. Start prepares
 * everything that needs memory before the fork, then reads a status pipe that tells it whether
 * execve worked. Wait drains both output pipes until they close, waits for the exit without
 * reaping, drops the cancellation hook and only then reaps. That order is the central rule: while
 * the child is unreaped its pid cannot be reused, so a kill sent to its group cannot reach a
 * stranger. The destructor follows the same order for a child that was not waited for.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/base/text.h"
#include "core/media/process.h"
#include "platform/fd.h"
#include "platform/os_error.h"

// Passed to execve as it is, so the child gets this process's environment.
extern char** environ;

namespace vornak {

namespace {

// Descriptors 0-2 are about to be replaced in the child; a pipe end that landed there (because
// this process runs with a standard stream closed) would be clobbered by the dup2 calls.
UniqueFd AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return UniqueFd(fd);
  // Takes the lowest free descriptor from 3 up, and sets close-on-exec again because a duplicate
  // does not inherit that flag.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return UniqueFd(moved);
}

bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = AboveStdio(fds[0]);
  write_end = AboveStdio(fds[1]);
  return read_end && write_end;
}

// Splits a byte stream into lines for a callback; over-long lines are cut.
class LineSplitter {
 public:
  // Keeps a reference to the callback, not a copy, so the function must outlive the splitter.
  LineSplitter(size_t max_line, const std::function<void(std::string_view)>& fn) : max_(max_line), fn_(fn) {}

  void Feed(std::string_view data) {
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      // Bytes past the limit are dropped but the search for the line end goes on. With a limit of
      // 4, "abcdef\ngh\n" gives "abcd" and "gh".
      if (line_.size() < max_) line_.append(piece.substr(0, max_ - line_.size()));
      // Set apart from line_ so that a last line without a line end is known to exist even when
      // the limit left nothing of it. An empty line in mid-stream is still handed over, since Feed
      // emits at every line end.
      if (piece.size() > 0) pending_ = true;
      if (nl == std::string_view::npos) return;
      Emit();
      data.remove_prefix(nl + 1);
    }
  }
  void Finish() {
    if (pending_ && fn_) Emit();
  }

 private:
  void Emit() {
    std::string_view line = line_;
    // Drops the carriage return of a CRLF ending. In a line that was cut, the last byte kept is
    // looked at instead.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn_(line);
    line_.clear();
    pending_ = false;
  }
  size_t max_;
  const std::function<void(std::string_view)>& fn_;
  std::string line_;
  bool pending_ = false;
};

// What the child reports through the status pipe when it cannot run the program.
struct StartFailure {
  // Lets the parent name the folder in its message, as the error number alone would seem to be
  // about the program.
  int in_dir;  // 1 when changing to the working folder failed
  int err;
};

// Gives up quietly on an error: the child has nobody else to tell and exits right after.
void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = RetryOnEintr([&] { return ::write(fd, p, n); });
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void ExecChild(const char* path, char* const* argv, const char* dir, int devnull, int out_w,
                            int err_w, int status_w, pid_t parent) {
  // Ignored signals stay ignored across execve, so they are set back to default here. The calls
  // for SIGKILL and SIGSTOP fail, which does no harm.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // The parent blocked every signal before the fork and the mask survives execve; left alone, the
  // program would not react to SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::setpgid(0, 0);
  // A child outliving a crashed or killed program would keep writing files nobody will use.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will come. The child then already
  // has another parent, which this comparison detects.
  if (::getppid() != parent) ::_exit(127);

  StartFailure failure{0, 0};
  // The copies made by dup2 do not have close-on-exec set, so descriptors 0 to 2 stay open in the
  // new program while the originals close.
  if (::dup2(devnull, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(err_w, 2) < 0) {
    failure.err = errno;
  } else if (dir && ::chdir(dir) != 0) {
    failure = {1, errno};
  } else {
    // Descriptors opened elsewhere without O_CLOEXEC must not leak into the tools.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    ::execve(path, argv, environ);
    failure.err = errno;
  }
  // Reached only when a step failed, since a successful execve does not return. The status pipe is
  // still open here because close-on-exec acts at execve and not before.
  WriteAll(status_w, &failure, sizeof failure);
  ::_exit(127);
}

std::string BaseName(const std::string& program) {
  return std::filesystem::path(program).filename().string();
}

// A negative number addresses the process group. The pid must be positive: 0 would signal our own
// group.
void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

}  // namespace

struct ChildProcess::State {
  Context ctx = Context::Background();
  ProcessSpec cmd;
  pid_t pid = -1;
  UniqueFd out, err, pidfd;
  CancelRegistration cancel;
  bool reaped = false;

  // Waits for the child to exit without reaping it, so that its process group id stays ours
  // until the cancellation hook is gone. Returns false when the deadline passed first.
  bool AwaitExit(std::optional<Context::Clock::time_point> deadline);
  int PollTimeout(std::optional<Context::Clock::time_point> deadline) const;
  void Reap(int* status);
};

// Rounds up, so 0.3 ms left becomes 1 and the caller does not spin on zero timeouts before the
// deadline. -1 means wait without limit. Very long waits are capped to fit an int; callers loop
// and check the clock again.
int ChildProcess::State::PollTimeout(std::optional<Context::Clock::time_point> deadline) const {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
  return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

bool ChildProcess::State::AwaitExit(std::optional<Context::Clock::time_point> deadline) {
  if (pidfd && deadline) {
    // A pidfd becomes readable when the process exits, which allows a wait with a time limit;
    // waitid has none.
    pollfd p{pidfd.get(), POLLIN, 0};
    if (RetryOnEintr([&] { return ::poll(&p, 1, PollTimeout(deadline)); }) == 0) return false;
  }
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie, so its pid and group number stay taken until Reap.
  RetryOnEintr([&] { return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT); });
  return true;
}

void ChildProcess::State::Reap(int* status) {
  int st = 0;
  pid_t r = RetryOnEintr([&] { return ::waitpid(pid, &st, 0); });
  // Set even when waitpid failed, so the destructor does not signal or wait for this number again.
  // The caller sees such a failure as status -1.
  reaped = true;
  if (status) *status = r == pid ? st : -1;
}

ChildProcess::ChildProcess(std::unique_ptr<State> s) : s_(std::move(s)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far moves into a local, whose destructor kills and reaps it at the end of
    // the block.
    ChildProcess old(std::move(*this));
    s_ = std::move(o.s_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // Nothing to do for a moved-from object or a child already reaped.
  if (!s_ || s_->reaped || s_->pid <= 0) return;
  KillGroup(s_->pid);
  s_->cancel.Reset();
  s_->Reap(nullptr);
}

ProcessId ChildProcess::Pid() const { return s_ ? s_->pid : -1; }

Result<ChildProcess> ChildProcess::Start(const Context& ctx, ProcessSpec cmd) {
  if (auto e = ctx.Err()) return Fail(*e);
  const std::string name = BaseName(cmd.Program);
  auto start_error = [&](int err) {
    return Fail(Sprintf("could not start %s: %s", name.c_str(), ErrnoText(err).c_str()));
  };

  std::string path = cmd.Program;
  if (path.find('/') == std::string::npos) {
    auto found = LookPath(path);
    if (!found) return Fail(Sprintf("could not start %s: executable file not found in PATH", name.c_str()));
    path = found->string();
  }
  std::vector<std::string> words;
  // argv will point into these strings, so words must not change once the pointers are taken. The
  // first word is the program as the caller wrote it, not the path found on PATH.
  words.reserve(cmd.Args.size() + 1);
  words.push_back(cmd.Program);
  words.insert(words.end(), cmd.Args.begin(), cmd.Args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string dir = cmd.Dir.string();

  UniqueFd devnull = AboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devnull) return start_error(errno);
  UniqueFd out_r, out_w, err_r, err_w, status_r, status_w;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w) || !MakePipe(status_r, status_w))
    return start_error(errno);

  // No signal handler of ours may run in the child between fork and exec.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // Read before the fork, so the child can compare it with getppid.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ExecChild(path.c_str(), argv.data(), dir.empty() ? nullptr : dir.c_str(), devnull.get(), out_w.get(),
              err_w.get(), status_w.get(), parent);
  }
  // Saved at once, as later calls may overwrite errno.
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return start_error(fork_errno);

  auto s = std::make_unique<State>();
  s->ctx = ctx;
  s->pid = pid;
  // While the parent holds a write end, its read end never reports end of file: the status read
  // below would hang, and so would Wait's loop.
  out_w.Reset();
  err_w.Reset();
  status_w.Reset();
  devnull.Reset();

  StartFailure failure{};
  // Blocks until execve succeeds, which closes the pipe and gives 0 bytes, or until a StartFailure
  // arrives. By then the child has also made its own group, so KillGroup has a target as soon as
  // Start returns.
  ssize_t n = RetryOnEintr([&] { return ::read(status_r.get(), &failure, sizeof failure); });
  if (n == ssize_t(sizeof failure)) {
    s->Reap(nullptr);
    if (failure.in_dir)
      return Fail(
          Sprintf("could not start %s in %s: %s", name.c_str(), dir.c_str(), ErrnoText(failure.err).c_str()));
    return start_error(failure.err);
  }

  s->out = std::move(out_r);
  s->err = std::move(err_r);
  s->pidfd = UniqueFd(int(::syscall(SYS_pidfd_open, pid, 0)));
  s->cmd = std::move(cmd);
  // The child stays unreaped until this registration is gone, so -pid always names its group.
  s->cancel = ctx.OnCancel([pid] { KillGroup(pid); });
  return ChildProcess(std::move(s));
}

Result<ProcessResult> ChildProcess::Wait() {
  if (!s_ || s_->reaped) return Fail("the process was already waited for");
  State& s = *s_;
  ProcessResult result;
  const auto deadline = s.ctx.Deadline();
  bool killed = false;
  auto kill_on_deadline = [&] {
    // Kills at most once. After that Wait polls without a time limit and reads what is left until
    // the pipes close.
    if (!killed && deadline && Context::Clock::now() >= *deadline) {
      KillGroup(s.pid);
      killed = true;
    }
  };

  const size_t tail_limit = s.cmd.StderrTailBytes;
  // The splitters are only fed when their callback is set.
  LineSplitter out_lines(s.cmd.MaxLineBytes, s.cmd.OnStdoutLine);
  LineSplitter err_lines(s.cmd.MaxLineBytes, s.cmd.OnStderrLine);

  std::string buf(64 * 1024, '\0');
  // Both pipes are read in one loop, because a child blocked on a full standard error would never
  // finish its standard output.
  while (s.out || s.err) {
    pollfd fds[2];
    UniqueFd* owners[2];
    nfds_t nfds = 0;
    for (UniqueFd* fd : {&s.out, &s.err}) {
      if (!*fd) continue;
      fds[nfds] = {fd->get(), POLLIN, 0};
      owners[nfds++] = fd;
    }
    int ready = RetryOnEintr([&] { return ::poll(fds, nfds, killed ? -1 : s.PollTimeout(deadline)); });
    if (ready == 0) {
      kill_on_deadline();
      continue;
    }
    for (nfds_t i = 0; i < nfds; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = RetryOnEintr([&] { return ::read(fds[i].fd, buf.data(), buf.size()); });
      // End of file or a read error closes this pipe; the outer loop ends when both are closed.
      if (n <= 0) {
        owners[i]->Reset();
        continue;
      }
      std::string_view data(buf.data(), size_t(n));
      if (owners[i] == &s.out) {
        if (s.cmd.OnStdoutLine)
          out_lines.Feed(data);
        else
          result.Stdout.append(data);
      } else {
        if (s.cmd.OnStderrLine) err_lines.Feed(data);
        result.StderrTail.append(data);
        // Trimming waits until the tail is well over its limit, so the costly erase at the front
        // is rare. With the defaults it starts past 2 MiB + 64 KiB and cuts back to 1 MiB; the
        // exact cut comes after the loop.
        if (result.StderrTail.size() > 2 * tail_limit + buf.size())
          result.StderrTail.erase(0, result.StderrTail.size() - tail_limit);
      }
    }
  }
  out_lines.Finish();
  err_lines.Finish();
  if (result.StderrTail.size() > tail_limit)
    result.StderrTail.erase(0, result.StderrTail.size() - tail_limit);

  while (!s.AwaitExit(killed ? std::nullopt : deadline)) kill_on_deadline();
  // Must come before Reap: once the pid is released, the hook could kill an unrelated group.
  s.cancel.Reset();
  int status = 0;
  s.Reap(&status);
  if (status == -1) {
    result.ExitCode = -1;
  } else if (WIFSIGNALED(status)) {
    result.ExitCode = -1;
    result.Signal = WTERMSIG(status);
  } else {
    result.ExitCode = WEXITSTATUS(status);
  }
  // A child that succeeded keeps its result even if the context was cancelled meanwhile, as its
  // work is complete.
  if (!result.Succeeded()) {
    if (auto e = s.ctx.Err()) return Fail(*e);
  }
  return result;
}

Result<ProcessResult> RunProcess(const Context& ctx, ProcessSpec cmd) {
  auto child = ChildProcess::Start(ctx, std::move(cmd));
  if (!child) return Fail(child.error());
  return child->Wait();
}

std::optional<std::filesystem::path> LookPath(std::string_view name, std::string_view search_path) {
  auto executable = [](const std::filesystem::path& p) {
    struct stat st {};
    // Folders also pass the X_OK test, hence the check for a regular file. stat follows links, so
    // a link to a program counts.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty() || search_path.empty()) return std::nullopt;
  // A name with a slash is tested as a path and not searched for.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return executable(p) ? std::optional(p) : std::nullopt;
  }
  for (const std::string& dir : Split(search_path, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path p = std::filesystem::path(dir) / std::string(name);
    if (executable(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as empty, which finds nothing.
  return LookPath(name, path ? path : "");
}

}  // namespace vornak

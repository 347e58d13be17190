/*
 * Runs real children, mostly small /bin/sh scripts, through RunProcess and ChildProcess, and
 * checks the output, exit status, errors and clean-up that come back. A result with a value means
 * that the child ran to its own end, even with a nonzero exit or a signal; an error means that it
 * did not start, was cancelled or ran out of time. Several tests finish by expecting LiveChildren
 * to be empty: it looks at the whole test process and counts zombies, so a child left by one test
 * can fail a later one. The last test covers the PATH search alone, on folders it builds itself.
 */
#include "core/media/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/media/testclips.h"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using testclips::LiveChildren;

// Going through "sh -c" gives the tests pipes, redirections and background jobs, which a plain
// program and argument list cannot express.
ProcessSpec Shell(const std::string& script) {
  ProcessSpec cmd;
  cmd.Program = "/bin/sh";
  cmd.Args = {"-c", script};
  return cmd;
}

// True once the process is gone or only a zombie waiting for its new parent.
bool Dead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file cannot be opened once the pid is gone, which leaves the string empty.
  if (stat.empty()) return true;
  // The state letter comes two characters after the command name's closing parenthesis. The name
  // may itself contain ")", so the last one counts: in "42 (sleep) Z 1" it is at index 9 and the
  // state at 11.
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Polls for about 5 s at most (500 sleeps of 10 ms). A grandchild is not this process's child, so
// waitpid cannot be used to wait for its end.
bool EventuallyDead(pid_t pid) {
  for (int i = 0; i < 500 && !Dead(pid); ++i) std::this_thread::sleep_for(10ms);
  return Dead(pid);
}

TEST(Process, CapturesOutputsAndExitCode) {
  auto r = RunProcess(Context::Background(), Shell("echo out; echo err >&2; printf partial; exit 3"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "out\npartial");
  EXPECT_EQ(r->StderrTail, "err\n");
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_FALSE(r->Succeeded());
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, StreamsLinesAndCutsLongOnes) {
  std::vector<std::string> out, err;
  // The doubled backslashes reach the shell's printf as escapes. With the limit of 4, "long-line"
  // arrives as "long" and its rest is dropped, not passed on as another line. "bb" loses its
  // carriage return, the empty line is still reported, and "last" and "e2" arrive without a
  // newline.
  ProcessSpec cmd = Shell("printf 'a\\nbb\\r\\n\\nlong-line\\nlast'; printf 'e1\\ne2' >&2");
  cmd.MaxLineBytes = 4;
  cmd.OnStdoutLine = [&](std::string_view l) { out.emplace_back(l); };
  cmd.OnStderrLine = [&](std::string_view l) { err.emplace_back(l); };
  auto r = RunProcess(Context::Background(), cmd);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(out, (std::vector<std::string>{"a", "bb", "", "long", "last"}));
  EXPECT_EQ(r->Stdout, "");  // streamed, not collected
  EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(r->StderrTail, "e1\ne2");  // kept as well
}

TEST(Process, KeepsOnlyTheTailOfErrorOutput) {
  // Three million bytes are far more than a pipe holds, so the child can finish only if its error
  // output is drained while it runs.
  ProcessSpec cmd = Shell("head -c 3000000 /dev/zero | tr '\\0' x >&2; printf END >&2");
  cmd.StderrTailBytes = 1000;
  auto r = RunProcess(Context::Background(), cmd);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->StderrTail.size(), 1000u);
  // The limit counts bytes from the end: 1000 less the 3 of "END" leaves 997 of the x's.
  EXPECT_EQ(r->StderrTail, std::string(997, 'x') + "END");
}

TEST(Process, InputIsEmptyAndWorkingFolderIsSet) {
  testclips::TempDir dir("process");
  // cat returns at once only when standard input is already at its end, so an inherited terminal
  // would hang the test here.
  ProcessSpec cmd = Shell("cat; pwd; test -t 0 || echo not-a-terminal");
  cmd.Dir = dir.path();
  auto r = RunProcess(Context::Background(), cmd);
  ASSERT_TRUE(r) << r.error().Message();
  // The shell reports the resolved folder, so symbolic links in the temporary path have to be
  // resolved here too.
  EXPECT_EQ(r->Stdout, std::filesystem::canonical(dir.path()).string() + "\nnot-a-terminal\n");
}

TEST(Process, StartFailures) {
  testclips::TempDir dir("process-start");
  // A file written this way gets no execute permission, which is what the "not executable" case
  // relies on.
  const auto plain = dir / "plain.txt";
  std::ofstream(plain) << "not a program";
  // The messages name the program by its file name only. A missing working folder gives the same
  // system error as a missing program, so the folder is part of that message.
  const struct {
    const char* name;
    std::string program, dir, want;
  } cases[] = {
      {"not on PATH", "no-such-tool-vornak", "",
       "could not start no-such-tool-vornak: executable file not found in PATH"},
      {"missing file", (dir / "nothing").string(), "", "could not start nothing: no such file or directory"},
      {"not executable", plain.string(), "", "could not start plain.txt: permission denied"},
      {"missing working folder", "/bin/sh", (dir / "gone").string(),
       "could not start sh in " + (dir / "gone").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec cmd;
    cmd.Program = c.program;
    cmd.Dir = c.dir;
    auto r = RunProcess(Context::Background(), cmd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, CancelKillsTheWholeGroupAndReapsIt) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<pid_t> grandchild{0};
  // The shell prints the pid of its background sleep ($!) and then waits, so there is a child and
  // a grandchild. Killing the shell alone would leave the sleep running.
  ProcessSpec cmd = Shell("sleep 60 & echo $!; wait");
  cmd.OnStdoutLine = [&, cancel = cancel](std::string_view line) {
    grandchild = pid_t(std::stol(std::string(line)));
    cancel();  // runs the kill on this thread, while the shell and its sleep are alive
  };
  auto child = ChildProcess::Start(ctx, cmd);
  ASSERT_TRUE(child) << child.error().Message();
  const pid_t pid = child->Pid();
  auto r = child->Wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCancelled));
  // Without this check a pid of 0 would pass the next line, as /proc has no entry for it.
  ASSERT_GT(grandchild.load(), 0);
  EXPECT_TRUE(EventuallyDead(grandchild));
  // Reaped: no zombie of ours is left.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD says that the pid is no longer a child to wait for; a zombie would have returned its
  // pid, and a running child 0.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, CancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Waits until a child exists before cancelling; an earlier cancel would exercise the path where
  // nothing is started.
  std::thread canceller([&, cancel = cancel] {
    while (LiveChildren().empty()) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto r = RunProcess(ctx, Shell("sleep 60"));
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCancelled));
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, DeadlineKillsTheChild) {
  auto ctx = WithTimeout(Context::Background(), 200ms);
  // exec replaces the shell, so the sleep is the direct child and no grandchild is involved.
  auto r = RunProcess(ctx, Shell("exec sleep 60"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadline));
  // Also when the child has closed its outputs and only the exit is awaited.
  auto ctx2 = WithTimeout(Context::Background(), 200ms);
  r = RunProcess(ctx2, Shell("exec sleep 60 >/dev/null 2>&1"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadline));
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, CancelledContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  testclips::TempDir dir("process-cancelled");
  // The script's only effect is this file, so its absence shows that the shell never ran.
  auto r = RunProcess(ctx, Shell("touch " + (dir / "ran").string()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCancelled));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Process, SuccessAfterCancelIsKept) {
  // A child that finished its work is not turned into a failure by a late cancellation.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto child = ChildProcess::Start(ctx, Shell("echo done"));
  ASSERT_TRUE(child);
  // WNOWAIT blocks until the child has exited but leaves it unreaped, so the cancel surely comes
  // after the exit and Wait can still collect the status.
  siginfo_t info{};
  ::waitid(P_PID, id_t(child->Pid()), &info, WEXITED | WNOWAIT);
  cancel();
  auto r = child->Wait();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "done\n");
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  {
    // Wait is not called: the end of this block destroys the child object, which has to kill and
    // reap the sleep by itself.
    auto child = ChildProcess::Start(Context::Background(), Shell("sleep 60"));
    ASSERT_TRUE(child);
    EXPECT_EQ(LiveChildren().size(), 1u);
  }
  EXPECT_TRUE(LiveChildren().empty());
}

TEST(Process, ReportsTheKillingSignal) {
  // "$$" is the shell's own pid. Death by a signal is still a result and not an error, with -1 in
  // place of an exit code.
  auto r = RunProcess(Context::Background(), Shell("kill -TERM $$"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Signal, SIGTERM);
  EXPECT_EQ(r->ExitCode, -1);
}

TEST(LookPath, SearchesOnlyExecutableFiles) {
  testclips::TempDir dir("lookpath");
  std::filesystem::create_directories(dir / "a" / "tool");  // a folder named like the tool
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "c");
  std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";  // not executable
  std::ofstream(dir / "c" / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "c" / "tool", std::filesystem::perms::owner_all);
  // The "::" makes an empty entry. The search has to pass the folder called tool in a, that empty
  // entry and the file without execute permission in b before it finds the one in c.
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
  EXPECT_EQ(LookPath("tool", path), dir / "c" / "tool");
  EXPECT_EQ(LookPath("tool", (dir / "a").string()), std::nullopt);
  EXPECT_EQ(LookPath("tool", ""), std::nullopt);
  EXPECT_EQ(LookPath("sh", "/usr/bin:/bin").value_or("").filename(), "sh");
}

}  // namespace
}  // namespace vornak

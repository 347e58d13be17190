/*
 * Checks what IsTerminal and TerminalColumns answer for stdout and stderr when each is a terminal,
 * a pipe or a regular file. The test opens one descriptor of each kind, and SeenWith puts it in
 * the stream's place just long enough to ask. Expectations run after the stream is restored, so a
 * failure is still printed where the runner expects it.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

int Descriptor(StdStream s) { return s == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

struct Seen {
  bool terminal;
  int columns;
};

// What the facility says about `s` while its descriptor is `target`; the stream is put back
// before anything is reported.
Seen SeenWith(StdStream s, int target) {
  // Buffered text goes out first; flushed during the swap, it would land in the target.
  std::fflush(stdout);
  std::fflush(stderr);
  int fd = Descriptor(s);
  int saved = ::dup(fd);
  ::dup2(target, fd);
  Seen seen{IsTerminal(s), TerminalColumns(s)};
  ::dup2(saved, fd);
  ::close(saved);
  return seen;
}

TEST(Terminal, OnlyATerminalCountsAndItsWidthIsRead) {
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal. Its
  // other end opens only after unlockpt.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int pty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 132;
  ASSERT_EQ(::ioctl(pty, TIOCSWINSZ, &ws), 0);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  TestDir folder("terminal-log");
  std::filesystem::path log = folder / "terminal-log.txt";
  int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);

  struct Case {
    const char* what;
    int target;
    bool terminal;
    int columns;
  };
  // Two streams by three targets make six checks; the 132 set above must come back for the
  // terminal alone.
  for (StdStream s : {StdStream::Out, StdStream::Err}) {
    for (const Case& c : {Case{"terminal", pty, true, 132}, Case{"pipe", pipe_ends[1], false, 0},
                          Case{"file", file, false, 0}}) {
      Seen seen = SeenWith(s, c.target);
      EXPECT_EQ(seen.terminal, c.terminal) << c.what << (s == StdStream::Out ? " on stdout" : " on stderr");
      EXPECT_EQ(seen.columns, c.columns) << c.what << (s == StdStream::Out ? " on stdout" : " on stderr");
    }
  }
  for (int fd : {master, pty, pipe_ends[0], pipe_ends[1], file}) ::close(fd);
}

}  // namespace
}  // namespace vornak

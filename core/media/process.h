// Child processes: every ffmpeg and ffprobe run (and any other outside program) goes through
// ChildProcess, so that all of them follow the same rules:
//   - standard input is /dev/null, so a child never waits for or steals terminal input;
//   - standard output is captured whole or streamed line by line, standard error is kept as a
//     bounded tail (and may be streamed too);
//   - the child leads a process group of its own; cancelling the Context kills that whole group
//     at once, and a passed deadline does so while Wait runs;
//   - if this process dies, the kernel kills the child (Linux ties this to the thread that
//     started the child: that thread must outlive it, as it does when it also calls Wait);
//   - the child is always reaped, whatever happens: no zombie is left behind.
//
// Ownership and threads: a ChildProcess owns its child. Start and Wait it on the same thread
// (see above); Wait runs the line callbacks on that thread. Destroying a ChildProcess that was
// not waited for kills its group and reaps it. The Context may be cancelled from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vornak {

// A process's number in the system (its pid here).
using ProcessId = int64_t;

struct ProcessSpec {
  // The executable: a path, or a bare name looked up on PATH (see LookPath).
  std::string Program;
  // The arguments after the program name.
  std::vector<std::string> Args;
  // The child's working folder; empty keeps ours.
  std::filesystem::path Dir;
  // When set, standard output is handed over line by line (without the line end) instead of
  // being collected in ProcessResult::Stdout.
  std::function<void(std::string_view)> OnStdoutLine;
  // When set, each line of standard error is handed over as well as kept in the tail.
  std::function<void(std::string_view)> OnStderrLine;
  // Longer lines are cut to this many bytes (the rest of the line is dropped).
  size_t MaxLineBytes = 64 * 1024;
  // How much of the end of standard error ProcessResult::StderrTail keeps.
  size_t StderrTailBytes = 1024 * 1024;
};

struct ProcessResult {
  int ExitCode = 0;        // the exit status, or -1 when a signal ended the child
  int Signal = 0;          // the signal that ended the child, or 0
  std::string Stdout;      // all of standard output, unless it was streamed
  std::string StderrTail;  // the last ProcessSpec::StderrTailBytes of standard error
  bool Succeeded() const { return Signal == 0 && ExitCode == 0; }
};

class ChildProcess {
 public:
  // Starts the program. Fails with "could not start <name>: <reason>" when it cannot be run
  // (missing, not executable, working folder missing), and with ctx.Err() when the context is
  // already done (nothing is started then).
  static Result<ChildProcess> Start(const Context& ctx, ProcessSpec cmd);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  ProcessId Pid() const;

  // Reads the child's output until it ends and reaps it. A child that did not succeed after
  // the context was cancelled (or its deadline passed) gives ctx.Err(); otherwise the result
  // says how the child ended, and a non-zero exit is the caller's to interpret. Call once.
  Result<ProcessResult> Wait();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Start + Wait.
Result<ProcessResult> RunProcess(const Context& ctx, ProcessSpec cmd);

// The full path of an executable file named `name` in the folders of `search_path` (a
// colon-separated list such as $PATH; empty entries are skipped), or nullopt.
std::optional<std::filesystem::path> LookPath(std::string_view name, std::string_view search_path);
// The same over this process's PATH.
std::optional<std::filesystem::path> LookPath(std::string_view name);

}  // namespace vornak

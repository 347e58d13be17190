#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace vornak {
namespace {

using namespace std::chrono_literals;

constexpr int kNotCancelled = 3;

// Runs in the death test's child: one interrupt, which must cancel the Context and leave the
// program running, then maybe a second one. Exits 0 when the program outlives them all.
[[noreturn]] void Interrupted(SecondInterrupt mode, int first, std::optional<int> second,
                              bool ignored_before) {
  // A script's background job starts with SIGINT ignored; kill -INT must still reach us.
  if (ignored_before) ::signal(first, SIG_IGN);
  Context ctx = CancelOnInterrupt(mode);
  ::kill(::getpid(), first);
  if (ctx.Sleep(10s)) ::_exit(kNotCancelled);
  if (second) {
    ::kill(::getpid(), *second);
    std::this_thread::sleep_for(300ms);  // time enough for the signal to end the program, if it does
  }
  ::_exit(0);
}

TEST(InterruptDeathTest, FirstCancelsAndTheSecondDoesWhatWasChosen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    SecondInterrupt mode;
    int first;
    std::optional<int> second;
    bool ignored_before;
    int exit_code;
  };
  for (const Case& c : {
           Case{"Ctrl-C, then a request to end", SecondInterrupt::EndsProgram, SIGINT, SIGTERM, false,
                128 + SIGTERM},
           Case{"a request to end, then Ctrl-C", SecondInterrupt::EndsProgram, SIGTERM, SIGINT, false,
                128 + SIGINT},
           Case{"Ctrl-C ignored by the shell", SecondInterrupt::EndsProgram, SIGINT, SIGINT, true,
                128 + SIGINT},
           Case{"Ctrl-C twice, second ignored", SecondInterrupt::Ignored, SIGINT, SIGINT, false, 0},
           Case{"two requests to end, second ignored", SecondInterrupt::Ignored, SIGTERM, SIGTERM, false, 0},
           Case{"Ctrl-C ignored by the shell, once", SecondInterrupt::Ignored, SIGINT, std::nullopt, true, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(Interrupted(c.mode, c.first, c.second, c.ignored_before),
                testing::ExitedWithCode(c.exit_code), "");
  }
}

}  // namespace
}  // namespace vornak

#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vornak {
namespace {

TEST(SingleInstance, SecondRaisesFirstAndAfterwardsTakesOver) {
  std::string name = "Local\\VornakTest" + std::to_string(getpid());
  std::atomic<int> raised = 0;
  auto first = SingleInstance::Acquire(name, [&] { ++raised; });
  ASSERT_NE(first, nullptr);

  // The flock is per open file: a second process sees it taken.
  pid_t pid = fork();
  if (pid == 0) _exit(SingleInstance::Acquire(name, nullptr) ? 1 : 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 200 && raised == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(raised, 1);

  first.reset();
  auto again = SingleInstance::Acquire(name, nullptr);
  EXPECT_NE(again, nullptr);
}

}  // namespace
}  // namespace vornak

#include "core/base/task_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vornak {
namespace {

using namespace std::chrono_literals;

// A gate tasks wait at until the test opens it, and a count of the tasks that reached it.
class Gate {
 public:
  void Arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // True once n tasks have arrived; false after a generous while (a hang shows as a failure).
  bool AwaitArrivals(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// Drain returns only after the running tasks have ended, with nothing they captured left alive;
// Wait does the same but takes later posts.
TEST(TaskRunner, WaitAndDrainWaitForRunningTasks) {
  for (bool drain : {false, true}) {
    SCOPED_TRACE(drain ? "Drain" : "Wait");
    TaskRunner tasks;
    Gate gate;
    std::atomic<int> finished = 0;
    auto held = std::make_shared<int>(0);  // captured by every task
    constexpr int kTasks = 8;
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(tasks.Post([&gate, &finished, held] {
        gate.Arrive();
        std::this_thread::sleep_for(20ms);  // still at work a while after the gate opens
        ++finished;
      }));
    }
    ASSERT_TRUE(gate.AwaitArrivals(kTasks));
    EXPECT_EQ(finished, 0);
    gate.Open();
    drain ? tasks.Drain() : tasks.Wait();
    EXPECT_EQ(finished, kTasks);
    EXPECT_EQ(held.use_count(), 1) << "a task's captures outlived it";
    EXPECT_EQ(tasks.Post([&finished] { ++finished; }), !drain);
    tasks.Wait();
    EXPECT_EQ(finished, drain ? kTasks : kTasks + 1);
  }
}

// From the moment Drain begins nothing new runs: neither a post from outside nor a follow-up a
// running task posts; the running task itself still finishes.
TEST(TaskRunner, PostsRefusedOnceDrainBegins) {
  TaskRunner tasks;
  Gate gate;
  std::atomic<bool> follow_up_taken = true, follow_up_ran = false, outside_ran = false;
  std::atomic<bool> first_done = false;
  ASSERT_TRUE(tasks.Post([&] {
    gate.Arrive();
    follow_up_taken = tasks.Post([&] { follow_up_ran = true; });
    first_done = true;
  }));
  ASSERT_TRUE(gate.AwaitArrivals(1));
  std::thread drainer([&] { tasks.Drain(); });
  // Drain has begun once a post is refused; until then the probes run (and are harmless).
  auto probe = std::make_shared<int>(0);
  while (tasks.Post([probe] {})) std::this_thread::yield();
  EXPECT_FALSE(tasks.Post([&] { outside_ran = true; }));
  gate.Open();
  drainer.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(follow_up_taken);
  EXPECT_FALSE(follow_up_ran);
  EXPECT_FALSE(outside_ran);
  EXPECT_EQ(probe.use_count(), 1) << "a refused task was kept";
}

// Tasks run side by side: one that waits never holds up another (the page's requests include
// dialogs that wait for the user). Each task here waits until all have started.
TEST(TaskRunner, ManyTasksRunAtOnce) {
  TaskRunner tasks;
  Gate gate;
  constexpr int kTasks = 200;
  std::atomic<int> ran = 0;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(tasks.Post([&] {
      gate.Arrive();
      ++ran;
    }));
  }
  ASSERT_TRUE(gate.AwaitArrivals(kTasks)) << "tasks were held back behind waiting ones";
  gate.Open();
  tasks.Wait();
  EXPECT_EQ(ran, kTasks);
  // Tasks posted in turns after earlier ones ended: their threads are joined as the runner goes.
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(tasks.Post([&] { ++ran; }));
    tasks.Wait();
  }
  EXPECT_EQ(ran, kTasks + 50);
}

// A task may post follow-ups (a request schedules a state push); Wait covers them, and Drain
// from several threads at once returns in each only after everything has ended.
TEST(TaskRunner, FollowUpsAndConcurrentDrains) {
  TaskRunner tasks;
  std::atomic<int> depth_reached = 0;
  std::function<void(int)> chain = [&](int depth) {
    depth_reached = depth;
    if (depth < 20) tasks.Post([&chain, depth] { chain(depth + 1); });
  };
  ASSERT_TRUE(tasks.Post([&] { chain(1); }));
  tasks.Wait();
  EXPECT_EQ(depth_reached, 20);

  std::atomic<bool> slow_done = false;
  ASSERT_TRUE(tasks.Post([&] {
    std::this_thread::sleep_for(50ms);
    slow_done = true;
  }));
  std::atomic<int> saw_unfinished = 0;
  std::vector<std::thread> drainers;
  for (int i = 0; i < 4; ++i)
    drainers.emplace_back([&] {
      tasks.Drain();
      if (!slow_done) ++saw_unfinished;
    });
  for (auto& d : drainers) d.join();
  EXPECT_EQ(saw_unfinished, 0);
  EXPECT_TRUE(slow_done);
}

// A capped pool never runs more tasks at once than its cap; the others wait their turn and start
// in the order they were posted.
TEST(TaskRunner, CappedPoolRunsTheRestInOrder) {
  constexpr int kCap = 3, kTasks = 12;
  TaskRunner tasks(kCap);
  Gate gate;
  std::mutex mu;
  std::vector<int> started;
  int running = 0, most = 0;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(tasks.Post([&, i] {
      {
        std::lock_guard lock(mu);
        started.push_back(i);
        most = std::max(most, ++running);
      }
      if (i < kCap) gate.Arrive();
      std::lock_guard lock(mu);
      --running;
    }));
  }
  ASSERT_TRUE(gate.AwaitArrivals(kCap));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(started.size(), size_t(kCap)) << "a task started beyond the cap";
  }
  gate.Open();
  tasks.Wait();
  EXPECT_EQ(most, kCap);
  ASSERT_EQ(started.size(), size_t(kTasks));
  for (int i = kCap; i < kTasks; ++i) EXPECT_EQ(started[i], i);
}

// A timer runs its task once it is due, on the pool, and Wait does not wait for one that is not
// due; Drain drops the timers still waiting, with what they captured.
TEST(TaskRunner, TimersRunWhenDueAndDrainDropsTheRest) {
  TaskRunner tasks;
  Gate gate;
  const auto posted = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> waited{};
  ASSERT_TRUE(tasks.PostAfter(30ms, [&] {
    waited = std::chrono::steady_clock::now() - posted;
    gate.Arrive();
  }));
  auto held = std::make_shared<int>(0);
  std::atomic<bool> late_ran = false;
  ASSERT_TRUE(tasks.PostAfter(1h, [held, &late_ran] { late_ran = true; }));
  ASSERT_TRUE(gate.AwaitArrivals(1));
  EXPECT_GE(waited.load(), 30ms) << "a timer ran before it was due";
  gate.Open();
  tasks.Wait();
  tasks.Drain();
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(held.use_count(), 1) << "a dropped timer's captures outlived the drain";
  EXPECT_FALSE(tasks.PostAfter(0ms, [] {}));
}

// When the system will not start another thread (a process limit), Post says so instead of
// ending the process. Run as another user in a child process, whose thread limit is its own.
TEST(TaskRunner, RefusesWhenNoThreadCanBeStarted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user's process limit";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(4);
    TaskRunner tasks;
    bool ran = false;
    bool taken = tasks.Post([&] { ran = true; });
    tasks.Drain();
    _exit(!taken && !ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the process ended abnormally";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vornak

#include "core/base/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

}  // namespace
}  // namespace vornak

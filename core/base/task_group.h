// Background tasks that must not outlive their owner: Go starts one on a thread of its own; the
// destructor (or Wait) waits for all of them. Owners cancel their Context first so that the
// tasks end promptly. Any thread may call Go.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vornak {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace vornak

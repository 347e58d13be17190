#include "core/base/task_runner.h"

namespace vornak {

bool TaskRunner::Post(std::function<void()> fn) {
  Threads ended;
  {
    std::lock_guard lock(mu_);
    if (draining_) return false;
    // Threads whose task has ended are joined here, so a long-lived runner does not gather them.
    for (auto it : ended_) ended.splice(ended.end(), threads_, it);
    ended_.clear();
    ++running_;
    auto self = threads_.emplace(threads_.end());
    // The new thread blocks on mu_ before it touches the list, until this assignment is done.
    try {
      *self = std::thread([this, self, fn = std::move(fn)]() mutable { Run(self, fn); });
    } catch (...) {
      threads_.erase(self);
      if (--running_ == 0) idle_.notify_all();
      throw;
    }
  }
  for (auto& t : ended) t.join();
  return true;
}

void TaskRunner::Run(Threads::iterator self, std::function<void()>& fn) {
  fn();
  fn = nullptr;  // what the task captured goes before the task counts as ended
  std::lock_guard lock(mu_);
  ended_.push_back(self);
  if (--running_ == 0) idle_.notify_all();
}

void TaskRunner::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void TaskRunner::Drain() {
  std::lock_guard draining(drain_mu_);
  Threads all;
  {
    std::unique_lock lock(mu_);
    draining_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
    all.swap(threads_);
    ended_.clear();
  }
  for (auto& t : all) t.join();
}

}  // namespace vornak

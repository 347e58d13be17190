#include "core/base/task_runner.h"

#include <system_error>

namespace vornak {

bool TaskRunner::StartWorker() {
  if (workers_ >= max_threads_) return true;  // a running worker takes the task in turn
  auto self = threads_.emplace(threads_.end());
  try {
    // The new thread blocks on mu_ before it touches the list, until this assignment is done.
    *self = std::thread([this, self] { Work(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    return workers_ > 0;
  }
  ++workers_;
  return true;
}

bool TaskRunner::Post(std::function<void()> fn) {
  Threads ended;
  {
    std::lock_guard lock(mu_);
    if (draining_) return false;
    // Workers that have returned are joined here, so a long-lived runner does not gather them.
    for (auto it : ended_) ended.splice(ended.end(), threads_, it);
    ended_.clear();
    queue_.push_back(std::move(fn));
    ++pending_;
    if (!StartWorker()) {
      queue_.pop_back();
      if (--pending_ == 0) idle_.notify_all();
      return false;
    }
  }
  for (auto& t : ended) t.join();
  return true;
}

void TaskRunner::Work(Threads::iterator self) {
  std::unique_lock lock(mu_);
  while (!queue_.empty()) {
    std::function<void()> fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // what the task captured goes before the task counts as ended
    lock.lock();
    if (--pending_ == 0) idle_.notify_all();
  }
  --workers_;
  ended_.push_back(self);
}

bool TaskRunner::PostAfter(Clock::duration delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (draining_) return false;
  if (!timer_thread_.joinable()) {
    try {
      timer_thread_ = std::thread([this] { Timers(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  timers_.emplace(Clock::now() + delay, std::move(fn));
  timer_changed_.notify_all();
  return true;
}

void TaskRunner::Timers() {
  std::unique_lock lock(mu_);
  while (!draining_) {
    if (timers_.empty()) {
      timer_changed_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (Clock::now() < first->first) {
      timer_changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    timers_.erase(first);
    queue_.push_back(std::move(fn));
    ++pending_;
    if (!StartWorker()) {
      // No thread to be had now: the timer tries again shortly.
      timers_.emplace(Clock::now() + std::chrono::milliseconds(100), std::move(queue_.back()));
      queue_.pop_back();
      if (--pending_ == 0) idle_.notify_all();
    }
  }
}

void TaskRunner::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

bool TaskRunner::Draining() const {
  std::lock_guard lock(mu_);
  return draining_;
}

void TaskRunner::Drain() {
  std::lock_guard draining(drain_mu_);
  Threads all;
  std::multimap<Clock::time_point, std::function<void()>> dropped;
  {
    std::unique_lock lock(mu_);
    draining_ = true;
    timer_changed_.notify_all();
    dropped.swap(timers_);
  }
  if (timer_thread_.joinable()) timer_thread_.join();
  dropped.clear();  // what the timers captured goes outside the lock
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return pending_ == 0; });
    all.swap(threads_);
    ended_.clear();
  }
  for (auto& t : all) t.join();
}

}  // namespace vornak

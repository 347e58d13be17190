// Runs an owner's background tasks on a pool of threads and lets the owner end them all before it
// goes: the page's requests and dropped files, the throttled state push, the sign-in and the loads
// the controller starts, the clip pipeline's worker, the program's jobs. Timers (PostAfter) put a
// task on the pool when it is due, so no thread sleeps through a wait.
//
// The pool grows to at most `max_threads` threads, each taking queued tasks in the order they
// were posted until none is left; a task posted while all of them are busy waits its turn. A
// runner for tasks that may wait a long time (a dialog, a service call) keeps its cap well above
// the number that wait at once; the default has no cap that a program reaches. When the system
// cannot start another thread the task waits for a running one; with none running, Post
// refuses it (false), so the caller can answer instead of the process ending.
//
// Ownership: the owner keeps the runner as a member and drains it before it destroys anything
// the tasks use; the destructor drains too. Tasks end promptly only when told to, so an owner
// cancels their Context before it drains.
//
// Threads: Post, PostAfter, Wait and Drain may be called from any thread, Post and PostAfter also
// from a task; Wait and Drain never from one of the runner's own tasks (they would wait for
// themselves). Ordering: a task Post accepted runs exactly once; tasks start in the order posted
// and run concurrently up to the cap. Once Drain has begun, every post is refused and nothing of
// its task runs — a task posting a follow-up during the drain included — and timers not yet due
// are dropped unrun. When Wait or Drain returns, every task accepted before has ended and its
// function (with everything it captured) has been destroyed; Wait does not wait for timers that
// are not yet due. When Drain returns, the threads have been joined, so nothing of the runner
// runs any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak {

class TaskRunner {
 public:
  static constexpr int kUnbounded = 1 << 20;
  explicit TaskRunner(int max_threads = kUnbounded) : max_threads_(max_threads) {}
  ~TaskRunner() { Drain(); }
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Queues fn for the pool; false (and fn is dropped unrun) once Drain has begun, or when no
  // thread runs and none can be started.
  bool Post(std::function<void()> fn);
  // Posts fn once `delay` has passed; false once Drain has begun.
  bool PostAfter(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  // Waits until no task runs or waits its turn, tasks posted meanwhile included. Later posts are
  // still taken (tests; the pipeline's Stop).
  void Wait();
  // Refuses every later post, drops the timers, waits for the tasks and joins the threads. For
  // good: the runner takes nothing afterwards. Safe to call more than once, and from several
  // threads.
  void Drain();
  // True once Drain has begun (a refused post then means the owner is closing).
  bool Draining() const;

 private:
  using Threads = std::list<std::thread>;
  using Clock = std::chrono::steady_clock;
  // A worker: takes queued tasks until none is left.
  void Work(Threads::iterator self);
  // The timer thread: posts each timer when it is due.
  void Timers();
  // Starts a worker when the cap allows; false when no worker runs and none could be started.
  // Called with mu_ held.
  bool StartWorker();

  const int max_threads_;
  std::mutex drain_mu_;  // held by Drain throughout, so no caller returns before the joins
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::condition_variable timer_changed_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_: tasks waiting for a worker
  Threads threads_;                          // guarded by mu_: every worker not yet joined
  std::vector<Threads::iterator> ended_;     // guarded by mu_: workers that have returned
  int workers_ = 0;                          // guarded by mu_: workers taking tasks
  int pending_ = 0;                          // guarded by mu_: tasks queued or running
  bool draining_ = false;                    // guarded by mu_
  std::multimap<Clock::time_point, std::function<void()>> timers_;  // guarded by mu_
  std::thread timer_thread_;                                        // started by the first PostAfter
};

}  // namespace vornak

// Runs an owner's background tasks and lets the owner end them all before it goes: the page's
// requests and dropped files, the throttled state push, the sign-in and the loads the controller
// starts, the clip pipeline's worker. Each posted task runs on a thread of its own, so a task
// that waits (for the service, for the user's answer in a dialog) never holds up another, and
// the runner counts and joins those threads.
//
// Ownership: the owner keeps the runner as a member and drains it before it destroys anything
// the tasks use; the destructor drains too. Tasks end promptly only when told to, so an owner
// cancels their Context before it drains.
//
// Threads: Post, Wait and Drain may be called from any thread, Post also from a task; Wait and
// Drain never from one of the runner's own tasks (they would wait for themselves). Ordering: a
// task Post accepted runs exactly once, concurrently with the others and in no set order. Once
// Drain has begun, every Post is refused and nothing of its task runs — a task posting a
// follow-up during the drain included. When Wait or Drain returns, every task accepted before
// has ended and its function (with everything it captured) has been destroyed; when Drain
// returns, their threads have also been joined, so nothing of the runner runs any more.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak {

class TaskRunner {
 public:
  TaskRunner() = default;
  ~TaskRunner() { Drain(); }
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts fn on a thread of its own; false (and fn is dropped unrun) once Drain has begun.
  bool Post(std::function<void()> fn);
  // Waits until no task runs, tasks posted meanwhile by running tasks included. Later posts are
  // still taken (tests; the pipeline's Stop).
  void Wait();
  // Refuses every later post, waits for the running tasks and joins their threads. For good:
  // the runner takes nothing afterwards. Safe to call more than once, and from several threads.
  void Drain();

 private:
  using Threads = std::list<std::thread>;
  // Runs the task and clears `fn`, the thread's own copy, before counting the task as ended.
  void Run(Threads::iterator self, std::function<void()>& fn);

  std::mutex drain_mu_;  // held by Drain throughout, so no caller returns before the joins
  std::mutex mu_;
  std::condition_variable idle_;
  Threads threads_;                       // guarded by mu_: every thread not yet joined
  std::vector<Threads::iterator> ended_;  // guarded by mu_: those whose task has ended
  int running_ = 0;                       // guarded by mu_
  bool draining_ = false;                 // guarded by mu_
};

}  // namespace vornak

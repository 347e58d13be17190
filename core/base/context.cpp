/*
 * Keeps a tree of shared State nodes behind the Context handles: a child owns its parent, while
 * the parent lists its children weakly, so an unused child can go before its parent does.
 * Cancellation is pushed down the tree: a node is marked, its sleepers wake, its callbacks run,
 * then its children follow. A deadline is instead copied into the child at creation and compared
 * with the clock on demand. One condition variable per node serves both sleepers and registrations
 * waiting out a running callback.
 */
#include "core/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak {

const Error ErrCancelled = NewSentinel("operation cancelled");
const Error ErrDeadline = NewSentinel("operation timed out");

bool IsCancellation(const Error& err) { return Is(err, ErrCancelled) || Is(err, ErrDeadline); }

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;                      // guarded by mu
  std::optional<Clock::time_point> deadline;   // fixed at creation
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  // Kept alive by its children: a context made from a temporary one (WithTimeout(WithCancel(…)))
  // must still be cancelled by the outer parent and by the temporary's cancel function.
  std::shared_ptr<State> parent;                        // fixed at creation
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  uint64_t next_id = 1;                                 // guarded by mu
  uint64_t running_id = 0;                              // guarded by mu: callback being run
  std::thread::id running_thread;                       // guarded by mu

  void Cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      // Only the first caller gets past this test, so callbacks run once; a second caller returns
      // at once, perhaps while the first is still running them.
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (callbacks.empty()) {
          running_id = 0;
          break;
        }
        // Taken out of the map before it runs, so Reset can then only recognise it by running_id.
        // Ids grow, so callbacks run in the order they were registered.
        auto it = callbacks.begin();
        running_id = it->first;
        running_thread = std::this_thread::get_id();
        fn = std::move(it->second);
        callbacks.erase(it);
      }
      // Run without the lock, since the callback may call Done() or reset its own registration,
      // and both lock mu.
      fn();
      {
        std::lock_guard lock(mu);
        running_id = 0;
      }
      cv.notify_all();
    }
    for (auto& w : kids) {
      if (auto k = w.lock()) k->Cancel();
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(state_->mu);
    // Checked first, so a context both cancelled and past its deadline reports ErrCancelled.
    if (state_->cancelled) return ErrCancelled;
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadline;
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool deadline_first = state_->deadline && *state_->deadline < until;
  if (deadline_first) until = *state_->deadline;
  std::unique_lock lock(state_->mu);
  // With 30ms left before the deadline and a d of 10s, until is the deadline, so running out of
  // time returns false. The predicate ignores wake-ups meant for Reset.
  if (state_->cv.wait_until(lock, until, [&] { return state_->cancelled; })) return false;
  return !deadline_first;
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto child = std::make_shared<Context::State>();
  child->deadline = parent.state_->deadline;
  child->parent = parent.state_;
  bool cancel_now = false;
  {
    std::lock_guard lock(parent.state_->mu);
    // Cancel sets the flag and takes the child list under one lock, so a new child either gets on
    // that list or sees the flag here.
    if (parent.state_->cancelled) {
      cancel_now = true;
    } else {
      auto& kids = parent.state_->children;
      // Without this, a long-lived parent would gather a dead entry for every short-lived child.
      std::erase_if(kids, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
      kids.push_back(child);
    }
  }
  if (cancel_now) child->Cancel();
  std::weak_ptr<Context::State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel();
          }};
}

Context WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  // Only moves the deadline earlier. Written without the lock because no handle to this state has
  // left the function yet, and Cancel does not read the deadline.
  if (!ctx.state_->deadline || deadline < *ctx.state_->deadline) ctx.state_->deadline = deadline;
  return ctx;
}

Context WithTimeout(const Context& parent, Context::Clock::duration d) {
  return WithDeadline(parent, Context::Clock::now() + d);
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  state_->callbacks.erase(id_);
  // A callback running on another thread may still use what the owner is about to destroy.
  state_->cv.wait(lock, [&] {
    // A callback that drops its own registration would otherwise wait for itself forever.
    return state_->running_id != id_ || state_->running_thread == std::this_thread::get_id();
  });
  lock.unlock();
  state_.reset();
  id_ = 0;
}

}  // namespace vornak

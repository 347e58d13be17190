// Cancellation and deadlines for long operations. Every long operation takes a `const Context&`
// first; when the context is cancelled (or its deadline passes) child processes are killed,
// HTTP transfers aborted and waits ended, and the operation returns ctx.Err() — ErrCancelled or
// ErrDeadline — which callers treat as a pause, not as a failure.
//
// A Context is a cheap handle to shared state; copies see the same cancellation. Derived
// contexts are cancelled with their parent. All members are safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/error.h"

namespace vornak {

// The errors a cancelled context reports.
extern const Error ErrCancelled;  // "operation cancelled"
extern const Error ErrDeadline;   // "operation timed out"

// True when err is (or wraps) a cancellation or deadline error.
bool IsCancellation(const Error& err);

class CancelRegistration;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // ErrCancelled or ErrDeadline once done; otherwise an empty optional.
  std::optional<Error> Err() const;
  // The deadline, if any (the earliest of this context's and its parents').
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `d` or until the context is done (whichever comes first). Returns false when
  // the context ended the wait.
  bool Sleep(Clock::duration d) const;

  // Runs `fn` once when the context is cancelled (at once, on this thread, if it already is).
  // The callback runs on the cancelling thread and must be quick (kill a process, set a flag).
  // Deadlines do not fire callbacks; long waits poll Done() or use Sleep.
  // Destroying the registration unregisters the callback (and waits for it if it is running).
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend Context WithDeadline(const Context& parent, Clock::time_point deadline);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A child context and the function that cancels it (idempotent, any thread).
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
Context WithDeadline(const Context& parent, Context::Clock::time_point deadline);
Context WithTimeout(const Context& parent, Context::Clock::duration d);

class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<Context::State> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept
      : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  void Reset();

 private:
  std::shared_ptr<Context::State> state_;
  uint64_t id_ = 0;
};

}  // namespace vornak

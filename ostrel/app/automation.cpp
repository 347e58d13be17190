// The controller's side of the rough cut: the loop that moves the orders on, and passes started
// by the page's requests.
#include "ostrel/app/app.h"

namespace vornak {

void App::automationLoop(std::chrono::steady_clock::time_point due) {
  using Clock = std::chrono::steady_clock;
  // A timer on the loop's own runner (one thread), so passes never overlap; closing drops it.
  loop_.PostAfter(due - Clock::now(), [this, due] {
    if (SignedIn() && auto_->AnyLive()) auto_->Tick(ctx_);
    const auto now = Clock::now();
    auto next = due;
    do next += opt_.automation_period;
    while (next <= now);
    automationLoop(next);
  });
}

void App::startTick() {
  if (auto_) tasks_.Post([this] { auto_->Tick(ctx_); });
}

}  // namespace vornak

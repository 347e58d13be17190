// The controller's side of the rough cut: the loop that moves the orders on, and passes started
// by the page's requests.
#include "ostrel/app/app.h"

namespace vornak {

void App::automationLoop() {
  const auto period = opt_.automation_period;
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + period;
  while (ctx_.Sleep(next - Clock::now())) {
    if (SignedIn() && auto_->AnyLive()) auto_->Tick(ctx_);
    const auto now = Clock::now();
    do next += period;
    while (next <= now);
  }
}

void App::startTick() {
  if (auto_) tasks_.Post([this] { auto_->Tick(ctx_); });
}

}  // namespace vornak

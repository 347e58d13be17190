#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/interrupt.h"

namespace vornak {

Context CancelOnInterrupt(SecondInterrupt second) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The waiter lives as long as the program; nothing owns it.
  std::thread([set, cancel = cancel, second] {
    int sig = 0;
    sigwait(&set, &sig);
    cancel();
    // Ignored: later signals stay blocked in every thread and pending, so they change nothing.
    if (second == SecondInterrupt::Ignored) return;
    sigwait(&set, &sig);
    _exit(128 + sig);
  }).detach();
  return ctx;
}

}  // namespace vornak

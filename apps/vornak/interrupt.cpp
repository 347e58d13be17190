/*
 * Keeps both signals blocked so a detached thread can collect them with sigwait and call cancel()
 * as ordinary code, outside any signal handler.
 */
#include "apps/vornak/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace vornak::cli {

Context InterruptContext() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread([set, cancel = cancel] {
    int sig = 0;
    sigwait(&set, &sig);
    cancel();
    sigwait(&set, &sig);
    // SIGINT (2) gives status 130; _exit runs no destructors or atexit handlers.
    _exit(128 + sig);
  }).detach();
  return ctx;
}

}  // namespace vornak::cli

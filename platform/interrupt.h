// The user's interrupt (Ctrl-C, or a request from outside to end the program) as cancellation:
// long commands stop cleanly through their Context, so running ffmpeg children are killed (they
// lead their own process groups and would not see the terminal's signal) and partial files are
// removed.
#pragma once

#include "core/base/context.h"

namespace vornak {

// What an interrupt does once an earlier one has cancelled the Context.
enum class SecondInterrupt {
  EndsProgram,  // ends the program at once, with exit status 128 + the signal's number
  Ignored,      // nothing: the work must be left to finish tidying up
};

// The Context the first interrupt cancels. Call once, from the main thread, before any other
// thread is started: on Linux it blocks SIGINT and SIGTERM in this thread (and so in every thread
// started later) and waits for them on a thread of its own.
Context CancelOnInterrupt(SecondInterrupt second);

}  // namespace vornak

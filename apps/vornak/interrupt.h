// Ctrl-C for long subcommands: the first SIGINT or SIGTERM cancels the returned Context, so
// running ffmpeg children are killed (they lead their own process groups and would not see the
// terminal's signal) and partial files are removed; a second one ends the tool at once.
#pragma once

#include "core/base/context.h"

namespace vornak::cli {

// Call once, from the main thread, before any other thread is started: it blocks the two
// signals in this thread (and so in every thread started later) and waits for them on a thread
// of its own.
Context InterruptContext();

}  // namespace vornak::cli

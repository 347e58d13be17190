/*
 * Maps the chosen stream to its descriptor and asks the system anew on each call, so a resized
 * window shows at once.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace vornak {

namespace {
int Descriptor(StdStream s) { return s == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }
}  // namespace

bool IsTerminal(StdStream s) { return ::isatty(Descriptor(s)) == 1; }

int TerminalColumns(StdStream s) {
  struct winsize ws {};
  if (::ioctl(Descriptor(s), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace vornak

/*
 * Asks gethostname, keeping the buffer's last byte zero so the text always ends.
 */
#include <unistd.h>

#include "platform/host_name.h"

namespace vornak {

std::string HostName() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace vornak

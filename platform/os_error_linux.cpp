/*
 * Copies strerror's text into a string of its own before changing the first letter.
 */
#include <cctype>
#include <cstring>

#include "platform/os_error.h"

namespace vornak {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace vornak

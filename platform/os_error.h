// The text of an operating-system error number, as every file operation reports it: strerror's
// text with its first letter lower-cased ("no such file or directory"), so it reads as the tail of
// a sentence such as "open /a/b: no such file or directory".
#pragma once

#include <string>

namespace vornak {

std::string ErrnoText(int err);

}  // namespace vornak

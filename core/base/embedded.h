// A file compiled into the program (see cmake/embed.cmake): its path relative to the embedded
// folder, with "/" separators, and its bytes.
#pragma once

#include <string_view>
#include <vector>

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

/*
 * Prints a fixed version string; extra arguments are ignored, not refused.
 */
#include <iostream>

#include "apps/vornak/command.h"

namespace vornak::cli {
namespace {
const Command kVersion("version", "version", [](const Args&) {
  std::cout << "vornak 3.0.0\n";
  return 0;
});
}  // namespace
}  // namespace vornak::cli

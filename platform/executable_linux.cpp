/*
 * Finds the program's folder by reading the kernel's /proc/self/exe link.
 */
#include "platform/executable.h"

namespace vornak {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

}  // namespace vornak

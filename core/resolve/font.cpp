/*
 * Tries a fixed list of font paths in order and returns the first that is a regular file.
 */
#include "core/resolve/font.h"

#include <cstdlib>
#include <filesystem>

namespace vornak {

std::optional<std::string> findFont() {
  namespace fs = std::filesystem;
  const char* env = std::getenv("WINDIR");
  // An empty WINDIR counts as unset.
  const fs::path windows = env && *env ? fs::path(env) : fs::path("C:\\Windows");
  const fs::path candidates[] = {
      windows / "Fonts" / "segoeui.ttf",
      windows / "Fonts" / "arial.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/dejavu/DejaVuSans.ttf",
  };
  for (const fs::path& p : candidates) {
    // With the error_code a path that cannot be checked is skipped instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return std::nullopt;
}

}  // namespace vornak

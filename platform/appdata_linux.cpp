#include <cstdlib>
#include <string>

#include "platform/appdata.h"
#include "platform/make_dirs.h"

namespace vornak {

std::filesystem::path VornakDataRoot() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / "Vornak";
}

std::filesystem::path AppDataDir(std::string_view name) {
  std::filesystem::path dir = VornakDataRoot() / std::string(name);
  // The proxies folder ends up this user's alone, also when it was made earlier with a wider mode.
  if (MakeDirs(dir / "proxies", 0777)) {
    std::error_code ec;
    std::filesystem::permissions(dir / "proxies", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  return dir;
}

}  // namespace vornak

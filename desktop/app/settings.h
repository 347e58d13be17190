// The desktop program's settings and their file, "settings.json" in the program's data folder:
// where backups go, how often they run, where footage, LUTs and films are found, and where card
// copies went last. Pure values and functions; the controller guards the current settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak::desktop {

inline constexpr const char* kSettingsFile = "settings.json";

struct Settings {
  std::string BackupRoot;
  bool AutoBackup = true;
  int64_t BackupHours = 6;
  bool MirrorFootage = false;
  std::vector<std::string> LibraryRoots;
  std::string LutDir;
  std::string RenderDir;
  std::vector<std::string> OffloadDests;

  // The file's JSON, keys in the file's order.
  json ToJSON() const;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults under the user's home folder (empty: the defaults are relative names).
Settings defaultSettings(const std::filesystem::path& home);

// The settings in `dir`, over the defaults: keys the file leaves out keep their defaults, and a
// file that is missing, unreadable or not valid leaves all of them. Hours outside 1 to 168 are 6.
Settings loadSettings(const std::filesystem::path& dir, const std::filesystem::path& home);

// Writes the settings (two-space indent, mode 0600) so that a crash leaves the old file or the
// new one, never a part of it.
Status saveSettings(const std::filesystem::path& dir, const Settings& s);

// A settings request applied to `current`: each key it carries replaces that setting, and a key it
// leaves out keeps it, so a page never undoes what changed since it last read the settings (a
// finished card copy's destinations). The folders given are trimmed, must be absolute ("%q is not
// a full folder path") and are cleaned; empty list entries and repeats (one folder by the file
// system's rule, Footage and footage being two on most Linux disks) are dropped. Hours outside
// 1 to 168 are 6.
Result<Settings> checkSettings(const json& params, const Settings& current);

}  // namespace vornak::desktop

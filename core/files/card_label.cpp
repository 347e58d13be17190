/*
 * Climbs from a path towards the root until it meets a mount point or a folder whose name is not
 * camera structure. The mount test comes first at each step, so a card mounted on a folder called
 * DCIM is still labelled as a card.
 */
#include "core/files/card_label.h"

#include <algorithm>

#include "core/base/text.h"
#include "platform/disk.h"

namespace vornak {

namespace {

// Ignores case. The endings take in names such as 101_PANA and B_MEDIA, but also a plain folder
// called Media.
bool CameraFolder(const std::string& name) {
  static const char* const kNames[] = {"private", "dcim",  "clip",     "m4root", "stream",
                                       "bdmv",    "avchd", "100_pana", "xdroot"};
  std::string lower = ToLower(name);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return lower == n; }) ||
         lower.ends_with("_pana") || lower.ends_with("media");
}

// A trailing slash would leave filename() empty, so it is cut off; "/" itself stays.
std::filesystem::path Clean(const std::filesystem::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

std::string CardLabel(const std::filesystem::path& input) {
  std::filesystem::path p = Clean(std::filesystem::absolute(input));
  for (;;) {
    if (IsMountPoint(p)) {
      std::string label = TrimSpace(VolumeLabel(p));
      if (!label.empty()) return label;
      std::string name = p.filename().string();
      return name.empty() ? "Card" : "Card " + name;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) {
      p = p.parent_path();
      continue;  // the file's folder may itself be the card's root
    }
    std::string base = p.filename().string();
    if (!CameraFolder(base)) return base;
    if (!p.has_parent_path() || p.parent_path() == p) return base;
    p = p.parent_path();
  }
}

}  // namespace vornak

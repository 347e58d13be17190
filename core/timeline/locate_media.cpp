#include "core/timeline/locate_media.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/files/names.h"
#include "core/files/walk_rule.h"
#include "platform/file_status.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

// Lower-cased file name → the first path found with it, over the video files of the search
// folders, walked depth-first with each folder's entries in name order.
class MediaIndex {
 public:
  explicit MediaIndex(const Context& ctx) : ctx_(ctx) {}

  Status Add(const std::string& folder) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec)) return {};  // a folder that is gone finds nothing
    return walk(real);
  }

  const std::string* Find(const std::string& lower_name) const {
    auto it = byName_.find(lower_name);
    return it == byName_.end() ? nullptr : &it->second;
  }

 private:
  // `real` is the folder's path with no links in it, so that every folder has one name here
  // however it was reached.
  Status walk(const fs::path& real) {
    if (ctx_.Done()) return Fail(*ctx_.Err());
    if (!seen_.insert(real.native()).second) return {};
    struct Entry {
      std::string name;
      bool folder;
      bool link;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(real, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      const bool link = it->is_symlink(tec);
      entries.push_back({it->path().filename().string(), it->is_directory(tec), link});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      if (e.folder) {
        if (SkippedFolder(e.name)) continue;
        if (!e.link) {
          if (auto s = walk(real / e.name); !s) return s;
          continue;
        }
        std::error_code lec;
        fs::path target = fs::canonical(real / e.name, lec);
        if (lec) continue;
        if (auto s = walk(target); !s) return s;
        continue;
      }
      if (!videoExts.contains(LowerExt(e.name))) continue;
      fs::path path = real / e.name;
      if (!ValidUTF8(path.native())) continue;  // a clip's path travels as JSON text
      byName_.try_emplace(ToLower(e.name), path.string());
    }
    return {};
  }

  const Context& ctx_;
  std::unordered_set<std::string> seen_;  // folders walked, by their real path
  std::unordered_map<std::string, std::string> byName_;
};

}  // namespace

std::string MediaFileName(std::string_view path) {
  return std::string(path.substr(path.find_last_of("/\\") + 1));
}

std::vector<std::string> MediaPaths(const Timeline& timeline) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const TimelineClip& c : timeline.Clips)
    if (seen.insert(c.Path).second) out.push_back(c.Path);
  return out;
}

Result<std::vector<std::string>> LocateMedia(const Context& ctx, Timeline& timeline,
                                             const std::vector<std::string>& search_folders) {
  std::optional<MediaIndex> index;  // built when the first file is missing
  std::unordered_map<std::string, std::string> moved;
  std::vector<std::string> missing;
  for (const std::string& path : MediaPaths(timeline)) {
    if (StatFile(path)) continue;
    if (!index) {
      index.emplace(ctx);
      for (const std::string& folder : search_folders)
        if (auto s = index->Add(folder); !s) return Fail(s.error());
    }
    if (const std::string* found = index->Find(ToLower(MediaFileName(path)))) {
      moved[path] = *found;
    } else {
      missing.push_back(path);
    }
  }
  for (TimelineClip& c : timeline.Clips)
    if (auto it = moved.find(c.Path); it != moved.end()) c.Path = it->second;
  return missing;
}

}  // namespace vornak

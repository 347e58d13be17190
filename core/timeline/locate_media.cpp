#include "core/timeline/locate_media.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/files/names.h"
#include "core/files/walk_rule.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

// Lower-cased file name → every path found with it, over the video files of the search folders,
// walked depth-first with each folder's entries in name order.
class MediaIndex {
 public:
  explicit MediaIndex(const Context& ctx) : ctx_(ctx) {}

  Status Add(const std::string& folder) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec)) return {};  // a folder that is gone finds nothing
    return walk(real);
  }

  const std::vector<std::string>* Find(const std::string& lower_name) const {
    auto it = byName_.find(lower_name);
    return it == byName_.end() ? nullptr : &it->second;
  }

 private:
  // `real` is the folder's path with no links in it, so that a folder inside two search folders
  // is walked once.
  Status walk(const fs::path& real) {
    if (ctx_.Done()) return Fail(*ctx_.Err());
    if (!seen_.insert(real.native()).second) return {};
    struct Entry {
      std::string name;
      bool folder;  // a folder of this tree, not a link to one
      bool media;   // a regular file (links followed)
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(real, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      const bool link = it->is_symlink(tec);
      const bool folder = !link && it->is_directory(tec);
      entries.push_back({it->path().filename().string(), folder, !folder && it->is_regular_file(tec)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      if (e.folder) {
        if (SkippedFolder(e.name)) continue;
        if (auto s = walk(real / e.name); !s) return s;
        continue;
      }
      if (!e.media || !videoExts.contains(LowerExt(e.name))) continue;
      fs::path path = real / e.name;
      if (!ValidUTF8(path.native())) continue;  // a clip's path travels as JSON text
      byName_[ToLower(e.name)].push_back(path.string());
    }
    return {};
  }

  const Context& ctx_;
  std::unordered_set<std::string> seen_;  // folders walked, by their real path
  std::unordered_map<std::string, std::vector<std::string>> byName_;
};

// The folder names of a media path as the timeline gives it (either separator), lower-cased.
std::set<std::string> folderNames(std::string_view path) {
  std::set<std::string> out;
  size_t start = 0;
  for (size_t end; (end = path.find_first_of("/\\", start)) != std::string_view::npos; start = end + 1)
    if (end > start) out.insert(ToLower(path.substr(start, end - start)));
  return out;
}

// How many of the timeline's folder names the candidate's folders share: a copied card keeps its
// own folder and the camera's folders under it.
int folderScore(const std::set<std::string>& wanted, const std::string& candidate) {
  int score = 0;
  std::set<std::string> have;
  for (const fs::path& part : fs::path(candidate).parent_path()) have.insert(ToLower(part.string()));
  for (const std::string& name : wanted) score += have.contains(name);
  return score;
}

// The one candidate that fits the path best; nullopt while the best are tied.
struct Pick {
  std::string path;
  int score = 0;
};
std::optional<Pick> bestFit(const std::string& original, const std::vector<std::string>& candidates) {
  const std::set<std::string> wanted = folderNames(original);
  std::optional<Pick> best;
  bool tied = false;
  for (const std::string& c : candidates) {
    const int score = folderScore(wanted, c);
    if (best && score == best->score) tied = true;
    if (!best || score > best->score) {
      best = Pick{c, score};
      tied = false;
    }
  }
  if (tied) return std::nullopt;
  return best;
}

std::string realPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

}  // namespace

std::string MediaFileName(std::string_view path) {
  return std::string(path.substr(path.find_last_of("/\\") + 1));
}

bool IsMediaFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> MediaPaths(const Timeline& timeline) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const TimelineClip& c : timeline.Clips)
    if (seen.insert(c.Path).second) out.push_back(c.Path);
  return out;
}

Result<MediaSearch> LocateMedia(const Context& ctx, Timeline& timeline,
                                const std::vector<std::string>& search_folders) {
  const std::vector<std::string> paths = MediaPaths(timeline);
  std::set<std::string> present;  // real paths of the media that is where the timeline says
  std::vector<std::string> lost;
  for (const std::string& path : paths) {
    if (IsMediaFile(path)) {
      present.insert(realPath(path));
    } else {
      lost.push_back(path);
    }
  }
  MediaSearch out;
  if (lost.empty()) return out;

  MediaIndex index(ctx);
  for (const std::string& folder : search_folders)
    if (auto s = index.Add(folder); !s) return Fail(s.error());

  // Each lost path's best place. A file the timeline already uses as it stands, or that fits
  // another lost path better, is never given to a second one: two cards' clips never share a file.
  enum class Outcome { kMissing, kAmbiguous, kFound };
  std::map<std::string, Outcome> outcome;
  std::map<std::string, Pick> picks;
  for (const std::string& path : lost) {
    std::vector<std::string> candidates;
    if (const auto* found = index.Find(ToLower(MediaFileName(path))))
      for (const std::string& c : *found)
        if (!present.contains(c)) candidates.push_back(c);
    if (candidates.empty()) {
      outcome[path] = Outcome::kMissing;
    } else if (auto pick = bestFit(path, candidates)) {
      outcome[path] = Outcome::kFound;
      picks[path] = *pick;
    } else {
      outcome[path] = Outcome::kAmbiguous;
    }
  }
  std::map<std::string, std::vector<std::string>> claims;  // candidate → the lost paths picking it
  for (const auto& [path, pick] : picks) claims[pick.path].push_back(path);
  for (const auto& [candidate, claimants] : claims) {
    if (claimants.size() < 2) continue;
    int top = -1, atTop = 0;
    for (const std::string& p : claimants) {
      if (picks[p].score > top) top = picks[p].score, atTop = 0;
      atTop += picks[p].score == top;
    }
    for (const std::string& p : claimants) {
      if (picks[p].score < top) {
        outcome[p] = Outcome::kMissing;  // its own copy is not there; this one is another card's
      } else if (atTop > 1) {
        outcome[p] = Outcome::kAmbiguous;
      }
    }
  }

  std::unordered_map<std::string, std::string> moved;
  for (const std::string& path : lost) {
    switch (outcome[path]) {
      case Outcome::kFound:
        moved[path] = picks[path].path;
        break;
      case Outcome::kMissing:
        out.Missing.push_back(path);
        break;
      case Outcome::kAmbiguous:
        out.Ambiguous.push_back(path);
        break;
    }
  }
  for (TimelineClip& c : timeline.Clips)
    if (auto it = moved.find(c.Path); it != moved.end()) c.Path = it->second;
  return out;
}

}  // namespace vornak

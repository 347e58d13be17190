#include "core/resolve/library.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/files/names.h"
#include "core/files/walk_rule.h"

namespace vornak {

namespace fs = std::filesystem;

const Error ErrFootageOffline = NewSentinel(
    "the camera original is not on this computer and there is no copy in your backup — connect the drive, or "
    "connect to the internet");

namespace {

bool IsFile(const fs::path& p, int64_t wantSize) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  if (wantSize < 1) return true;
  const auto size = fs::file_size(p, ec);
  return !ec && int64_t(size) == wantSize;
}

}  // namespace

std::optional<std::string> OriginalAt(const RenderAsset& asset) {
  const std::string path = TrimSpace(asset.OriginalPath);
  if (path.empty() || !IsFile(path, asset.OriginalSize)) return std::nullopt;
  return path;
}

void Library::index() {
  indexed_ = true;
  for (const fs::path& root : roots_) {
    if (root.empty()) continue;
    // Depth first in name order, so that "the first match" is the same on every run.
    std::vector<fs::path> pending = {root};
    while (!pending.empty()) {
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      std::vector<fs::directory_entry> entries;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.path() < b.path(); });
      std::vector<fs::path> subdirs;
      for (const fs::directory_entry& e : entries) {
        const std::string name = e.path().filename().string();
        std::error_code sec;
        if (e.is_directory(sec) && !e.is_symlink(sec)) {
          if (!SkippedFolder(name)) subdirs.push_back(e.path());
        } else if (e.is_regular_file(sec)) {
          const std::string ext = LowerExt(name);
          if (videoExts.contains(ext) || imageExts.contains(ext))
            files_[ToLower(name)].push_back(e.path().string());
        }
      }
      pending.insert(pending.end(), subdirs.rbegin(), subdirs.rend());
    }
  }
}

std::optional<std::string> Library::Find(const RenderAsset& asset) {
  if (asset.OriginalFilename.empty()) return std::nullopt;
  std::string name = asset.OriginalFilename;
  std::replace(name.begin(), name.end(), '\\', '/');
  name = ToLower(name.substr(name.find_last_of('/') + 1));
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(mu_);
    if (!indexed_) index();
    if (auto it = files_.find(name); it != files_.end()) candidates = it->second;
  }
  const std::string card = asset.Card.empty() ? "" : "/" + ToLower(SafeName(asset.Card)) + "/";
  std::optional<std::string> first;
  for (const std::string& path : candidates) {
    if (!IsFile(path, asset.OriginalSize)) continue;
    if (!card.empty()) {
      std::string lower = ToLower(path);
      std::replace(lower.begin(), lower.end(), '\\', '/');
      if (lower.find(card) != std::string::npos) return path;
    }
    if (!first && (asset.OriginalSize > 0 || candidates.size() == 1)) first = path;
  }
  return first;
}

RenderResolver FootageResolver(FootageSearch search) {
  return [search = std::move(search)](const Context& ctx, const RenderAsset& asset) -> Result<MediaSource> {
    if (auto p = OriginalAt(asset)) return MediaSource{*p, false};
    if (search.library)
      if (auto p = search.library->Find(asset)) return MediaSource{*p, false};
    if (!TrimSpace(asset.ProxyFile).empty()) {
      const std::string name = SafeFileName(asset.ProxyFile);
      for (const fs::path& dir : search.proxyDirs) {
        const fs::path p = dir / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec)
          return MediaSource{p.string(), true};
      }
    }
    if (search.download) return search.download(ctx, asset);
    return Fail(ErrFootageOffline);
  };
}

}  // namespace vornak
